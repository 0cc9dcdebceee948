import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridge, type Bridge } from './ipc';
import { afterNextPaint, beginMainStartup, listReadyBy, readSortMode, takeMainStartup } from './startupLoad';

/** A bridge whose answers to the list wait until `release` is called. */
function heldBridge() {
  const sent: string[] = [];
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  const bridge: Bridge = {
    post: async (message) => {
      const { cmd } = JSON.parse(message) as { cmd: string };
      sent.push(cmd);
      if (cmd === 'notes_list' || cmd === 'notes_initialize_order') await held;
      const value = cmd === 'config_get' ? { locale: 'zh-CN' } : [];
      return JSON.stringify({ ok: true, value });
    },
    postRaw: async () => JSON.stringify({ ok: true, value: null }),
  };
  return { bridge, sent, release };
}

afterEach(() => {
  takeMainStartup('modified');
  takeMainStartup('manual');
  setBridge(null);
  window.localStorage.clear();
  vi.useRealTimers();
});

describe('main window start-up calls', () => {
  it.each([
    ['modified', null, 'notes_list'],
    ['manual', 'manual', 'notes_initialize_order'],
    ['modified', 'Manual', 'notes_list'],
  ])('sends the settings first, then the list of the stored order (%s from %j), once per page', (mode, stored, listCommand) => {
    if (stored !== null) window.localStorage.setItem('note-directory-sort-mode', stored);
    const { bridge, sent } = heldBridge();
    setBridge(bridge);
    const first = beginMainStartup();
    expect(beginMainStartup()).toBe(first);
    expect(first.mode).toBe(mode);
    expect(readSortMode()).toBe(mode);
    expect(sent).toEqual(['config_get', listCommand, 'categories_list']);
  });

  it('is taken once, and not in another order', () => {
    setBridge(heldBridge().bridge);
    beginMainStartup();
    expect(takeMainStartup('manual')).toBeNull();
    beginMainStartup();
    expect(takeMainStartup('modified')).not.toBeNull();
    expect(takeMainStartup('modified')).toBeNull();
  });

  it('waits for the list until the deadline at most, and no longer once it is in', async () => {
    vi.useFakeTimers();
    const held = heldBridge();
    setBridge(held.bridge);
    const answers = beginMainStartup();
    let waited = false;
    void listReadyBy(answers, performance.now() + 200).then(() => {
      waited = true;
    });
    await vi.advanceTimersByTimeAsync(150);
    expect(waited).toBe(false);
    await vi.advanceTimersByTimeAsync(60);
    expect(waited).toBe(true);
    held.release();
    await answers.list;
    await vi.advanceTimersByTimeAsync(0);
    expect(answers.ready).toEqual({ list: [], categories: [] });
    // In already: no wait at all, whatever the deadline.
    await expect(listReadyBy(answers, performance.now() + 60_000)).resolves.toBeUndefined();
  });

  it('does not wait for a frame a hidden page never draws', async () => {
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    const frame = vi.spyOn(window, 'requestAnimationFrame');
    await afterNextPaint();
    expect(frame).not.toHaveBeenCalled();
    hidden.mockRestore();
    frame.mockRestore();
  });

  it('goes on after a short wait when no frame comes', async () => {
    vi.useFakeTimers();
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    let done = false;
    void afterNextPaint().then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(done).toBe(true);
    frame.mockRestore();
  });
});
