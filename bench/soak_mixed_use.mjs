// A soak of mixed use at a person's pace on a library of its own (2,000 notes by default), round
// after round for a given time: a quick note from the global shortcut (a few words, closed with the
// pad's own key), a pad of an existing note opened and closed, a tile pinned and unpinned, a
// paragraph typed into the main window's open note and saved, a search typed and cleared key by
// key, the view modes switched. After each round the PSS and private memory of the core (the
// application's own process) and of the web process are sampled; the figures are each process's
// growth per hour, a line through the samples after the first part of the run (ten minutes of an
// hour; the same share of a shorter run), beside the bare floor's: bench/window_churn_floor.c made,
// shown and destroyed a related view as many rounds, its growth a round put at the soak's pace.
// Quick notes alone are window_churn_memory.mjs's.
// Run under a display (bench/all gives it one):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/soak_mixed_use.mjs
// Environment: BENCH_SOAK_MINUTES (default 60), BENCH_SOAK_NOTES (2000), BENCH_SOAK_PAUSE_MS (the
// pause between a person's steps, default 800).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeHome, pollUntil, startApp, tap } from '../tests/e2e/harness.mjs';
import { configFile } from '../tests/e2e/main_window_helpers.mjs';
import { reportFigure } from './figures.mjs';
import { generateLibrary } from './notes_generate.mjs';
import { processTreeMemory } from './process_memory.mjs';

const MINUTES = Number(process.env.BENCH_SOAK_MINUTES ?? 60);
const NOTES = Number(process.env.BENCH_SOAK_NOTES ?? 2000);
const PAUSE = Number(process.env.BENCH_SOAK_PAUSE_MS ?? 800);
const SETTLE_SHARE = 10 / 60;
const GROUP = 'memory over a soak of mixed use';
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (kib) => kib / 1024;

/** Least-squares slope of `key` over the samples' times, in MiB an hour. */
function perHour(samples, key) {
  const n = samples.length;
  if (n < 2) return NaN;
  const mx = samples.reduce((a, s) => a + s.hours, 0) / n;
  const my = samples.reduce((a, s) => a + s[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const s of samples) {
    num += (s.hours - mx) * (s[key] - my);
    den += (s.hours - mx) ** 2;
  }
  return den > 0 ? mib(num / den) : NaN;
}

/** The bare floor's growth a round over `rounds` rounds (after 20), from its own print. */
function floorPerRound(rounds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-soak-floor-'));
  try {
    const binary = path.join(dir, 'churn-floor');
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', binary, path.join(here, 'window_churn_floor.c'), ...flags.trim().split(/\s+/)], { stdio: 'inherit' });
    const out = execFileSync(binary, ['20', String(rounds), '1', '0'], {
      encoding: 'utf8',
      env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
      timeout: (20 + rounds) * 10000 + 60000,
    });
    const value = Number(/(-?[\d.]+) MiB a round/.exec(out)?.[1]);
    return Number.isFinite(value) ? value : null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function pageCall(app, cmd, args) {
  const answer = await app.invoke(cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

/** Presses the quick-note shortcut, types into the pad shown and closes it with its own key. */
async function quickNote(app, mainHandle, round) {
  const before = (await pageCall(app, 'notes_list', {})).length;
  const activations = (await app.events('notepad:activate')).length;
  tap('Control_L', 'Alt_L', 'n');
  const label = await pollUntil(
    async () => {
      const shown = await app.events('notepad:activate');
      return shown.length > activations ? shown.at(-1).payload : null;
    },
    { timeout: 20000, message: `round ${round}: no pad was shown` },
  );
  await app.switchToLabel(label);
  await app.type('[data-testid="notepad-content"]', `soak note ${round}, a few words`);
  await sleep(PAUSE);
  await app.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'x' },
      { type: 'keyUp', value: 'x' }, { type: 'keyUp', value: '\uE009' },
    ] }],
  });
  await app.switchToWindow(mainHandle);
  await pollUntil(async () => (await pageCall(app, 'notes_list', {})).length > before, {
    timeout: 20000,
    message: `round ${round}: the quick note was not saved`,
  });
}

