import { describe, expect, it } from 'vitest';
import { normalizeTileColor } from './tileColor';

describe('normalizeTileColor', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    ['abc', '#aabbcc'],
    ['  #A1B2C3 ', '#a1b2c3'],
    ['a1b2c3', '#a1b2c3'],
    ['#12', '#f6f3ec'],
    ['red', '#f6f3ec'],
    ['##abc', '#f6f3ec'],
    ['#abcd', '#f6f3ec'],
    ['', '#f6f3ec'],
    [undefined, '#f6f3ec'],
  ])('%j -> %j', (value, expected) => {
    expect(normalizeTileColor(value)).toBe(expected);
  });
});
