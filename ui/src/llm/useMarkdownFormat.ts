// One-click formatting of an editor's text area: the text goes to format_markdown, and the answer
// replaces it as one edit the browser's own undo can revert. An answer is applied only to the
// document, revision and text it was asked for; anything that moved on meanwhile drops it.
import { useCallback, useEffect, useReducer, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { translateBackendError } from '../shell/errors';
import { formatMarkdown } from './api';
import { replaceWholeText as replaceBoxText, type TextBox } from '../note-editor/textBox';

export interface MarkdownFormatOptions {
  /** The editor's current text (its state). */
  value: string;
  textareaRef: RefObject<TextBox | null>;
  /** Formatting and undo are off. */
  disabled: boolean;
  isAvailable?: () => boolean;
  /** Identity of what the editor shows; a different text means a different document. */
  getContext: () => string;
  applyContent: (text: string) => void;
  onError: (message: string) => void;
}

export interface MarkdownFormat {
  busy: boolean;
  format: () => Promise<void>;
  canUndo: boolean;
  undoFormat: () => void;
  recordEdit: () => void;
}

interface Snapshot {
  context: string;
  revision: number;
  value: string;
}

interface UndoRecord extends Snapshot {
  original: string;
}

/** An "llm…" error of the core is translated; anything else (an argument error, a lost bridge) shows `fallback`. */
export function formatErrorMessage(value: unknown, fallback: string, t?: Parameters<typeof translateBackendError>[1]): string {
  if (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as { code?: unknown }).code === 'string' &&
    (value as { code: string }).code.startsWith('llm') &&
    typeof (value as { message?: unknown }).message === 'string'
  ) {
    return translateBackendError(value, t);
  }
  return fallback;
}

/** Replaces the whole text as one recorded edit, keeping the scroll position. */
function replaceWholeText(box: TextBox, text: string) {
  const { scrollTop, scrollLeft } = box;
  replaceBoxText(box, text);
  box.scrollTop = scrollTop;
  box.scrollLeft = scrollLeft;
}

export function useMarkdownFormat(options: MarkdownFormatOptions): MarkdownFormat {
  const { t } = useTranslation();
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const tRef = useRef(t);
  tRef.current = t;

  const context = options.getContext();
  const kept = useRef<Snapshot>({ context, revision: 0, value: options.value });
  if (kept.current.context !== context || kept.current.value !== options.value) {
    kept.current = { context, revision: kept.current.revision + 1, value: options.value };
  }

  const mounted = useRef(false);
  const busyRef = useRef(false);
  const [busy, setBusy] = useState(false);
  const undoRef = useRef<UndoRecord | null>(null);
  const [undo, setUndo] = useState<UndoRecord | null>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const recordEdit = useCallback(() => {
    kept.current = { ...kept.current, revision: kept.current.revision + 1 };
    // Only an offered undo changes with the revision alone.
    if (undoRef.current) rerender();
  }, []);

  const textarea = options.textareaRef.current;
  useEffect(() => {
    const box = optionsRef.current.textareaRef.current;
    if (!box) return;
    box.addEventListener('input', recordEdit);
    return () => box.removeEventListener('input', recordEdit);
  }, [textarea, context, recordEdit]);

  const isCurrent = useCallback((snapshot: Snapshot) => {
    const o = optionsRef.current;
    const box = o.textareaRef.current;
    return (
      mounted.current &&
      !o.disabled &&
      (o.isAvailable ? o.isAvailable() : true) &&
      box !== null &&
      !box.disabled &&
      o.getContext() === snapshot.context &&
      kept.current.revision === snapshot.revision &&
      box.value === snapshot.value
    );
  }, []);

  const format = useCallback(async () => {
    const o = optionsRef.current;
    const box = o.textareaRef.current;
    if (!mounted.current || busyRef.current || !box || box.disabled || o.disabled) return;
    if (o.isAvailable && !o.isAvailable()) return;
    if (box.value.trim() === '') return;

    const snapshot: Snapshot = { context: o.getContext(), revision: kept.current.revision, value: box.value };
    busyRef.current = true;
    setBusy(true);
    try {
      const answer = await formatMarkdown(snapshot.value);
      if (!isCurrent(snapshot)) {
        // Edited meanwhile: say so. Another document (or none) by now: stay silent.
        if (mounted.current && optionsRef.current.getContext() === snapshot.context) {
          optionsRef.current.onError(tRef.current('llm.format.changed'));
        }
        return;
      }
      if (answer === snapshot.value) return;
      const target = optionsRef.current.textareaRef.current!;
      replaceWholeText(target, answer);
      optionsRef.current.applyContent(answer);
      kept.current = { ...kept.current, value: answer };
      const record: UndoRecord = { context: snapshot.context, revision: kept.current.revision, value: answer, original: snapshot.value };
      undoRef.current = record;
      setUndo(record);
    } catch (error) {
      if (isCurrent(snapshot)) {
        optionsRef.current.onError(formatErrorMessage(error, tRef.current('llm.format.failed'), tRef.current));
      }
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }, [isCurrent]);

  const undoFormat = useCallback(() => {
    const record = undoRef.current;
    if (!record || busyRef.current || !isCurrent(record)) return;
    const box = optionsRef.current.textareaRef.current!;
    replaceWholeText(box, record.original);
    optionsRef.current.applyContent(record.original);
    kept.current = { ...kept.current, value: record.original };
    undoRef.current = null;
    setUndo(null);
  }, [isCurrent]);

  const canUndo =
    undo !== null &&
    !busy &&
    !options.disabled &&
    undo.context === context &&
    undo.revision === kept.current.revision &&
    undo.value === options.value;

  return { busy, format, canUndo, undoFormat, recordEdit };
}
