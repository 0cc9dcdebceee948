#!/usr/bin/env node
// A 5 MB note in the main window, measured in the real application driven the way the end-to-end
// harness drives it (WebKitWebDriver; keys typed through WebDriver's element send-keys, which the
// web view receives as real key events):
//   - a start with that note selected (it is the newest note, so start-up opens it): navigation to
//     the list painted, and to the note's text in the editor;
//   - in edit mode, a keystroke to its paint: from the keydown event to the end of the first frame
//     that shows the typed text (a message posted from that frame's animation callback runs once
//     the frame is done); typed in the middle of the note;
//   - in split mode, the preview shown: from navigation to the first frame whose preview shows the
//     note's top rendered (the first screens are mounted first, the rest as the reader nears it);
//     complete: to the frame where every piece is rendered; and, at the end, the preview scrolled
//     to the end of what is mounted, five times: to the next stretch mounted;
//   - keystrokes while the preview renders again: one key, a pause for the preview to start over,
//     then keys every 60 ms for three seconds, each measured as above, and the page's longest
//     stall (the largest gap between animation frames) in that time.
// Prints medians and the slowest; hands them to the one-run table (bench/figures.mjs). Run inside
// an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/large_note.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_NOTE_BYTES (default 5,000,000),
// BENCH_KEYS (measured keystrokes in edit mode, default 30), BENCH_RUNS (starts, default 3).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { median, percentile, reportFigure } from './figures.mjs';
import { generateLibrary, largeNoteText } from './notes_generate.mjs';

const NOTE_BYTES = Number(process.env.BENCH_NOTE_BYTES ?? 5_000_000);
const KEYS = Number(process.env.BENCH_KEYS ?? 30);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const GROUP = 'main window';
const END_HEADING = 'Closing section of the large note';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));


const CONFIG = (viewMode) => ({
  globalShortcut: '',
  closeToTray: false,
  autostart: false,
  defaultViewMode: viewMode,
  locale: 'zh-CN',
  theme: 'light',
  // Autosave stays as the user has it: on. It runs 900 ms after the last key and is part of typing.
});

// Installed once per page: every keydown in the editor gets an entry; its input event stamps the
// time the page handled it, the next animation frame the frame, and a message posted from that
// frame the end of the frame (rendering done). Frame gaps are kept to find the longest stall.
const INSTALL_PROBE = `
  if (window.__benchKeys) return true;
  const keys = (window.__benchKeys = { entries: [], gaps: [], watching: false });
  const editor = () => document.querySelector('[data-testid="note-editor"]');
  document.addEventListener('keydown', (event) => {
    if (event.target !== editor()) return;
    const now = performance.now();
    const stamp = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    keys.entries.push({ down: stamp, handled: now, input: null, frame: null, painted: null });
  }, true);
  document.addEventListener('input', (event) => {
    if (event.target !== editor()) return;
    const entry = keys.entries[keys.entries.length - 1];
    if (!entry || entry.input !== null) return;
    entry.input = performance.now();
    requestAnimationFrame(() => {
      entry.frame = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
  }, true);
  keys.watchFrames = (ms) => {
    // A later watch ends the one before it.
    const watch = (keys.watch = (keys.watch ?? 0) + 1);
    const gaps = (keys.gaps = []);
    let last = performance.now();
    const until = last + ms;
    const tick = (now) => {
      if (keys.watch !== watch) return;
      gaps.push(now - last);
      last = now;
      if (now < until) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  return true;`;

/** Puts the caret at the line start after the middle of the note, focused, so that send-keys types there. */
const PLACE_CARET = `
  const box = document.querySelector('[data-testid="note-editor"]');
  box.focus();
  const at = box.value.indexOf('\\n', box.value.length >> 1) + 1;
  box.setSelectionRange(at, at);
  return at;`;

// A 5 MB note's preview takes seconds: page scripts get long limits.
const LONG = 900000;
const run = (app, script, ...args) => app.command('POST', '/execute/sync', { script, args }, { timeout: LONG });

async function typeKey(app, editorId, text) {
  await app.command('POST', `/element/${editorId}/value`, { text }, { timeout: LONG });
}

