import { useCallback, useEffect, useLayoutEffect, useRef, type CSSProperties, type HTMLAttributes } from 'react';
import { Prec } from '@codemirror/state';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { NoteEditorBox } from './noteEditorBox';
import { pastedText } from './pastedText';
import { registerSurface } from './textBox';
import './note-editor.css';

/**
 * How long typing must pause before the text is handed to the owner. A person types a key every
 * 150 to 400 ms: a shorter wait hands the text over, and renders the pane, between two keys.
 */
export const NOTE_EDITOR_SETTLE_MS = 400;

/** What a paste, drag or drop handler of the owner is given: the browser's own event. */
export type PasteEvent = Pick<ClipboardEvent, 'clipboardData' | 'preventDefault' | 'defaultPrevented'>;
export type DragLikeEvent = Pick<DragEvent, 'dataTransfer' | 'preventDefault' | 'defaultPrevented'>;

export interface NoteEditorProps
  extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'onPaste' | 'onDragOver' | 'onDrop' | 'onKeyDown' | 'children' | 'placeholder'> {
  value: string;
  /** What the text belongs to: another key loads the value afresh, with a history of its own. */
  textKey: unknown;
  /** Receives the text box (or null when it goes). */
  boxRef: (box: NoteEditorBox | null) => void;
  /** Called on every edit, before the text is handed over; must stay cheap. */
  onEdited: () => void;
  /** The edited text and the key it was loaded for, once typing pauses or a flush asks for it. */
  onText: (text: string, textKey: unknown) => void;
  /** Receives the function that hands pending edits over at once (or null when the editor goes). */
  registerFlush?: (flush: (() => void) | null) => void;
  placeholder?: string;
  /** The accessible name of the text box. */
  label?: string;
  disabled?: boolean;
  style?: CSSProperties;
  /** Runs before the editor's own paste; a handler that takes the paste prevents its default. */
  onPaste?: (event: PasteEvent) => void;
  onDragOver?: (event: DragLikeEvent) => void;
  onDrop?: (event: DragLikeEvent) => void;
  /** Runs before the editor's own keys; a handler that takes the key prevents its default. */
  onKeyDown?: (event: KeyboardEvent) => void;
}

/**
 * The note body's editor: one document and one history whatever the size of the note, drawn only
 * where it is seen. What is typed reaches the owner when typing pauses, on a blur, or on a flush.
 */
