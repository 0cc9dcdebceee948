import { normalizeTileColor } from '../note-windows/tileColor';

const DARK_INK = '#1a1a18';
const LIGHT_INK = '#ffffff';

type Rgb = readonly [number, number, number];

export interface TilePalette {
  background: string;
  ink: string;
  border: string;
  cornerMark: string;
  emptyText: string;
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

/** The text colour that reads best on the background; ties go to the dark ink. */
export function tileInk(background: string): string {
  return contrastRatio(background, DARK_INK) >= contrastRatio(background, LIGHT_INK) ? DARK_INK : LIGHT_INK;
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

export function tilePalette(color: string): TilePalette {
  const background = normalizeTileColor(color);
  const ink = tileInk(background);
  return {
    background,
    ink,
    border: rgba(mixTowards(background, ink, 0.18), 0.55),
    cornerMark: rgba(mixTowards(background, ink, 0.3), 0.26),
    emptyText: rgba(mixTowards(background, ink, 0.25), 0.4),
  };
}
