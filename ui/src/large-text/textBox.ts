// What editing code needs of a multi-line text box, met by the plain text area and by the
// large-text surface alike, so that the same code edits both.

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

/** A text box that is not a text area: it names the element it edits. */
export interface SurfaceTextBox extends TextBox {
  readonly element: HTMLElement;
  /** Replaces the whole text as one undoable edit of the part that differs. */
  replaceAll(text: string): void;
  /** Replaces the range with `text` as one undoable edit. */
  replaceRange(start: number, end: number, text: string): void;
  /** Replaces the selection with `text` as one undoable edit. */
  insertText(text: string): void;
  /** The DOM point of a text offset. */
  pointAt?(offset: number): { node: Node; offset: number };
}

const surfaces = new WeakMap<Element, SurfaceTextBox>();

export function registerSurface(element: HTMLElement, box: SurfaceTextBox): () => void {
  surfaces.set(element, box);
  return () => {
    if (surfaces.get(element) === box) surfaces.delete(element);
  };
}

/** The text box an event target belongs to: a text area, or the surface it lies in. */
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
 * Replaces a box's whole text as one step of its undo history. The surface replaces only the part
 * that differs, so that a toolbar edit of a large note stays as cheap as the edit itself.
 */
export function replaceWholeText(box: TextBox, text: string): void {
  if (isSurface(box)) {
    box.focus();
    box.replaceAll(text);
    return;
  }
  box.focus();
  box.select();
  if (!(typeof document.execCommand === 'function' && document.execCommand('insertText', false, text))) {
    box.value = text;
  }
}
