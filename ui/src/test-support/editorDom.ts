// jsdom lays nothing out: ranges have no rectangles. The note editor measures its lines with them
// after it draws; here every rectangle is empty, which it takes as "not laid out yet".
import { NoteEditorBox, type NoteEditorSetup } from '../note-editor/noteEditorBox';
import { registerSurface } from '../note-editor/textBox';

const emptyRect = () => ({ x: 0, y: 0, left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, toJSON: () => ({}) }) as DOMRect;
const emptyRects = () => Object.assign([] as DOMRect[], { item: () => null }) as unknown as DOMRectList;
if (typeof Range !== 'undefined') {
  Range.prototype.getClientRects ??= emptyRects;
  Range.prototype.getBoundingClientRect ??= emptyRect;
}

/**
 * A note editor box in the page, with `text` where "|" marks the selection ("a|b|c" selects "b",
 * "a|c" is a caret), registered as the text box of its content; `dispose` takes it away.
 */
export function mountEngine(marked = '', setup: NoteEditorSetup = {}, marks: Record<string, string> = {}) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  setup = { ...setup, attributes: { ...setup.attributes, ...Object.fromEntries(Object.entries(marks).map(([k, v]) => [`data-${k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`, v])) } };
  const start = marked.indexOf('|');
  const second = start < 0 ? -1 : marked.indexOf('|', start + 1);
  const box = new NoteEditorBox(host, setup, marked.replace(/\|/g, ''));
  if (start >= 0) box.setSelectionRange(start, second < 0 ? start : second - 1);
  const unregister = registerSurface(box.element, box);
  return {
    box,
    host,
    dispose: () => {
      unregister();
      box.destroy();
      host.remove();
    },
  };
}

/** The box's text with its selection marked as `mountEngine` reads it. */
export function markedText(box: { value: string; selectionStart: number; selectionEnd: number }) {
  const { value, selectionStart: s, selectionEnd: e } = box;
  return s === e ? `${value.slice(0, s)}|${value.slice(s)}` : `${value.slice(0, s)}|${value.slice(s, e)}|${value.slice(e)}`;
}