async function measuredEntries(app, from) {
  return pollUntil(
    async () => {
      const entries = await run(app, 'return window.__benchKeys.entries.slice(arguments[0]);', from);
      return entries.every((entry) => entry.painted !== null) ? entries : null;
    },
    { timeout: LONG, interval: 200, message: 'typed keys were not painted' },
  );
}

const latency = (entry) => entry.painted - entry.down;

/** Prints figures and hands them to the one-run table as soon as their phase is done. */
function emit(figures) {
  for (const f of figures) {
    console.log(`${f.figure}: ${f.value.toFixed(1)} ms${f.goalMax ? ` (goal at most ${f.goalMax} ms)` : ''}`);
    reportFigure({ group: GROUP, figure: f.figure, value: f.value, unit: 'ms', goalMax: f.goalMax ?? null });
  }
}

async function startWith(home, viewMode) {
  home.writeFile('config/velm-jotleaf/config.json', CONFIG(viewMode));
  const app = await startApp({ name: 'bench-large-note', home, waitForPage: false });
  await app.command('POST', '/timeouts', { script: LONG });
  const painted = await pollUntil(
    () =>
      app
        .execute(
          `const mark = performance.getEntriesByName('main-list-painted')[0];
           return mark ? mark.startTime : null;`,
        )
        .catch(() => null),
    { timeout: 180000, interval: 50, message: 'the list was never painted' },
  );
  return { app, listPainted: painted };
}

/** Navigation to the editor holding the whole note (the note opened by start-up). */
async function editorFilled(app, length) {
  return pollUntil(
    () =>
      app
        .executeAsync(
          `const box = document.querySelector('[data-testid="note-editor"]');
           const filled = !!box && box.value.length >= args[0] && box.value.includes(args[1]);
           if (!filled) return null;
           await new Promise((resolve) => requestAnimationFrame(() => resolve()));
           return performance.now();`,
          length,
          END_HEADING,
        )
        .catch(() => null),
    { timeout: LONG, interval: 200, message: 'the editor never showed the note' },
  );
}

/** Navigation to the first frame whose preview shows the note's top rendered (the first screen). */
async function previewShown(app) {
  return pollUntil(
    () =>
      app
        .executeAsync(
          `const root = document.querySelector('[data-testid="note-preview"] .font-body');
           const state = root?.dataset.renderState;
           const first = root?.firstElementChild;
           if ((state !== 'partial' && state !== 'done') || !first || first.matches('.markdown-plain')) return null;
           await new Promise((resolve) => requestAnimationFrame(() => resolve()));
           return performance.now();`,
        )
        .catch(() => null),
    { timeout: LONG, interval: 50, message: 'the preview never showed the note' },
  );
}

/** Navigation to the frame where every piece of the note is rendered (the rest mounts on scrolling). */
async function previewComplete(app) {
  return pollUntil(
    () =>
      app
        .executeAsync(
          `const root = document.querySelector('[data-testid="note-preview"] .font-body');
           if (root?.dataset.renderState !== 'done') return null;
           await new Promise((resolve) => requestAnimationFrame(() => resolve()));
           return performance.now();`,
        )
        .catch(() => null),
    { timeout: LONG, interval: 200, message: 'the preview never completed' },
  );
}

/**
 * Scrolls the preview to the end of what is mounted, `steps` times: each time from the scroll to
 * the next stretch of the note mounted and laid out (a frame after it).
 */
async function scrollSteps(app, steps) {
  const times = [];
  for (let step = 0; step < steps; step += 1) {
    const mounted = await run(
      app,
      `const scroller = document.querySelector('[data-testid="preview-scroller"]');
       const root = scroller.querySelector('.font-body');
       if (!root.querySelector(':scope > [data-more]')) return null;
       window.__benchScroll = { from: root.childElementCount, at: performance.now() };
       scroller.scrollTop = scroller.scrollHeight;
       return window.__benchScroll.from;`,
    );
    if (mounted === null) break;
    const took = await pollUntil(
      () =>
        app
          .executeAsync(
            `const root = document.querySelector('[data-testid="preview-scroller"] .font-body');
             if (root.childElementCount <= window.__benchScroll.from) return null;
             await new Promise((resolve) => requestAnimationFrame(() => resolve()));
             return performance.now() - window.__benchScroll.at;`,
          )
          .catch(() => null),
      { timeout: LONG, interval: 50, message: 'scrolling to the end mounted nothing more' },
    );
    times.push(took);
  }
  return times;
}

