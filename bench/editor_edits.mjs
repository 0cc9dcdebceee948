#!/usr/bin/env node
// Large pastes and the page's own large edits in the main window, and typing in a note that grew
// large by such a paste, in the real application under WebKitWebDriver:
//   - a real Ctrl+V (the text on the X clipboard through xclip) of 100 KB and of 1 MB into a short
//     note's text area: from the keydown to the end of the first frame that shows the pasted text;
//   - the page's own edit over a large selection (the quote button of the formatting toolbar):
//     over 90 KB selected in a 90 KB note, and over 100 KB selected in a 400 KB note; from the
//     click to the end of the first frame that shows it;
//   - the history's memory: 40 rounds of a key and a real Ctrl+V of 17 KB into a 3.9 MB note, the
//     web processes' PSS before and after, beside what the rounds inserted;
//   - after each, one undo (the toolbar button) and a save: whether the note's file then holds
//     the text from before the edit (one undo step), and before that whether it held the edit;
//   - for notes that grew to about 300 KB (thousands of lines) and to 1 MB by a paste, in edit and
//     split mode: keys typed at a human pace with pauses, key to paint median and p90; the web
//     processes' CPU in the second from 2 s after the last key; their PSS against the same with the
//     short note open.
//   - the same in a quick-note pad: a real Ctrl+V of 100 KB and 1 MB into its short note, Tab over
//     90 KB selected in a 90 KB note and over 100 KB of a 400 KB note, and typing in a pad
//     holding a note of 300 KB and of 1 MB (key to paint, CPU from 2 s after the last key); after
//     each edit, whether Ctrl+S wrote it and one Ctrl+Z gave the note back.
// Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/editor_edits.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_KEYS (keys per case, default 30),
// BENCH_LOAD (busy loops run at a low priority beside the whole run, for a loaded machine; the
// figures then say so).
import os from 'node:os';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { switchToLabel } from '../tests/e2e/notepad_helpers.mjs';
import { reportFigure } from './figures.mjs';
import { generateLibrary, largeNoteText } from './notes_generate.mjs';

const KEYS = Number(process.env.BENCH_KEYS ?? 30);
const MAIN_GROUP = 'main window edits';
const PAD_GROUP = 'quick-note pad edits';
let GROUP = MAIN_GROUP;
const MAIN_EDITOR = '[data-testid="note-editor"]';
const PAD_EDITOR = '[data-testid="notepad-content"]';
const LONG = 900000;
const SHORT = 'A short note.\nIt grows by a paste.\n';
const END = 'Closing section of the pasted text';

const trace = process.env.BENCH_TRACE ? (...args) => console.log('#', ...args) : () => {};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

// A loaded machine: as many busy loops as asked, niced, ended by their own ids at exit.
const BUSY = Math.max(0, Math.min(os.cpus().length * 2, Number(process.env.BENCH_LOAD ?? 0)));
const LOADED = BUSY > 0 ? `, ${BUSY} busy loops beside it` : '';
const busyLoops = Array.from({ length: BUSY }, () => spawn('nice', ['-n', '10', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
const endBusyLoops = () => {
  for (const loop of busyLoops) loop.kill('SIGKILL');
};
process.on('exit', endBusyLoops);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

function emit(figure, value, unit, extra = {}) {
  figure += LOADED;
  const goal = extra.goalMax !== undefined ? ` (goal at most ${extra.goalMax} ${unit})` : '';
  const floor = extra.floor !== undefined ? `, floor ${extra.floor.toFixed(1)} ${unit} (${extra.floorName})` : '';
  console.log(`${figure}: ${value.toFixed(1)} ${unit}${goal}${floor} [load ${load()}]`);
  reportFigure({ group: GROUP, figure, value, unit, ...extra });
}

// ---- processes ---------------------------------------------------------------------------------

function children(pid) {
  const found = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      for (const child of text ? text.split(/\s+/) : []) found.push(Number(child), ...children(Number(child)));
    }
  } catch {
    // gone meanwhile
  }
  return found;
}

const webProcesses = (app) =>
  children(app.appPid()).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });

const cpuTicks = (pids) =>
  pids.reduce((sum, pid) => {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return sum + Number(fields[11]) + Number(fields[12]);
    } catch {
      return sum;
    }
  }, 0);

const pssKiB = (pids) =>
  pids.reduce((sum, pid) => {
    try {
      const match = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      return sum + (match ? Number(match[1]) : 0);
    } catch {
      return sum;
    }
  }, 0);

