import { subscribeToasts } from '../shell/toast';
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { translateBackendError } from '../shell/errors';
import { setBridge } from '../shell/ipc';
import { fakeCoreBridge } from '../test-support/testBridge';
import type { i18n as I18nInstance } from 'i18next';
import { MainWindow } from './MainWindow';
import { ConfirmLayer } from '../shell/confirm';
import { readSortMode, useMainWindowModel } from './useMainWindowModel';
import { beginMainStartup, takeMainStartup } from '../shell/startupLoad';
import type { Note } from '../notes/types';
import { AUTOSAVE_DELAY_MS } from '../notes/editingSession';
import { TYPED_TEXT_SETTLE_MS } from './useTypedText';
import { NOTE_EDITOR_SETTLE_MS } from '../note-editor/NoteEditor';
import { countCharacters } from '../notes/noteSummary';
import { textBoxOf } from '../note-editor/textBox';
import type { NoteEditorBox } from '../note-editor/noteEditorBox';
import '../test-support/editorDom';

// A small in-memory core behind the real page bridge: the view talks to it through the same
// command names and arguments it sends to the desktop core.
class FakeCore {
  notes = new Map<string, Note>();
  files = new Map<string, { text: string; mtime: number }>();
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  startupFile: string | null = null;
  /** The data folder the core answers a settings save with; null keeps the one sent. */
  savedDataDir: string | null = null;
  dialogAnswer: string | null = null;
  /** Holds a data-folder move's answer back until it settles. */
  moveGate: Promise<void> = Promise.resolve();
  /** Holds a note save's answer back until it settles. */
  updateGate: Promise<void> = Promise.resolve();
  /** When set, holds a note read's answer back until it settles. */
  readGate: Promise<void> | null = null;
  config = { defaultViewMode: 'edit', noteAutoSave: false, externalFileAutoSave: false, fontSize: 14, dataDir: '/data' };
  private seq = 0;

  addNote(id: string, title: string, content: string, updatedAt = '2026-01-01T10:00:00Z') {
    this.notes.set(id, {
      id,
      title,
      content,
      category: '',
      fileName: `${id}_${title}.md`,
      createdAt: updatedAt,
      updatedAt,
      wordCount: content.length,
    });
  }

  private meta(note: Note) {
    const { content, ...rest } = note;
    return { ...rest, preview: content.slice(0, 80) };
  }

  handle(cmd: string, args: Record<string, unknown>): unknown {
    this.calls.push({ cmd, args });
    const request = args.request as { title: string; content: string; category: string } | undefined;
    switch (cmd) {
      case 'config_get':
        return this.config;
      case 'config_save':
        return { ...(args.config as object), ...(this.savedDataDir ? { dataDir: this.savedDataDir } : {}) };
      case 'config_migrate_data_dir':
        return this.moveGate.then(() => ({ ...this.config, dataDir: `${args.newDataDir}/velm` }));
      case 'plugin:dialog|open':
        return this.dialogAnswer;
      case 'notes_list':
      case 'notes_initialize_order':
        return [...this.notes.values()].map((note) => this.meta(note));
      case 'categories_list':
        return [];
      case 'notes_get': {
        const note = this.notes.get(args.id as string);
        if (!note) throw { code: 'noteNotFound', message: `Note ${args.id} was not found` };
        return this.readGate ? this.readGate.then(() => note) : note;
      }
      case 'notes_create': {
        const id = `new-${++this.seq}`;
        this.addNote(id, request!.title, request!.content, '2026-02-01T10:00:00Z');
        return this.notes.get(id);
      }
      case 'notes_update': {
        const note = this.notes.get(args.id as string);
        if (!note) throw { code: 'noteNotFound', message: `Note ${args.id} was not found` };
        Object.assign(note, { title: request!.title, content: request!.content, updatedAt: '2026-03-01T10:00:00Z' });
        return this.updateGate.then(() => ({ ...note }));
      }
      case 'notes_delete':
        this.notes.delete(args.id as string);
        return null;
      case 'take_startup_file': {
        const path = this.startupFile;
        this.startupFile = null;
        return path;
      }
      case 'read_external_file': {
        const file = this.files.get(args.path as string);
        if (!file) throw 'No such file or directory (os error 2)';
        return file.text;
      }
      case 'get_file_modified_time': {
        const file = this.files.get(args.path as string);
        if (!file) throw 'No such file or directory (os error 2)';
        return file.mtime;
      }
      case 'save_external_file': {
        const file = this.files.get(args.path as string) ?? { text: '', mtime: 0 };
        this.files.set(args.path as string, { text: args.content as string, mtime: file.mtime + 1 });
        return null;
      }
      case 'images_get_base_dir':
        return '/data';
      case 'plugin:window|is_maximized':
        return false;
      default:
        return null;
    }
  }

