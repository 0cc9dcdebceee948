// Memory while note windows come and go, beside the bare floor in the same run. Four kinds of
// round, each its own phase on one running application:
//   quick notes: the global shortcut's key combination typed through XTest, a few words typed into
//                the pad, the pad's own close key (Ctrl+X with nothing selected);
//   keys only:   the same with every key typed through XTest under openbox, the driver never
//                entering a pad's page (what the driver leaves in each page it enters is its own);
//   note pads:   a pad opened for an existing note, closed again;
//   tiles:       a note pinned as a tile and unpinned again;
//   imports:     a real document imported through the main window's import button (four manual
//                pages printed by `man -Tpdf`, three DOCX that LibreOffice made from READMEs in
//                /usr/share/doc, in turn), the pad it opens on the new note closed again. Its warm-up
//                is one import of each file (the converters' code loads once); its rounds are
//                VELM_BENCH_CHURN_IMPORTS (20).
// For each phase it prints the PSS of the application and all its WebKit processes, and the web
// process's private memory, after the warm-up and after the further rounds, and the growth per
// round between the two. The floor (bench/window_churn_floor.c, built here with the system's C
// compiler) is a bare GTK + WebKitGTK program that makes, shows and destroys a related view with
// a small page round after round; it runs first, on the same display, with as many rounds.
// Run under a display (bench/all gives it one):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/window_churn_memory.mjs
// VELM_BENCH_CHURN_WARMUP and VELM_BENCH_CHURN_ROUNDS set the round counts (20 and 200);
// VELM_BENCH_CHURN_NOTES the notes the pads and tiles go through (10; more than the rounds gives
// every round's pad a note no pad showed before);
// VELM_BENCH_CHURN_PHASES picks phases ("quick,keys,pads,tiles", "floor" for the floor,
// "floor-hidden" for the floor with each page loaded in a hidden window and shown once loaded,
// "floor-workers" for the imports' worker floors alone, which "imports" runs too:
// bench/worker_churn_floor.c starting and ending a PDF import's two workers, and a Word import's
// one, in a bare page as many times as there are imports).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, KEYS, pollUntil, startApp, startWindowManager, tap } from '../tests/e2e/harness.mjs';
import { configFile } from '../tests/e2e/main_window_helpers.mjs';
import { libreOfficeConvert } from '../tests/e2e/documents_fixtures.mjs';
import { reportFigure } from './figures.mjs';
import { children, rollup } from './process_memory.mjs';

const WARMUP = Number(process.env.VELM_BENCH_CHURN_WARMUP ?? 20);
const ROUNDS = Number(process.env.VELM_BENCH_CHURN_ROUNDS ?? 200);
const PHASES = (process.env.VELM_BENCH_CHURN_PHASES ?? 'floor,quick,keys,pads,tiles,imports').split(',');
const IMPORTS = Number(process.env.VELM_BENCH_CHURN_IMPORTS ?? 20);
const NOTES = Number(process.env.VELM_BENCH_CHURN_NOTES ?? 10);
const IMPORT_STEPS = process.env.VELM_BENCH_CHURN_IMPORT_STEPS ?? '';
const GROUP = 'start-up and memory';
const here = path.dirname(fileURLToPath(import.meta.url));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The private memory (KiB) of the process's C heap ("[heap]", the main malloc arena). In the web
 * process it holds what WebKit allocates outside JavaScript's heap (font faces, glyphs, text
 * shaping), and unlike the private total it does not rise and fall with garbage collections.
 */
function mallocHeap(pid) {
  try {
    let inHeap = false;
    let kib = 0;
    for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inHeap = line.trimEnd().endsWith('[heap]');
      else if (inHeap && /^Private_(Clean|Dirty):/.test(line)) kib += Number(/(\d+) kB/.exec(line)?.[1] ?? 0);
    }
    return kib;
  } catch {
    return 0; // ended meanwhile
  }
}

