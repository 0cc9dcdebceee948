#!/usr/bin/env node
// Typing in the main editor against a bare text area in the same window, in the real application
// at 10,000 notes, driven the way the end-to-end harness drives it:
//   - key to paint at a human pace (WebDriver's element send-keys, which the web view gets as real
//     key events) in notes of 10 KB and 50 KB: from the keydown's time stamp to the end of the
//     first frame after its input event; the floor is a bare <textarea> the bench lays over the
//     editor, with the editor's classes, styles and text, and no handler of the page's on it,
//     typed into in turns with the editor so that a change of the machine's load falls on both;
//   - the same at the end of the note's title, beside a bare <input> laid over it;
//   - the same in notes of 1 KB to 16 MiB (in edit mode, and at 1 MB in split mode), beside a
//     bare text area holding 1 KB laid over the editor: the floor a key costs on the machine;
//   - fast typing with real X keys (`xdotool type --delay 5`, 50 characters) into notes of 35 KB,
//     300 KB and 5 MB, and into an empty bare text area, in turns: the median gap between input
//     events, and from the last key's press to the frame that shows it; whether every character
//     arrived in order is printed.
// Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/typing_speed.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_NOTES (default 10000), BENCH_KEYS
// (human-pace keys per case and editor, default 30), BENCH_ROUNDS (turns between the editor and the
// bare text area, default 6 at a human pace, 2 fast), BENCH_CASES (comma-separated case names).
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { median, percentile, reportFigure } from './figures.mjs';
import { generateLibrary, largeNoteText } from './notes_generate.mjs';

const NOTES = Number(process.env.BENCH_NOTES ?? 10000);
const KEYS = Number(process.env.BENCH_KEYS ?? 30);
const ROUNDS = process.env.BENCH_ROUNDS ? Number(process.env.BENCH_ROUNDS) : null;
const CASES = process.env.BENCH_CASES ? process.env.BENCH_CASES.split(',') : null;
// BENCH_ENGINE_FLOOR=0 leaves out the bare CodeMirror typed into beside the editor.
const ENGINE_FLOOR = process.env.BENCH_ENGINE_FLOOR !== '0';
const GROUP = 'main window typing';
const EDITOR = '[data-testid="note-editor"]';
const TITLE = '[data-testid="note-title"]';
const BARE = '[data-bench-bare]';
const LONG = 600000;
const FAST_TEXT = 'the quick brown fox jumps over the lazy dog 0123456';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

function emit(figure, value, unit, extra = {}) {
  const goal = extra.goalMax !== undefined ? ` (goal at most ${extra.goalMax} ${unit})` : extra.goalRatio !== undefined ? ` (goal at most ${extra.goalRatio}x the floor)` : '';
  const floor = extra.floor !== undefined ? `, floor ${extra.floor.toFixed(1)} ${unit} (${extra.floorName})` : '';
  console.log(`${figure}: ${value.toFixed(1)} ${unit}${goal}${floor} [load ${load()}]`);
  reportFigure({ group: GROUP, figure, value, unit, ...extra });
}

const CONFIG = (mode = 'edit') => ({
  globalShortcut: '',
  closeToTray: false,
  autostart: false,
  defaultViewMode: mode,
  locale: 'zh-CN',
  theme: 'light',
  // Autosave as it comes (on): it is part of typing.
});

/** A note of about `bytes` bytes of plain lines, as the newest of the library. */
function shortText(bytes) {
  const line = 'Notes from the weekly meeting: budget, timetable and the garden plan. 会议纪要与预算。\n';
  let text = '';
  while (Buffer.byteLength(text) < bytes) text += line;
  return text;
}

async function library(home, content) {
  await generateLibrary(home.dataDir, NOTES);
  const metadataPath = path.join(home.dataDir, 'metadata.json');
  const metadata = JSON.parse(fs.readFileSync(metadataPath, 'utf8'));
  const id = crypto.randomUUID();
  const fileName = `${id}_Typing.md`;
  const updatedAt = new Date(Date.now() + 86400000).toISOString();
  fs.writeFileSync(path.join(home.dataDir, 'notes', fileName), content);
  metadata.notes.push({ id, title: 'Typing', fileName, category: '', createdAt: updatedAt, updatedAt, wordCount: 8, preview: content.slice(0, 80) });
  fs.writeFileSync(metadataPath, `${JSON.stringify(metadata, null, 2)}\n`);
}

