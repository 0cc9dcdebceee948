import { describe, expect, it } from 'vitest';
import { contrastRatio, mixTowards, readableMix, tileInk, tilePalette } from './tilePalette';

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

  it('picks the ink with the higher contrast, the dark one on a tie, black where neither reads', () => {
    for (const color of ['#808080', '#767676', '#777777', '#3a7bd5', '#c0392b', '#ff0000', '#7a7a7a']) {
      const dark = contrastRatio(color, '#1a1a18');
      const light = contrastRatio(color, '#ffffff');
      const expected = Math.max(dark, light) < 4.5 ? '#000000' : dark >= light ? '#1a1a18' : '#ffffff';
      expect(tileInk(color)).toBe(expected);
      expect(contrastRatio(color, tileInk(color))).toBeGreaterThanOrEqual(4.5);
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

  it('draws the border and corner marks from the mix with their alphas', () => {
    expect(tilePalette('#ffffff')).toMatchObject({
      background: '#ffffff',
      ink: '#1a1a18',
      border: 'rgba(231, 231, 231, 0.55)',
      cornerMark: 'rgba(214, 214, 214, 0.26)',
    });
  });

  it.each(['#ffffff', '#f6f3ec', '#191919', '#fff8c4', '#f7d154', '#6f9fd8', '#808080', '#767676', '#2f4a3a', '#ff0000'])(
    'keeps the empty text on %j faint but at AA contrast',
    (color) => {
      const { background, ink, emptyText } = tilePalette(color);
      expect(contrastRatio(emptyText, background)).toBeGreaterThanOrEqual(4.5);
      // Fainter than the ink wherever the ink leaves room for it.
      if (contrastRatio(ink, background) > 5.5) expect(contrastRatio(emptyText, background)).toBeLessThan(contrastRatio(ink, background));
      // Quotes and buttons sit on the tint: the ink reads there at least as well.
      expect(contrastRatio(ink, tilePalette(color).tint)).toBeGreaterThanOrEqual(contrastRatio(ink, background));
    },
  );

  it('falls back to the ink when no fainter mix reads', () => {
    expect(readableMix('#ffffff', '#1a1a18', 0.25, 30)).toBe('#1a1a18');
  });
});
