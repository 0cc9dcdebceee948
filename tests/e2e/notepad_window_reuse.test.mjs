// Note windows whose pages or web views are used again: a closed quick-note pad waits in the pool
// with its page and is reset when it is shown again, and a closed pad or tile leaves its web view
// to the next note window, which loads its page anew in it. Either way the next window must look
// and behave as a new one: none of the last note's title, text, undo history, window size, mode
// or focus may show. Rounds of a quick note, a pad for a note and a tile turned back into a pad,
// each typed into, resized and closed, are followed by the next of these.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';
import { isVisible } from './notepad_helpers.mjs';

const ROUNDS = 3;
const NEW_SIZE = { width: 260, height: 260 };

const field = (app, testId) =>
  app.execute(`return document.querySelector('[data-testid="${testId}"]')?.value ?? null;`);
const status = (app) => app.execute(`return document.querySelector('[data-testid="notepad-status"]')?.textContent ?? null;`);

/** Ctrl plus a key as real key presses, to the focused element of the current window. */
function pressCtrl(app, key) {
  const actions = [
    { type: 'keyDown', value: '\uE009' },
    { type: 'keyDown', value: key },
    { type: 'keyUp', value: key },
    { type: 'keyUp', value: '\uE009' },
  ];
  return app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

describe('note windows used again', () => {
  let app;
  let mainHandle;
  // The labels each web view (a WebDriver window handle) has served.
  const served = new Map();

  before(async () => {
    app = await startApp({
      name: 'notepad_window_reuse',
      files: configFile({ noteSurfaceAutoSave: true, rememberSurfaceSize: false }),
    });
    await mainWindowReady(app);
    mainHandle = await app.switchToLabel('main');
  });

  after(async () => {
    await app?.stop();
  });

  async function note(title, content) {
    await app.switchToWindow(mainHandle);
    const made = await app.invoke('notes_create', { request: { title, content, category: '' } });
    assert.equal(made.ok, true, JSON.stringify(made));
    return made.value;
  }

  /** Switches to the window, notes which web view serves it, and waits until it is shown. */
  async function enter(label) {
    const handle = await app.switchToLabel(label);
    if (!served.has(handle)) served.set(handle, new Set());
    served.get(handle).add(label);
    await pollUntil(() => isVisible(app), { timeout: 15000, message: `${label} was not shown` });
  }

  /** The pad shows exactly what a new pad for this note (or none) shows. */
  async function assertFresh(label, { title, content, statusText, focused = true }) {
    await app.waitFor('[data-testid="notepad-content"]', { timeout: 15000 });
    await pollUntil(async () => statusText.test(await status(app)), {
      timeout: 15000,
      message: `${label} did not start as ${statusText}`,
    });
    assert.equal(await field(app, 'notepad-title'), title, `${label}: title`);
    assert.equal(await field(app, 'notepad-content'), content, `${label}: text`);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="notepad-root"]')?.dataset.surfaceMode;`), 'pad');
    const size = await app.invoke('plugin:window|inner_size', {});
    assert.deepEqual(size.value, NEW_SIZE, `${label}: size`);
    // A new pad gives its text box the focus; so does one used again (a tile turned into a pad
    // is no new window and keeps the focus where it was).
    if (focused) {
      await pollUntil(
        () => app.execute(`return document.activeElement?.dataset.testid === 'notepad-content';`),
        { timeout: 10000, message: `${label}: the text box did not get the focus` },
      );
    } else {
      await app.click('[data-testid="notepad-content"]');
    }
    // Nothing typed in the pad before may come back through its undo history.
    await pressCtrl(app, 'z');
    await pressCtrl(app, 'z');
    assert.equal(await field(app, 'notepad-content'), content, `${label}: undo brought back old text`);
    assert.equal(await field(app, 'notepad-title'), title, `${label}: undo changed the title`);
  }

  /** Types, resizes, leaves the focus in the title and closes the pad with its own button. */
  async function useAndClose(label, words) {
    await app.type('[data-testid="notepad-title"]', `${words} title`);
    await app.type('[data-testid="notepad-content"]', ` ${words} text`);
    assert.equal((await app.invoke('plugin:window|set_size', { value: { width: 410, height: 330 } })).ok, true);
    await pollUntil(async () => (await app.invoke('plugin:window|inner_size', {})).value.width === 410, {
      timeout: 10000,
      message: `${label} did not take the new size`,
    });
    await app.click('[data-testid="notepad-title"]');
    await app.click('[data-testid="notepad-close"]');
    await pollUntil(async () => !(await isVisible(app).catch(() => false)), {
      timeout: 15000,
      message: `${label} stayed on screen`,
    });
    await app.switchToWindow(mainHandle);
  }

  it('quick notes, pads for notes and tiles turned into pads all start as new ones', async () => {
    for (let round = 0; round < ROUNDS; round += 1) {
      await app.switchToWindow(mainHandle);
      const quick = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
      assert.equal(quick.ok, true, JSON.stringify(quick));
      await enter(quick.value);
      await assertFresh(quick.value, { title: '', content: '', statusText: /^0 字 · 空$/ });
      await useAndClose(quick.value, `quick ${round}`);

      const padNote = await note(`Pad ${round}`, `pad body ${round}`);
      const pad = await app.invoke('open_notepad_window', { noteId: padNote.id, bounds: null });
      assert.equal(pad.ok, true, JSON.stringify(pad));
      await enter(pad.value);
      await assertFresh(pad.value, { title: `Pad ${round}`, content: `pad body ${round}`, statusText: / · 已打开$/ });
      await useAndClose(pad.value, `pad ${round}`);

      const tileNote = await note(`Tile ${round}`, `tile body ${round}`);
      const tile = await app.invoke('toggle_tile_window', { noteId: tileNote.id, bounds: null });
      assert.equal(tile.ok, true, JSON.stringify(tile));
      const tileLabel = `tile-${tileNote.id}`;
      await enter(tileLabel);
      await pollUntil(
        () => app.execute(`return document.querySelector('[data-testid="notepad-root"]')?.dataset.surfaceMode === 'tile';`),
        { timeout: 15000, message: `${tileLabel} did not show the tile` },
      );
      await app.execute(
        `window.dispatchEvent(new CustomEvent('velm-jotleaf:surface-action', { detail: { action: 'switchToPad' } }));`,
      );
      await assertFresh(tileLabel, { title: `Tile ${round}`, content: `tile body ${round}`, statusText: / · 已打开$/, focused: false });
      await useAndClose(tileLabel, `tile ${round}`);
    }
    await app.screenshot('after-reuse-rounds');
    // Both ways of using a window again were taken: a pooled pad shown again with its page, and
    // a web view that served one note window serving another.
    const labels = [...served.values()];
    assert.ok(labels.some((set) => set.size >= 2), `no web view served two windows: ${JSON.stringify(labels.map((s) => [...s]))}`);
  });
});