const run = (app, script, ...args) => app.command('POST', '/execute/sync', { script, args }, { timeout: LONG });

// Every keydown in the watched element gets an entry; its first input event stamps it, and a
// message posted from the next animation frame's callback the end of that frame.
const PROBE = `
  const bench = (window.__typing = { entries: [], inputs: [], target: arguments[0] });
  const inTarget = (node) => { const box = document.querySelector(bench.target); return !!box && box.contains(node); };
  const current = () => bench.entries[bench.entries.length - 1];
  window.addEventListener('keydown', (event) => {
    if (!inTarget(event.target) || ['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
    const now = performance.now();
    bench.entries.push({ down: event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now, handled: now, keyDone: null, input: null, inputDone: null, engine: 0, frame: null, painted: null });
  }, true);
  // Where each key's time goes (printed with the fast cases): the key's handlers (the window's
  // last keydown listener), the input event's, the engine's update and measure, and the frame.
  window.addEventListener('keydown', (event) => {
    const entry = current();
    if (entry && inTarget(event.target) && entry.keyDone === null) entry.keyDone = performance.now();
  });
  window.addEventListener('input', (event) => {
    const entry = current();
    if (entry && inTarget(event.target) && entry.inputDone === null) entry.inputDone = performance.now();
  });
  bench.timeEngine = (view) => {
    if (!view || view.benchTimed) return;
    view.benchTimed = true;
    for (const name of ['update', 'measure']) {
      const own = view[name].bind(view);
      view[name] = (...args) => {
        const begun = performance.now();
        try { return own(...args); } finally { const entry = current(); if (entry) entry.engine += performance.now() - begun; }
      };
    }
  };
  document.addEventListener('input', (event) => {
    if (!inTarget(event.target)) return;
    const now = performance.now();
    bench.inputs.push(now);
    const entry = bench.entries.find((e) => e.input === null);
    if (!entry) return;
    entry.input = now;
    requestAnimationFrame(() => {
      entry.frame = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
  }, true);
  return true;`;

const WATCH = `window.__typing.target = arguments[0]; window.__typing.entries = []; window.__typing.inputs = []; const field = document.querySelector(arguments[0]); window.__typing.timeEngine(field && field.cmTile && field.cmTile.view); return true;`;

// A bare text area over the editor (or a bare input over the title, arguments[1] 'input'): the
// field's classes, styles, box and text, no handlers.
const BARE_AREA = `
  document.querySelector('[data-bench-bare]')?.remove();
  const field = document.querySelector(arguments[0]);
  // The note editor is laid out by the element it sits in.
  const editor = field.closest('[data-note-editor]') ?? field;
  const rect = editor.getBoundingClientRect();
  const area = document.createElement(arguments[1] ?? 'textarea');
  area.className = editor.className;
  area.style.cssText = editor.style.cssText;
  const from = getComputedStyle(editor);
  Object.assign(area.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px', width: rect.width + 'px', height: rect.height + 'px', zIndex: 1000, background: from.backgroundColor === 'rgba(0, 0, 0, 0)' ? 'var(--color-paper, #fff)' : from.backgroundColor, fontFamily: from.fontFamily, boxSizing: from.boxSizing });
  area.spellcheck = false;
  area.setAttribute('data-bench-bare', '');
  area.value = arguments[2] ?? field.value;
  document.body.appendChild(area);
  return area.value.length;`;

const PLACE_CARET = `
  const box = document.querySelector(arguments[0]);
  box.focus();
  if (box instanceof HTMLInputElement) {
    box.setSelectionRange(box.value.length, box.value.length);
    return box.value.length;
  }
  // A text area, or the note editor, which answers its text and selection as one does.
  const at = arguments[1] ? box.value.length : box.value.indexOf('\\n', box.value.length >> 1) + 1;
  box.setSelectionRange(at, at);
  return at;`;

