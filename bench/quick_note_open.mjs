#!/usr/bin/env node
// How fast a quick-note pad appears, and what note windows cost in memory, measured in the real
// application driven the way the end-to-end harness drives it:
//   - from a standby pad of the pool (the usual case: the pool keeps two loaded pads hidden);
//   - with the pool empty, when the pad's window and page are made on demand.
// For each, the time from the open request to its answer (the window has been shown) and to the
// window being mapped on the X display, and the time from a press of the quick-note shortcut
// (typed through XTest) to the window being mapped. Then the PSS of the whole process tree with
// the main window alone, and what each further pad and each tile adds to it. Prints medians. Run
// inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/quick_note_open.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (default 9), BENCH_WINDOWS
// (pads and tiles opened for the memory figures, default 3 each).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { pollUntil, startApp, tap } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';

const WINDOWS = Number(process.env.BENCH_WINDOWS ?? 3);
const CONFIG = {
  globalShortcut: 'Ctrl+Alt+N',
  openAtCursor: true,
  closeToTray: false,
  autostart: false,
  defaultViewMode: 'split',
};

function descendants(pid) {
  const pids = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      for (const child of text.split(/\s+/).filter(Boolean)) pids.push(Number(child), ...descendants(Number(child)));
    }
  } catch {
    // ended meanwhile
  }
  return pids;
}

/**
 * PSS and private memory (Private_Clean + Private_Dirty) in KiB, summed over the process and
 * everything below it (WebKit's web and network processes). PSS shares library pages with every
 * other process mapping them, so other WebKit programs on the machine move it; private pages do not.
 */
