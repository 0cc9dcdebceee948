import { useEffect, useState, type ComponentType } from 'react';
import { translateBackendError } from '../shell/errors';
import { listen, type UnlistenFn } from '../shell/ipc';
import { parseViewRoute } from '../shell/route';
import { startCaptureTiming } from '../shell/timing';
import { cancelCapture, reportCaptureFailed } from './api';

// A window waiting for its first session holds neither the editor nor the drawing library: both
// are fetched once a session is known, side by side, while the editor's own first render waits
// for the session's picture anyway.
type Editor = ComponentType<{ sessionId: string }>;
let editorLoad: Promise<Editor> | null = null;

function prepareEditor(): Promise<Editor> {
  if (!editorLoad) {
    editorLoad = import('./CaptureEditor').then((module) => module.CaptureEditor);
    // A failed fetch may be tried again by the next session.
    editorLoad.catch(() => (editorLoad = null));
    void import('fabric').catch(() => undefined);
  }
  return editorLoad;
}

// Without its editor the session can show nothing: the core is told, as the editor itself would.
async function reportEditorFailure(sessionId: string, error: unknown): Promise<void> {
  try {
    await reportCaptureFailed(sessionId, translateBackendError(error));
  } catch (reportError) {
    console.error('无法报告截图启动失败', reportError);
    await cancelCapture(sessionId).catch((cleanupError) => console.error('无法清理截图会话', cleanupError));
  }
}

/** The event by which the core hands the capture window a new session's address query. */
export const CAPTURE_RETARGET_EVENT = 'capture-retarget';
/** Sent to a waiting capture window as the core starts grabbing the screen for a session. */
export const CAPTURE_STARTING_EVENT = 'capture-starting';

/**
 * The page of the window labelled "capture". The window is kept loaded and hidden before its
 * first session, so a capture does not wait for the document, the bundle and the drawing library
 * to load: the core hands it each new session's query instead of loading the page again, and the
 * editor starts afresh for that session as a reload would.
 */
export function CaptureWindow({ sessionId: initialSessionId }: { sessionId: string }) {
  const [sessionId, setSessionId] = useState(initialSessionId);
  const [Editor, setEditor] = useState<Editor | null>(null);

  useEffect(() => {
    if (!sessionId || Editor) return;
    let gone = false;
    prepareEditor().then(
      (loaded) => {
        if (!gone) setEditor(() => loaded);
      },
      (error) => {
        if (!gone) void reportEditorFailure(sessionId, error);
      },
    );
    return () => {
      gone = true;
    };
  }, [sessionId, Editor]);

  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let gone = false;
    listen<unknown>(CAPTURE_RETARGET_EVENT, (event) => {
      const query = typeof event.payload === 'string' ? event.payload : '';
      const route = parseViewRoute(query);
      if (route.view !== 'capture' || !route.sessionId) return;
      // The address says which session the page shows: the core and the timing marks read it.
      window.history.replaceState(null, '', `${window.location.pathname}?${query}`);
      // What fetching the editor adds to the capture (zero when an earlier session loaded it).
      const endEditorCode = startCaptureTiming('editor_code');
      void prepareEditor().then(endEditorCode, () => undefined);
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
    let stopStarting: UnlistenFn | null = null;
    listen<unknown>(CAPTURE_STARTING_EVENT, () => void prepareEditor().catch(() => undefined))
      .then((unlisten) => {
        if (gone) unlisten();
        else stopStarting = unlisten;
      })
      .catch((error) => console.error('无法订阅截图会话开始', error));
    return () => {
      gone = true;
      stop?.();
      stopStarting?.();
    };
  }, []);

  return sessionId && Editor ? <Editor key={sessionId} sessionId={sessionId} /> : null;
}

export default CaptureWindow;