  callsOf(cmd: string) {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

let core: FakeCore;
let i18n: I18nInstance;

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  core = new FakeCore();
  setBridge(fakeCoreBridge(core));
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

/**
 * Moves the page's clock on by `ms` in small steps, each one's timers run and the renders and
 * effects they cause done before the next step, as they are between the ticks of a real clock.
 */
async function elapse(ms: number) {
  for (let left = ms; left > 0; left -= 10) await act(() => vi.advanceTimersByTimeAsync(Math.min(10, left)));
}

const deliver = (event: string, payload: unknown = null) =>
  act(async () => {
    (globalThis as unknown as { __VELM_IPC__: { deliver(message: unknown): void } }).__VELM_IPC__.deliver({
      event,
      payload,
    });
  });

async function start() {
  render(
    <I18nextProvider i18n={i18n}>
      <MainWindow />
    </I18nextProvider>,
  );
  await waitFor(() => expect(screen.getByTestId('main-window').hasAttribute('data-loading')).toBe(false));
}

const editor = () => screen.getByTestId('note-editor') as HTMLTextAreaElement;
/** The engine's box of the body, and the element that takes its keys and pastes. */
const bodyBox = () => textBoxOf(screen.getByTestId('note-editor')) as NoteEditorBox;
const bodyContent = () => bodyBox().element;
const saveState = () => screen.getByTestId('save-state').getAttribute('data-state');
const type = (text: string) => fireEvent.change(editor(), { target: { value: text } });

describe('outside file changed on disk', () => {
  beforeEach(() => {
    core.files.set('/home/u/plan.md', { text: 'disk v1', mtime: 1 });
    core.startupFile = '/home/u/plan.md';
  });

  it('reloads silently when there are no unsaved edits', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('disk v1'));
    core.files.set('/home/u/plan.md', { text: 'disk v2', mtime: 2 });
    await waitFor(() => expect(editor().value).toBe('disk v2'), { timeout: 3000 });
    expect(saveState()).toBe('saved');
    expect(screen.queryByTestId('edit-conflict')).toBeNull();
  });

  it.each([
    ['keep mine', 'conflict-keep-mine', 'my edit', 'dirty'],
    ['take theirs', 'conflict-take-theirs', 'disk v2', 'saved'],
  ])('asks instead of replacing unsaved edits: %s', async (_name, button, text, state) => {
    await start();
    await waitFor(() => expect(editor().value).toBe('disk v1'));
    type('my edit');
    core.files.set('/home/u/plan.md', { text: 'disk v2', mtime: 2 });
    await waitFor(() => expect(screen.getByTestId('edit-conflict')).toBeTruthy(), { timeout: 3000 });
    expect(editor().value).toBe('my edit');
    fireEvent.click(screen.getByTestId(button));
    await waitFor(() => expect(screen.queryByTestId('edit-conflict')).toBeNull());
    expect(editor().value).toBe(text);
    expect(saveState()).toBe(state);
    expect(core.callsOf('save_external_file')).toHaveLength(0);
  });

  it('does not write over a change on disk that the watch has not seen yet', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('disk v1'));
    type('my edit');
    core.files.set('/home/u/plan.md', { text: 'disk v2', mtime: 2 });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId('edit-conflict')).toBeTruthy());
    expect(core.callsOf('save_external_file')).toHaveLength(0);
    expect(core.files.get('/home/u/plan.md')?.text).toBe('disk v2');
    // Once the user keeps their own text, the save goes through.
    fireEvent.click(screen.getByTestId('conflict-keep-mine'));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.files.get('/home/u/plan.md')?.text).toBe('my edit'));
  });

  it('does not take the time of a write that lands just after its own save as its own', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('disk v1'));
    // The other program writes between our save and our look at the file's time.
    const handle = core.handle.bind(core);
    let raced = false;
    core.handle = (cmd, args) => {
      const answer = handle(cmd, args);
      if (cmd === 'save_external_file' && !raced) {
        raced = true;
        core.files.set('/home/u/plan.md', { text: 'theirs', mtime: 9 });
      }
      return answer;
    };
    type('first edit');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('save_external_file')).toHaveLength(1));
    type('second edit');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId('edit-conflict')).toBeTruthy());
    expect(core.callsOf('save_external_file')).toHaveLength(1);
    expect(core.files.get('/home/u/plan.md')?.text).toBe('theirs');
  });

  it('keeps CRLF line ends of a file written that way', async () => {
    core.files.set('/home/u/plan.md', { text: 'a\r\nb\r\n', mtime: 1 });
    await start();
    await waitFor(() => expect(editor().value).toBe('a\nb\n'));
    type('a\nb\nc');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.files.get('/home/u/plan.md')?.text).toBe('a\r\nb\r\nc'));
    expect(saveState()).toBe('saved');
  });

  it('keeps mixed line ends of the lines an edit did not touch', async () => {
    core.files.set('/home/u/plan.md', { text: 'one\ntwo\r\nthree\n', mtime: 1 });
    await start();
    await waitFor(() => expect(editor().value).toBe('one\ntwo\nthree\n'));
    type('one\ntwo\nthree\nfour\n');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.files.get('/home/u/plan.md')?.text).toBe('one\ntwo\r\nthree\nfour\n'));
    expect(saveState()).toBe('saved');
    // A second edit is measured against what the first save wrote.
    type('zero\none\ntwo\nthree\nfour\n');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() =>
      expect(core.files.get('/home/u/plan.md')?.text).toBe('zero\none\ntwo\r\nthree\nfour\n'),
    );
  });

  it('disables delete for an outside file', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('disk v1'));
    expect((screen.getByTestId('delete-button') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('changes the event describes', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'first body', '2026-01-05T10:00:00Z');
    core.addNote('n2', 'Second', 'second body', '2026-01-01T10:00:00Z');
  });
  const entryOf = (id: string) => {
    const { content, ...rest } = core.notes.get(id)!;
    return { ...rest, preview: content.slice(0, 80) };
  };
  const rowTitles = () => screen.getAllByTestId('note-row').map((row) => row.textContent ?? '');
  const change = (changed: { id: string; place: string; after?: string }[], removed: string[] = []) => ({
    changed: changed.map(({ id, place, after }) => ({ note: entryOf(id), place, ...(after ? { after } : {}) })),
    removed,
  });

  it('applies a save, a new note and a delete of another window without reading the list', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    const lists = core.callsOf('notes_list').length;
    core.notes.set('n2', { ...core.notes.get('n2')!, title: 'Second again', content: 'edited', updatedAt: '2026-01-06T10:00:00Z' });
    await deliver('notes-changed', change([{ id: 'n2', place: 'first' }]));
    await waitFor(() => expect(rowTitles()[0]).toContain('Second again'));
    core.addNote('n3', 'Third', 'third body', '2026-01-07T10:00:00Z');
    await deliver('notes-changed', change([{ id: 'n3', place: 'first' }]));
    await waitFor(() => expect(rowTitles()).toHaveLength(3));
    // The open note saved elsewhere is taken again; a delete of it opens the first one left.
    core.notes.set('n1', { ...core.notes.get('n1')!, content: 'saved elsewhere' });
    await deliver('notes-changed', change([{ id: 'n1', place: 'same' }]));
    await waitFor(() => expect(editor().value).toBe('saved elsewhere'));
    core.notes.delete('n1');
    await deliver('notes-changed', change([], ['n1']));
    await waitFor(() => expect(editor().value).toBe('third body'));
    expect(rowTitles()).toHaveLength(2);
    expect(core.callsOf('notes_list')).toHaveLength(lists);
  });

  it('reads the list whole for a change that does not fit it, or one nobody described', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    const lists = core.callsOf('notes_list').length;
    core.addNote('n3', 'Third', 'third body', '2026-01-07T10:00:00Z');
    await deliver('notes-changed', change([{ id: 'n3', place: 'same' }]));
    await waitFor(() => expect(core.callsOf('notes_list')).toHaveLength(lists + 1));
    await waitFor(() => expect(rowTitles()).toHaveLength(3));
    await deliver('notes-changed', null);
    await waitFor(() => expect(core.callsOf('notes_list')).toHaveLength(lists + 2));
  });
});

describe('selected note leaves the list', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'first body', '2026-01-05T10:00:00Z');
    core.addNote('n2', 'Second', 'second body', '2026-01-01T10:00:00Z');
  });

  it('opens the first note when there were no unsaved edits', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    expect((screen.getByTestId('delete-button') as HTMLButtonElement).disabled).toBe(false);
    core.notes.delete('n1');
    await deliver('notes-changed');
    await waitFor(() => expect(editor().value).toBe('second body'));
  });

  it('keeps unsaved edits and offers to store them as a new note', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    type('precious edit');
    core.notes.delete('n1');
    await deliver('notes-changed');
    await waitFor(() => expect(screen.getByTestId('edit-conflict').getAttribute('data-kind')).toBe('removed'));
    expect(editor().value).toBe('precious edit');
    // Switching away is held back until the user decides.
    fireEvent.click(screen.getAllByTestId('note-row')[0]);
    expect(editor().value).toBe('precious edit');
    fireEvent.click(screen.getByTestId('conflict-keep-mine'));
    await waitFor(() => expect(core.callsOf('notes_create')).toHaveLength(1));
    expect(core.callsOf('notes_create')[0].args.request).toEqual({
      title: 'First',
      content: 'precious edit',
      category: '',
    });
    await waitFor(() => expect(screen.queryByTestId('edit-conflict')).toBeNull());
    expect(editor().value).toBe('precious edit');
  });

  it('discards the edits only when asked', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    type('throw away');
    core.notes.delete('n1');
    await deliver('notes-changed');
    await waitFor(() => expect(screen.getByTestId('edit-conflict')).toBeTruthy());
    fireEvent.click(screen.getByTestId('conflict-take-theirs'));
    await waitFor(() => expect(editor().value).toBe('second body'));
    expect(core.callsOf('notes_create')).toHaveLength(0);
  });
});

