import { describe, expect, it } from 'vitest';
import { clampPopupPosition } from './popup';

const viewport = { width: 800, height: 600 };

describe('clampPopupPosition', () => {
  it.each([
    ['opens at the point when it fits', { x: 100, y: 100 }, { width: 160, height: 120 }, { x: 100, y: 100 }],
    ['flips left and up near the bottom-right corner', { x: 780, y: 590 }, { width: 160, height: 120 }, { x: 620, y: 470 }],
    ['flips left only near the right edge', { x: 700, y: 50 }, { width: 160, height: 120 }, { x: 540, y: 50 }],
    ['keeps the margin when flipping would pass the left edge', { x: 100, y: 50 }, { width: 790, height: 50 }, { x: 4, y: 50 }],
    ['pins a popup larger than the viewport to the top-left margin', { x: 400, y: 300 }, { width: 1200, height: 900 }, { x: 4, y: 4 }],
    ['moves a point left of the margin inside', { x: -20, y: 1 }, { width: 100, height: 100 }, { x: 4, y: 4 }],
    ['fits exactly at the margin line', { x: 636, y: 476 }, { width: 160, height: 120 }, { x: 636, y: 476 }],
  ])('%s', (_name, point, size, expected) => {
    expect(clampPopupPosition(point, size, viewport)).toEqual(expected);
  });

  it('honours another margin', () => {
    expect(clampPopupPosition({ x: 795, y: 595 }, { width: 100, height: 100 }, viewport, 10)).toEqual({ x: 690, y: 490 });
    expect(clampPopupPosition({ x: 0, y: 0 }, { width: 100, height: 100 }, viewport, 10)).toEqual({ x: 10, y: 10 });
  });

  it('treats a viewport smaller than twice the margin as having no room', () => {
    expect(clampPopupPosition({ x: 3, y: 3 }, { width: 50, height: 50 }, { width: 6, height: 6 })).toEqual({ x: 4, y: 4 });
  });
});
