// A library of thousands of notes paints only the rows near the view. Heights come from rows
// already drawn; rows never drawn count with an estimate, so the spacers keep the scroll range
// close to the real one and settle as rows are measured.

export interface RowWindow {
  /** First row to draw. */
  start: number;
  /** One past the last row to draw. */
  end: number;
  /** Height of the rows above `start`. */
  before: number;
  /** Height of the rows from `end` on. */
  after: number;
}

/**
 * The rows of a list of `count` rows that meet the band [`from`, `to`) of the list's own
 * coordinates (0 at the top of its first row).
 */
export function rowWindow(count: number, heightAt: (index: number) => number, from: number, to: number): RowWindow {
  let offset = 0;
  let start = count;
  let end = count;
  let before = 0;
  for (let i = 0; i < count; i++) {
    const bottom = offset + heightAt(i);
    if (start === count && bottom > from) {
      start = i;
      before = offset;
    }
    if (start !== count && offset >= to) {
      end = i;
      break;
    }
    offset = bottom;
  }
  if (start === count) before = offset;
  let after = 0;
  for (let i = end; i < count; i++) after += heightAt(i);
  return { start, end: Math.max(start, end), before, after };
}

/**
 * The tops of a list's rows: entry i is the height of the rows before row i, the last entry the
 * whole list's. Made once per list and set of heights, it answers each band by two binary
 * searches, so a render that keeps a group of thousands of rows costs that group no pass.
 */
export function rowOffsets(count: number, heightAt: (index: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + heightAt(i);
  return tops;
}

/** First index i in [low, high) with tops[i] satisfying `past`, else high. */
function firstPast(tops: Float64Array, low: number, high: number, past: (top: number) => boolean): number {
  while (low < high) {
    const mid = (low + high) >> 1;
    if (past(tops[mid])) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** `rowWindow` over the tops `rowOffsets` made: the same window. */
export function rowWindowAt(tops: Float64Array, from: number, to: number): RowWindow {
  const count = tops.length - 1;
  // The first row whose bottom is below `from`, then the first row from it whose top is at `to`.
  const start = firstPast(tops, 1, count + 1, (bottom) => bottom > from) - 1;
  const end = start === count ? count : firstPast(tops, start, count, (top) => top >= to);
  return { start, end: Math.max(start, end), before: tops[start], after: tops[count] - tops[Math.max(start, end)] };
}
