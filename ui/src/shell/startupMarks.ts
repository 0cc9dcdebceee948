// Named moments of a page's start, as performance marks ("main-<name>"), which the start-up
// benchmark reads to split the time from navigation to the painted list. A mark costs
// microseconds and is kept once per page.

export function markStartup(name: string): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  const full = `main-${name}`;
  if (performance.getEntriesByName?.(full).length) return;
  performance.mark(full);
}
