import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEYS_QUIET_MS, KEYS_WAIT_LIMIT_MS, keysSettled } from './keysSettled';

afterEach(() => vi.useRealTimers());

describe('waiting for the keys on their way', () => {
  it('resolves once no key came for the quiet time, each key putting it off, and never past the limit', async () => {
    vi.useFakeTimers();
    const target = new EventTarget() as unknown as Window;
    const key = () => target.dispatchEvent(new Event('keydown'));
    let settled = false;
    void keysSettled(target).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS - 10);
    key();
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS - 10);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toBe(true);

    // Keys that never stop: the limit ends the wait.
    let ended = false;
    void keysSettled(target).then(() => (ended = true));
    for (let at = 0; at < KEYS_WAIT_LIMIT_MS - 20; at += 20) {
      await vi.advanceTimersByTimeAsync(20);
      key();
    }
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(ended).toBe(true);
  });
});
