#!/usr/bin/env node
// How fast a quick-note pad appears, measured in the real application driven the way the
// end-to-end harness drives it:
//   - from a standby pad of the pool (the usual case: the pool keeps two loaded pads hidden);
//   - with the pool empty, when the pad's window and page are made on demand.
// For each, the time from the open request to its answer (the window has been shown) and to the
// window being mapped on the X display. Prints medians. Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/quick_note_open.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (default 9).
import { spawn } from 'node:child_process';
import { pollUntil, startApp } from '../tests/e2e/harness.mjs';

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

async function main() {
  const app = await startApp({ name: 'bench_quick_note_open' });
  const mainHandle = await app.switchToLabel('main');
  try {
    // The pool fills after start-up's delays.
    await pollUntil(async () => (await poolSize(app)) >= 2, { timeout: 30000, message: 'the pool never filled' });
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

    const line = (name, figures) =>
      console.log(
        `${name}: answer ${median(figures.answered).toFixed(1)} ms, mapped ${median(figures.mapped).toFixed(1)} ms (median of ${RUNS})`,
      );
    line('pad from the standby pool', pooled);
    line('pad made on demand (pool empty)', fresh);
    console.log('(mapped figures include polling the display with xdotool, a few ms each poll)');
  } finally {
    await app.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
