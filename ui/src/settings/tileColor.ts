export const DEFAULT_TILE_COLOR = '#f6f3ec';

export function normalizeTileColor(value: string | null | undefined): string {
  const text = (value ?? '').trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(text)) return `#${text.toLowerCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(text)) {
    return `#${[...text.toLowerCase()].map((digit) => digit + digit).join('')}`;
  }
  return DEFAULT_TILE_COLOR;
}
