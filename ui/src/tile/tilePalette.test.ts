import { describe, expect, it } from 'vitest';
import { contrastRatio, mixTowards, tileInk, tilePalette } from './tilePalette';

describe('tile palette', () => {
  it.each([
    ['#fff', '#ffffff', '#1a1a18'],
    ['#000000', '#000000', '#ffffff'],
    ['#191919', '#191919', '#ffffff'],
    ['#f6f3ec', '#f6f3ec', '#1a1a18'],
    ['#ffd400', '#ffd400', '#1a1a18'],
    ['#1e3a8a', '#1e3a8a', '#ffffff'],
    ['not a colour', '#f6f3ec', '#1a1a18'],
  ])('%j has background %j and ink %j', (color, background, ink) => {
    const palette = tilePalette(color);
    expect(palette.background).toBe(background);
    expect(palette.ink).toBe(ink);
  });

  it('picks the ink with the higher contrast, the dark one on a tie', () => {
    for (const color of ['#808080', '#767676', '#777777', '#3a7bd5', '#c0392b']) {
      const dark = contrastRatio(color, '#1a1a18');
      const light = contrastRatio(color, '#ffffff');
      expect(tileInk(color)).toBe(dark >= light ? '#1a1a18' : '#ffffff');
    }
  });

  it('gives the WCAG ratios of known pairs', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  it('mixes in squared space', () => {
    const [r, g, b] = mixTowards('#ffffff', '#000000', 0.5);
    expect(r).toBeCloseTo(255 * Math.SQRT1_2, 6);
    expect(g).toBe(r);
    expect(b).toBe(r);
    expect(mixTowards('#102030', '#ffffff', 0)).toEqual([16, 32, 48]);
    expect(mixTowards('#102030', '#ffffff', 1)).toEqual([255, 255, 255]);
  });

  it('draws the border, corner marks and empty text from the mix with their alphas', () => {
    expect(tilePalette('#ffffff')).toEqual({
      background: '#ffffff',
      ink: '#1a1a18',
      border: 'rgba(231, 231, 231, 0.55)',
      cornerMark: 'rgba(214, 214, 214, 0.26)',
      emptyText: 'rgba(221, 221, 221, 0.4)',
    });
  });
});
