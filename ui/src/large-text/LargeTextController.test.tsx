import { afterEach, describe, expect, it, vi } from 'vitest';

const clipboard = vi.hoisted(() => ({ written: [] as string[], text: '' }));
vi.mock('../shell/clipboard', () => ({
  writeClipboardText: async (text: string) => void clipboard.written.push(text),
  readClipboardText: async () => clipboard.text,
}));
import { LargeTextController, LINE_PIECE_CHARS, chunkPieces, chunkTexts, LINES_PER_CHUNK } from './LargeTextController';
import { LARGE_EDIT_CHARS, registerSurface, replaceWholeText, takeLargeEdits, textBoxOf } from './textBox';
import { SLICE_CHARS, slicedSum, useSlicedSum } from './useSlicedSum';
import { countCharacters } from '../notes/noteSummary';
import { utf8Length } from '../notes/editorText';
import { act, render } from '@testing-library/react';

let live: LargeTextController[] = [];
afterEach(() => {
  for (const box of live) box.dispose();
  live = [];
  document.body.replaceChildren();
});

function surface(html?: string) {
  const element = document.createElement('div');
  element.contentEditable = 'true';
  element.tabIndex = 0;
  document.body.appendChild(element);
  const box = new LargeTextController(element);
  live.push(box);
  if (html !== undefined) element.innerHTML = html;
  return { element, box };
}

/** Blocks whose text is in the page. */
const inPage = (element: HTMLElement) => element.querySelectorAll(':scope > .large-text-chunk').length;
/** Placeholders that still hold text. */
const waiting = (element: HTMLElement) => Array.from(element.querySelectorAll<HTMLElement>(':scope > [data-far]'));

const lines = (count: number, from = 0) => Array.from({ length: count }, (_, i) => `line ${from + i}`).join('\n');

describe('reading the text back', () => {
  // DOM shapes the browser leaves behind while editing blocks of lines, and the text each holds.
  const shapes: [string, string, string][] = [
    ['blocks of text', '<div>ab\ncd</div><div>ef</div>', 'ab\ncd\nef'],
    ['Enter at a block end adds the closing break', '<div>ab\ncd\n\n</div><div>ef</div>', 'ab\ncd\n\nef'],
    ['Enter at the very end', '<div>ab</div><div>ef\n\n</div>', 'ab\nef\n'],
    ['two Enters and a key', '<div>ab</div><div>ef\n\nx</div>', 'ab\nef\n\nx'],
    ['blocks merged by Backspace', '<div>ab\ncdef</div><div>gh</div>', 'ab\ncdef\ngh'],
    ['a block split by a pasted line break', '<div>abX</div><div>Y\ncd</div><div>ef</div>', 'abX\nY\ncd\nef'],
    ['an empty line as a block with a break', '<div>ab</div><div><br></div><div>ef</div>', 'ab\n\nef'],
    ['everything deleted', '<br>', ''],
    ['nothing at all', '', ''],
    ['a break closing a block', '<div>ab<br></div><div>cd</div>', 'ab\ncd'],
    ['a line break as <br> inside a block', '<div>ab<br>cd</div>', 'ab\ncd'],
    ['text split over several nodes', '<div>a<span>b</span>c</div><div>d</div>', 'abc\nd'],
    ['a block nested in a block', '<div>ab<div>cd</div>ef</div>', 'ab\ncd\nef'],
    ['loose text beside blocks', 'ab<div>cd</div>ef', 'ab\ncd\nef'],
    ['an empty block', '<div>ab</div><div></div><div>cd</div>', 'ab\n\ncd'],
  ];
  it.each(shapes)('%s', (_name, html, text) => {
    const { box } = surface(html);
    expect(box.value).toBe(text);
  });

  it.each([
    ['empty', '', 1],
    ['one line', 'one line', 1],
    ['three blocks', lines(LINES_PER_CHUNK * 2 + 5), 3],
    ['a block ending in an empty line', `${lines(LINES_PER_CHUNK - 1)}\n`, 1],
    ['an empty line alone in the last block', `${lines(LINES_PER_CHUNK)}\n`, 2],
    ['only line breaks', '\n\n\n', 1],
    ['two empty lines at the end', `${lines(3)}\n\n`, 1],
  ])('loads and reads back %s exactly', (_name, text, chunks) => {
    const { box, element } = surface();
    box.load(text);
    expect(element.children.length).toBe(chunks);
    expect(chunkTexts(text).join('\n')).toBe(text);
    // Read from the nodes, not from what was loaded.
    box.load(text);
    (box as unknown as { full: string | null }).full = null;
    expect(box.value).toBe(text);
  });

  it('notices edits made in the nodes and reads only then', () => {
    const { box, element } = surface();
    box.load(lines(LINES_PER_CHUNK * 3));
    const text = element.children[1].firstChild as Text;
    text.insertData(0, 'typed ');
    expect(box.value.split('\n')[LINES_PER_CHUNK]).toBe(`typed line ${LINES_PER_CHUNK}`);
    element.children[2].remove();
    expect(box.value.split('\n').length).toBe(LINES_PER_CHUNK * 2);
  });

  it('hands over edits once', () => {
    const { box, element } = surface();
    box.load('abc');
    expect(box.takeEdits()).toBeNull();
    (element.firstChild!.firstChild as Text).appendData('d');
    box.markEdited();
    expect(box.takeEdits()).toBe('abcd');
    expect(box.takeEdits()).toBeNull();
  });
});

