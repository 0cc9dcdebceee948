import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The folders of pages and panels. Each may use the shared folders below it (notes, note-list,
// note-windows, tile, shell, kit, markdown, …) but never another view's code, so that a change
// in one view cannot reach into another; what two views need lives in a shared folder.
const VIEWS = new Set(['main-window', 'notepad', 'capture', 'settings', 'about']);
const TEST_SUPPORT = 'test-support';

// The only places that reach into a view: frames that mount a view's page or panel by file, each
// its own chunk fetched on first render, and the translations, which gather every area's texts.
const MOUNTS: Record<string, RegExp> = {
  'shell/AppShell.tsx': /^(main-window\/MainWindow|notepad\/NotePad|notepad\/TileShowcase|capture\/CaptureWindow)\.tsx$/,
  'main-window/MainWindow.tsx': /^(settings\/SettingsPanel|about\/AboutPanel)\.tsx$/,
  'markdown/captureViewer.ts': /^capture\/CaptureViewer\.tsx$/,
  'shell/i18n.ts': /^[^/]+\/locales\.ts$/,
};

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');

export interface ImportRef {
  specifier: string;
  glob: boolean;
}

const SPECIFIER_PATTERNS = [
  /\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\s*\(\s*['"`]([^'"`]+)['"`]\s*\)/g,
  /\bvi\.(?:do)?[mM]ock\s*\(\s*['"]([^'"]+)['"]/g,
  /\bnew\s+URL\s*\(\s*['"]([^'"]+)['"]\s*,\s*import\.meta\.url/g,
];
const GLOB_PATTERN = /\bimport\.meta\.glob\b[\s\S]*?\(\s*(\[[^\]]*\]|'[^']*'|"[^"]*")/g;

/** Every module specifier a source text names: imports, re-exports, mocks, worker URLs and globs. */
export function importsOf(source: string): ImportRef[] {
  const refs: ImportRef[] = [];
  for (const pattern of SPECIFIER_PATTERNS) {
    for (const match of source.matchAll(pattern)) refs.push({ specifier: match[1], glob: false });
  }
  for (const match of source.matchAll(GLOB_PATTERN)) {
    for (const text of match[1].matchAll(/['"]([^'"]+)['"]/g)) refs.push({ specifier: text[1], glob: true });
  }
  return refs;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : [relative(SRC, path).split(sep).join('/')];
  });
}

function globRegExp(pattern: string): RegExp {
  let source = '';
  for (let i = 0; i < pattern.length; i += 1) {
    const c = pattern[i];
    if (c === '*' && pattern[i + 1] === '*') {
      source += '(?:.*/)?';
      i += pattern[i + 2] === '/' ? 2 : 1;
    } else if (c === '*') source += '[^/]*';
    else if (c === '{') source += '(?:';
    else if (c === '}') source += ')';
    else if (c === ',') source += '|';
    else source += c.replace(/[.+?^$()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`);
}

interface Edge {
  from: string;
  to: string;
  glob: boolean;
}

/** The files of ui/src each file reaches, as paths below ui/src (a glob: each file it matches). */
function edgesOf(files: string[]): Edge[] {
  const edges: Edge[] = [];
  for (const from of files.filter((file) => /\.tsx?$/.test(file))) {
    const source = readFileSync(join(SRC, from), 'utf8');
    for (const { specifier, glob } of importsOf(source)) {
      let path: string;
      if (specifier.startsWith('./') || specifier.startsWith('../')) {
        path = posix.normalize(posix.join(posix.dirname(from), specifier.replace(/\?.*$/, '')));
      } else if (specifier.startsWith('/src/')) {
        path = specifier.slice('/src/'.length);
      } else continue;
      if (path.startsWith('../')) continue;
      if (glob) {
        const pattern = globRegExp(path);
        for (const to of files.filter((file) => pattern.test(file))) edges.push({ from, to, glob });
      } else {
        edges.push({ from, to: path, glob });
      }
    }
  }
  return edges;
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '.');
const isTest = (path: string) => /\.test\.tsx?$/.test(path);

function faultOf({ from, to, glob }: Edge): string | null {
  const source = folderOf(from);
  const target = folderOf(to);
  if (source === target) return null;
  if (VIEWS.has(target) && !(glob && MOUNTS[from]?.test(to))) {
    return `${from} reaches into the view folder ${target}/ (${to}); move what it needs into a shared folder`;
  }
  if (target === TEST_SUPPORT && !isTest(from) && source !== TEST_SUPPORT) {
    return `${from} is product code and reaches the test fake ${to}`;
  }
  return null;
}

describe('ui/src layering', () => {
  const files = filesUnder(SRC);
  const edges = edgesOf(files);

  it('keeps each view out of every other view, and test fakes out of the product', () => {
    expect(edges.map(faultOf).filter((fault) => fault !== null)).toEqual([]);
  });

  it('sees the mounts of the views, so a scan that finds nothing cannot pass', () => {
    const mounted = edges.filter((edge) => edge.glob && edge.from === 'shell/AppShell.tsx').map((edge) => edge.to);
    expect(mounted.sort()).toEqual([
      'capture/CaptureWindow.tsx',
      'main-window/MainWindow.tsx',
      'notepad/NotePad.tsx',
      'notepad/TileShowcase.tsx',
    ]);
    expect(edges).toContainEqual({ from: 'note-windows/imagePasteDrop.ts', to: 'notes/editorText', glob: false });
  });

  it('flags a view reaching another view and a product file reaching a fake', () => {
    expect(faultOf({ from: 'notepad/NotePad.tsx', to: 'main-window/noteSummary', glob: false })).not.toBeNull();
    expect(faultOf({ from: 'note-list/searchIndex.ts', to: 'main-window/types', glob: false })).not.toBeNull();
    expect(faultOf({ from: 'tile/TileSurface.tsx', to: 'notepad/NotePad', glob: false })).not.toBeNull();
    expect(faultOf({ from: 'shell/AppShell.tsx', to: 'settings/SettingsPanel.tsx', glob: true })).not.toBeNull();
    expect(faultOf({ from: 'notepad/notePadController.ts', to: 'test-support/fakeCore', glob: false })).not.toBeNull();
    expect(faultOf({ from: 'notepad/NotePad.test.tsx', to: 'test-support/fakeCore', glob: false })).toBeNull();
    expect(faultOf({ from: 'notepad/NotePad.tsx', to: 'notes/noteSummary', glob: false })).toBeNull();
  });

  it('reads every form a module is named in', () => {
    const source = [
      "import type {",
      "  A,",
      "} from '../notes/types';",
      "import './notepad.css';",
      "export { b } from './b';",
      "const c = await import('./c');",
      "vi.mock('../shell/ipc', () => ({}));",
      "new Worker(new URL('./w.worker.ts', import.meta.url));",
      "const views = import.meta.glob<{ default?: X<Y> }>([",
      "  '../v/One.tsx',",
      "  '../v/Two.tsx',",
      "]);",
    ].join('\n');
    expect(importsOf(source)).toEqual([
      { specifier: '../notes/types', glob: false },
      { specifier: './b', glob: false },
      { specifier: './notepad.css', glob: false },
      { specifier: './c', glob: false },
      { specifier: '../shell/ipc', glob: false },
      { specifier: './w.worker.ts', glob: false },
      { specifier: '../v/One.tsx', glob: true },
      { specifier: '../v/Two.tsx', glob: true },
    ]);
    expect(globRegExp('../*/locales.ts').test('../shell/locales.ts')).toBe(true);
    expect(globRegExp('../*/locales.ts').test('../shell/sub/locales.ts')).toBe(false);
  });
});