/** CPU of the web processes over `ms`, in per cent of one core. */
async function cpuPercent(app, ms) {
  const pids = webProcesses(app);
  const before = cpuTicks(pids);
  await sleep(ms);
  return ((cpuTicks(pids) - before) * 10 * 100) / ms;
}

// ---- the page ----------------------------------------------------------------------------------

const run = (app, script, ...args) => app.command('POST', '/execute/sync', { script, args }, { timeout: LONG });

// Keys and clicks get an entry each; the editor's next input event stamps it, and a message posted
// from the animation frame after it the end of that frame.
const PROBE = `
  if (window.__bench) return true;
  const bench = (window.__bench = { entries: [] });
  const selector = arguments[0];
  const editor = () => document.querySelector(selector);
  const start = (event) => {
    const now = performance.now();
    const last = bench.entries[bench.entries.length - 1];
    // A key the driver sends with a modifier comes as two keydowns of the same moment.
    if (last && last.down === event.timeStamp) return;
    bench.entries.push({ down: event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now, painted: null });
  };
  const paintedAfter = (entry) => {
    entry.waiting = true;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
  };
  // On the window, where the page's own Tab handling stops the key from going further.
  window.addEventListener('keydown', (event) => {
    if (['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
    const box = editor();
    if (!box?.contains(event.target)) return;
    start(event);
    // An edit the page's handling made before this entry (its input event came first).
    const entry = bench.entries[bench.entries.length - 1];
    if ((bench.unclaimedInput ?? -1) >= entry.down) paintedAfter(entry);
  }, true);
  // The clipboard's delivery: WebKit fires the paste once the X selection's owner handed the text
  // over, which no page can make faster.
  document.addEventListener('paste', () => {
    const entry = bench.entries[bench.entries.length - 1];
    if (entry && entry.paste === undefined) entry.paste = performance.now();
  }, true);
  document.addEventListener('pointerdown', (event) => { if (event.target.closest?.('.format-toolbar')) start(event); }, true);
  document.addEventListener('click', (event) => { const entry = bench.entries[bench.entries.length - 1]; if (entry) entry.click = performance.now(); }, true);
  document.addEventListener('input', (event) => {
    if (!editor()?.contains(event.target)) return;
    const entry = bench.entries[bench.entries.length - 1];
    if (entry && !entry.input) entry.input = performance.now();
    if (!entry || entry.painted !== null || entry.waiting) {
      bench.unclaimedInput = performance.now();
      return;
    }
    entry.waiting = true;
    const settle = () => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
    settle();
  }, true);
  // An edit the editor makes itself (a paste, Tab, a toolbar edit) fires no input event: the
  // change of its lines in the page ends the entry.
  new MutationObserver(() => {
    const entry = bench.entries[bench.entries.length - 1];
    const box = editor();
    if (!entry || entry.painted !== null || entry.waiting || !box) return;
    entry.waiting = true;
    // For BENCH_TRACE: the change in the page, and its first animation frame.
    entry.changed = performance.now();
    requestAnimationFrame(() => {
      entry.frame = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
  }).observe(document.body, { childList: true, subtree: true });
  return true;`;

async function lastEntry(app, from) {
  return pollUntil(
    async () => {
      const entries = await run(app, 'return window.__bench.entries.slice(arguments[0]).map((e) => ({ down: e.down, painted: e.painted, paste: e.paste ?? null }));', from);
      // A key whose own change came with another key's (Ctrl+V: the paste lands on one keydown,
      // the other sees no change of its own) ends at the first frame painted after it.
      const paints = entries.map((entry) => entry.painted).filter((painted) => painted !== null);
      const ended = entries.map((entry) => ({
        ...entry,
        painted: entry.painted ?? paints.filter((painted) => painted >= entry.down).sort((a, b) => a - b)[0] ?? null,
      }));
      return ended.length > 0 && ended.every((entry) => entry.painted !== null) ? ended : null;
    },
    { timeout: LONG, interval: 100, message: 'the edit was never painted' },
  );
}

const entryCount = (app) => run(app, 'return window.__bench.entries.length;');

async function editorElement(app, selector = MAIN_EDITOR) {
  return Object.values(await app.command('POST', '/element', { using: 'css selector', value: selector }, { timeout: LONG }))[0];
}

/** The note's file once it holds a text other than `previous` (what it holds after a minute else). */
function newText(file, previous) {
  return pollUntil(
    () => {
      const text = fs.readFileSync(file, 'utf8');
      return text !== previous ? text : null;
    },
    { timeout: 60000, interval: 50, message: 'the save never reached the file' },
  ).catch(() => fs.readFileSync(file, 'utf8'));
}

