import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { translateBackendError } from '../shell/errors';
import { setBridge } from '../shell/ipc';
import { ToastStack } from '../shell/toast';
import { deliverEvent, FakePadCore, installFakeCore } from '../test-support/fakeCore';
import { NotePad, type NotePadProps } from './NotePad';
import '../test-support/editorDom';
import { NOTE_EDITOR_SETTLE_MS } from '../note-editor/NoteEditor';
import type { NoteEditorBox } from '../note-editor/noteEditorBox';
import { textBoxOf } from '../note-editor/textBox';
import { handleHistoryKey } from '../shell/historyKeys';
import { handleTabIndent } from '../shell/tabIndent';

const LABEL = 'notepad-8d1e2f00-0000-4000-8000-00000000000a';

let core: FakePadCore;
let i18n: I18nInstance;

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakePadCore();
  installFakeCore(core, LABEL);
  window.history.replaceState(null, '', '/index.html?view=notepad');
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function renderPad(props: NotePadProps = {}) {
  const view = render(
    <I18nextProvider i18n={i18n}>
      <NotePad {...props} />
      <ToastStack />
    </I18nextProvider>,
  );
  await settle(50);
  return view;
}

const status = () => screen.getByTestId('notepad-status').textContent;

describe('the pad', () => {
  it('shows itself focused, saves what is typed and names the tab after the stored note', async () => {
    await renderPad();
    expect(core.count('plugin:window|show')).toBe(1);
    expect(document.activeElement).toBe(screen.getByTestId('notepad-content'));
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('新建');
    expect(status()).toBe('0 字 · 空');

    fireEvent.change(screen.getByTestId('notepad-title'), { target: { value: '购物' } });
    fireEvent.change(screen.getByTestId('notepad-content'), { target: { value: '牛奶 面包' } });
    expect(status()).toBe('0 字 · 未保存');
    // The count follows the text once typing pauses.
    await settle(NOTE_EDITOR_SETTLE_MS);
    expect(status()).toBe('4 字 · 未保存');
    await settle(900);
    expect(core.callsOf('notes_create').map((call) => call.args.request)).toEqual([
      { title: '购物', content: '牛奶 面包', category: '' },
    ]);
    expect(status()).toBe('4 字 · 已保存');
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('编辑');
    expect(screen.getByTestId('notepad-content').dataset.tabIndent).toBe('true');
  });

  it('moves between title and text with the arrow keys', async () => {
    await renderPad();
    const title = screen.getByTestId('notepad-title');
    const content = screen.getByTestId('notepad-content') as HTMLTextAreaElement;
    title.focus();
    fireEvent.keyDown(title, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(content);
    fireEvent.change(content, { target: { value: 'one\ntwo' } });
    textBoxOf(content)!.setSelectionRange(5, 5);
    fireEvent.keyDown(content, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(content);
    textBoxOf(content)!.setSelectionRange(2, 2);
    fireEvent.keyDown(content, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(title);
  });

  it('saves on Ctrl+S anywhere in the window', async () => {
    core.config.noteSurfaceAutoSave = false;
    await renderPad();
    fireEvent.change(screen.getByTestId('notepad-content'), { target: { value: 'x' } });
    fireEvent.keyDown(document, { key: 's', code: 'KeyS', ctrlKey: true });
    await settle();
    expect(core.count('notes_create')).toBe(1);
  });

  it('offers new, uncategorised and the known categories, and creates one inline', async () => {
    core.categories = ['Work', 'Home'];
    await renderPad();
    const select = screen.getByTestId('notepad-category') as HTMLSelectElement;
    expect([...select.options].map((option) => option.textContent)).toEqual(['新建分类', '未分类', 'Work', 'Home']);
    fireEvent.change(select, { target: { value: 'Home' } });
    await settle();
    expect(core.callsOf('notes_set_last_category').map((call) => call.args)).toEqual([{ name: 'Home' }]);

    fireEvent.change(screen.getByTestId('notepad-category'), { target: { value: '\u0000new' } });
    const box = screen.getByTestId('notepad-category-input');
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: 'Trips' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(core.callsOf('categories_create').map((call) => call.args)).toEqual([{ name: 'Trips' }]);
    expect((screen.getByTestId('notepad-category') as HTMLSelectElement).value).toBe('Trips');
  });
});

describe('pictures in the text box', () => {
  const picture = (size: number, type = 'image/png') => {
    const file = new File([new Uint8Array(4)], 'shot.png', { type });
    Object.defineProperty(file, 'size', { value: size });
    return { kind: 'file', type, getAsFile: () => file };
  };

  it('stores a pasted picture under a note made for it and links it at the caret', async () => {
    await renderPad();
    const box = screen.getByTestId('notepad-content') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'before' } });
    textBoxOf(box)!.setSelectionRange(6, 6);
    fireEvent.paste(box, { clipboardData: { items: [picture(1024)] } });
    await settle(50);
    expect(core.callsOf('notes_create').map((call) => call.args.request)).toEqual([
      { title: '', content: 'before', category: '' },
    ]);
    expect(core.callsOf('images_save')).toEqual([
      { cmd: 'images_save', args: { size: 4, 'x-note-id': 'note-1', 'x-image-ext': 'png' } },
    ]);
    expect(box.value).toBe('before\n![](images/note-1/pasted.png)\n');
    expect(status()).toContain('未保存');
  });

  it('refuses a picture over 20 MB and leaves other pastes to the box', async () => {
    core.addNote('n1', 'One', 'text');
    await renderPad({ initialNoteId: 'n1' });
    const box = screen.getByTestId('notepad-content') as HTMLTextAreaElement;
    fireEvent.paste(box, { clipboardData: { items: [picture(20 * 1024 * 1024 + 1)] } });
    fireEvent.paste(box, { clipboardData: { items: [{ kind: 'string', type: 'text/plain', getAsFile: () => null }] } });
    await settle();
    expect(core.count('images_save')).toBe(0);
    expect(box.value).toBe('text');
    expect(screen.getByText('图片文件过大（上限 20 MB）')).toBeTruthy();
  });
});

