import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEYS_HANDED_LIMIT_MS, KEYS_QUIET_MS, KEYS_WAIT_LIMIT_MS, handedKeys, keysSettled } from './keysSettled';

afterEach(() => vi.useRealTimers());

/** A window stand-in whose keydowns are counted as the entry's counter counts them. */
function keysWindow() {
  const target = new EventTarget() as unknown as Window;
  let seen = 0;
  target.addEventListener('keydown', () => (seen += 1), true);
  return { target, seen: () => seen, key: () => target.dispatchEvent(new Event('keydown')) };
}

describe('waiting for the keys on their way', () => {
  it('with no count, resolves once no key came for the quiet time, each key putting it off, and never past the limit', async () => {
    vi.useFakeTimers();
    const { target, key } = keysWindow();
    let settled = false;
    void keysSettled(null, { target }).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS - 10);
    key();
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS - 10);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toBe(true);

    // Keys that never stop: the limit ends the wait.
    let ended = false;
    void keysSettled(null, { target }).then(() => (ended = true));
    for (let at = 0; at < KEYS_WAIT_LIMIT_MS - 20; at += 20) {
      await vi.advanceTimersByTimeAsync(20);
      key();
    }
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(ended).toBe(true);
  });

  it('with a count, waits for every key the view was handed however long the pauses between them, then for the last key to be handled', async () => {
    vi.useFakeTimers();
    const { target, seen, key } = keysWindow();
    key();
    let settled = false;
    let handledLast = false;
    // The last key's own handling, in the same task as its keydown after the listeners.
    target.addEventListener('keydown', () => void Promise.resolve().then(() => (handledLast = seen() === 4)));
    void keysSettled(4, { target, seen }).then(() => (settled = handledLast));
    for (let i = 0; i < 2; i += 1) {
      // Pauses far longer than the quiet time, as a large note's keys take on a loaded machine.
      await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS * 3);
      key();
    }
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_MS * 3);
    key();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
  });

  it.each([
    ['all keys already seen', 2, 2, 0],
    ['a key that never comes', 3, 2, KEYS_HANDED_LIMIT_MS],
  ])('with a count, %s: resolves after %#', async (_, handed, keys, after) => {
    vi.useFakeTimers();
    const { target, seen, key } = keysWindow();
    for (let i = 0; i < keys; i += 1) key();
    let settled = false;
    void keysSettled(handed, { target, seen }).then(() => (settled = true));
    if (after > 0) {
      await vi.advanceTimersByTimeAsync(after - 1);
      expect(settled).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
  });

  it.each([
    [{ keys: 12 }, 12],
    [{ keys: 0 }, 0],
    [null, null],
    [undefined, null],
    [{}, null],
    [{ keys: -1 }, null],
    [{ keys: 1.5 }, null],
    [{ keys: '3' }, null],
  ])('reads the count of the save request %j as %j', (payload, count) => {
    expect(handedKeys(payload)).toBe(count);
  });
});