/** Saves (Ctrl+S) and answers the note's file once it holds a new text. */
async function saved(app, file, previous) {
  await run(app, `window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true })); return true;`);
  return newText(file, previous);
}

function clipboard(text) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return child;
}

// The caret at the start of the middle line (a text area, or the note editor, which answers its
// text and selection as one does).
const PLACE_CARET = `
  const box = document.querySelector(arguments[0]);
  box.focus();
  const at = box.value.indexOf('\\n', box.value.length >> 1) + 1;
  box.setSelectionRange(at, at);
  return at;`;

// Selects about arguments[0] characters from the second line on (all of a short text).
const SELECT = `
  const box = document.querySelector(arguments[1] ?? '[data-testid="note-editor"]');
  box.focus();
  const start = Math.min(box.value.indexOf('\\n') + 1, Math.max(0, box.value.length - arguments[0]));
  const end = Math.min(box.value.length, start + arguments[0]);
  box.setSelectionRange(start, end);
  return end - start;`;

// ---- the cases ---------------------------------------------------------------------------------

const CONFIG = (viewMode) => ({
  globalShortcut: '',
  closeToTray: false,
  autostart: false,
  defaultViewMode: viewMode,
  locale: 'zh-CN',
  theme: 'light',
  noteAutoSave: false,
});

async function library(home, content, updatedAt = new Date(Date.now() + 86400000).toISOString()) {
  await generateLibrary(home.dataDir, 20);
  const metadataPath = path.join(home.dataDir, 'metadata.json');
  const metadata = JSON.parse(fs.readFileSync(metadataPath, 'utf8'));
  const id = crypto.randomUUID();
  const fileName = `${id}_Grows.md`;
  const file = path.join(home.dataDir, 'notes', fileName);
  fs.writeFileSync(file, content);
  metadata.notes.push({ id, title: 'Grows', fileName, category: '', createdAt: updatedAt, updatedAt, wordCount: 8, preview: content.slice(0, 80) });
  fs.writeFileSync(metadataPath, `${JSON.stringify(metadata, null, 2)}\n`);
  return { file, id };
}

async function started(content, viewMode) {
  const home = makeHome({ name: 'bench-editor-edits', files: { 'config/velm-jotleaf/config.json': CONFIG(viewMode) } });
  const { file } = await library(home, content);
  const app = await startApp({ name: 'bench-editor-edits', home });
  await app.command('POST', '/timeouts', { script: LONG });
  await pollUntil(
    () => run(app, 'const box = document.querySelector(\'[data-testid="note-editor"]\'); return !!box && (box.value ?? box.textContent).length > 0;', ),
    { timeout: 60000, interval: 100, message: 'the note never opened' },
  );
  await run(app, PROBE, MAIN_EDITOR);
  trace('started', viewMode);
  return { home, app, file };
}

async function stop({ home, app }) {
  await app.stop();
  home.remove();
}

/** A real Ctrl+V of `text` into the short note; the paste and its undo, and then typing. */
async function pasteCase(label, text, viewMode, { typing }) {
  const context = await started(SHORT, viewMode);
  const { app, file } = context;
  const xclip = clipboard(text);
  try {
    await sleep(300);
    const smallPss = pssKiB(webProcesses(app));
    shortNotePss[viewMode] = smallPss;
    await run(app, `const box = document.querySelector('[data-testid="note-editor"]'); box.focus(); box.setSelectionRange(box.value.length, box.value.length); return true;`);
    const from = await entryCount(app);
    await app.command('POST', `/element/${await editorElement(app)}/value`, { text: '\uE009v\uE000' }, { timeout: LONG });
    trace('pasting');
    if (process.env.BENCH_TRACE) { await sleep(3000); trace(JSON.stringify(await run(app, `const box = document.querySelector('[data-testid="note-editor"]'); return { tag: box.tagName, len: (box.value ?? box.textContent).length, entries: window.__bench.entries, active: document.activeElement.tagName };`))); }
    const [entry] = await lastEntry(app, from);
    const took = entry.painted - entry.down;
    const delivery = entry.paste !== null ? { floor: entry.paste - entry.down, floorName: 'key to the paste event: the clipboard handing the text over' } : {};
    if (viewMode === 'edit') emit(`paste of ${label} into a short note (Ctrl+V), key to paint`, took, 'ms', { goalMax: label === '1 MB' ? 500 : 100, ...delivery });
    trace('pasted', took);
    const withPaste = await saved(app, file, SHORT);
    const right = withPaste === SHORT + text;
    if (!typing) {
      await app.click(`[title="${'撤销（Ctrl+Z）'}"]`);
      const undone = await saved(app, file, withPaste);
      console.log(`paste of ${label}: text right after the paste ${right}; one undo gives the note back ${undone === SHORT}`);
      return;
    }
    console.log(`paste of ${label} (${viewMode}): text right after the paste ${right}`);
    await typed(app, `note grown to ${label} by a paste`, viewMode, smallPss);
  } finally {
    xclip.kill();
    await stop(context);
  }
}