function memoryKiB(pid) {
  const total = { pss: 0, priv: 0 };
  for (const one of [pid, ...descendants(pid)]) {
    try {
      const text = fs.readFileSync(`/proc/${one}/smaps_rollup`, 'utf8');
      const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
      total.pss += field('Pss');
      total.priv += field('Private_Clean') + field('Private_Dirty');
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** The memory once the PSS has held still (within 0.5 %) for three seconds. */
async function settledMemory(pid) {
  let last = memoryKiB(pid);
  let stableSince = performance.now();
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const now = memoryKiB(pid);
    if (Math.abs(now.pss - last.pss) > last.pss * 0.005) {
      last = now;
      stableSince = performance.now();
    } else if (performance.now() - stableSince >= 3000) {
      return now;
    }
  }
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const steps = (list, key) => `${list.map((step) => mib(step[key])).join(', ')} (median ${mib(median(list.map((step) => step[key])))})`;

const RUNS = Number(process.env.BENCH_RUNS ?? 9);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** How many top-level windows are mapped on the display. */
function mappedWindows() {
  return new Promise((resolve) => {
    const child = spawn('xdotool', ['search', '--onlyvisible', '--name', '.*'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('close', () => resolve(out.split('\n').filter(Boolean).length));
    child.on('error', () => resolve(0));
  });
}

async function labels(app) {
  const answer = await app.invoke('plugin:window|get_all_windows', {});
  if (!answer.ok) throw new Error(JSON.stringify(answer.error));
  return answer.value;
}

async function poolSize(app) {
  // Standby pads are the hidden ones; ask each pad's visibility through the core's window list.
  const pads = (await labels(app)).filter((label) => label.startsWith('notepad-'));
  return pads.length;
}

/** Opens one pad; answers [ms to the answer, ms to the window mapped] and the pad's label. */
async function openOnce(app) {
  const before = await mappedWindows();
  const start = performance.now();
  const opened = await app.invoke('open_notepad_window', {});
  const answered = performance.now() - start;
  if (!opened.ok) throw new Error(`open_notepad_window failed: ${JSON.stringify(opened.error)}`);
  await pollUntil(async () => (await mappedWindows()) > before, { timeout: 20000, interval: 1, message: 'the pad was never mapped' });
  const mapped = performance.now() - start;
  return { answered, mapped, label: opened.value };
}

// Set in each standby pad before a press: the time of the second frame after the page became
// visible (the first one it paints once shown).
const WATCH_SHOWN = `
  window.__benchShownPaint = null;
  if (!window.__benchWatching) {
    window.__benchWatching = true;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') return;
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchShownPaint = performance.timeOrigin + performance.now(); }));
    });
  }`;

// In the shown pad: when its page started (a pooled pad's long before the press), and when it
// first painted after being shown (a page made on demand: its first contentful paint).
const SHOWN_PAINT = `
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return { origin: performance.timeOrigin, watched: !!window.__benchWatching, shown: window.__benchShownPaint ?? null, firstPaint: paint ? performance.timeOrigin + paint.startTime : null };`;

/**
 * Presses the quick-note shortcut; answers ms from the press to one more window mapped, to the
 * shown pad's page painted, and whether that pad was made after the press (not a pooled one).
 */
async function pressOnce(app, mainHandle) {
  const before = await mappedWindows();
  const known = new Set(await labels(app));
  for (const label of known) {
    if (!label.startsWith('notepad-')) continue;
    await app.switchToLabel(label);
    if (!(await app.invoke('plugin:window|is_visible', {})).value) await app.execute(WATCH_SHOWN);
  }
  await app.switchToWindow(mainHandle);
  const pressedAt = Date.now();
  const start = performance.now();
  tap('Control_L', 'Alt_L', 'n');
  await pollUntil(async () => (await mappedWindows()) > before, { timeout: 20000, interval: 1, message: 'the pad was never mapped' });
  const mapped = performance.now() - start;
  const shown = (await shownPads(app)).filter((label) => !shownBefore.has(label));
  if (shown.length !== 1) throw new Error(`expected one pad shown by the press, found ${shown.length}`);
  shownBefore.add(shown[0]);
  await app.switchToLabel(shown[0]);
  // A standby pad the pool made after the watch was set has none: its paint is not known.
  const marks = await pollUntil(
    async () => {
      const m = await app.execute(SHOWN_PAINT);
      if (m.origin <= pressedAt && !m.watched) return { ...m, at: NaN };
      const at = m.origin > pressedAt ? m.firstPaint : m.shown;
      return at ? { ...m, at } : null;
    },
    { timeout: 20000, message: 'the pad never painted' },
  );
  await app.switchToWindow(mainHandle);
  return { mapped, painted: marks.at - pressedAt, madeOnDemand: marks.origin > pressedAt && !known.has(shown[0]) };
}
/** Pads shown by earlier presses of a round. */
const shownBefore = new Set();

/** Labels of the shown pads (the pool's are hidden). */
async function shownPads(app) {
  const shown = [];
  for (const label of (await labels(app)).filter((l) => l.startsWith('notepad-'))) {
    await app.switchToLabel(label);
    if ((await app.invoke('plugin:window|is_visible', {})).value) shown.push(label);
  }
  return shown;
}

async function main() {
  const app = await startApp({ name: 'bench_quick_note_open', files: { 'config/velm-jotleaf/config.json': CONFIG } });
  const mainHandle = await app.switchToLabel('main');
  try {
    // The pool fills after start-up's delays.
    await pollUntil(async () => (await poolSize(app)) >= 2, { timeout: 30000, message: 'the pool never filled' });

    // Memory first, while nothing but start-up has run: the main window alone (the standby pads
    // closed), then pads and tiles one by one.
    for (const pad of (await labels(app)).filter((l) => l.startsWith('notepad-'))) {
      await app.switchToLabel(pad);
      await app.invoke('plugin:window|close', {}).catch(() => undefined);
    }
    await app.switchToWindow(mainHandle);
    await pollUntil(async () => (await poolSize(app)) === 0, { timeout: 20000, message: 'the standby pads stayed' });
    const pid = app.appPid();
    const mainAlone = await settledMemory(pid);
    const added = (now, before) => ({ pss: now.pss - before.pss, priv: now.priv - before.priv });
    const padSteps = [];
    let previous = mainAlone;
    for (let i = 0; i < WINDOWS; i += 1) {
      await app.switchToWindow(mainHandle);
      await openOnce(app);
      const now = await settledMemory(pid);
      padSteps.push(added(now, previous));
      previous = now;
    }
    const tileSteps = [];
    for (let i = 0; i < WINDOWS; i += 1) {
      await app.switchToWindow(mainHandle);
      const created = await app.invoke('notes_create', { request: { title: `Tile ${i}`, content: 'A pinned note', category: '' } });
      const before = await mappedWindows();
      await app.invoke('toggle_tile_window', { noteId: created.value.id, bounds: null });
      await pollUntil(async () => (await mappedWindows()) > before, { timeout: 20000, message: 'the tile was never mapped' });
      const now = await settledMemory(pid);
      tileSteps.push(added(now, previous));
      previous = now;
    }

    // Back to the main window and a full pool: the first two pads return to it (the pool's old
    // labels were dropped when those pads were made), the rest and the tiles close.
    for (const label of await labels(app)) {
      await app.switchToWindow(mainHandle);
      if (label.startsWith('notepad-')) await app.invoke('recycle_notepad_window', { label });
      else if (label.startsWith('tile-')) await app.invoke('toggle_tile_window', { noteId: label.slice(5) });
    }
    await app.switchToWindow(mainHandle);

    await pollUntil(async () => (await poolSize(app)) >= 2 && !(await labels(app)).some((l) => l.startsWith('tile-')), {
      timeout: 30000,
      message: 'the pool did not fill again',
    });
    await pollUntil(async () => (await shownPads(app)).length === 0, { timeout: 20000, message: 'pads stayed shown' });
    await app.switchToWindow(mainHandle);
    const baseline = await mappedWindows();

    const pooled = { answered: [], mapped: [] };
    for (let run = 0; run < RUNS; run += 1) {
      await app.switchToWindow(mainHandle);
      const { answered, mapped, label } = await openOnce(app);
      pooled.answered.push(answered);
      pooled.mapped.push(mapped);
      await app.invoke('recycle_notepad_window', { label });
      // Back to two standby pads before the next run.
      await pollUntil(async () => (await mappedWindows()) <= baseline, { timeout: 20000, message: 'the pad stayed mapped' });
      await new Promise((resolve) => setTimeout(resolve, 400));
    }

    const fresh = { answered: [], mapped: [] };
    for (let run = 0; run < RUNS; run += 1) {
      await app.switchToWindow(mainHandle);
      // Empty the pool, then the next pad is made on demand.
      const taken = [];
      for (let i = 0; i < 2; i += 1) taken.push((await openOnce(app)).label);
      const { answered, mapped, label } = await openOnce(app);
      fresh.answered.push(answered);
      fresh.mapped.push(mapped);
      for (const pad of [...taken, label]) await app.invoke('recycle_notepad_window', { label: pad });
      await pollUntil(async () => (await mappedWindows()) <= baseline, { timeout: 20000, message: 'pads stayed mapped' });
      await new Promise((resolve) => setTimeout(resolve, 400));
    }

    // The quick-note shortcut, as a user presses it, to the pad mapped on the display and to its
    // page painted. The pool makes a new standby pad 100 ms after one is taken, so a third press
    // may still get a pooled pad: each press says which it got, and only presses that made their
    // pad count as made on demand.
    const pressedPooled = { mapped: [], painted: [] };
    const pressedFresh = { mapped: [], painted: [] };
    let pooledThird = 0;
    for (let run = 0; run < RUNS; run += 1) {
      await pollUntil(async () => (await poolSize(app)) >= 2 && (await mappedWindows()) <= baseline, {
        timeout: 20000,
        message: 'the pool did not come back',
      });
      await new Promise((resolve) => setTimeout(resolve, 400));
      shownBefore.clear();
      for (let press = 0; press < 3; press += 1) {
        const result = await pressOnce(app, mainHandle);
        const into = result.madeOnDemand ? pressedFresh : press === 0 ? pressedPooled : null;
        if (!result.madeOnDemand && press === 2) pooledThird += 1;
        if (into) {
          into.mapped.push(result.mapped);
          if (Number.isFinite(result.painted)) into.painted.push(result.painted);
        }
      }
      for (const pad of await shownPads(app)) {
        await app.switchToWindow(mainHandle);
        await app.invoke('recycle_notepad_window', { label: pad });
      }
      await app.switchToWindow(mainHandle);
    }

    const line = (name, figures) =>
      console.log(
        `${name}: answer ${median(figures.answered).toFixed(1)} ms, mapped ${median(figures.mapped).toFixed(1)} ms (median of ${RUNS})`,
      );
    line('pad from the standby pool', pooled);
    line('pad made on demand (pool empty)', fresh);
    console.log(`shortcut press to pad mapped, from the standby pool: ${median(pressedPooled.mapped).toFixed(1)} ms, painted ${median(pressedPooled.painted).toFixed(1)} ms (median of ${pressedPooled.mapped.length})`);
    console.log(`shortcut press to pad mapped, made on demand: ${median(pressedFresh.mapped).toFixed(1)} ms, painted ${median(pressedFresh.painted).toFixed(1)} ms (median of ${pressedFresh.mapped.length}; ${pooledThird} of ${RUNS} third presses got a pooled pad and are left out)`);
    console.log('(mapped figures include polling the display with xdotool, a few ms each poll)');
    console.log(`main window alone (standby pads closed): PSS ${mib(mainAlone.pss)}, private ${mib(mainAlone.priv)}`);
    console.log(`PSS added by each pad: ${steps(padSteps, 'pss')}; private: ${steps(padSteps, 'priv')}`);
    console.log(`PSS added by each tile: ${steps(tileSteps, 'pss')}; private: ${steps(tileSteps, 'priv')}`);
    console.log(`with ${WINDOWS} pads and ${WINDOWS} tiles: PSS ${mib(previous.pss)}, private ${mib(previous.priv)}`);

    const windows = 'note windows';
    const ms = (figure, value) => reportFigure({ group: windows, figure, value, unit: 'ms' });
    const mem = (figure, kib) => reportFigure({ group: 'start-up and memory', figure, value: kib / 1024, unit: 'MiB' });
    ms('pad from the standby pool, request to answer', median(pooled.answered));
    ms('pad from the standby pool, request to mapped', median(pooled.mapped));
    ms('pad made on demand, request to mapped', median(fresh.mapped));
    ms('shortcut press to pad mapped, from the pool', median(pressedPooled.mapped));
    ms('shortcut press to pad painted, from the pool', pressedPooled.painted.length ? median(pressedPooled.painted) : NaN);
    // NaN (no row value) when every third press still found a pooled pad.
    ms('shortcut press to pad mapped, made on demand', pressedFresh.mapped.length ? median(pressedFresh.mapped) : NaN);
    ms('shortcut press to pad painted, made on demand', pressedFresh.painted.length ? median(pressedFresh.painted) : NaN);
    mem('PSS of the main window alone (standby pads closed)', mainAlone.pss);
    mem('PSS each further pad adds', median(padSteps.map((step) => step.pss)));
    mem('PSS each tile adds', median(tileSteps.map((step) => step.pss)));
  } finally {
    await app.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
