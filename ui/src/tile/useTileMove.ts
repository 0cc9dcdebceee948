import { useCallback, useEffect, useRef, type MouseEvent } from 'react';
import { startWindowDragWithOffset } from '../shell/commands';
import { getCurrentWindow } from '../shell/ipc';

/** How far the pointer must travel, in logical pixels, before a held press becomes a move. */
export const TILE_DRAG_THRESHOLD = 5;

/** Controls whose presses belong to them, not to the card. */
const OWN_PRESS = 'button, input, textarea, select, [contenteditable="true"]';
/** A double click on these is theirs too: links open, handles resize. */
const OWN_DOUBLE_CLICK = `${OWN_PRESS}, a, [data-resize-handle]`;

const inside = (target: EventTarget | null, selector: string) =>
  target instanceof Element && target.closest(selector) !== null;

interface Options {
  doubleClickToEdit: boolean;
  onEdit: () => void;
}

/**
 * Moving a tile. Without double-click editing a press moves the window at once. With it, a press
 * waits: a double click must still reach the card, so the window only starts moving once the
 * pointer has travelled far enough, and the core is told how far it already went so the window
 * catches up with the pointer.
 */
export function useTileMove({ doubleClickToEdit, onEdit }: Options) {
  const pressAt = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    pressAt.current = null;
    if (!doubleClickToEdit) return;
    const onMove = (event: globalThis.MouseEvent) => {
      const start = pressAt.current;
      if (!start) return;
      if ((event.buttons & 1) === 0) {
        pressAt.current = null;
        return;
      }
      const dx = event.screenX - start.x;
      const dy = event.screenY - start.y;
      if (Math.hypot(dx, dy) < TILE_DRAG_THRESHOLD) return;
      pressAt.current = null;
      void startWindowDragWithOffset(dx, dy).catch(() => undefined);
    };
    const onUp = () => {
      pressAt.current = null;
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      pressAt.current = null;
    };
  }, [doubleClickToEdit]);

  const onMouseDown = useCallback(
    (event: MouseEvent) => {
      if (inside(event.target, OWN_PRESS)) return;
      if (!doubleClickToEdit) {
        // The right button belongs to the tile's menu.
        if (event.button !== 0) return;
        void getCurrentWindow()
          .startDragging()
          .catch(() => undefined);
        return;
      }
      if (event.button !== 0 || event.detail >= 2) return;
      pressAt.current = { x: event.screenX, y: event.screenY };
    },
    [doubleClickToEdit],
  );

  const onDoubleClick = useCallback(
    (event: MouseEvent) => {
      if (!doubleClickToEdit || inside(event.target, OWN_DOUBLE_CLICK)) return;
      pressAt.current = null;
      event.preventDefault();
      onEdit();
    },
    [doubleClickToEdit, onEdit],
  );

  return { onMouseDown, onDoubleClick };
}
