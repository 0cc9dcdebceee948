#!/usr/bin/env node
// Main-window figures with a 10,000-note library, measured in the real application driven the way
// the end-to-end harness drives it:
//   - start to list painted: from launching the application to the first frame that shows note
//     rows (and, separately, from the page's navigation start to that frame);
//   - keystroke to filtered list painted: from each key typed into the search box (real keys one
//     after another, as a user types a word and takes it back) to the frame that shows the list
//     the query gives;
//   - navigation to the end of start-up's load, which also opens the first note (its editor and,
//     in split mode, its preview).
// What each page loads is listed by bench/bundle_sizes.mjs from the built bundle.
// Prints medians and hands them to the one-run table (bench/figures.mjs). Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/main_window_list.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (start-ups, default 5),
// BENCH_NOTES (default 10000).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeHome, pollUntil, startApp, startBrowser } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';
import { largeNoteText } from './notes_generate.mjs';
import { processTreeMemory } from './process_memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const NOTES = Number(process.env.BENCH_NOTES ?? 10000);
// Typed key by key, as a user types them, each word then taken back with Backspace key by key.
const WORDS = ['train', 'winter', 'quarterly'];
const BACKSPACE = '\uE003';
const KEYS = WORDS.flatMap((word) => [...word, ...[...word].map(() => BACKSPACE)]);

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

/**
 * The page's floor under the list: the note list's answer through the bridge, as the page's own
 * call gets it, and its JSON parse; median of three, after start-up.
 */
async function listAnswerFloor(app) {
  const times = [];
  for (let i = 0; i < 3; i += 1) {
    times.push(
      await app.executeAsync(
        `const started = performance.now();
         const text = String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'notes_list', args: {} })));
         JSON.parse(text);
         return performance.now() - started;`,
      ),
    );
  }
  return median(times);
}

/** The page's start-up marks (bench's breakdown), by name without the "main-" prefix, in ms since navigation. */
function startupMarks(app) {
  return app.execute(
    `const out = {};
     for (const mark of performance.getEntriesByType('mark')) {
       if (mark.name.startsWith('main-') && !(mark.name.slice(5) in out)) out[mark.name.slice(5)] = mark.startTime;
     }
     return out;`,
  );
}

/** The steps of start-up, in order: [mark, what the step from the previous mark is]. */
const STEPS = [
  ['html', 'navigation to the page head parsed'],
  ['entry-run', 'entry script fetched and compiled'],
  ['script-start', 'entry script evaluated (libraries, locale tables)'],
  ['calls-sent', 'start-up calls sent, view code asked for'],
  ['locale-ready', 'settings answer and locale'],
  ['list-in', 'list and category answers in (bridge and parse)'],
  ['render-start', 'wait for the list and the fonts'],
  ['view-loaded-main', 'main window code loaded'],
  ['list-committed', 'first render committed'],
  ['list-painted', 'its frame painted'],
  ['fonts-ready', 'interface faces loaded'],
];

/** The smallest file of the built interface: a bare page served by the app scheme. */
function barePageUrl() {
  const assets = path.join(path.dirname(path.resolve(process.env.VELM_BINARY ?? 'build/velm-jotleaf')), 'ui-dist', 'assets');
  const files = fs
    .readdirSync(assets)
    .filter((name) => name.endsWith('.css') || name.endsWith('.js'))
    .map((name) => ({ name, size: fs.statSync(path.join(assets, name)).size }))
    .sort((a, b) => a.size - b.size);
  return files.length ? `app://localhost/assets/${files[0].name}` : null;
}

/**
 * The keys typed into a plain <input> put at the top of the page now shown (none of our handlers
 * on it), each from its keydown to the frame after, timed as the list's marks are; the input is
 * taken out again.
 */
