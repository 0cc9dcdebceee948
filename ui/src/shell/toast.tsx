import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getCurrentWindow, type UnlistenFn } from './ipc';
import { placeToastStack, toastCorners, type Point, type Rect } from './toastPlace';

export type ToastType = 'error' | 'warning' | 'info';
export interface ToastItem {
  id: number;
  message: string;
  type: ToastType;
}

export const TOAST_LIMIT = 5;
export const TOAST_DURATION_MS = 5000;
export const TOAST_EXIT_MS = 200;

type Subscriber = (item: ToastItem) => void;
const subscribers = new Set<Subscriber>();
let nextId = 0;

export function showToast(message: string, type: ToastType = 'error'): void {
  const item: ToastItem = { id: nextId++, message, type };
  for (const subscriber of subscribers) subscriber(item);
}

export function subscribeToasts(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

interface Shown extends ToastItem {
  leaving: boolean;
}

export function ToastStack() {
  const [toasts, setToasts] = useState<Shown[]>([]);
  const timers = useRef(new Map<number, number[]>());

  useEffect(() => {
    const pending = timers.current;
    const dismiss = (id: number) => {
      setToasts((list) => list.map((toast) => (toast.id === id ? { ...toast, leaving: true } : toast)));
      const removal = window.setTimeout(() => {
        setToasts((list) => list.filter((toast) => toast.id !== id));
        pending.delete(id);
      }, TOAST_EXIT_MS);
      pending.get(id)?.push(removal);
    };
    dismissRef.current = dismiss;
    const unsubscribe = subscribeToasts((item) => {
      setToasts((list) => {
        const next = [...list, { ...item, leaving: false }];
        const dropped = next.slice(0, Math.max(0, next.length - TOAST_LIMIT));
        for (const toast of dropped) {
          for (const timer of pending.get(toast.id) ?? []) window.clearTimeout(timer);
          pending.delete(toast.id);
        }
        return next.slice(-TOAST_LIMIT);
      });
      pending.set(item.id, [window.setTimeout(() => dismiss(item.id), TOAST_DURATION_MS)]);
    });
    return () => {
      unsubscribe();
      for (const list of pending.values()) for (const timer of list) window.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const dismissRef = useRef<(id: number) => void>(() => {});
  const { t } = useTranslation();
  const covering = useCoveringWindows();
  const stackRef = useRef<HTMLDivElement>(null);
  // Null: the usual corner, as the style sheet places it.
  const [place, setPlace] = useState<Point | null>(null);
  const [viewport, setViewport] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const resized = () => setViewport({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  const shown = toasts.length > 0;
  useLayoutEffect(() => {
    const stack = stackRef.current;
    if (!stack) return;
    const box = stack.getBoundingClientRect();
    const size = { width: box.width, height: box.height };
    setPlace((now) => {
      const usual = toastCorners(viewport, size)[0];
      const next = placeToastStack(viewport, size, covering, now ?? usual);
      if (next.x === usual.x && next.y === usual.y) return null;
      return now && now.x === next.x && now.y === next.y ? now : next;
    });
  }, [toasts, covering, viewport, shown]);

  if (!shown) return null;
  return (
    <div
      ref={stackRef}
      data-toast-place={place ? 'moved' : 'usual'}
      style={place ? { left: place.x, top: place.y } : undefined}
      className={`toast-stack pointer-events-none fixed z-[9999] flex flex-col gap-2 ${place ? '' : 'top-12 right-4'}`}
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="alert"
          data-toast-type={toast.type}
          className={`toast-entry pointer-events-auto ${toast.leaving ? 'toast-exit' : 'toast-enter'}`}
        >
          <ToastIcon type={toast.type} />
          <p className="toast-message min-w-0 flex-1 break-words text-[12.5px] leading-[1.5] text-ink">
            {toast.message}
          </p>
          <button
            type="button"
            className="toast-close -mr-1 -mt-0.5 flex h-6 w-6 shrink-0 cursor-pointer items-center justify-center rounded-md text-ink-faint transition-colors hover:bg-paper-deep/60 hover:text-ink"
            aria-label={t('toast.close', { defaultValue: '关闭提示' })}
            onClick={() => {
              for (const timer of timers.current.get(toast.id) ?? []) window.clearTimeout(timer);
              timers.current.set(toast.id, []);
              dismissRef.current(toast.id);
            }}
          >
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
            </svg>
          </button>
        </div>
      ))}
    </div>
  );
}

/** The application's always-on-top windows over this page, as the shell reports them. */
function useCoveringWindows(): Rect[] {
  const [covering, setCovering] = useState<Rect[]>([]);
  useEffect(() => {
    let active = true;
    let stop: UnlistenFn | undefined;
    try {
      getCurrentWindow()
        .onCovered((event) => setCovering(event.payload.windows))
        .then((unlisten) => {
          if (active) stop = unlisten;
          else unlisten();
        })
        .catch(() => undefined);
    } catch {
      // Outside the shell (a page rendered on its own) nothing covers it.
    }
    return () => {
      active = false;
      stop?.();
    };
  }, []);
  return covering;
}

function ToastIcon({ type }: { type: ToastType }) {
  const common = { width: 16, height: 16, viewBox: '0 0 16 16', 'aria-hidden': true, className: 'mt-px shrink-0' } as const;
  if (type === 'warning') {
    return (
      <svg {...common} className={`${common.className} text-amber-500`}>
        <path d="M8 1.8l6.5 11.6H1.5L8 1.8z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
        <path d="M8 6.3v3.4" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        <circle cx="8" cy="11.6" r="0.9" fill="currentColor" />
      </svg>
    );
  }
  if (type === 'info') {
    return (
      <svg {...common} className={`${common.className} text-ink-faint`}>
        <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
        <path d="M8 7.2v4" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        <circle cx="8" cy="4.9" r="0.9" fill="currentColor" />
      </svg>
    );
  }
  return (
    <svg {...common} className={`${common.className} text-red-500`}>
      <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}