describe('saving', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'body');
  });

  it('autosaves 900 ms after the last change when the setting is on', async () => {
    core.config.noteAutoSave = true;
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    // The page's clock from here on: a save that came late could not pass for one that never came.
    vi.useFakeTimers();
    type('body 1');
    await elapse(500);
    type('body 12');
    // The text area hands its text over once the keys pause; the save waits 900 ms after that.
    await elapse(TYPED_TEXT_SETTLE_MS + AUTOSAVE_DELAY_MS - 1);
    expect(core.callsOf('notes_update')).toHaveLength(0);
    await elapse(1);
    expect(core.callsOf('notes_update')).toHaveLength(1);
    vi.useRealTimers();
    expect(core.callsOf('notes_update')[0].args).toEqual({
      id: 'n1',
      request: { title: 'First', content: 'body 12', category: '' },
      // The version the window opened.
      expectedUpdatedAt: '2026-01-01T10:00:00Z',
    });
    await waitFor(() => expect(saveState()).toBe('saved'));
  });

  it('keeps typing to the text area alone until a pause: no save while keys come, then the whole text once', async () => {
    core.config.noteAutoSave = true;
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    const counter = screen.getByTestId('note-meta');
    // Keys 100 ms apart for 1.3 s: longer than the autosave's wait, each within it of the last.
    vi.useFakeTimers();
    let text = 'body';
    for (let i = 0; i < 13; i += 1) {
      text += String(i % 10);
      type(text);
      await elapse(100);
    }
    expect(core.callsOf('notes_update')).toHaveLength(0);
    expect(saveState()).toBe('dirty');
    await elapse(2000);
    expect(core.callsOf('notes_update')).toHaveLength(1);
    vi.useRealTimers();
    expect((core.callsOf('notes_update')[0].args.request as { content: string }).content).toBe(text);
    expect(editor().value).toBe(text);
    // The counts follow the text once it was handed over.
    expect(counter.textContent).toContain(String(text.length));
    await waitFor(() => expect(saveState()).toBe('saved'));
  }, 20000);

  it('shows each save state in the indicator and the save button: saved, dirty, saving, saved, error', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    const button = () => screen.getByTestId('save-button') as HTMLButtonElement;
    const shown = () => [saveState(), screen.getByTestId('save-state').textContent, button().disabled];
    expect(shown()).toEqual(['saved', '已保存', false]);
    type('body a');
    await waitFor(() => expect(shown()).toEqual(['dirty', '未保存', false]));
    let release!: () => void;
    core.updateGate = new Promise((resolve) => {
      release = resolve;
    });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(shown()).toEqual(['saving', '保存中', true]));
    core.updateGate = Promise.resolve();
    release();
    await waitFor(() => expect(shown()).toEqual(['saved', '已保存', false]));
    type('body ab');
    core.handle = ((original) => (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'notes_update') throw { code: 'io', message: 'disk full' };
      return original(cmd, args);
    })(core.handle.bind(core));
    fireEvent.click(button());
    await waitFor(() => expect(shown()).toEqual(['error', '保存失败', false]));
  });

  it('keys typed while a save is on its way keep the note unsaved and go with the next save', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    type('body a');
    let release!: () => void;
    core.updateGate = new Promise((resolve) => {
      release = resolve;
    });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(1));
    // Typed now, not yet handed over by the text area when the answer comes.
    type('body ab');
    core.updateGate = Promise.resolve();
    release();
    await waitFor(() => expect(saveState()).toBe('dirty'));
    vi.useFakeTimers();
    // Autosave is off: no wait makes the note saved by itself.
    await elapse(5000);
    expect(saveState()).toBe('dirty');
    expect(core.callsOf('notes_update')).toHaveLength(1);
    vi.useRealTimers();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(2));
    expect((core.callsOf('notes_update')[1].args.request as { content: string }).content).toBe('body ab');
    await waitFor(() => expect(saveState()).toBe('saved'));
  }, 20000);

  it('loses no title key: the title is handed over once its keys pause, and Ctrl+S or a switch of note takes it first', async () => {
    core.addNote('n2', 'Second', 'other', '2025-12-01T10:00:00Z');
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    const title = () => screen.getByTestId('note-title') as HTMLInputElement;
    const typeTitle = (text: string) => fireEvent.change(title(), { target: { value: text } });
    const barTitle = () => screen.getByTestId('window-title').textContent;
    const saved = (n: number) => core.callsOf('notes_update')[n].args.request as { title: string; content: string };
    // Typed, and saved at once: the save takes the key not yet handed over.
    typeTitle('First p');
    expect(saveState()).toBe('dirty');
    expect(barTitle()).toBe('First');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(1));
    expect(saved(0)).toMatchObject({ title: 'First p', content: 'body' });
    expect(barTitle()).toBe('First p');
    // Title and body typed, then another note at once: both go with the note they were typed in.
    typeTitle('First plan');
    type('body edited');
    fireEvent.click(screen.getByText('Second'));
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(2));
    expect(core.callsOf('notes_update')[1].args.id).toBe('n1');
    expect(saved(1)).toMatchObject({ title: 'First plan', content: 'body edited' });
    await waitFor(() => expect(title().value).toBe('Second'));
    expect(editor().value).toBe('other');
    expect(core.notes.get('n2')!.title).toBe('Second');
    // Keys that pause are handed over: the bar shows them, and the note stays unsaved.
    typeTitle('Second draft');
    expect(barTitle()).toBe('Second');
    await waitFor(() => expect(barTitle()).toBe('Second draft'), { timeout: 2000 });
    expect(saveState()).toBe('dirty');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(3));
    expect(core.callsOf('notes_update')[2].args.id).toBe('n2');
    expect(saved(2)).toMatchObject({ title: 'Second draft', content: 'other' });
  }, 20000);

  it('keeps edits unsaved with autosave off until Ctrl+S, which saves even unchanged text', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(1));
    type('edited');
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(core.callsOf('notes_update')).toHaveLength(1);
    expect(saveState()).toBe('dirty');
  });

  it('shows a failed save and keeps the text', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    type('edited');
    core.notes.delete('n1');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(saveState()).toBe('error'));
    expect(editor().value).toBe('edited');
  });
});

