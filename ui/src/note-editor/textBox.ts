// What editing code needs of a multi-line text box, met by a plain text area and by the note
// editor's engine alike, so that the same code edits both.

export interface TextBox {
  value: string;
  selectionStart: number;
  selectionEnd: number;
  selectionDirection: 'forward' | 'backward' | 'none' | null;
  setSelectionRange(start: number, end: number, direction?: 'forward' | 'backward' | 'none'): void;
  setRangeText(text: string, start: number, end: number, mode?: SelectionMode): void;
  select(): void;
  focus(options?: FocusOptions): void;
  blur(): void;
  scrollTop: number;
  scrollLeft: number;
  readonly clientWidth: number;
  readonly clientHeight: number;
  readonly scrollHeight: number;
  readonly disabled: boolean;
  readonly readOnly: boolean;
  readonly dataset: DOMStringMap;
  readonly isConnected: boolean;
  addEventListener(type: string, listener: EventListener, options?: boolean | AddEventListenerOptions): void;
  removeEventListener(type: string, listener: EventListener, options?: boolean | EventListenerOptions): void;
  dispatchEvent(event: Event): boolean;
}

/** A text box that is not a text area (the note editor): it names the element that takes the keys. */
export interface SurfaceTextBox extends TextBox {
  readonly element: HTMLElement;
  /** Replaces the whole text as one undoable edit of the part that differs, then selects `selection`. */
  replaceAll(text: string, selection?: [number, number]): void;
  /** Replaces the range with `text` as one undoable edit, then selects `selection`. */
  replaceRange(start: number, end: number, text: string, selection?: [number, number]): void;
  /** Replaces the selection with `text` as one undoable edit. */
  insertText(text: string): void;
  /** The DOM point of a text offset. */
  pointAt?(offset: number): { node: Node; offset: number };
  /** Takes back the last edit; answers whether the text changed. */
  undo?(): boolean;
  /** Does again what undo took back; answers whether the text changed. */
  redo?(): boolean;
  /** Where the caret at a text offset is drawn, or null when that part is not drawn. */
  caretRect?(offset: number): { left: number; top: number; bottom: number } | null;
  /** The top of a line (0-based) from the top of the scrolled text. */
  lineTop?(line: number): number;
}

/**
 * Replaces a range of a box's text as one step of its undo history: in the note editor through its
 * own edits, in a text area through the browser's insert command.
 */
export function editRange(box: TextBox, start: number, end: number, text: string, selection?: [number, number]): void {
  if (isSurface(box)) {
    box.replaceRange(start, end, text, selection);
    return;
  }
  box.focus();
  box.setSelectionRange(start, end);
  let done = false;
  try {
    done =
      typeof document.execCommand === 'function' &&
      (text === '' ? start === end || document.execCommand('delete', false) : document.execCommand('insertText', false, text));
  } catch {
    done = false;
  }
  if (!done) {
    box.setRangeText(text, start, end, 'end');
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }
  if (selection) box.setSelectionRange(selection[0], selection[1]);
}

/** The range of `old` that `text` changes, and what takes its place. */
export function changedRange(old: string, text: string): { start: number; end: number; text: string } {
  const limit = Math.min(old.length, text.length);
  let prefix = 0;
  while (prefix < limit && old.charCodeAt(prefix) === text.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)) {
    suffix += 1;
  }
  return { start: prefix, end: old.length - suffix, text: text.slice(prefix, text.length - suffix) };
}

/** Runs undo or redo in a box: the note editor's own history, else the browser's. */
export function runHistory(box: TextBox, command: 'undo' | 'redo'): boolean {
  box.focus();
  if (isSurface(box) && box.undo && box.redo) return command === 'undo' ? box.undo() : box.redo();
  const before = box.value;
  document.execCommand(command);
  return box.value !== before;
}

const surfaces = new WeakMap<Element, SurfaceTextBox>();

export function registerSurface(element: HTMLElement, box: SurfaceTextBox): () => void {
  surfaces.set(element, box);
  return () => {
    if (surfaces.get(element) === box) surfaces.delete(element);
  };
}

/** The text box an event target belongs to: a text area, or the note editor it lies in. */
export function textBoxOf(target: EventTarget | null): TextBox | null {
  if (typeof HTMLTextAreaElement !== 'undefined' && target instanceof HTMLTextAreaElement) return target;
  if (!(target instanceof Node)) return null;
  let node: Node | null = target;
  while (node) {
    if (node instanceof Element) {
      const box = surfaces.get(node);
      if (box) return box;
    }
    node = node.parentNode;
  }
  return null;
}

export const isSurface = (box: unknown): box is SurfaceTextBox =>
  typeof box === 'object' && box !== null && 'element' in box && 'replaceAll' in box;

/** The element a text box lives in (for styles, scrolling and focus checks). */
export const elementOf = (box: TextBox | HTMLElement): HTMLElement =>
  isSurface(box) ? box.element : (box as HTMLElement);

/**
 * Replaces a box's whole text as one step of its undo history. Only the part that differs is
 * replaced, so that a toolbar edit of a long note stays as cheap as the edit itself.
 */
export function replaceWholeText(box: TextBox, text: string, selection?: [number, number]): void {
  if (isSurface(box)) {
    box.focus();
    box.replaceAll(text, selection);
    return;
  }
  const old = box.value;
  if (old === text) {
    if (selection) box.setSelectionRange(selection[0], selection[1]);
    return;
  }
  const change = changedRange(old, text);
  editRange(box, change.start, change.end, change.text, selection);
}
