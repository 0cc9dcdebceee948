// At the end of a run (SIGTERM, Quit) keys the user already pressed may still be on their way: the
// web view hands the page one key at a time, the next once the page has taken the last, so the
// request to save can reach the page before keys queued behind it. The page waits for them first.

/** How long no key must come for the keys on their way to count as all in. */
export const KEYS_QUIET_MS = 80;
/** The longest the wait lasts, well inside the time the exit gives the pages to save. */
export const KEYS_WAIT_LIMIT_MS = 800;

/**
 * Resolves once no key has come for `quietMs`, or after `limitMs` whatever comes. `target` is
 * where keys arrive (the window).
 */
export function keysSettled(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window, quietMs = KEYS_QUIET_MS, limitMs = KEYS_WAIT_LIMIT_MS): Promise<void> {
  return new Promise((resolve) => {
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      clearTimeout(quiet);
      clearTimeout(limit);
      target.removeEventListener('keydown', again, true);
      target.removeEventListener('input', again, true);
      resolve();
    };
    const again = () => {
      clearTimeout(quiet);
      quiet = setTimeout(done, quietMs);
    };
    const limit = setTimeout(done, limitMs);
    target.addEventListener('keydown', again, true);
    target.addEventListener('input', again, true);
    again();
  });
}
