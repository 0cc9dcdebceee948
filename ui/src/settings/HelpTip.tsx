import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

const EDGE = 8;
const GAP = 6;
const MAX_WIDTH = 280;

interface Placement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

// A "?" button whose tooltip stays inside the panel and the window, below the button when there
// is room, else above it.
export function HelpTip({ label, help }: { label: string; help: string }) {
  const { t } = useTranslation();
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<Placement | null>(null);

  const place = useCallback(() => {
    const button = buttonRef.current;
    const tip = tipRef.current;
    if (!button || !tip) return;
    const anchor = button.getBoundingClientRect();
    const panel = button.closest('.settings-panel')?.getBoundingClientRect();
    const minLeft = Math.max(EDGE, (panel?.left ?? 0) + EDGE);
    const maxRight = Math.min(window.innerWidth - EDGE, (panel?.right ?? window.innerWidth) - EDGE);
    const width = Math.max(0, Math.min(MAX_WIDTH, maxRight - minLeft));
    const left = Math.min(Math.max(anchor.left, minLeft), maxRight - width);
    const maxHeight = Math.max(0, window.innerHeight - 2 * EDGE);
    const height = Math.min(tip.scrollHeight, maxHeight);
    let top = anchor.bottom + GAP;
    if (top + height > window.innerHeight - EDGE) top = anchor.top - GAP - height;
    top = Math.max(EDGE, top);
    setPlacement({ left, top, width, maxHeight });
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (buttonRef.current?.contains(target) || tipRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, place]);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-label={t('settings.helpLabel', { label, defaultValue: '{{label}}说明' })}
        aria-expanded={open}
        className="inline-flex h-[1lh] w-[1lh] shrink-0 cursor-help items-center justify-center rounded-full border-[1.5px] border-paper-deep text-[10px] font-bold text-ink-faint hover:border-bamboo hover:text-bamboo-active"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => {
          if (document.activeElement !== buttonRef.current) setOpen(false);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onClick={(event) => {
          event.stopPropagation();
          setOpen(true);
        }}
      >
        ?
      </button>
      {open &&
        createPortal(
          <div
            ref={tipRef}
            role="tooltip"
            className="fixed z-[9500] overflow-y-auto rounded-xl border-2 border-paper-deep bg-cloud px-3 py-2 text-xs leading-relaxed text-ink-soft animate-menu-enter"
            style={{
              left: placement?.left ?? -9999,
              top: placement?.top ?? -9999,
              width: placement?.width ?? MAX_WIDTH,
              maxHeight: placement?.maxHeight,
              boxShadow: '0 3px 0 var(--color-shadow-deep), 0 8px 20px var(--color-shadow)',
            }}
          >
            {help}
          </div>,
          document.body,
        )}
    </>
  );
}
