// Figures for the one-run table. When BENCH_FIGURES names a file, every figure a bench prints is
// also appended there as one JSON line; bench/all gathers those lines into the table the README
// links to. Without the variable nothing is written, so a bench run by hand prints as before.
import { appendFileSync } from 'node:fs';

/**
 * @param {{group: string, figure: string, value: number, unit: string, floor?: number|null,
 *          floorName?: string, goalMax?: number|null, goalRatio?: number|null}} figure
 */
export function reportFigure({ group, figure, value, unit, floor = null, floorName = '', goalMax = null, goalRatio = null }) {
  const path = process.env.BENCH_FIGURES;
  if (!path) return;
  const finite = (n) => (typeof n === 'number' && Number.isFinite(n) ? n : null);
  const line = {
    group,
    figure,
    value: finite(value),
    unit,
    floor: finite(floor),
    floor_name: floorName,
    goal_max: finite(goalMax),
    goal_ratio: finite(goalRatio),
  };
  appendFileSync(path, `${JSON.stringify(line)}\n`);
}

/** The median of `values` (NaN when there are none). */
export const median = (values) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** The `p`th percentile of `values`, nearest rank (NaN when there are none). */
export const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
