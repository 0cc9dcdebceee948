import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountEngine } from '../test-support/editorDom';
import { keepKeysInTheirField, typedText } from './keyOrder';

// Events as the web view hands them over, with the time each was made.
function stamped<T extends Event>(event: T, at: number): T {
  Object.defineProperty(event, 'timeStamp', { value: at });
  return event;
}
const click = (target: Element, at: number) =>
  target.dispatchEvent(stamped(new MouseEvent('mousedown', { bubbles: true, cancelable: true }), at));
const key = (target: Element, text: string, at: number, init: KeyboardEventInit = {}) => {
  const event = stamped(new KeyboardEvent('keydown', { key: text, bubbles: true, cancelable: true, ...init }), at);
  target.dispatchEvent(event);
  return event;
};

let stop: () => void = () => undefined;
let title: HTMLInputElement;
let body: HTMLTextAreaElement;
let inputs: string[];

beforeEach(() => {
  document.body.innerHTML = '<input id="title" value="Plan" /><textarea id="body">Text</textarea><button id="row">row</button>';
  title = document.getElementById('title') as HTMLInputElement;
  body = document.getElementById('body') as HTMLTextAreaElement;
  inputs = [];
  document.addEventListener('input', (event) => inputs.push((event.target as HTMLElement).id));
  stop = keepKeysInTheirField(window);
});

afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

describe('keepKeysInTheirField', () => {
  it('puts keys made before a click back into the field that had the focus, in order, and later ones where they go', () => {
    title.focus();
    title.setSelectionRange(4, 4);
    click(body, 100);
    body.focus();
    const early = [key(body, 'a', 90), key(body, '会', 95), key(body, 'b', 99)];
    expect(early.map((event) => event.defaultPrevented)).toEqual([true, true, true]);
    expect(title.value).toBe('Plana会b');
    expect(inputs).toEqual(['title', 'title', 'title']);
    expect(body.value).toBe('Text');
    // Made after the click: the body's own, and no earlier key can follow it.
    expect(key(body, 'c', 101).defaultPrevented).toBe(false);
    expect(key(body, 'd', 98).defaultPrevented).toBe(false);
    expect(title.value).toBe('Plana会b');
  });

  it('puts back a whole backlog of keys made before the click however long the page takes to get to them', () => {
    // A loaded page takes a tenth of a second or more per key: the keys typed before the click
    // reach it seconds after it handled the click.
    let now = 200;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => now);
    try {
      title.focus();
      title.setSelectionRange(4, 4);
      click(body, 100);
      body.focus();
      const typed = 'abcdefghijklmnopqrstuvwxyz0123456789';
      [...typed].forEach((text, i) => {
        now += 400;
        expect(key(body, text, 60 + i).defaultPrevented).toBe(true);
      });
      expect(title.value).toBe(`Plan${typed}`);
      expect(body.value).toBe('Text');
      now += 5000;
      expect(key(body, '!', 150).defaultPrevented).toBe(false);
    } finally {
      clock.mockRestore();
    }
  });

  it('puts back keys that would go nowhere once the focus left every control', () => {
    title.focus();
    title.setSelectionRange(4, 4);
    click(body, 100);
    title.blur();
    expect(document.activeElement).toBe(document.body);
    expect([key(document.body, 'x', 90), key(document.body, 'y', 95)].map((event) => event.defaultPrevented)).toEqual([true, true]);
    expect(title.value).toBe('Planxy');
    // The focus stays where the click left it.
    expect(document.activeElement).toBe(document.body);
    expect(key(document.body, 'z', 110).defaultPrevented).toBe(false);
    expect(title.value).toBe('Planxy');
  });

  it.each([
    ['a key with a modifier', 'z', { ctrlKey: true }],
    ['a named key', 'Enter', {}],
    ['a key an input method takes', 'Process', { keyCode: 229 }],
    ['a key inside a composition', 'a', { isComposing: true }],
  ])('leaves %s alone', (_name, text, init) => {
    title.focus();
    click(body, 100);
    body.focus();
    expect(key(body, text, 90, init).defaultPrevented).toBe(false);
    expect(title.value).toBe('Plan');
  });

  it('moves nothing for a click that left no text field, or for keys that go to no text field', () => {
    document.getElementById('row')!.focus();
    click(body, 100);
    body.focus();
    expect(key(body, 'x', 90).defaultPrevented).toBe(false);

    title.focus();
    const row = document.getElementById('row')!;
    click(row, 200);
    row.focus();
    // A click on a note of the list may show another note in the title: the key stays unmoved.
    expect(key(row, 'y', 190).defaultPrevented).toBe(false);
    expect(title.value).toBe('Plan');

    // A key stamped seconds before the click is no key typed just before it (a clock that disagrees).
    title.focus();
    click(body, 10000);
    body.focus();
    expect(key(body, 'z', 4000).defaultPrevented).toBe(false);
    expect(key(body, 'w', 9990).defaultPrevented).toBe(false);
    expect(title.value).toBe('Plan');
  });

  it('puts keys back into the note editor after the keys typed there before the click, at its caret', () => {
    const { box, dispose } = mountEngine('First line\nSec|ond');
    try {
      box.focus();
      // Keys the engine took before the click: the text and the caret moved.
      box.view.dispatch({ changes: { from: 14, insert: 'ab' }, selection: { anchor: 16 }, userEvent: 'input.type' });
      click(title, 100);
      title.focus();
      expect([key(title, 'c', 98), key(title, 'd', 99)].map((event) => event.defaultPrevented)).toEqual([true, true]);
      expect(box.value).toBe('First line\nSecabcdond');
      expect(title.value).toBe('Plan');
      // The focus stays where the click put it.
      expect(document.activeElement).toBe(title);
    } finally {
      dispose();
    }
  });

  it('knows which keys type text', () => {
    const of = (text: string, init: Partial<KeyboardEvent> = {}) =>
      typedText({ key: text, ctrlKey: false, metaKey: false, altKey: false, isComposing: false, keyCode: 0, ...init });
    expect([of('a'), of('会'), of('😀'), of(' '), of('Enter'), of('Backspace'), of('a', { altKey: true })]).toEqual(['a', '会', '😀', ' ', null, null, null]);
  });
});
