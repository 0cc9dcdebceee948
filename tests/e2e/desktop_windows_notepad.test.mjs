// Quick-note windows from the core's side: the standby pool that start-up fills, a pad shown from a
// page call and the pool refilled after it, pads per note, a pad returned when the pool is full,
// the close-latest request between two pads, and what was typed last surviving every way a pad
// goes: the window manager's close, the tray's Quit and the close of main with close-to-tray off.
import assert from 'node:assert/strict';
import { after, before, describe, it, test } from 'node:test';
import {
  TRAY_ITEM,
  clickTrayItem,
  makeHome,
  noteFiles,
  pollUntil,
  startApp,
  startWindowManager,
  tap,
} from './harness.mjs';

const notepadLabels = (labels) => labels.filter((label) => label.startsWith('notepad-'));

describe('quick-note windows', () => {
  let app;
  let mainHandle;

  before(async () => {
    app = await startApp({ name: 'desktop_windows_notepad', events: ['notepad:activate'] });
    // Standby pads may already be in the session: find main by its label.
    mainHandle = await app.switchToLabel('main');
  });

  after(async () => {
    await app?.stop();
  });

  async function labels() {
    await app.switchToWindow(mainHandle);
    const answer = await app.invoke('plugin:window|get_all_windows', {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value;
  }


  /** What the window says of itself, asked from its own page. */
  async function windowState(label, { find = 15000 } = {}) {
    // Back to main even when the window goes meanwhile: a closed note window leaves its web view
    // to the next one, and the driver would stay in that view, which then belongs to no window.
    try {
      await app.switchToLabel(label, { timeout: find });
      const ask = async (cmd) => {
        const answer = await app.invoke(`plugin:window|${cmd}`, {});
        assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
        return answer.value;
      };
      return {
        visible: await ask('is_visible'),
        onTop: await ask('is_always_on_top'),
        decorated: await ask('is_decorated'),
        url: await app.execute('return location.pathname + location.search;'),
        noteId: await app.execute("return new URLSearchParams(location.search).get('noteId');"),
      };
    } finally {
      await app.switchToWindow(mainHandle);
    }
  }

  const poolOf = async (count, message) =>
    pollUntil(async () => {
      const pads = notepadLabels(await labels());
      return pads.length === count ? pads : null;
    }, { timeout: 20000, message });

  it('start-up fills the pool with two hidden standby pads', async () => {
    const pads = await poolOf(2, 'the pool was not filled with two pads');
    for (const pad of pads) {
      const state = await windowState(pad);
      assert.equal(state.visible, false, `${pad} waits hidden`);
      assert.equal(state.url, '/index.html?view=notepad&standby=1');
      assert.equal(state.onTop, true);
      assert.equal(state.decorated, false);
    }
  });

  it('a page call shows a pooled pad at once, tells it so, and the pool is refilled', async () => {
    const pooled = notepadLabels(await labels());
    const opened = await app.invoke('open_notepad_window', {});
    assert.equal(opened.ok, true, JSON.stringify(opened));
    assert.ok(pooled.includes(opened.value), `${opened.value} came from the pool ${pooled}`);
    await app.waitForEvent('notepad:activate', (payload) => payload === opened.value);

    const state = await windowState(opened.value);
    assert.equal(state.visible, true);
    assert.equal(state.onTop, true);
    // The refill adds one new standby pad shortly after.
    const pads = await poolOf(3, 'the pool was not refilled after a pad was taken');
    const added = pads.filter((pad) => !pooled.includes(pad));
    assert.equal(added.length, 1, String(pads));
    assert.equal((await windowState(added[0])).visible, false);
    await app.switchToLabel(opened.value);
    await app.screenshot('pooled-pad-shown');
    await app.switchToWindow(mainHandle);

    // Back to the pool, which is full again: the pad is closed instead.
    const recycled = await app.invoke('recycle_notepad_window', { label: opened.value });
    assert.equal(recycled.ok, true, JSON.stringify(recycled));
    await pollUntil(async () => !(await labels()).includes(opened.value), {
      timeout: 15000,
      message: 'a pad returned to a full pool stayed open',
    });
    assert.equal(notepadLabels(await labels()).length, 2);
  });

  it('three requests at once: two pooled pads, a third one built, and the pool refilled twice', async () => {
    const pooled = await poolOf(2, 'the pool is not back at two pads');
    // Sent from the page in one turn: requests one after another through the driver can each
    // come later than the refill, which would then hand out the pad it had just added.
    const answers = await app.executeAsync(
      `const call = async () => JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'open_notepad_window', args: {} }))));
       return Promise.all([call(), call(), call()]);`,
    );
    for (const answer of answers) assert.equal(answer.ok, true, JSON.stringify(answer));
    const opened = answers.map((answer) => answer.value);
    assert.equal(new Set(opened).size, 3, String(opened));
    assert.equal(opened.filter((label) => pooled.includes(label)).length, 2, `${opened} / ${pooled}`);
    const pads = await poolOf(5, 'the pool was not refilled to two after two pads were taken');
    for (const label of pads.filter((pad) => !opened.includes(pad)))
      assert.equal((await windowState(label)).visible, false, `${label} is a new standby pad`);
    for (const label of opened) {
      const recycled = await app.invoke('recycle_notepad_window', { label });
      assert.equal(recycled.ok, true, JSON.stringify(recycled));
    }
    await poolOf(2, 'pads returned to a full pool were not closed');
  });

  it('the close-latest request goes to the newest editing pad, and not from a pad in pinned mode', async () => {
    const older = (await app.invoke('open_notepad_window', { noteId: 'older-note' })).value;
    const newer = (await app.invoke('open_notepad_window', { noteId: 'newer-note' })).value;
    await pollUntil(async () => (await windowState(newer)).visible && (await windowState(older)).visible, {
      timeout: 15000,
      message: 'the two pads did not show',
    });
    await app.switchToLabel(newer);
    await app.recordEvents(['notepad:close-requested']);

    // From the older pad in pinned mode: nothing is asked of anyone.
    await app.switchToLabel(older);
    await app.invoke('plugin:window|set_focus', {});
    assert.equal((await app.invoke('set_notepad_editing', { editing: false })).ok, true);
    await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
      timeout: 10000,
      message: 'the older pad did not take the focus',
    });
    assert.deepEqual(await app.invoke('close_latest_notepad', {}), { ok: true, value: null });
    await app.switchToLabel(newer);
    assert.deepEqual(await app.events('notepad:close-requested'), []);

    // Back in editing mode: the newer pad is asked to close, once.
    await app.switchToLabel(older);
    assert.equal((await app.invoke('set_notepad_editing', { editing: true })).ok, true);
    await app.invoke('plugin:window|set_focus', {});
    await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
      timeout: 10000,
      message: 'the older pad did not take the focus',
    });
    assert.deepEqual(await app.invoke('close_latest_notepad', {}), { ok: true, value: null });
    // The newer pad's page answers by saving and recycling itself; its window then leaves the screen.
    await pollUntil(async () => {
      if (!(await labels()).includes(newer)) return true;
      // A pad whose web view went on to another window has no page to ask: it is not shown.
      return (await windowState(newer, { find: 2000 }).catch(() => ({ visible: false }))).visible === false;
    }, { timeout: 15000, message: 'the newer pad was not closed by the request' });
    assert.equal((await windowState(older)).visible, true, 'the pad that asked stays');
  });

  it('a pad for a note is built once per note and keeps the note id in its address', async () => {
    const cases = [
      { noteId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301', label: 'notepad-3f2504e0-4f89-41d3-9a0c-0305e82c3301' },
      { noteId: 'my note & more', label: 'notepad-my-note---more' },
    ];
    for (const c of cases) {
      const first = await app.invoke('open_notepad_window', { noteId: c.noteId, bounds: null });
      assert.equal(first.ok, true, JSON.stringify(first));
      assert.equal(first.value, c.label);
      const again = await app.invoke('open_notepad_window', { noteId: c.noteId });
      assert.equal(again.value, c.label, 'the same note brings the same pad forward');
      assert.equal((await labels()).filter((label) => label === c.label).length, 1);
      const state = await windowState(c.label);
      assert.equal(state.noteId, c.noteId, 'the page reads back the id exactly');
      assert.equal(state.visible, true, 'brought forward by the second call');
    }
  });

  it('a close asked of a pad whose page is still starting is kept until the page listens', async () => {
    const made = await app.invoke('notes_create', { request: { title: 'Early close', content: 'kept as it was', category: '' } });
    assert.equal(made.ok, true, JSON.stringify(made));
    const label = `notepad-${made.value.id}`;
    // The close goes out in the same turn as the open's answer, long before the new page runs.
    const sent = await app.executeAsync(
      `const call = async (cmd, a) => JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd, args: a }))));
       const opened = await call('open_notepad_window', { noteId: args[0], bounds: null });
       const closed = opened.ok ? await call('plugin:event|emit_to', { target: opened.value, event: 'notepad:close-requested', payload: null }) : null;
       return { opened, closed };`,
      made.value.id,
    );
    assert.equal(sent.opened?.ok, true, JSON.stringify(sent));
    assert.equal(sent.opened.value, label);
    assert.equal(sent.closed?.ok, true, JSON.stringify(sent));
    // Asked once only, the pad must go: closed, or hidden back in the pool with its page emptied.
    // The new page starts hidden and shows itself once painted, so "gone" must hold a while.
    const closedNow = async () => {
      if (!(await labels()).includes(label)) return true;
      const { visible } = await windowState(label);
      await app.switchToLabel(label);
      const text = await app.execute("return document.querySelector('.notepad-content')?.value ?? null;");
      await app.switchToWindow(mainHandle);
      return !visible && text === '';
    };
    let held = 0;
    await pollUntil(async () => ((held = (await closedNow()) ? held + 1 : 0) >= 3), {
      timeout: 20000,
      interval: 700,
      message: 'the pad asked to close right after it opened stayed on screen',
    });
    const stored = await app.invoke('notes_get', { id: made.value.id });
    assert.equal(stored.ok, true, JSON.stringify(stored));
    assert.equal(stored.value.content, 'kept as it was', 'closing the untouched pad leaves its note as it was');
  });

  it('refuses bad bounds and unsafe note ids before any window is made', async () => {
    const before = await labels();
    const cases = [
      { args: { bounds: { x: 0, y: 0, width: -10, height: 200 } }, error: /invalid args `bounds` for command `open_notepad_window`: invalid value: integer `-10`, expected u32/ },
      { args: { noteId: '../x' }, error: null, code: 'unsafePath' },
    ];
    for (const c of cases) {
      const answer = await app.invoke('open_notepad_window', c.args);
      assert.equal(answer.ok, false, JSON.stringify(answer));
      if (c.error) assert.match(String(answer.error), c.error);
      else assert.equal(answer.error.code, c.code, JSON.stringify(answer.error));
    }
    const refused = await app.invoke('recycle_notepad_window', { label: 'main' });
    assert.equal(refused.ok, false, 'the main window is no quick-note window');
    assert.deepEqual((await labels()).sort(), before.sort());
    assert.equal((await windowState('main')).visible, true);
  });

  it('placed by bounds: the pad takes the rectangle it was given', async () => {
    const bounds = { x: 200, y: 150, width: 320, height: 280 };
    const opened = await app.invoke('open_notepad_window', { noteId: 'placed-note', bounds });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await app.switchToLabel(opened.value);
    const rect = await pollUntil(async () => {
      const size = await app.invoke('plugin:window|inner_size', {});
      const position = await app.invoke('plugin:window|outer_position', {});
      const got = { ...position.value, ...size.value };
      return got.width === bounds.width && got.height === bounds.height ? got : null;
    }, { timeout: 10000, message: 'the pad did not take the given size' });
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 320, height: 280 });
    await app.screenshot('placed-pad');
    await app.switchToWindow(mainHandle);
  });

  it('a pad resized and closed by its own button leaves its size behind for the next pad', async () => {
    const placed = 'notepad-placed-note';
    // Every other pad goes away first, so that no visible pad lends the next one its size.
    for (const label of notepadLabels(await labels()).filter((l) => l !== placed)) {
      const recycled = await app.invoke('recycle_notepad_window', { label });
      assert.equal(recycled.ok, true, JSON.stringify(recycled));
    }
    // Resized as its corner handle does it: the window itself changes size.
    await app.switchToLabel(placed);
    assert.equal((await app.invoke('plugin:window|set_size', { value: { width: 360, height: 300 } })).ok, true);
    await pollUntil(async () => {
      const size = (await app.invoke('plugin:window|inner_size', {})).value;
      return size.width === 360 && size.height === 300;
    }, { timeout: 10000, message: 'the pad did not take the new size' });
    await app.click('[data-testid="notepad-close"]');
    await pollUntil(() => {
      const config = app.home.readJson('config/velm-jotleaf/config.json');
      return config.surfaceWidth === 360 && config.surfaceHeight === 300;
    }, { timeout: 15000, message: 'the closed pad did not leave its size in config.json' });
    await app.switchToWindow(mainHandle);
    await pollUntil(async () => !(await windowState(placed, { find: 2000 }).catch(() => ({ visible: false }))).visible, {
      timeout: 15000,
      message: 'the pad stayed on screen',
    });

    // The next pad opens at the remembered size.
    const opened = await app.invoke('open_notepad_window', {});
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await app.switchToLabel(opened.value);
    await pollUntil(async () => {
      const size = (await app.invoke('plugin:window|inner_size', {})).value;
      return size.width === 360 && size.height === 300;
    }, { timeout: 10000, message: 'the next pad did not open at the remembered size' });
    await app.switchToWindow(mainHandle);
  });
});

