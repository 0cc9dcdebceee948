import { describe, expect, it } from 'vitest';
import { placeToastStack, type Point, type Rect } from './toastPlace';

// A 1000 × 700 main window; a stack of 300 × 100: its usual place is (684, 48).
const viewport = { width: 1000, height: 700 };
const stack = { width: 300, height: 100 };
const usual = { x: 684, y: 48 };
const topLeft = { x: 16, y: 48 };
const bottomRight = { x: 684, y: 584 };
const bottomLeft = { x: 16, y: 584 };
const pad = (x: number, y: number, width = 320, height = 260): Rect => ({ x, y, width, height });

describe('toast stack placement', () => {
  const cases: { name: string; covering: Rect[]; current?: Point; expected: Point }[] = [
    { name: 'nothing over the page', covering: [], expected: usual },
    { name: 'a pad elsewhere', covering: [pad(300, 300)], expected: usual },
    { name: 'a pad touching the stack edge to edge', covering: [pad(684 - 320, 48)], expected: usual },
    { name: 'a pad over the usual place', covering: [pad(700, 20)], expected: topLeft },
    { name: 'a tile over one pixel of it', covering: [pad(983, 147, 40, 40)], expected: topLeft },
    { name: 'the top covered whole', covering: [pad(0, 0, 1000, 200)], expected: bottomRight },
    { name: 'both right corners covered', covering: [pad(650, 0, 350, 700), pad(0, 0, 200, 200)], expected: bottomLeft },
    {
      name: 'every corner covered: the free place nearest the usual one',
      covering: [pad(0, 0, 340, 700), pad(660, 0, 340, 700)],
      expected: { x: 352, y: 48 },
    },
    {
      name: 'every corner covered, a free band in the middle',
      covering: [pad(0, 0, 1000, 250), pad(0, 450, 1000, 250)],
      expected: { x: 684, y: 258 },
    },
    {
      name: 'the whole page covered: it stays where it is',
      covering: [pad(-10, -10, 1100, 800)],
      current: topLeft,
      expected: topLeft,
    },
    {
      name: 'the whole page covered by four pads: it stays at its usual place',
      covering: [pad(0, 0, 500, 350), pad(500, 0, 500, 350), pad(0, 350, 500, 350), pad(500, 350, 500, 350)],
      expected: usual,
    },
    { name: 'back to the usual place once it is free', covering: [pad(0, 0, 200, 200)], current: bottomLeft, expected: usual },
  ];
  it.each(cases)('$name', ({ covering, current, expected }) => {
    const placed = placeToastStack(viewport, stack, covering, current ?? usual);
    expect(placed).toEqual(expected);
    const box = { ...placed, ...stack };
    const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= 1000 && box.y + box.height <= 700;
    expect(inside).toBe(true);
  });
});