async function editRun(home, noteLength) {
  const { app, listPainted } = await startWith(home, 'edit');
  try {
    const filled = await editorFilled(app, noteLength);
    await run(app, INSTALL_PROBE);
    await run(app, PLACE_CARET);
    const editor = Object.values(await app.command('POST', '/element', { using: 'css selector', value: '[data-testid="note-editor"]' }, { timeout: LONG }))[0];
    // The first keys scroll the caret into view and warm up the paths.
    for (let i = 0; i < 3; i += 1) await typeKey(app, editor, 'w');
    await measuredEntries(app, 0);
    const from = (await run(app, 'return window.__benchKeys.entries.length;')) ?? 0;
    const outside = [];
    for (let i = 0; i < KEYS; i += 1) {
      const sent = Date.now();
      await typeKey(app, editor, i % 5 === 4 ? ' ' : 'k');
      outside.push(sent);
      // A typist's pace: about eight keys a second.
      await sleep(120);
    }
    const entries = await measuredEntries(app, from);
    const origin = await run(app, 'return performance.timeOrigin;');
    const sentToPaint = entries.map((entry, i) => origin + entry.painted - outside[i]);
    return { listPainted, filled, keys: entries.map(latency), queued: entries.map((e) => e.handled - e.down), sentToPaint };
  } finally {
    await app.stop({ keepHome: true });
  }
}

async function splitRun(home) {
  const { app, listPainted } = await startWith(home, 'split');
  try {
    const shown = await previewShown(app);
    await run(app, INSTALL_PROBE);
    await run(app, `window.__benchKeys.watchFrames(${LONG}); return true;`);
    const complete = await previewComplete(app);
    const gapsWhileParsing = await run(app, 'return window.__benchKeys.gaps;');
    await run(app, PLACE_CARET);
    const editor = Object.values(await app.command('POST', '/element', { using: 'css selector', value: '[data-testid="note-editor"]' }, { timeout: LONG }))[0];
    await typeKey(app, editor, 'w');
    await measuredEntries(app, 0);
    // After the pause the preview starts over with the new text; these keys land while it renders.
    const from = await run(app, 'return window.__benchKeys.entries.length;');
    await sleep(400);
    await run(app, 'window.__benchKeys.watchFrames(3000); return true;');
    const until = Date.now() + 3000;
    while (Date.now() < until) {
      await typeKey(app, editor, 'k');
      await sleep(60);
    }
    const entries = await measuredEntries(app, from);
    const gaps = await run(app, 'return window.__benchKeys.gaps;');
    const scrolls = await scrollSteps(app, 5);
    return {
      listPainted,
      shown,
      complete,
      scrolls,
      keys: entries.map(latency),
      longestStall: Math.max(0, ...gaps),
      parseStall: Math.max(0, ...gapsWhileParsing),
    };
  } finally {
    await app.stop({ keepHome: true });
  }
}

