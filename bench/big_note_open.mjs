#!/usr/bin/env node
// How long the page stands still while a note of 12–15 MB opens in the note editor, in the
// real application driven through WebKitWebDriver. Two notes, as the Word import leaves them: one
// paragraph of 15.5 MB (one line), and 12 MiB of short paragraphs. For each, a few times:
//   - in a pad (`open_notepad_window` with the note): from the call to the pad showing the note's
//     start, and the longest gap of a 10 ms timer in the main window's page (the same web process)
//     from the call to one second after the pad shows the note;
//   - in the main window (edit mode; its row clicked): the same in the main window's page.
// The floor of each is the same timer's longest gap over a second and a half of the same page at
// rest, just before. Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/big_note_open.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (default 3).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { switchToLabel } from '../tests/e2e/notepad_helpers.mjs';
import { median, reportFigure } from './figures.mjs';
import { generateLibrary } from './notes_generate.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const GROUP = 'large notes opened';
const LONG = 900000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const words = 'words of one long paragraph ';
const NOTES = [
  { name: '15.5 MB paragraph', title: 'One paragraph', text: words.repeat(Math.floor(15.5e6 / words.length)).trimEnd() },
  {
    name: '12 MiB of paragraphs',
    title: 'Many paragraphs',
    text: Array(Math.ceil((12 * 1024 * 1024) / 100)).fill('正文 words of the body '.repeat(4).trimEnd()).join('\n\n'),
  },
];

// A 10 ms timer whose longest gap is the page's longest stall; `reset` starts a new watch.
const PROBE = `
  if (!window.__benchLag) {
    const lag = (window.__benchLag = { last: performance.now(), longest: 0 });
    setInterval(() => { const now = performance.now(); lag.longest = Math.max(lag.longest, now - lag.last); lag.last = now; }, 10);
  }
  window.__benchLag.longest = 0;
  window.__benchLag.last = performance.now();
  return true;`;
const LONGEST = 'return window.__benchLag.longest;';

// The note's start drawn in the editor's first line (read from the page, not from the document).
const SHOWS = `
  const box = document.querySelector(arguments[0]);
  const first = box?.querySelector('.cm-line')?.textContent ?? '';
  return first.startsWith(arguments[1]);`;

const CONFIG = { globalShortcut: '', closeToTray: false, autostart: false, defaultViewMode: 'edit', locale: 'zh-CN', theme: 'light' };

async function idleFloor(app) {
  await app.command('POST', '/execute/sync', { script: PROBE, args: [] });
  await sleep(1500);
  return app.command('POST', '/execute/sync', { script: LONGEST, args: [] });
}

// The pages are related views in one web process: the main window's timer stands still whenever
// the pad's page holds that process's main thread.
async function padRun(app, note) {
  await switchToLabel(app, 'main');
  const floor = await idleFloor(app);
  await app.command('POST', '/execute/sync', { script: PROBE, args: [] });
  const started = performance.now();
  const opened = await app.invoke('open_notepad_window', { noteId: note.id, bounds: null });
  const label = opened.value;
  await switchToLabel(app, label);
  await pollUntil(() => app.command('POST', '/execute/sync', { script: SHOWS, args: ['[data-testid="notepad-content"]', note.text.slice(0, 32)] }, { timeout: LONG }), {
    timeout: LONG,
    interval: 20,
    message: 'the pad never showed the note',
  });
  const shown = performance.now() - started;
  await sleep(1000);
  await switchToLabel(app, 'main');
  const longest = await app.command('POST', '/execute/sync', { script: LONGEST, args: [] });
  await app.invoke('recycle_notepad_window', { label });
  await sleep(1000);
  return { shown, longest, floor };
}

async function mainRun(app, note, other) {
  // Another note first, so that the click opens the large one afresh.
  await app.click(`[data-testid="note-row"][data-note-id="${other}"]`);
  await pollUntil(() => app.command('POST', '/execute/sync', { script: SHOWS, args: ['[data-testid="note-editor"]', ''] }), { timeout: LONG });
  await sleep(1000);
  const floor = await idleFloor(app);
  await app.command('POST', '/execute/sync', { script: PROBE, args: [] });
  const started = performance.now();
  await app.click(`[data-testid="note-row"][data-note-id="${note.id}"]`);
  await pollUntil(() => app.command('POST', '/execute/sync', { script: SHOWS, args: ['[data-testid="note-editor"]', note.text.slice(0, 32)] }, { timeout: LONG }), {
    timeout: LONG,
    interval: 20,
    message: 'the main window never showed the note',
  });
  const shown = performance.now() - started;
  await sleep(1000);
  const longest = await app.command('POST', '/execute/sync', { script: LONGEST, args: [] });
  return { shown, longest, floor };
}

const home = makeHome({ name: 'bench-big-note', files: { 'config/velm-jotleaf/config.json': CONFIG } });
try {
  await generateLibrary(home.dataDir, 20);
  const metadataPath = path.join(home.dataDir, 'metadata.json');
  const metadata = JSON.parse(fs.readFileSync(metadataPath, 'utf8'));
  const small = metadata.notes[0].id;
  for (const note of NOTES) {
    note.id = crypto.randomUUID();
    const fileName = `${note.id}_${note.title.replace(/ /g, '_')}.md`;
    fs.writeFileSync(path.join(home.dataDir, 'notes', fileName), note.text);
    const at = new Date(Date.now() - 86400000).toISOString();
    metadata.notes.push({
      id: note.id,
      title: note.title,
      fileName,
      category: '',
      createdAt: at,
      updatedAt: at,
      wordCount: note.text.replace(/\s/g, '').length,
      preview: note.text.slice(0, 80),
    });
  }
  fs.writeFileSync(metadataPath, `${JSON.stringify(metadata, null, 2)}\n`);
  const app = await startApp({ name: 'bench-big-note', home });
  try {
    await app.command('POST', '/timeouts', { script: LONG });
    await sleep(3000);
    for (const note of NOTES) {
      for (const [where, runOnce] of [
        ['pad', () => padRun(app, note)],
        ['main window', () => mainRun(app, note, small)],
      ]) {
        const runs = [];
        for (let run = 0; run < RUNS; run += 1) {
          const result = await runOnce();
          runs.push(result);
          console.log(
            `${note.name} in the ${where}, run ${run + 1}: shown at ${result.shown.toFixed(0)} ms, longest page stall ` +
              `${result.longest.toFixed(0)} ms (at rest ${result.floor.toFixed(0)} ms)`,
          );
        }
        const floor = median(runs.map((r) => r.floor));
        reportFigure({
          group: GROUP,
          figure: `${note.name} opened in the ${where}: longest page stall, median`,
          value: median(runs.map((r) => r.longest)),
          unit: 'ms',
          floor,
          floorName: 'the same page at rest',
          goalMax: 100,
        });
        reportFigure({ group: GROUP, figure: `${note.name} opened in the ${where}: longest page stall, slowest`, value: Math.max(...runs.map((r) => r.longest)), unit: 'ms', floor, floorName: 'the same page at rest' });
        reportFigure({ group: GROUP, figure: `${note.name} opened in the ${where}: to its start shown, median`, value: median(runs.map((r) => r.shown)), unit: 'ms' });
      }
    }
  } finally {
    await app.stop();
  }
} finally {
  home.remove();
  fs.rmSync(home.root, { recursive: true, force: true });
}
