import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePausedValue } from './usePausedValue';

describe('usePausedValue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const view = (value: string, key = 'a') =>
    renderHook(({ value, key }) => usePausedValue(value, key, 400), { initialProps: { value, key } });

  it('follows a run of changes only once they pause, with the last of them', () => {
    const hook = view('T');
    for (const [i, value] of ['Ti', 'Tit', 'Titl'].entries()) {
      hook.rerender({ value, key: 'a' });
      act(() => vi.advanceTimersByTime(300));
      expect(hook.result.current, `after change ${i + 1}`).toBe('T');
    }
    act(() => vi.advanceTimersByTime(100));
    expect(hook.result.current).toBe('Titl');
  });

  it('gives the value for another key at once, and no stale one after it', () => {
    const hook = view('First note');
    hook.rerender({ value: 'First note, edited', key: 'a' });
    hook.rerender({ value: 'Second note', key: 'b' });
    expect(hook.result.current).toBe('Second note');
    act(() => vi.advanceTimersByTime(1000));
    expect(hook.result.current).toBe('Second note');
  });

  it('keeps what it shows when a change is taken back before the pause', () => {
    const hook = view('Plan');
    hook.rerender({ value: 'Plans', key: 'a' });
    hook.rerender({ value: 'Plan', key: 'a' });
    act(() => vi.advanceTimersByTime(1000));
    expect(hook.result.current).toBe('Plan');
  });
});
