// The note body's editing engine: a CodeMirror view holding the text as one document with one
// history, behind the text box interface the editing code of the page (Tab indentation, the
// context menu, dictation, pictures, formatting, the history keys) already speaks.
import { EditorSelection, EditorState, Compartment, Text, Transaction, type Extension, type TransactionSpec } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { history, insertNewline, isolateHistory, redo, standardKeymap, undo } from '@codemirror/commands';
import type { SurfaceTextBox } from './textBox';

/** The user event of edits the page makes itself (toolbar, Tab, dictation, pictures, format answers). */
export const PAGE_EDIT_EVENT = 'input.page';

/** The text of a document, read once per document: a document never changes, a new one is made. */
const texts = new WeakMap<Text, string>();
export function documentText(doc: Text): string {
  let text = texts.get(doc);
  if (text === undefined) {
    text = doc.toString();
    texts.set(doc, text);
  }
  return text;
}

/**
 * A text as the engine's document, its line ends (\r\n, \r, \n) each one line break, as the engine
 * splits a text it is given: one pass, with no normalised copy of the text made first.
 */
export function documentOf(text: string): Text {
  return Text.of(text.split(/\r\n?|\n/));
}

const clamp = (value: number, length: number) => Math.max(0, Math.min(length, Math.trunc(Number.isFinite(value) ? value : 0)));

/**
 * The transaction that replaces `start`..`end` with `text` as a step of the history of its own
 * (never joined to typing before or after it), then selects `selection` (the caret after the
 * inserted text when none is given).
 */
export function pageEdit(state: EditorState, start: number, end: number, text: string, selection?: [number, number]): TransactionSpec {
  const length = state.doc.length;
  const from = clamp(Math.min(start, end), length);
  const to = clamp(Math.max(start, end), length);
  const inserted = text.replace(/\r\n?/g, '\n');
  const after = length - (to - from) + inserted.length;
  const caret = from + inserted.length;
  const [anchor, head] = selection ?? [caret, caret];
  return {
    changes: { from, to, insert: inserted },
    selection: EditorSelection.single(clamp(anchor, after), clamp(head, after)),
    annotations: isolateHistory.of('full'),
    userEvent: PAGE_EDIT_EVENT,
  };
}

/** The range of `old` that `text` changes (its common start and end left out). */
export function changedPart(old: string, text: string): { start: number; end: number; text: string } {
  const limit = Math.min(old.length, text.length);
  let prefix = 0;
  while (prefix < limit && old.charCodeAt(prefix) === text.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)) suffix += 1;
  return { start: prefix, end: old.length - suffix, text: text.slice(prefix, text.length - suffix) };
}

/**
 * A paste, a drop and a cut are steps of their own, as in a text area: the engine would otherwise
 * join the keys typed right after them to them.
 */
export const ownSteps: Extension = EditorState.transactionExtender.of((tr) =>
  tr.docChanged && (tr.isUserEvent('input.paste') || tr.isUserEvent('input.drop') || tr.isUserEvent('delete.cut'))
    ? { annotations: isolateHistory.of('full') }
    : null,
);

/** A text area's own keys: Enter starts a line without copying the indentation of the last one. */
export const textAreaKeys: Extension = keymap.of([{ key: 'Enter', run: insertNewline }, ...standardKeymap]);

export interface NoteEditorSetup {
  placeholder?: string;
  label?: string;
  disabled?: boolean;
  /** The owner's extensions (its update listener, event handlers). */
  extensions?: Extension[];
  /** Attributes of the element that takes the keys (marks read by page code, a test id). */
  attributes?: Record<string, string>;
}

export function labelExtensions({ placeholder, label }: NoteEditorSetup): Extension[] {
  const attributes: Record<string, string> = {};
  if (label) attributes['aria-label'] = label;
  if (placeholder) attributes['aria-placeholder'] = placeholder;
  return [EditorView.contentAttributes.of(attributes), placeholder ? placeholderText(placeholder) : []];
}

export function lockExtensions(disabled: boolean): Extension[] {
  return [
    EditorState.readOnly.of(disabled),
    EditorView.editable.of(!disabled),
    // In the tab order as a text area is (which also makes its scrolled region reachable by keys).
    EditorView.contentAttributes.of(disabled ? { 'aria-disabled': 'true', 'aria-readonly': 'true', tabindex: '-1' } : { tabindex: '0' }),
  ];
}

/** The text box of a CodeMirror view: offsets are the document's, as a text area's are its value's. */
export class NoteEditorBox implements SurfaceTextBox {
  private readonly locked = new Compartment();
  private readonly labels = new Compartment();
  private readonly memory = new Compartment();
  private isDisabled: boolean;
  private currentLabels: Extension[];
  /** The caret a load gave while the editor had no focus, until it takes the focus. */
  private caretAfterLoad: EditorSelection | null = null;
  readonly view: EditorView;

