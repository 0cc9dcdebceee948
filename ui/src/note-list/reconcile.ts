// Reloads of a list come often (window focus, "notes-changed") and mostly bring what is already
// shown. Reconciling keeps the shown list and every unchanged entry as the same objects, so an
// equal answer changes no state and memoised rows of unchanged entries are not drawn again.

/** Whether two flat records hold the same members. */
export function sameRecord(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  for (const key of ka) {
    if (!Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

/**
 * The next list with every entry equal to one of the previous list (same key, same flat members)
 * replaced by that previous object; the previous list itself when nothing differs.
 */
export function reconcileList<T>(previous: readonly T[], next: readonly T[], keyOf: (entry: T) => string): T[] {
  const byKey = new Map<string, T>();
  for (const entry of previous) byKey.set(keyOf(entry), entry);
  let same = previous.length === next.length;
  const out = next.map((entry, i) => {
    const old = byKey.get(keyOf(entry));
    const kept = old !== undefined && sameRecord(old, entry) ? old : entry;
    if (kept !== previous[i]) same = false;
    return kept;
  });
  return same ? (previous as T[]) : out;
}

/** For lists of plain values (category names). */
export function reconcileValues<T extends string | number>(previous: readonly T[], next: readonly T[]): T[] {
  if (previous.length === next.length && previous.every((value, i) => value === next[i])) return previous as T[];
  return next as T[];
}