describe('the body editor', () => {
  const large = (mark: string) => `${mark}\n${'x'.repeat(200_000)}`;
  const engine = bodyBox;
  /** Types at the start as the engine takes a key: one change, marked as typing. */
  const typeKey = (text: string) => {
    const box = engine();
    act(() => box.view.dispatch({ changes: { from: 0, insert: text }, selection: { anchor: text.length }, userEvent: 'input.type' }));
  };
  // A thousand lines: under jsdom, which measures no heights, every line is in the DOM, and a
  // change of many lines costs DOM time that grows with the square of their number.
  const pasted = Array.from({ length: 1000 }, (_, i) => `pasted line ${i}`).join('\n');
  const undoButton = () => screen.getByTitle(i18n.t('main.editor.undo'));
  const redoButton = () => screen.getByTitle(i18n.t('main.editor.redo'));
  const savedContent = () => (core.callsOf('notes_update').at(-1)!.args.request as { content: string }).content;
  const save = async (count: number) => {
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(count));
    return savedContent();
  };

  it('is one engine at every size, named and marked as the text area was', async () => {
    core.addNote('big', 'Big', large('a'), '2026-01-02T10:00:00Z');
    core.addNote('small', 'Small', 'small body', '2026-01-01T10:00:00Z');
    await start();
    await waitFor(() => expect(screen.getByTestId('note-title')).toHaveProperty('value', 'Big'));
    for (const [name, text] of [['Big', large('a')], ['Small', 'small body']]) {
      if (name === 'Small') fireEvent.click(screen.getByText('Small'));
      await waitFor(() => expect(editor().value).toBe(text));
      const box = screen.getByRole('textbox', { name: i18n.t('main.editor.contentPlaceholder') });
      expect(box.getAttribute('aria-multiline')).toBe('true');
      expect(textBoxOf(box)).toBe(engine());
      expect(box).toBe(screen.getByTestId('note-editor'));
      expect(box.hasAttribute('data-capture-export-body')).toBe(true);
      expect(box.dataset.tabIndent).toBe('true');
    }
  });

  it('takes the caret from the title with Enter', async () => {
    core.addNote('n1', 'First', 'body');
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    const title = screen.getByTestId('note-title');
    title.focus();
    fireEvent.keyDown(title, { key: 'Enter' });
    expect(document.activeElement).toBe(screen.getByTestId('note-editor'));
  });

  it('loses nothing typed: Ctrl+S right after a key, and a switch of note, save the text typed', async () => {
    core.addNote('big', 'Big', large('a'), '2026-01-02T10:00:00Z');
    core.addNote('other', 'Other', 'other', '2026-01-01T10:00:00Z');
    await start();
    await waitFor(() => expect(editor().value).toBe(large('a')));
    typeKey('1');
    // The text is not read back per key, yet the note is marked as edited at once.
    expect(saveState()).toBe('dirty');
    expect(await save(1)).toBe(`1${large('a')}`);
    typeKey('2');
    fireEvent.click(screen.getByText('Other'));
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(2));
    expect(savedContent()).toBe(`21${large('a')}`);
    await waitFor(() => expect(editor().value).toBe('other'));
    expect(core.notes.get('big')!.content).toBe(`21${large('a')}`);
  });

  it('hands the text over once typing pauses, for autosave', async () => {
    core.config.noteAutoSave = true;
    core.addNote('big', 'Big', large('a'));
    await start();
    await waitFor(() => expect(editor().value).toBe(large('a')));
    typeKey('k');
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(1), { timeout: 3000 });
    expect(savedContent()).toBe(`k${large('a')}`);
    await waitFor(() => expect(saveState()).toBe('saved'));
  });

  it("gives a large note's counts and preview a paste at once: the editor's wait for a pause is the only one", async () => {
    core.addNote('big', 'Big', large('a'));
    await start();
    await waitFor(() => expect(editor().value).toBe(large('a')));
    const counter = screen.getByTestId('note-meta');
    vi.useFakeTimers();
    engine().setSelectionRange(0, 0);
    fireEvent.paste(engine().element, { clipboardData: { items: [], getData: () => `${pasted}\n` } });
    // One frame for the editor to show it, and the hand-over after it: far inside a typing pause.
    const withPaste = countCharacters(`${pasted}\n${large('a')}`);
    await elapse(60);
    expect(counter.textContent).toContain(`${withPaste} `);
    // Typing still waits for its pause, and after it the counts follow at once.
    typeKey('k');
    await elapse(60);
    expect(counter.textContent).toContain(`${withPaste} `);
    await elapse(NOTE_EDITOR_SETTLE_MS);
    expect(counter.textContent).toContain(`${withPaste + 1} `);
    vi.useRealTimers();
  });

  it('takes a large paste as one step, which one undo takes back and one redo brings again', async () => {
    core.addNote('n1', 'First', 'before after');
    await start();
    await waitFor(() => expect(editor().value).toBe('before after'));
    engine().setSelectionRange(7, 12);
    fireEvent.paste(engine().element, { clipboardData: { items: [], getData: () => pasted.replace(/\n/g, '\r\n') } });
    expect(saveState()).toBe('dirty');
    expect(await save(1)).toBe(`before ${pasted}`);
    fireEvent.click(undoButton());
    expect(await save(2)).toBe('before after');
    fireEvent.click(redoButton());
    expect(await save(3)).toBe(`before ${pasted}`);
  });

  it('takes a toolbar edit over a large selection as one step', async () => {
    core.addNote('n1', 'First', `top\n${pasted}`);
    await start();
    await waitFor(() => expect(editor().value).toBe(`top\n${pasted}`));
    engine().setSelectionRange(4, 4 + pasted.length);
    fireEvent.click(screen.getByTitle(i18n.t('main.toolbar.quote')));
    const quoted = pasted
      .split('\n')
      .map((line) => `> ${line}`)
      .join('\n');
    expect(await save(1)).toBe(`top\n${quoted}`);
    fireEvent.click(undoButton());
    expect(await save(2)).toBe(`top\n${pasted}`);
  });
});

describe('start-up load asked for by the page before the view', () => {
  afterEach(() => {
    takeMainStartup('modified');
    window.localStorage.removeItem('note-directory-sort-mode');
  });

  const counts = () => ({
    config: core.callsOf('config_get').length,
    list: core.callsOf('notes_list').length + core.callsOf('notes_initialize_order').length,
    categories: core.callsOf('categories_list').length,
  });

  it('an answer already in is in the first frame, and nothing is asked twice', async () => {
    core.addNote('n1', 'First', 'first body', '2026-01-05T10:00:00Z');
    core.addNote('n2', 'Second', 'second body', '2026-01-04T10:00:00Z');
    const early = beginMainStartup();
    await Promise.all([early.list, early.categories]);
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow />
      </I18nextProvider>,
    );
    // Drawn by the first render, before any answer is awaited.
    expect(screen.getAllByTestId('note-row').map((row) => row.dataset.noteId)).toEqual(['n1', 'n2']);
    await waitFor(() => expect(screen.getByTestId('main-window').hasAttribute('data-loading')).toBe(false));
    expect(editor().value).toBe('first body');
    expect(counts()).toEqual({ config: 1, list: 1, categories: 1 });
    // The first note is asked for after the list.
    const order = core.calls.map((call) => call.cmd);
    expect(order.indexOf('notes_get')).toBeGreaterThan(order.indexOf('notes_list'));
  });

  it("draws the list's first frame without the editor, which comes with the first note and then stays", async () => {
    core.addNote('n1', 'First', 'first body', '2026-01-05T10:00:00Z');
    core.addNote('n2', 'Second', 'second body', '2026-01-04T10:00:00Z');
    const early = beginMainStartup();
    await Promise.all([early.list, early.categories]);
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow />
      </I18nextProvider>,
    );
    expect(screen.getAllByTestId('note-row')).toHaveLength(2);
    expect(screen.queryByTestId('work-area')).toBeNull();
    expect(document.querySelector('.editor-card')).not.toBeNull();
    await waitFor(() => expect(screen.getByTestId('main-window').hasAttribute('data-loading')).toBe(false));
    const box = editor();
    expect(box.value).toBe('first body');
    // Another note's opening (the view loading again) keeps the same editor.
    let gate = () => {};
    core.readGate = new Promise((resolve) => (gate = resolve));
    fireEvent.click(screen.getAllByTestId('note-row')[1]);
    await waitFor(() => expect(screen.getByTestId('main-window').hasAttribute('data-loading')).toBe(true));
    expect(editor()).toBe(box);
    gate();
    await waitFor(() => expect(editor().value).toBe('second body'));
    expect(editor()).toBe(box);
  });

  it('an answer still on its way is taken when it comes, without asking again', async () => {
    core.addNote('n1', 'First', 'first body');
    beginMainStartup();
    await start();
    expect(screen.getAllByTestId('note-row').map((row) => row.dataset.noteId)).toEqual(['n1']);
    expect(counts()).toEqual({ config: 1, list: 1, categories: 1 });
  });

  it('a list asked for in another order is not used: the view asks in its own', async () => {
    core.addNote('n1', 'First', 'first body');
    beginMainStartup();
    window.localStorage.setItem('note-directory-sort-mode', 'manual');
    await start();
    expect(core.callsOf('notes_list')).toHaveLength(1);
    expect(core.callsOf('notes_initialize_order')).toHaveLength(1);
    expect(screen.getAllByTestId('note-row').map((row) => row.dataset.noteId)).toEqual(['n1']);
  });

  // A list that cannot be read (metadata.json unreadable, a pipe in its place) is not an empty
  // library: the directory says the list could not be read, never "no notes yet", until a whole
  // list is read again.
  describe('a list that cannot be read', () => {
    const failure = { code: 'io', message: 'disk gone' };
    let failing = true;
    beforeEach(() => {
      failing = true;
      core.addNote('n1', 'First', 'first body');
      const handle = core.handle.bind(core);
      core.handle = (cmd, args) => {
        const answer = handle(cmd, args);
        if (failing && (cmd === 'notes_list' || cmd === 'notes_initialize_order')) throw failure;
        return answer;
      };
    });
    const unread = () => screen.queryByTestId('list-unread');
    const expectUnread = () => {
      expect(screen.queryAllByTestId('note-row')).toHaveLength(0);
      expect(screen.queryByTestId('list-empty')).toBeNull();
      expect(unread()?.getAttribute('role')).toBe('alert');
      expect(unread()?.textContent).toContain(i18n.t('main.list.unreadable'));
      expect(unread()?.textContent).toContain(translateBackendError(failure));
    };

    it.each([
      ['asked for early, modified order', true, 'modified'],
      ['asked for by the view, modified order', false, 'modified'],
      ['asked for by the view, manual order', false, 'manual'],
    ])('%s: reported once, and read again when the window is focused', async (_name, early, mode) => {
      window.localStorage.setItem('note-directory-sort-mode', mode);
      const toasts: string[] = [];
      const stop = subscribeToasts((item) => toasts.push(item.message));
      if (early) beginMainStartup();
      await start();
      stop();
      expectUnread();
      expect(toasts).toEqual([translateBackendError(failure)]);
      // Still unreadable: nothing changes, and nothing more is said.
      await act(async () => void window.dispatchEvent(new Event('focus')));
      await waitFor(() => expect(core.callsOf(mode === 'manual' ? 'notes_initialize_order' : 'notes_list')).toHaveLength(2));
      expectUnread();
      failing = false;
      await act(async () => void window.dispatchEvent(new Event('focus')));
      await waitFor(() => expect(screen.getAllByTestId('note-row').map((row) => row.dataset.noteId)).toEqual(['n1']));
      expect(unread()).toBeNull();
    });

    it('a change another window describes reads the list whole instead of patching the unread one', async () => {
      await start();
      expectUnread();
      failing = false;
      core.addNote('n2', 'Second', 'second body', '2026-01-02T10:00:00Z');
      const { content, ...rest } = core.notes.get('n2')!;
      await deliver('notes-changed', { changed: [{ note: { ...rest, preview: content }, place: 'first' }], removed: [] });
      await waitFor(() => expect(screen.getAllByTestId('note-row').map((row) => row.dataset.noteId).sort()).toEqual(['n1', 'n2']));
      expect(unread()).toBeNull();
    });
  });
});

