// Keys typed just before a click that moves the focus go into the field they were typed in.
// WebKitGTK hands the page one key at a time, the next only once the page has taken the last,
// while a click goes its own way: when the page is busy for longer than the gap between two
// keys, a click can reach it before keys pressed earlier, which would then land in the field the
// click focused. Every key and click carries the time it was made (the X server's), so a key made
// before the last click that took the focus from a text field still belongs to that field.
import { elementOf, isSurface, textBoxOf } from '../note-editor/textBox';

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password', '']);

/** The text field an element is (a text input, a text area, the note editor), or null. */
function fieldOf(element: Element | null): HTMLElement | null {
  if (!element) return null;
  if (typeof HTMLInputElement !== 'undefined' && element instanceof HTMLInputElement) {
    return TEXT_INPUT_TYPES.has(element.type) && !element.disabled && !element.readOnly ? element : null;
  }
  const box = textBoxOf(element);
  return box && !box.disabled && !box.readOnly ? elementOf(box) : null;
}

/** The text a key press types, or null for keys that type none (or that an input method takes). */
export function typedText(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'isComposing' | 'keyCode'>): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing || event.keyCode === 229) return null;
  // One character (a surrogate pair is one); named keys ("Enter", "Tab", "Process") type none here.
  return [...event.key].length === 1 ? event.key : null;
}

/**
 * Puts `text` at the field's own selection (or at `caret`, where the last key moved back went),
 * as typing there would, and keeps the focus where it is; answers where the caret is after it.
 */
function typeInto(field: HTMLElement, text: string, caret: number | undefined): number | undefined {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.setRangeText(text, start, end, 'end');
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
    return undefined;
  }
  const box = textBoxOf(field);
  if (!box || !isSurface(box)) return undefined;
  // The surface's edits are the browser's own, which act where the focus is: it goes there for the
  // edit and back to where the click put it.
  const active = document.activeElement as HTMLElement | null;
  const selection = document.getSelection();
  const ranges = selection ? Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i).cloneRange()) : [];
  const control = active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement ? active : null;
  const controlSelection = control ? [control.selectionStart, control.selectionEnd] : null;
  // The surface's selection is the document's, which went with the focus: the caret as the click
  // found it, or after the key moved back before, is where the next one goes.
  const start = caret ?? box.selectionStart;
  const end = caret ?? box.selectionEnd;
  box.replaceRange(start, end, text);
  const after = start + text.length;
  box.setSelectionRange(after, after);
  if (!active || active === document.body) {
    field.blur();
  } else if (active !== field) {
    active.focus({ preventScroll: true });
    if (control && controlSelection && controlSelection[0] !== null && controlSelection[1] !== null) {
      control.setSelectionRange(controlSelection[0], controlSelection[1]);
    } else if (selection) {
      selection.removeAllRanges();
      for (const range of ranges) selection.addRange(range);
    }
  }
  return after;
}

/**
 * Where the caret is in the note editor as a click comes, before the click moves the focus
 * and the document's selection with it. The surface otherwise knows its caret from the last
 * selection change reported, which a busy page reports a task after the key that moved it: a
 * key moved back would then go before the keys typed just ahead of it.
 */
function surfaceCaret(field: HTMLElement): number | undefined {
  const box = textBoxOf(field);
  if (!box || !isSurface(box)) return undefined;
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return undefined;
  const range = selection.getRangeAt(0);
  if (!field.contains(range.startContainer)) return undefined;
  return box.selectionStart;
}

interface FocusMove {
  /** The click's time stamp. */
  at: number;
  /** The text field that had the focus when the click came. */
  from: HTMLElement;
  /** Where the next key moved back into the note editor goes: the caret as the click found it, then after the last one. */
  caret?: number;
}

/**
 * How long before a click a key may have been made for it to go back: a key stamped earlier was
 * not typed just before the click (or its clock disagrees). Only the stamps count, never when the
 * page gets to a key: a busy page may take seconds over a backlog of keys made before the click,
 * each of which still belongs to the field it was typed in.
 */
const KEY_ORDER_WINDOW_MS = 3000;

/** Watches the window's clicks and keys; answers the function that stops it. */
export function keepKeysInTheirField(target: Window = window): () => void {
  let move: FocusMove | null = null;
  const onPointer = (event: MouseEvent) => {
    const from = fieldOf(document.activeElement);
    move = from && event.timeStamp > 0 ? { at: event.timeStamp, from, caret: surfaceCaret(from) } : null;
  };
  const onKey = (event: KeyboardEvent) => {
    const last = move;
    if (!last) return;
    // Keys come in the order they were made: once one made after the click is here, none made
    // before it is still on its way.
    if (
      !(event.timeStamp > 0) ||
      event.timeStamp >= last.at ||
      last.at - event.timeStamp > KEY_ORDER_WINDOW_MS
    ) {
      move = null;
      return;
    }
    const field = last.from;
    const into = event.target instanceof Element ? fieldOf(event.target) : null;
    // A key that would go nowhere (the focus left every control: a click on a bare part of the
    // window) would be lost: it goes back too.
    const nowhere = event.target === document.body || event.target === document.documentElement || event.target === document;
    // Otherwise only a key that would type into another field moves back: a click on a control
    // (a note of the list, a button) may be about to show another note in the field it left.
    if (!(nowhere || (into && into !== field)) || !field.isConnected || !fieldOf(field)) return;
    const text = typedText(event);
    if (text === null) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    last.caret = typeInto(field, text, last.caret);
  };
  target.addEventListener('mousedown', onPointer, true);
  target.addEventListener('keydown', onKey, true);
  return () => {
    target.removeEventListener('mousedown', onPointer, true);
    target.removeEventListener('keydown', onKey, true);
  };
}