describe('offsets', () => {
  it('maps every offset to a point and back', () => {
    const shapes = [
      '<div>ab\ncd\n\n</div><div>ef</div>',
      '<div>ab</div><div><br></div><div>ef</div>',
      '<div>a<span>b</span>c</div><div>d</div>',
      'ab<div>cd</div>ef',
      '<div>ab<br>cd</div><div></div><div>x</div>',
    ];
    for (const html of shapes) {
      const { box } = surface(html);
      const length = box.value.length;
      for (let offset = 0; offset <= length; offset += 1) {
        const point = box.pointAt(offset);
        expect(box.offsetOf(point.node, point.offset), `${html} @${offset}`).toBe(offset);
      }
      document.body.replaceChildren();
    }
  });

  it('places the caret before the closing break of a block', () => {
    const { box, element } = surface('<div>ab\n\n</div><div>cd</div>');
    const text = element.firstChild!.firstChild as Text;
    // The point after the closing break is still the end of the line.
    expect(box.offsetOf(text, 4)).toBe(3);
    expect(box.pointAt(3)).toEqual({ node: text, offset: 3 });
  });

  it('selects across blocks with text-area offsets', () => {
    const { box, element } = surface();
    const text = `${lines(LINES_PER_CHUNK)}\n${lines(10, LINES_PER_CHUNK)}`;
    box.load(text);
    element.focus();
    const start = text.indexOf('line 150');
    const end = text.indexOf('line 205') + 2;
    box.setSelectionRange(start, end);
    const range = document.getSelection()!.getRangeAt(0);
    expect(range.startContainer.parentNode).toBe(element.children[0]);
    expect(range.endContainer.parentNode).toBe(element.children[1]);
    expect(box.selectionStart).toBe(start);
    expect(box.selectionEnd).toBe(end);
  });

  it('keeps the selection while the surface is not focused, as a text area does', () => {
    const { box } = surface();
    box.load(lines(20));
    box.setSelectionRange(12, 30);
    expect([box.selectionStart, box.selectionEnd]).toEqual([12, 30]);
    box.select();
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, box.value.length]);
  });
});

describe('edits', () => {
  it('replaces a range across blocks and reads the result', () => {
    const { box, element } = surface();
    const text = `${lines(LINES_PER_CHUNK)}\n${lines(10, LINES_PER_CHUNK)}`;
    box.load(text);
    element.focus();
    let inputs = 0;
    element.addEventListener('input', () => (inputs += 1));
    const start = text.indexOf('line 199') + 4;
    const end = text.indexOf('line 200') + 4;
    box.replaceRange(start, end, '\tjoined\n');
    expect(box.value).toBe(`${text.slice(0, start)}\tjoined\n${text.slice(end)}`);
    // The edit is announced like typing, so that its owner hears of it.
    expect(inputs).toBe(1);
  });

  it('replaces the whole text by the part that differs', () => {
    const { box, element } = surface();
    const text = lines(LINES_PER_CHUNK * 2);
    box.load(text);
    element.focus();
    const chunksBefore = Array.from(element.children);
    const next = text.replace('line 300', '**line 300**');
    box.replaceAll(next);
    expect(box.value).toBe(next);
    // The blocks that did not change are the same nodes (so the browser's undo keeps them).
    expect(element.children[0]).toBe(chunksBefore[0]);
  });

  it('inserts at the caret with setRangeText modes', () => {
    const { box, element } = surface();
    box.load('one\ntwo');
    element.focus();
    box.setSelectionRange(4, 4);
    box.setRangeText('new ', 4, 4, 'end');
    expect(box.value).toBe('one\nnew two');
    expect(box.selectionStart).toBe(8);
  });
});