const home = makeHome({ name: 'bench-large-note', files: { 'config/velm-jotleaf/config.json': CONFIG('edit') } });
try {
  const note = largeNoteText(NOTE_BYTES, END_HEADING);
  // A small library (the note-library benchmark's generator), then the large note as the newest,
  // so that start-up opens it. Written as files: 5 MB through a WebDriver script takes too long.
  await generateLibrary(home.dataDir, 20);
  const metadataPath = path.join(home.dataDir, 'metadata.json');
  const metadata = JSON.parse(fs.readFileSync(metadataPath, 'utf8'));
  const id = crypto.randomUUID();
  const fileName = `${id}_Large_note.md`;
  fs.writeFileSync(path.join(home.dataDir, 'notes', fileName), note);
  const now = new Date(Date.now() + 86400000).toISOString();
  metadata.notes.push({
    id,
    title: 'Large note',
    fileName,
    category: '',
    createdAt: now,
    updatedAt: now,
    wordCount: [...note].filter((ch) => !/[\s\u0085]/.test(ch)).length,
    preview: note.split(/[\s\u0085]+/).filter(Boolean).join(' ').slice(0, 80),
  });
  fs.writeFileSync(metadataPath, `${JSON.stringify(metadata, null, 2)}\n`);
  const chars = note.length;
  console.log(`note: ${Buffer.byteLength(note)} bytes, ${chars} characters`);

  const lists = [];
  const fills = [];
  const keys = [];
  const queued = [];
  const outside = [];
  for (let run = 0; run < RUNS; run += 1) {
    const result = await editRun(home, chars);
    lists.push(result.listPainted);
    fills.push(result.filled);
    keys.push(...result.keys);
    queued.push(...result.queued);
    outside.push(...result.sentToPaint);
    console.log(
      `edit run ${run + 1}: list painted ${result.listPainted.toFixed(0)} ms after navigation, note in the editor at ` +
        `${result.filled.toFixed(0)} ms; keystroke to paint median ${median(result.keys).toFixed(1)} ms, slowest ${Math.max(...result.keys).toFixed(1)} ms`,
    );
  }
  emit([
    { figure: '5 MB note: start with it selected, navigation to list painted (edit mode)', value: median(lists), goalMax: 1000 },
    { figure: '5 MB note: navigation to its text in the editor', value: median(fills) },
    { figure: '5 MB note: keystroke to paint, edit mode, median', value: median(keys), goalMax: 50 },
    { figure: '5 MB note: keystroke to paint, edit mode, p90', value: percentile(keys, 90), goalMax: 50 },
    { figure: '5 MB note: key sent (WebDriver) to paint, edit mode, median', value: median(outside) },
    { figure: '5 MB note: keydown queued before its handler, median', value: median(queued) },
  ]);
  const previews = [];
  const completes = [];
  const ends = [];
  const previewKeys = [];
  const stalls = [];
  const parseStalls = [];
  const splitLists = [];
  for (let run = 0; run < RUNS; run += 1) {
    const result = await splitRun(home);
    previews.push(result.shown);
    completes.push(result.complete);
    ends.push(...result.scrolls);
    previewKeys.push(...result.keys);
    stalls.push(result.longestStall);
    parseStalls.push(result.parseStall);
    splitLists.push(result.listPainted);
    console.log(
      `split run ${run + 1}: list painted ${result.listPainted.toFixed(0)} ms, preview shown ${result.shown.toFixed(0)} ms, ` +
        `complete ${result.complete.toFixed(0)} ms after navigation (longest frame gap meanwhile ${result.parseStall.toFixed(0)} ms); ` +
        `keys while it renders median ${median(result.keys).toFixed(1)} ms, slowest ${Math.max(...result.keys).toFixed(1)} ms (${result.keys.length} keys), ` +
        `longest frame gap ${result.longestStall.toFixed(0)} ms; scrolled past what is mounted: next stretch in median ${median(result.scrolls).toFixed(0)} ms`,
    );
  }

  emit([
    { figure: '5 MB note: start with it selected, navigation to list painted (split mode)', value: median(splitLists), goalMax: 1000 },
    { figure: '5 MB note: preview shown, navigation to its first screen rendered (split mode)', value: median(previews), goalMax: 3000 },
    { figure: '5 MB note: preview complete, navigation to every piece rendered (split mode)', value: median(completes) },
    { figure: '5 MB note: longest frame gap from preview shown to complete', value: median(parseStalls) },
    { figure: '5 MB note: keystroke to paint while the preview renders, median', value: median(previewKeys), goalMax: 50 },
    { figure: '5 MB note: keystroke to paint while the preview renders, slowest', value: Math.max(...previewKeys) },
    { figure: '5 MB note: longest frame gap while the preview renders', value: median(stalls) },
    { figure: '5 MB note: preview scrolled to the end of what is mounted, to the next stretch mounted, median', value: median(ends) },
  ]);
} finally {
  home.remove();
  fs.rmSync(home.root, { recursive: true, force: true });
}