describe('library list', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'first body', '2026-01-05T10:00:00Z');
    window.localStorage.removeItem('note-directory-sort-mode');
  });

  it('reloads the list on notes-changed but leaves unsaved edits alone', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('first body'));
    type('typing in progress');
    core.addNote('n9', 'From another window', 'hello', '2026-01-09T10:00:00Z');
    core.notes.get('n1')!.content = 'changed elsewhere';
    await deliver('notes-changed');
    await waitFor(() => expect(screen.getAllByTestId('note-row')).toHaveLength(2));
    expect(editor().value).toBe('typing in progress');
    expect(saveState()).toBe('dirty');
  });

  it('records the manual order before switching to it, and switching back calls nothing', async () => {
    await start();
    const sortSwitch = screen.getByTestId('sort-switch');
    const before = core.callsOf('notes_initialize_order').length;
    fireEvent.click(sortSwitch);
    await waitFor(() => expect(window.localStorage.getItem('note-directory-sort-mode')).toBe('manual'));
    expect(core.callsOf('notes_initialize_order').length).toBe(before + 1);
    await waitFor(() => expect((screen.getByTestId('sort-switch') as HTMLButtonElement).disabled).toBe(false));
    const calls = core.calls.length;
    fireEvent.click(screen.getByTestId('sort-switch'));
    await waitFor(() => expect(window.localStorage.getItem('note-directory-sort-mode')).toBe('modified'));
    expect(core.calls.slice(calls).map((call) => call.cmd)).toEqual([]);
  });

  it.each([
    ['manual', 'manual'],
    ['Manual', 'modified'],
    ['MANUAL', 'modified'],
    ['modified', 'modified'],
    [null, 'modified'],
  ])('storage value %j starts in %s order', (stored, mode) => {
    if (stored === null) window.localStorage.removeItem('note-directory-sort-mode');
    else window.localStorage.setItem('note-directory-sort-mode', stored);
    expect(readSortMode()).toBe(mode);
  });

  it('searching for nothing that matches shows every category empty and the no-results text', async () => {
    core.addNote('n2', 'Second', 'b', '2026-01-02T10:00:00Z');
    core.handle = ((original) => (cmd: string, args: Record<string, unknown>) =>
      cmd === 'categories_list' ? ['Work', 'Home'] : original(cmd, args))(core.handle.bind(core));
    await start();
    fireEvent.change(screen.getByTestId('note-search'), { target: { value: 'zzz' } });
    await waitFor(() => expect(screen.getByTestId('list-empty').textContent).toContain('没有匹配的笔记'));
    expect(screen.getAllByTestId('category-block').map((block) => block.getAttribute('data-note-category'))).toEqual([
      'Home',
      'Work',
    ]);
    expect(screen.queryAllByTestId('note-row')).toHaveLength(0);
  });

  it('keeps each category block in its place as searches reorder the groups, each showing its own group', async () => {
    const notes: [string, string, string][] = [
      ['w1', 'Alpha train', 'Work'],
      ['w2', 'Beta winter', 'Work'],
      ['h1', 'Gamma train', 'Home'],
      ['t1', 'Delta quarterly', 'Travel'],
      ['u1', 'Loose train', ''],
    ];
    notes.forEach(([id, title, category], i) => {
      core.addNote(id, title, 'x', `2026-01-0${i + 1}T10:00:00Z`);
      core.notes.get(id)!.category = category;
    });
    core.handle = ((original) => (cmd: string, args: Record<string, unknown>) =>
      cmd === 'categories_list' ? ['Work', 'Home', 'Travel'] : original(cmd, args))(core.handle.bind(core));
    await start();
    const places = screen.getAllByTestId('category-block');
    expect(places.map((block) => block.dataset.noteCategory)).toEqual(['Home', 'Travel', 'Work']);
    // Categories start folded: Travel and Work are opened, Home stays folded.
    fireEvent.click(screen.getAllByTestId('category-header')[1]);
    fireEvent.click(screen.getAllByTestId('category-header')[2]);
    const shown = () =>
      screen.getAllByTestId('category-block').map((block) => {
        const header = block.querySelector<HTMLElement>('[data-testid="category-header"]')!;
        const rows = [...block.querySelectorAll<HTMLElement>('[data-testid="note-row"]')].map((row) => row.dataset.noteId);
        return `${block.dataset.noteCategory}:${header.lastElementChild!.textContent}:${header.getAttribute('aria-expanded')}:${rows.join(',')}`;
      });
    // Empty groups come first, then by name; Home stays folded under its name wherever it is shown.
    await waitFor(() => expect(shown()).toEqual(['Home:1:false:', 'Travel:1:true:t1', 'Work:2:true:w2,w1']));
    const cases: [string, string[]][] = [
      ['train', ['Travel:0:true:', 'Home:1:false:', 'Work:1:true:w1']],
      ['winter', ['Home:0:false:', 'Travel:0:true:', 'Work:1:true:w2']],
      ['quarterly', ['Home:0:false:', 'Work:0:true:', 'Travel:1:true:t1']],
      ['zzz', ['Home:0:false:', 'Travel:0:true:', 'Work:0:true:']],
      ['', ['Home:1:false:', 'Travel:1:true:t1', 'Work:2:true:w2,w1']],
    ];
    for (const [query, expected] of cases) {
      fireEvent.change(screen.getByTestId('note-search'), { target: { value: query } });
      await waitFor(() => expect(shown()).toEqual(expected));
      // The same elements at the same places: the page moved no block.
      expect(screen.getAllByTestId('category-block')).toEqual(places);
    }
  });
  it('draws only the rows near the view of a long library, and the ones scrolled to', async () => {
    for (let i = 0; i < 3000; i++) {
      core.addNote(`m${i}`, `Many ${i}`, 'x', new Date(Date.UTC(2025, 0, 1) + i * 1000).toISOString());
    }
    await start();
    const drawn = () => screen.getAllByTestId('note-row').map((row) => row.dataset.noteId);
    const first = drawn();
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(100);
    const directory = screen.getByTestId('note-directory');
    // The spacers stand for every row not drawn, so the scroll range is the whole list's.
    const spaced = [...directory.querySelectorAll<HTMLElement>('[data-row-list] > [aria-hidden]')].reduce(
      (sum, spacer) => sum + parseFloat(spacer.style.height),
      0,
    );
    expect(spaced + first.length * 97).toBe(3001 * 97);
    // Far down the list: what is drawn now lies there, and the top rows are gone.
    Object.defineProperty(directory, 'scrollTop', { configurable: true, value: 2000 * 97 });
    fireEvent.scroll(directory);
    // A long list under a loaded machine can take more than the default second to redraw.
    await waitFor(() => expect(drawn()).not.toContain(first[0]), { timeout: 5000 });
    // Newest first: "First" at the top, then m2999 down to m0.
    const positions = drawn().map((id) => (id === 'n1' ? 0 : 3000 - Number(id!.slice(1))));
    expect(Math.min(...positions)).toBeGreaterThan(1500);
    expect(Math.max(...positions)).toBeLessThan(2100 + 100);
    expect(positions).toContain(2000);
  });

  it('the first render after a search key draws the rows a full layout shows in view, in lists the search moved', async () => {
    // A small layout of the directory's blocks for the page without one: rows 93 px with a 4 px
    // gap, headers 32 px, a folded body none, an open one its rows below 2 px of padding.
    const ownHeight = (el: Element): number | undefined => {
      const html = el as HTMLElement;
      if (html.dataset.testid === 'note-row') return 93;
      if (html.getAttribute('aria-hidden') === 'true' && html.parentElement?.dataset.rowList !== undefined) {
        return parseFloat(html.style.height);
      }
      if (html.dataset.testid === 'category-header') return 32;
      if (html.classList.contains('category-body') && !html.classList.contains('expanded')) return 0;
      return undefined;
    };
    const padTop = (el: Element) => (el.classList.contains('pt-0.5') ? 2 : 0);
    const height = (el: Element): number => {
      const own = ownHeight(el);
      if (own !== undefined) return own;
      const inner = padTop(el) + [...el.children].reduce((sum, child) => sum + footprint(child), 0);
      return el.classList.contains('min-h-2') ? Math.max(8, inner) : inner;
    };
    const footprint = (el: Element) => height(el) + (el.classList.contains('mb-1') ? 4 : 0);
    const top = (el: Element): number => {
      const html = el as HTMLElement;
      if (html.dataset.testid === 'note-directory' || !el.parentElement) return 0;
      let y = top(el.parentElement) + padTop(el.parentElement);
      for (let sibling = el.previousElementSibling; sibling; sibling = sibling.previousElementSibling) y += footprint(sibling);
      return y;
    };
    const inDirectory = (el: Element) => el.closest('[data-testid="note-directory"]') !== null;
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const y = inDirectory(this) ? top(this) : 0;
      const h = inDirectory(this) ? height(this) : 0;
      return { x: 0, y, top: y, left: 0, right: 0, bottom: y + h, width: 0, height: h, toJSON: () => ({}) } as DOMRect;
    });
    const offset = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return inDirectory(this) ? height(this) : 0;
    });
    try {
      for (let i = 0; i < 300; i++) {
        for (const category of ['Alpha', 'Beta']) {
          const id = `${category[0]}${i}`;
          core.addNote(id, `${category} ${i}`, 'x', new Date(Date.UTC(2025, 0, 1) + i * 1000).toISOString());
          core.notes.get(id)!.category = category;
        }
      }
      core.handle = ((original) => (cmd: string, args: Record<string, unknown>) =>
        cmd === 'categories_list' ? ['Alpha', 'Beta'] : original(cmd, args))(core.handle.bind(core));
      await start();
      for (const header of screen.getAllByTestId('category-header')) fireEvent.click(header);
      const betaRows = () =>
        [...document.querySelectorAll<HTMLElement>('[data-note-category="Beta"] [data-testid="note-row"]')].map(
          (row) => row.dataset.noteId,
        );
      // Beta lies below Alpha's 300 rows: nothing of it is drawn at the top.
      await waitFor(() => expect(screen.getAllByTestId('note-row').some((row) => row.dataset.noteId === 'A299')).toBe(true));
      // The page's clock from here on, so that rows drawn late cannot pass for rows never drawn.
      vi.useFakeTimers();
      await elapse(1000);
      expect(betaRows()).toEqual([]);
      // The sizes of a block are learnt from a layout that showed one of its kind: an emptied
      // category is seen once, then the whole list again.
      const search = async (query: string) => {
        fireEvent.change(screen.getByTestId('note-search'), { target: { value: query } });
        await elapse(1000);
      };
      await search('alpha');
      await search('');
      expect(betaRows()).toEqual([]);

      // The search empties Alpha, which moves to the top, and brings Beta's list up to the view's top.
      fireEvent.change(screen.getByTestId('note-search'), { target: { value: 'beta' } });
      const list = document.querySelector<HTMLElement>('[data-note-category="Beta"] [data-row-list]');
      expect(list).not.toBeNull();
      const listTop = top(list!);
      expect(listTop).toBeLessThan(200);
      // Every row a layout puts in the 800 px view, newest first, is drawn by this render.
      const inView = Math.ceil((800 - listTop) / 97);
      const wanted = Array.from({ length: inView }, (_, i) => `B${299 - i}`);
      expect(betaRows().slice(0, inView)).toEqual(wanted);
    } finally {
      rect.mockRestore();
      offset.mockRestore();
    }
  });

  it('a search key draws the rows in view, and the rows past them once the keys pause', async () => {
    for (let i = 0; i < 3000; i++) {
      core.addNote(`m${i}`, `Many ${i}`, 'x', new Date(Date.UTC(2025, 0, 1) + i * 1000).toISOString());
    }
    await start();
    const drawn = () => screen.getAllByTestId('note-row').map((row) => row.dataset.noteId);
    const settled = drawn().length;
    const spaced = () =>
      [...screen.getByTestId('note-directory').querySelectorAll<HTMLElement>('[data-row-list] > [aria-hidden]')].reduce(
        (sum, spacer) => sum + parseFloat(spacer.style.height),
        0,
      );
    fireEvent.change(screen.getByTestId('note-search'), { target: { value: 'many 2' } });
    // The notes whose title holds "many 2", newest first: m2999 down to m2000, then m299 to m200, ...
    const matches = Array.from({ length: 3000 }, (_, i) => 2999 - i)
      .filter((i) => `many ${i}`.includes('many 2'))
      .map((i) => `m${i}`);
    const typing = drawn();
    expect(typing.length).toBeGreaterThan(0);
    expect(typing.length).toBeLessThan(settled);
    expect(typing).toEqual(matches.slice(0, typing.length));
    // The spacers still stand for every row not drawn.
    expect(spaced() + typing.length * 97).toBe(matches.length * 97);
    await waitFor(() => expect(drawn().length).toBe(settled), { timeout: 5000 });
    expect(drawn()).toEqual(matches.slice(0, settled));
    expect(spaced() + settled * 97).toBe(matches.length * 97);
    expect(screen.getByTestId('note-count').textContent).toContain(String(matches.length));
  });

  it('a search keeps the rows it still shows and plays the enter animation only for new notes', async () => {
    core.addNote('n2', 'Second', 'second body', '2026-01-04T10:00:00Z');
    core.addNote('n3', 'Fir tree', 'third body', '2026-01-03T10:00:00Z');
    await start();
    const row = (id: string) => document.querySelector<HTMLElement>(`[data-note-id="${id}"]`);
    const animated = () =>
      screen.getAllByTestId('note-row').filter((el) => el.classList.contains('animate-note-enter')).map((el) => el.dataset.noteId);
    expect(animated().sort()).toEqual(['n1', 'n2', 'n3']);
    for (const el of screen.getAllByTestId('note-row')) fireEvent.animationEnd(el);
    const kept = row('n1');
    fireEvent.change(screen.getByTestId('note-search'), { target: { value: 'Fir' } });
    await waitFor(() => expect(row('n2')).toBeNull());
    expect(row('n1')).toBe(kept);
    expect(animated()).toEqual([]);
    fireEvent.change(screen.getByTestId('note-search'), { target: { value: '' } });
    await waitFor(() => expect(row('n2')).not.toBeNull());
    expect(animated()).toEqual([]);
    core.addNote('n4', 'Arrived', 'new', '2026-01-06T10:00:00Z');
    await deliver('notes-changed');
    await waitFor(() => expect(row('n4')).not.toBeNull());
    expect(animated()).toEqual(['n4']);
    expect(row('n1')).toBe(kept);
    for (const el of screen.getAllByTestId('note-row')) fireEvent.animationEnd(el);
    // As many notes as before, one of them new: only the new one plays it.
    core.notes.delete('n3');
    core.addNote('n5', 'Fifth', 'new too', '2026-01-07T10:00:00Z');
    await deliver('notes-changed');
    await waitFor(() => expect(row('n5')).not.toBeNull());
    expect(row('n3')).toBeNull();
    expect(animated()).toEqual(['n5']);
  });
});

