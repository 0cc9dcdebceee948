#!/usr/bin/env node
// A save at 10,000 notes: the main window's longest main-thread stall (the largest gap between
// animation frames) in the second after its own Ctrl+S and after a save of another window (a
// pad's), each bringing the core's change event; beside the idle page's own longest gap, and the
// list's answer through the bridge and its parse, which the page pays when it reads the list
// whole. Also whether the page read the list whole after a save (it should only for a change
// another program made).
// Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/save_stall.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_NOTES (default 10000), BENCH_SAVES
// (default 8).
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';
import { generateLibrary } from './notes_generate.mjs';

const NOTES = Number(process.env.BENCH_NOTES ?? 10000);
const SAVES = Number(process.env.BENCH_SAVES ?? 8);
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const CONFIG = { globalShortcut: '', closeToTray: false, autostart: false, defaultViewMode: 'edit', locale: 'zh-CN', theme: 'light', noteAutoSave: false };

// One edit and a save; frame gaps from the save for a second; whether the change event came.
const SAVE = `
  const box = document.querySelector('[data-testid="note-editor"]');
  box.focus();
  document.execCommand('insertText', false, 'k');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  await frame(); await frame();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const gaps = [];
  let last = performance.now();
  const until = last + 1000;
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }));
  while (performance.now() < until) {
    const now = await frame();
    gaps.push(now - last);
    last = now;
  }
  return { longest: Math.max(...gaps), state: document.querySelector('[data-testid="save-state"]').dataset.state };`;

// A second with nothing to do: the frame gaps the page has at best here.
const IDLE = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  await frame(); await frame();
  const gaps = [];
  let last = performance.now();
  const until = last + 1000;
  while (performance.now() < until) {
    const now = await frame();
    gaps.push(now - last);
    last = now;
  }
  return Math.max(...gaps);`;

// Page script: the gaps between animation frames from here on, until `running` is cleared.
const FRAME_GAPS = `
  const gaps = [];
  let last = performance.now();
  let running = true;
  const tick = (now) => { gaps.push(now - last); last = now; if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  await new Promise((resolve) => setTimeout(resolve, 100));
`;

// The list's call alone, as the reload makes it, with the frame gaps meanwhile: how much of its
// wait the page's main thread is held.
const FLOOR = `
${FRAME_GAPS}  const started = performance.now();
  const text = String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'notes_list', args: {} })));
  const answered = performance.now();
  JSON.parse(text);
  const parsed = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 100));
  running = false;
  return { whole: parsed - started, parse: parsed - answered, chars: text.length, longest: Math.max(...gaps) };`;

// The same call as the page's own client makes it, tagged with an answer id the page's channel
// does not know, whose answer the script takes in front of the page's: the list in runs of rows,
// with the frame gaps meanwhile, and the longest time one run's script held the page.
const ROWS = `
  const ipc = window.__VELM_IPC__;
  const own = ipc.answerValue;
  const id = 2 ** 40 + Math.floor(Math.random() * 1e6);
