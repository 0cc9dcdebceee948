import { normalizeTileColor } from '../note-windows/tileColor';

const DARK_INK = '#1a1a18';
const LIGHT_INK = '#ffffff';
const BLACK_INK = '#000000';
/** WCAG AA for normal text. */
export const TEXT_CONTRAST = 4.5;

type Rgb = readonly [number, number, number];

export interface TilePalette {
  background: string;
  ink: string;
  border: string;
  cornerMark: string;
  emptyText: string;
  /** A surface inside the card (quotes, buttons): the card moved away from its ink. */
  tint: string;
}

function channels(hex: string): Rgb {
  const digits = normalizeTileColor(hex).slice(1);
  return [0, 2, 4].map((at) => Number.parseInt(digits.slice(at, at + 2), 16)) as unknown as Rgb;
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance(hex: string): number {
  const [r, g, b] = channels(hex).map(linear);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/**
 * The text colour that reads best on the background; ties go to the dark ink. On the mid tones
 * where neither reaches AA, pure black does (it always does when white does not).
 */
export function tileInk(background: string): string {
  const dark = contrastRatio(background, DARK_INK);
  const light = contrastRatio(background, LIGHT_INK);
  if (Math.max(dark, light) < TEXT_CONTRAST) return BLACK_INK;
  return dark >= light ? DARK_INK : LIGHT_INK;
}

/**
 * Mixes in squared (roughly linear-light) space, so a dark ink on a light card darkens it the way
 * the eye expects instead of going muddy halfway.
 */
export function mixTowards(from: string, to: string, ratio: number): Rgb {
  const a = channels(from);
  const b = channels(to);
  return a.map((channel, index) => Math.sqrt((1 - ratio) * channel ** 2 + ratio * b[index] ** 2)) as unknown as Rgb;
}

function rgba([r, g, b]: Rgb, alpha: number): string {
  return `rgba(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)}, ${alpha})`;
}

function hex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((channel) => Math.round(channel).toString(16).padStart(2, '0')).join('')}`;
}

/**
 * The faintest opaque mix of the background towards the ink, from `ratio` on, that still reads
 * at `target`:1 on that background; the ink itself when nothing fainter does.
 */
export function readableMix(background: string, ink: string, ratio: number, target = TEXT_CONTRAST): string {
  for (let step = ratio; step < 1; step += 0.01) {
    const colour = hex(mixTowards(background, ink, step));
    if (contrastRatio(colour, background) >= target) return colour;
  }
  return ink;
}

export function tilePalette(color: string): TilePalette {
  const background = normalizeTileColor(color);
  const ink = tileInk(background);
  return {
    background,
    ink,
    border: rgba(mixTowards(background, ink, 0.18), 0.55),
    cornerMark: rgba(mixTowards(background, ink, 0.3), 0.26),
    // The empty tile's hint is text: faint, but readable.
    emptyText: readableMix(background, ink, 0.25),
    // Away from the ink, so text on it reads at least as well as on the card itself.
    tint: hex(mixTowards(background, ink === LIGHT_INK ? BLACK_INK : LIGHT_INK, 0.12)),
  };
}