async function plainInputKeys(app) {
  await app.execute(
    `const box = document.createElement('input');
     box.type = 'text';
     box.dataset.benchBare = '';
     document.body.prepend(box);
     box.focus();
     window.__benchKeys = 0;
     box.addEventListener('keydown', () => { window.__benchKeyAt = performance.now(); window.__benchKeys += 1; }, true);`,
  );
  const box = await app.waitFor('input[data-bench-bare]');
  const key = [];
  for (const [n, text] of KEYS.entries()) {
    await app.command('POST', `/element/${box}/value`, { text });
    key.push(
      await app.executeAsync(
        `const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
         const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
         while (window.__benchKeys <= args[0]) await frame();
         const at = window.__benchKeyAt;
         await painted();
         return performance.now() - at;`,
        n,
      ),
    );
  }
  await app.execute(`document.querySelector('input[data-bench-bare]')?.remove();`);
  return key;
}

/** Whether the key at `n` of KEYS empties the box or types into an empty one. */
const emptyEdge = (n) => {
  let length = 0;
  for (let i = 0; i < n; i += 1) length += KEYS[i] === BACKSPACE ? -1 : 1;
  return length === 0 || (KEYS[n] === BACKSPACE && length === 1);
};

/**
 * Floors of the same window: navigation to the first paint of a bare page of the app scheme, and
 * a key typed into a bare <input> on it to the frame after (measured as the list's marks are).
 */
async function pageFloors(app, url) {
  if (!url) return { navigation: null, key: [] };
  await app.command('POST', '/url', { url });
  const navigation = await pollUntil(
    () =>
      app
        .execute(`const paint = performance.getEntriesByName('first-contentful-paint')[0]; return paint ? paint.startTime : null;`)
        .catch(() => null),
    { timeout: 10000, interval: 20, message: 'the bare page was never painted' },
  );
  const key = await plainInputKeys(app);
  return { navigation, key };
}

/**
 * The main window's own frame: a one-word change in the sidebar (the note count) to the frame
 * after, measured as the list's marks are; and the same with the editor's text area (holding the
 * first note) taken out of the layout, which shows what that area costs every frame of the window.
 */
function windowFrames(app) {
  return app.executeAsync(
    `const count = document.querySelector('[data-testid="note-count"] span');
     const editor = document.querySelector('[data-testid="note-editor"]');
     if (!count) return null;
     const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
     const shown = count.textContent;
     const measure = async () => {
       await painted(); await painted();
       const times = [];
       for (let i = 0; i < 20; i += 1) {
         await new Promise((resolve) => setTimeout(resolve, 20));
         const start = performance.now();
         count.textContent = shown + ' ' + i;
         await painted();
         times.push(performance.now() - start);
       }
       return times;
     };
     const whole = await measure();
     let bare = null;
     if (editor) {
       const display = editor.style.display;
       editor.style.display = 'none';
       bare = await measure();
       editor.style.display = display;
     }
     count.textContent = shown;
     return { whole, bare };`,
  );
}

/** Navigation to the first frame after start-up also opened the first note. */
function firstNoteOpened(app) {
  return pollUntil(
    () =>
      app
        .execute(`const mark = performance.getEntriesByName('main-start-loaded')[0]; return mark ? mark.startTime : null;`)
        .catch(() => null),
    { timeout: 60000, interval: 50, message: 'start-up never finished its load' },
  );
}

/**
 * The words typed into the emptied search box key by key and taken back with Backspace, each key
 * sent by WebDriver as the keyboard sends it; per key, from its keydown to the first frame the list
 * painted with the query it made.
 */
