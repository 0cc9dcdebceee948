import { afterEach, describe, expect, it, vi } from 'vitest';
import { LargeTextController } from '../large-text/LargeTextController';
import { registerSurface } from '../large-text/textBox';
import { handleTabIndent } from './tabIndent';

// Text with "|" marking the selection: "a|b|c" selects "b"; "a|c" is a caret.
function area(marked: string, tabIndent = 'true') {
  const element = document.createElement('textarea');
  element.dataset.tabIndent = tabIndent;
  const start = marked.indexOf('|');
  const second = marked.indexOf('|', start + 1);
  const end = second < 0 ? start : second - 1;
  element.value = marked.replace(/\|/g, '');
  document.body.appendChild(element);
  element.setSelectionRange(start, end);
  return element;
}

function marked(element: HTMLTextAreaElement) {
  const { value, selectionStart: s, selectionEnd: e } = element;
  return s === e ? `${value.slice(0, s)}|${value.slice(s)}` : `${value.slice(0, s)}|${value.slice(s, e)}|${value.slice(e)}`;
}

function press(element: HTMLTextAreaElement, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, 'target', { value: element });
  handleTabIndent(event);
  return event;
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('handleTabIndent', () => {
  it.each([
    ['a caret inserts one tab', 'ab|cd', {}, 'ab\t|cd'],
    ['a one-line selection is replaced by a tab', 'a|bc|d', {}, 'a\t|d'],
    ['a two-line selection indents both lines and keeps them selected', 'o|ne\ntw|o', {}, '\to|ne\n\ttw|o'],
    ['a selection ending right after a line break leaves the next line alone', '|one\n|two', {}, '\t|one\n|two'],
    ['Shift+Tab on three spaces removes two', '   x|y', { shiftKey: true }, ' x|y'],
    ['Shift+Tab removes one tab', '\tx|y', { shiftKey: true }, 'x|y'],
    ['Shift+Tab removes one space', ' x|y', { shiftKey: true }, 'x|y'],
    ['Shift+Tab without leading white space changes nothing', 'xy|z', { shiftKey: true }, 'xy|z'],
    ['Shift+Tab outdents every selected line', '\ta|b\n  c|d', { shiftKey: true }, 'a|b\nc|d'],
    ['Shift+Tab takes the tab of the line the selection ends at', '\t|a\n|\tb', { shiftKey: true }, '|a|\nb'],
  ])('%s', (_name, text, modifiers, expected) => {
    const element = area(text);
    const event = press(element, { key: 'Tab', ...modifiers });
    expect(marked(element)).toBe(expected);
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Alt', { altKey: true }],
    ['Meta', { metaKey: true }],
  ])('does nothing with %s held', (_name, modifiers) => {
    const element = area('ab|cd');
    const event = press(element, { key: 'Tab', ...modifiers });
    expect(marked(element)).toBe('ab|cd');
    expect(event.defaultPrevented).toBe(false);
  });

  it('does nothing in a text area that is not marked for tab indentation', () => {
    const element = area('ab|cd', 'false');
    const event = press(element, { key: 'Tab' });
    expect(marked(element)).toBe('ab|cd');
    expect(event.defaultPrevented).toBe(false);
  });

  it('Escape takes the focus away', () => {
    const element = area('a|b');
    element.focus();
    const event = press(element, { key: 'Escape' });
    expect(document.activeElement).not.toBe(element);
    expect(event.defaultPrevented).toBe(true);
  });

  it('tells the view about the edit with an input event', () => {
    const element = area('a|b');
    let inputs = 0;
    element.addEventListener('input', () => (inputs += 1));
    press(element, { key: 'Tab' });
    expect(inputs).toBe(1);
  });
});

