import type { CSSProperties, MouseEvent } from 'react';
import { getCurrentWindow, type ResizeDirection } from '../shell/ipc';

// The note windows have no frame, so their corners carry invisible grips. The left ones are
// larger: the title and the card's text start there and are easy to grab by mistake otherwise.
const corners: { direction: ResizeDirection; size: number; place: CSSProperties; cursor: string }[] = [
  { direction: 'NorthWest', size: 32, place: { top: 0, left: 0 }, cursor: 'nwse-resize' },
  { direction: 'NorthEast', size: 20, place: { top: 0, right: 0 }, cursor: 'nesw-resize' },
  { direction: 'SouthWest', size: 32, place: { bottom: 0, left: 0 }, cursor: 'nesw-resize' },
  { direction: 'SouthEast', size: 20, place: { bottom: 0, right: 0 }, cursor: 'nwse-resize' },
];

export function startResizeFrom(direction: ResizeDirection): void {
  void getCurrentWindow()
    .startResizeDragging(direction)
    .catch(() => undefined);
}

export function ResizeHandles() {
  const press = (direction: ResizeDirection) => (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    startResizeFrom(direction);
  };
  return (
    <>
      {corners.map(({ direction, size, place, cursor }) => (
        <div
          key={direction}
          aria-hidden="true"
          data-resize-handle={direction}
          style={{ position: 'absolute', zIndex: 1, width: size, height: size, cursor, ...place }}
          onMouseDown={press(direction)}
        />
      ))}
    </>
  );
}