  constructor(
    /** The element the editor sits in. */
    readonly host: HTMLElement,
    private readonly setup: NoteEditorSetup,
    text = '',
  ) {
    this.isDisabled = setup.disabled ?? false;
    this.currentLabels = labelExtensions(setup);
    this.view = new EditorView({ parent: host, state: this.stateOf(text) });
    // A text put in place while the editor had no focus leaves the browser's caret in the old
    // text's place, and the browser moves it to the start of the new one as the editor takes the
    // focus, which the engine then reads as the user's. Once the focus is in, before that move is
    // read, the caret the load gave is put back, unless something chose another meanwhile (a
    // click, the page's own selection).
    this.view.contentDOM.addEventListener('focus', () => {
      const kept = this.caretAfterLoad;
      this.caretAfterLoad = null;
      if (!kept) return;
      queueMicrotask(() => {
        if (this.view.state.selection.eq(kept)) this.view.dispatch({ selection: kept });
      });
    });
  }

  private stateOf(text: string): EditorState {
    const doc = documentOf(text);
    return EditorState.create({
      doc,
      // As a text area given its value: the caret after the text.
      selection: EditorSelection.cursor(doc.length),
      extensions: [
        this.memory.of(history()),
        ownSteps,
        textAreaKeys,
        // A text area wraps its lines; a note of one long paragraph is still drawn only where seen.
        EditorView.lineWrapping,
        EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off', ...this.setup.attributes }),
        this.labels.of(this.currentLabels),
        this.locked.of(lockExtensions(this.isDisabled)),
        ...(this.setup.extensions ?? []),
      ],
    });
  }

  /** The element that takes the focus and the keys. */
  get element(): HTMLElement {
    return this.view.contentDOM;
  }

  destroy(): void {
    this.view.destroy();
  }

  /** Shows another text with a history of its own (another note, a text set from outside). */
  load(text: string): void {
    const doc = documentOf(text);
    // At the top while the old text is still laid out: done after, it forces the first layout of
    // the new text then and there.
    this.view.scrollDOM.scrollTop = 0;
    // The text is put in place rather than in a new state, so that the view keeps what it has
    // measured (line height, the characters a wrapped row holds): a very long line is then drawn
    // once at its size. A new state estimates, draws, measures and draws that line again, two
    // layouts of it in one frame.
    this.view.dispatch({
      changes: { from: 0, to: this.view.state.doc.length, insert: doc },
      // As a text area given its value: the caret after the text.
      selection: EditorSelection.cursor(doc.length),
      // A history of its own: the old one goes with the old text.
      effects: this.memory.reconfigure([]),
      annotations: Transaction.addToHistory.of(false),
    });
    this.view.dispatch({ effects: this.memory.reconfigure(history()) });
    this.caretAfterLoad = this.view.hasFocus ? null : this.view.state.selection;
  }

  setLabels(setup: NoteEditorSetup): void {
    this.currentLabels = labelExtensions(setup);
    this.view.dispatch({ effects: this.labels.reconfigure(this.currentLabels) });
  }

  setDisabled(disabled: boolean): void {
    if (disabled === this.isDisabled) return;
    this.isDisabled = disabled;
    this.view.dispatch({ effects: this.locked.reconfigure(lockExtensions(disabled)) });
    if (disabled && this.view.hasFocus) this.view.contentDOM.blur();
  }

  get value(): string {
    return documentText(this.view.state.doc);
  }

  set value(text: string) {
    this.replaceAll(text);
  }

  get length(): number {
    return this.view.state.doc.length;
  }

  get selectionStart(): number {
    return this.view.state.selection.main.from;
  }

  get selectionEnd(): number {
    return this.view.state.selection.main.to;
  }

  get selectionDirection(): 'forward' | 'backward' | 'none' {
    const main = this.view.state.selection.main;
    return main.head < main.anchor ? 'backward' : main.empty ? 'none' : 'forward';
  }

  setSelectionRange(start: number, end: number, direction: 'forward' | 'backward' | 'none' = 'none'): void {
    const length = this.length;
    const from = clamp(start, length);
    const to = Math.max(from, clamp(end, length));
    const selection = direction === 'backward' ? EditorSelection.single(to, from) : EditorSelection.single(from, to);
    this.view.dispatch({ selection });
  }

  select(): void {
    this.view.dispatch({ selection: EditorSelection.single(0, this.length) });
  }