describe('Tab and Shift+Tab over large selections on the large-text surface', () => {
  let live: LargeTextController[] = [];
  afterEach(() => {
    for (const box of live) box.dispose();
    live = [];
  });

  function surface(text: string, start: number, end: number) {
    const element = document.createElement('div');
    element.contentEditable = 'true';
    element.tabIndex = 0;
    element.dataset.tabIndent = 'true';
    document.body.appendChild(element);
    const box = new LargeTextController(element);
    live.push(box);
    registerSurface(element, box);
    box.load(text);
    element.focus();
    box.setSelectionRange(start, end);
    return { element, box };
  }

  function pressOn(target: EventTarget, init: KeyboardEventInit) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'Tab', ...init });
    Object.defineProperty(event, 'target', { value: target });
    handleTabIndent(event);
  }

  // The whole-text rewrite of Tab: every line the selection touches gets a tab, but a last line
  // that begins right at the selection's end.
  function indentedWhole(value: string, start: number, end: number) {
    let lineStart = 0;
    let added = 0;
    const out = value.split('\n').map((line) => {
      const lineEnd = lineStart + line.length;
      const touched = lineStart <= end && lineEnd >= start && !(lineStart === end && end > start);
      lineStart = lineEnd + 1;
      if (!touched) return line;
      added += 1;
      return `\t${line}`;
    });
    return { text: out.join('\n'), selection: [start + 1, end + added] };
  }

  const body = (count: number, from = 0) =>
    Array.from({ length: count }, (_, i) => (i % 9 === 4 ? '' : `a line of the note, number ${from + i}`)).join('\n');
  const text = body(1500);
  const lineAt = (n: number) => text.split('\n').slice(0, n).join('\n').length + (n > 0 ? 1 : 0);
  // [name, text, selection start, selection end]
  const cases: [string, string, number, number][] = [
    ['many lines, from a line start', text, lineAt(10), lineAt(1000)],
    ['many lines, from inside a line to inside a line', text, lineAt(10) + 3, lineAt(1000) + 5],
    ['to the last line, without a line break', text, lineAt(100), text.length],
    ['from the very start, the text opening on empty lines', `\n\n${text}`, 0, 30000],
    ['ending right after a line break', text, lineAt(3), lineAt(900)],
  ];

  it.each(cases)('Tab over %s: as the text area does it, one undo step', (_name, value, start, end) => {
    const { element, box } = surface(value, start, end);
    const area = document.createElement('textarea');
    area.dataset.tabIndent = 'true';
    area.value = value;
    document.body.appendChild(area);
    area.setSelectionRange(start, end);
    pressOn(area, {});
    pressOn(element, {});
    expect(box.value).toBe(area.value);
    expect([box.selectionStart, box.selectionEnd]).toEqual([area.selectionStart, area.selectionEnd]);
    expect({ text: box.value, selection: [box.selectionStart, box.selectionEnd] }).toEqual(indentedWhole(value, start, end));
    // Shift+Tab over what Tab left selected gives the text back.
    pressOn(element, { shiftKey: true });
    expect(box.value).toBe(value);
    pressOn(element, {});
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(value);
    expect(box.undo()).toBe(true);
    expect(box.value).toBe(area.value);
  });

  it('shows the selection after the edit once its blocks are laid out, and at once for a key', async () => {
    // The surface's clock and task queue are the test's: a selection shown late cannot pass for
    // one dropped, since every task it could still run is run before the last look.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date', 'performance'] });
    vi.stubGlobal(
      'MessageChannel',
      class {
        port1: { onmessage: (() => void) | null; close: () => void } = { onmessage: null, close: () => undefined };
        port2 = { postMessage: () => void setTimeout(() => this.port1.onmessage?.(), 0) };
      },
    );
    const { element, box } = surface(text, lineAt(10), lineAt(1200));
    pressOn(element, {});
    const [start, end] = [box.selectionStart, box.selectionEnd];
    expect(end - start).toBeGreaterThan(30000);
    // Meanwhile the page has a caret at the selection's start, and the surface the whole selection.
    expect(document.getSelection()!.isCollapsed).toBe(true);
    await vi.waitFor(() => expect(document.getSelection()!.toString().length).toBeGreaterThan(30000));
    expect([box.selectionStart, box.selectionEnd]).toEqual([start, end]);

    pressOn(element, { shiftKey: true });
    expect(document.getSelection()!.isCollapsed).toBe(true);
    element.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'ArrowRight', shiftKey: true }));
    expect(document.getSelection()!.isCollapsed).toBe(false);
    expect([box.selectionStart, box.selectionEnd]).toEqual([lineAt(10), lineAt(1200)]);

    // A plain click makes a selection of its own: the one waiting is dropped.
    pressOn(element, {});
    element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    const block = element.querySelectorAll('.large-text-chunk')[2];
    document.getSelection()!.setBaseAndExtent(block.firstChild!, 1, block.firstChild!, 1);
    document.dispatchEvent(new Event('selectionchange'));
    expect(box.selectionStart).toBe(box.selectionEnd);
    await vi.advanceTimersByTimeAsync(5000);
    expect(vi.getTimerCount()).toBe(0);
    expect(document.getSelection()!.isCollapsed).toBe(true);
  });
});
