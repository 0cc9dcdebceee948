// Every font list of the interface's stylesheets and of the style sheets it writes (the print page,
// the exported capture page) is drawn on a Debian desktop in a face of its own kind: the first face
// such a desktop has (or that the interface bundles) is a monospaced one in a monospaced list, so
// code, paths and client configurations never fall to a proportional face named before them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

type Kind = 'monospace' | 'proportional';

// Faces of Debian 12's desktop font packages (fonts-dejavu-core, fonts-noto-mono, fonts-noto-core,
// fonts-noto-cjk, fonts-liberation2, fonts-wqy-microhei).
const DEBIAN: Record<string, Kind> = {
  'dejavu sans mono': 'monospace',
  'noto sans mono': 'monospace',
  'noto sans mono cjk sc': 'monospace',
  'noto sans mono cjk tc': 'monospace',
  'liberation mono': 'monospace',
  'dejavu sans': 'proportional',
  'dejavu serif': 'proportional',
  'noto sans': 'proportional',
  'noto serif': 'proportional',
  'noto sans cjk sc': 'proportional',
  'noto sans cjk tc': 'proportional',
  'noto serif cjk sc': 'proportional',
  'liberation sans': 'proportional',
  'liberation serif': 'proportional',
  'wenquanyi micro hei': 'proportional',
};
const GENERIC: Record<string, Kind> = {
  monospace: 'monospace',
  'sans-serif': 'proportional',
  serif: 'proportional',
  'system-ui': 'proportional',
};

function sources(dir: string): string[] {
  return fs
    .readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.(css|ts|tsx)$/.test(file) && !/\.test\.tsx?$/.test(file))
    .map((file) => path.join(dir, file));
}

/** Splits at top-level commas (not those inside var(…)). */
function splitList(list: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let current = '';
  for (const ch of list) {
    if (ch === '(') depth += 1;
    if (ch === ')') depth -= 1;
    if (ch === ',' && depth === 0) {
      parts.push(current.trim());
      current = '';
    } else current += ch;
  }
  if (current.trim()) parts.push(current.trim());
  return parts;
}

const unquote = (name: string) => name.replace(/^['"]|['"]$/g, '').trim().toLowerCase();

/** The families of a list with every var(…) replaced by the stack it names, else its fallback. */
function families(list: string, tokens: Map<string, string>, seen = new Set<string>()): string[] {
  return splitList(list).flatMap((part) => {
    const ref = /^var\(\s*(--[\w-]+)\s*(?:,\s*([\s\S]*))?\)$/.exec(part);
    if (!ref) return [unquote(part)];
    const [, name, fallback] = ref;
    const value = tokens.get(name);
    if (value !== undefined && !seen.has(name)) return families(value, tokens, new Set([...seen, name]));
    return fallback ? families(fallback, tokens, seen) : [];
  });
}

/** Lists in the text: font-family values, font stacks of custom properties, and font shorthands. */
function lists(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/font-family\s*:\s*([^;{}`]+)/g)) found.push(m[1]);
  for (const m of text.matchAll(/font\s*:\s*[^;{}`]*?\d(?:pt|px|em|rem|%)\s+([^;{}`]+)/g)) found.push(m[1]);
  return found.map((list) => list.replace(/\s*!important\s*$/, '').trim());
}

const files = sources(SRC).map((file) => ({ file: path.relative(SRC, file), text: fs.readFileSync(file, 'utf8') }));
const tokens = new Map<string, string>();
for (const { text } of files)
  for (const m of text.matchAll(/(--font-[a-z-]+)\s*:\s*([^;{}]+);/g)) if (!tokens.has(m[1])) tokens.set(m[1], m[2].trim());
const bundled = new Set(
  [...fs.readFileSync(path.join(SRC, 'styles/fonts.css'), 'utf8').matchAll(/font-family:\s*([^;]+);/g)].map((m) => unquote(m[1])),
);

/** The kind of the face a Debian desktop draws the list in, or null when it names nothing there. */
function drawnIn(names: string[]): Kind | null {
  for (const name of names) {
    if (bundled.has(name)) return 'proportional';
    if (DEBIAN[name]) return DEBIAN[name];
  }
  return null;
}

describe('font lists on a Debian desktop', () => {
  const stacks = files.flatMap(({ file, text }) => [
    ...lists(text).map((list) => ({ where: file, list })),
    ...[...text.matchAll(/(--font-[a-z-]+)\s*:\s*([^;{}]+);/g)].map((m) => ({ where: `${file} ${m[1]}`, list: m[2] })),
  ]);

  it('finds the stacks it judges', () => {
    const where = stacks.map((s) => s.where);
    for (const wanted of ['styles/index.css --font-mono', 'styles/index.css --font-body', 'markdown/markdown.css', 'documents/export/exportModule.ts'])
      expect(where.some((w) => w.startsWith(wanted))).toBe(true);
  });

  it('draws every list ending in a generic family in a face of that family’s kind', () => {
    const wrong: string[] = [];
    for (const { where, list } of stacks) {
      const names = families(list, tokens);
      const generic = names.map((name) => GENERIC[name]).find(Boolean);
      if (!generic) continue; // inherit, or a list taken whole from another one
      const kind = drawnIn(names.slice(0, names.findIndex((name) => GENERIC[name])));
      if (kind !== generic) wrong.push(`${where}: ${kind ?? 'no Debian face'} before ${generic}: ${list}`);
    }
    expect(wrong).toEqual([]);
  });

  it('judges a list that names a proportional face first as the fault it is', () => {
    const shown = (list: string) => drawnIn(families(list, tokens));
    expect(shown("'SF Mono', Consolas, 'Noto Sans SC', 'DejaVu Sans Mono', monospace")).toBe('proportional');
    expect(shown("'SF Mono', 'Noto Sans CJK SC', monospace")).toBe('proportional');
    expect(shown("Consolas, 'PingFang SC', monospace")).toBeNull();
    expect(shown('var(--font-mono)')).toBe('monospace');
    expect(shown('var(--unset-here, var(--font-body, sans-serif))')).toBe('proportional');
  });
});