describe('pasting images', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'before');
  });

  const clipboard = (...files: File[]) => ({
    items: files.map((file) => ({ kind: 'file', type: file.type, getAsFile: () => file })),
  });

  it('stores each picture with the note and inserts its line on a line of its own', async () => {
    await start();
    await waitFor(() => expect(editor().value).toBe('before'));
    bodyBox().setSelectionRange(6, 6);
    fireEvent.paste(bodyContent(), {
      clipboardData: clipboard(
        new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' }),
        new File([new Uint8Array([255, 216])], 'b.jpg', { type: 'image/jpeg' }),
      ),
    });
    await waitFor(() => expect(editor().value).toBe('before\n![](images/n1/stored.png)\n![](images/n1/stored.jpg)\n'));
    expect(core.callsOf('images_save').map((call) => call.args)).toEqual([
      { size: 4, 'x-note-id': 'n1', 'x-image-ext': 'png' },
      { size: 2, 'x-note-id': 'n1', 'x-image-ext': 'jpg' },
    ]);
    expect(saveState()).toBe('dirty');
  });

  it.each([
    ['a picture over 20 MiB', new File([new Uint8Array(20 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' })],
    ['a type that is not an accepted picture', new File(['x'], 'a.tiff', { type: 'image/tiff' })],
  ])('inserts nothing for %s', async (_name, file) => {
    await start();
    await waitFor(() => expect(editor().value).toBe('before'));
    fireEvent.paste(bodyContent(), { clipboardData: clipboard(file) });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(core.callsOf('images_save')).toHaveLength(0);
    expect(editor().value).toBe('before');
  });
});

describe('dragging notes', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'a', '2026-01-05T10:00:00Z');
    core.addNote('n2', 'Second', 'b', '2026-01-04T10:00:00Z');
    core.handle = ((original) => (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'categories_list') return ['Work'];
      if (cmd === 'notes_move_category') {
        core.calls.push({ cmd, args });
        core.notes.get(args.id as string)!.category = args.category as string;
        return null;
      }
      return original(cmd, args);
    })(core.handle.bind(core));
  });

  const rowOf = (title: string) => screen.getAllByTestId('note-row').find((row) => row.textContent?.includes(title))!;

  it.each([
    ['a 4 px move is a click and selects', 4, false],
    ['a 5 px move is a drag that selects nothing and moves the note', 5, true],
  ])('%s', async (_name, distance, moves) => {
    await start();
    await waitFor(() => expect(editor().value).toBe('a'));
    const header = screen.getByTestId('category-header');
    const original = document.elementFromPoint;
    document.elementFromPoint = () => header;
    try {
      const row = rowOf('Second');
      fireEvent.mouseDown(row, { button: 0, clientX: 10, clientY: 10 });
      fireEvent.mouseMove(window, { clientX: 10, clientY: 10 + distance });
      fireEvent.mouseUp(window, { clientX: 10, clientY: 10 + distance });
      fireEvent.click(row);
    } finally {
      document.elementFromPoint = original;
    }
    if (moves) {
      await waitFor(() => expect(core.callsOf('notes_move_category')).toHaveLength(1));
      expect(core.callsOf('notes_move_category')[0].args).toEqual({ id: 'n2', category: 'Work' });
      await waitFor(() => expect(core.callsOf('notes_list').length).toBeGreaterThan(1));
      expect(editor().value).toBe('a');
    } else {
      await waitFor(() => expect(editor().value).toBe('b'));
      expect(core.callsOf('notes_move_category')).toHaveLength(0);
    }
  });
});