async function typeQueries(app) {
  await app.execute(
    `const box = document.querySelector('[data-testid="note-search"]');
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     setter.call(box, '');
     box.dispatchEvent(new Event('input', { bubbles: true }));
     if (!box.dataset.benchKeys) {
       box.dataset.benchKeys = '';
       window.__benchKeys = 0;
       box.addEventListener('keydown', () => { window.__benchKeyAt = performance.now(); window.__benchKeys += 1; }, true);
     }`,
  );
  const box = await app.waitFor('[data-testid="note-search"]');
  await app.command('POST', `/element/${box}/click`, {});
  const typing = [];
  for (const text of KEYS) {
    const seen = await app.execute('return window.__benchKeys;');
    await app.command('POST', `/element/${box}/value`, { text });
    typing.push(
      await app.executeAsync(
        `const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
         while (window.__benchKeys <= args[0]) await frame();
         const at = window.__benchKeyAt;
         // The list marks the first frame painted after it took the query's result.
         let mark;
         while (!(mark = performance.getEntriesByName('main-list-filtered').find((m) => m.startTime > at))) await frame();
         performance.clearMarks('main-list-filtered');
         return { ms: mark.startTime - at, rows: document.querySelectorAll('[data-testid="note-row"]').length };`,
        seen,
      ),
    );
  }
  return typing;
}

/**
 * The open note's text replaced by a 50 KB one, as typed into its editor, and the page left until
 * the save is done and a second has passed: the window a search key lays out beside that text.
 */
async function openLargeNote(app) {
  await app.executeAsync(
    `const box = document.querySelector('[data-testid="note-editor"]');
     box.focus();
     box.select();
     document.execCommand('insertText', false, args[0]);
     await new Promise((resolve) => setTimeout(resolve, 0));`,
    largeNoteText(50_000),
  );
  await pollUntil(
    () => app.execute(`return ['saved', 'idle'].includes(document.querySelector('[data-testid="save-state"]')?.dataset.state);`),
    { timeout: 60000, interval: 100, message: 'the 50 KB note was never saved' },
  );
  await app.executeAsync(`await new Promise((resolve) => setTimeout(resolve, 1000));`);
}

/** PSS (KiB) of the tree once it has held within 0.5 % for 3 s (at most 30 s). */
async function settledPss(pid) {
  let last = processTreeMemory(pid).pss;
  let since = Date.now();
  const start = Date.now();
  while (Date.now() - start < 30000) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const now = processTreeMemory(pid).pss;
    if (Math.abs(now - last) > last * 0.005) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= 3000) {
      return now;
    }
  }
  return last;
}

/**
 * The main window with the library, two pads of notes and one tile open: the PSS of the whole
 * process tree once it holds still (the standby pads closed first, so that four views count).
 */
async function windowsMemory(app, dataDir) {
  const invoke = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  const mainHandle = await app.switchToLabel('main');
  const windows = await invoke('plugin:window|get_all_windows', {});
  for (const label of windows.filter((l) => l.startsWith('notepad-') || l === 'capture')) {
    await app.switchToLabel(label).catch(() => null);
    await app.invoke('plugin:window|close', {}).catch(() => undefined);
  }
  await app.switchToWindow(mainHandle);
  // The notes' ids from the index on disk: a notes_list call through the driver would leave its
  // 3.5 MB answer in the core's JavaScript heap until a collection, inside the figure.
  const list = JSON.parse(fs.readFileSync(path.join(dataDir, 'metadata.json'), 'utf8')).notes;
  await invoke('open_notepad_window', { noteId: list[1].id, bounds: null });
  await app.switchToWindow(mainHandle);
  await invoke('open_notepad_window', { noteId: list[2].id, bounds: null });
  await app.switchToWindow(mainHandle);
  await invoke('toggle_tile_window', { noteId: list[3].id, bounds: null });
  await app.switchToWindow(mainHandle);
  let seen = [];
  const onlyOurs = async () => {
    seen = await invoke('plugin:window|get_all_windows', {});
    // The capture window waiting for a session is made some seconds after start, maybe only now.
    if (seen.includes('capture')) {
      await app.switchToLabel('capture').catch(() => null);
      await app.invoke('plugin:window|close', {}).catch(() => undefined);
      await app.switchToWindow(mainHandle);
      return false;
    }
    return seen.length === 4;
  };
  await pollUntil(onlyOurs, {
    timeout: 20000,
    message: 'the main window, two pads and a tile were not the only windows',
  }).catch((error) => {
    throw new Error(`${error.message} (windows: ${seen.join(', ')}; before: ${windows.join(', ')})`);
  });
  // The steady state of these windows: a page's Markdown worker ends 10 s after its last render
  // (the 50 KB note's, the pads' and the tile's previews), and with it what its heap kept.
  await new Promise((resolve) => setTimeout(resolve, 12000));
  const pss = await settledPss(app.appPid());
  const parts = processTreeMemory(app.appPid());
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  console.log(
    `memory with the library: core ${mib(parts.corePss)}, web process${parts.webProcesses === 1 ? '' : 'es'} ${mib(parts.webPss)} ` +
      `(private ${mib(parts.webPriv)}), the rest ${mib(parts.pss - parts.corePss - parts.webPss)}`,
  );
  return pss;
}

