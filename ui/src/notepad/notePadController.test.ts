import { KEYS_QUIET_MS } from '../note-editor/keysSettled';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { subscribeToasts, type ToastItem } from '../shell/toast';
import type { Note } from '../shell/types';
import { deliverEvent, FakePadCore, installFakeCore } from '../test-support/fakeCore';
import { NotePadController, type NotePadOptions, type PadKeyEvent } from './notePadController';

const LABEL = 'notepad-3f6c1d2e-0000-4000-8000-000000000001';

let core: FakePadCore;
let toasts: ToastItem[];
let stopToasts: () => void;
let controllers: NotePadController[];

beforeAll(async () => {
  await initI18n('zh-CN');
});

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakePadCore();
  installFakeCore(core, LABEL);
  controllers = [];
  toasts = [];
  stopToasts = subscribeToasts((item) => toasts.push(item));
});

afterEach(() => {
  for (const controller of controllers) controller.dispose();
  stopToasts();
  setBridge(null);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

/** Lets every answer of the fake core and every timer due within `ms` run. */
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

async function startPad(options: NotePadOptions = {}) {
  const controller = new NotePadController({ label: LABEL, standby: false, ...options });
  controllers.push(controller);
  await controller.start();
  await settle();
  return controller;
}

function key(init: Partial<PadKeyEvent> & { key: string }): PadKeyEvent & { prevented: boolean } {
  const event = {
    code: undefined,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    repeat: false,
    isComposing: false,
    prevented: false,
    ...init,
    preventDefault() {
      event.prevented = true;
    },
  };
  return event;
}

const ctrlS = () => key({ key: 's', code: 'KeyS', ctrlKey: true });
const errorToasts = () => toasts.filter((toast) => toast.type === 'error').map((toast) => toast.message);

describe('autosave', () => {
  it('creates the note 900 ms after the first letter, then updates it, and skips an unchanged save', async () => {
    const pad = await startPad();
    pad.setContent('a');
    await settle(899);
    expect(core.count('notes_create')).toBe(0);
    await settle(1);
    expect(core.callsOf('notes_create')).toEqual([
      { cmd: 'notes_create', args: { request: { title: '', content: 'a', category: '' } } },
    ]);
    expect(pad.getState()).toMatchObject({ noteId: 'note-1', status: 'saved' });

    pad.setTitle('Groceries');
    pad.setContent('ab');
    await settle(900);
    expect(core.callsOf('notes_update')).toEqual([
      {
        cmd: 'notes_update',
        args: {
          id: 'note-1',
          request: { title: 'Groceries', content: 'ab', category: '' },
          expectedUpdatedAt: '2026-01-01T10:00:01.000Z',
        },
      },
    ]);
    expect(core.count('notes_create')).toBe(1);

    const before = core.calls.length;
    const event = ctrlS();
    pad.handleKeyDown(event);
    await settle();
    expect(event.prevented).toBe(true);
    expect(core.calls.length).toBe(before);
    expect(pad.getState().status).toBe('saved');
    // The list of the open tab carries the saved note at once.
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['note-1']);
  });

  it('waits for the last change: each edit within 900 ms restarts the wait', async () => {
    const pad = await startPad();
    pad.setContent('a');
    await settle(600);
    pad.setContent('ab');
    await settle(600);
    expect(core.count('notes_create')).toBe(0);
    await settle(300);
    expect(core.callsOf('notes_create').map((call) => call.args.request)).toEqual([
      { title: '', content: 'ab', category: '' },
    ]);
  });

  it.each([
    { name: 'the setting is off', setup: (c: FakePadCore) => (c.config.noteSurfaceAutoSave = false), edit: (p: NotePadController) => p.setContent('text') },
    { name: 'only blanks were typed', setup: () => {}, edit: (p: NotePadController) => p.setContent('   \n') },
    { name: 'the note list is shown', setup: () => {}, edit: (p: NotePadController) => (p.setContent('text'), p.setTab('open')) },
    { name: 'the new-category box is open', setup: () => {}, edit: (p: NotePadController) => (p.openNewCategory(), p.setContent('text')) },
  ])('does not save by itself when $name', async ({ setup, edit }) => {
    setup(core);
    const pad = await startPad();
    edit(pad);
    await settle(2000);
    expect(core.count('notes_create')).toBe(0);
  });

  it('marks a failed save and retries 900 ms after the next change', async () => {
    const pad = await startPad();
    core.failures.set('notes_create', { code: 'io', message: 'disk full' });
    pad.setContent('a');
    await settle(900);
    expect(pad.getState().status).toBe('saveFailed');
    expect(errorToasts()).toEqual(['disk full']);
    core.failures.delete('notes_create');
    await settle(2000);
    expect(core.count('notes_create')).toBe(1);
    pad.setContent('ab');
    await settle(900);
    expect(core.count('notes_create')).toBe(2);
    expect(pad.getState()).toMatchObject({ status: 'saved', noteId: 'note-1' });
  });

  it('runs saves one after another, each with the text of its own start', async () => {
    const pad = await startPad({ initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    const release = core.hold('notes_create');
    pad.setContent('first');
    const first = pad.saveNote();
    await settle();
    pad.setContent('second');
    const second = pad.saveNote();
    await settle();
    expect(core.count('notes_create')).toBe(1);
    expect(core.count('notes_update')).toBe(0);
    release();
    await settle();
    await Promise.all([first, second]);
    expect(core.callsOf('notes_update').map((call) => call.args)).toEqual([
      { id: 'note-1', request: { title: '', content: 'second', category: '' }, expectedUpdatedAt: '2026-01-01T10:00:01.000Z' },
    ]);
    expect(core.keptVersions).toEqual([]);
    expect(pad.getState().status).toBe('saved');
  });
});

describe('the close shortcut', () => {
  function focusTextBox(text: string, selection: [number, number]) {
    const box = document.createElement('textarea');
    document.body.append(box);
    box.value = text;
    box.focus();
    box.setSelectionRange(...selection);
  }

  it.each([
    { name: 'Ctrl+X with text selected cuts', shortcut: 'Ctrl+X', event: { key: 'x', code: 'KeyX', ctrlKey: true }, selected: true, closes: false },
    { name: 'Ctrl+X with nothing selected closes', shortcut: 'Ctrl+X', event: { key: 'x', code: 'KeyX', ctrlKey: true }, selected: false, closes: true },
    { name: 'Ctrl+X on another layout closes', shortcut: 'Ctrl+X', event: { key: 'ч', code: 'KeyX', ctrlKey: true }, selected: false, closes: true },
    { name: 'Ctrl+Shift+X is another shortcut', shortcut: 'Ctrl+X', event: { key: 'X', code: 'KeyX', ctrlKey: true, shiftKey: true }, selected: false, closes: false },
    { name: 'an auto-repeated press does nothing', shortcut: 'Ctrl+X', event: { key: 'x', code: 'KeyX', ctrlKey: true, repeat: true }, selected: false, closes: false },
    { name: 'a press during composition does nothing', shortcut: 'Ctrl+X', event: { key: 'x', code: 'KeyX', ctrlKey: true, isComposing: true }, selected: false, closes: false },
    { name: 'an empty shortcut never closes', shortcut: '', event: { key: 'x', code: 'KeyX', ctrlKey: true }, selected: false, closes: false },
    { name: 'another shortcut closes even over a selection', shortcut: 'Alt+W', event: { key: 'w', code: 'KeyW', altKey: true }, selected: true, closes: true },
  ])('$name', async ({ shortcut, event, selected, closes }) => {
    core.config.closeNotepadShortcut = shortcut;
    const pad = await startPad();
    focusTextBox('some text', selected ? [0, 4] : [2, 2]);
    const press = key(event);
    pad.handleKeyDown(press);
    await settle();
    expect(core.count('close_latest_notepad')).toBe(closes ? 1 : 0);
    expect(press.prevented).toBe(closes);
  });

  it('is a pad shortcut: a tile ignores it, and a later settings change replaces it', async () => {
    const pad = await startPad({ initialMode: 'tile', initialNoteId: undefined });
    pad.handleKeyDown(key({ key: 'x', code: 'KeyX', ctrlKey: true }));
    await settle();
    expect(core.count('close_latest_notepad')).toBe(0);

    const other = await startPad();
    deliverEvent('config-changed', { closeNotepadShortcut: 'Ctrl+Q' });
    other.handleKeyDown(key({ key: 'x', code: 'KeyX', ctrlKey: true }));
    other.handleKeyDown(key({ key: 'q', code: 'KeyQ', ctrlKey: true }));
    await settle();
    expect(core.count('close_latest_notepad')).toBe(1);
  });
});

describe('the standby pool', () => {
  it('stays quiet while pooled and starts clean on its own activation only', async () => {
    const pad = await startPad({ standby: true });
    expect(core.count('config_get')).toBe(1);
    expect(core.count('notes_list')).toBe(0);
    expect(core.count('set_notepad_editing')).toBe(0);
    expect(core.count('plugin:window|show')).toBe(0);

    deliverEvent('notepad:activate', 'notepad-someone-else');
    await settle();
    expect(pad.getState().standby).toBe(true);

    core.lastCategory = 'Work';
    deliverEvent('notepad:activate', LABEL);
    await settle();
    expect(pad.getState()).toMatchObject({ standby: false, mode: 'pad', tab: 'new', status: 'empty', category: 'Work' });
    expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: true }]);
    expect(core.count('notes_list')).toBe(1);
    // The core has shown the window; the page only asks for the focus, which never maps a window.
    expect(core.count('plugin:window|show')).toBe(0);
    expect(core.count('plugin:window|set_focus')).toBe(1);
  });

  it('takes up an activation that was sent before its page listened', async () => {
    core.windowVisible = true;
    const pad = await startPad({ standby: true });
    await settle();
    expect(pad.getState().standby).toBe(false);
    expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: true }]);
    expect(core.count('notes_list')).toBe(1);
    // Its first paint comes after that activation: the core showed the window, and a show from
    // the page now could bring it back after the visibility toggle hid it.
    await pad.reveal();
    expect(core.count('plugin:window|show')).toBe(0);
  });

  it('closes on a request held for it while it took up an activation sent before its page listened', async () => {
    core.windowVisible = true;
    const pad = new NotePadController({ label: LABEL, standby: true });
    controllers.push(pad);
    const started = pad.start();
    deliverEvent('notepad:close-requested', null);
    await started;
    await settle(1000);
    expect(core.callsOf('recycle_notepad_window').map((call) => call.args)).toEqual([{ label: LABEL }]);
    expect(core.count('finish_notepad_close')).toBe(0);
    expect(pad.getState()).toMatchObject({ standby: true, closing: false });
  });

  it('is recycled on close and, activated again, writes a new note instead of the old one', async () => {
    const pad = await startPad();
    pad.setTitle('Old');
    pad.setContent('old text');
    await settle(900);
    expect(pad.getState().noteId).toBe('note-1');

    const closing = pad.closePad();
    expect(pad.closePad()).toBe(closing);
    await settle(200);
    await expect(closing).resolves.toBe(true);
    expect(core.callsOf('recycle_notepad_window').map((call) => call.args)).toEqual([{ label: LABEL }]);
    expect(pad.getState()).toMatchObject({ standby: true, noteId: null, title: '', content: '', status: 'empty', notes: [] });

    // A pooled page answers no close request and shows nothing of its last note.
    deliverEvent('notepad:close-requested', null);
    await settle();
    expect(core.count('finish_notepad_close')).toBe(1);

    deliverEvent('notepad:activate', LABEL);
    await settle();
    expect(pad.getState()).toMatchObject({ standby: false, closing: false, exiting: false, title: '', content: '' });
    pad.setContent('new text');
    await settle(900);
    expect(core.count('notes_update')).toBe(0);
    expect(core.callsOf('notes_create').map((call) => call.args.request)).toEqual([
      { title: 'Old', content: 'old text', category: '' },
      { title: '', content: 'new text', category: '' },
    ]);
  });
});