/** Memory of the web processes with the short note open, per view mode (from the paste cases). */
const shortNotePss = {};

/** A note opened at its size, typed into. */
async function openedCase(label, content, viewMode) {
  const context = await started(content, viewMode);
  try {
    await sleep(viewMode === 'split' ? 3000 : 500);
    await typed(context.app, `note opened at ${label}`, viewMode, shortNotePss[viewMode] ?? NaN);
  } finally {
    await stop(context);
  }
}

/** Typing at a human pace with pauses; then CPU after the last key and memory. */
async function typed(app, label, viewMode, smallPss, selector = MAIN_EDITOR) {
  const where = viewMode ? `${label}, ${viewMode} mode` : label;
  await run(app, PLACE_CARET, selector);
  const editor = await editorElement(app, selector);
  for (let i = 0; i < 3; i += 1) await app.command('POST', `/element/${editor}/value`, { text: 'w' }, { timeout: LONG });
  await sleep(1500);
  const from = await entryCount(app);
  for (let i = 0; i < KEYS; i += 1) {
    await app.command('POST', `/element/${editor}/value`, { text: i % 5 === 4 ? ' ' : 'k' }, { timeout: LONG });
    // About eight keys a second, with a pause after every ten.
    await sleep(i % 10 === 9 ? 1500 : 120);
  }
  const entries = await lastEntry(app, from);
  const keys = entries.map((entry) => entry.painted - entry.down);
  emit(`${where}: key to paint, median`, median(keys), 'ms');
  emit(`${where}: key to paint, p90`, percentile(keys, 90), 'ms', { goalMax: 50 });
  await sleep(2000);
  emit(`${where}: web processes' CPU from 2 s after the last key, over 1 s`, await cpuPercent(app, 1000), '%', { goalMax: 5 });
  // Work that comes back (a timer re-armed by its own work, a render that never settles) shows
  // in some second of the next five.
  let busiest = 0;
  for (let second = 0; second < 5; second += 1) busiest = Math.max(busiest, await cpuPercent(app, 1000));
  emit(`${where}: web processes' CPU, busiest second from 3 s to 8 s after the last key`, busiest, '%', { goalMax: 5 });
  if (selector !== MAIN_EDITOR) return;
  const pss = pssKiB(webProcesses(app));
  emit(`${where}: web processes' PSS`, pss / 1024, 'MiB', {
    ...(Number.isFinite(smallPss) ? { floor: smallPss / 1024, floorName: 'same with the short note open' } : {}),
    goalRatio: 3,
  });
}

/** The quote button over a large selection; the edit, its text and one undo. */
async function ownEditCase(label, content, size) {
  const context = await started(content, 'edit');
  const { app, file } = context;
  try {
    await sleep(300);
    const selected = await run(app, SELECT, size);
    const from = await entryCount(app);
    await app.click(`[title="引用"]`);
    const [entry] = await lastEntry(app, from);
    trace(JSON.stringify(await run(app, 'return window.__bench.entries.slice(-1)[0];')));
    emit(`quote button over ${label} selected, click to paint`, entry.painted - entry.down, 'ms', { goalMax: 100 });
    const after = await saved(app, file, content);
    const quotedLines = after.split('\n').filter((line) => line.startsWith('> ')).length;
    await app.click(`[title="${'撤销（Ctrl+Z）'}"]`);
    const undone = await saved(app, file, after);
    console.log(`quote over ${label} (${selected} characters): ${quotedLines} lines quoted; one undo gives the note back ${undone === content}`);
  } finally {
    await stop(context);
  }
}