export function NoteEditor({
  value,
  textKey,
  boxRef,
  onEdited,
  onText,
  registerFlush,
  placeholder,
  label,
  disabled = false,
  onPaste,
  onDragOver,
  onDrop,
  onKeyDown,
  ...rest
}: NoteEditorProps) {
  const host = useRef<HTMLDivElement | null>(null);
  // The marks (data-*) go on the element that takes the keys, as they were on the text area; the
  // rest (class, style) on the element the editor is laid out in.
  const attributes: Record<string, string> = {};
  const hostProps: Record<string, unknown> = {};
  for (const [name, given] of Object.entries(rest)) {
    if (name.startsWith('data-')) attributes[name] = String(given);
    else hostProps[name] = given;
  }
  const editor = useRef<NoteEditorBox | null>(null);
  const loadedKey = useRef<{ key: unknown } | null>(null);
  const handedOver = useRef<string | null>(null);
  const pending = useRef(false);
  const applyingOwnText = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const frame = useRef<number>(0);
  const latest = useRef({ onEdited, onText, onPaste, onDragOver, onDrop, onKeyDown, disabled });
  latest.current = { onEdited, onText, onPaste, onDragOver, onDrop, onKeyDown, disabled };

  const flush = useCallback(() => {
    window.clearTimeout(timer.current);
    window.cancelAnimationFrame(frame.current);
    timer.current = undefined;
    const box = editor.current;
    if (!box || !pending.current || !loadedKey.current) return;
    // An input method's marked text is not the text yet.
    if (box.view.composing) {
      timer.current = window.setTimeout(flush, NOTE_EDITOR_SETTLE_MS);
      return;
    }
    pending.current = false;
    const text = box.value;
    handedOver.current = text;
    latest.current.onText(text, loadedKey.current.key);
  }, []);

  useLayoutEffect(() => {
    const element = host.current!;
    const onUpdate = EditorView.updateListener.of((update: ViewUpdate) => {
      if (!update.docChanged || applyingOwnText.current) return;
      pending.current = true;
      latest.current.onEdited();
      window.clearTimeout(timer.current);
      window.cancelAnimationFrame(frame.current);
      // A paste or a drop is not a key in a run of typing: no next key is on its way, so waiting for
      // a pause only delays the pane. It is handed over once the frame that shows it is painted.
      if (update.transactions.some((tr) => tr.isUserEvent('input.paste') || tr.isUserEvent('input.drop'))) {
        frame.current = window.requestAnimationFrame(() => {
          timer.current = window.setTimeout(flush, 0);
        });
      } else timer.current = window.setTimeout(flush, NOTE_EDITOR_SETTLE_MS);
    });
    // Before the engine's own keys and pastes.
    const events = Prec.highest(EditorView.domEventHandlers({
      paste: (event, view) => {
        latest.current.onPaste?.(event);
        if (event.defaultPrevented) return true;
        if (latest.current.disabled) return false;
        // The text is read once for every handler of this paste (see pastedText).
        const text = pastedText(event.clipboardData);
        event.preventDefault();
        if (text) view.dispatch(view.state.replaceSelection(text), { userEvent: 'input.paste', scrollIntoView: true });
        return true;
      },
      dragover: (event) => {
        latest.current.onDragOver?.(event);
        return event.defaultPrevented;
      },
      drop: (event) => {
        latest.current.onDrop?.(event);
        return event.defaultPrevented;
      },
      keydown: (event) => {
        latest.current.onKeyDown?.(event);
        return event.defaultPrevented;
      },
      blur: () => {
        flush();
        return false;
      },
    }));
    const box = new NoteEditorBox(element, { placeholder, label, disabled, attributes, extensions: [onUpdate, events] }, value);
    const content = box.element;
    editor.current = box;
    loadedKey.current = { key: textKey };
    handedOver.current = value;
    const unregister = registerSurface(box.element, box);
    // What a text area answers for its text and selection, for page scripts (automation, checks).
    Object.defineProperties(content, {
      value: { configurable: true, get: () => box.value, set: (text: string) => box.replaceAll(String(text)) },
      // The length without making the text, as a text area's `textLength`.
      textLength: { configurable: true, get: () => box.length },
      selectionStart: { configurable: true, get: () => box.selectionStart },
      selectionEnd: { configurable: true, get: () => box.selectionEnd },
      select: { configurable: true, value: () => box.select() },
      setSelectionRange: {
        configurable: true,
        value: (start: number, end: number, direction?: 'forward' | 'backward' | 'none') => box.setSelectionRange(start, end, direction),
      },
    });
    boxRef(box);
    registerFlush?.(flush);
    return () => {
      // Edits not yet handed over go to the owner before the editor goes.
      flush();
      registerFlush?.(null);
      boxRef(null);
      unregister();
      for (const name of ['value', 'textLength', 'selectionStart', 'selectionEnd', 'setSelectionRange', 'select']) delete (content as unknown as Record<string, unknown>)[name];
      box.destroy();
      editor.current = null;
      loadedKey.current = null;
    };
    // Made once; the owner's callbacks are read through `latest`, its refs do not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const box = editor.current!;
    const sameKey = loadedKey.current !== null && Object.is(loadedKey.current.key, textKey);
    if (sameKey && (value === handedOver.current || value === box.value)) {
      handedOver.current = value;
      return;
    }
    window.clearTimeout(timer.current);
    window.cancelAnimationFrame(frame.current);
    pending.current = false;
    if (sameKey) {
      // A text the owner set (dictation, a choice in a conflict, a reload): one step of the same
      // history, which undo takes back as it would an edit.
      applyingOwnText.current = true;
      try {
        box.replaceAll(value);
      } finally {
        applyingOwnText.current = false;
      }
    } else {
      // Not an edit: the listener hands nothing over for it.
      applyingOwnText.current = true;
      try {
        box.load(value);
      } finally {
        applyingOwnText.current = false;
      }
      loadedKey.current = { key: textKey };
    }
    handedOver.current = value;
  }, [value, textKey]);

  useLayoutEffect(() => {
    editor.current?.setDisabled(disabled);
  }, [disabled]);

  useLayoutEffect(() => {
    editor.current?.setLabels({ placeholder, label });
  }, [placeholder, label]);

  useEffect(
    () => () => {
      window.clearTimeout(timer.current);
      window.cancelAnimationFrame(frame.current);
    },
    [],
  );

  return (
    <div
      {...hostProps}
      ref={host}
      className={`note-editor ${rest.className ?? ''}`}
      data-disabled={disabled ? 'true' : undefined}
      data-note-editor=""
    />
  );
}
