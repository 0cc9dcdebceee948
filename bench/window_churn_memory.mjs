// Memory of the shared web process while note windows come and go: rounds of a quick note from
// the pool, a pad for a note and a tile, each opened and closed again after 0 to 400 ms, as in the
// churn test. Prints
// the web process's private memory after a warm-up and after the further rounds, and the growth
// per round between the two. Run under a display (bench/all gives it one):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/window_churn_memory.mjs
// VELM_BENCH_CHURN_WARMUP and VELM_BENCH_CHURN_ROUNDS set the round counts (10 and 60).
import fs from 'node:fs';
import { startApp } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';

const WARMUP = Number(process.env.VELM_BENCH_CHURN_WARMUP ?? 10);
const ROUNDS = Number(process.env.VELM_BENCH_CHURN_ROUNDS ?? 60);
const NOTES = 10;

function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Private memory (KiB) of the largest child: the web process all windows share. */
function webProcessPrivateKiB(pid) {
  let largest = 0;
  for (const child of children(pid)) {
    try {
      const text = fs.readFileSync(`/proc/${child}/smaps_rollup`, 'utf8');
      const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
      largest = Math.max(largest, field('Private_Clean') + field('Private_Dirty'));
    } catch {
      // ended meanwhile
    }
  }
  return largest;
}

/** Runs `rounds` rounds inside the main window's page and waits until the windows are closed. */
async function churn(app, ids, first, rounds) {
  await app.executeAsync(
    `const [ids, first, rounds] = args;
     const call = async (cmd, a) => JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd, args: a }))));
     const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     const close = (label) => call('plugin:event|emit_to', { target: label, event: 'notepad:close-requested', payload: null });
     for (let r = first; r < first + rounds; r += 1) {
       const quick = await call('open_notepad_window', { noteId: null, bounds: null });
       const forNote = await call('open_notepad_window', { noteId: ids[r % ids.length], bounds: null });
       const tileNote = ids[(r + 3) % ids.length];
       await call('toggle_tile_window', { noteId: tileNote, bounds: null });
       // Closed at once (racing the pages' loads), a little later, or once the pages run.
       await wait([0, 15, 60, 250, 400][r % 5]);
       for (const answer of [quick, forNote]) if (answer.ok) await close(answer.value);
       await call('toggle_tile_window', { noteId: tileNote, bounds: null });
       await wait(600);
     }
     return true;`,
    ids,
    first,
    rounds,
  );
  // The pages' close flows end in their own time.
  await new Promise((resolve) => setTimeout(resolve, 3000));
}

async function main() {
  const app = await startApp({ name: 'bench_window_churn_memory' });
  try {
    await app.switchToLabel('main');
    const ids = [];
    for (let i = 0; i < NOTES; i += 1) {
      const made = await app.invoke('notes_create', { request: { title: `Churn ${i}`, content: `note ${i}`, category: '' } });
      if (!made.ok) throw new Error(JSON.stringify(made));
      ids.push(made.value.id);
    }
    const pid = app.appPid();
    // In pieces of ten rounds, each well within the driver's script time limit.
    const run = async (first, rounds) => {
      for (let done = 0; done < rounds; done += 10) await churn(app, ids, first + done, Math.min(10, rounds - done));
    };
    await run(0, WARMUP);
    const warm = webProcessPrivateKiB(pid);
    await run(WARMUP, ROUNDS);
    const end = webProcessPrivateKiB(pid);
    const perRound = (end - warm) / ROUNDS;
    console.log(`web process private memory after ${WARMUP} warm-up rounds: ${(warm / 1024).toFixed(1)} MiB`);
    console.log(`after ${ROUNDS} further rounds: ${(end / 1024).toFixed(1)} MiB (${(perRound / 1024).toFixed(2)} MiB a round)`);
    const group = 'start-up and memory';
    reportFigure({ group, figure: `web process after ${WARMUP} rounds of note windows opened and closed`, value: warm / 1024, unit: 'MiB' });
    reportFigure({ group, figure: `web process after ${ROUNDS} further rounds`, value: end / 1024, unit: 'MiB' });
    reportFigure({ group, figure: 'web process growth per round after the warm-up', value: perRound / 1024, unit: 'MiB' });
  } finally {
    await app.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
