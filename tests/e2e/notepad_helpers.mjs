// Shared steps of the quick-note pad end-to-end tests: finding a pad's window among the pooled
// ones that come and go, and whether the current window is shown.
import { pollUntil } from './harness.mjs';

// A window that is being closed may never answer a script; such a window is passed over quickly.
export const ownLabel = (app) =>
  app.command('POST', '/execute/sync', { script: 'return window.__VELM_WINDOW__?.label ?? null;', args: [] }, { timeout: 5000 });
const passOver = (err) => /no such window|no answer within/.test(err.message);

export async function isVisible(app) {
  const answer = await app.invoke('plugin:window|is_visible', {});
  return answer.ok && answer.value === true;
}

/**
 * Switches to the first window whose page passes `accept` and answers what `accept` gave. Pooled
 * windows come and go meanwhile, so a window that vanishes under the search is skipped.
 */
export function switchToWindowWhere(app, accept, message, { timeout = 20000 } = {}) {
  return pollUntil(
    async () => {
      for (const handle of await app.windowHandles()) {
        try {
          await app.switchToWindow(handle);
          const found = await accept(await ownLabel(app), handle);
          if (found) return found;
        } catch (err) {
          if (!passOver(err)) throw err;
        }
      }
      return null;
    },
    { timeout, message },
  );
}

export const switchToLabel = (app, label) =>
  switchToWindowWhere(app, (own, handle) => own === label && handle, `no window ${label}`);
