import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { usePopupPosition, type Point } from '../shell/popup';

export const MENU_EXIT_MS = 150;

/** A menu at a point inside the window; any press outside it or Escape closes it. */
export function PopupMenu({
  at,
  onClose,
  children,
  contentKey,
  label,
}: {
  at: Point;
  onClose: () => void;
  children: (close: () => void) => ReactNode;
  contentKey?: unknown;
  label?: string;
}) {
  const { popupRef, popupPosition } = usePopupPosition<HTMLDivElement>(at, contentKey);
  const [leaving, setLeaving] = useState(false);
  const [hoverSuppressed, setHoverSuppressed] = useState(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const timer = useRef<number | undefined>(undefined);

  const close = () => {
    if (timer.current !== undefined) return;
    setLeaving(true);
    timer.current = window.setTimeout(() => closeRef.current(), MENU_EXIT_MS);
  };
  const closeLatest = useRef(close);
  closeLatest.current = close;

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (!popupRef.current?.contains(event.target as Node)) closeLatest.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        closeLatest.current();
      }
    };
    document.addEventListener('mousedown', onPointer, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
      window.clearTimeout(timer.current);
    };
  }, [popupRef]);

  // Switching the menu's content under a resting pointer must not light up the item below it.
  useEffect(() => {
    setHoverSuppressed(true);
  }, [contentKey]);

  // In the document's body: the pane that opens it contains its own layout, which would make
  // that pane the fixed menu's box and paint the menu under the editor beside it.
  return createPortal(
    <div
      ref={popupRef}
      role="menu"
      aria-label={label}
      data-hover-suppressed={hoverSuppressed ? '' : undefined}
      onPointerMove={() => setHoverSuppressed(false)}
      onMouseDown={() => setHoverSuppressed(false)}
      className={`popup-menu fixed z-50 min-w-[152px] border-2 border-paper-deep bg-cloud/95 p-1.5 text-[12px] text-ink-soft shadow-[0_4px_0_var(--color-shadow),0_8px_24px_var(--color-shadow)] backdrop-blur-md ${
        leaving ? 'animate-menu-exit' : 'animate-menu-enter'
      }`}
      style={{ left: popupPosition?.x ?? at.x, top: popupPosition?.y ?? at.y }}
    >
      {children(close)}
    </div>,
    document.body,
  );
}

export function MenuButton({
  children,
  onClick,
  danger,
  disabled,
}: {
  children: ReactNode;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={onClick}
      className={`popup-menu-item flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-left disabled:opacity-40 ${
        danger ? 'text-[#e5484d] hover:bg-danger-bg' : 'hover:bg-bamboo-mist hover:text-ink'
      }`}
    >
      {children}
    </button>
  );
}