${FRAME_GAPS}  let rows = 0, parts = 0, whole = false;
  const started = performance.now();
  const done = new Promise((resolve) => {
    ipc.answerValue = (m) => {
      if (m.id !== id) return own(m);
      if ('envelope' in m) { whole = true; resolve(); return; }
      rows += m.rows.length; parts++;
      if (m.part === m.parts - 1) resolve();
    };
  });
  await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ answer: id, cmd: 'notes_list', args: {} }));
  await done;
  const arrived = performance.now();
  ipc.answerValue = own;
  await new Promise((resolve) => setTimeout(resolve, 100));
  running = false;
  return { whole: arrived - started, rows, parts, asOne: whole, longest: Math.max(...gaps) };`;

// The open note, from its row while the row is drawn: its id and category.
const OPEN_NOTE = `
  const row = document.querySelector('[data-testid="note-row"][data-selected]');
  const other = document.querySelector('[data-testid="note-row"]:not([data-selected])');
  return row && other ? { id: row.dataset.noteId, category: row.dataset.noteCategory ?? '', otherId: other.dataset.noteId, otherCategory: other.dataset.noteCategory ?? '' } : null;`;

// Another note's title and text, as the window saving it would send them.
const NOTE_REQUEST = `
  const text = String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'notes_get', args: { id: args[0] } })));
  const answer = JSON.parse(text);
  return answer.ok ? { title: answer.value.title, content: answer.value.content } : null;`;

// A save as another window's page makes it (the script message, the core's write, the answer),
// timed in the page from the call to its answer, with the page's frame gaps in the second after
// the call and whether the page read the list whole (its last run of rows) within 1.5 s. It keeps
// the note's title and category: a save that moved the note to another category would time a
// move (its old file trashed), and the note's row would leave the rows drawn.
const BRIDGE_SAVE = `
  const [id, category, tag] = args;
  const ipc = window.__VELM_IPC__;
  const own = ipc.answerValue;
  let listedAt = null;
  ipc.answerValue = function (m) {
    if (m && typeof m.part === 'number' && m.part === m.parts - 1 && listedAt === null) listedAt = performance.now();
    return own.apply(this, arguments);
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  try {
    await frame(); await frame();
    const [title, content] = args.slice(3);
    const gaps = [];
    let last = performance.now();
    const started = last;
    const sent = window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'notes_update', args: { id, request: { title, content: content + tag, category } } }));
    let answered = null;
    let text = null;
    sent.then((t) => { answered = performance.now(); text = String(t); });
    while (performance.now() < started + 1500) {
      const now = await frame();
      if (now < started + 1000) gaps.push(now - last);
      last = now;
    }
    await sent;
    const answer = JSON.parse(text);
    return { took: answered - started, longest: Math.max(...gaps), reload: listedAt === null ? null : listedAt - answered, ok: answer.ok === true, error: answer.ok ? null : JSON.stringify(answer.error ?? null) + ' for note ' + id };
  } finally {
    ipc.answerValue = own;
  }`;

/**
 * The save's floor: the note and an index of the same size written as the store writes them, once,
 * in a folder beside the data folder on the same file system (the application does not watch it).
 * Taken after each save, so that the floor meets the disk as the saves do (a pause of a second
 * between writes, the machine as loaded), not as a run of writes back to back.
 */
function writeFloor(dataDir) {
  const index = fs.readFileSync(path.join(dataDir, 'metadata.json'));
  const note = Buffer.from('A note of the bench.\n'.repeat(200));
  const folder = path.join(path.dirname(dataDir), 'save-floor');
  fs.mkdirSync(folder, { recursive: true });
  const write = (file, bytes) => {
    const temp = `${file}.floor.tmp`;
    const fd = fs.openSync(temp, 'w');
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(temp, file);
    const dir = fs.openSync(path.dirname(file), 'r');
    fs.fsyncSync(dir);
    fs.closeSync(dir);
  };
  const started = performance.now();
  write(path.join(folder, 'floor-note.md'), note);
  write(path.join(folder, 'floor-index.json'), index);
  return performance.now() - started;
}

const home = makeHome({ name: 'bench-save-stall', files: { 'config/velm-jotleaf/config.json': CONFIG } });
await generateLibrary(home.dataDir, NOTES);
const app = await startApp({ name: 'bench-save-stall', home });
try {
  await app.command('POST', '/timeouts', { script: 600000 });
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 60000 });
  await pollUntil(() => app.execute('return !!document.querySelector(\'[data-testid="note-editor"]\');'), {
    timeout: 60000,
    message: 'no note opened',
  });
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const open = await app.execute(OPEN_NOTE);
  if (!open) throw new Error('no note row is selected after start-up');
  const stalls = [];
  for (let i = 0; i < SAVES; i += 1) {
    const result = await app.executeAsync(SAVE);
    stalls.push(result.longest);
  }
  const other = await app.executeAsync(NOTE_REQUEST, open.otherId);
  if (!other) throw new Error('the other note could not be read');
  const bridgeSaves = [];
  const reloads = [];
  const otherStalls = [];
  const saveFloors = [];
  for (let i = 0; i < SAVES; i += 1) {
    // A note the main window does not show in its editor, as a pad of it would save it.
    const result = await app.executeAsync(BRIDGE_SAVE, open.otherId, open.otherCategory, `b${i}`, other.title, other.content);
    if (!result.ok) throw new Error(`a save through the bridge failed: ${result.error}`);
    bridgeSaves.push(result.took);
    reloads.push(result.reload);
    otherStalls.push(result.longest);
    saveFloors.push(writeFloor(home.dataDir));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const saveFloor = median(saveFloors);
  const floors = [];
  for (let i = 0; i < 3; i += 1) floors.push(await app.executeAsync(FLOOR));
  const idle = [];
  for (let i = 0; i < 3; i += 1) idle.push(await app.executeAsync(IDLE));
  const runs = [];
  for (let i = 0; i < 3; i += 1) runs.push(await app.executeAsync(ROWS));
  const floor = median(floors.map((f) => f.whole));
  const parse = median(floors.map((f) => f.parse));
  const held = median(floors.map((f) => f.longest));
  console.log(`list answer: ${floors[0].chars} characters; through the bridge and parsed ${floor.toFixed(1)} ms, of it the parse ${parse.toFixed(1)} ms`);
  console.log(`list in runs of rows: ${runs[0].asOne ? 'one script' : `${runs[0].parts} runs, ${runs[0].rows} rows`}; all in ${median(runs.map((r) => r.whole)).toFixed(1)} ms`);
  console.log(`saves: longest frame gap in the second after each: ${stalls.map((s) => s.toFixed(0)).join(', ')} ms`);
  console.log(`saves of another window: ${bridgeSaves.map((s) => s.toFixed(0)).join(', ')} ms; longest frame gap in the second after each: ${otherStalls.map((s) => s.toFixed(0)).join(', ')} ms`);
  console.log(`the save's floor after each: ${saveFloors.map((s) => s.toFixed(0)).join(', ')} ms`);
  console.log(`the page's list read whole after each, from the save's answer to its last run of rows: ${reloads.map((r) => (r === null ? 'none' : r.toFixed(0))).join(', ')} ms`);
  const figures = [
    ['save through the bridge at 10,000 notes, page to answer, median', median(bridgeSaves), { goalRatio: 1.3, floor: saveFloor, floorName: 'the note and an index of the same size written, synced and renamed' }],
    ['save at 10,000 notes: longest frame gap in the second after it, median', median(stalls), { goalRatio: 1, floor: median(idle), floorName: "the idle page's longest frame gap in a second" }],
    ['save at 10,000 notes: longest frame gap in the second after it, slowest', Math.max(...stalls), { goalRatio: 1, floor: Math.max(...idle), floorName: "the idle page's, slowest of 3" }],
    ["save of another window at 10,000 notes: the main window's longest frame gap in the second after it, median", median(otherStalls), { goalRatio: 1, floor: median(idle), floorName: "the idle page's longest frame gap in a second" }],
    ["save of another window at 10,000 notes: the main window's longest frame gap in the second after it, slowest", Math.max(...otherStalls), { goalRatio: 1, floor: Math.max(...idle), floorName: "the idle page's, slowest of 3" }],
    ["saves of another window at 10,000 notes after which the main window read the list whole", reloads.filter((r) => r !== null).length, { goalMax: 0 }],
    ["save at 10,000 notes: the list answer's parse alone, median", parse, {}],
    ['save at 10,000 notes: longest frame gap in an idle second, median', median(idle), {}],
    ["save at 10,000 notes: longest frame gap while the list's call alone is answered and parsed, median", held, {}],
    ["save at 10,000 notes: longest frame gap while the list's call alone comes to the page as its client asks for it, median", median(runs.map((r) => r.longest)), {}],
  ];
  for (const [figure, value, extra] of figures) {
    const unit = figure.startsWith('saves of') ? 'saves' : 'ms';
    const floorText = extra.floor !== undefined ? `, floor ${extra.floor.toFixed(1)} ms (${extra.floorName})` : '';
    console.log(`${figure}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}${floorText} [load ${load()}]`);
    reportFigure({ group: 'main window', figure, value, unit, ...extra });
  }
} finally {
  await app.stop();
  home.remove();
}
