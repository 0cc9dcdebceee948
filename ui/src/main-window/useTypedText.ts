// A text field (the note's title) holds what is typed, and hands it to the owner only once typing
// pauses (or when a save, a blur or a leave asks for it), as the note editor does. A key then costs the browser's own edit and nothing of the page: no render of the window,
// no measure of the text; what follows the text (counts, the preview, the list's preview, the
// title bar) waits for the pause.
import { useCallback, useLayoutEffect, useRef } from 'react';

/**
 * How long typing must pause before the text area's text is handed over. A person types a key
 * every 150 to 400 ms: a shorter wait hands the text over, and renders the pane, between two
 * keys, where the next key waits for it.
 */
export const TYPED_TEXT_SETTLE_MS = 400;

export interface TypedTextOptions {
  /** What the text belongs to: another key loads the text afresh. */
  textKey: unknown;
  /** The text as the owner holds it. */
  text: string;
  /** Called on every edit, before the text is handed over; must stay cheap. */
  onEdited: () => void;
  /** The edited text and the key it was loaded for. */
  onText: (text: string, textKey: unknown) => void;
  /** Receives the function that hands pending edits over at once (null when the area goes). */
  registerFlush: (flush: (() => void) | null) => void;
}

type TextField = HTMLTextAreaElement | HTMLInputElement;

export interface TypedText {
  /** The field's ref. */
  ref: (area: TextField | null) => void;
  /** The text area's input handler. */
  onInput: () => void;
  /** Hands pending edits over now. */
  flush: () => void;
  /** Forgets pending edits: the owner has taken the area's text by another way (a large edit). */
  drop: () => void;
}

export function useTypedText({ textKey, text, onEdited, onText, registerFlush }: TypedTextOptions): TypedText {
  const area = useRef<TextField | null>(null);
  const loaded = useRef<{ key: unknown } | null>(null);
  const handedOver = useRef<string | null>(null);
  const edited = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const latest = useRef({ textKey, text, onEdited, onText, registerFlush });
  latest.current = { textKey, text, onEdited, onText, registerFlush };

  const drop = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    edited.current = false;
  }, []);

  const flush = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    const box = area.current;
    if (!edited.current || !box || !loaded.current) return;
    edited.current = false;
    handedOver.current = box.value;
    latest.current.onText(box.value, loaded.current.key);
  }, []);

  const load = (box: TextField) => {
    drop();
    const { text: value, textKey: key } = latest.current;
    if (box.value !== value) box.value = value;
    loaded.current = { key };
    handedOver.current = value;
  };

  const ref = useCallback(
    (box: TextField | null) => {
      if (area.current && area.current !== box) {
        // Edits not yet handed over go to the owner before the area goes.
        flush();
        latest.current.registerFlush(null);
        loaded.current = null;
      }
      area.current = box;
      if (box) {
        load(box);
        latest.current.registerFlush(flush);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [flush],
  );

  // A text set from outside (another note, a reload, a toolbar edit, dictation) is shown; the text
  // the area handed over itself, or one it already shows, is left alone.
  useLayoutEffect(() => {
    const box = area.current;
    if (!box) return;
    const sameKey = loaded.current !== null && Object.is(loaded.current.key, textKey);
    if (sameKey && (text === handedOver.current || text === box.value)) {
      handedOver.current = text;
      return;
    }
    load(box);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, textKey]);

  useLayoutEffect(() => () => window.clearTimeout(timer.current), []);

  const onInput = useCallback(() => {
    edited.current = true;
    latest.current.onEdited();
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(flush, TYPED_TEXT_SETTLE_MS);
  }, [flush]);

  return { ref, onInput, flush, drop };
}