describe('a line longer than a block holds', () => {
  // A paragraph of words, one of CJK text with a pair at every cut, and one with no space at all.
  const words = Array.from({ length: 6000 }, (_, i) => `word${i}`).join(' ');
  const pairs = '汉😀'.repeat(Math.ceil((LINE_PIECE_CHARS * 2.5) / 3));
  const solid = 'x'.repeat(LINE_PIECE_CHARS * 3 + 5);
  const joined = (pieces: { text: string; continues: boolean }[]) =>
    pieces.map((piece, index) => (index > 0 && !piece.continues ? `\n${piece.text}` : piece.text)).join('');

  it.each([
    ['words', `head\n${words}\ntail`],
    ['CJK with surrogate pairs', pairs],
    ['no space at all, between two blocks of lines', `${lines(LINES_PER_CHUNK + 3)}\n${solid}\n${lines(5)}`],
  ])('cuts %s into blocks that continue the line, and reads it back whole', (_name, text) => {
    const pieces = chunkPieces(text);
    expect(joined(pieces)).toBe(text);
    expect(pieces.some((piece) => piece.continues)).toBe(true);
    for (const piece of pieces) {
      for (const line of piece.text.split('\n')) expect(line.length).toBeLessThanOrEqual(LINE_PIECE_CHARS);
      // Never half of a pair on either side of a cut.
      expect(/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(piece.text)).toBe(false);
    }
    if (text.includes('word1 ')) for (const piece of pieces.slice(1)) expect(piece.text).toMatch(/^word\d/);
    const { box, element } = surface();
    box.load(text);
    expect(inPage(element)).toBe(pieces.length > 5 ? 4 : pieces.length);
    (box as unknown as { full: string | null }).full = null;
    expect(box.value).toBe(text);
    // Offsets across the seams are the text's own.
    for (const offset of [0, LINE_PIECE_CHARS - 1, LINE_PIECE_CHARS, LINE_PIECE_CHARS + 1, 2 * LINE_PIECE_CHARS, text.length]) {
      const point = box.pointAt(offset);
      expect(box.offsetOf(point.node, point.offset), `@${offset}`).toBe(Math.min(offset, text.length));
    }
  });

  it('deletes the character beside the caret at a seam, and a block split off by Enter starts a line', () => {
    const { box, element } = surface();
    box.load(solid);
    element.focus();
    const second = element.children[1];
    const seam = (second.previousSibling as Element).textContent!.length;
    const press = (inputType: string) =>
      element.dispatchEvent(new InputEvent('beforeinput', { inputType, bubbles: true, cancelable: true }));
    box.setSelectionRange(seam, seam);
    expect(press('deleteContentBackward')).toBe(false);
    expect(box.value).toBe(solid.slice(1));
    box.setSelectionRange(seam - 1, seam - 1);
    expect(press('deleteContentForward')).toBe(false);
    expect(box.value).toBe(solid.slice(2));
    // Away from a seam the browser deletes as usual.
    box.setSelectionRange(5, 5);
    expect(press('deleteContentBackward')).toBe(true);
    // The browser's copy of a block, as Enter makes it, is a line of its own. (The deletion over
    // the seam joined the first two blocks, as the browser's does.)
    const before = box.value;
    const continuing = element.children[1];
    const end = element.children[0].textContent!.length + continuing.textContent!.length;
    const copy = continuing.cloneNode(false) as Element;
    copy.textContent = 'after enter';
    continuing.after(copy);
    expect(box.value).toBe(`${before.slice(0, end)}\nafter enter${before.slice(end)}`);
  });

  it('copies a selection over a seam without a line break', () => {
    const { box, element } = surface();
    box.load(solid);
    element.focus();
    box.setSelectionRange(LINE_PIECE_CHARS - 2, LINE_PIECE_CHARS + 2);
    const copied = new Map<string, string>();
    const event = new Event('copy', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: { setData: (type: string, text: string) => copied.set(type, text) } });
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(copied.get('text/plain')).toBe('xxxx');
  });
});

