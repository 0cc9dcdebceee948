// Where windows open, what holds the focus and what lies on top, under openbox: a pad opened for
// an imported file shows beside the main window, never over its buttons, and leaves the keyboard
// with it; a pad opened for a note takes the keyboard; a new tile opens beside the main window;
// the application's dialogs lie above its always-on-top pads and tiles; a tap on the title bar
// leaves no move running, while a press held and moved still moves the window; a new note puts
// the caret in its title.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BINARY, pollUntil, startApp, startWindowManager } from './harness.mjs';
import { configFile, mainWindowReady, answerOpenDialog } from './main_window_helpers.mjs';
import { BridgeClient, reducedEnv } from './mcp_helpers.mjs';

const KEYS = path.join(path.dirname(BINARY), 'velm-e2e-keys');

/** A pointer gesture through XTest: click (a tap, no time between press and release), press, move, release. */
function pointer(mode, point) {
  const run = spawnSync(KEYS, [mode, ...(point ? [String(Math.round(point.x)), String(Math.round(point.y))] : [])], {
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(run.status, 0, `velm-e2e-keys ${mode}: ${run.stderr}`);
}

/** `waiting`, or its failure with what `detail()` tells about the state it ended in. */
async function explained(waiting, detail) {
  try {
    return await waiting;
  } catch (error) {
    throw new Error(`${error.message}; ${JSON.stringify(await detail())}`);
  }
}

/** The managed windows from bottom to top, each with its title, as the window manager stacks them. */
function stacking() {
  const listed = spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8' }).stdout;
  const ids = (listed.split('#')[1] ?? '').split(',').map((id) => parseInt(id.trim(), 16)).filter(Number.isFinite);
  const titles = new Map(
    spawnSync('wmctrl', ['-l'], { encoding: 'utf8' })
      .stdout.split('\n')
      .filter(Boolean)
      .map((line) => {
        const [id, , , ...title] = line.split(/\s+/);
        return [parseInt(id, 16), title.join(' ')];
      }),
  );
  return ids.map((id) => ({ id, title: titles.get(id) ?? '' }));
}


const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('placement and focus', () => {
  let app;
  let wm;
  let mainHandle;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({
      name: 'desktop_windows_placement',
      files: { ...configFile({ locale: 'en-US', defaultViewMode: 'edit' }), 'config/velm-jotleaf/mcp-settings.json': { enabled: true } },
    });
    await mainWindowReady(app);
    mainHandle = await app.switchToLabel('main');
    await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
      timeout: 15000,
      message: 'the main window never had the focus',
    });
  });

  after(async () => {
    await app?.stop();
    wm?.stop();
  });

  /** Outer rectangle (physical pixels) and focus of the window whose page is current. */
  async function frame() {
    const at = (await app.invoke('plugin:window|outer_position', {})).value;
    const size = (await app.invoke('plugin:window|outer_size', {})).value;
    const focused = (await app.invoke('plugin:window|is_focused', {})).value;
    return { x: at.x, y: at.y, width: size.width, height: size.height, focused };
  }

  it('each imported file opens its pad beside the main window and leaves the focus there', async () => {
    const folder = path.join(app.home.root, 'imports');
    fs.mkdirSync(folder);
    const files = ['first.md', 'second.md'].map((name, i) => {
      const file = path.join(folder, name);
      fs.writeFileSync(file, `# Imported ${i + 1}\n\nbody ${i + 1}\n`);
      return file;
    });
    await app.switchToWindow(mainHandle);
    const main = await frame();
    assert.equal(main.focused, true);
    assert.ok(await answerOpenDialog(app, files));
    await app.click('[data-testid="import-files"]');
    const notes = await pollUntil(
      async () => {
        const list = (await app.invoke('notes_list')).value;
        const imported = list.filter((n) => n.title.startsWith('Imported'));
        return imported.length === 2 ? imported : null;
      },
      { timeout: 30000, message: 'the files were not imported' },
    );
    const pads = [];
    for (const note of notes) {
      await app.switchToLabel(`notepad-${note.id}`, { timeout: 20000 });
      await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {})).value === true, {
        timeout: 20000,
        message: `the pad of ${note.title} was not shown`,
      });
      // Shown and painted: the page has run its first show by now.
      await app.waitFor('[data-testid="notepad-content"]');
      pads.push({ title: note.title, ...(await frame()) });
    }
    await app.switchToWindow(mainHandle);
    const mainAfter = await frame();
    const buttons = await buttonsOnScreen();
    assert.ok(buttons.length >= 3, JSON.stringify(buttons));
    await app.screenshot('imported-pads');
    // Beside the main window where the screen has room; else never over its buttons.
    const room = mainAfter.x >= 260 + 16 || mainAfter.x + mainAfter.width + 16 + 260 <= 1280;
    for (const pad of pads) {
      if (room) assert.ok(!overlaps(pad, mainAfter), `${pad.title}'s pad ${JSON.stringify(pad)} lies over the main window ${JSON.stringify(mainAfter)}`);
      for (const b of buttons) {
        assert.ok(!overlaps(pad, b), `${pad.title}'s pad ${JSON.stringify(pad)} lies over ${b.id} ${JSON.stringify(b)}`);
      }
      assert.equal(pad.focused, false, `${pad.title}'s pad took the focus`);
    }
    assert.notDeepEqual([pads[0].x, pads[0].y], [pads[1].x, pads[1].y], 'the two pads lie exactly on each other');
    assert.equal(mainAfter.focused, true, 'the main window lost the focus to an imported pad');
    // The import button takes the next click, not the pad.
    assert.equal(await app.execute(`return document.querySelector('[data-testid="import-files"]').disabled;`), false);
  });

  /** The buttons of the library's top and the main window's toolbar, on the screen (physical pixels). */
  async function buttonsOnScreen() {
    const inner = (await app.invoke('plugin:window|inner_position', {})).value;
    const buttons = await app.execute(
      `const scale = devicePixelRatio;
       return ['note-search', 'new-note', 'import-files', 'settings-button', 'about-button']
         .map((id) => document.querySelector('[data-testid="' + id + '"]') ?? document.querySelector('[data-testid^="' + id + '"]'))
         .filter(Boolean)
         .map((el) => { const r = el.getBoundingClientRect(); return { id: el.dataset.testid, x: r.left * scale, y: r.top * scale, width: r.width * scale, height: r.height * scale }; });`,
    );
    return buttons.map((b) => ({ ...b, x: b.x + inner.x, y: b.y + inner.y }));
  }

  it('a pad opened for a note takes the keyboard and puts the caret in its text', async () => {
    await app.switchToWindow(mainHandle);
    await pollUntil(async () => (await frame()).focused, { message: 'the main window does not have the focus' });
    const note = (await app.invoke('notes_create', { request: { title: 'Focus me', content: 'text', category: '' } })).value;
    // Asked for again by an assistant's tool: no input of the application's own comes with it.
    const client = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    try {
      await client.initialize();
      const open = async () => {
        const opened = await client.call('open_note', { noteId: note.id });
        assert.equal(opened.isError, false, JSON.stringify(opened));
        return opened.structuredContent.windowLabel;
      };
      const takesTheKeyboard = async (label, what) => {
        await app.switchToLabel(label, { timeout: 20000 });
        await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
          timeout: 15000,
          message: `${what}: the note's pad never took the keyboard focus`,
        });
        await pollUntil(() => app.execute(`return document.activeElement?.dataset.testid === 'notepad-content';`), {
          message: `${what}: the caret is not in the pad's text`,
        });
      };
      // Asked for by a page (not for a file it imported): the pad takes the keyboard.
      const asked = await app.invoke('open_notepad_window', { noteId: note.id, bounds: null });
      assert.equal(asked.ok, true, JSON.stringify(asked.error));
      const label = asked.value;
      await takesTheKeyboard(label, 'a new pad');
      await app.screenshot('pad-focused');
      // The user clicks into the main window; the note is asked for again: its pad, still open
      // behind, comes forward and takes the keyboard back.
      await app.switchToWindow(mainHandle);
      const inner = (await app.invoke('plugin:window|inner_position', {})).value;
      const empty = await app.execute(
        `const r = document.querySelector('[data-testid="editor-empty"]').getBoundingClientRect();
         return { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };`,
      );
      pointer('click', { x: inner.x + empty.x, y: inner.y + empty.y });
      await pollUntil(async () => (await frame()).focused, { message: 'the click did not give the main window the focus' });
      assert.equal(await open(), label);
      await takesTheKeyboard(label, 'the pad brought forward');
    } finally {
      await client.kill();
    }
  });

  it('a new tile opens beside the main window, never over it', async () => {
    await app.switchToWindow(mainHandle);
    const main = await frame();
    const note = (await app.invoke('notes_create', { request: { title: 'Pin me', content: 'pinned', category: '' } })).value;
    const toggled = await app.invoke('toggle_tile_window', { noteId: note.id, bounds: null });
    assert.deepEqual(toggled, { ok: true, value: true });
    await app.switchToLabel(`tile-${note.id}`, { timeout: 20000 });
    await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {})).value === true, {
      timeout: 20000,
      message: 'the tile was not shown',
    });
    const tile = await frame();
    await app.screenshot('tile-placed');
    await app.switchToWindow(mainHandle);
    const room = main.x >= 260 + 16 || main.x + main.width + 16 + 260 <= 1280;
    if (room) assert.ok(!overlaps(tile, main), `the tile ${JSON.stringify(tile)} lies over the main window ${JSON.stringify(main)}`);
    for (const b of await buttonsOnScreen()) {
      assert.ok(!overlaps(tile, b), `the tile ${JSON.stringify(tile)} lies over ${b.id} ${JSON.stringify(b)}`);
    }
  });

  it("the application's dialogs lie above its pads and tiles, also a pad shown while one is open", async () => {
    await app.switchToWindow(mainHandle);
    const ours = (title) => title.startsWith('Velm 便签 Quick Note') || title.startsWith('Velm 便签 Pin Mode');
    const above = (title) => {
      const order = stacking();
      const at = order.findIndex((w) => w.title === title);
      const notes = order.map((w, i) => [w, i]).filter(([w]) => ours(w.title));
      return at >= 0 && notes.length > 0 && notes.every(([, i]) => i < at) ? order : null;
    };
    // Answered when the dialog closes; the page's call is not awaited here.
    await app.execute(
      `window.__dialogAnswer = undefined;
       const handler = window.webkit.messageHandlers.velm;
       (window.__velmReal ?? handler.postMessage.bind(handler))(JSON.stringify({ cmd: 'plugin:dialog|save', args: { options: { title: 'Export here' } } }))
         .then((answer) => (window.__dialogAnswer = answer));
       return true;`,
    );
    try {
      await explained(pollUntil(() => above('Export here'), { timeout: 15000, message: 'the save dialog is not above the pads and tiles' }), () => {
        const order = stacking();
        const props = (id) => spawnSync('xprop', ['-id', String(id), '_NET_WM_STATE', '_NET_WM_USER_TIME', 'WM_TRANSIENT_FOR', '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }).stdout;
        return { order, active: spawnSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }).stdout, props: order.map((w) => w.title + ': ' + props(w.id)) };
      });
      // A pad that comes up while the dialog is open (an import's, beside the window) goes under it.
      const note = (await app.invoke('notes_create', { request: { title: 'Late pad', content: 'late', category: '' } })).value;
      const late = await app.execute(
        `return window.__velmReal(JSON.stringify({ cmd: 'open_notepad_window', args: { noteId: arguments[0], bounds: null, focus: false } })).then(String);`,
        note.id,
      );
      assert.equal(JSON.parse(late).ok, true, late);
      await pollUntil(() => stacking().filter((w) => ours(w.title)).length >= 5, { timeout: 20000, message: 'the late pad was not shown' });
      await explained(pollUntil(() => above('Export here'), { timeout: 15000, message: 'a pad shown later lies over the save dialog' }), stacking);
    } finally {
      // Closed as its frame's close button would, so that the next steps find the windows free.
      const dialog = await pollUntil(() => stacking().find((w) => w.title === 'Export here'), { message: 'no save dialog' });
      spawnSync('wmctrl', ['-i', '-c', `0x${dialog.id.toString(16)}`]);
      await pollUntil(() => app.execute('return window.__dialogAnswer !== undefined;'), { message: 'the save dialog did not close' });
    }
  });

  it('a tap on the title bar leaves no move running; a press held and moved moves the window', async () => {
    await app.switchToWindow(mainHandle);
    await app.invoke('plugin:window|set_focus', {});
    // Each answer to a move request the page made, counted as it comes back.
    await app.execute(
      `const handler = window.webkit.messageHandlers.velm;
       window.__velmReal ??= handler.postMessage.bind(handler);
       const passOn = handler.postMessage;
       window.__moves = 0;
       handler.postMessage = (message) => {
         const answer = passOn(message);
         if (JSON.parse(message).cmd === 'plugin:window|start_dragging') Promise.resolve(answer).finally(() => (window.__moves += 1));
         return answer;
       };
       return true;`,
    );
    const onScreen = async (css) => {
      const inner = (await app.invoke('plugin:window|inner_position', {})).value;
      const r = await app.execute(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return { x: (r.left + Math.min(r.width / 2, 140)) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };`,
        css,
      );
      return { x: inner.x + r.x, y: inner.y + r.y };
    };
    const start = await frame();
    pointer('click', await onScreen('[data-testid="title-bar"] > span'));
    await pollUntil(() => app.execute('return window.__moves === 1;'), { message: 'the tap asked for no move' });
    // A move still running would carry the window along and swallow this click.
    const before = (await app.invoke('notes_list')).value.length;
    pointer('click', await onScreen('[data-testid="new-note"]'));
    await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, {
      timeout: 15000,
      message: 'the click after a tap on the title bar never reached the page',
    });
    const after = await frame();
    assert.deepEqual([after.x, after.y], [start.x, start.y], 'the tap moved the window');

    const from = await onScreen('[data-testid="title-bar"] > span');
    pointer('press', from);
    try {
      await pollUntil(() => app.execute('return window.__moves === 2;'), { message: 'the press asked for no move' });
      for (let step = 1; step <= 4; step += 1) pointer('move', { x: from.x + 15 * step, y: from.y + 10 * step });
    } finally {
      pointer('release');
    }
    // Edges of other windows may hold it back a little (openbox's resistance), never wholly.
    await explained(
      pollUntil(async () => {
        const moved = await frame();
        return moved.x > start.x + 20 && moved.y > start.y + 15;
      }, { message: 'the window did not follow the held press' }),
      async () => ({ now: await frame(), start }),
    );
  });

  it('"New note" puts the caret in the new note\'s title', async () => {
    await app.switchToWindow(mainHandle);
    const before = (await app.invoke('notes_list')).value.length;
    await app.click('[data-testid="new-note"]');
    await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, { message: 'no new note' });
    await pollUntil(() => app.execute(`return document.activeElement?.dataset.testid === 'note-title';`), {
      message: 'the focus did not go to the title',
    });
    await app.screenshot('new-note');
  });
});