  focus(options?: FocusOptions): void {
    if (this.isDisabled) return;
    if (options?.preventScroll) this.view.contentDOM.focus({ preventScroll: true });
    else this.view.focus();
  }

  blur(): void {
    this.view.contentDOM.blur();
  }

  replaceRange(start: number, end: number, text: string, selection?: [number, number]): void {
    this.view.dispatch(pageEdit(this.view.state, start, end, text, selection));
  }

  replaceAll(text: string, selection?: [number, number]): void {
    const change = changedPart(this.value, text.replace(/\r\n?/g, '\n'));
    if (change.start === change.end && change.text === '') {
      if (selection) this.setSelectionRange(selection[0], selection[1]);
      return;
    }
    this.replaceRange(change.start, change.end, change.text, selection);
  }

  insertText(text: string): void {
    const { from, to } = this.view.state.selection.main;
    this.view.dispatch({ ...pageEdit(this.view.state, from, to, text), scrollIntoView: true });
  }

  setRangeText(text: string, start: number, end: number, mode: SelectionMode = 'preserve'): void {
    const { from, to } = this.view.state.selection.main;
    const inserted = text.replace(/\r\n?/g, '\n');
    const after = start + inserted.length;
    let selection: [number, number];
    if (mode === 'select') selection = [start, after];
    else if (mode === 'start') selection = [start, start];
    else if (mode === 'end') selection = [after, after];
    else {
      // As a text area: an end past the range moves with it, one inside it goes to its edge.
      const shift = inserted.length - (end - start);
      const first = from > end ? from + shift : from > start ? start : from;
      const last = to > end ? to + shift : to > start ? after : to;
      selection = [first, last];
    }
    this.replaceRange(start, end, inserted, selection);
  }

  /** Takes back the last step of the history; answers whether the text changed. */
  undo(): boolean {
    return this.runHistory(undo);
  }

  /** Does again the last step undo took back; answers whether the text changed. */
  redo(): boolean {
    return this.runHistory(redo);
  }

  private runHistory(command: typeof undo): boolean {
    if (this.isDisabled) return false;
    const before = this.view.state.doc;
    command(this.view);
    return !this.view.state.doc.eq(before);
  }

  /** The DOM point of a text offset (in the part of the text that is drawn). */
  pointAt(offset: number): { node: Node; offset: number } {
    return this.view.domAtPos(clamp(offset, this.length));
  }

  /** Where the caret at `offset` is drawn on the screen, or null when that part is not drawn. */
  caretRect(offset: number): { left: number; top: number; bottom: number } | null {
    const rect = this.view.coordsAtPos(clamp(offset, this.length));
    return rect ? { left: rect.left, top: rect.top, bottom: rect.bottom } : null;
  }

  /** The top of a line (0-based) from the top of the scrolled text, as laid out or estimated. */
  lineTop(line: number): number {
    const doc = this.view.state.doc;
    const at = doc.line(Math.max(1, Math.min(doc.lines, line + 1))).from;
    return this.view.lineBlockAt(at).top + (this.view.documentTop - this.view.scrollDOM.getBoundingClientRect().top + this.view.scrollDOM.scrollTop);
  }

  get scrollTop() {
    return this.view.scrollDOM.scrollTop;
  }
  set scrollTop(value: number) {
    this.view.scrollDOM.scrollTop = value;
  }
  get scrollLeft() {
    return this.view.scrollDOM.scrollLeft;
  }
  set scrollLeft(value: number) {
    this.view.scrollDOM.scrollLeft = value;
  }
  get clientWidth() {
    return this.view.scrollDOM.clientWidth;
  }
  get clientHeight() {
    return this.view.scrollDOM.clientHeight;
  }
  get scrollHeight() {
    return this.view.scrollDOM.scrollHeight;
  }
  get disabled() {
    return this.isDisabled;
  }
  get readOnly() {
    return this.isDisabled;
  }
  get dataset() {
    return this.view.contentDOM.dataset;
  }
  get isConnected() {
    return this.host.isConnected;
  }

  // Scroll events do not bubble: they are the scroller's; the others (input, keys) the content's.
  private targetOf(type: string): HTMLElement {
    return type === 'scroll' ? this.view.scrollDOM : this.view.contentDOM;
  }
  addEventListener(type: string, listener: EventListener, options?: boolean | AddEventListenerOptions) {
    this.targetOf(type).addEventListener(type, listener, options);
  }
  removeEventListener(type: string, listener: EventListener, options?: boolean | EventListenerOptions) {
    this.targetOf(type).removeEventListener(type, listener, options);
  }
  dispatchEvent(event: Event) {
    return this.targetOf(event.type).dispatchEvent(event);
  }
}