describe('changes the event describes', () => {
  it('applies a change of the list without reading it, and reads it for one nobody described', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad();
    const lists = core.callsOf('notes_list').length;
    const listed = pad.getState().notes[0];
    deliverEvent('notes-changed', {
      changed: [{ note: { ...listed, id: 'n2', title: 'Two', fileName: 'n2.md' }, place: 'first' }],
      removed: [],
    });
    await settle();
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['n2', 'n1']);
    deliverEvent('notes-changed', { changed: [], removed: ['n1'] });
    await settle();
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['n2']);
    expect(core.callsOf('notes_list')).toHaveLength(lists);
    deliverEvent('notes-changed', null);
    await settle();
    expect(core.callsOf('notes_list')).toHaveLength(lists + 1);
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['n1']);
  });
});

describe('late answers', () => {
  it('drops a note list that a clear has overtaken', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad();
    expect(pad.getState().notes).toHaveLength(1);
    const release = core.hold('notes_list');
    core.addNote('n2', 'Two', 'second');
    deliverEvent('notes-changed', null);
    await settle();
    pad.clear();
    release();
    await settle();
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['n1']);
  });

  it('drops a save answer that arrives after the pad was cleared', async () => {
    const pad = await startPad();
    const release = core.hold('notes_create');
    pad.setContent('draft');
    await settle(900);
    pad.clear();
    release();
    await settle();
    expect(pad.getState()).toMatchObject({ noteId: null, content: '', status: 'empty' });
    expect(pad.getState().notes).toEqual([]);
  });

  it('keeps the later of two category choices', async () => {
    core.categories = ['A', 'B'];
    const pad = await startPad({ initialAutoSave: false });
    const release = core.hold('notes_set_last_category');
    pad.chooseCategory('A');
    pad.chooseCategory('B');
    await settle();
    release();
    await settle();
    expect(pad.getState()).toMatchObject({ category: 'B', lastCategory: 'B', status: 'dirty' });
  });

  it('loads the note opened last from the list', async () => {
    core.addNote('n1', 'One', 'first');
    core.addNote('n2', 'Two', 'second');
    const pad = await startPad();
    const release = core.hold('notes_get');
    const first = pad.openFromList('n1');
    const second = pad.openFromList('n2');
    await settle(400);
    expect(pad.getState()).toMatchObject({ noteId: 'n2', title: 'Two', status: 'opened' });
    release();
    await settle(400);
    await Promise.all([first, second]);
    expect(pad.getState()).toMatchObject({ noteId: 'n2', title: 'Two', loading: false });
  });
});