describe('large edits', () => {
  const block = lines(3000, 1000);

  it('rebuilds the blocks for a large insertion and keeps it as one step of its own history', () => {
    const { element, box } = surface();
    box.load('head\ntail');
    element.focus();
    box.setSelectionRange(5, 5);
    const inputs = vi.fn();
    element.addEventListener('input', inputs);
    box.insertText(`${block}\n`);
    expect(box.value).toBe(`head\n${block}\ntail`);
    // The new blocks at the caret are in the page, the others wait.
    expect(inPage(element)).toBeLessThan(chunkTexts(box.value).length);
    expect(box.selectionStart).toBe(5 + block.length + 1);
    expect(inputs).toHaveBeenCalledTimes(1);
    expect(box.undo()).toBe(true);
    expect(box.value).toBe('head\ntail');
    expect([box.selectionStart, box.selectionEnd]).toEqual([5, 5]);
    expect(box.redo()).toBe(true);
    expect(box.value).toBe(`head\n${block}\ntail`);
    expect(box.undo()).toBe(true);
    expect(box.undo()).toBe(false);
    expect(box.value).toBe('head\ntail');
  });

  it('rebuilds for a whole-text replacement whose changed part is large, and for deleting a large range', () => {
    const { element, box } = surface();
    box.load(`a\n${block}\nz`);
    element.focus();
    const quoted = block.split('\n').map((line) => `> ${line}`).join('\n');
    box.replaceAll(`a\n${quoted}\nz`);
    expect(box.value).toBe(`a\n${quoted}\nz`);
    box.setSelectionRange(2, 2 + quoted.length + 1);
    box.insertText('');
    expect(box.value).toBe('a\nz');
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(`a\n${quoted}\nz`);
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(`a\n${block}\nz`);
  });

  it('starts its history with a text adopted from outside, and an edit after an undo drops the redo', () => {
    const { element, box } = surface();
    box.load(`x${block}`);
    box.adopt('x', `x${block}`, [1, 1], [1 + block.length, 1 + block.length]);
    element.focus();
    expect(box.undo()).toBe(true);
    expect(box.value).toBe('x');
    (element.firstElementChild!.firstChild as Text).insertData(0, 'typed ');
    box.markEdited();
    expect(box.redo()).toBe(false);
    expect(box.value).toBe('typed x');
  });
});

describe("a text area's own edits", () => {
  afterEach(() => {
    Reflect.deleteProperty(document, 'execCommand');
  });

  it('replaces only the part of the text that changed, through the insert command', () => {
    const area = document.createElement('textarea');
    document.body.appendChild(area);
    area.value = `${'a'.repeat(5000)}middle${'z'.repeat(5000)}`;
    const commands: [string, string | undefined, number, number][] = [];
    Object.defineProperty(document, 'execCommand', {
      configurable: true,
      value: (command: string, _ui: boolean, text?: string) => {
        commands.push([command, text, area.selectionStart, area.selectionEnd]);
        area.setRangeText(text ?? '', area.selectionStart, area.selectionEnd, 'end');
        return true;
      },
    });
    replaceWholeText(area, `${'a'.repeat(5000)}**middle**${'z'.repeat(5000)}`, [5002, 5008]);
    expect(commands).toEqual([['insertText', '**middle**', 5000, 5006]]);
    expect(area.value).toBe(`${'a'.repeat(5000)}**middle**${'z'.repeat(5000)}`);
    expect([area.selectionStart, area.selectionEnd]).toEqual([5002, 5008]);
  });

  it('hands a large edit to the taker of the area, and edits a smaller one itself', () => {
    const area = document.createElement('textarea');
    document.body.appendChild(area);
    area.value = 'start';
    const taken = vi.fn();
    takeLargeEdits(area, taken);
    const large = 'l\n'.repeat(LARGE_EDIT_CHARS);
    replaceWholeText(area, `start${large}`);
    expect(taken).toHaveBeenCalledWith({ start: 5, end: 5, text: large, selection: undefined });
    expect(area.value).toBe('start');
    replaceWholeText(area, 'start small');
    expect(taken).toHaveBeenCalledTimes(1);
    expect(area.value).toBe('start small');
  });
});