/** One round of a person's use, from the main window. */
async function round(app, mainHandle, ids, r) {
  await quickNote(app, mainHandle, r);
  await sleep(PAUSE);
  const pad = await pageCall(app, 'open_notepad_window', { noteId: ids[r % ids.length], bounds: null });
  await sleep(PAUSE);
  await pageCall(app, 'plugin:event|emit_to', { target: pad, event: 'notepad:close-requested', payload: null });
  await sleep(PAUSE);
  const tile = ids[(r * 7 + 3) % ids.length];
  await pageCall(app, 'toggle_tile_window', { noteId: tile, bounds: null });
  await sleep(PAUSE);
  await pageCall(app, 'toggle_tile_window', { noteId: tile, bounds: null });
  await sleep(PAUSE);
  await app.switchToWindow(mainHandle);
  await app.type('[data-testid="note-editor"]', ` A paragraph typed in round ${r}.`);
  await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }));`);
  await sleep(PAUSE);
  await app.type('[data-testid="note-search"]', 'winter');
  await sleep(PAUSE);
  const search = await app.waitFor('[data-testid="note-search"]');
  await app.command('POST', `/element/${search}/value`, { text: '\uE003'.repeat(6) });
  for (const mode of ['预览', '分栏', '编辑']) {
    await app.execute(
      `for (const b of document.querySelectorAll('button')) if (b.textContent.trim() === arguments[0]) { b.click(); break; }`,
      mode,
    );
    await sleep(PAUSE / 2);
  }
}

async function main() {
  const home = makeHome({ name: 'bench-soak', files: configFile({ globalShortcut: 'Ctrl+Alt+N', defaultViewMode: 'edit', noteAutoSave: true }) });
  await generateLibrary(home.dataDir, NOTES);
  const app = await startApp({ name: 'bench_soak_mixed_use', home, events: ['notepad:activate'] });
  const samples = [];
  let rounds = 0;
  try {
    await app.command('POST', '/timeouts', { script: 600000 });
    const mainHandle = await app.switchToLabel('main');
    await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 60000 });
    await pollUntil(() => app.execute(`return !!document.querySelector('[data-testid="note-editor"]');`), { timeout: 60000, message: 'no note opened' });
    const ids = (await pageCall(app, 'notes_list', {})).slice(0, 200).map((note) => note.id);
    const pid = app.appPid();
    const started = Date.now();
    while (Date.now() - started < MINUTES * 60000) {
      await round(app, mainHandle, ids, rounds);
      rounds += 1;
      const sample = { hours: (Date.now() - started) / 3600000, ...processTreeMemory(pid) };
      samples.push(sample);
      if (rounds % 10 === 0) {
        console.log(
          `round ${rounds} at ${(sample.hours * 60).toFixed(1)} min: core PSS ${mib(sample.corePss).toFixed(1)} MiB, ` +
            `web process PSS ${mib(sample.webPss).toFixed(1)} MiB (private ${mib(sample.webPriv).toFixed(1)}), all ${mib(sample.pss).toFixed(1)} MiB`,
        );
      }
    }
  } finally {
    await app.stop();
    home.remove();
  }
  const later = samples.filter((s) => s.hours >= (MINUTES / 60) * SETTLE_SHARE);
  const roundsPerHour = rounds / (MINUTES / 60);
  const floor = floorPerRound(Math.min(rounds, 200));
  const floorPerHour = floor === null ? null : floor * roundsPerHour;
  const first = samples[0];
  const last = samples.at(-1);
  console.log(`${rounds} rounds in ${MINUTES} minutes (${roundsPerHour.toFixed(0)} an hour), ${NOTES} notes`);
  const rows = [
    ['core PSS', 'corePss'],
    ['core private', 'corePriv'],
    ['web process PSS', 'webPss'],
    ['web process private', 'webPriv'],
    ['all processes PSS', 'pss'],
  ];
  for (const [name, key] of rows) {
    const value = perHour(later, key);
    const floorText = floorPerHour === null ? '' : `, bare floor ${floorPerHour.toFixed(1)} MiB an hour (all its processes' PSS)`;
    console.log(`${name}: ${mib(first[key]).toFixed(1)} -> ${mib(last[key]).toFixed(1)} MiB; growth after the first ${(SETTLE_SHARE * 100).toFixed(0)} % of the run ${value.toFixed(1)} MiB an hour${floorText}`);
    reportFigure({
      group: GROUP,
      figure: `${name} growth an hour, mixed use, ${NOTES} notes`,
      value,
      unit: 'MiB',
      floor: floorPerHour,
      floorName: 'bare GTK + WebKitGTK, a related view made, shown and destroyed as often, all its processes',
      goalMax: 20,
    });
  }
  reportFigure({ group: GROUP, figure: 'rounds of mixed use an hour', value: roundsPerHour, unit: 'rounds' });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