describe('opening a note from the list', () => {
  it('stores an unsaved draft before replacing it', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    pad.setContent('draft that must not vanish');
    const opening = pad.openFromList('n1');
    await settle(400);
    await opening;
    expect(core.callsOf('notes_create').map((call) => call.args.request)).toEqual([
      { title: '', content: 'draft that must not vanish', category: '' },
    ]);
    expect(pad.getState()).toMatchObject({ noteId: 'n1', content: 'first', status: 'opened', tab: 'new' });
  });

  it('stays on the draft when storing it fails', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    core.failures.set('notes_create', { code: 'io', message: 'disk full' });
    pad.setContent('draft');
    await pad.openFromList('n1');
    expect(core.count('notes_get')).toBe(0);
    expect(pad.getState()).toMatchObject({ content: 'draft', status: 'saveFailed' });
  });
});

describe('closing', () => {
  it('keeps the pad open with its text when the closing save fails', async () => {
    const pad = await startPad({ initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    core.failures.set('notes_create', { code: 'io', message: 'disk full' });
    pad.setTitle('Keep me');
    pad.setContent('precious');
    const closing = pad.closePad();
    await settle(500);
    await expect(closing).resolves.toBe(false);
    expect(pad.getState()).toMatchObject({
      standby: false,
      closing: false,
      exiting: false,
      title: 'Keep me',
      content: 'precious',
      status: 'saveFailed',
    });
    expect(core.count('recycle_notepad_window')).toBe(0);
    expect(errorToasts()).toEqual(['disk full']);
  });

  it('restores the note when the core cannot take the pad back', async () => {
    const pad = await startPad();
    pad.setContent('text');
    await settle(900);
    core.failures.set('recycle_notepad_window', { code: 'window', message: 'window is gone' });
    const closing = pad.closePad();
    await settle(500);
    await expect(closing).resolves.toBe(false);
    expect(pad.getState()).toMatchObject({ standby: false, noteId: 'note-1', content: 'text', status: 'saved', closing: false });
    expect(pad.getState().notes.map((note) => note.id)).toEqual(['note-1']);
  });

  it.each([
    { mode: 'pad' as const, saveFails: false, finishes: false, recycles: 1 },
    { mode: 'pad' as const, saveFails: true, finishes: true, recycles: 0 },
    { mode: 'tile' as const, saveFails: false, finishes: true, recycles: 0 },
  ])('a close request in $mode mode (save fails: $saveFails) releases the core when it does not close', async ({ mode, saveFails, finishes, recycles }) => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialMode: mode, initialNoteId: 'n1' });
    pad.setContent('changed');
    if (saveFails) core.failures.set('notes_update', { code: 'io', message: 'disk full' });
    deliverEvent('notepad:close-requested', null);
    await settle(500);
    expect(core.count('finish_notepad_close')).toBe(finishes ? 1 : 0);
    expect(core.count('recycle_notepad_window')).toBe(recycles);
    expect(core.count('plugin:window|close')).toBe(0);
  });

  it('closes the window of a tile after saving it', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialMode: 'tile', initialNoteId: 'n1' });
    pad.setContent('edited on the tile');
    const closing = pad.closePad();
    await settle(500);
    await expect(closing).resolves.toBe(true);
    expect(core.callsOf('notes_update').map((call) => call.args.request)).toEqual([
      { title: 'One', content: 'edited on the tile', category: '' },
    ]);
    expect(core.count('plugin:window|close')).toBe(1);
    expect(core.count('recycle_notepad_window')).toBe(0);
  });
});

