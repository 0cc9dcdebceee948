// Which of the two editors holds a text, the text area or the large-text surface, and the move
// from the first to the second. The choice is made when a text opens: from LARGE_TEXT_SURFACE_CHARS
// on it opens on the surface. A text that grows past the size by typing keeps its text area, so
// that neither its caret nor its undo history is lost in the middle of typing; a large paste, or a
// large edit of the page's own (formatting, Tab over many lines, dictation), moves it onto the
// surface, with that edit as the first step of the surface's history.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type RefObject } from 'react';
import { LARGE_TEXT_SURFACE_CHARS, type LargeTextController } from './LargeTextController';
import { pastedText } from './pastedText';
import { isLargeEdit, isSurface, takeLargeEdits, type LargeEdit, type TextBox } from './textBox';

export interface LargeTextSwitchOptions {
  /** What the text belongs to: for another key the choice is made afresh, from its text. */
  textKey: unknown;
  /** The text as the owner holds it. */
  text: string;
  /** Where the owner keeps its text box: the text area, or the surface once it is mounted. */
  boxRef: RefObject<TextBox | null>;
  /** The text after an edit the text area handed over: the owner takes it as its text. */
  onLargeEdit: (text: string) => void;
  /** Whether edits are taken at all (nothing is open, or the box is off). */
  enabled?: boolean;
}

export interface LargeTextSwitch {
  /** The text is edited on the surface. */
  onSurface: boolean;
  /** The text area's ref: it hands its large edits over (see `takeLargeEdits`). */
  textAreaRef: (area: HTMLTextAreaElement | null) => void;
  /**
   * The text area's paste, after the owner's own handling (pictures): a large text, or one that
   * makes the text large, goes onto the surface, since the text area takes about half a second
   * to lay out 100 KB of pasted lines.
   */
  onPaste: (event: ClipboardEvent<HTMLElement>) => void;
}

interface GrownStep {
  area: HTMLTextAreaElement;
  before: string;
  after: string;
  selectionBefore: [number, number];
  selectionAfter: [number, number];
}

/** Whether a paste of `pasted` over `start`..`end` of a text of `length` goes onto the surface. */
export const pasteGoesOntoSurface = (length: number, start: number, end: number, pasted: string) =>
  isLargeEdit(start, end, pasted) || length - (end - start) + pasted.length >= LARGE_TEXT_SURFACE_CHARS;

export function useLargeTextSwitch({ textKey, text, boxRef, onLargeEdit, enabled = true }: LargeTextSwitchOptions): LargeTextSwitch {
  const latest = useRef({ textKey, onLargeEdit, enabled });
  latest.current = { textKey, onLargeEdit, enabled };

  // eslint-disable-next-line react-hooks/exhaustive-deps
  const openedLarge = useMemo(() => text.length >= LARGE_TEXT_SURFACE_CHARS, [textKey]);
  const [grownFor, setGrownFor] = useState<{ key: unknown } | null>(null);
  const onSurface = openedLarge || (grownFor !== null && Object.is(grownFor.key, textKey));
  const grownStep = useRef<GrownStep | null>(null);

  useEffect(() => {
    setGrownFor((grown) => (grown && Object.is(grown.key, textKey) ? grown : null));
  }, [textKey]);

  const takeLargeEdit = useCallback(
    (edit: LargeEdit) => {
      const area = boxRef.current;
      if (!(area instanceof HTMLTextAreaElement) || !latest.current.enabled) return;
      const before = area.value;
      const after = before.slice(0, edit.start) + edit.text + before.slice(edit.end);
      const caret = edit.start + edit.text.length;
      grownStep.current = {
        area,
        before,
        after,
        selectionBefore: [area.selectionStart, area.selectionEnd],
        selectionAfter: edit.selection ?? [caret, caret],
      };
      latest.current.onLargeEdit(after);
      setGrownFor({ key: latest.current.textKey });
    },
    [boxRef],
  );

  const textAreaRef = useCallback(
    (area: HTMLTextAreaElement | null) => {
      (boxRef as { current: TextBox | null }).current = area;
      if (area) takeLargeEdits(area, takeLargeEdit);
    },
    [boxRef, takeLargeEdit],
  );

  // The surface that took the text over starts its history with the edit that made it grow, and
  // its selection where the text area's would have been.
  useLayoutEffect(() => {
    const step = grownStep.current;
    const box = boxRef.current;
    if (!step || !onSurface || !box || !isSurface(box)) return;
    grownStep.current = null;
    const surface = box as LargeTextController;
    // Editing code may have set the text area's selection after handing its edit over.
    const areaSelection = step.selectionBefore;
    const moved = step.area.selectionStart !== areaSelection[0] || step.area.selectionEnd !== areaSelection[1];
    const selection: [number, number] = moved ? [step.area.selectionStart, step.area.selectionEnd] : step.selectionAfter;
    surface.adopt(step.before, step.after, step.selectionBefore, selection);
    surface.focus();
    surface.setSelectionRange(selection[0], selection[1]);
    const point = surface.pointAt(selection[1]);
    let top: Node | null = point.node;
    while (top && top.parentNode !== surface.element) top = top.parentNode;
    if (top instanceof HTMLElement) top.scrollIntoView?.({ block: 'center' });
  }, [onSurface, boxRef]);

  const onPaste = useCallback(
    (event: ClipboardEvent<HTMLElement>) => {
      const area = event.currentTarget;
      const data = event.clipboardData;
      if (event.defaultPrevented || !latest.current.enabled) return;
      if (!(area instanceof HTMLTextAreaElement)) return;
      const pasted = pastedText(data).replace(/\r\n?/g, '\n');
      if (!pasted) return;
      const { selectionStart: start, selectionEnd: end } = area;
      if (!pasteGoesOntoSurface(area.value.length, start, end, pasted)) return;
      event.preventDefault();
      takeLargeEdit({ start, end, text: pasted });
    },
    [takeLargeEdit],
  );

  return { onSurface, textAreaRef, onPaste };
}
