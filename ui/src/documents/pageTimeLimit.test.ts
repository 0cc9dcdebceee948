import { describe, expect, it } from 'vitest';
import { PAGE_TICK_MS, pageTimeLimit, type PageClock } from './pageTimeLimit';

/**
 * A page's clock driven by the test: `run(ms)` lets the page have its turns for `ms`, each timer
 * on time; `block(ms)` holds the page's thread for `ms` (other windows loading), after which the
 * timers due meanwhile run, late.
 */
function testClock() {
  let time = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let nextId = 0;
  const clock: PageClock = {
    now: () => time,
    after: (run, ms) => {
      const id = nextId++;
      timers.push({ at: time + ms, run, id });
      return id;
    },
    cancel: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const runDue = (until: number) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > until) return;
      timers.shift();
      time = Math.max(time, next.at);
      next.run();
    }
  };
  return {
    clock,
    pending: () => timers.length,
    run(ms: number) {
      const until = time + ms;
      runDue(until);
      time = until;
    },
    block(ms: number) {
      time += ms;
      // The page gets its thread back: what fell due meanwhile runs now, late.
      for (const timer of timers) timer.at = Math.min(timer.at, time);
      runDue(time);
    },
  };
}

describe('pageTimeLimit', () => {
  it('ends a page that had its turns the whole time when the time is up, not before', () => {
    const page = testClock();
    let expired = 0;
    pageTimeLimit(60_000, () => (expired += 1), page.clock);
    page.run(60_000 - PAGE_TICK_MS);
    expect(expired).toBe(0);
    page.run(PAGE_TICK_MS);
    expect(expired).toBe(1);
    page.run(10_000);
    expect([expired, page.pending()]).toEqual([1, 0]);
  });

  // [what held the page up, its waits (ms) between turns of 1 s]: each far longer than the
  // limit on the wall clock, none of them the import's own time.
  const held: [string, number[]][] = [
    ['one long wait', [400_000]],
    ['many windows loading one after another', Array.from({ length: 200 }, () => 3_000)],
    ['every turn coming more than a second late', Array.from({ length: 400 }, () => 1_500)],
  ];
  it.each(held)('does not count %s', (_what, waits) => {
    const page = testClock();
    let expired = 0;
    pageTimeLimit(60_000, () => (expired += 1), page.clock);
    for (const wait of waits) {
      page.block(wait);
      page.run(1_000 / waits.length);
    }
    expect(expired).toBe(0);
    // Its own time still runs out.
    page.run(60_000);
    expect(expired).toBe(1);
  });

  it('stops when the work ends first', () => {
    const page = testClock();
    let expired = 0;
    const stop = pageTimeLimit(1_000, () => (expired += 1), page.clock);
    page.run(500);
    stop();
    page.run(5_000);
    expect([expired, page.pending()]).toEqual([0, 0]);
  });
});
