import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type ClipboardEvent,
  type CSSProperties,
  type DragEvent,
  type HTMLAttributes,
} from 'react';
import { LargeTextController } from './LargeTextController';
import { pastedText } from './pastedText';
import { registerSurface } from './textBox';
import './large-text.css';

/** How long typing must pause before the whole text is read back for counts, preview and saving. */
export const LARGE_TEXT_SETTLE_MS = 300;

export interface LargeTextEditorProps
  extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'onPaste' | 'onDragOver' | 'onDrop' | 'children'> {
  value: string;
  /** What the text belongs to: another key loads the value afresh. */
  textKey: unknown;
  /** Receives the text box (or null when it goes). */
  boxRef: (box: LargeTextController | null) => void;
  /** Called on every edit, before the text is read back; must stay cheap. */
  onEdited: () => void;
  /** The edited text and the key it was loaded for, once typing pauses or a flush asks for it. */
  onText: (text: string, textKey: unknown) => void;
  /** Receives the function that hands over pending edits at once (or null when the editor goes). */
  registerFlush?: (flush: (() => void) | null) => void;
  placeholder?: string;
  disabled?: boolean;
  lineHeightPx: number;
  style?: CSSProperties;
  onPaste?: (event: ClipboardEvent<HTMLDivElement>) => void;
  onDragOver?: (event: DragEvent<HTMLDivElement>) => void;
  onDrop?: (event: DragEvent<HTMLDivElement>) => void;
}

function looksEmpty(element: HTMLElement): boolean {
  if (element.childNodes.length > 1) return false;
  const only = element.firstChild;
  if (!only) return true;
  if (only.nodeType === Node.TEXT_NODE) return (only as Text).data === '';
  if ((only as Element).tagName === 'BR') return true;
  if (only.childNodes.length > 1) return false;
  const inner = only.firstChild;
  return !inner || (inner.nodeType === Node.TEXT_NODE ? (inner as Text).data === '' : (inner as Element).tagName === 'BR');
}

/**
 * An editor for texts too large for a text area: the text is shown as blocks of lines in an
 * editable element, and what is typed reaches the owner only when typing pauses (or on a flush).
 */
export function LargeTextEditor({
  value,
  textKey,
  boxRef,
  onEdited,
  onText,
  registerFlush,
  placeholder,
  disabled = false,
  lineHeightPx,
  onPaste,
  onDragOver,
  onDrop,
  ...rest
}: LargeTextEditorProps) {
  const host = useRef<HTMLDivElement | null>(null);
  const controller = useRef<LargeTextController | null>(null);
  const loadedKey = useRef<{ key: unknown } | null>(null);
  const handedOver = useRef<string | null>(null);
  const composing = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const callbacks = useRef({ onEdited, onText });
  callbacks.current = { onEdited, onText };

  const flush = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    const box = controller.current;
    if (!box) return;
    const text = box.takeEdits();
    if (text === null || !loadedKey.current) return;
    handedOver.current = text;
    callbacks.current.onText(text, loadedKey.current.key);
  }, []);

  useLayoutEffect(() => {
    const element = host.current!;
    const box = new LargeTextController(element);
    controller.current = box;
    const unregister = registerSurface(element, box);
    boxRef(box);
    registerFlush?.(flush);
    return () => {
      // Edits not yet handed over go to the owner before the editor goes.
      flush();
      registerFlush?.(null);
      boxRef(null);
      unregister();
      box.dispose();
      controller.current = null;
      loadedKey.current = null;
    };
    // The callbacks are taken once; the owner's refs do not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const box = controller.current!;
    const element = host.current!;
    const sameKey = loadedKey.current !== null && Object.is(loadedKey.current.key, textKey);
    if (sameKey && (value === handedOver.current || value === box.value)) {
      handedOver.current = value;
      return;
    }
    // Another note, or a text set from outside (a reload, a choice in a conflict, dictation).
    window.clearTimeout(timer.current);
    box.load(value, lineHeightPx);
    loadedKey.current = { key: textKey };
    handedOver.current = value;
    element.toggleAttribute('data-empty', value === '');
    if (!sameKey) element.scrollTop = 0;
  }, [value, textKey, lineHeightPx]);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const onInput = () => {
    const box = controller.current;
    if (!box) return;
    box.markEdited();
    host.current?.toggleAttribute('data-empty', looksEmpty(host.current));
    callbacks.current.onEdited();
    if (composing.current) return;
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(flush, LARGE_TEXT_SETTLE_MS);
  };

  const paste = (event: ClipboardEvent<HTMLDivElement>) => {
    onPaste?.(event);
    if (event.defaultPrevented || disabled) return;
    const text = pastedText(event.clipboardData);
    event.preventDefault();
    if (text) controller.current?.insertText(text.replace(/\r\n?/g, '\n'));
  };

  return (
    <div
      {...rest}
      ref={host}
      role="textbox"
      aria-multiline="true"
      aria-placeholder={placeholder}
      aria-disabled={disabled ? 'true' : undefined}
      data-placeholder={placeholder}
      contentEditable={disabled ? 'false' : 'plaintext-only'}
      suppressContentEditableWarning
      spellCheck={false}
      tabIndex={disabled ? -1 : 0}
      className={`large-text-surface ${rest.className ?? ''}`}
      onInput={onInput}
      onCompositionStart={() => {
        composing.current = true;
        window.clearTimeout(timer.current);
      }}
      onCompositionEnd={() => {
        composing.current = false;
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(flush, LARGE_TEXT_SETTLE_MS);
      }}
      onBlur={flush}
      onPaste={paste}
      onDragOver={onDragOver}
      onDrop={onDrop}
    />
  );
}