/** 40 rounds of a key and a real Ctrl+V of 17 KB into a 3.9 MB note: what the history keeps. */
async function historyMemoryCase() {
  const note = largeNoteText(3_900_000, END);
  const context = await started(note, 'edit');
  const { app } = context;
  const paste = largeNoteText(17 * 1024, 'Pasted section').replace(/\n/g, ' ').slice(0, 17 * 1024);
  const xclip = clipboard(paste);
  try {
    await sleep(1500);
    await run(app, PLACE_CARET, MAIN_EDITOR);
    const editor = await editorElement(app);
    const before = pssKiB(webProcesses(app));
    const ROUNDS = 40;
    // The rounds wait on the length (a text area's `textLength`): reading the value would make a
    // whole copy of the note at every poll, memory the editor itself never asks for.
    for (let round = 0; round < ROUNDS; round += 1) {
      await app.command('POST', `/element/${editor}/value`, { text: 'k' }, { timeout: LONG });
      await app.command('POST', `/element/${editor}/value`, { text: '\uE009v\uE000' }, { timeout: LONG });
      await pollUntil(() => run(app, 'return document.querySelector(arguments[0]).textLength;', MAIN_EDITOR).then((n) => n >= note.length + (round + 1) * (paste.length + 1)), {
        timeout: 60000,
        interval: 50,
        message: `round ${round + 1}: the paste did not arrive`,
      });
    }
    // Time for the collector to take what the rounds left (BENCH_MEMORY_SETTLE_MS).
    await sleep(Number(process.env.BENCH_MEMORY_SETTLE_MS ?? 3000));
    const after = pssKiB(webProcesses(app));
    const inserted = (ROUNDS * (paste.length + 1)) / 1024;
    console.log(`history memory: web PSS ${(before / 1024).toFixed(1)} -> ${(after / 1024).toFixed(1)} MiB over ${ROUNDS} rounds (${inserted.toFixed(0)} KiB inserted; note ${(note.length / 1048576).toFixed(1)} MiB)`);
    emit(`40 rounds of a key and a 17 KB paste on a 3.9 MB note: web processes' PSS growth`, (after - before) / 1024, 'MiB', {
      floor: note.length / 1048576,
      floorName: "the note's size (the growth a history of whole copies would pass many times)",
    });
  } finally {
    xclip.kill();
    await stop(context);
  }
}

// ---- the quick-note pad --------------------------------------------------------------------------

/**
 * The application with `content` as an old note of the library (the main window opens another
 * one), and a quick-note pad opened for it, the probe in the pad's page.
 */
async function padStarted(content, { autoSave = false } = {}) {
  const home = makeHome({ name: 'bench-pad-edits', files: { 'config/velm-jotleaf/config.json': { ...CONFIG('edit'), noteSurfaceAutoSave: autoSave } } });
  const { file, id } = await library(home, content, '2001-01-01T00:00:00.000Z');
  const app = await startApp({ name: 'bench-pad-edits', home });
  await app.command('POST', '/timeouts', { script: LONG });
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 60000 });
  const opened = await app.invoke('open_notepad_window', { noteId: id, bounds: null });
  if (!opened.ok) throw new Error(`no pad: ${JSON.stringify(opened)}`);
  await switchToLabel(app, opened.value);
  await app.command('POST', '/timeouts', { script: LONG });
  await pollUntil(
    () => run(app, `const box = document.querySelector('${PAD_EDITOR}'); return !!box && (box.value ?? box.textContent).length >= arguments[0];`, Math.min(content.length, 1000)),
    { timeout: 60000, interval: 100, message: 'the pad never showed the note' },
  );
  await run(app, PROBE, PAD_EDITOR);
  trace('pad started');
  return { home, app, file };
}

/** Ctrl+S in the pad, as real keys; answers the note's file once it holds a new text. */
async function padSaved(app, file, previous) {
  await app.command('POST', `/element/${await editorElement(app, PAD_EDITOR)}/value`, { text: '\uE009s\uE000' }, { timeout: LONG });
  return newText(file, previous);
}

async function padUndone(app, file, previous) {
  await app.command('POST', `/element/${await editorElement(app, PAD_EDITOR)}/value`, { text: '\uE009z\uE000' }, { timeout: LONG });
  return padSaved(app, file, previous);
}