describe('finding the text box of an event target', () => {
  it('answers the surface for nodes inside it and the text area itself', () => {
    const { box, element } = surface();
    const unregister = registerSurface(element, box);
    box.load('ab\ncd');
    expect(textBoxOf(element.firstChild!.firstChild)).toBe(box);
    const area = document.createElement('textarea');
    expect(textBoxOf(area)).toBe(area);
    expect(textBoxOf(document.body)).toBeNull();
    unregister();
    expect(textBoxOf(element)).toBeNull();
  });
});

describe('editing code of the text area on the surface', () => {
  it('Tab indents the line at the caret and Shift+Tab takes it back', async () => {
    const { handleTabIndent } = await import('../shell/tabIndent');
    const { box, element } = surface();
    const unregister = registerSurface(element, box);
    element.dataset.tabIndent = 'true';
    box.load(`${lines(LINES_PER_CHUNK)}\nlast`);
    element.focus();
    const at = box.value.indexOf('line 150');
    box.setSelectionRange(at, at);
    // The event's target is the focused surface.
    const event = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true, bubbles: true });
    Object.defineProperty(event, 'target', { value: element });
    handleTabIndent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(box.value.slice(at, at + 9)).toBe('\tline 150');
    expect(box.selectionStart).toBe(at + 1);
    const back = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, cancelable: true, bubbles: true });
    Object.defineProperty(back, 'target', { value: element });
    handleTabIndent(back);
    expect(box.value).toBe(`${lines(LINES_PER_CHUNK)}\nlast`);
    unregister();
  });

  it("the context menu's cut, paste and select-all edit through the surface", async () => {
    const { runEditAction } = await import('../shell/contextMenu');
    const { box, element } = surface();
    const unregister = registerSurface(element, box);
    box.load('first line\nsecond line');
    element.focus();
    box.setSelectionRange(0, 6);
    // The menu is opened on a node inside the surface.
    await runEditAction('cut', element.firstChild as HTMLElement);
    expect(clipboard.written).toEqual(['first ']);
    expect(box.value).toBe('line\nsecond line');
    clipboard.text = 'one\r\ntwo ';
    box.setSelectionRange(5, 5);
    await runEditAction('paste', element);
    expect(box.value).toBe('line\none\ntwo second line');
    await runEditAction('selectAll', element);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, box.value.length]);
    unregister();
  });
});

