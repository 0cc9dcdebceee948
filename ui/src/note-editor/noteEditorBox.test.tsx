import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { Transaction } from '@codemirror/state';

const clipboard = vi.hoisted(() => ({ written: [] as string[], text: '' }));
vi.mock('../shell/clipboard', () => ({
  writeClipboardText: async (text: string) => void clipboard.written.push(text),
  readClipboardText: async () => clipboard.text,
}));
import { markedText, mountEngine } from '../test-support/editorDom';
import { NOTE_EDITOR_SETTLE_MS, NoteEditor } from './NoteEditor';
import type { NoteEditorBox } from './noteEditorBox';
import { replaceWholeText, runHistory, textBoxOf } from './textBox';
import { pastedText } from './pastedText';
import { SLICE_CHARS, slicedSum, useSlicedSum } from './useSlicedSum';
import { countCharacters } from '../notes/noteSummary';

let disposers: (() => void)[] = [];
afterEach(() => {
  for (const dispose of disposers) dispose();
  disposers = [];
  document.body.replaceChildren();
  vi.useRealTimers();
});

function engine(marked = '') {
  const mounted = mountEngine(marked);
  disposers.push(mounted.dispose);
  return mounted.box;
}

// A person's edits, each at a time of its own; typing at the same place within the grouping delay
// joins the step before it, as a text area joins it.
type Step =
  | { type: string; at: number; time: number }
  | { page: [number, number, string]; time: number }
  | { remove: [number, number]; time: number };

function apply(box: NoteEditorBox, step: Step) {
  const time = Transaction.time.of(step.time);
  if ('type' in step) {
    box.view.dispatch({
      changes: { from: step.at, insert: step.type },
      selection: { anchor: step.at + step.type.length },
      userEvent: 'input.type',
      annotations: time,
    });
  } else if ('remove' in step) {
    box.view.dispatch({ changes: { from: step.remove[0], to: step.remove[1] }, userEvent: 'delete.selection', annotations: time });
  } else {
    box.replaceRange(step.page[0], step.page[1], step.page[2]);
  }
}

const big = Array.from({ length: 2000 }, (_, i) => `line ${i} of a long note`).join('\n');

describe('one history of the whole note', () => {
  // Each case: the note, its edits, and the texts the history must bring back, newest first
  // (taken from the reference: the text before each step a person made).
  it.each<[string, string, Step[], number]>([
    ['typing at one place, apart in time', 'abc', [
      { type: 'x', at: 1, time: 1000 },
      { type: 'y', at: 2, time: 3000 },
      { type: 'z', at: 3, time: 5000 },
    ], 3],
    ['typing before and after a large deletion at another place', big, [
      { type: 'WORD', at: 10, time: 1000 },
      { remove: [big.length - 20000, big.length + 4], time: 3000 },
      { type: 'Q', at: big.length - 20000, time: 5000 },
    ], 3],
    ['typing inside the part a later deletion takes', big, [
      { type: 'inside', at: 30000, time: 1000 },
      { remove: [20000, 40000], time: 3000 },
      { type: 'after', at: 5, time: 5000 },
    ], 3],
    ['a page edit between keys typed at once', 'hello world', [
      { type: 'a', at: 5, time: 1000 },
      { page: [0, 5, '**hello**'], time: 1001 },
      { type: 'b', at: 14, time: 1002 },
    ], 3],
  ])('%s: undo walks back every step, redo forward again', (_name, text, steps, count) => {
    const box = engine(text);
    const reference = [box.value];
    for (const step of steps) {
      apply(box, step);
      reference.push(box.value);
    }
    expect(reference.length).toBe(count + 1);
    const back: string[] = [box.value];
    while (runHistory(box, 'undo')) back.push(box.value);
    expect(back).toEqual([...reference].reverse());
    const forward: string[] = [box.value];
    while (runHistory(box, 'redo')) forward.push(box.value);
    expect(forward).toEqual(reference);
  });

  it('joins keys typed at once at one place into one step, as a text area does', () => {
    const box = engine('');
    for (const [i, key] of [...'word'].entries()) {
      box.view.dispatch({ changes: { from: i, insert: key }, selection: { anchor: i + 1 }, userEvent: 'input.type', annotations: Transaction.time.of(1000 + i * 50) });
    }
    expect(box.undo()).toBe(true);
    expect(box.value).toBe('');
    expect(box.undo()).toBe(false);
  });

  it.each([
    ['a paste', 'input.paste'],
    ['a drop', 'input.drop'],
  ])('keeps %s a step of its own, apart from the keys typed right after it', (_name, userEvent) => {
    const box = engine('ab|');
    box.view.dispatch({ ...box.view.state.replaceSelection('PASTED'), userEvent, annotations: Transaction.time.of(1000) });
    box.view.dispatch({ changes: { from: 8, insert: 'Q' }, selection: { anchor: 9 }, userEvent: 'input.type', annotations: Transaction.time.of(1010) });
    box.undo();
    expect(box.value).toBe('abPASTED');
    box.undo();
    expect(box.value).toBe('ab');
  });

  it('an edit after undo drops what redo would bring back', () => {
    const box = engine('ab|');
    box.insertText('c');
    box.undo();
    box.insertText('d');
    expect(box.redo()).toBe(false);
    expect(box.value).toBe('abd');
  });

  it('keeps only the changes: 40 rounds of a letter and a 17 KB paste on a large note', () => {
    const note = 'x'.repeat(400_000);
    const box = engine(note);
    const paste = 'p'.repeat(17 * 1024);
    for (let round = 0; round < 40; round += 1) {
      box.setSelectionRange(round, round);
      box.view.dispatch({ changes: { from: round, insert: 'k' }, userEvent: 'input.type', annotations: Transaction.time.of(round * 2000) });
      box.view.dispatch({ ...box.view.state.replaceSelection(paste), userEvent: 'input.paste', annotations: Transaction.time.of(round * 2000 + 1000) });
    }
    let undone = 0;
    while (box.undo()) undone += 1;
    expect(undone).toBe(80);
    expect(box.value).toBe(note);
  });
});

