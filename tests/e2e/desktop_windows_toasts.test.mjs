// The main window's toasts under the application's always-on-top windows, under openbox: a tile
// laid over the toast stack's corner sends the stack to a place no tile covers; moved away, the
// stack goes back to its corner.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, startWindowManager } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('toasts beside always-on-top windows', () => {
  let app;
  let wm;
  let mainHandle;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ name: 'desktop_windows_toasts', files: configFile({ locale: 'en-US', defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    mainHandle = await app.switchToLabel('main');
  });

  after(async () => {
    await app?.stop();
    wm?.stop();
  });

  /** A toast in the main window (through the page's own listener of a shell warning); the stack's box in CSS pixels. */
  async function toast(text) {
    await app.switchToWindow(mainHandle);
    await app.execute(
      `window.__VELM_IPC__.deliver({ event: 'shortcut-register-failed', payload: arguments[0], target: null }); return true;`,
      text,
    );
    return pollUntil(
      () =>
        app.execute(
          `const stack = document.querySelector('.toast-stack');
           if (!stack || ![...stack.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes(arguments[0]))) return null;
           const r = stack.getBoundingClientRect();
           return { x: r.left, y: r.top, width: r.width, height: r.height, place: stack.dataset.toastPlace, viewport: { width: innerWidth, height: innerHeight } };`,
          text,
        ),
      { message: `the toast "${text}" was not shown` },
    );
  }

  /** The page of window `label` in the main page's CSS pixels. */
  async function pageOverMain(label) {
    await app.switchToLabel(label, { timeout: 20000 });
    const at = (await app.invoke('plugin:window|inner_position', {})).value;
    const size = (await app.invoke('plugin:window|inner_size', {})).value;
    await app.switchToWindow(mainHandle);
    const main = (await app.invoke('plugin:window|inner_position', {})).value;
    const scale = await app.execute('return devicePixelRatio;');
    return { x: (at.x - main.x) / scale, y: (at.y - main.y) / scale, width: size.width / scale, height: size.height / scale };
  }

  it('moves the stack off a tile that covers its corner, and back once the tile has gone', async () => {
    const usual = await toast('Nothing covers this');
    assert.equal(usual.place, 'usual');
    await app.screenshot('toast-usual');

    // A tile right over the stack's corner (the bounds are the screen's logical pixels).
    const main = (await app.invoke('plugin:window|inner_position', {})).value;
    const scale = await app.execute('return devicePixelRatio;');
    const note = (await app.invoke('notes_create', { request: { title: 'Over the toasts', content: 'pinned', category: '' } })).value;
    const bounds = { x: Math.round(main.x / scale + usual.x - 20), y: Math.round(main.y / scale + usual.y - 10), width: 300, height: 220 };
    assert.deepEqual(await app.invoke('toggle_tile_window', { noteId: note.id, bounds }), { ok: true, value: true });
    const label = `tile-${note.id}`;
    await app.switchToLabel(label, { timeout: 20000 });
    await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {})).value === true, {
      timeout: 20000,
      message: 'the tile was not shown',
    });
    const tile = await pageOverMain(label);
    assert.ok(overlaps(tile, usual), `the tile ${JSON.stringify(tile)} does not lie over the stack ${JSON.stringify(usual)}`);

    let moved;
    await pollUntil(
      async () => {
        moved = await toast(`Beside the tile ${Date.now()}`);
        return moved.place === 'moved' && !overlaps(moved, tile) ? moved : null;
      },
      { timeout: 15000, message: `the stack stays under the tile ${JSON.stringify(tile)}` },
    ).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(moved)}`);
    });
    assert.ok(moved.x >= 0 && moved.y >= 0 && moved.x + moved.width <= moved.viewport.width && moved.y + moved.height <= moved.viewport.height, JSON.stringify(moved));
    await app.screenshot('toast-beside-tile');

    // The tile closes: the stack goes back to its corner.
    assert.deepEqual(await app.invoke('toggle_tile_window', { noteId: note.id, bounds: null }), { ok: true, value: false });
    let back;
    await pollUntil(
      async () => {
        back = await toast(`Back in the corner ${Date.now()}`);
        return back.place === 'usual' ? back : null;
      },
      { timeout: 15000, message: 'the stack did not go back to its corner' },
    ).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(back)}`);
    });
    assert.deepEqual([back.x + back.width, back.y], [usual.x + usual.width, usual.y]);
  });
});