/** The bare floor with four related views (bench_startup_floor), its tree's PSS once it holds still. */
async function floorMemory() {
  const binary = path.join(path.dirname(path.resolve(process.env.VELM_BINARY ?? 'build/velm-jotleaf')), 'bench', 'bench_startup_floor');
  if (!fs.existsSync(binary)) return null;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-bench-floor-'));
  const sign = path.join(home, 'sign.json');
  fs.writeFileSync(sign, '{}\n');
  const child = spawn(binary, [sign, '4'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home, XDG_CACHE_HOME: home, WEBKIT_DISABLE_DMABUF_RENDERER: '1', GDK_BACKEND: 'x11' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    await pollUntil(() => out.includes('ready'), { timeout: 30000, interval: 50, message: 'the floor never made its calls' });
    return await settledPss(child.pid);
  } finally {
    child.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
}

/**
 * The floor of "start to list painted": a bare GTK + WebKitGTK window (bench_startup_floor under
 * the same driver, in a fresh home) from its launch to the first painted frame of its small page,
 * timed as the application's start is: from before the driver starts to the page's own mark.
 */
async function floorStart() {
  const binary = path.join(path.dirname(path.resolve(process.env.VELM_BINARY ?? 'build/velm-jotleaf')), 'bench', 'bench_startup_floor');
  if (!fs.existsSync(binary)) return null;
  const launched = Date.now();
  const floor = await startBrowser({ name: 'bench-floor', binary });
  try {
    return await pollUntil(
      () =>
        floor
          .execute(
            `const mark = performance.getEntriesByName('floor-painted')[0];
             return mark ? { painted: performance.timeOrigin + mark.startTime, navigation: performance.timeOrigin } : null;`,
          )
          .catch(() => null),
      { timeout: 30000, interval: 50, message: 'the bare window never painted its page' },
    ).then((at) => ({ painted: at.painted - launched, navigation: at.navigation - launched }));
  } finally {
    await floor.stop();
  }
}

async function oneStart(templateDir, withMemory = false) {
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
    const typing = await typeQueries(app);
    const loaded = await firstNoteOpened(app);
    // Again once start-up has opened the first note and the page is quiet: the search alone.
    await app.executeAsync(`await new Promise((resolve) => setTimeout(resolve, 1000));`);
    const typingIdle = await typeQueries(app);
    const frames = await windowFrames(app);
    await openLargeNote(app);
    const typingLarge = await typeQueries(app);
    // The same keys into a plain <input> in this page: what the page costs any text field's keys.
    const pageKeys = await plainInputKeys(app);
    const floor = await listAnswerFloor(app);
    const marks = await startupMarks(app);
    // Before the bare page replaces the main window's.
    const memory = withMemory ? await windowsMemory(app, home.dataDir) : null;
    const floors = await pageFloors(app, barePageUrl());
    return { memory, pageKeys, startMs: painted.at - launched, navigationMs: painted.sinceNavigation, rows: painted.rows, typing, typingIdle, typingLarge, loaded, floor, marks, floors, frames };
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
  const keystrokesIdle = [];
  const keystrokesLarge = [];
  const opened = [];
  const floors = [];
  const marks = [];
  const bareNavigations = [];
  const bareKeys = [];
  const pageKeys = [];
  // Per key of KEYS: whether it empties the box or types into an empty one, for each figure's keys.
  const edges = { keystrokes: [], keystrokesIdle: [], keystrokesLarge: [], pageKeys: [] };
  const windowWhole = [];
  const windowBare = [];
  const floorStarts = [];
  const floorNavigations = [];
  const launchNavigations = [];
  let windowsPss = null;
  for (let run = 0; run < RUNS; run += 1) {
    const result = await oneStart(template, run === 0);
    // Each start beside a bare window's, taken in turn so that both see the same machine.
    const floorMs = await floorStart();
    if (floorMs !== null) {
      floorStarts.push(floorMs.painted);
      floorNavigations.push(floorMs.navigation);
    }
    launchNavigations.push(result.startMs - result.navigationMs);
    if (run === 0) windowsPss = result.memory;
    marks.push(result.marks);
    if (result.floors.navigation !== null) bareNavigations.push(result.floors.navigation);
    bareKeys.push(...result.floors.key);
    pageKeys.push(...result.pageKeys);
    for (const [name, list] of [['keystrokes', result.typing.map((entry) => entry.ms)], ['keystrokesIdle', result.typingIdle.map((entry) => entry.ms)], ['keystrokesLarge', result.typingLarge.map((entry) => entry.ms)], ['pageKeys', result.pageKeys]]) {
      edges[name].push(...list.map((ms, n) => ({ ms, edge: emptyEdge(n) })));
    }
    if (result.frames) {
      windowWhole.push(...result.frames.whole);
      if (result.frames.bare) windowBare.push(...result.frames.bare);
    }
    opened.push(result.loaded);
    floors.push(result.floor);
    starts.push(result.startMs);
    navigations.push(result.navigationMs);
    keystrokes.push(...result.typing.map((entry) => entry.ms));
    keystrokesIdle.push(...result.typingIdle.map((entry) => entry.ms));
    keystrokesLarge.push(...result.typingLarge.map((entry) => entry.ms));
    console.log(
      `run ${run + 1}: start to list painted ${result.startMs.toFixed(0)} ms ` +
        `(navigation to painted ${result.navigationMs.toFixed(0)} ms, ${result.rows} rows; ` +
        `bare window ${floorStarts.length ? floorStarts.at(-1).toFixed(0) : 'n/a'} ms); ` +
        `keystroke median ${median(result.typing.map((entry) => entry.ms)).toFixed(1)} ms, ` +
        `after start-up ${median(result.typingIdle.map((entry) => entry.ms)).toFixed(1)} ms, ` +
        `with a 50 KB note open ${median(result.typingLarge.map((entry) => entry.ms)).toFixed(1)} ms`,
    );
  }
  const floorStartMs = floorStarts.length ? median(floorStarts) : null;
  console.log(
    `median start to list painted (launch included): ${median(starts).toFixed(0)} ms` +
      (floorStartMs !== null
        ? `; floor: a bare GTK + WebKitGTK window's launch to its page painted ${floorStartMs.toFixed(0)} ms ` +
          `(${(median(starts) / floorStartMs).toFixed(2)} x, goal 1.3 x)`
        : ''),
  );
  if (floorNavigations.length) {
    console.log(
      `  launch to the page's navigation: ours ${median(launchNavigations).toFixed(0)} ms, the bare window's ${median(floorNavigations).toFixed(0)} ms; ` +
        `navigation to painted: ours ${median(navigations).toFixed(0)} ms, the bare window's ${median(floorStarts.map((v, i) => v - floorNavigations[i])).toFixed(0)} ms`,
    );
  }
  console.log(`median page navigation to list painted: ${median(navigations).toFixed(0)} ms`);
  console.log(`median page navigation to the first note opened: ${median(opened).toFixed(0)} ms`);
  console.log(`median notes_list answer in the page, bridge and JSON.parse (floor): ${median(floors).toFixed(0)} ms`);
  console.log(`median search keystroke to filtered list painted: ${median(keystrokes).toFixed(1)} ms (${keystrokes.length} keystrokes)`);
  const p90Of = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.9)];
  const p90 = p90Of(keystrokes);
  console.log(`p90 search keystroke to filtered list painted: ${p90.toFixed(1)} ms`);
  const p90Idle = p90Of(keystrokesIdle);
  console.log(
    `search keystroke after start-up (first note opened, page quiet): median ${median(keystrokesIdle).toFixed(1)} ms, p90 ${p90Idle.toFixed(1)} ms`,
  );
  const p90Large = p90Of(keystrokesLarge);
  console.log(`search keystroke with a 50 KB note open: median ${median(keystrokesLarge).toFixed(1)} ms, p90 ${p90Large.toFixed(1)} ms`);
  const bareNavigation = bareNavigations.length ? median(bareNavigations) : null;
  const bareKey = bareKeys.length ? median(bareKeys) : null;
  if (bareNavigation !== null) console.log(`floor: navigation to first paint of a bare app-scheme page, same window: ${bareNavigation.toFixed(0)} ms`);
  if (bareKey !== null) {
    console.log(`floor: key to painted frame of a bare <input>, same window: median ${bareKey.toFixed(1)} ms, p90 ${p90Of(bareKeys).toFixed(1)} ms`);
  }
  if (pageKeys.length) {
    console.log(`floor: key to painted frame of a plain <input> in the main window's page: median ${median(pageKeys).toFixed(1)} ms, p90 ${p90Of(pageKeys).toFixed(1)} ms`);
  }
  // The keys that empty the box or type into an empty one, apart from the others.
  for (const [name, what] of [['keystrokes', 'search box while start-up opens the first note'], ['keystrokesIdle', 'search box after start-up'], ['keystrokesLarge', 'search box with a 50 KB note open'], ['pageKeys', "plain <input> in the main window's page"]]) {
    const edge = edges[name].filter((k) => k.edge).map((k) => k.ms);
    const rest = edges[name].filter((k) => !k.edge).map((k) => k.ms);
    if (edge.length && rest.length) {
      console.log(`  ${what}: keys that empty the box or type into an empty one, median ${median(edge).toFixed(1)} ms; the other keys, median ${median(rest).toFixed(1)} ms, p90 ${p90Of(rest).toFixed(1)} ms`);
    }
  }
  if (windowWhole.length) {
    console.log(
      `main window's own frame (a word changed in the sidebar to its frame): median ${median(windowWhole).toFixed(1)} ms` +
        (windowBare.length ? `; with the editor's text area out of the layout ${median(windowBare).toFixed(1)} ms` : ''),
    );
  }
  // Each mark's median, in time order, with the median step from the mark before it in its run.
  console.log('start-up breakdown (median ms since navigation, and the step from the mark before):');
  const runSteps = marks.map((m) => {
    const out = {};
    let last = 0;
    for (const [name] of STEPS.filter(([n]) => typeof m[n] === 'number').sort(([a], [b]) => m[a] - m[b])) {
      out[name] = m[name] - last;
      last = m[name];
    }
    return out;
  });
  const steps = {};
  const shown = [];
  for (const [name, what] of STEPS) {
    const at = marks.map((m) => m[name]).filter((v) => typeof v === 'number');
    if (at.length === 0) continue;
    steps[name] = median(runSteps.map((r) => r[name]).filter((v) => typeof v === 'number'));
    shown.push({ at: median(at), step: steps[name], what: `${what} (${name})` });
  }
  for (const row of shown.sort((a, b) => a.at - b.at)) {
    console.log(`  ${row.at.toFixed(0).padStart(6)} ms  +${row.step.toFixed(0).padStart(4)} ms  ${row.what}`);
  }
  const entryLoad = steps['entry-run'];
  const entryRun = steps['script-start'];
  const group = `main window`;
  reportFigure({
    group,
    figure: `start to list painted, ${NOTES} notes (launch included)`,
    value: median(starts),
    unit: 'ms',
    floor: floorStartMs,
    floorName: "a bare GTK + WebKitGTK window's launch to its page painted, same driver",
    goalRatio: 1.3,
  });
  reportFigure({
    group,
    figure: `navigation to list painted, ${NOTES} notes`,
    value: median(navigations),
    unit: 'ms',
    floor: median(floors),
    floorName: 'notes_list answer through the bridge and its JSON.parse in the page',
    goalMax: 1000,
  });
  reportFigure({
    group,
    figure: `navigation to list painted, ${NOTES} notes (beside a bare page)`,
    value: median(navigations),
    unit: 'ms',
    floor: bareNavigation,
    floorName: 'navigation to the first paint of a bare app-scheme page in the same window',
    goalMax: 1000,
  });
  if (windowWhole.length) {
    reportFigure({
      group,
      figure: "main window's frame for a one-word change in the sidebar",
      value: median(windowWhole),
      unit: 'ms',
      floor: windowBare.length ? median(windowBare) : null,
      floorName: "the same with the editor's text area out of the layout",
    });
  }
  if (entryLoad !== undefined && entryRun !== undefined) {
    reportFigure({ group, figure: 'entry script fetched and compiled', value: entryLoad, unit: 'ms' });
    reportFigure({ group, figure: 'entry script evaluated', value: entryRun, unit: 'ms' });
  }
  reportFigure({ group, figure: `navigation to the first note opened, ${NOTES} notes`, value: median(opened), unit: 'ms' });
  // Each keystroke figure beside the bare <input>'s key in the same window, at the same statistic.
  const bareP90 = bareKeys.length ? p90Of(bareKeys) : null;
  const keystrokeFigures = [
    ['', 'median', median(keystrokes), bareKey],
    [' after start-up', 'median', median(keystrokesIdle), bareKey],
    [' after start-up', 'p90', p90Idle, bareP90],
    ['', 'p90', p90, bareP90],
    [' with a 50 KB note open', 'median', median(keystrokesLarge), bareKey],
    [' with a 50 KB note open', 'p90', p90Large, bareP90],
  ];
  // The same p90s beside a plain <input>'s in the main window's own page, whose keys pay what the
  // page costs any text field (the keys that empty it or type into it empty cost the most).
  const pageP90 = pageKeys.length ? p90Of(pageKeys) : null;
  if (pageP90 !== null) {
    for (const [when, value] of [['', p90], [' after start-up', p90Idle], [' with a 50 KB note open', p90Large]]) {
      reportFigure({
        group,
        figure: `search keystroke to filtered list${when}, ${NOTES} notes, p90 (beside a plain <input> in the page)`,
        value,
        unit: 'ms',
        floor: pageP90,
        floorName: "key to painted frame of a plain <input> in the main window's page, p90",
        goalMax: 33,
      });
    }
  }
  for (const [when, statistic, value, floor] of keystrokeFigures) {
    reportFigure({
      group,
      figure: `search keystroke to filtered list${when}, ${NOTES} notes, ${statistic}`,
      value,
      unit: 'ms',
      floor,
      floorName: `key to painted frame of a bare <input>${statistic === 'p90' ? ', p90' : ' in the same window'}`,
      goalMax: statistic === 'p90' ? 33 : 16,
    });
  }
  const floorPss = await floorMemory();
  if (windowsPss !== null) {
    console.log(
      `PSS with the main window, two pads and a tile at ${NOTES} notes: ${(windowsPss / 1024).toFixed(1)} MiB` +
        (floorPss === null ? '' : ` (bare GTK + WebKitGTK with four related views: ${(floorPss / 1024).toFixed(1)} MiB)`),
    );
    reportFigure({
      group: 'start-up and memory',
      figure: `PSS with the main window, two pads and a tile, ${NOTES} notes`,
      value: windowsPss / 1024,
      unit: 'MiB',
      floor: floorPss === null ? null : floorPss / 1024,
      floorName: 'bare GTK + WebKitGTK, 4 related views, empty page',
      goalRatio: 2,
    });
  }
} finally {
  fs.rmSync(template, { recursive: true, force: true });
}