describe('settings', () => {
  beforeEach(() => {
    core.addNote('n1', 'First', 'first body');
  });

  async function mountModel() {
    render(<ConfirmLayer />);
    const hook = renderHook(() => useMainWindowModel());
    await waitFor(() => expect(hook.result.current.loading).toBe(false));
    await waitFor(() => expect(hook.result.current.selectedId).toBe('n1'));
    return hook;
  }

  it('a save answered with another data folder takes its record and reloads the library', async () => {
    const model = await mountModel();
    expect(model.result.current.viewMode).toBe('edit');
    expect(model.result.current.dataDir).toBe('/data');
    core.savedDataDir = '/elsewhere';
    core.notes.clear();
    core.addNote('m1', 'Moved', 'moved body');
    const listsBefore = core.callsOf('notes_list').length;
    act(() => model.result.current.handleSettingsChange({ ...model.result.current.config!, defaultViewMode: 'split' }));
    await waitFor(() => expect(core.callsOf('config_save')).toHaveLength(1));
    await waitFor(() => expect(model.result.current.selectedId).toBe('m1'));
    expect(core.callsOf('notes_list').length).toBeGreaterThan(listsBefore);
    expect(model.result.current.dataDir).toBe('/elsewhere');
    expect(model.result.current.viewMode).toBe('split');
    expect(model.result.current.config).toMatchObject({ dataDir: '/elsewhere', defaultViewMode: 'split' });
  });

  it('a save keeping the data folder leaves the library alone', async () => {
    const model = await mountModel();
    const listsBefore = core.callsOf('notes_list').length;
    act(() => model.result.current.handleSettingsChange({ ...model.result.current.config!, fontSize: 18 }));
    await waitFor(() => expect(core.callsOf('config_save')).toHaveLength(1));
    await waitFor(() => expect(model.result.current.config?.fontSize).toBe(18));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(core.callsOf('notes_list')).toHaveLength(listsBefore);
    expect(model.result.current.selectedId).toBe('n1');
  });

  it('moving the data folder reports the move while it runs and reloads the library after it', async () => {
    const model = await mountModel();
    core.dialogAnswer = '/mnt/usb';
    core.notes.clear();
    core.addNote('m1', 'Moved', 'moved body');
    let open!: () => void;
    core.moveGate = new Promise((resolve) => {
      open = resolve;
    });
    let done!: Promise<void>;
    act(() => {
      done = model.result.current.handleMigrateDataDir();
    });
    fireEvent.click(await screen.findByTestId('confirm-accept'));
    await waitFor(() => expect(model.result.current.migrating).toBe(true));
    expect(model.result.current.selectedId).toBe('n1');
    open();
    await act(async () => done);
    expect(core.callsOf('config_migrate_data_dir')).toHaveLength(1);
    expect(model.result.current.migrating).toBe(false);
    expect(model.result.current.dataDir).toBe('/mnt/usb/velm');
    expect(model.result.current.selectedId).toBe('m1');
  });
});

