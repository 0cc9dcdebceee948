import { describe, expect, it } from 'vitest';
import { rowOffsets, rowWindow, rowWindowAt } from './rowWindow';

const keys = Array.from({ length: 10 }, (_, i) => `n${i}`);

describe('rowWindow', () => {
  it.each([
    ['the band at the top', new Map(), 0, 25, { start: 0, end: 3, before: 0, after: 70 }],
    ['a band in the middle', new Map(), 35, 55, { start: 3, end: 6, before: 30, after: 40 }],
    ['a band ending on a row edge', new Map(), 20, 40, { start: 2, end: 4, before: 20, after: 60 }],
    ['measured rows', new Map([['n0', 50], ['n1', 5]]), 52, 60, { start: 1, end: 3, before: 50, after: 70 }],
    ['a band above the list', new Map(), -500, -10, { start: 0, end: 0, before: 0, after: 100 }],
    ['a band below the list', new Map(), 500, 900, { start: 10, end: 10, before: 100, after: 0 }],
    ['a band holding all', new Map(), -100, 1000, { start: 0, end: 10, before: 0, after: 0 }],
  ])('%s', (_name, heights, from, to, expected) => {
    const heightAt = (i: number) => heights.get(keys[i]) ?? 10;
    const window = rowWindow(keys.length, heightAt, from, to);
    expect(window).toEqual(expected);
    // Spacers and drawn rows always add up to the whole list.
    let drawn = 0;
    for (let i = window.start; i < window.end; i++) drawn += heightAt(i);
    const total = keys.reduce((sum, key) => sum + (heights.get(key) ?? 10), 0);
    expect(window.before + drawn + window.after).toBe(total);
    // The same window from the list's tops.
    expect(rowWindowAt(rowOffsets(keys.length, heightAt), from, to)).toEqual(expected);
  });

  it('gives the same window from the tops as by walking the rows, for bands all over lists of mixed heights', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (const count of [0, 1, 2, 5, 40, 300]) {
      const heights = Array.from({ length: count }, () => (random() < 0.3 ? 0 : Math.floor(random() * 120)));
      const heightAt = (i: number) => heights[i];
      const tops = rowOffsets(count, heightAt);
      const total = tops[count];
      for (let k = 0; k < 60; k++) {
        const from = Math.floor(random() * (total + 400)) - 200;
        const to = from + Math.floor(random() * 600) - 50;
        expect(rowWindowAt(tops, from, to)).toEqual(rowWindow(count, heightAt, from, to));
      }
    }
  });

  it('draws nothing for an empty list', () => {
    expect(rowWindow(0, () => 10, 0, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