describe('the end of the run', () => {
  it.each([
    { label: 'a pad with text typed since its last save', mode: 'pad' as const, standby: false, edit: 'just typed', fails: false, saves: 'notes_create' },
    { label: 'a tile with an edit', mode: 'tile' as const, standby: false, edit: 'edited on the tile', fails: false, saves: 'notes_update' },
    { label: 'a pad whose save fails', mode: 'pad' as const, standby: false, edit: 'lost cause', fails: true, saves: 'notes_create' },
    { label: 'a pad with nothing typed', mode: 'pad' as const, standby: false, edit: null, fails: false, saves: null },
    { label: 'a standby pad', mode: 'pad' as const, standby: true, edit: null, fails: false, saves: null },
  ])('$label saves what it holds once the keys on their way are in, and then answers the core once', async ({ mode, standby, edit, fails, saves }) => {
    if (mode === 'tile') core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialMode: mode, standby, ...(mode === 'tile' ? { initialNoteId: 'n1' } : {}) });
    if (edit !== null) pad.setContent(edit);
    if (fails) core.failures.set('notes_create', { code: 'io', message: 'disk full' });
    // Well before the autosave would have run.
    await settle(100);
    deliverEvent('notepad:save-before-exit', null);
    await settle(KEYS_QUIET_MS);
    const cmds = core.calls.map((call) => call.cmd);
    expect(core.count('finish_exit_save')).toBe(1);
    if (saves) {
      expect(cmds.indexOf(saves)).toBeGreaterThanOrEqual(0);
      expect(cmds.indexOf(saves)).toBeLessThan(cmds.indexOf('finish_exit_save'));
      expect(core.callsOf(saves).at(-1)?.args.request).toMatchObject({ content: edit });
    } else {
      expect(core.count('notes_create') + core.count('notes_update')).toBe(0);
    }
    // The autosave it replaced does not run again afterwards.
    await settle(2000);
    expect(core.count('notes_create') + core.count('notes_update')).toBe(saves ? 1 : 0);
  });
});