describe('the text area face of the engine', () => {
  // Compared with a text area given the same call.
  it.each<[string, string, number, number, SelectionMode]>([
    ['a|bc|d', 'XY', 1, 3, 'preserve'],
    ['a|bc|d', 'XY', 0, 1, 'preserve'],
    ['ab|cd', 'XY', 3, 4, 'preserve'],
    ['a|bcd', '', 0, 4, 'preserve'],
    ['ab|cd', 'XYZ', 1, 2, 'select'],
    ['ab|cd', 'XYZ', 1, 2, 'start'],
    ['ab|cd', 'XYZ', 1, 2, 'end'],
    ['ab|cd', 'X\r\nY', 4, 4, 'end'],
  ])('setRangeText on %j with %j over %i..%i (%s)', (marked, text, start, end, mode) => {
    const area = document.createElement('textarea');
    document.body.append(area);
    area.value = marked.replace(/\|/g, '');
    const first = marked.indexOf('|');
    const second = marked.indexOf('|', first + 1);
    area.setSelectionRange(first, second < 0 ? first : second - 1);
    // A text area keeps what it is given; the body keeps line ends as "\n" (see lineEnds).
    area.setRangeText(text.replace(/\r\n?/g, '\n'), start, end, mode);
    const box = engine(marked);
    box.setRangeText(text, start, end, mode);
    expect(markedText(box)).toBe(markedText(area));
  });

  it.each(['', 'one line', 'a\r\nb', 'a\rb\nc\r\n', '\r\r\n\n', 'end\r', `${big}\r\n${big}`])(
    'loads %j as a text area takes a value: line ends as "\\n", the caret after it, a history of its own',
    (text) => {
      const box = engine('before|');
      box.insertText(' an edit');
      box.load(text);
      const expected = text.replace(/\r\n?/g, '\n');
      expect(box.value).toBe(expected);
      expect([box.selectionStart, box.selectionEnd]).toEqual([expected.length, expected.length]);
      expect(box.undo()).toBe(false);
      box.insertText('Z');
      expect(box.undo()).toBe(true);
      expect(box.value).toBe(expected);
      expect(box.undo()).toBe(false);
    },
  );

  it('whole-text replacement changes only the part that differs, as one step', () => {
    const box = engine(`${big}|`);
    const changed = big.replace('line 1000 ', 'line one thousand ');
    replaceWholeText(box, changed);
    expect(box.value).toBe(changed);
    box.undo();
    expect(box.value).toBe(big);
  });

  it('is the text box of every node inside it, and answers the marks of the element it sits in', () => {
    const mounted = mountEngine('text', {}, { tabIndent: 'true' });
    disposers.push(mounted.dispose);
    const line = mounted.box.element.querySelector('.cm-line')!;
    expect(textBoxOf(line)).toBe(mounted.box);
    expect(textBoxOf(mounted.box.element)?.dataset.tabIndent).toBe('true');
  });

  it('is a multi-line text box with the name, placeholder and read-only state it is given', () => {
    const mounted = mountEngine('', { label: 'Body', placeholder: 'Write here', disabled: true });
    disposers.push(mounted.dispose);
    const content = mounted.box.element;
    expect(content.getAttribute('role')).toBe('textbox');
    expect(content.getAttribute('aria-multiline')).toBe('true');
    expect(content.getAttribute('aria-label')).toBe('Body');
    expect(content.getAttribute('aria-placeholder')).toBe('Write here');
    expect(content.getAttribute('aria-readonly')).toBe('true');
    expect(content.getAttribute('contenteditable')).toBe('false');
    expect(mounted.host.querySelector('.cm-placeholder')?.textContent).toBe('Write here');
    mounted.box.setDisabled(false);
    expect(content.getAttribute('contenteditable')).toBe('true');
    expect(content.hasAttribute('aria-readonly')).toBe(false);
    // A read-only box takes no edit from its history either.
    mounted.box.insertText('typed');
    mounted.box.setDisabled(true);
    expect(mounted.box.undo()).toBe(false);
    expect(mounted.box.value).toBe('typed');
  });
});