// Each case types into a pad and at once ends it one way; the note file must hold every character
// typed, although the pad's own autosave waits 900 ms after the last key.
const endings = [
  {
    name: 'Alt+F4 on the pad',
    ends: false,
    end: async () => tap('Alt_L', 'F4'),
  },
  {
    name: 'Quit from the tray',
    ends: true,
    end: async (app) => clickTrayItem(app.env, app.appPid(), TRAY_ITEM.quit),
  },
  {
    name: 'closing main with close-to-tray off',
    ends: true,
    end: async (app, mainHandle) => {
      await app.switchToWindow(mainHandle);
      // The page may go before its answer does; only the ending matters.
      await app.invoke('plugin:window|close', {}).catch(() => undefined);
    },
  },
];

for (const ending of endings) {
  test(`what was just typed into a pad is saved by ${ending.name}`, async () => {
    const config = { globalShortcut: '', closeToTray: false, autostart: false, defaultViewMode: 'split', noteSurfaceAutoSave: true };
    const home = makeHome({ name: 'pad-ending', files: { 'config/velm-jotleaf/config.json': config } });
    const wm = await startWindowManager(home.env);
    let app;
    try {
      app = await startApp({ name: `pad-ending-${endings.indexOf(ending)}`, home });
      const mainHandle = await app.switchToLabel('main');
      const opened = await app.invoke('open_notepad_window', {});
      assert.equal(opened.ok, true, JSON.stringify(opened));
      await app.switchToLabel(opened.value);
      await app.waitFor('[data-testid="notepad-content"]', { timeout: 15000 });
      // The window manager's close goes to the window that has the focus.
      await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
        timeout: 15000,
        message: 'the pad did not get the focus',
      });
      const text = `typed right before ${ending.name}: 最后几个字`;
      await app.type('[data-testid="notepad-content"]', text);
      await ending.end(app, mainHandle);

      if (ending.ends) {
        await app.waitForExit({ timeout: 15000 });
      } else {
        await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {}).catch(() => ({ value: false }))).value === false, {
          timeout: 15000,
          message: 'the pad stayed on screen',
        });
      }
      const saved = noteFiles(home.dataDir).filter((entry) => entry.text.includes(text));
      assert.equal(saved.length, 1, `one note file holds every character typed: ${JSON.stringify(noteFiles(home.dataDir))}`);
      if (!ending.ends) {
        // Closed through its own page (to the pool, or closed when the pool is full); the run goes on.
        await app.switchToWindow(mainHandle);
        assert.notEqual(app.appPid(), null);
        assert.equal((await app.invoke('config_get')).ok, true);
        await app.screenshot('after-alt-f4');
      }
    } finally {
      await app?.stop({ keepHome: true });
      await wm.stop();
      home.remove();
    }
  });
}