describe('the open tab', () => {
  it('lists, filters and opens notes; the editor button hands the note to the main window', async () => {
    core.addNote('n1', 'Alpha', 'first text', 'Work');
    core.addNote('n2', '', 'second text');
    await renderPad();
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    await settle();
    const rows = screen.getAllByTestId('notepad-row');
    expect(rows.map((row) => row.querySelector('.notepad-row-title')?.textContent)).toEqual(['Alpha', 'second text']);
    expect(within(rows[0]).getByText('Work')).toBeTruthy();

    fireEvent.change(screen.getByTestId('notepad-search'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('没有匹配的笔记')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '清空搜索' }));

    fireEvent.click(within(screen.getAllByTestId('notepad-row')[0]).getByRole('button', { name: '在编辑器中打开' }));
    await settle();
    expect(core.callsOf('open_note_in_editor').map((call) => call.args)).toEqual([{ noteId: 'n1' }]);
    expect(core.count('notes_get')).toBe(0);

    fireEvent.keyDown(screen.getAllByTestId('notepad-row')[1], { key: 'Enter' });
    await settle(400);
    expect((screen.getByTestId('notepad-content') as HTMLTextAreaElement).value).toBe('second text');
    expect(status()).toBe('10 字 · 已打开');
  });

  it('says when there is nothing to open', async () => {
    await renderPad();
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    // Not while the list is being read: only its answer tells that there is nothing.
    expect(screen.queryByText('还没有可打开的笔记')).toBeNull();
    await settle();
    expect(screen.getByText('还没有可打开的笔记')).toBeTruthy();
  });

  it('says when the list cannot be read, and reads it again when the tab is opened again', async () => {
    core.addNote('n1', 'Kept', 'still here');
    const failure = { code: 'io', message: 'metadata.json unreadable' };
    core.failures.set('notes_list', failure);
    await renderPad();
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    await settle();
    const unread = screen.getByTestId('pad-list-unread');
    expect(unread.getAttribute('role')).toBe('alert');
    expect(unread.textContent).toContain(i18n.t('notepad.listUnreadable'));
    expect(unread.textContent).toContain(translateBackendError(failure));
    expect(screen.queryByText('还没有可打开的笔记')).toBeNull();
    expect(screen.queryAllByTestId('notepad-row')).toHaveLength(0);
    // The failure shows as a toast too.
    expect(screen.getAllByText(translateBackendError(failure)).length).toBeGreaterThanOrEqual(2);

    core.failures.delete('notes_list');
    fireEvent.click(screen.getByRole('tab', { name: '新建' }));
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    await settle();
    expect(screen.queryByTestId('pad-list-unread')).toBeNull();
    expect(screen.getAllByTestId('notepad-row')).toHaveLength(1);
  });
});