/**
 * PSS (KiB) of the process and all below it, the private memory of its largest child (the web
 * process) and of the process itself (the core), and the web process's C heap.
 */
function memory(pid) {
  let pss = 0;
  let web = 0;
  let webPss = 0;
  let webPid = 0;
  let core = 0;
  const visit = (p, depth) => {
    const m = rollup(p);
    pss += m.pss;
    if (depth === 0) core = m.priv;
    if (depth === 1 && m.priv > web) {
      web = m.priv;
      webPss = m.pss;
      webPid = p;
    }
    for (const child of children(p)) visit(child, depth + 1);
  };
  visit(pid, 0);
  return { pss, web, webPss, webPid, core, webHeap: webPid ? mallocHeap(webPid) : 0 };
}

/** The memory once it has held within 0.5 % for 2 s (at most 20 s): late collections settle. */
async function settled(pid) {
  let last = memory(pid);
  let since = Date.now();
  const start = Date.now();
  while (Date.now() - start < 20000) {
    await sleep(500);
    const now = memory(pid);
    if (Math.abs(now.pss - last.pss) > last.pss * 0.005) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= 2000) {
      return now;
    }
  }
  return last;
}

const mib = (kib) => kib / 1024;

function report(name, warm, end, rounds, floorPerRound, warmup = WARMUP) {
  const perRound = mib(end.pss - warm.pss) / rounds;
  const webPerRound = mib(end.web - warm.web) / rounds;
  const corePerRound = mib(end.core - warm.core) / rounds;
  const heapPerRound = mib(end.webHeap - warm.webHeap) / rounds;
  console.log(
    `${name}: PSS after ${warmup} warm-up rounds ${mib(warm.pss).toFixed(1)} MiB, after ${rounds} more ` +
      `${mib(end.pss).toFixed(1)} MiB: ${perRound.toFixed(2)} MiB a round` +
      (floorPerRound === null ? '' : ` (floor ${floorPerRound.toFixed(2)})`) +
      `; web process private ${webPerRound.toFixed(2)} MiB a round (of it C heap ${heapPerRound.toFixed(2)}), ` +
      `core private ${corePerRound.toFixed(2)}`,
  );
  reportFigure({
    group: GROUP,
    figure: `PSS growth per round, ${name}, ${rounds} rounds after ${warmup}`,
    value: perRound,
    unit: 'MiB',
    floor: floorPerRound,
    floorName: 'bare GTK + WebKitGTK, a related view made, shown and destroyed',
    goalMax: 0.25,
  });
  reportFigure({ group: GROUP, figure: `web process private growth per round, ${name}`, value: webPerRound, unit: 'MiB' });
  if (name.startsWith('imports')) {
    // What a day of imports leaves behind: the web process's PSS after them against before them.
    const kept = mib(end.webPss - warm.webPss);
    console.log(`${name}: web process PSS ${mib(warm.webPss).toFixed(1)} -> ${mib(end.webPss).toFixed(1)} MiB over ${rounds} imports (${kept.toFixed(1)} MiB kept)`);
    reportFigure({
      group: GROUP,
      figure: `web process PSS kept over ${rounds} imports of real documents, their pads closed`,
      value: kept,
      unit: 'MiB',
      floor: floorPerRound === null ? null : floorPerRound * rounds,
      floorName: `bare GTK + WebKitGTK, ${rounds} related views made, shown and destroyed`,
      goalMax: 2,
    });
  }
  reportFigure({ group: GROUP, figure: `core private growth per round, ${name}`, value: corePerRound, unit: 'MiB' });
  reportFigure({ group: GROUP, figure: `web process C heap growth per round, ${name}`, value: heapPerRound, unit: 'MiB' });
}

