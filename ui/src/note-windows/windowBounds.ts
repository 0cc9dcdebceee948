// Placing the page's own window: its outer position and inner size, both in physical pixels,
// which is the rectangle the core takes as `WindowBounds`.
import type { WindowBounds } from '../shell/commands';
import { getCurrentWindow } from '../shell/ipc';

export type { WindowBounds };

export const WINDOW_BOUNDS_ANIMATION_MS = 180;

/** The smallest part of the shell window these functions need; tests pass their own. */
export interface BoundsWindow {
  outerPosition(): Promise<{ x: number; y: number }>;
  innerSize(): Promise<{ width: number; height: number }>;
  setPosition(position: { x: number; y: number }): Promise<unknown>;
  setSize(size: { width: number; height: number }): Promise<unknown>;
}

export type FrameScheduler = (callback: (time: number) => void) => unknown;

const currentWindow = (): BoundsWindow => getCurrentWindow();

export async function getWindowBounds(win: BoundsWindow = currentWindow()): Promise<WindowBounds> {
  const [position, size] = await Promise.all([win.outerPosition(), win.innerSize()]);
  return { x: position.x, y: position.y, width: size.width, height: size.height };
}

export async function setWindowBounds(bounds: WindowBounds, win: BoundsWindow = currentWindow()): Promise<void> {
  await Promise.all([
    win.setPosition({ x: bounds.x, y: bounds.y }),
    win.setSize({ width: bounds.width, height: bounds.height }),
  ]);
}

/** Ease-out cubic: fast at first, settling softly on the target. */
export const easeOutCubic = (p: number) => 1 - (1 - p) ** 3;

export function interpolateBounds(from: WindowBounds, to: WindowBounds, eased: number): WindowBounds {
  const step = (a: number, b: number) => Math.round(a + (b - a) * eased);
  return {
    x: step(from.x, to.x),
    y: step(from.y, to.y),
    width: step(from.width, to.width),
    height: step(from.height, to.height),
  };
}

function defaultScheduler(): FrameScheduler | null {
  return typeof requestAnimationFrame === 'function' ? (callback) => requestAnimationFrame(callback) : null;
}

/**
 * Moves the window from where it is to the target, one step per animation frame. Each step waits
 * for the previous one, so a slow shell never has two moves of the same window in flight.
 */
export async function animateWindowBounds(
  target: WindowBounds,
  duration: number = WINDOW_BOUNDS_ANIMATION_MS,
  win: BoundsWindow = currentWindow(),
  schedule: FrameScheduler | null = defaultScheduler(),
  now: () => number = () => performance.now(),
): Promise<void> {
  if (!schedule || !(duration > 0)) {
    await setWindowBounds(target, win);
    return;
  }
  const from = await getWindowBounds(win);
  const started = now();
  const nextFrame = () => new Promise<void>((resolve) => void schedule(() => resolve()));
  for (;;) {
    await nextFrame();
    const progress = Math.min(1, (now() - started) / duration);
    await setWindowBounds(interpolateBounds(from, target, easeOutCubic(progress)), win);
    if (progress >= 1) return;
  }
}
