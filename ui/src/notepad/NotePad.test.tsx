import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { ToastStack } from '../shell/toast';
import { deliverEvent, FakePadCore, installFakeCore } from '../test-support/fakeCore';
import { NotePad, type NotePadProps } from './NotePad';
import { LARGE_TEXT_SURFACE_CHARS } from '../large-text/LargeTextController';
import { textBoxOf } from '../large-text/textBox';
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
    content.setSelectionRange(5, 5);
    fireEvent.keyDown(content, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(content);
    content.setSelectionRange(2, 2);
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
    box.setSelectionRange(6, 6);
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
    expect(screen.getByText('还没有可打开的笔记')).toBeTruthy();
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

describe('a large text in the pad', () => {
  const lines = Array.from({ length: 4000 }, (_, i) => `line ${i} of the pasted text`);
  const pasted = lines.join('\n');
  const content = () => screen.getByTestId('notepad-content');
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
  /** Types into the surface as the browser does: the nodes change, then an input event. */
  const typeOnSurface = (text: string) => {
    const first = content().firstElementChild!.firstChild as Text;
    first.insertData(0, text);
    fireEvent.input(content());
  };
  const expectSurface = () => {
    const box = content();
    expect(box.tagName).toBe('DIV');
    expect(box).toBe(screen.getByRole('textbox', { name: '写点什么……' }));
    expect(box.getAttribute('aria-multiline')).toBe('true');
    expect(box.dataset.placeholder).toBe('写点什么……');
    expect(box.className).toContain('notepad-content');
    expect(box.style.fontSize).toBe('18px');
    expect(box.dataset.tabIndent).toBe('true');
    expect(box.hasAttribute('data-capture-export-body')).toBe(true);
  };

  const grow: [string, (area: HTMLTextAreaElement) => string][] = [
    [
      'a paste of thousands of lines (CRLF line ends)',
      (area) => {
        area.setSelectionRange(7, 12);
        fireEvent.paste(area, { clipboardData: { items: [], types: ['text/plain'], getData: () => pasted.replace(/\n/g, '\r\n') } });
        return `before ${pasted}`;
      },
    ],
    [
      'Tab over a large selection',
      (area) => {
        area.setSelectionRange(0, area.value.length);
        fireEvent.keyDown(area, { key: 'Tab', code: 'Tab' });
        return `\tbefore after`;
      },
    ],
  ];

  it.each(grow)('moves onto the surface with %s, one undo step that redo brings again', async (_, edit) => {
    core.config.noteSurfaceAutoSave = false;
    core.config.surfaceFontSize = 18;
    await renderPad();
    const area = content() as HTMLTextAreaElement;
    const start = edit === grow[1][1] ? `before after\n${pasted}` : 'before after';
    fireEvent.change(area, { target: { value: start } });
    area.focus();
    const expected = edit(area);
    const grown = edit === grow[1][1] ? `\tbefore after\n${lines.map((line) => `\t${line}`).join('\n')}` : expected;
    await settle();
    expectSurface();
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
    expect(content().tagName).toBe('DIV');
  });

  it('keeps the text area for a small paste', async () => {
    await renderPad();
    const area = content() as HTMLTextAreaElement;
    fireEvent.paste(area, { clipboardData: { items: [], types: ['text/plain'], getData: () => 'a few words' } });
    await settle();
    expect(content().tagName).toBe('TEXTAREA');
  });

  const leaves: [string, () => Promise<void>][] = [
    ['the close button', async () => void fireEvent.click(screen.getByTestId('notepad-close'))],
    ['the pin into a tile', async () => void fireEvent.click(screen.getByTestId('notepad-pin'))],
    ['save before exit', async () => act(async () => deliverEvent('notepad:save-before-exit', null))],
    ['autosave', async () => undefined],
  ];

  it.each(leaves)('opens a note of the size on the surface; %s saves every key typed', async (_, leave) => {
    const large = `top\n${'x'.repeat(LARGE_TEXT_SURFACE_CHARS)}`;
    core.addNote('n1', 'Big', large);
    await renderPad({ initialNoteId: 'n1' });
    expect(content().tagName).toBe('DIV');
    typeOnSurface('1');
    // Not read back per key, yet marked as edited at once.
    expect(status()).toContain('未保存');
    typeOnSurface('2');
    await leave();
    // Autosave runs 900 ms after the text is handed over, 300 ms after the last key.
    await settle(1300);
    expect(core.notes.get('n1')!.content).toBe(`21${large}`);
    expect(core.callsOf('notes_update').at(-1)!.args.request).toMatchObject({ content: `21${large}` });
  });

  it('goes back to the text area for the next note, and shows the surface off while the pad is busy', async () => {
    core.addNote('n1', 'Big', 'y'.repeat(LARGE_TEXT_SURFACE_CHARS));
    core.addNote('n2', 'Small', 'small');
    await renderPad({ initialNoteId: 'n1' });
    expect(content().tagName).toBe('DIV');
    const release = core.hold('notes_update');
    typeOnSurface('k');
    fireEvent.click(screen.getByTestId('notepad-close'));
    await settle();
    expect(content().getAttribute('aria-disabled')).toBe('true');
    expect(content().getAttribute('contenteditable')).toBe('false');
    release();
    await settle(400);
    expect(core.notes.get('n1')!.content).toBe(`k${'y'.repeat(LARGE_TEXT_SURFACE_CHARS)}`);
    await act(async () => deliverEvent('notepad:activate', LABEL));
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: '打开' }));
    fireEvent.click(screen.getAllByTestId('notepad-row').find((row) => row.dataset.noteId === 'n2')!);
    await settle(400);
    expect(content().tagName).toBe('TEXTAREA');
    expect((content() as HTMLTextAreaElement).value).toBe('small');
  });
});