/** The least-squares slope of `key` (KiB) over the samples' rounds, in MiB a round. */
function slope(samples, key) {
  const n = samples.length;
  if (n < 2) return NaN;
  const mx = samples.reduce((a, s) => a + s.round, 0) / n;
  const my = samples.reduce((a, s) => a + s[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const s of samples) {
    num += (s.round - mx) * (s[key] - my);
    den += (s.round - mx) ** 2;
  }
  return mib(num / den);
}

function reportFitted(name, samples, step = 10) {
  const pss = slope(samples, 'pss');
  const web = slope(samples, 'web');
  const core = slope(samples, 'core');
  const heap = slope(samples, 'webHeap');
  const low = Math.min(...samples.map((s) => s.pss));
  const high = Math.max(...samples.map((s) => s.pss));
  console.log(
    `${name}: line through ${samples.length} samples (one each ${step} rounds): PSS ${pss.toFixed(2)} MiB a round, ` +
      `web process private ${web.toFixed(2)} (C heap ${heap.toFixed(2)}), core private ${core.toFixed(2)}; PSS between ` +
      `${mib(low).toFixed(1)} and ${mib(high).toFixed(1)} MiB`,
  );
  reportFigure({ group: GROUP, figure: `PSS growth per round, ${name}, line through a sample each ${step} rounds`, value: pss, unit: 'MiB', goalMax: 0.25 });
}

/**
 * Builds the floor with the system's compiler and runs it; answers its growth per round. `hidden`
 * loads each round's page in a window that is shown only once the page has loaded, as a standby
 * pad is prepared and then activated.
 */
function runFloor({ hidden = false } = {}) {
  const name = hidden ? 'bare floor, page loaded hidden and then shown' : 'bare floor';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-churn-floor-'));
  try {
    const binary = path.join(dir, 'churn-floor');
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', binary, path.join(here, 'window_churn_floor.c'), ...flags.trim().split(/\s+/)], { stdio: 'inherit' });
    const out = execFileSync(binary, [String(WARMUP), String(ROUNDS), '1', '0'], {
      encoding: 'utf8',
      env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1', CHURN_HIDDEN: hidden ? '1' : '0' },
      timeout: (WARMUP + ROUNDS) * 10000 + 60000,
    });
    process.stdout.write(`${name}: ${out.trim().split('\n').join('; ')}\n`);
    const perRound = Number(/(-?[\d.]+) MiB a round/.exec(out)?.[1]);
    reportFigure({ group: GROUP, figure: `PSS growth per round, ${name}, ${ROUNDS} rounds after ${WARMUP}`, value: perRound, unit: 'MiB' });
    return Number.isFinite(perRound) ? perRound : null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * The worker floor (bench/worker_churn_floor.c): a bare page of the built interface's folder that
 * starts, messages once and terminates the given worker scripts round after round (`keep` starts
 * them once and only messages them). Answers the web process's PSS growth a round, in MiB.
 */
function runWorkerFloor(name, scripts, rounds, keep = false) {
  const dist = path.join(path.dirname(BINARY), 'ui-dist');
  const assets = fs.existsSync(path.join(dist, 'assets')) ? fs.readdirSync(path.join(dist, 'assets')) : [];
  const files = scripts.map((prefix) => assets.find((file) => file.startsWith(prefix)));
  if (files.some((file) => !file)) {
    console.log(`${name}: did not run (no ${scripts.join(', ')} in ${dist})`);
    return null;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-worker-floor-'));
  try {
    const binary = path.join(dir, 'worker-floor');
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', binary, path.join(here, 'worker_churn_floor.c'), ...flags.trim().split(/\s+/)], { stdio: 'inherit' });
    const out = execFileSync(binary, [dist, files.map((file) => `assets/${file}`).join(','), '7', String(rounds), keep ? '1' : '0'], {
      encoding: 'utf8',
      env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
      timeout: (7 + rounds) * 20000 + 60000,
    });
    process.stdout.write(`${name}: ${out.trim().split('\n').join('; ')}\n`);
    const perRound = Number(/\(web process (-?[\d.]+)\)\s*$/.exec(out.trim())?.[1]);
    reportFigure({ group: GROUP, figure: `web process PSS growth per round, ${name}, ${rounds} rounds after 7`, value: perRound, unit: 'MiB' });
    return Number.isFinite(perRound) ? perRound : null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Calls from the main window's page, round after round, within the driver's script time limit. */
async function inPage(app, script, args) {
  await app.executeAsync(
    `const call = async (cmd, a) => JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd, args: a }))));
     const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     ${script}
     return true;`,
    ...args,
  );
}

/** Real documents to import: manual pages as PDF, READMEs as DOCX (made once per run). */
function importFiles(dir) {
  const files = [];
  if (process.env.VELM_BENCH_CHURN_IMPORT_TEXT) {
    // The same manual pages as plain text: the note and its pad without a converter.
    for (const page of ['bash', 'tar', 'grep', 'ls', 'cp', 'find', 'sed']) {
      const file = path.join(dir, `${page}.md`);
      fs.writeFileSync(file, execFileSync('sh', ['-c', `man ${page} | col -b`], { maxBuffer: 64 << 20, env: { ...process.env, MANWIDTH: '80' } }));
      files.push(file);
    }
    return files;
  }
  for (const page of ['bash', 'tar', 'grep', 'ls']) {
    const file = path.join(dir, `${page}.pdf`);
    fs.writeFileSync(file, execFileSync('man', ['-Tpdf', page], { maxBuffer: 64 << 20, env: { ...process.env, MANWIDTH: '80' } }));
    files.push(file);
  }
  for (const readme of ['/usr/share/doc/base-files/README.FHS', '/usr/share/doc/bash/README.abs-guide', '/usr/share/doc/base-passwd/README']) {
    const source = path.join(dir, `${path.basename(path.dirname(readme))}-${path.basename(readme).replace(/\W/g, '_')}.txt`);
    fs.copyFileSync(readme, source);
    files.push(libreOfficeConvert(source, 'docx:MS Word 2007 XML', dir));
  }
  // VELM_BENCH_CHURN_IMPORT_ONLY=pdf or docx: one converter's share alone.
  const only = process.env.VELM_BENCH_CHURN_IMPORT_ONLY;
  return only ? files.filter((file) => file.endsWith(`.${only}`)) : files;
}

/**
 * Imports through the main window's button, the open dialog answered with `file`; waits for the
 * new note and the pad the import opens on it, and closes that pad through its page.
 */
async function importRounds(app, mainHandle, files, first, rounds) {
  if (IMPORT_STEPS.startsWith('padonly')) {
    // "padonly-focus": the pad asked for as any other, taking the keyboard; "padonly-once": not
    // asked for again, closed by the label the first ask answered.
    // No import: a note made through the core and its pad asked for as the import asks (beside
    // the main window, leaving it the keyboard), then asked again and closed as below.
    await inPage(
      app,
      `const [first, rounds, steps] = args;
       for (let r = first; r < first + rounds; r += 1) {
         const made = await call('notes_create', { request: { title: 'Imported ' + r, content: '# Imported ' + r + '\\n\\ntext', category: '' } });
         const asked = await call('open_notepad_window', { noteId: made.value.id, bounds: null, focus: steps === 'padonly-focus' });
         await wait(400);
         const pad = steps === 'padonly-once' ? asked : await call('open_notepad_window', { noteId: made.value.id, bounds: null });
         await wait(400);
         if (pad.ok) await call('plugin:event|emit_to', { target: pad.value, event: 'notepad:close-requested', payload: null });
         await wait(400);
       }`,
      [first, rounds, IMPORT_STEPS],
    );
    return;
  }
  for (let r = first; r < first + rounds; r += 1) {
    await app.switchToWindow(mainHandle);
    const before = new Set((await app.invoke('notes_list')).value.map((note) => note.id));
    // VELM_BENCH_CHURN_IMPORT_STEPS splits the import's path in the page: "nopad" answers the
    // page's own ask for the new note's pad without opening one (the import, the note stored and
    // the list read again, no pad); "padonce" closes the pad the import opened by the label the
    // page was answered, without asking for it a second time. Unset: the whole path.
    await app.execute(
      `const h = window.webkit.messageHandlers.velm;
       window.__velmReal ??= h.postMessage.bind(h); const [p, steps] = arguments;
       window.__velmImportPad = null;
       h.postMessage = (m) => {
         const cmd = JSON.parse(m).cmd;
         if (cmd === 'plugin:dialog|open') return Promise.resolve(JSON.stringify({ ok: true, value: [p] }));
         if (cmd === 'open_notepad_window' && steps === 'nopad') return Promise.resolve(JSON.stringify({ ok: true, value: 'notepad-none' }));
         if (cmd === 'open_notepad_window') return window.__velmReal(m).then((a) => { window.__velmImportPad = String(a); return a; });
         return window.__velmReal(m);
       };
       return true;`,
      files[r % files.length],
      IMPORT_STEPS,
    );
    await app.click('[data-testid="import-files"]');
    const note = await pollUntil(
      async () => (await app.invoke('notes_list')).value.find((entry) => !before.has(entry.id)) ?? null,
      { timeout: 300000, interval: 100, message: `import ${r}: no note` },
    );
    // The import's run is over (its pad asked for) once the button takes clicks again.
    await app.waitFor('[data-testid="import-files"]:not([disabled])', { timeout: 300000 });
    if (IMPORT_STEPS === 'nopad') continue;
    if (IMPORT_STEPS === 'padonce') {
      await inPage(
        app,
        `await wait(400);
         const answer = window.__velmImportPad ? JSON.parse(window.__velmImportPad) : null;
         if (answer?.ok) await call('plugin:event|emit_to', { target: answer.value, event: 'notepad:close-requested', payload: null });
         await wait(400);`,
        [],
      );
      continue;
    }
    await inPage(
      app,
      `const [id] = args;
       // Asking for the note's pad again answers the one the import opened.
       const pad = await call('open_notepad_window', { noteId: id, bounds: null });
       await wait(400);
       if (pad.ok) await call('plugin:event|emit_to', { target: pad.value, event: 'notepad:close-requested', payload: null });
       await wait(400);`,
      [note.id],
    );
  }
}

/** Rounds of a pad for an existing note: opened, shown, closed through its page. */
async function padRounds(app, ids, first, rounds) {
  for (let done = 0; done < rounds; done += 10) {
    await inPage(
      app,
      `const [ids, first, rounds] = args;
       for (let r = first; r < first + rounds; r += 1) {
         const pad = await call('open_notepad_window', { noteId: ids[r % ids.length], bounds: null });
         await wait(400);
         if (pad.ok) await call('plugin:event|emit_to', { target: pad.value, event: 'notepad:close-requested', payload: null });
         await wait(400);
       }`,
      [ids, first + done, Math.min(10, rounds - done)],
    );
  }
}

/** The role (the window's label) of the window the window manager has made active, if any. */
function activeRole() {
  const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] };
  try {
    const root = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], quiet);
    const id = /window id # (0x[0-9a-f]+)/.exec(root)?.[1];
    if (!id) return null;
    return /= "(.*)"/.exec(execFileSync('xprop', ['-id', id, 'WM_WINDOW_ROLE'], quiet))?.[1] ?? null;
  } catch {
    return null; // the window went meanwhile
  }
}

/** Presses the quick-note shortcut and waits for the pad it shows; gives that pad's label. */
async function shortcutPad(app, round) {
  const activations = (await app.events('notepad:activate')).length;
  tap('Control_L', 'Alt_L', 'n');
  return pollUntil(
    async () => {
      const shown = await app.events('notepad:activate');
      return shown.length > activations ? shown.at(-1).payload : null;
    },
    { timeout: 20000, message: `round ${round}: no pad was shown` },
  );
}

/**
 * Quick notes with nothing but keys, as a person makes them: the shortcut, the words and the close
 * key all typed through XTest into the focused pad. The driver only reads the main page's list:
 * it never enters a pad's page, whose scripts it would otherwise keep in the web process.
 */
async function quickKeyRounds(app, mainHandle, first, rounds) {
  const count = async () => {
    const listed = await app.invoke('notes_list', {});
    return listed.ok ? listed.value.length : -1;
  };
  await app.switchToWindow(mainHandle);
  for (let r = first; r < first + rounds; r += 1) {
    const before = await count();
    const label = await shortcutPad(app, r);
    await pollUntil(async () => activeRole() === label, { timeout: 20000, message: `round ${r}: the pad did not take the focus` });
    for (const ch of `quick note ${r} a few words`) tap(ch === ' ' ? 'space' : ch);
    tap('Control_L', 'x');
    await pollUntil(async () => (await count()) > before, { timeout: 20000, message: `round ${r}: the quick note was not saved` });
    await pollUntil(async () => activeRole() !== label, { timeout: 20000, message: `round ${r}: the pad stayed open` });
    await sleep(300);
  }
}

/** Rounds of a tile: a note pinned, shown, unpinned. */
async function tileRounds(app, ids, first, rounds) {
  for (let done = 0; done < rounds; done += 10) {
    await inPage(
      app,
      `const [ids, first, rounds] = args;
       for (let r = first; r < first + rounds; r += 1) {
         const note = ids[r % ids.length];
         await call('toggle_tile_window', { noteId: note, bounds: null });
         await wait(400);
         await call('toggle_tile_window', { noteId: note, bounds: null });
         await wait(400);
       }`,
      [ids, first + done, Math.min(10, rounds - done)],
    );
  }
}

/** Quick notes as a user makes them: the shortcut, a few words, the pad's own close key. */
async function quickRounds(app, mainHandle, first, rounds) {
  const count = async () => {
    await app.switchToWindow(mainHandle);
    const listed = await app.invoke('notes_list', {});
    return listed.ok ? listed.value.length : -1;
  };
  for (let r = first; r < first + rounds; r += 1) {
    const before = await count();
    const label = await shortcutPad(app, r);
    await app.switchToLabel(label);
    await app.type('[data-testid="notepad-content"]', `quick note ${r} a few words`);
    // Ctrl+X with nothing selected: the pad's own close key.
    await app.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'x' },
        { type: 'keyUp', value: 'x' }, { type: 'keyUp', value: '\uE009' },
      ] }],
    });
    await pollUntil(async () => (await count()) > before, { timeout: 20000, message: `round ${r}: the quick note was not saved` });
    // The pad goes back to the pool hidden, or is closed when the pool is full.
    const still = await app.switchToLabel(label, { timeout: 2000 }).catch(() => null);
    if (still) {
      await pollUntil(async () => {
        const visible = await app.invoke('plugin:window|is_visible', {}).catch(() => ({ ok: true, value: false }));
        return !visible.ok || visible.value === false;
      }, { timeout: 20000, message: `round ${r}: the pad stayed open` }).catch(() => undefined);
    }
    await sleep(300);
  }
  await app.switchToWindow(mainHandle);
}

