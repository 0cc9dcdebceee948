#!/usr/bin/env node
// What each view of the built interface loads before it can show anything: the entry script and
// the scripts it imports statically, then the view's own chunk and its static imports, with the
// style sheets those chunks bring. Chunks reached only through import() load on first use and are
// listed apart, largest first. Reads the bundle the executable embeds (ui-dist in VELM_BUILD_DIR or
// build/, or the folder given as the first argument) and runs nothing.
//   node bench/bundle_sizes.mjs [build/ui-dist]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { reportFigure } from './figures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The build folder bench/all and the tests use (VELM_BUILD_DIR), else the checkout's build/.
const buildDir = process.env.VELM_BUILD_DIR ? path.resolve(process.env.VELM_BUILD_DIR) : path.join(here, '..', 'build');
const dist = path.resolve(process.argv[2] ?? path.join(buildDir, 'ui-dist'));
const assets = path.join(dist, 'assets');
if (!fs.existsSync(path.join(dist, 'index.html'))) {
  console.error(`no bundle at ${dist}; build the interface first (cmake --build build --target velm-jotleaf)`);
  process.exit(2);
}

const size = (file) => fs.statSync(path.join(assets, file)).size;
const code = new Map();
const text = (file) => {
  if (!code.has(file)) code.set(file, fs.readFileSync(path.join(assets, file), 'utf8'));
  return code.get(file);
};

/** Static imports of a chunk (import … from "./x.js", import "./x.js"), and the import() targets. */
function importsOf(file) {
  const source = text(file);
  const statics = new Set();
  for (const m of source.matchAll(/(?:\bfrom\s*|\bimport\s*)["']\.\/([^"']+\.js)["']/g)) statics.add(m[1]);
  const dynamic = new Set();
  for (const m of source.matchAll(/import\(\s*[`"']\.\/([^`"']+\.js)[`"']\s*\)/g)) dynamic.add(m[1]);
  // Vite lists a dynamic chunk's style sheets and preloads beside the import() in a dependency map.
  const css = new Set();
  for (const m of source.matchAll(/["']\.\/([^"']+\.css)["']/g)) css.add(m[1]);
  return { statics, dynamic, css };
}

function closure(starts) {
  const seen = new Set();
  const queue = [...starts];
  while (queue.length > 0) {
    const file = queue.shift();
    if (seen.has(file) || !fs.existsSync(path.join(assets, file))) continue;
    seen.add(file);
    for (const next of importsOf(file).statics) queue.push(next);
  }
  return seen;
}

const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
const entry = [...html.matchAll(/<script[^>]+src="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
const entryCss = [...html.matchAll(/<link[^>]+href="\/assets\/([^"]+\.css)"/g)].map((m) => m[1]);
const files = fs.readdirSync(assets);
const chunkOf = (prefix) => files.find((file) => file.startsWith(`${prefix}-`) && file.endsWith('.js'));

const base = closure(entry);
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const sum = (list) => [...list].reduce((total, file) => total + size(file), 0);
console.log(`bundle: ${dist}`);
console.log(`entry (every window): ${[...base].join(', ')} — ${kib(sum(base))} of scripts, ${kib(sum(entryCss))} of style sheets`);

const views = [
  ['main window', 'MainWindow'],
  ['quick-note pad', 'NotePad'],
  ['tile', 'TileShowcase'],
  ['capture', 'CaptureEditor'],
];
for (const [name, prefix] of views) {
  const chunk = chunkOf(prefix);
  if (!chunk) {
    console.log(`${name}: no ${prefix} chunk`);
    continue;
  }
  const loaded = closure([...entry, chunk]);
  const css = new Set(entryCss);
  // A view chunk's style sheets are fetched with it: the entry's map lists them beside its import().
  for (const file of loaded) for (const sheet of importsOf(file).css) if (sheet.startsWith(prefix)) css.add(sheet);
  // Everything reachable through import() from there, at any depth.
  const reachable = new Set();
  const queue = [...loaded];
  while (queue.length > 0) {
    const file = queue.shift();
    if (reachable.has(file) || !fs.existsSync(path.join(assets, file))) continue;
    reachable.add(file);
    const { statics, dynamic } = importsOf(file);
    queue.push(...statics, ...dynamic);
  }
  const lazy = [...reachable].filter((file) => !loaded.has(file)).sort((a, b) => size(b) - size(a));
  console.log(`${name}: ${kib(sum(loaded))} of scripts before it shows (${loaded.size} files), ${kib(sum(css))} of style sheets`);
  for (const file of [...loaded].sort((a, b) => size(b) - size(a))) console.log(`    ${kib(size(file)).padStart(10)}  ${file}`);
  console.log(`  on first use: ${kib(sum(lazy))} in ${lazy.length} files`);
  for (const file of lazy.slice(0, 8)) console.log(`    ${kib(size(file)).padStart(10)}  ${file}`);
  reportFigure({ group: 'start-up and memory', figure: `scripts the ${name} loads before it shows`, value: sum(loaded) / 1024, unit: 'KiB' });
}
