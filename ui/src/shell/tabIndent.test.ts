import { afterEach, describe, expect, it } from 'vitest';
import { markedText, mountEngine } from '../test-support/editorDom';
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

function press(target: EventTarget, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, 'target', { value: target });
  handleTabIndent(event);
  return event;
}

let disposers: (() => void)[] = [];
afterEach(() => {
  for (const dispose of disposers) dispose();
  disposers = [];
  document.body.innerHTML = '';
});

/** The two boxes the body is edited in: the same keys must give the same text in both. */
const boxes = {
  'text area': (marked: string, tabIndent = 'true') => {
    const element = area(marked, tabIndent);
    return { target: element as EventTarget, box: element, element: element as HTMLElement };
  },
  'note editor': (marked: string, tabIndent = 'true') => {
    const engine = mountEngine(marked, {}, { tabIndent });
    disposers.push(engine.dispose);
    // Keys come from the engine's content, the element that has the focus.
    return { target: engine.box.element as EventTarget, box: engine.box, element: engine.box.element };
  },
};

describe.each(Object.entries(boxes))('handleTabIndent in the %s', (_kind, make) => {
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
    const { target, box } = make(text);
    const event = press(target, { key: 'Tab', ...modifiers });
    expect(markedText(box)).toBe(expected);
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Alt', { altKey: true }],
    ['Meta', { metaKey: true }],
  ])('does nothing with %s held', (_name, modifiers) => {
    const { target, box } = make('ab|cd');
    const event = press(target, { key: 'Tab', ...modifiers });
    expect(markedText(box)).toBe('ab|cd');
    expect(event.defaultPrevented).toBe(false);
  });

  it('does nothing in a box that is not marked for tab indentation', () => {
    const { target, box } = make('ab|cd', 'false');
    const event = press(target, { key: 'Tab' });
    expect(markedText(box)).toBe('ab|cd');
    expect(event.defaultPrevented).toBe(false);
  });

  it('Escape takes the focus away', () => {
    const { target, box, element } = make('a|b');
    box.focus();
    expect(document.activeElement).toBe(element);
    const event = press(target, { key: 'Escape' });
    expect(document.activeElement).not.toBe(element);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('handleTabIndent in the note editor', () => {
  it('makes each Tab and Shift+Tab one step of the history, apart from the typing around it', () => {
    const { box, dispose } = mountEngine('one\n|two', {}, { tabIndent: 'true' });
    disposers.push(dispose);
    press(box.element, { key: 'Tab' });
    box.view.dispatch({ changes: { from: 5, insert: 'x' }, selection: { anchor: 6 }, userEvent: 'input.type' });
    box.view.dispatch({ changes: { from: 6, insert: 'y' }, selection: { anchor: 7 }, userEvent: 'input.type' });
    box.setSelectionRange(0, box.value.length);
    press(box.element, { key: 'Tab', shiftKey: true });
    expect(box.value).toBe('one\nxytwo');
    const steps = [box.value];
    while (box.undo()) steps.push(box.value);
    expect(steps).toEqual(['one\nxytwo', 'one\n\txytwo', 'one\n\ttwo', 'one\ntwo']);
    const again = [box.value];
    while (box.redo()) again.push(box.value);
    expect(again).toEqual([...steps].reverse());
  });
});
