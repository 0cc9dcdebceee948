// Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z in text fields. WebKitGTK binds none of them to its editing
// history, so the page runs the document's undo and redo commands itself: the same history the
// editors' undo and redo buttons walk, and the one their insert-text edits join.
import { elementOf, isSurface, runHistory, textBoxOf } from '../note-editor/textBox';

export type HistoryCommand = 'undo' | 'redo';

/** The history command a key press asks for, or null. */
export function historyCommandOf(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): HistoryCommand | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  // By the key's place first, so that other keyboard layouts and Shift's capital letter match.
  const key = event.code === 'KeyZ' || event.code === 'KeyY' ? event.code.slice(3).toLowerCase() : event.key.toLowerCase();
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !event.shiftKey) return 'redo';
  return null;
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number', '']);

/** The element whose history a key in `target` walks: a text box, or a text input. */
function editableOf(target: EventTarget | null): HTMLElement | null {
  const box = textBoxOf(target);
  if (box) return box.disabled || box.readOnly ? null : elementOf(box);
  if (typeof HTMLInputElement !== 'undefined' && target instanceof HTMLInputElement) {
    return TEXT_INPUT_TYPES.has(target.type) && !target.disabled && !target.readOnly ? target : null;
  }
  return null;
}

/**
 * Runs the document's undo or redo in the focused field. The field's own input handling sees the
 * change through the input event the command sends; where none came and the text changed, one is
 * sent, so that no view keeps a text the field no longer shows.
 */
export function runHistoryCommand(element: HTMLElement, command: HistoryCommand): boolean {
  if (document.activeElement !== element) element.focus();
  const box = textBoxOf(element);
  const before = box?.value ?? (element as HTMLInputElement).value;
  let heard = false;
  const hear = () => {
    heard = true;
  };
  element.addEventListener('input', hear, true);
  let done = false;
  try {
    // The note editor keeps a history of its own, which the document's commands do not reach.
    if (box && isSurface(box)) done = runHistory(box, command);
    else done = typeof document.execCommand === 'function' && document.execCommand(command);
  } finally {
    element.removeEventListener('input', hear, true);
  }
  const after = box?.value ?? (element as HTMLInputElement).value;
  if (!heard && after !== before) element.dispatchEvent(new Event('input', { bubbles: true }));
  return done;
}

/** The window's key handler: Ctrl+Z / Ctrl+Y / Ctrl+Shift+Z in a text field. */
export function handleHistoryKey(event: KeyboardEvent): void {
  if (event.defaultPrevented || event.isComposing) return;
  const command = historyCommandOf(event);
  if (!command) return;
  const element = editableOf(event.target);
  if (!element) return;
  event.preventDefault();
  runHistoryCommand(element, command);
}
