import { afterEach, describe, expect, it } from 'vitest';
import { normalizeTileColor, resolveTileColor } from './tileColor';

describe('normalizeTileColor', () => {
  it.each([
    ['#A1B2C3', '#a1b2c3'],
    ['a1b2c3', '#a1b2c3'],
    ['  #ABC ', '#aabbcc'],
    ['fA0', '#ffaa00'],
    ['#12', '#f6f3ec'],
    ['#1234', '#f6f3ec'],
    ['##abc', '#f6f3ec'],
    ['#ggg', '#f6f3ec'],
    ['red', '#f6f3ec'],
    ['', '#f6f3ec'],
    [null, '#f6f3ec'],
    [undefined, '#f6f3ec'],
  ])('%j gives %j', (input, expected) => {
    expect(normalizeTileColor(input)).toBe(expected);
  });
});

describe('resolveTileColor', () => {
  afterEach(() => document.documentElement.removeAttribute('data-theme'));

  it.each([
    ['system', '#123456', 'dark', '#191919'],
    ['system', '#123456', 'light', '#f6f3ec'],
    ['system', '#123456', undefined, '#f6f3ec'],
    [undefined, '#123456', 'dark', '#191919'],
    ['custom', '#FFF', 'dark', '#ffffff'],
    ['custom', 'nonsense', 'light', '#f6f3ec'],
    ['anything', '000000', 'dark', '#000000'],
  ])('mode %j colour %j theme %j gives %j', (mode, color, theme, expected) => {
    expect(resolveTileColor(mode, color, theme)).toBe(expected);
  });

  it('reads the document theme when none is given', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    expect(resolveTileColor('system', '#abcdef')).toBe('#191919');
    document.documentElement.setAttribute('data-theme', 'light');
    expect(resolveTileColor('system', '#abcdef')).toBe('#f6f3ec');
  });
});
