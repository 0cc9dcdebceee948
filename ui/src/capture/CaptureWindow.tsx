import { useEffect, useState } from 'react';
import { listen, type UnlistenFn } from '../shell/ipc';
import { parseViewRoute } from '../shell/route';
import { CaptureEditor } from './CaptureEditor';

/** The event by which the core hands the capture window a new session's address query. */
export const CAPTURE_RETARGET_EVENT = 'capture-retarget';

/**
 * The page of the window labelled "capture". The window is kept loaded and hidden before its
 * first session, so a capture does not wait for the document, the bundle and the drawing library
 * to load: the core hands it each new session's query instead of loading the page again, and the
 * editor starts afresh for that session as a reload would.
 */
export function CaptureWindow({ sessionId: initialSessionId }: { sessionId: string }) {
  const [sessionId, setSessionId] = useState(initialSessionId);

  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let gone = false;
    listen<unknown>(CAPTURE_RETARGET_EVENT, (event) => {
      const query = typeof event.payload === 'string' ? event.payload : '';
      const route = parseViewRoute(query);
      if (route.view !== 'capture' || !route.sessionId) return;
      // The address says which session the page shows: the core and the timing marks read it.
      window.history.replaceState(null, '', `${window.location.pathname}?${query}`);
      setSessionId(route.sessionId);
    })
      .then((unlisten) => {
        if (gone) {
          unlisten();
          return;
        }
        stop = unlisten;
        // From here a capture re-targets this page instead of loading it anew; the end-to-end
        // tests wait for this mark before they start one.
        performance.mark('capture-retarget-ready');
      })
      .catch((error) => console.error('无法订阅截图会话切换', error));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  // Waiting for a session: the drawing library is fetched and compiled now, not during a capture.
  // The web process is shared with the other windows: the library is compiled when they are idle.
  useEffect(() => {
    if (sessionId) return;
    const load = () => void import('fabric').catch(() => undefined);
    if (typeof window.requestIdleCallback !== 'function') {
      load();
      return;
    }
    const idle = window.requestIdleCallback(load, { timeout: 5000 });
    return () => window.cancelIdleCallback(idle);
  }, [sessionId]);

  return sessionId ? <CaptureEditor key={sessionId} sessionId={sessionId} /> : null;
}

export default CaptureWindow;
