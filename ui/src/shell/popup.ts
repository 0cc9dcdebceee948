import { useCallback, useLayoutEffect, useRef, useState } from 'react';

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

export const POPUP_MARGIN = 4;

// Opens to the right of and below the point, flips to the left or above when it would pass the
// far edge, and stays `margin` inside the viewport; a popup larger than the viewport is pinned to
// the top-left margin.
export function clampPopupPosition(point: Point, size: Size, viewport: Size, margin = POPUP_MARGIN): Point {
  const usableWidth = Math.max(0, viewport.width - 2 * margin);
  const usableHeight = Math.max(0, viewport.height - 2 * margin);
  const width = Math.min(Math.max(size.width, 0), usableWidth);
  const height = Math.min(Math.max(size.height, 0), usableHeight);
  const maxLeft = Math.max(margin, viewport.width - width - margin);
  const maxTop = Math.max(margin, viewport.height - height - margin);
  let left = point.x;
  if (point.x + width > viewport.width - margin) left = point.x - width;
  let top = point.y;
  if (point.y + height > viewport.height - margin) top = point.y - height;
  return {
    x: Math.min(Math.max(left, margin), maxLeft),
    y: Math.min(Math.max(top, margin), maxTop),
  };
}

export function usePopupPosition<E extends HTMLElement = HTMLDivElement>(
  point: Point | null | undefined,
  key?: unknown,
): { popupRef: React.RefObject<E | null>; popupPosition: Point | undefined } {
  const popupRef = useRef<E | null>(null);
  const [measured, setMeasured] = useState<{ from: Point; at: Point } | null>(null);

  const measure = useCallback(() => {
    const element = popupRef.current;
    if (!point || !element) return;
    const rect = element.getBoundingClientRect();
    const at = clampPopupPosition(
      point,
      { width: rect.width, height: rect.height },
      { width: window.innerWidth, height: window.innerHeight },
      POPUP_MARGIN,
    );
    setMeasured((last) =>
      last && last.from === point && last.at.x === at.x && last.at.y === at.y ? last : { from: point, at },
    );
  }, [point]);

  useLayoutEffect(() => {
    measure();
    if (!point) return;
    window.addEventListener('resize', measure);
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver !== 'undefined' && popupRef.current) {
      observer = new ResizeObserver(() => measure());
      observer.observe(popupRef.current);
    }
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [measure, point, key]);

  if (!point) return { popupRef, popupPosition: undefined };
  return { popupRef, popupPosition: measured && measured.from === point ? measured.at : point };
}
