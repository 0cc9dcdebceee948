export const DEFAULT_TILE_COLOR = '#f6f3ec';

/** "#abc", "abc", "#AABBCC" and "aabbcc" all save as "#aabbcc"; anything else as the default. */
export function normalizeTileColor(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : '';
  const digits = text.startsWith('#') ? text.slice(1) : text;
  if (/^[0-9a-fA-F]{6}$/.test(digits)) return `#${digits.toLowerCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(digits)) {
    return `#${[...digits.toLowerCase()].map((digit) => digit + digit).join('')}`;
  }
  return DEFAULT_TILE_COLOR;
}
