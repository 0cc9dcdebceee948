// Twenty pads closed one after another; then pads and tiles opened and closed quickly, over and
// over: quick-note pads from the pool, pads for notes (windows of their own, closed when the pool
// is full), and tiles toggled on and off, with the closes racing the pages' loads. The
// application must stay up through all of it. VELM_E2E_CHURN_ROUNDS sets the number of rounds (CI runs a
// modest count; hundreds find rare faults, best in a build with AddressSanitizer).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { configFile, mainWindowReady, sleep } from './main_window_helpers.mjs';

const ROUNDS = Number(process.env.VELM_E2E_CHURN_ROUNDS ?? 20);
const PADS = 20;
const WARMUP_ROUNDS = 10;
const MAX_GROWTH_MIB_PER_ROUND = 48;

describe('pads and tiles opened and closed quickly', () => {
  let app;
  let pid;
  // Windows mapped before any pad opens (the main window and GTK's own).
  let baseline;
  // Every pad label met: a close asked of a pad whose page is still starting goes unheard.
  const labels = new Set();
  const ids = [];

  const alive = () => pid !== null && fs.existsSync(`/proc/${pid}`) && fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] !== 'Z';
  // Resident memory of the application and its web processes, for the trace of long runs.
  const memory = () => {
    const kib = (p) => {
      try {
        return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
      } catch {
        return 0;
      }
    };
    const children = fs.existsSync(`/proc/${pid}/task/${pid}/children`) ? fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean) : [];
    return `core ${Math.round(kib(pid) / 1024)} MiB, web ${children.map((c) => Math.round(kib(c) / 1024)).join('+')} MiB`;
  };
  // Private memory (KiB) of the web process all windows share: the largest child.
  const webPrivateKiB = () => {
    let largest = 0;
    const children = fs.existsSync(`/proc/${pid}/task/${pid}/children`) ? fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean) : [];
    for (const child of children) {
      try {
        const text = fs.readFileSync(`/proc/${child}/smaps_rollup`, 'utf8');
        const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
        largest = Math.max(largest, field('Private_Clean') + field('Private_Dirty'));
      } catch {
        // ended meanwhile
      }
    }
    return largest;
  };
  const assertAlive = async (when) => {
    assert.ok(alive(), `the application vanished ${when}`);
    const answer = await app.invoke('plugin:app|version', {});
    assert.equal(answer.ok, true, `the application does not answer ${when}: ${JSON.stringify(answer)}`);
  };

  /**
   * Runs `rounds` rounds of opening and closing inside the main window's page (no WebDriver trips
   * in between), while the test watches its progress: a call that never comes back shows as a
   * stall at its step.
   */
  const churn = async (rounds, first) => {
    await app.execute(
      `const [rounds, first, ids] = arguments;
       const progress = (window.__churn = { round: first, step: 'start', done: false, failures: [], quickLabels: [], error: null });
       const call = async (step, cmd, a) => {
         progress.step = step;
         const answer = JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd, args: a }))));
         if (!answer.ok && cmd !== 'recycle_notepad_window') progress.failures.push(step + ': ' + JSON.stringify(answer.error));
         return answer;
       };
       const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
       const emitClose = (step, label) => call(step, 'plugin:event|emit_to', { target: label, event: 'notepad:close-requested', payload: null });
       (async () => {
         for (let r = first; r < first + rounds; r += 1) {
           progress.round = r;
           const note = ids[r % ids.length];
           const tileNote = ids[(r + 7) % ids.length];
           const quick = await call('open quick note', 'open_notepad_window', { noteId: null, bounds: null });
           const forNote = await call('open pad for a note', 'open_notepad_window', { noteId: note, bounds: null });
           await call('open tile', 'toggle_tile_window', { noteId: tileNote, bounds: null });
           if (quick.ok) progress.quickLabels.push(quick.value);
           // Closes at once (racing the pages' loads), a little later, or once the pages run.
           await wait([0, 15, 60, 250][r % 4]);
           const closes = [];
           // A pad whose page is not listening yet misses the request: it is asked again later.
           for (const [what, answer] of [['close quick note', quick], ['close pad for a note', forNote]]) {
             if (!answer.ok) continue;
             closes.push(emitClose(what, answer.value));
             for (const later of [400, 1500]) setTimeout(() => void emitClose(what + ' again', answer.value), later);
           }
           closes.push(call('close tile', 'toggle_tile_window', { noteId: tileNote, bounds: null }));
           if (r % 3 === 0 && forNote.ok) closes.push(call('recycle pad for a note', 'recycle_notepad_window', { label: forNote.value }));
           await Promise.all(closes);
         }
       })().then(
         () => (progress.done = true),
         (error) => ((progress.error = String(error)), (progress.done = true)),
       );
       return true;`,
      rounds,
      first,
      ids,
    );
    let seen = '';
    let since = Date.now();
    for (;;) {
      const progress = await app.execute('return window.__churn;').catch((error) => {
        throw new Error(`${error.message} (round ${seen}; application alive: ${alive()})`);
      });
      if (progress.done) {
        assert.equal(progress.error, null, `round ${progress.round}: ${progress.error}`);
        return progress;
      }
      const now = `${progress.round} ${progress.step}`;
      if (now !== seen) {
        seen = now;
        since = Date.now();
      }
      assert.ok(Date.now() - since < 30000, `no progress for 30 s at round ${progress.round}, step "${progress.step}" (alive: ${alive()})`);
      await sleep(300);
    }
  };

  /** Closes every pad for the notes, until no more windows show than before the first pad. */
  const closeAllPads = async () => {
    await pollUntil(
      async () => {
        for (const label of labels) {
          await app.invoke('plugin:event|emit_to', { target: label, event: 'notepad:close-requested', payload: null });
        }
        return (await visibleWindowTitles()).length <= baseline;
      },
      { timeout: 60000, interval: 500, message: 'pads stayed on screen' },
    ).catch(async (error) => {
      const shown = [];
      for (const handle of await app.windowHandles()) {
        try {
          await app.switchToWindow(handle);
          const label = await app.execute('return window.__VELM_WINDOW__?.label ?? null;');
          const visible = await app.invoke('plugin:window|is_visible', {});
          if (visible.value) shown.push(`${label} ${await app.execute('return document.body.innerText.slice(0, 60);')}`);
        } catch (e) {
          shown.push(`? ${e.message}`);
        }
      }
      throw new Error(`${error.message}: ${JSON.stringify(shown)} (alive: ${alive()})`);
    });
  };

  before(async () => {
    app = await startApp({ name: 'desktop_windows_churn', files: configFile({ noteSurfaceAutoSave: true }) });
    await mainWindowReady(app);
    pid = app.appPid();
    baseline = (await visibleWindowTitles()).length;
    for (let i = 0; i < PADS; i += 1) {
      const made = await app.invoke('notes_create', { request: { title: `Pad ${i}`, content: `note ${i}`, category: '' } });
      assert.equal(made.ok, true, JSON.stringify(made));
      ids.push(made.value.id);
      labels.add(`notepad-${made.value.id}`);
    }
  });

  after(async () => {
    await app?.stop();
  });

  it('twenty pads for notes, closed one after another', async () => {
    for (let pass = 0; pass < 2; pass += 1) {
      for (const id of ids) {
        const opened = await app.invoke('open_notepad_window', { noteId: id, bounds: null });
        assert.equal(opened.ok, true, JSON.stringify(opened));
      }
      await pollUntil(async () => (await visibleWindowTitles()).length >= baseline + PADS, {
        timeout: 60000,
        interval: 300,
        message: 'the twenty pads did not all show',
      });
      // No wait for the pages to listen: the core keeps a close asked of a page that does not
      // listen yet and hands it over when the page subscribes.
      await app.screenshot(`twenty-pads-${pass}`);
      for (const id of ids) {
        await app.invoke('plugin:event|emit_to', { target: `notepad-${id}`, event: 'notepad:close-requested', payload: null });
        await sleep(40);
      }
      await closeAllPads();
      await assertAlive(`after closing twenty pads (pass ${pass + 1})`);
    }
  });
  it(`${ROUNDS} rounds of a quick note, a pad for a note and a tile, opened and closed at once`, async () => {
    const step = 10;
    // Memory once the first rounds have filled WebKit's caches and the pool: what comes after
    // must not keep growing with every round (the bound is loose; the figure is the bench's).
    let warm = null;
    for (let first = 0; first < ROUNDS; first += step) {
      const { failures, quickLabels } = await churn(Math.min(step, ROUNDS - first), first);
      for (const label of quickLabels) labels.add(label);
      assert.deepEqual(failures, [], `round ${first}`);
      await assertAlive(`after round ${first + step}`);
      if (process.env.VELM_E2E_CHURN_TRACE) console.error(`# churn: ${first + step} rounds, ${(await visibleWindowTitles()).length} windows shown, ${memory()}`);
      if (first + step === WARMUP_ROUNDS) warm = webPrivateKiB();
    }
    if (warm !== null && ROUNDS - WARMUP_ROUNDS >= step) {
      const perRound = (webPrivateKiB() - warm) / 1024 / (ROUNDS - WARMUP_ROUNDS);
      assert.ok(perRound < MAX_GROWTH_MIB_PER_ROUND, `the web process grew ${perRound.toFixed(1)} MiB a round after the warm-up`);
    }
    await closeAllPads();
    await assertAlive('after the last round');
  });
});
