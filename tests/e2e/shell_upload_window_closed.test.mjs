// A window closed while the core reads what its page uploads, over and over: a pinned tile's page
// sends large bodies (raw ones and a body call in pieces, as the page's bridge sends them) and then
// has its own tile closed at once, so that the window, its web view and the requests go while
// their bodies are still being read. The application must stay up and answer the next window's
// uploads whole. VELM_E2E_UPLOAD_ROUNDS sets the number of rounds (CI runs a modest count;
// hundreds find rare faults, best in a build with AddressSanitizer or ThreadSanitizer).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { mainWindowReady } from './main_window_helpers.mjs';

const ROUNDS = Number(process.env.VELM_E2E_UPLOAD_ROUNDS ?? 8);
const MIB = 1 << 20;

describe('a window closed while its uploads are read', () => {
  let app;
  let pid;
  let mainHandle;
  let noteId;

  const alive = () => fs.existsSync(`/proc/${pid}`) && fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] !== 'Z';

  // The tile's page: uploads that the core takes a while to read, then its own close. Nothing is
  // awaited: the page goes with the window.
  const uploadAndClose = (id, round) =>
    app.execute(
      `const [id, round, mib] = arguments;
       const post = (cmd, body, headers) =>
         fetch('app://localhost/ipc/' + cmd, { method: 'POST', body, headers: { 'content-type': 'application/octet-stream', ...headers } })
           .catch(() => null);
       const raw = new Uint8Array((8 + (round % 3) * 8) * mib);
       raw.fill(round & 0xff);
       post('no_such_command', raw, {});
       // A body call of 3 MiB in pieces of 1 MiB, the last piece never sent.
       const json = new TextEncoder().encode('{}');
       const layout = json.byteLength + ',body:' + 3 * mib;
       const whole = new Uint8Array(json.byteLength + 3 * mib);
       whole.set(json, 0);
       for (let at = 0; at < 2 * mib; at += mib) {
         post('no_such_command', whole.subarray(at, at + mib), {
           'x-velm-call': 'raw', 'x-velm-parts': layout, 'x-velm-piece': 'up' + round + ':' + at });
       }
       window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'toggle_tile_window', args: { noteId: id, bounds: null } }));
       return true;`,
      id,
      round,
      MIB,
    );

  before(async () => {
    app = await startApp({ name: 'shell_upload_window_closed' });
    await mainWindowReady(app);
    pid = app.appPid();
    mainHandle = await app.command('GET', '/window');
    const made = await app.invoke('notes_create', { request: { title: 'Uploads', content: 'tile', category: '' } });
    assert.equal(made.ok, true, JSON.stringify(made));
    noteId = made.value.id;
  });

  after(async () => {
    await app?.stop();
  });

  it(`${ROUNDS} tiles closed while their large uploads are read`, async () => {
    const label = `tile-${noteId}`;
    for (let round = 0; round < ROUNDS; round += 1) {
      const opened = await app.invoke('toggle_tile_window', { noteId, bounds: null });
      assert.deepEqual(opened, { ok: true, value: true }, `round ${round}`);
      await app.switchToLabel(label);
      await pollUntil(() => app.execute('return !!window.__VELM_IPC__ && document.readyState === "complete";'), {
        message: `round ${round}: the tile's page did not load`,
      });
      await uploadAndClose(noteId, round);
      await app.switchToWindow(mainHandle);
      await pollUntil(async () => (await app.invoke('plugin:window|get_all_windows', {})).value?.includes(label) === false, {
        timeout: 20000,
        message: `round ${round}: the tile stayed open`,
      });
      assert.ok(alive(), `the application vanished in round ${round}`);
    }
    // The main window's own upload after all of it comes back whole.
    const echo = await app.invokeRaw('no_such_command', new Uint8Array(3 * MIB / 4));
    assert.equal(echo.ok, false);
    assert.match(JSON.stringify(echo.error), /not found/);
    const listed = await app.invoke('notes_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.ok(alive(), 'the application vanished after the last round');
  });
});
