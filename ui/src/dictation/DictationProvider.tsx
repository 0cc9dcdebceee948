// Press-and-hold dictation for every registered text field of a window: a 400 ms press on a field
// starts dictation at its caret, releasing ends it, and the final text replaces the selection.
// A small bubble by the caret shows the state, the partial transcript and failures.

import {
  Children,
  cloneElement,
  createContext,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { caretAnchor, type CaretAnchor } from './caretAnchor';
import { elementOf, isSurface, textBoxOf, type SurfaceTextBox } from '../note-editor/textBox';
import { dictationMessageText, dictationStatusText } from './message';
import { useDictation } from './useDictation';
import './dictation.css';

export const PRESS_DELAY_MS = 400;
export const PRESS_SLOP_PX = 6;
const BUBBLE_GAP = 6;
const BUBBLE_MARGIN = 8;

type Field = HTMLInputElement | HTMLTextAreaElement | SurfaceTextBox;

const singleLineTypes = new Set(['text', 'search', 'url', 'tel', 'email']);

/** The field an event target belongs to: itself, or the note editor it lies in. */
function fieldOf(target: EventTarget | null): Field | null {
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return target;
  const box = textBoxOf(target);
  return isSurface(box) ? box : null;
}

export function isDictationField(element: EventTarget | Field | null): element is Field {
  if (isSurface(element as Field)) {
    const box = element as SurfaceTextBox;
    return !box.disabled && !box.element.closest('[hidden], [inert]');
  }
  if (element instanceof HTMLInputElement) {
    if (!singleLineTypes.has(element.type)) return false;
  } else if (!(element instanceof HTMLTextAreaElement)) {
    return false;
  }
  if (element.disabled || element.readOnly) return false;
  return !element.closest('[hidden], [inert]');
}

export interface DictationTargetOptions {
  targetKey: string;
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  onBusyChange?: (busy: boolean) => void;
}

interface TargetRecord {
  options: DictationTargetOptions;
  element: Field | null;
  caret: { key: string; value: string; offset: number } | null;
}

interface Press {
  target: TargetRecord;
  element: Field;
  key: string;
  value: string;
  pointerId: number;
  x: number;
  y: number;
  started: boolean;
  held: boolean;
  timer?: ReturnType<typeof setTimeout>;
  caret: number;
  start: number;
  end: number;
}

interface ProviderApi {
  press(target: TargetRecord, event: ReactPointerEvent<Element>): void;
  validate(target: TargetRecord): void;
  remove(target: TargetRecord): void;
}

const DictationContext = createContext<ProviderApi | null>(null);

export function DictationProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const dictation = useDictation({});
  const dictationRef = useRef(dictation);
  dictationRef.current = dictation;
  const pressRef = useRef<Press | null>(null);
  const [anchor, setAnchor] = useState<CaretAnchor | null>(null);
  const [size, setSize] = useState({ width: 280, height: 36 });
  const bubbleRef = useRef<HTMLDivElement | null>(null);

  const pressValid = useCallback((press: Press) => {
    const el = press.element;
    return (
      pressRef.current === press &&
      isDictationField(el) &&
      el.isConnected &&
      document.activeElement === elementOf(el) &&
      !press.target.options.disabled &&
      press.target.options.targetKey === press.key &&
      press.target.options.value === press.value &&
      el.value === press.value
    );
  }, []);

  // Forgets the press (timer, pointer capture, busy notice); the hook is left as it is.
  const clearPress = useCallback(() => {
    const press = pressRef.current;
    if (!press) return;
    pressRef.current = null;
    press.held = false;
    if (press.timer !== undefined) clearTimeout(press.timer);
    try {
      const element = elementOf(press.element);
      if (element.hasPointerCapture?.(press.pointerId)) element.releasePointerCapture(press.pointerId);
    } catch {
      /* the pointer is gone */
    }
    if (press.started) press.target.options.onBusyChange?.(false);
  }, []);

  const cancel = useCallback(() => {
    const hadPress = pressRef.current !== null;
    clearPress();
    setAnchor(null);
    if (hadPress || dictationRef.current.busy) dictationRef.current.cancel();
  }, [clearPress]);

  const begin = useCallback(
    (press: Press) => {
      if (!pressValid(press)) {
        cancel();
        return;
      }
      const el = press.element;
      const start = el.selectionStart ?? press.value.length;
      const end = el.selectionEnd ?? start;
      press.start = start;
      press.end = end;
      press.caret = el.selectionDirection === 'backward' ? start : end;
      press.started = true;
      setAnchor(caretAnchor(el, press.caret, { x: press.x, y: press.y }));
      try {
        elementOf(el).setPointerCapture(press.pointerId);
      } catch {
        cancel();
        return;
      }
      press.target.options.onBusyChange?.(true);
      const old = press.value;
      dictationRef.current.start({
        value: old,
        selection: {
          start,
          end,
          singleLine: el instanceof HTMLInputElement,
          maxLength: isSurface(el) ? -1 : (el.maxLength ?? -1),
        },
        getValue: () => press.target.options.value,
        isValid: () => pressValid(press),
        onChange: (next) => {
          if (!pressValid(press)) return;
          const offset = start + next.length - (old.length - (end - start));
          clearPress();
          setAnchor(null);
          press.target.caret = { key: press.key, value: next, offset };
          press.target.options.onChange(next);
          if (next === old) {
            press.target.caret = null;
            if (el.isConnected && document.activeElement === elementOf(el)) el.setSelectionRange(offset, offset);
          }
        },
      });
    },
    [cancel, clearPress, pressValid],
  );

  const api = useMemo<ProviderApi>(
    () => ({
      press(target, event) {
        const el = fieldOf(event.target);
        const mouse = event.pointerType === 'mouse' || !event.pointerType;
        if (event.button !== 0 || !mouse || target.options.disabled || !isDictationField(el)) return;
        if (pressRef.current?.started || dictationRef.current.busy) return;
        if (pressRef.current) clearPress();
        const press: Press = {
          target,
          element: el,
          key: target.options.targetKey,
          value: target.options.value,
          pointerId: event.pointerId,
          x: event.clientX,
          y: event.clientY,
          started: false,
          held: true,
          caret: 0,
          start: 0,
          end: 0,
        };
        target.element = el;
        pressRef.current = press;
        press.timer = setTimeout(() => begin(press), PRESS_DELAY_MS);
      },
      validate(target) {
        const press = pressRef.current;
        if (!press || press.target !== target) return;
        // A pending press may still be taking focus: until it starts, only a changed key or value
        // or a disabled target ends it.
        const stale = press.started
          ? !pressValid(press)
          : Boolean(target.options.disabled) ||
            target.options.targetKey !== press.key ||
            target.options.value !== press.value;
        if (stale) cancel();
      },
      remove(target) {
        if (pressRef.current?.target === target) cancel();
      },
    }),
    [begin, cancel, clearPress, pressValid],
  );

  // When the dictation ends after a started press, the press is over too; the bubble stays only
  // while there is a message to read.
  useEffect(() => {
    if (dictation.status === 'idle' && pressRef.current?.started) clearPress();
    if (dictation.status === 'idle' && !dictation.message) setAnchor(null);
  }, [dictation.status, dictation.message, clearPress]);

  useEffect(() => {
    const pointerDown = (event: PointerEvent) => {
      const el = event.target as Element | null;
      if (el instanceof Element && el.closest('[disabled], [inert]')) return;
      const press = pressRef.current;
      if (press && press.element !== fieldOf(event.target)) cancel();
      else if (!press) setAnchor(null);
    };
    const pointerMove = (event: PointerEvent) => {
      const press = pressRef.current;
      if (!press || press.started || event.pointerId !== press.pointerId) return;
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > PRESS_SLOP_PX) cancel();
    };
    const pointerUp = (event: PointerEvent) => {
      const press = pressRef.current;
      if (!press || event.pointerId !== press.pointerId) return;
      if (!press.started) {
        cancel();
        return;
      }
      press.held = false;
      try {
        const element = elementOf(press.element);
        if (element.hasPointerCapture?.(press.pointerId)) element.releasePointerCapture(press.pointerId);
      } catch {
        /* the pointer is gone */
      }
      dictationRef.current.stop();
    };
    const pointerLost = (event: PointerEvent) => {
      const press = pressRef.current;
      if (press && press.held && event.pointerId === press.pointerId) cancel();
    };
    const focusIn = () => {
      const press = pressRef.current;
      if (press && !pressValid(press)) cancel();
    };
    const focusOut = (event: FocusEvent) => {
      const press = pressRef.current;
      if (press && event.target === elementOf(press.element)) cancel();
    };
    const typed = (event: Event) => {
      const press = pressRef.current;
      if (press && event.target === elementOf(press.element)) cancel();
    };
    const keyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !pressRef.current) return;
      event.preventDefault();
      event.stopPropagation();
      cancel();
    };
    const moved = () => {
      const press = pressRef.current;
      if (!press) return;
      if (press.started) setAnchor(caretAnchor(press.element, press.caret, { x: press.x, y: press.y }));
      else cancel();
    };
    const hidden = () => {
      if (document.visibilityState === 'hidden') cancel();
    };
    const leave = () => cancel();
    const options = { capture: true };
    document.addEventListener('pointerdown', pointerDown, options);
    document.addEventListener('pointermove', pointerMove, options);
    document.addEventListener('pointerup', pointerUp, options);
    document.addEventListener('pointercancel', pointerLost, options);
    document.addEventListener('lostpointercapture', pointerLost, options);
    document.addEventListener('focusin', focusIn, options);
    document.addEventListener('focusout', focusOut, options);
    document.addEventListener('beforeinput', typed, options);
    document.addEventListener('input', typed, options);
    document.addEventListener('compositionstart', typed, options);
    document.addEventListener('keydown', keyDown, options);
    document.addEventListener('scroll', moved, options);
    window.addEventListener('resize', moved);
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('blur', leave);
    window.addEventListener('pagehide', leave);
    return () => {
      document.removeEventListener('pointerdown', pointerDown, options);
      document.removeEventListener('pointermove', pointerMove, options);
      document.removeEventListener('pointerup', pointerUp, options);
      document.removeEventListener('pointercancel', pointerLost, options);
      document.removeEventListener('lostpointercapture', pointerLost, options);
      document.removeEventListener('focusin', focusIn, options);
      document.removeEventListener('focusout', focusOut, options);
      document.removeEventListener('beforeinput', typed, options);
      document.removeEventListener('input', typed, options);
      document.removeEventListener('compositionstart', typed, options);
      document.removeEventListener('keydown', keyDown, options);
      document.removeEventListener('scroll', moved, options);
      window.removeEventListener('resize', moved);
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('blur', leave);
      window.removeEventListener('pagehide', leave);
      clearPress();
    };
  }, [cancel, clearPress, pressValid]);

  const showing = anchor !== null && (dictation.busy || dictation.message !== '');
  const text = dictation.message ? dictationMessageText(dictation.message, t) : dictationStatusText(dictation.status, t);

  useLayoutEffect(() => {
    const el = bubbleRef.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    if (box.width && box.height && (box.width !== size.width || box.height !== size.height)) {
      setSize({ width: box.width, height: box.height });
    }
    const previewEl = el.querySelector<HTMLElement>('.dictation-bubble-preview');
    if (previewEl) previewEl.scrollTop = previewEl.scrollHeight;
  });

  let bubble: ReactNode = null;
  if (showing && anchor) {
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const width = Math.min(280, vw - 2 * BUBBLE_MARGIN);
    const height = size.height;
    const left = Math.max(BUBBLE_MARGIN, Math.min(anchor.left, vw - width - BUBBLE_MARGIN));
    let top = anchor.bottom + BUBBLE_GAP;
    if (top + height > vh - BUBBLE_MARGIN) top = anchor.top - height - BUBBLE_GAP;
    top = Math.max(BUBBLE_MARGIN, Math.min(top, vh - height - BUBBLE_MARGIN));
    bubble = createPortal(
      <div ref={bubbleRef} className="dictation-bubble" style={{ left, top, width }} data-dictation-bubble="">
        {dictation.message ? (
          <div role="alert" className="dictation-bubble-message">
            {text}
          </div>
        ) : (
          <div role="status" aria-live="polite" className="dictation-bubble-status">
            {text}
          </div>
        )}
        {dictation.preview && <div className="dictation-bubble-preview">{dictation.preview}</div>}
      </div>,
      document.body,
    );
  }

  return (
    <DictationContext.Provider value={api}>
      {children}
      {bubble}
    </DictationContext.Provider>
  );
}

type PointerHandler = (event: ReactPointerEvent<Element>) => void;

export function DictationTarget({ children, ...options }: DictationTargetOptions & { children: ReactElement }) {
  const api = useContext(DictationContext);
  const record = useRef<TargetRecord>({ options, element: null, caret: null }).current;
  record.options = options;

  useLayoutEffect(() => {
    api?.validate(record);
    const caret = record.caret;
    const el = record.element;
    if (caret && caret.key === options.targetKey && caret.value === options.value) {
      record.caret = null;
      if (el && el.isConnected && document.activeElement === elementOf(el)) el.setSelectionRange(caret.offset, caret.offset);
    }
  });
  useEffect(() => () => api?.remove(record), [api, record]);

  const child = Children.only(children);
  if (!api || !isValidElement<{ onPointerDownCapture?: PointerHandler }>(child)) return child;
  const own = child.props.onPointerDownCapture;
  return cloneElement(child, {
    onPointerDownCapture: (event: ReactPointerEvent<Element>) => {
      own?.(event);
      if (!event.defaultPrevented) api.press(record, event);
    },
  });
}
