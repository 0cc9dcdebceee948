// Pinned-note windows from the core's side: toggling a note's tile opens an always-on-top card
// window and closes it again, the main page hears "tile-window-closed", a tile is brought forward
// instead of doubled, bounds place it, a too small remembered size gives the minimum, and the
// windows carry the English titles.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { configFile } from './main_window_helpers.mjs';

describe('pinned-note windows', () => {
  let app;
  let mainHandle;
  let noteId;


  async function labels() {
    await app.switchToWindow(mainHandle);
    return (await app.invoke('plugin:window|get_all_windows', {})).value;
  }

  async function ask(label, cmd) {
    await app.switchToLabel(label);
    const answer = await app.invoke(`plugin:window|${cmd}`, {});
    await app.switchToWindow(mainHandle);
    assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.value;
  }

  before(async () => {
    app = await startApp({
      name: 'desktop_windows_tile',
      // A remembered size below the minimum: new note windows open at the minimum instead.
      files: configFile({ locale: 'en-US', surfaceWidth: 100, surfaceHeight: 100 }),
      events: ['tile-window-closed'],
    });
    mainHandle = await app.switchToLabel('main');
    const created = await app.invoke('notes_create', { request: { title: 'Pinned', content: 'Pinned text', category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    noteId = created.value.id;
  });

  after(async () => {
    await app?.stop();
  });

  it('toggling opens an always-on-top tile that its page shows, and toggling again closes it', async () => {
    const label = `tile-${noteId}`;
    const opened = await app.invoke('toggle_tile_window', { noteId, bounds: null });
    assert.deepEqual(opened, { ok: true, value: true });
    await pollUntil(() => ask(label, 'is_visible'), { timeout: 15000, message: 'the tile page did not show its window' });
    assert.equal(await ask(label, 'is_always_on_top'), true);
    assert.equal(await ask(label, 'is_decorated'), false);
    assert.deepEqual(await ask(label, 'inner_size'), { width: 220, height: 220 });
    await app.switchToLabel(label);
    assert.equal(await app.execute('return location.pathname + location.search;'), `/index.html?view=tile&noteId=${noteId}`);
    await app.screenshot('tile-open');
    await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签 Pin Mode'), {
      timeout: 10000,
      message: 'no window titled for English',
    });

    // A second open brings the same window forward: still one tile for the note.
    const again = await app.invoke('open_tile_window', { noteId });
    assert.deepEqual(again, { ok: true, value: label });
    assert.equal((await labels()).filter((l) => l.startsWith('tile-')).length, 1);

    await app.switchToWindow(mainHandle);
    const closed = await app.invoke('toggle_tile_window', { noteId, bounds: null });
    assert.deepEqual(closed, { ok: true, value: false });
    await pollUntil(async () => !(await labels()).includes(label), { timeout: 15000, message: 'the tile stayed open' });
    await app.waitForEvent('tile-window-closed', (payload) => payload === noteId);
  });

  it('bounds place and size a new tile in physical pixels', async () => {
    const bounds = { x: 300, y: 200, width: 340, height: 300 };
    const opened = await app.invoke('toggle_tile_window', { noteId, bounds });
    assert.deepEqual(opened, { ok: true, value: true });
    const label = `tile-${noteId}`;
    const size = await pollUntil(async () => {
      const got = await ask(label, 'inner_size');
      return got.width === bounds.width && got.height === bounds.height ? got : null;
    }, { timeout: 10000, message: 'the tile did not take the given size' });
    assert.deepEqual(size, { width: 340, height: 300 });
    await app.switchToLabel(label);
    await app.screenshot('tile-placed');
    await app.switchToWindow(mainHandle);
    assert.deepEqual(await app.invoke('toggle_tile_window', { noteId }), { ok: true, value: false });
    await pollUntil(async () => !(await labels()).includes(label), { timeout: 15000, message: 'the tile stayed open' });
  });

  it('note ids that differ only in replaced characters share one tile; unsafe ids are refused', async () => {
    assert.deepEqual(await app.invoke('toggle_tile_window', { noteId: 'shared note' }), { ok: true, value: true });
    assert.ok((await labels()).includes('tile-shared-note'));
    assert.deepEqual(await app.invoke('toggle_tile_window', { noteId: 'shared+note' }), { ok: true, value: false });
    await pollUntil(async () => !(await labels()).includes('tile-shared-note'), { timeout: 15000, message: 'the shared tile stayed' });
    await app.waitForEvent('tile-window-closed', (payload) => payload === 'shared-note');

    const refused = await app.invoke('toggle_tile_window', { noteId: 'a/b' });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.code, 'unsafePath', JSON.stringify(refused.error));
  });

  it('a quick-note pad is titled for English too', async () => {
    const opened = await app.invoke('open_notepad_window', {});
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签 Quick Note'), {
      timeout: 10000,
      message: 'no pad titled for English',
    });
  });
});
