/**
 * Time limits of an import that count only the time its page was given.
 *
 * Every window's page runs on the one main thread of the shared web process, so while pads and
 * tiles open (each page loading, laying out, painting) an import's page may wait seconds between
 * two of its turns. A limit on the wall clock would count those waits as the import's own and end
 * a sound import that the other windows held up. This clock ticks on the page's timers: a tick
 * that comes late counts as one tick, not as the time it waited. A worker that never answers while
 * the page is idle is still ended when the limit's time is up.
 */

/** How often the clock looks; a turn that comes later than twice this counts as this much. */
export const PAGE_TICK_MS = 100;

export interface PageClock {
  now: () => number;
  after: (run: () => void, ms: number) => unknown;
  cancel: (handle: unknown) => void;
}

const realClock: PageClock = {
  now: () => performance.now(),
  after: (run, ms) => setTimeout(run, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Runs `expire` once the page has had `ms` of its own time; the answer stops the clock. */
export function pageTimeLimit(ms: number, expire: () => void, clock: PageClock = realClock): () => void {
  let counted = 0;
  let last = clock.now();
  let handle: unknown = null;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    const at = clock.now();
    const waited = Math.max(0, at - last);
    last = at;
    // A timer is never exactly on time; only a wait well past the tick is the page held up.
    counted += waited <= 2 * PAGE_TICK_MS ? waited : PAGE_TICK_MS;
    if (counted >= ms) {
      stopped = true;
      expire();
      return;
    }
    handle = clock.after(tick, Math.min(PAGE_TICK_MS, ms - counted));
  };
  handle = clock.after(tick, Math.min(PAGE_TICK_MS, ms));
  return () => {
    stopped = true;
    if (handle !== null) clock.cancel(handle);
  };
}