describe('modes and the pool', () => {
  it('shows a tile as the card and turns back into a pad', async () => {
    core.addNote('n1', 'Pinned', 'on the desktop');
    await renderPad({ initialNoteId: 'n1', initialSurfaceMode: 'tile' });
    const card = screen.getByTestId('tile-card');
    expect(card.dataset.noteId).toBe('n1');
    expect(card.dataset.contextMenu).toBe('tile');
    expect(screen.getByTestId('tile-title').textContent).toBe('Pinned');
    expect(card.querySelectorAll('[data-resize-handle]')).toHaveLength(4);

    fireEvent.click(screen.getByTestId('tile-switch-to-pad'));
    await settle(400);
    expect(screen.getByTestId('notepad-root').dataset.surfaceMode).toBe('pad');
    expect((screen.getByTestId('notepad-content') as HTMLTextAreaElement).value).toBe('on the desktop');
  });

  it('waits hidden in the pool and takes the focus without the entry animation when activated', async () => {
    window.history.replaceState(null, '', '/index.html?view=notepad&standby=1');
    await renderPad();
    expect(core.count('plugin:window|show')).toBe(0);
    expect(screen.getByTestId('notepad-root').className).not.toContain('notepad-enter');
    await act(async () => deliverEvent('notepad:activate', LABEL));
    await settle();
    // The core showed the window as it activated it; the page asks only for the focus.
    expect(core.count('plugin:window|show')).toBe(0);
    expect(core.count('plugin:window|set_focus')).toBe(1);
    expect(document.activeElement).toBe(screen.getByTestId('notepad-content'));
  });

  it('makes its fields anew when a pad closed into the pool is activated again', async () => {
    window.history.replaceState(null, '', '/index.html?view=notepad&standby=1');
    await renderPad();
    await act(async () => deliverEvent('notepad:activate', LABEL));
    await settle();
    const oldTitle = screen.getByTestId('notepad-title');
    const oldContent = screen.getByTestId('notepad-content');
    fireEvent.change(oldTitle, { target: { value: 'old title' } });
    fireEvent.change(oldContent, { target: { value: 'old text' } });
    fireEvent.click(screen.getByTestId('notepad-close'));
    await settle(400);
    await act(async () => deliverEvent('notepad:activate', LABEL));
    await settle();
    // A field the browser kept would keep its undo history, and the next note could undo into
    // the last one's text.
    expect(screen.getByTestId('notepad-title')).not.toBe(oldTitle);
    expect(screen.getByTestId('notepad-content')).not.toBe(oldContent);
    expect((screen.getByTestId('notepad-content') as HTMLTextAreaElement).value).toBe('');
    expect(document.activeElement).toBe(screen.getByTestId('notepad-content'));
  });

  it('starts moving the window from the header, but not from its buttons', async () => {
    await renderPad();
    fireEvent.mouseDown(screen.getByTestId('notepad-header'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('notepad-pin'), { button: 0 });
    await settle();
    expect(core.count('plugin:window|start_dragging')).toBe(1);
  });
});

describe('the body editor of the pad', () => {
  // A thousand lines: every line is in the DOM under jsdom, which measures no heights, and each
  // change of many lines costs the DOM time that grows with the square of their number.
  const lines = Array.from({ length: 1000 }, (_, i) => `line ${i} of the pasted text`);
  const pasted = lines.join('\n');
  const LARGE = 200_000;
  const content = () => screen.getByTestId('notepad-content');
  const engine = () => textBoxOf(content()) as NoteEditorBox;
  // The keys every window's shell wiring handles: Tab in text boxes, and undo and redo.
  const onTab = (event: KeyboardEvent) => {
    if (textBoxOf(event.target)?.dataset.tabIndent === 'true') handleTabIndent(event);
  };
  beforeEach(() => {
    window.addEventListener('keydown', onTab, true);
    window.addEventListener('keydown', handleHistoryKey, true);
  });
  afterEach(() => {
    window.removeEventListener('keydown', onTab, true);
    window.removeEventListener('keydown', handleHistoryKey, true);
  });

  /** Ctrl+S, then the text the core holds for the pad's note. */
  const saved = async () => {
    fireEvent.keyDown(document, { key: 's', code: 'KeyS', ctrlKey: true });
    await settle(20);
    const id = core.callsOf('notes_update').length > 0 ? String(core.callsOf('notes_update').at(-1)!.args.id) : 'note-1';
    return core.notes.get(id)?.content;
  };
  const key = (init: KeyboardEventInit) => fireEvent.keyDown(content(), init);
  /** Types at the start as the engine takes a key. */
  const typeKey = (text: string) =>
    act(() => engine().view.dispatch({ changes: { from: 0, insert: text }, selection: { anchor: text.length }, userEvent: 'input.type' }));

  it('is a named multi-line text box in the look the pad gives it', async () => {
    core.config.surfaceFontSize = 18;
    await renderPad();
    const box = content();
    expect(box).toBe(screen.getByRole('textbox', { name: '写点什么……' }));
    expect(box.getAttribute('aria-multiline')).toBe('true');
    expect(box.getAttribute('aria-placeholder')).toBe('写点什么……');
    const host = box.closest('[data-note-editor]') as HTMLElement;
    expect(host.className).toContain('notepad-content');
    expect(host.style.fontSize).toBe('18px');
    expect(box.dataset.tabIndent).toBe('true');
    expect(box.hasAttribute('data-capture-export-body')).toBe(true);
  });

  const edits: [string, (box: NoteEditorBox) => void, string, string][] = [
    [
      'a paste of a thousand lines (CRLF line ends)',
      (box) => {
        box.setSelectionRange(7, 12);
        fireEvent.paste(box.element, { clipboardData: { items: [], types: ['text/plain'], getData: () => pasted.replace(/\n/g, '\r\n') } });
      },
      'before after',
      `before ${pasted}`,
    ],
    [
      'Tab over a large selection',
      (box) => {
        box.setSelectionRange(0, box.value.length);
        fireEvent.keyDown(box.element, { key: 'Tab', code: 'Tab' });
      },
      `before after\n${pasted}`,
      `\tbefore after\n${lines.map((line) => `\t${line}`).join('\n')}`,
    ],
  ];

  it.each(edits)('takes %s as one undo step that redo brings again, by every key', async (_, edit, start, grown) => {
    core.config.noteSurfaceAutoSave = false;
    await renderPad();
    fireEvent.change(content(), { target: { value: start } });
    engine().focus();
    edit(engine());
    await settle();
    expect(status()).toContain('未保存');
    expect(await saved()).toBe(grown);
    expect(document.activeElement).toBe(content());

    key({ key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(await saved()).toBe(start);
    key({ key: 'y', code: 'KeyY', ctrlKey: true });
    expect(await saved()).toBe(grown);
    key({ key: 'z', code: 'KeyZ', ctrlKey: true });
    key({ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true });
    expect(await saved()).toBe(grown);
  });

  const leaves: [string, () => Promise<void>][] = [
    ['the close button', async () => void fireEvent.click(screen.getByTestId('notepad-close'))],
    ['the pin into a tile', async () => void fireEvent.click(screen.getByTestId('notepad-pin'))],
    ['save before exit', async () => act(async () => deliverEvent('notepad:save-before-exit', null))],
    ['autosave', async () => undefined],
  ];

  it.each(leaves)('a large note: %s saves every key typed', async (_, leave) => {
    const large = `top\n${'x'.repeat(LARGE)}`;
    core.addNote('n1', 'Big', large);
    await renderPad({ initialNoteId: 'n1' });
    expect(engine().value).toBe(large);
    typeKey('1');
    // Not read back per key, yet marked as edited at once.
    expect(status()).toContain('未保存');
    typeKey('2');
    await leave();
    // Autosave runs 900 ms after the text is handed over, 400 ms after the last key.
    await settle(1400);
    expect(core.notes.get('n1')!.content).toBe(`21${large}`);
    expect(core.callsOf('notes_update').at(-1)!.args.request).toMatchObject({ content: `21${large}` });
  });

  it('is read-only while the pad is busy, and loads the next note with a history of its own', async () => {
    core.addNote('n1', 'Big', 'y'.repeat(LARGE));
    core.addNote('n2', 'Small', 'small');
    await renderPad({ initialNoteId: 'n1' });
    const release = core.hold('notes_update');
    typeKey('k');
    fireEvent.click(screen.getByTestId('notepad-close'));
    await settle();
    expect(content().getAttribute('aria-readonly')).toBe('true');
    expect(content().getAttribute('contenteditable')).toBe('false');
    release();
    await settle(400);
    expect(core.notes.get('n1')!.content).toBe(`k${'y'.repeat(LARGE)}`);
    await act(async () => deliverEvent('notepad:activate', LABEL));
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    await settle();
    fireEvent.click(screen.getAllByTestId('notepad-row').find((row) => row.dataset.noteId === 'n2')!);
    await settle(400);
    expect(engine().value).toBe('small');
    expect(engine().undo()).toBe(false);
  });
});

describe('the replaced bar of the pad', () => {
  // The bar's button takes the keys; a choice gives them back to the text box, with its caret
  // where it was (within the text then shown).
  it.each([
    ['take theirs', 'notepad-take-theirs', 'typed in the main window', 10, 10],
    ['take theirs, past its end', 'notepad-take-theirs', 'short', 14, 5],
    ['keep mine', 'notepad-keep-mine', 'typed in the pad', 6, 6],
  ])('%s: the caret stays and the text box keeps the keys', async (_name, button, shown, caret, expected) => {
    core.addNote('n1', 'One', 'first');
    const before = core.notes.get('n1')!.updatedAt;
    await renderPad({ initialNoteId: 'n1' });
    fireEvent.change(screen.getByTestId('notepad-content'), { target: { value: 'typed in the pad' } });
    await settle(NOTE_EDITOR_SETTLE_MS + 900);
    expect(core.notes.get('n1')!.content).toBe('typed in the pad');
    const theirs = shown === 'typed in the pad' ? 'typed in the main window' : shown;
    await core.handle('notes_update', {
      id: 'n1',
      request: { title: 'One', content: theirs, category: '' },
      expectedUpdatedAt: before,
    });
    deliverEvent('notes-changed', null);
    await settle();
    expect(screen.getByTestId('notepad-replaced')).toBeTruthy();
    const box = textBoxOf(screen.getByTestId('notepad-content')) as NoteEditorBox;
    act(() => box.setSelectionRange(caret, caret));
    const choice = screen.getByTestId(button);
    choice.focus();
    fireEvent.click(choice);
    await settle(50);
    expect(screen.queryByTestId('notepad-replaced')).toBeNull();
    const after = textBoxOf(screen.getByTestId('notepad-content')) as NoteEditorBox;
    expect(after.value).toBe(shown);
    expect(document.activeElement).toBe(screen.getByTestId('notepad-content'));
    expect([after.selectionStart, after.selectionEnd]).toEqual([expected, expected]);
  });
});
