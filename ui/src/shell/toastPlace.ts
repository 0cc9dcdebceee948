/** A rectangle in the page's CSS pixels. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

/** The stack's distance from the window's edges (its usual place is the top right corner, below the title bar). */
export const TOAST_INSET = { top: 48, side: 16, bottom: 16 } as const;
/** The gap kept between the stack and a window it steps aside from. */
const GAP = 8;

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

export function toastCorners(viewport: Size, stack: Size): Point[] {
  const left = TOAST_INSET.side;
  const right = viewport.width - TOAST_INSET.side - stack.width;
  const top = TOAST_INSET.top;
  const bottom = viewport.height - TOAST_INSET.bottom - stack.height;
  // The usual place first, then the other corners.
  return [
    { x: right, y: top },
    { x: left, y: top },
    { x: right, y: bottom },
    { x: left, y: bottom },
  ];
}

/**
 * Where the toast stack goes so that none of the application's always-on-top windows over the
 * page (`covering`) hides it: its usual corner, else another corner, else the free place beside
 * a covering window nearest the usual corner. When every place is covered it stays at `current`.
 */
export function placeToastStack(viewport: Size, stack: Size, covering: readonly Rect[], current: Point): Point {
  const free = (p: Point) => !covering.some((r) => overlaps({ ...p, ...stack }, r));
  const corners = toastCorners(viewport, stack);
  const corner = corners.find(free);
  if (corner) return corner;
  const xs = new Set([corners[0].x, corners[1].x]);
  const ys = new Set([corners[0].y, corners[2].y]);
  for (const r of covering) {
    xs.add(r.x - GAP - stack.width);
    xs.add(r.x + r.width + GAP);
    ys.add(r.y - GAP - stack.height);
    ys.add(r.y + r.height + GAP);
  }
  const usual = corners[0];
  const inside = (p: Point) =>
    p.x >= 0 && p.y >= 0 && p.x + stack.width <= viewport.width && p.y + stack.height <= viewport.height;
  const candidates: Point[] = [];
  for (const x of xs) for (const y of ys) candidates.push({ x, y });
  const distance = (p: Point) => Math.hypot(p.x - usual.x, p.y - usual.y);
  const best = candidates
    .filter((p) => inside(p) && free(p))
    .sort((a, b) => distance(a) - distance(b) || a.y - b.y || b.x - a.x)[0];
  return best ?? current;
}
