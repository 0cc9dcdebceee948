import { useEffect, useState } from 'react';
import { documentTheme, resolveTileColor } from '../note-windows/tileColor';

/**
 * The tile's colour from its settings. While it follows the system it also follows every theme
 * change of the document, so an open tile recolours at once.
 */
export function useTileColor(mode: string | null | undefined, color: string | null | undefined): string {
  const follows = (mode ?? 'system') === 'system';
  const [theme, setTheme] = useState(documentTheme);
  useEffect(() => {
    if (!follows || typeof MutationObserver === 'undefined') return;
    const root = document.documentElement;
    setTheme(documentTheme());
    const observer = new MutationObserver(() => setTheme(documentTheme()));
    observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, [follows]);
  return resolveTileColor(mode, color, theme);
}
