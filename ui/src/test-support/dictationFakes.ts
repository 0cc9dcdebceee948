// For the dictation page tests: the core's dictation commands, the dictation-update event and
// the recording engine, all in memory.
import { vi } from 'vitest';
import type { DictationUpdate } from '../dictation/text';

export interface FakeCapture {
  onFrame: (frame: Uint8Array) => void;
  onInterrupted: () => void;
  signal: AbortSignal;
  start: ReturnType<typeof vi.fn>;
  stop: ReturnType<typeof vi.fn>;
}

export const fake = {
  handlers: [] as ((event: { payload: DictationUpdate }) => void)[],
  captures: [] as FakeCapture[],
  nextId: 1,
  /** Rejects the next startDictationCapture with this value. */
  captureFailure: undefined as unknown,
  /** Holds startDictationCapture until released. */
  holdCapture: undefined as undefined | { release: () => void; promise: Promise<void> },
  commands: {
    startDictation: vi.fn(async () => `s${fake.nextId++}`),
    sendDictationAudio: vi.fn(async (_id: string, _bytes: Uint8Array) => null),
    endDictation: vi.fn(async (_id: string) => null),
    cancelDictation: vi.fn(async (_id: string) => null),
    getDictationConfig: vi.fn(async () => ({ configured: false, appId: '' })),
    saveDictationConfig: vi.fn(async (appId: string, _k: string, _s: string) => ({ configured: true, appId })),
    clearDictationConfig: vi.fn(async () => null),
  },
  emit(update: DictationUpdate) {
    for (const handler of [...fake.handlers]) handler({ payload: update });
  },
  reset() {
    fake.handlers = [];
    fake.captures = [];
    fake.nextId = 1;
    fake.captureFailure = undefined;
    fake.holdCapture = undefined;
    for (const fn of Object.values(fake.commands)) fn.mockClear();
  },
};

export async function fakeStartCapture(
  signal: AbortSignal,
  onFrame: (frame: Uint8Array) => void,
  onInterrupted: () => void,
) {
  if (fake.holdCapture) await fake.holdCapture.promise;
  if (fake.captureFailure !== undefined) throw fake.captureFailure;
  const capture: FakeCapture = {
    onFrame,
    onInterrupted,
    signal,
    start: vi.fn(async () => {}),
    stop: vi.fn(async (_flush: boolean) => {}),
  };
  fake.captures.push(capture);
  return capture;
}

export function fakeListen(_event: string, handler: (event: { payload: DictationUpdate }) => void) {
  fake.handlers.push(handler);
  return Promise.resolve(() => {
    fake.handlers = fake.handlers.filter((h) => h !== handler);
  });
}

export function holdCapture() {
  let release = () => {};
  const promise = new Promise<void>((resolve) => (release = resolve));
  fake.holdCapture = { release, promise };
  return release;
}

// jsdom has no PointerEvent and no pointer capture; a mouse event with the pointer fields stands
// in for the one, stubs for the other, so hold-to-speak presses can be driven.
export class TestPointerEvent extends MouseEvent {
  pointerId: number;
  pointerType: string;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
    this.pointerType = init.pointerType ?? '';
  }
}

export function installPointerEvents() {
  (window as unknown as { PointerEvent: unknown }).PointerEvent = TestPointerEvent;
  HTMLElement.prototype.setPointerCapture = vi.fn();
  HTMLElement.prototype.releasePointerCapture = vi.fn();
  HTMLElement.prototype.hasPointerCapture = vi.fn(() => false);
}