describe('the dictation bubble over the caret', () => {
  it("stands where the engine draws the caret, and at the press when that part is not drawn", async () => {
    const { caretAnchor } = await import('../dictation/caretAnchor');
    const box = engine('first line|');
    const drawn = vi.spyOn(box, 'caretRect').mockReturnValue({ left: 120, top: 40, bottom: 60 });
    expect(caretAnchor(box, 10, { x: 5, y: 5 })).toEqual({ left: 120, top: 40, bottom: 60 });
    expect(drawn).toHaveBeenCalledWith(10);
    drawn.mockReturnValue(null);
    const fallback = caretAnchor(box, 10, { x: 5, y: 50 });
    expect(fallback.left).toBe(5);
  });
});

describe("the context menu's edits in the engine", () => {
  it('cut, paste and select all are steps of its history', async () => {
    const { runEditAction } = await import('../shell/contextMenu');
    const box = engine('first line\nsecond line');
    box.focus();
    box.setSelectionRange(0, 6);
    // The menu is opened on a node inside the editor.
    await runEditAction('cut', box.element.querySelector('.cm-line') as HTMLElement);
    expect(clipboard.written).toEqual(['first ']);
    expect(box.value).toBe('line\nsecond line');
    clipboard.text = 'one\r\ntwo ';
    box.setSelectionRange(5, 5);
    await runEditAction('paste', box.element);
    expect(box.value).toBe('line\none\ntwo second line');
    await runEditAction('selectAll', box.element);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, box.value.length]);
    expect(box.undo()).toBe(true);
    expect(box.value).toBe('line\nsecond line');
    expect(box.undo()).toBe(true);
    expect(box.value).toBe('first line\nsecond line');
  });
});