describe('blocks waiting in a placeholder until they near the view', () => {
  // Fifteen blocks of lines: two at each end in the page, eleven in one placeholder; and one line
  // of twenty blocks.
  const text = lines(LINES_PER_CHUNK * 15);
  const solid = 'y'.repeat(LINE_PIECE_CHARS * 20);
  const copyEvent = (type: 'copy' | 'cut') => {
    const copied = new Map<string, string>();
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: { setData: (kind: string, data: string) => copied.set(kind, data) } });
    return { event, copied };
  };
  const loaded = (value = text) => {
    const { box, element } = surface();
    box.load(value);
    element.focus();
    return { box, element };
  };
  /** The browser's own deletion of its selection: the nodes it covers go, the two ends join. */
  const browserDelete = (element: HTMLElement) => {
    const range = document.getSelection()!.getRangeAt(0);
    const first = range.startContainer.parentNode as Element;
    const last = range.endContainer.parentNode as Element;
    range.deleteContents();
    if (first !== last && first.parentNode === element && last.parentNode === element) {
      while (last.firstChild) first.appendChild(last.firstChild);
      last.remove();
    }
  };

  it('shows only the blocks at the two ends and reads the whole text back, from the nodes too', () => {
    for (const value of [text, solid]) {
      const { box, element } = loaded(value);
      expect(inPage(element)).toBe(4);
      expect(waiting(element)).toHaveLength(1);
      expect(element.textContent!.length).toBeLessThan(value.length / 2);
      (box as unknown as { full: string | null }).full = null;
      expect(box.value).toBe(value);
    }
  });

  it('puts a waiting block in when a point is asked for in it, with its neighbours, and maps offsets both ways', () => {
    const { box, element } = loaded();
    const middle = text.indexOf(`line ${LINES_PER_CHUNK * 7 + 3}`);
    for (const offset of [middle, middle + 2, text.indexOf(`line ${LINES_PER_CHUNK * 9}`), text.length - 1]) {
      const point = box.pointAt(offset);
      expect(box.offsetOf(point.node, point.offset), `@${offset}`).toBe(offset);
    }
    // Blocks 6 to 10 are in; the text is the same, and what is still waiting is in two placeholders.
    expect(inPage(element)).toBe(9);
    expect(waiting(element)).toHaveLength(2);
    expect(box.value).toBe(text);
  });

  it('types after the caret was set far down, and hands over the whole text', () => {
    const { box, element } = loaded();
    const at = text.indexOf(`line ${LINES_PER_CHUNK * 8}`);
    box.setSelectionRange(at, at);
    box.insertText('typed ');
    box.markEdited();
    expect(box.takeEdits()).toBe(`${text.slice(0, at)}typed ${text.slice(at)}`);
    expect(waiting(element).length).toBeGreaterThan(0);
  });

  it.each([
    ['select-all and delete', (box: LargeTextController) => (box.select(), [0, text.length])],
    ['a large range from the second block to the last but one', () => [text.indexOf('line 300'), text.indexOf(`line ${LINES_PER_CHUNK * 14 + 5}`)]],
  ])('%s acts on the whole text and one undo brings it back', (_name, select) => {
    const { box } = loaded();
    const range = select(box) as number[];
    if (range[0] !== 0 || range[1] !== text.length) box.setSelectionRange(range[0], range[1]);
    box.insertText('');
    expect(box.value).toBe(text.slice(0, range[0]) + text.slice(range[1]));
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(text);
  });

  it('loses nothing when the browser deletes a selection over a placeholder, and its undo brings the text back', () => {
    // Six blocks: two in the page, two waiting, two in the page; the range is small enough for the browser.
    const six = lines(LINES_PER_CHUNK * 6);
    const { box, element } = loaded(six);
    const far = waiting(element)[0];
    const firstLine = (block: number) => six.indexOf(`line ${LINES_PER_CHUNK * block}`);
    const start = six.indexOf(`line ${LINES_PER_CHUNK + 7}`);
    const end = six.indexOf(`line ${LINES_PER_CHUNK * 4 + 9}`);
    // The selection as a drag makes it, from block to block, with no point asked of the box.
    getSelection()!.setBaseAndExtent(element.children[1].firstChild!, start - firstLine(1), far.nextElementSibling!.firstChild!, end - firstLine(4));
    expect([box.selectionStart, box.selectionEnd]).toEqual([start, end]);
    const copy = copyEvent('copy');
    element.dispatchEvent(copy.event);
    expect(copy.copied.get('text/plain')).toBe(six.slice(start, end));
    browserDelete(element);
    expect(box.value).toBe(six.slice(0, start) + six.slice(end));
    expect(far.isConnected).toBe(false);
    // The browser's undo puts back the very nodes it took, the placeholder among them.
    box.load(six);
    const again = waiting(element)[0];
    again.remove();
    expect(box.value).not.toContain(`line ${LINES_PER_CHUNK * 3}\n`);
    element.insertBefore(again, element.children[2]);
    expect(box.value).toBe(six);
  });

  it.each([
    ['Delete', 'deleteContentForward', null, ''],
    ['a key', 'insertText', 'x', 'x'],
    ['Enter', 'insertParagraph', null, '\n'],
  ])('%s over a select-all of waiting blocks is a step of its own, which one undo takes back with blocks put in between', (_name, inputType, data, typed) => {
    const { box, element } = loaded();
    getSelection()!.selectAllChildren(element);
    document.dispatchEvent(new Event('selectionchange'));
    const event = new InputEvent('beforeinput', { inputType, data, bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    // Not the browser's: its step would take the placeholder's node with the text it stands for.
    expect(event.defaultPrevented).toBe(true);
    expect(box.value).toBe(typed);
    // A scroll puts blocks in (or the new text's own) before the undo: the undo does not depend on the nodes.
    box.pointAt(0);
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(text);
    box.pointAt(text.indexOf(`line ${LINES_PER_CHUNK * 7}`));
    expect(box.value).toBe(text);
    expect(box.redo()).toBe(true);
    expect(box.value).toBe(typed);
  });

  it('leaves a small selection in blocks in the page to the browser', () => {
    const { box, element } = loaded();
    box.setSelectionRange(3, 40);
    const event = new InputEvent('beforeinput', { inputType: 'deleteContentBackward', bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(box.value).toBe(text);
  });

  it('cuts and copies a selection over waiting blocks and seams as the text', () => {
    const { box, element } = loaded(solid);
    const start = LINE_PIECE_CHARS - 3;
    const end = LINE_PIECE_CHARS * 18 + 3;
    box.setSelectionRange(start, end);
    const copy = copyEvent('copy');
    element.dispatchEvent(copy.event);
    expect(copy.event.defaultPrevented).toBe(true);
    expect(copy.copied.get('text/plain')).toBe(solid.slice(start, end));
    const cut = copyEvent('cut');
    element.dispatchEvent(cut.event);
    expect(cut.copied.get('text/plain')).toBe(solid.slice(start, end));
    expect(box.value).toBe(solid.slice(0, start) + solid.slice(end));
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(solid);
  });

  it('deletes the one character beside a placeholder instead of letting the browser take the placeholder', () => {
    for (const [value, gap] of [
      [text, '\n'],
      [solid, 'y'],
    ] as const) {
      const { box, element } = loaded(value);
      const after = waiting(element)[0].nextElementSibling!;
      const at = value.length - after.textContent!.length - element.lastElementChild!.textContent!.length - (value === text ? 1 : 0);
      getSelection()!.setBaseAndExtent(after.firstChild!, 0, after.firstChild!, 0);
      expect(box.selectionStart).toBe(at);
      const event = new InputEvent('beforeinput', { inputType: 'deleteContentBackward', bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      expect(value[at - 1]).toBe(gap);
      expect(box.value).toBe(value.slice(0, at - 1) + value.slice(at));
      document.body.replaceChildren();
    }
  });

  it('puts every waiting block of a dragged selection into the page before the browser reads it', () => {
    const { box, element } = loaded();
    getSelection()!.setBaseAndExtent(element.firstElementChild!.firstChild!, 2, element.lastElementChild!.firstChild!, 2);
    element.dispatchEvent(new Event('dragstart', { bubbles: true }));
    expect(waiting(element)).toHaveLength(0);
    expect(inPage(element)).toBe(15);
    expect(element.textContent!.length).toBeGreaterThanOrEqual(text.length - 15);
    expect(box.value).toBe(text);
  });
});

describe('a count summed over slices', () => {
  it.each([
    ['pairs at every cut', '😀'.repeat(40), 7],
    ['white space and CJK', ' 汉 字\n'.repeat(50), 16],
    ['a slice longer than the text', 'abc d', 100],
  ])('%s gives the count of the whole text', (_name, text, slice) => {
    expect(slicedSum(text, countCharacters, slice)).toBe(countCharacters(text));
    expect(slicedSum(text, utf8Length, slice)).toBe(utf8Length(text));
  });

  it('counts a large text over several tasks and answers the last count meanwhile', async () => {
    const large = 'ab '.repeat(Math.ceil((SLICE_CHARS * 2.5) / 3));
    const seen: number[] = [];
    function Counter({ text }: { text: string }) {
      seen.push(useSlicedSum(text, countCharacters));
      return null;
    }
    const view = render(<Counter text="a b" />);
    expect(seen.at(-1)).toBe(2);
    view.rerender(<Counter text={large} />);
    expect(seen.at(-1)).toBe(2);
    await vi.waitFor(() => expect(seen.at(-1)).toBe(countCharacters(large)));
    act(() => view.unmount());
  });
});
