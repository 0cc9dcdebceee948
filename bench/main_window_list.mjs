#!/usr/bin/env node
// Main-window figures with a 10,000-note library, measured in the real application driven the way
// the end-to-end harness drives it:
//   - start to list painted: from launching the application to the first frame that shows note
//     rows (and, separately, from the page's navigation start to that frame);
//   - keystroke to filtered list painted: from one key typed into the search box to the frame that
//     shows the narrowed list;
//   - the scripts and style sheets each page has loaded once the list is painted (the main window
//     and a standby pad), by file, with their sizes in the built bundle.
// Prints medians and hands them to the one-run table (bench/figures.mjs). Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/main_window_list.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (start-ups, default 5),
// BENCH_NOTES (default 10000).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const NOTES = Number(process.env.BENCH_NOTES ?? 10000);
const QUERIES = ['t', 'tr', 'tra', 'trai', 'train', 'w', 'wi', 'win', 'q', 'qu'];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** The note-library benchmark's generator when it is there; otherwise the same layout here. */
async function generateLibrary(dataDir, count) {
  for (const name of ['notes_generate.mjs']) {
    const candidate = path.join(here, name);
    if (!fs.existsSync(candidate)) continue;
    const module = await import(candidate);
    const generate = module.generateLibrary ?? module.generateNotes ?? module.default;
    if (typeof generate === 'function') {
      try {
        await generate(dataDir, count);
        return name;
      } catch (error) {
        console.log(`${name} could not run (${error.message.split('\n')[0]}); using the same layout built here`);
        fs.rmSync(dataDir, { recursive: true, force: true });
        fs.mkdirSync(dataDir, { recursive: true });
      }
    }
  }
  const words = ['train', 'winter', 'quarterly', 'garden', 'recipe', 'budget', 'reading', 'meeting', '旅行', '读书', '预算', '会议'];
  const categories = ['Work', 'Home', 'Travel', 'Reading', 'Ideas', 'Recipes', 'Archive', '项目', '生活', '学习'];
  const notesDir = path.join(dataDir, 'notes');
  for (const category of categories) fs.mkdirSync(path.join(notesDir, category), { recursive: true });
  const entries = [];
  const base = Date.UTC(2025, 0, 1);
  for (let i = 0; i < count; i += 1) {
    const id = `${String(i).padStart(8, '0')}-0000-4000-8000-${String(i).padStart(12, '0')}`;
    const category = i % 5 === 0 ? '' : categories[i % categories.length];
    const title = `${words[i % words.length]} note ${i}`;
    const content = `# ${title}\n\n${Array.from({ length: 30 }, (_, k) => words[(i + k) % words.length]).join(' ')}\n\n- item one\n- item two\n`;
    const fileName = `${id}_${title.replace(/\s+/g, '-')}.md`;
    fs.writeFileSync(path.join(notesDir, category, fileName), content);
    const time = new Date(base + i * 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    entries.push({
      id,
      title,
      fileName,
      category,
      createdAt: time,
      updatedAt: time,
      wordCount: content.replace(/\s/g, '').length,
      preview: content.split(/\s+/).filter(Boolean).join(' ').slice(0, 80),
    });
  }
  fs.writeFileSync(path.join(dataDir, 'metadata.json'), `${JSON.stringify({ notes: entries }, null, 2)}\n`);
  return 'built-in generator';
}

const CONFIG = {
  globalShortcut: '',
  closeToTray: false,
  autostart: false,
  defaultViewMode: 'split',
  locale: 'zh-CN',
  theme: 'light',
};

// The bundle the executable embeds (the build folder's ui-dist), for the sizes of loaded files.
const DIST = process.env.VELM_UI_DIST ?? path.join(path.dirname(BINARY), 'ui-dist');

const LOADED = `
  const files = performance.getEntriesByType('resource')
    .map((entry) => entry.name)
    .filter((name) => /\.(m?js|css)(\?|$)/.test(name))
    .map((name) => new URL(name).pathname);
  return { label: window.__VELM_WINDOW__ ? window.__VELM_WINDOW__.label : null, files: [...new Set(files)] };`;

function sized(files) {
  const rows = files.map((file) => {
    let bytes = NaN;
    try {
      bytes = fs.statSync(path.join(DIST, file)).size;
    } catch {
      // not in this bundle
    }
    return { file, bytes };
  });
  const total = (pattern) => rows.filter((row) => pattern.test(row.file)).reduce((sum, row) => sum + (row.bytes || 0), 0);
  // The entry script comes from index.html, which the resource list leaves out.
  return { rows, js: total(/\.m?js$/), css: total(/\.css$/) };
}

/** What the main window and one standby pad have loaded: scripts and style sheets. */
async function loadedFiles(app) {
  const entry = fs.existsSync(path.join(DIST, 'index.html'))
    ? [...fs.readFileSync(path.join(DIST, 'index.html'), 'utf8').matchAll(/(?:src|href)="\.\/([^"]+\.(?:js|css))"/g)].map((m) => `/${m[1]}`)
    : [];
  const pages = [];
  const main = await app.execute(LOADED);
  pages.push({ label: main.label, ...sized([...new Set([...entry, ...main.files])]) });
  const handles = await app.windowHandles();
  const mainHandle = await app.command('GET', '/window');
  for (const handle of handles) {
    if (handle === mainHandle) continue;
    const page = await app
      .switchToWindow(handle)
      .then(() => app.execute(LOADED))
      .catch(() => null);
    if (page?.label?.startsWith('notepad-')) {
      pages.push({ label: `${page.label.replace(/-[^-]*$/, '-…')} (standby)`, ...sized([...new Set([...entry, ...page.files])]) });
      break;
    }
  }
  await app.switchToWindow(mainHandle);
  return pages;
}

async function oneStart(templateDir, { listFiles = false } = {}) {
  const home = makeHome({ name: 'bench-main-window', files: { 'config/velm-jotleaf/config.json': CONFIG } });
  fs.cpSync(templateDir, home.dataDir, { recursive: true });
  const launched = Date.now();
  const app = await startApp({ name: 'bench-main-window', home, waitForPage: false });
  try {
    // The list marks the first frame in which its rows were painted.
    const painted = await pollUntil(
      () =>
        app
          .execute(
            `const mark = performance.getEntriesByName('main-list-painted')[0];
             return mark ? { at: performance.timeOrigin + mark.startTime, sinceNavigation: mark.startTime,
                             rows: document.querySelectorAll('[data-testid="note-row"]').length } : null;`,
          )
          .catch(() => null),
      { timeout: 60000, interval: 50, message: 'the list was never painted' },
    );
    const loaded = listFiles ? await loadedFiles(app) : null;
    const typing = [];
    for (const query of QUERIES) {
      const result = await app.executeAsync(
        `const box = document.querySelector('[data-testid="note-search"]');
         const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
         const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
         setter.call(box, '');
         box.dispatchEvent(new Event('input', { bubbles: true }));
         await frame(); await frame();
         box.focus();
         performance.clearMarks('main-list-filtered');
         const start = performance.now();
         setter.call(box, args[0]);
         box.dispatchEvent(new Event('input', { bubbles: true }));
         // The list marks the first frame painted after it took the new result.
         let mark;
         while (!(mark = performance.getEntriesByName('main-list-filtered').find((m) => m.startTime > start))) await frame();
         return { ms: mark.startTime - start, rows: document.querySelectorAll('[data-testid="note-row"]').length };`,
        query,
      );
      typing.push(result);
    }
    return { startMs: painted.at - launched, navigationMs: painted.sinceNavigation, rows: painted.rows, typing, loaded };
  } finally {
    await app.stop();
  }
}

const template = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'velm-bench-library-'));
try {
  const source = await generateLibrary(template, NOTES);
  console.log(`library: ${NOTES} notes (${source})`);
  const starts = [];
  const navigations = [];
  const keystrokes = [];
  for (let run = 0; run < RUNS; run += 1) {
    const result = await oneStart(template, { listFiles: run === 0 });
    if (result.loaded) {
      for (const page of result.loaded) {
        console.log(`${page.label}: ${(page.js / 1024).toFixed(0)} KiB of scripts, ${(page.css / 1024).toFixed(0)} KiB of style sheets loaded`);
        for (const row of page.rows) console.log(`  ${row.file} ${Number.isNaN(row.bytes) ? '?' : `${(row.bytes / 1024).toFixed(1)} KiB`}`);
        const who = page.label === 'main' ? 'main window' : 'standby pad';
        reportFigure({ group: 'main window', figure: `scripts loaded at start, ${who}`, value: page.js / 1024, unit: 'KiB' });
      }
    }
    starts.push(result.startMs);
    navigations.push(result.navigationMs);
    keystrokes.push(...result.typing.map((entry) => entry.ms));
    console.log(
      `run ${run + 1}: start to list painted ${result.startMs.toFixed(0)} ms ` +
        `(navigation to painted ${result.navigationMs.toFixed(0)} ms, ${result.rows} rows); ` +
        `keystroke median ${median(result.typing.map((entry) => entry.ms)).toFixed(1)} ms`,
    );
  }
  console.log(`median start to list painted (launch included): ${median(starts).toFixed(0)} ms`);
  console.log(`median page navigation to list painted: ${median(navigations).toFixed(0)} ms`);
  console.log(`median search keystroke to filtered list painted: ${median(keystrokes).toFixed(1)} ms (${keystrokes.length} keystrokes)`);
  const p90 = [...keystrokes].sort((a, b) => a - b)[Math.floor(keystrokes.length * 0.9)];
  console.log(`p90 search keystroke to filtered list painted: ${p90.toFixed(1)} ms`);
  const group = `main window`;
  reportFigure({ group, figure: `start to list painted, ${NOTES} notes (launch included)`, value: median(starts), unit: 'ms' });
  reportFigure({ group, figure: `navigation to list painted, ${NOTES} notes`, value: median(navigations), unit: 'ms', goalMax: 1000 });
  reportFigure({ group, figure: `search keystroke to filtered list, ${NOTES} notes, median`, value: median(keystrokes), unit: 'ms', goalMax: 50 });
  reportFigure({ group, figure: `search keystroke to filtered list, ${NOTES} notes, p90`, value: p90, unit: 'ms', goalMax: 50 });
} finally {
  fs.rmSync(template, { recursive: true, force: true });
}