/** A real Ctrl+V of `text` at the end of the pad's short note; the paste and its undo. */
async function padPasteCase(label, text) {
  const context = await padStarted(SHORT);
  const { app, file } = context;
  const xclip = clipboard(text);
  try {
    await sleep(300);
    await run(app, `const box = document.querySelector('${PAD_EDITOR}'); box.focus(); box.setSelectionRange(box.value.length, box.value.length); return true;`);
    const from = await entryCount(app);
    await app.command('POST', `/element/${await editorElement(app, PAD_EDITOR)}/value`, { text: '\uE009v\uE000' }, { timeout: LONG });
    const [entry] = await lastEntry(app, from);
    emit(`paste of ${label} into a pad's short note (Ctrl+V), key to paint`, entry.painted - entry.down, 'ms', { goalMax: label === '1 MB' ? 500 : 100 });
    const withPaste = await padSaved(app, file, SHORT);
    const undone = await padUndone(app, file, withPaste);
    console.log(`pad paste of ${label}: text right after the paste ${withPaste === SHORT + text}; one Ctrl+Z gives the note back ${undone === SHORT}`);
  } finally {
    xclip.kill();
    await stop(context);
  }
}

/** Tab over a large selection of the pad's note; the edit, its text and one undo. */
async function padTabCase(label, content, size) {
  const context = await padStarted(content);
  const { app, file } = context;
  try {
    await sleep(300);
    const selected = await run(app, SELECT, size, PAD_EDITOR);
    const from = await entryCount(app);
    await app.command('POST', `/element/${await editorElement(app, PAD_EDITOR)}/value`, { text: '\uE004' }, { timeout: LONG });
    const [entry] = await lastEntry(app, from);
    emit(`Tab over ${label} selected in a pad, key to paint`, entry.painted - entry.down, 'ms', { goalMax: 100 });
    const after = await padSaved(app, file, content);
    const indented = after.split('\n').filter((line) => line.startsWith('\t')).length;
    const undone = await padUndone(app, file, after);
    console.log(`pad Tab over ${label} (${selected} characters): ${indented} lines indented; one Ctrl+Z gives the note back ${undone === content}`);
  } finally {
    await stop(context);
  }
}

/** Typing into a pad opened for a note of the size, with the pad's autosave on as it comes. */
async function padTypingCase(label, content) {
  const context = await padStarted(content, { autoSave: true });
  try {
    await sleep(500);
    await typed(context.app, `pad holding ${label}`, null, NaN, PAD_EDITOR);
  } finally {
    await stop(context);
  }
}

const padCase = (body) => async () => {
  GROUP = PAD_GROUP;
  try {
    await body();
  } finally {
    GROUP = MAIN_GROUP;
  }
};

const pasted300 = largeNoteText(300_000, END);
const pasted1m = largeNoteText(1_000_000, END);
console.log(`texts: ${pasted300.length} characters in ${pasted300.split('\n').length} lines; ${pasted1m.length} characters in ${pasted1m.split('\n').length} lines`);

// BENCH_CASES: a comma-separated subset of the case numbers (1-12 the main window, 13-18 the
// pad, 19 a 300 KB paste and 20 the history's memory in the main window), for a run by hand.
const chosen = process.env.BENCH_CASES ? new Set(process.env.BENCH_CASES.split(',').map(Number)) : null;
const cases = [
  () => pasteCase('100 KB', largeNoteText(100_000, END), 'edit', { typing: false }),
  () => pasteCase('1 MB', pasted1m, 'edit', { typing: false }),
  () => ownEditCase('90 KB of a 90 KB note', largeNoteText(90_000, END), 90_000),
  () => ownEditCase('100 KB of a 400 KB note', largeNoteText(400_000, END), 100_000),
  () => pasteCase('300 KB', pasted300, 'edit', { typing: true }),
  () => pasteCase('1 MB', pasted1m, 'edit', { typing: true }),
  () => pasteCase('300 KB', pasted300, 'split', { typing: true }),
  () => pasteCase('1 MB', pasted1m, 'split', { typing: true }),
  () => openedCase('300 KB', pasted300, 'edit'),
  () => openedCase('1 MB', pasted1m, 'edit'),
  () => openedCase('300 KB', pasted300, 'split'),
  () => openedCase('1 MB', pasted1m, 'split'),
  padCase(() => padPasteCase('100 KB', largeNoteText(100_000, END))),
  padCase(() => padPasteCase('1 MB', pasted1m)),
  padCase(() => padTabCase('90 KB of a 90 KB note', largeNoteText(90_000, END), 90_000)),
  padCase(() => padTabCase('100 KB of a 400 KB note', largeNoteText(400_000, END), 100_000)),
  padCase(() => padTypingCase('300 KB', pasted300)),
  padCase(() => padTypingCase('1 MB', pasted1m)),
  () => pasteCase('300 KB', pasted300, 'edit', { typing: false }),
  historyMemoryCase,
];
for (const [index, run] of cases.entries()) if (!chosen || chosen.has(index + 1)) await run();
