import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { usePopupPosition, type Point } from './popup';

function Popup({ point, onPosition }: { point: Point | null; onPosition: (p: Point | undefined) => void }) {
  const { popupRef, popupPosition } = usePopupPosition<HTMLDivElement>(point);
  onPosition(popupPosition);
  return <div ref={popupRef} data-testid="popup" />;
}

afterEach(cleanup);

describe('usePopupPosition', () => {
  it('gives nothing without a point, then the clamped corner once measured, and follows resizes', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 200, height: 100 } as DOMRect);
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
    const seen: (Point | undefined)[] = [];
    const view = render(<Popup point={null} onPosition={(p) => seen.push(p)} />);
    expect(seen.at(-1)).toBeUndefined();

    const point = { x: 700, y: 550 };
    view.rerender(<Popup point={point} onPosition={(p) => seen.push(p)} />);
    expect(seen.at(-1)).toEqual({ x: 500, y: 450 });

    Object.assign(window, { innerWidth: 400, innerHeight: 300 });
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(seen.at(-1)).toEqual({ x: 196, y: 196 });
    vi.restoreAllMocks();
  });
});