describe('surface modes', () => {
  it('Ctrl+S turns a saved pad into a tile when saving returns to the pin; an autosave never does', async () => {
    core.config.tileSaveReturnsToPin = true;
    const pad = await startPad();
    pad.setContent('x');
    await settle(900);
    expect(pad.getState().mode).toBe('pad');
    pad.handleKeyDown(ctrlS());
    await settle(400);
    expect(pad.getState().mode).toBe('tile');
    expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: true }, { editing: false }]);
    expect(core.callsOf('plugin:window|set_always_on_top').map((call) => call.args)).toEqual([{ value: true }]);
  });

  it('leaving tile mode reports the note as unpinned; the window keeps its rectangle', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialMode: 'tile', initialNoteId: 'n1' });
    expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: false }]);
    window.dispatchEvent(new CustomEvent('velm-jotleaf:surface-action', { detail: { action: 'unknown' } }));
    const action = new CustomEvent('velm-jotleaf:surface-action', { detail: { action: 'switchToPad' } });
    pad.handleSurfaceAction(action);
    await settle(400);
    expect(pad.getState().mode).toBe('pad');
    expect(core.callsOf('plugin:event|emit').map((call) => call.args)).toEqual([
      { event: 'tile-window-unpinned', payload: 'n1' },
    ]);
    expect(core.bounds).toEqual({ x: 100, y: 80, width: 260, height: 260 });
    expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: false }, { editing: true }]);
  });

  it('pins a new pad only after storing it, and stays a pad when that fails', async () => {
    const pad = await startPad({ initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    core.failures.set('notes_create', { code: 'io', message: 'disk full' });
    await pad.pinToTile();
    expect(pad.getState().mode).toBe('pad');
    core.failures.delete('notes_create');
    const pinning = pad.pinToTile();
    await settle(400);
    await pinning;
    expect(pad.getState()).toMatchObject({ mode: 'tile', noteId: 'note-1' });
  });
});

