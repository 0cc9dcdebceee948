// Colour rules of pinned tiles. The settings panel, the main window's settings save and the
// tile itself all normalise through here, so a colour reads the same wherever it was typed.

export const DEFAULT_TILE_COLOR = '#f6f3ec';
export const DARK_TILE_COLOR = '#191919';

export function normalizeTileColor(value: string | null | undefined): string {
  const text = (value ?? '').trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(text)) return `#${text.toLowerCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(text)) {
    return `#${[...text.toLowerCase()].map((digit) => digit + digit).join('')}`;
  }
  return DEFAULT_TILE_COLOR;
}

/** The theme the document shows now, as the theme layer writes it on the root element. */
export function documentTheme(): string | undefined {
  if (typeof document === 'undefined') return undefined;
  return document.documentElement.getAttribute('data-theme') ?? undefined;
}

/**
 * The tile's background. "system" follows the theme the document shows; every other mode takes
 * the configured colour. A missing mode counts as "system", which is what a tile shows before
 * its settings have arrived.
 */
export function resolveTileColor(
  mode: string | null | undefined,
  color: string | null | undefined,
  theme: string | undefined = documentTheme(),
): string {
  if ((mode ?? 'system') === 'system') return theme === 'dark' ? DARK_TILE_COLOR : DEFAULT_TILE_COLOR;
  return normalizeTileColor(color);
}
