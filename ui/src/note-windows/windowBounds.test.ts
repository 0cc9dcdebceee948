import { describe, expect, it } from 'vitest';
import { animateWindowBounds, getWindowBounds, setWindowBounds, type BoundsWindow, type WindowBounds } from './windowBounds';

/** A window that records every rectangle it is given, as the shell would apply them. */
class RecordingWindow implements BoundsWindow {
  steps: WindowBounds[] = [];
  constructor(public bounds: WindowBounds) {}
  async outerPosition() {
    return { x: this.bounds.x, y: this.bounds.y };
  }
  async innerSize() {
    return { width: this.bounds.width, height: this.bounds.height };
  }
  async setPosition(position: { x: number; y: number }) {
    this.bounds = { ...this.bounds, ...position };
  }
  async setSize(size: { width: number; height: number }) {
    this.bounds = { ...this.bounds, ...size };
    this.steps.push({ ...this.bounds });
  }
}

/** Animation frames on demand, with a clock that each frame moves on by `frameMs`. */
function frames(frameMs: number) {
  let time = 1000;
  const schedule = (callback: (t: number) => void) => {
    time += frameMs;
    queueMicrotask(() => callback(time));
  };
  return { schedule, now: () => time };
}

describe('window bounds', () => {
  it('reads the outer position with the inner size and sets both together', async () => {
    const win = new RecordingWindow({ x: -20, y: 40, width: 260, height: 300 });
    expect(await getWindowBounds(win)).toEqual({ x: -20, y: 40, width: 260, height: 300 });
    await setWindowBounds({ x: 5, y: 6, width: 400, height: 320 }, win);
    expect(win.bounds).toEqual({ x: 5, y: 6, width: 400, height: 320 });
  });

  it('eases towards the target once per frame and ends exactly on it', async () => {
    const win = new RecordingWindow({ x: 0, y: 0, width: 200, height: 200 });
    const clock = frames(45);
    await animateWindowBounds({ x: 100, y: -100, width: 400, height: 200 }, 180, win, clock.schedule, clock.now);
    // p = 0.25, 0.5, 0.75, 1 eased by 1 - (1 - p)^3 = 0.578125, 0.875, 0.984375, 1.
    expect(win.steps).toEqual([
      { x: 58, y: -58, width: 316, height: 200 },
      { x: 88, y: -87, width: 375, height: 200 },
      { x: 98, y: -98, width: 397, height: 200 },
      { x: 100, y: -100, width: 400, height: 200 },
    ]);
  });

  it.each([
    { name: 'a duration of 0', duration: 0, withFrames: true },
    { name: 'a negative duration', duration: -5, withFrames: true },
    { name: 'no animation frames', duration: 180, withFrames: false },
  ])('sets the target at once with $name', async ({ duration, withFrames }) => {
    const win = new RecordingWindow({ x: 0, y: 0, width: 200, height: 200 });
    const clock = frames(16);
    const target = { x: 10, y: 20, width: 300, height: 240 };
    await animateWindowBounds(target, duration, win, withFrames ? clock.schedule : null, clock.now);
    expect(win.steps).toEqual([target]);
  });
});