describe('categories', () => {
  it('follows a rename of its category without marking the note unsaved', async () => {
    core.categories = ['Inbox', 'Work'];
    core.addNote('n1', 'One', 'first', 'Work');
    const pad = await startPad({ initialNoteId: 'n1' });
    expect(pad.getState()).toMatchObject({ category: 'Work', status: 'opened' });
    deliverEvent('categories-renamed', { oldName: 'Work', newName: 'Jobs' });
    await settle();
    expect(pad.getState()).toMatchObject({ category: 'Jobs', status: 'opened', categories: ['Inbox', 'Jobs'] });
  });

  it('chooses a category the core already has without showing an error', async () => {
    const pad = await startPad();
    core.categories = ['Made elsewhere'];
    pad.openNewCategory();
    await pad.createCategoryFromBox('  Made elsewhere ');
    await settle();
    expect(core.callsOf('categories_create').map((call) => call.args)).toEqual([{ name: 'Made elsewhere' }]);
    expect(errorToasts()).toEqual([]);
    expect(pad.getState()).toMatchObject({ category: 'Made elsewhere', newCategoryOpen: false, status: 'dirty' });
    expect(pad.getState().categories).toEqual(['Made elsewhere']);
  });

  it('shows why a category could not be made and keeps the box open', async () => {
    const pad = await startPad();
    core.failures.set('categories_create', { code: 'categoryNameInvalidChars', message: 'bad' });
    pad.openNewCategory();
    await pad.createCategoryFromBox('a/b');
    expect(errorToasts()).toEqual(['分类名不能包含特殊字符']);
    expect(pad.getState()).toMatchObject({ newCategoryOpen: true, category: '', creatingCategory: false });
  });

  it('takes the category the core filed the note under', async () => {
    core.categories = ['Draft'];
    core.categoryOnSave = (sent) => (sent === 'Draft' ? 'Drafts' : sent);
    const pad = await startPad();
    pad.chooseCategory('Draft');
    pad.setContent('x');
    await settle(900);
    expect(pad.getState()).toMatchObject({ category: 'Drafts', status: 'saved', categories: ['Drafts'] });
    const before = core.calls.length;
    pad.handleKeyDown(ctrlS());
    await settle();
    expect(core.calls.length).toBe(before);
  });

  it('leaves a category that is gone and marks the note unsaved', async () => {
    core.categories = ['Gone'];
    core.addNote('n1', 'One', 'first', 'Gone');
    const pad = await startPad({ initialNoteId: 'n1', initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    core.categories = [];
    deliverEvent('notes-changed', null);
    await settle();
    expect(pad.getState()).toMatchObject({ category: '', status: 'dirty' });
  });
});

describe('clearing', () => {
  it('asks first when there is text, and the question goes by itself after 4 s', async () => {
    const pad = await startPad({ initialAutoSave: false });
    pad.setContent('text');
    pad.requestClear();
    expect(pad.getState().clearConfirm).toBe(true);
    await settle(3999);
    expect(pad.getState().clearConfirm).toBe(true);
    await settle(1);
    expect(pad.getState()).toMatchObject({ clearConfirm: false, content: 'text' });
  });

  it('starts a new note in the last-used category and leaves the old one stored', async () => {
    core.addNote('n1', 'One', 'first', 'Work');
    core.lastCategory = 'Inbox';
    const pad = await startPad({ initialNoteId: 'n1' });
    pad.requestClear();
    pad.clear();
    await settle();
    expect(pad.getState()).toMatchObject({ noteId: null, title: '', content: '', category: 'Inbox', status: 'empty' });
    expect(core.notes.has('n1')).toBe(true);
    expect(core.count('notes_delete')).toBe(0);
  });
});

describe('copying', () => {
  it('puts the text, not the title, on the clipboard', async () => {
    const pad = await startPad({ initialAutoSave: false });
    pad.setTitle('Title');
    pad.setContent('body');
    await pad.copy();
    expect(core.callsOf('plugin:clipboard-manager|write_text').map((call) => call.args)).toEqual([{ text: 'body' }]);
    expect(pad.getState().status).toBe('copied');
  });

  it('says so when the clipboard is not available', async () => {
    const pad = await startPad({ initialAutoSave: false });
    core.failures.set('plugin:clipboard-manager|write_text', 'no clipboard');
    await pad.copy();
    expect(errorToasts()).toEqual(['当前环境不支持复制']);
  });
});

describe('dropped documents', () => {
  const file = (name: string, type: string) => new File(['bytes'], name, { type });

  function drop(pad: NotePadController, files: File[], target: EventTarget = document.body) {
    const event = {
      dataTransfer: { files, types: ['Files'] },
      target,
      defaultPrevented: false,
      stopped: false,
      preventDefault() {
        event.defaultPrevented = true;
      },
      stopPropagation() {
        event.stopped = true;
      },
    };
    pad.handleDrop(event as unknown as DragEvent, null);
    return event;
  }

  function importer(notes: Record<string, Note | Error>) {
    return vi.fn(async (dropped: File, _category: string) => {
      const result = notes[dropped.name];
      if (result instanceof Error) throw { code: 'documentEmpty', message: result.message };
      return result;
    });
  }

  const imported = (id: string): Note => ({
    id,
    title: 'Report',
    content: 'text',
    category: '',
    fileName: `${id}.md`,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    wordCount: 4,
  });

  it('imports a document, skips pictures with a warning and opens the note in a new pad', async () => {
    const importDocument = importer({ 'report.docx': imported('doc-1') });
    const pad = await startPad({ importDocument });
    const event = drop(pad, [file('report.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'), file('shot.png', 'image/png')]);
    expect(event.defaultPrevented).toBe(true);
    expect(event.stopped).toBe(true);
    await settle();
    expect(importDocument.mock.calls.map(([dropped, category]) => [dropped.name, category])).toEqual([['report.docx', '']]);
    expect(toasts.map((toast) => [toast.type, toast.message])).toEqual([
      ['warning', '未导入图片：shot.png；请单独拖入正文'],
      ['info', '正在转换文档…'],
    ]);
    expect(core.callsOf('open_notepad_window').map((call) => call.args)).toEqual([{ noteId: 'doc-1', bounds: null, focus: false }]);
    expect(pad.getState().dropImporting).toBe(false);
  });

  it('goes on after a file that fails, naming it', async () => {
    const importDocument = importer({ 'empty.txt': new Error('empty'), 'notes.md': imported('doc-2') });
    const pad = await startPad({ importDocument });
    drop(pad, [file('empty.txt', 'text/plain'), file('notes.md', 'text/markdown')]);
    await settle();
    expect(errorToasts()).toEqual(['empty.txt: empty']);
    expect(core.callsOf('open_notepad_window').map((call) => call.args.noteId)).toEqual(['doc-2']);
  });

  it('stores the draft first and refuses a drop while a save runs', async () => {
    const importDocument = importer({ 'a.md': imported('doc-3') });
    const pad = await startPad({ importDocument, initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    const release = core.hold('notes_create');
    pad.setContent('draft');
    void pad.saveNote();
    await settle();
    const refused = drop(pad, [file('a.md', 'text/markdown')]);
    expect(refused.defaultPrevented).toBe(true);
    expect(toasts.map((toast) => toast.message)).toEqual(['正在保存或导入，请稍后再拖入']);
    release();
    await settle();
    pad.setContent('draft, changed');
    drop(pad, [file('a.md', 'text/markdown')]);
    await settle();
    expect(core.callsOf('notes_update').map((call) => call.args.request)).toEqual([
      { title: '', content: 'draft, changed', category: '' },
    ]);
    expect(importDocument).toHaveBeenCalledTimes(1);
  });

  it('leaves pictures alone for the text box and ignores drops on a tile', async () => {
    const importDocument = importer({});
    const pad = await startPad({ importDocument });
    const box = document.createElement('textarea');
    document.body.append(box);
    const event = {
      dataTransfer: { files: [file('shot.png', 'image/png')], types: ['Files'] },
      target: box,
      defaultPrevented: false,
      preventDefault() {
        event.defaultPrevented = true;
      },
      stopPropagation: vi.fn(),
    };
    pad.handleDrop(event as unknown as DragEvent, box);
    expect(event.defaultPrevented).toBe(false);
    expect(event.stopPropagation).not.toHaveBeenCalled();

    const tile = await startPad({ importDocument, initialMode: 'tile' });
    const onTile = drop(tile, [file('a.md', 'text/markdown')]);
    await settle();
    expect(onTile.defaultPrevented).toBe(false);
    expect(importDocument).not.toHaveBeenCalled();
  });
});

describe('loading', () => {
  it('opens the note of its address and shows a failure once', async () => {
    core.addNote('n1', 'One', 'first', 'Work');
    core.failures.set('categories_list', { code: 'io', message: 'cannot read' });
    const pad = await startPad({ initialNoteId: 'n1' });
    expect(pad.getState()).toMatchObject({ noteId: 'n1', title: 'One', content: 'first', status: 'opened', loading: false });
    expect(errorToasts()).toEqual(['cannot read']);
    expect(core.count('notes_last_category')).toBe(0);
  });

  it('shows the window after the first paint, focused', async () => {
    const pad = await startPad();
    let focused = 0;
    pad.setFocusContent(() => (focused += 1));
    await pad.reveal();
    expect(core.count('plugin:window|show')).toBe(1);
    expect(core.count('plugin:window|set_focus')).toBe(1);
    expect(focused).toBeGreaterThanOrEqual(1);
  });
});

describe('two windows on one note', () => {
  /** Another window (the main window, say) saves the note, as the core then announces. */
  async function savedElsewhere(content: string) {
    await core.handle('notes_update', { id: 'n1', request: { title: 'One', content, category: '' } });
    deliverEvent('notes-changed', null);
    await settle();
  }

  it('a save over a version saved elsewhere names the version it held; the other text is kept and the user told', async () => {
    core.addNote('n1', 'One', 'first');
    const held = core.notes.get('n1')!.updatedAt;
    const pad = await startPad({ initialNoteId: 'n1', initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    pad.setContent('typed in the pad');
    await savedElsewhere('typed in the main window');
    // The pad's own edits stay on screen; nothing replaced them.
    expect(pad.getState()).toMatchObject({ content: 'typed in the pad', status: 'dirty' });
    await pad.saveNote();
    expect(core.callsOf('notes_update').at(-1)?.args).toMatchObject({ id: 'n1', expectedUpdatedAt: held });
    expect(core.keptVersions.map((note) => note.content)).toEqual(['typed in the main window']);
    expect(toasts.filter((toast) => toast.type === 'warning').map((toast) => toast.message)).toEqual([
      '这条笔记刚在另一个窗口中保存过；那一版已移到回收站，名为「One (replaced version).md」，这里的文字已保存',
    ]);
    expect(pad.getState().status).toBe('saved');
  });

  /** The pad stores its text; then a window that still held the version before saves over it. */
  async function padSavedThenOverwritten() {
    core.addNote('n1', 'One', 'first');
    const before = core.notes.get('n1')!.updatedAt;
    const pad = await startPad({ initialNoteId: 'n1' });
    pad.setContent('typed in the pad');
    await settle(900);
    const padVersion = core.notes.get('n1')!.updatedAt;
    expect(core.notes.get('n1')!.content).toBe('typed in the pad');
    await core.handle('notes_update', {
      id: 'n1',
      request: { title: 'One', content: 'typed in the main window', category: '' },
      expectedUpdatedAt: before,
    });
    deliverEvent('notes-changed', null);
    await settle();
    return { pad, padVersion };
  }

  it('the pad whose stored text another window saved over keeps it in view and says where it went', async () => {
    const { pad } = await padSavedThenOverwritten();
    expect(pad.getState()).toMatchObject({ content: 'typed in the pad', replaced: { keptAs: 'One (replaced version).md' } });
    // Nothing saves over the other window's text on its own while the user has not chosen.
    const updates = core.count('notes_update');
    pad.setContent('typed in the pad, more');
    await settle(5000);
    expect(core.count('notes_update')).toBe(updates);
    expect(pad.getState().content).toBe('typed in the pad, more');
  });

  it('keeping the pad text stores it again over the other window, whose text the store keeps in turn', async () => {
    const { pad, padVersion } = await padSavedThenOverwritten();
    await pad.keepMine();
    await settle();
    expect(core.callsOf('notes_update').at(-1)?.args).toMatchObject({
      request: { content: 'typed in the pad' },
      expectedUpdatedAt: padVersion,
    });
    expect(core.notes.get('n1')!.content).toBe('typed in the pad');
    expect(core.keptVersions.map((note) => note.content)).toEqual(['typed in the pad', 'typed in the main window']);
    expect(pad.getState().replaced).toBeNull();
  });

  it("taking the other window's version shows it; the pad text stays in the trash", async () => {
    const { pad } = await padSavedThenOverwritten();
    await pad.takeTheirs();
    await settle();
    expect(pad.getState()).toMatchObject({ content: 'typed in the main window', replaced: null, status: 'opened' });
    expect(core.keptVersions.map((note) => note.content)).toEqual(['typed in the pad']);
  });

  // The bar's button took the keys: each choice asks the view to give the box back the caret it
  // had at the click, and the keys.
  it.each([
    ['keep mine', (pad: NotePadController) => pad.keepMine()],
    ['take theirs', (pad: NotePadController) => pad.takeTheirs()],
  ])('%s gives the text box back the caret it had', async (_name, choose) => {
    const { pad } = await padSavedThenOverwritten();
    let caret = { start: 4, end: 9 };
    pad.setFocusContent(() => {}, () => caret);
    await choose(pad);
    caret = { start: 0, end: 0 }; // read at the click, not later
    await settle();
    expect(pad.getState().replaced).toBeNull();
    expect(pad.getState().caretRequest).toEqual({ start: 4, end: 9 });
  });

  it('a pad that only showed the replaced version follows the new one', async () => {
    core.addNote('n1', 'One', 'first');
    const shown = core.notes.get('n1')!.updatedAt;
    const pad = await startPad({ initialNoteId: 'n1' });
    deliverEvent('note-version-replaced', { id: 'n1', replacedUpdatedAt: shown, keptAs: 'x.md' });
    await savedElsewhere('typed in the main window');
    expect(pad.getState()).toMatchObject({ content: 'typed in the main window', replaced: null });
  });
  it('a pad without edits of its own shows the other save at once, so its next save replaces nothing', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialNoteId: 'n1', initialAutoSave: false });
    core.config.noteSurfaceAutoSave = false;
    await savedElsewhere('typed in the main window');
    expect(pad.getState()).toMatchObject({ content: 'typed in the main window', status: 'opened' });
    pad.setContent('typed in the main window, then in the pad');
    await pad.saveNote();
    expect(core.keptVersions).toEqual([]);
    expect(core.notes.get('n1')!.content).toBe('typed in the main window, then in the pad');
    expect(toasts.filter((toast) => toast.type === 'warning')).toEqual([]);
  });
});

describe('the note size', () => {
  const LIMIT = 16 * 1024 * 1024;

  it('a text past 16 MiB of UTF-8 shows the bar, stays, and is never sent; shortened, it saves again', async () => {
    core.addNote('n1', 'One', 'first');
    const pad = await startPad({ initialNoteId: 'n1' });
    // Fewer characters than the limit, more bytes.
    const wide = '中'.repeat(Math.floor(LIMIT / 3)) + 'ab';
    pad.setContent(wide);
    pad.setContent(wide + 'c');
    await settle(5000);
    expect(core.count('notes_update')).toBe(0);
    expect(pad.getState()).toMatchObject({ overLimit: true, status: 'dirty' });
    expect(toasts).toEqual([]);
    await pad.manualSave();
    expect(core.count('notes_update')).toBe(0);
    expect(pad.getState().status).toBe('saveFailed');
    expect(errorToasts()).toEqual(['笔记超过 16 MiB，无法保存']);
    // Closing keeps the pad open with its text, as any save that failed does.
    expect(await pad.closePad()).toBe(false);
    expect(pad.getState().content).toBe(wide + 'c');

    pad.setContent(wide.slice(0, -2));
    await settle(900);
    expect(pad.getState().overLimit).toBe(false);
    expect(core.notes.get('n1')!.content.length).toBe(wide.length - 2);
  });
});