describe('the editor component', () => {
  function mount(props: Partial<Parameters<typeof NoteEditor>[0]> = {}) {
    let box: NoteEditorBox | null = null;
    let flush: (() => void) | null = null;
    const onText = vi.fn();
    const onEdited = vi.fn();
    const all = {
      value: 'start',
      textKey: 'a',
      boxRef: (b: NoteEditorBox | null) => (box = b),
      registerFlush: (f: (() => void) | null) => (flush = f),
      onText,
      onEdited,
      'data-testid': 'editor',
      ...props,
    };
    const view = render(<NoteEditor {...all} />);
    return { view, box: () => box!, flush: () => flush?.(), onText, onEdited, props: all };
  }

  it('hands the text over once typing pauses, on a flush, and before it goes', () => {
    vi.useFakeTimers();
    const { view, box, flush, onText, onEdited } = mount();
    box().setSelectionRange(5, 5);
    box().view.dispatch({ changes: { from: 5, insert: '!' }, userEvent: 'input.type' });
    expect(onEdited).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(NOTE_EDITOR_SETTLE_MS - 1));
    expect(onText).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onText).toHaveBeenLastCalledWith('start!', 'a');
    box().view.dispatch({ changes: { from: 6, insert: '?' }, userEvent: 'input.type' });
    flush();
    expect(onText).toHaveBeenLastCalledWith('start!?', 'a');
    box().view.dispatch({ changes: { from: 7, insert: '.' }, userEvent: 'input.type' });
    view.unmount();
    expect(onText).toHaveBeenLastCalledWith('start!?.', 'a');
    expect(onText).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['a paste', 'input.paste'],
    ['a drop', 'input.drop'],
  ])('hands %s over after the frame that shows it, without waiting for a pause', (_name, userEvent) => {
    vi.useFakeTimers();
    const { view, box, onText } = mount();
    box().view.dispatch({ changes: { from: 5, insert: ' pasted' }, userEvent });
    expect(onText).not.toHaveBeenCalled();
    // One frame and the task after it, far inside the pause typing waits for.
    act(() => void vi.advanceTimersByTime(40));
    expect(onText).toHaveBeenLastCalledWith('start pasted', 'a');
    expect(onText).toHaveBeenCalledTimes(1);
    // Typing after it waits for its pause again.
    box().view.dispatch({ changes: { from: 12, insert: '!' }, userEvent: 'input.type' });
    act(() => void vi.advanceTimersByTime(40));
    expect(onText).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(NOTE_EDITOR_SETTLE_MS));
    expect(onText).toHaveBeenLastCalledWith('start pasted!', 'a');
    view.unmount();
    expect(onText).toHaveBeenCalledTimes(2);
  });

  it("answers page scripts a text area's length without making the text", () => {
    for (const text of ['', 'one line', 'a\r\nb\rc\n', '😀 astral 𝄞', 'x'.repeat(5000)]) {
      const { view, box } = mount({ value: text });
      const element = view.getByTestId('editor') as HTMLElement & { value: string; textLength: number };
      box().view.dispatch({ changes: { from: 0, insert: 'k' }, userEvent: 'input.type' });
      const doc = box().view.state.doc;
      const made = vi.spyOn(doc, 'toString');
      expect(element.textLength).toBe(doc.length);
      expect(made).not.toHaveBeenCalled();
      expect(element.textLength).toBe(element.value.length);
      view.unmount();
    }
  });

  it('puts the caret after the text it is given, as a text area does', () => {
    const { box, props, view } = mount();
    expect([box().selectionStart, box().selectionEnd]).toEqual([5, 5]);
    view.rerender(<NoteEditor {...props} value="another note" textKey="b" />);
    expect(box().selectionStart).toBe('another note'.length);
  });

  it('takes a text the owner sets as one step of the same history, and another key afresh', () => {
    const { view, box, props, onEdited, onText } = mount();
    view.rerender(<NoteEditor {...props} value="start, dictated" />);
    expect(box().value).toBe('start, dictated');
    expect(onEdited).not.toHaveBeenCalled();
    expect(box().undo()).toBe(true);
    expect(box().value).toBe('start');
    view.rerender(<NoteEditor {...props} value="another note" textKey="b" />);
    expect(box().value).toBe('another note');
    expect(box().undo()).toBe(false);
    expect(onText).not.toHaveBeenCalled();
    // The page reads the text as it would a text area's.
    expect((view.getByTestId('editor') as unknown as { value: string }).value).toBe('another note');
  });

  it('gives a paste to the owner first and reads the pasted text once', () => {
    const taken: string[] = [];
    const { box, view } = mount({
      onPaste: (event) => {
        if (pastedText(event.clipboardData) === 'picture') {
          taken.push('picture');
          event.preventDefault();
        }
      },
    });
    const paste = (text: string) => {
      let reads = 0;
      const data = { getData: () => (reads += 1, text), types: ['text/plain'], items: [], files: [] } as unknown as DataTransfer;
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, 'clipboardData', { value: data });
      box().element.dispatchEvent(event);
      return reads;
    };
    box().setSelectionRange(5, 5);
    expect(paste(' one\r\ntwo')).toBe(1);
    expect(box().value).toBe('start one\ntwo');
    paste('picture');
    expect(taken).toEqual(['picture']);
    expect(box().value).toBe('start one\ntwo');
    view.unmount();
  });
});

describe('a count summed over slices', () => {
  it('counts a large text over several tasks and answers the last count meanwhile', async () => {
    const text = '字'.repeat(SLICE_CHARS * 3 + 5);
    expect(slicedSum(text, countCharacters)).toBe(countCharacters(text));
    let shown = -1;
    function Count({ value }: { value: string }) {
      shown = useSlicedSum(value, countCharacters);
      return null;
    }
    const view = render(<Count value="abc" />);
    expect(shown).toBe(3);
    view.rerender(<Count value={text} />);
    expect(shown).toBe(3);
    await vi.waitFor(() => expect(shown).toBe(countCharacters(text)));
  });
});
