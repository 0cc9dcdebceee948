// At the end of a run (SIGTERM, Quit) keys the user already pressed may still be on their way: the
// web view hands the page one key at a time, the next once the page has taken the last, so the
// request to save can reach the page before keys queued behind it. The request says how many keys
// the view was handed; the page waits until it has seen as many. A request that does not say
// (an older shell, a test) falls back to waiting for the keys to pause.
import { keysSeen } from '../shell/keyCount';

/** How long no key must come for the keys on their way to count as all in, when no count is known. */
export const KEYS_QUIET_MS = 80;
/** The longest the wait for a pause lasts. */
export const KEYS_WAIT_LIMIT_MS = 800;
/**
 * The longest the wait for counted keys lasts: a key the view was handed that never reaches the
 * page (a page that started after it) must not cost the save, which the exit gives 2 s in all.
 */
export const KEYS_HANDED_LIMIT_MS = 1400;

/** The key count of a save request's payload, or null where it gives none. */
export function handedKeys(payload: unknown): number | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const keys = (payload as { keys?: unknown }).keys;
  return typeof keys === 'number' && Number.isSafeInteger(keys) && keys >= 0 ? keys : null;
}

export interface KeysSettledOptions {
  /** Where keys arrive (the window). */
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  /** The keys the page has seen so far. */
  seen?: () => number;
  quietMs?: number;
  limitMs?: number;
}

/**
 * Resolves once the page has seen `handed` keys and the last of them has been handled, or, with
 * no count, once no key has come for the quiet time; never later than the limit.
 */
export function keysSettled(handed: number | null = null, options: KeysSettledOptions = {}): Promise<void> {
  const target = options.target ?? window;
  const seen = options.seen ?? keysSeen;
  const counted = handed !== null;
  const quietMs = options.quietMs ?? KEYS_QUIET_MS;
  const limitMs = options.limitMs ?? (counted ? KEYS_HANDED_LIMIT_MS : KEYS_WAIT_LIMIT_MS);
  return new Promise((resolve) => {
    let next: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      clearTimeout(next);
      clearTimeout(limit);
      target.removeEventListener('keydown', again, true);
      target.removeEventListener('input', again, true);
      resolve();
    };
    const again = () => {
      clearTimeout(next);
      if (!counted) next = setTimeout(done, quietMs);
      // A key's text goes in after its keydown, in the same task: the save waits for the next.
      else if (seen() >= handed) next = setTimeout(done, 0);
    };
    const limit = setTimeout(done, limitMs);
    target.addEventListener('keydown', again, true);
    target.addEventListener('input', again, true);
    again();
  });
}
