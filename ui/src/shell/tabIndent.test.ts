import { afterEach, describe, expect, it } from 'vitest';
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