// Answers once the page has drawn frames for a second with no gap over 50 ms (at most 30 s).
const QUIET = `
  const done = arguments[arguments.length - 1];
  const begun = performance.now();
  let since = begun;
  let last = begun;
  const frame = (now) => {
    if (now - last > 50) since = now;
    last = now;
    if (now - since >= 1000 || now - begun > 30000) done(true);
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

// Which of the two is typed into: the other one is not drawn, though it keeps its box and text.
const SHOW_BARE = `document.querySelector('[data-bench-bare]').style.visibility = arguments[0] ? 'visible' : 'hidden'; return true;`;

// A bare CodeMirror editor, the engine the note editor is built on, made from the classes of the
// view in the page and holding the same document (or arguments[2]), with line wrapping and none
// of the page's extensions, handlers or history: what the engine itself costs. 'over' lays it over
// the window as the bare text area is laid; 'in place' puts it in the editor's own place in the
// page, with the editor's classes and styles (the editor is not laid out while it is typed into),
// which tells the engine's cost where the editor stands from the cost of our code around it.
const BARE_ENGINE_CSS = '[data-bench-bare-cm]';
const BARE_ENGINE = `
  document.querySelector('[data-bench-bare-engine]')?.remove();
  const field = document.querySelector(arguments[0]);
  const editor = field.closest('[data-note-editor]');
  const view = field.cmTile && field.cmTile.view;
  if (!view) throw new Error('the note editor holds no CodeMirror view');
  const View = view.constructor;
  const host = document.createElement('div');
  host.className = editor.className;
  host.style.cssText = editor.style.cssText;
  host.setAttribute('data-bench-bare-engine', arguments[1]);
  if (arguments[1] === 'over') {
    const rect = editor.getBoundingClientRect();
    const from = getComputedStyle(editor);
    Object.assign(host.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px', width: rect.width + 'px', height: rect.height + 'px', zIndex: 1000, visibility: 'hidden', background: from.backgroundColor === 'rgba(0, 0, 0, 0)' ? 'var(--color-paper, #fff)' : from.backgroundColor });
    document.body.appendChild(host);
  } else {
    host.style.display = 'none';
    editor.parentNode.insertBefore(host, editor);
  }
  const bare = new View({
    parent: host,
    state: view.state.constructor.create({ doc: arguments[2] ?? view.state.doc, extensions: [View.lineWrapping, View.contentAttributes.of({ 'data-bench-bare-cm': '' })] }),
  });
  // What the bench's scripts read of a text area.
  Object.defineProperties(bare.contentDOM, {
    value: { get: () => bare.state.doc.toString() },
    setSelectionRange: { value: (start, end) => bare.dispatch({ selection: { anchor: start, head: end }, scrollIntoView: true }) },
  });
  return bare.state.doc.length;`;

const SHOW_ENGINE = `
  const host = document.querySelector('[data-bench-bare-engine]');
  if (host.getAttribute('data-bench-bare-engine') === 'over') host.style.visibility = arguments[0] ? 'visible' : 'hidden';
  else {
    host.style.display = arguments[0] ? '' : 'none';
    host.nextElementSibling.style.display = arguments[0] ? 'none' : '';
  }
  return true;`;
const ENGINE_GONE = `document.querySelector('[data-bench-bare-engine]')?.remove(); return true;`;

const textOf = `return document.querySelector(arguments[0]).value;`;

async function started(content, mode) {
  const home = makeHome({ name: 'bench-typing', files: { 'config/velm-jotleaf/config.json': CONFIG(mode) } });
  await library(home, content);
  const app = await startApp({ name: 'bench-typing', home });
  await app.command('POST', '/timeouts', { script: LONG });
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 120000 });
  await pollUntil(
    () =>
      run(
        app,
        `const box = document.querySelector(arguments[0]);
         return !!box && box.value.length >= arguments[1];`,
        EDITOR,
        Math.floor(content.length * 0.95),
      ),
    { timeout: 120000, interval: 100, message: 'the note never opened' },
  );
  await run(app, PROBE, EDITOR);
  // Start-up's own work (the search texts, the first frames) is over: without the wait the
  // editor, typed into first, would carry it alone.
  await app.command('POST', '/execute/async', { script: QUIET, args: [] }, { timeout: LONG });
  return { home, app };
}

async function stop({ home, app }) {
  await app.stop();
  home.remove();
}

async function elementId(app, css) {
  return Object.values(await app.command('POST', '/element', { using: 'css selector', value: css }, { timeout: LONG }))[0];
}

/**
 * `count` human-pace keys into `css`, one about every 120 ms, after `warm` not counted (the first
 * key after a change of field pays for the change): key to paint of each.
 */
async function humanKeys(app, css, count, warm) {
  await run(app, WATCH, css);
  await run(app, PLACE_CARET, css, false);
  const id = await elementId(app, css);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < count + warm; i += 1) {
    await app.command('POST', `/element/${id}/value`, { text: letters[i % letters.length] }, { timeout: LONG });
    await sleep(120);
  }
  const entries = await pollUntil(
    async () => {
      const list = await run(app, 'return window.__typing.entries;');
      return list.length >= count + warm && list.every((e) => e.painted !== null) ? list : null;
    },
    { timeout: 60000, interval: 100, message: 'keys never painted' },
  );
  return entries.slice(warm).map((e) => e.painted - e.down);
}

/**
 * Human-pace keys into `field` and a bare one over it in turns: key to paint of each, per field;
 * with `engine`, also into a bare CodeMirror holding the editor's text laid over it.
 */
async function humanTurns(app, field, tag, text, engine = false) {
  const rounds = ROUNDS ?? 6;
  const per = Math.ceil(KEYS / rounds);
  const editor = [];
  const bare = [];
  const bareEngine = { over: [], 'in place': [] };
  await run(app, BARE_AREA, field, tag ?? 'textarea', text ?? null);
  for (let round = 0; round < rounds; round += 1) {
    await run(app, SHOW_BARE, false);
    editor.push(...(await humanKeys(app, field, per, round === 0 ? 3 : 1)));
    await run(app, SHOW_BARE, true);
    bare.push(...(await humanKeys(app, BARE, per, round === 0 ? 3 : 1)));
    await run(app, SHOW_BARE, false);
    if (engine) {
      for (const where of ['over', 'in place']) {
        await run(app, BARE_ENGINE, field, where);
        await run(app, SHOW_ENGINE, true);
        bareEngine[where].push(...(await humanKeys(app, BARE_ENGINE_CSS, per, round === 0 ? 3 : 1)));
        await run(app, SHOW_ENGINE, false);
        await run(app, ENGINE_GONE);
      }
    }
  }
  await run(app, `document.querySelector('[data-bench-bare]').remove(); return true;`);
  return { editor, bare, bareEngine };
}

function windowOf(app) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.appPid())], { encoding: 'utf8' });
  const ids = found.stdout.trim().split(/\s+/).filter(Boolean);
  if (ids.length === 0) throw new Error(`no window of the application: ${found.stderr}`);
  return ids[0];
}

/** 100 characters typed with real X keys 5 ms apart into `css`, at its end. */
async function fastKeys(app, css) {
  await run(app, WATCH, css);
  await run(app, PLACE_CARET, css, true);
  const before = await run(app, textOf, css);
  const win = windowOf(app);
  spawnSync('xdotool', ['windowfocus', '--sync', win], { encoding: 'utf8' });
  await run(app, `document.querySelector(arguments[0]).focus(); return true;`, css);
  const typed = spawnSync('xdotool', ['type', '--delay', '5', FAST_TEXT], { encoding: 'utf8' });
  if (typed.status !== 0) throw new Error(`xdotool type: ${typed.stderr}`);
  const entries = await pollUntil(
    async () => {
      const list = await run(app, 'return window.__typing.entries;');
      return list.length >= FAST_TEXT.length && list.every((e) => e.painted !== null) ? list : null;
    },
    { timeout: 120000, interval: 100, message: 'the typed keys never all arrived' },
  ).catch(() => null);
  const inputs = await run(app, 'return window.__typing.inputs;');
  const after = await run(app, textOf, css);
  const whole = after === `${before}${FAST_TEXT}`;
  const gaps = inputs.slice(1).map((at, i) => at - inputs[i]);
  const last = entries ? entries[entries.length - 1] : null;
  const phase = (of) => (entries ? median(entries.map(of).filter(Number.isFinite)) : NaN);
  return {
    // Medians per key, ms: keydown's handlers, keydown to input, the input's handlers, the engine's
    // update and measure (both within the others), the frame after the input (style, layout, paint).
    phases: {
      keydown: phase((e) => e.keyDone - e.handled),
      toInput: phase((e) => e.input - e.keyDone),
      input: phase((e) => e.inputDone - e.input),
      engine: phase((e) => e.engine),
      frame: phase((e) => e.painted - e.frame),
    },
    gaps,
    lastToPaint: last ? last.painted - last.down : NaN,
    arrived: entries ? entries.length : inputs.length,
    whole,
  };
}

const MiB = 1024 * 1024;
const CASES_ALL = [
  { name: 'human-1k', bytes: 1024, label: '1 KB' },
  { name: 'human-35k', bytes: 35_075, label: '35 KB' },
  { name: 'human-300k', bytes: 300 * 1024, label: '300 KB' },
  { name: 'human-1m', bytes: MiB, label: '1 MB' },
  { name: 'human-1m-split', bytes: MiB, label: '1 MB in split mode', mode: 'split' },
  { name: 'human-5m', bytes: 5 * MiB, label: '5 MB' },
  // A note file holds at most 16 MiB.
  { name: 'human-16m', bytes: 16 * MiB - 64 * 1024, label: '16 MiB' },
  { name: 'human-title', bytes: 10_000, label: '10 KB', title: true },
  { name: 'fast-35k', bytes: 35_075, label: '35 KB', fast: true },
  { name: 'fast-300k', bytes: 300 * 1024, label: '300 KB', fast: true },
  { name: 'fast-5m', bytes: 5 * MiB, label: '5 MB', fast: true },
];

console.log(`load average at start: ${load()}`);
for (const scenario of CASES_ALL.filter((c) => !CASES || CASES.includes(c.name))) {
  const content = scenario.bytes > 100_000 ? largeNoteText(scenario.bytes) : shortText(scenario.bytes);
  const context = await started(content, scenario.mode);
  const { app } = context;
  try {
    if (!scenario.fast && !scenario.title) {
      // The floor at every size: what a key costs on this machine as it is, in a bare text area
      // holding 1 KB in the editor's place.
      const { editor, bare, bareEngine } = await humanTurns(app, EDITOR, 'textarea', shortText(1024), ENGINE_FLOOR);
      console.log(`${scenario.label} note: editor ${editor.map((v) => v.toFixed(0)).join(' ')}`);
      console.log(`${scenario.label} note: bare   ${bare.map((v) => v.toFixed(0)).join(' ')}`);
      const floorName = 'a bare <textarea> holding 1 KB in the same window';
      emit(`${scenario.label} note: key to paint, median`, median(editor), 'ms', { floor: median(bare), floorName, goalRatio: 1.15 });
      emit(`${scenario.label} note: key to paint, p90`, percentile(editor, 90), 'ms', { floor: percentile(bare, 90), floorName: `${floorName}, p90`, goalRatio: 1.15 });
      if (ENGINE_FLOOR) {
        // The engine alone with the same text (no goal of its own): what CodeMirror costs here.
        for (const [where, label] of [['over', 'laid over the window'], ['in place', "in the editor's place"]]) {
          const keys = bareEngine[where];
          console.log(`${scenario.label} note: engine ${where} ${keys.map((v) => v.toFixed(0)).join(' ')}`);
          const name = `${scenario.label} note: bare CodeMirror with the same text ${label}, key to paint`;
          emit(`${name}, median`, median(keys), 'ms', { floor: median(bare), floorName });
          emit(`${name}, p90`, percentile(keys, 90), 'ms', { floor: percentile(bare, 90), floorName: `${floorName}, p90` });
        }
      }
    } else if (scenario.title) {
      const { editor, bare } = await humanTurns(app, TITLE, 'input');
      console.log(`title of a ${scenario.label} note: title ${editor.map((v) => v.toFixed(0)).join(' ')}`);
      console.log(`title of a ${scenario.label} note: bare  ${bare.map((v) => v.toFixed(0)).join(' ')}`);
      const floorName = 'a bare <input> with the same text in the same window';
      emit(`title of a ${scenario.label} note: key to paint, median`, median(editor), 'ms', { floor: median(bare), floorName });
      emit(`title of a ${scenario.label} note: key to paint, p90`, percentile(editor, 90), 'ms', { floor: percentile(bare, 90), floorName: 'the bare <input>, p90' });
    } else {
      // In turns with the bare text area; the gaps of all turns together, and the slowest turn's
      // last key, since every key of every burst is to be painted in time.
      const rounds = ROUNDS ?? 2;
      const turns = { editor: [], bare: [], over: [], 'in place': [] };
      // The floor: an empty bare text area in the editor's place.
      await run(app, BARE_AREA, EDITOR, 'textarea', '');
      const line = (name, turn, round) =>
        console.log(`${name}, fast typing, turn ${round + 1}: ${turn.arrived} of ${FAST_TEXT.length} keys seen, text ${turn.whole ? 'whole and in order' : 'NOT as typed'}, median gap ${median(turn.gaps).toFixed(1)} ms, last key to paint ${turn.lastToPaint.toFixed(0)} ms; per key ${Object.entries(turn.phases).map(([name, value]) => `${name} ${value.toFixed(1)}`).join(', ')} ms`);
      for (let round = 0; round < rounds; round += 1) {
        await run(app, SHOW_BARE, false);
        const editor = await fastKeys(app, EDITOR);
        line(`${scenario.label} note`, editor, round);
        turns.editor.push(editor);
        await run(app, SHOW_BARE, true);
        const bare = await fastKeys(app, BARE);
        line('bare text area', bare, round);
        turns.bare.push(bare);
        await run(app, SHOW_BARE, false);
        if (ENGINE_FLOOR) {
          // The engine alone holding the same text, laid over the window and in the editor's place.
          for (const where of ['over', 'in place']) {
            await run(app, BARE_ENGINE, EDITOR, where);
            await run(app, SHOW_ENGINE, true);
            const engine = await fastKeys(app, BARE_ENGINE_CSS);
            await run(app, SHOW_ENGINE, false);
            await run(app, ENGINE_GONE);
            line(`bare CodeMirror ${where === 'over' ? 'laid over the window' : "in the editor's place"}`, engine, round);
            turns[where].push(engine);
          }
        }
      }
      await run(app, `document.querySelector('[data-bench-bare]').remove(); return true;`);
      const gap = (list) => median(list.flatMap((turn) => turn.gaps));
      const slowest = (list) => Math.max(...list.map((turn) => turn.lastToPaint));
      const floorName = 'an empty bare <textarea> in the same window';
      const keys = `${FAST_TEXT.length} keys 5 ms apart (xdotool)`;
      emit(`${scenario.label} note, ${keys}: median gap between input events`, gap(turns.editor), 'ms', { floor: gap(turns.bare), floorName });
      // Goal: no later than the empty text area, 1.15x and 50 ms allowed.
      emit(`${scenario.label} note, ${keys}: last key to its paint, slowest of ${rounds}`, slowest(turns.editor), 'ms', { goalMax: Math.round(slowest(turns.bare) * 1.15 + 50), floor: slowest(turns.bare), floorName });
      if (ENGINE_FLOOR) {
        for (const [where, label] of [['over', 'laid over the window'], ['in place', "in the editor's place"]]) {
          const name = `${scenario.label} note, ${keys}: bare CodeMirror with the same text ${label}`;
          emit(`${name}: median gap between input events`, gap(turns[where]), 'ms', { floor: gap(turns.bare), floorName });
          emit(`${name}: last key to its paint, slowest of ${rounds}`, slowest(turns[where]), 'ms', { floor: slowest(turns.bare), floorName });
        }
      }
    }
  } finally {
    await stop(context);
  }
}