async function main() {
  const floorPerRound = PHASES.includes('floor') ? runFloor() : null;
  if (PHASES.includes('floor-hidden')) runFloor({ hidden: true });
  // What the imports' workers would cost if each import started and ended its own: the floor of
  // a bare page doing only that, as often as the phase imports.
  if ((PHASES.includes('imports') && !IMPORT_STEPS) || PHASES.includes('floor-workers')) {
    runWorkerFloor('bare page, a PDF import\'s two workers started and ended', ['pdf.worker.min-', 'pdfPreflight.worker-'], IMPORTS);
    runWorkerFloor('bare page, a Word import\'s worker started and ended', ['docx.worker-'], IMPORTS);
  }
  const kinds = PHASES.filter((p) => p !== 'floor' && p !== 'floor-hidden' && p !== 'floor-workers');
  if (kinds.length === 0) return;
  const keyed = kinds.includes('quick') || kinds.includes('keys');
  if (keyed && !fs.existsSync(KEYS)) throw new Error(`${KEYS} is missing: build the target velm-e2e-keys`);
  // Keys typed through XTest go to the window the window manager made active, as on a desktop.
  const windowManager = kinds.includes('keys') ? await startWindowManager() : null;
  const app = await startApp({
    name: 'bench_window_churn_memory',
    events: ['notepad:activate'],
    files: configFile({ globalShortcut: 'Ctrl+Alt+N' }),
  });
  try {
    const mainHandle = await app.switchToLabel('main');
    const ids = [];
    for (let i = 0; i < NOTES; i += 1) {
      const made = await app.invoke('notes_create', { request: { title: `Churn ${i}`, content: `note ${i}`, category: '' } });
      if (!made.ok) throw new Error(JSON.stringify(made));
      ids.push(made.value.id);
    }
    const pid = app.appPid();
    const importDir = kinds.includes('imports') ? fs.mkdtempSync(path.join(os.tmpdir(), 'velm-churn-imports-')) : null;
    const documents = importDir ? importFiles(importDir) : [];
    const phases = {
      quick: (first, rounds) => quickRounds(app, mainHandle, first, rounds),
      keys: (first, rounds) => quickKeyRounds(app, mainHandle, first, rounds),
      pads: (first, rounds) => padRounds(app, ids, first, rounds),
      tiles: (first, rounds) => tileRounds(app, ids, first, rounds),
      imports: (first, rounds) => importRounds(app, mainHandle, documents, first, rounds),
    };
    const names = {
      quick: 'quick notes from the shortcut',
      keys: 'quick notes, keys only',
      pads: 'pads of existing notes',
      tiles: 'tiles',
      imports: 'imports of real documents, their pads closed',
    };
    for (const kind of kinds) {
      const warmup = kind === 'imports' ? documents.length : WARMUP;
      const rounds = kind === 'imports' ? IMPORTS : ROUNDS;
      await phases[kind](0, warmup);
      await app.switchToWindow(mainHandle);
      const warm = await settled(pid);
      // A sample after every ten rounds as well: the web process's garbage comes and goes by tens
      // of MiB between collections, so the line through all of them says more than two points.
      const samples = [];
      const step = kind === 'imports' ? 1 : 10;
      for (let done = 0; done < rounds; done += step) {
        const batch = Math.min(step, rounds - done);
        await phases[kind](warmup + done, batch);
        samples.push({ round: done + batch, ...memory(pid) });
        if (process.env.VELM_BENCH_CHURN_TRACE) {
          const last = samples.at(-1);
          // Each worker is a thread of the web process: one never ended shows here.
          const threads = /Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${last.webPid}/status`, 'utf8'))?.[1];
          // Every web view the application holds, shown or hidden, is a window handle of the driver.
          const views = (await app.windowHandles()).length;
          console.log(`# ${kind} ${warmup + done + batch}: web PSS ${mib(last.webPss).toFixed(1)} MiB, private ${mib(last.web).toFixed(1)} MiB, threads ${threads}, web views ${views}`);
        }
      }
      await app.switchToWindow(mainHandle);
      const end = await settled(pid);
      report(names[kind], warm, end, rounds, floorPerRound, warmup);
      reportFitted(names[kind], samples, step);
    }
    if (importDir) fs.rmSync(importDir, { recursive: true, force: true });
  } finally {
    await app.stop();
    await windowManager?.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