describe('a note at the size limit', () => {
  const LIMIT = 16 * 1024 * 1024;
  const typeOnEngine = (text: string) =>
    act(() => bodyBox().view.dispatch({ changes: { from: 0, insert: text }, selection: { anchor: text.length }, userEvent: 'input.type' }));

  it('a key past 16 MiB shows the bar and stays: nothing is sent and the note cannot be left', async () => {
    core.config.noteAutoSave = true;
    core.addNote('big', 'Big', 'x'.repeat(LIMIT), '2026-01-02T10:00:00Z');
    core.addNote('other', 'Other', 'other', '2026-01-01T10:00:00Z');
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow />
      </I18nextProvider>,
    );
    // A 16 MiB text is slow to handle in this DOM: the waits are long.
    await waitFor(() => expect(bodyBox().value.length).toBe(LIMIT), { timeout: 20000 });
    typeOnEngine('1');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId('note-too-large')).toBeTruthy(), { timeout: 20000 });
    await waitFor(() => expect(saveState()).toBe('error'), { timeout: 20000 });
    expect(core.callsOf('notes_update')).toHaveLength(0);
    const refusals: string[] = [];
    const stop = subscribeToasts((item) => refusals.push(item.message));
    try {
      // Leaving the note would drop the text: it stays, and the user is told why.
      fireEvent.click(screen.getByText('Other'));
      await waitFor(() => expect(refusals).toEqual(['笔记超过 16 MiB，无法保存']), { timeout: 20000 });
      expect(core.callsOf('notes_update')).toHaveLength(0);
      expect(screen.getByTestId('note-title')).toHaveProperty('value', 'Big');
    } finally {
      stop();
    }
  }, 90000);
});

describe('an outside file written with CRLF at the size limit', () => {
  const LIMIT = 16 * 1024 * 1024;

  it('counts the line ends as they are written back: one key past the size is refused, though its LF text would fit', async () => {
    const line = `${'x'.repeat(79)}\r\n`;
    const lines = Math.floor(LIMIT / line.length);
    const disk = line.repeat(lines) + 'y'.repeat(LIMIT - lines * line.length);
    core.files.set('/home/u/big.md', { text: disk, mtime: 1 });
    core.startupFile = '/home/u/big.md';
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow />
      </I18nextProvider>,
    );
    // A 16 MiB text is slow to handle in this DOM: the waits are long.
    await waitFor(() => expect(bodyBox().value.length).toBe(disk.replace(/\r\n/g, '\n').length), { timeout: 20000 });
    act(() => bodyBox().view.dispatch({ changes: { from: 0, insert: '1' }, selection: { anchor: 1 }, userEvent: 'input.type' }));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId('note-too-large')).toBeTruthy(), { timeout: 20000 });
    await waitFor(() => expect(saveState()).toBe('error'), { timeout: 20000 });
    expect(core.callsOf('save_external_file')).toHaveLength(0);
    expect(core.files.get('/home/u/big.md')!.text).toBe(disk);
  }, 90000);
});

describe('another window saved over the text stored here', () => {
  const KEPT = 'First（被替换的版本 2026-12-18 01.16.05）.md';
  /** This window stores its text; then a window that held the version before saves over it. */
  async function storedThenReplaced() {
    core.addNote('n1', 'First', 'body');
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    type('mine');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(saveState()).toBe('saved'));
    const mine = core.notes.get('n1')!.updatedAt;
    Object.assign(core.notes.get('n1')!, { content: 'theirs', updatedAt: '2026-04-01T10:00:00Z' });
    await deliver('note-version-replaced', { id: 'n1', replacedUpdatedAt: mine, keptAs: KEPT });
    await deliver('notes-changed');
    await waitFor(() => expect(screen.getByTestId('edit-conflict').getAttribute('data-kind')).toBe('replaced'));
    return mine;
  }

  it('keeps this text in view with the name it has in the trash, and taking theirs shows theirs', async () => {
    await storedThenReplaced();
    expect(editor().value).toBe('mine');
    expect(screen.getByTestId('edit-conflict').textContent).toContain(KEPT);
    fireEvent.click(screen.getByTestId('conflict-take-theirs'));
    await waitFor(() => expect(editor().value).toBe('theirs'));
    expect(screen.queryByTestId('edit-conflict')).toBeNull();
    expect(saveState()).toBe('saved');
  });

  it('keeping mine stores it again, naming the version this window held', async () => {
    const mine = await storedThenReplaced();
    const saves = core.callsOf('notes_update').length;
    fireEvent.click(screen.getByTestId('conflict-keep-mine'));
    await waitFor(() => expect(core.callsOf('notes_update')).toHaveLength(saves + 1));
    expect(core.callsOf('notes_update').at(-1)!.args).toMatchObject({ request: { content: 'mine' }, expectedUpdatedAt: mine });
    await waitFor(() => expect(screen.queryByTestId('edit-conflict')).toBeNull());
  });

  // The bar's button took the keyboard; the choice gives the editor back its caret, clamped to
  // the text it then shows, and the keys.
  it.each([
    ['take theirs, a caret inside it', 'conflict-take-theirs', 'theirs, longer', 3, 'theirs, longer', 3],
    ['take theirs, a caret past its end', 'conflict-take-theirs', 'the', 4, 'the', 3],
    ['keep mine', 'conflict-keep-mine', 'theirs', 2, 'mine', 2],
  ])('%s: the caret stays where it was and the editor keeps the keys', async (_name, button, theirs, caret, shown, expected) => {
    core.addNote('n1', 'First', 'body');
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    type('mine');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(saveState()).toBe('saved'));
    const mine = core.notes.get('n1')!.updatedAt;
    Object.assign(core.notes.get('n1')!, { content: theirs, updatedAt: '2026-04-01T10:00:00Z' });
    await deliver('note-version-replaced', { id: 'n1', replacedUpdatedAt: mine, keptAs: KEPT });
    await waitFor(() => expect(screen.getByTestId('edit-conflict').getAttribute('data-kind')).toBe('replaced'));
    act(() => bodyBox().setSelectionRange(caret, caret));
    const choice = screen.getByTestId(button);
    choice.focus();
    fireEvent.click(choice);
    await waitFor(() => expect(screen.queryByTestId('edit-conflict')).toBeNull());
    await waitFor(() => expect(editor().value).toBe(shown));
    await waitFor(() => expect(document.activeElement).toBe(editor()));
    expect([bodyBox().selectionStart, bodyBox().selectionEnd]).toEqual([expected, expected]);
  });

  it('a window that only showed that version follows the new one', async () => {
    core.addNote('n1', 'First', 'body');
    await start();
    await waitFor(() => expect(editor().value).toBe('body'));
    Object.assign(core.notes.get('n1')!, { content: 'theirs', updatedAt: '2026-04-01T10:00:00Z' });
    await deliver('note-version-replaced', { id: 'n1', replacedUpdatedAt: '2026-01-01T10:00:00Z', keptAs: KEPT });
    await deliver('notes-changed');
    await waitFor(() => expect(editor().value).toBe('theirs'));
    expect(screen.queryByTestId('edit-conflict')).toBeNull();
  });
});
