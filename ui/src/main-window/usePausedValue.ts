import { useEffect, useState } from 'react';

/**
 * `value` once it has stayed the same for `ms`; for another `key` at once. For what only follows
 * typing (the window's title bar shows the note's title): drawn on every key, it would cost each
 * key a frame of its own, a slow one, since a change there lays out and paints the window's top.
 */
export function usePausedValue<T>(value: T, key: unknown, ms: number): T {
  const [shown, setShown] = useState({ key, value });
  const immediate = !Object.is(shown.key, key);
  useEffect(() => {
    if (immediate) {
      setShown({ key, value });
      return;
    }
    if (Object.is(shown.value, value)) return;
    const timer = setTimeout(() => setShown({ key, value }), ms);
    return () => clearTimeout(timer);
  }, [immediate, key, value, ms, shown.value]);
  return immediate ? value : shown.value;
}
