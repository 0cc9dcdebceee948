import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { payload: unknown }) => void;
const ipc = vi.hoisted(() => ({ handlers: new Map<string, Handler>(), stopped: [] as string[] }));
vi.mock('../shell/ipc', () => ({
  listen: (event: string, handler: Handler) => {
    ipc.handlers.set(event, handler);
    return Promise.resolve(() => ipc.stopped.push(event));
  },
}));
// Each editor mount counts, so a re-target is seen to start the editor afresh.
const mounts = vi.hoisted(() => [] as string[]);
// What the page has imported: a mocked module's factory runs on its first import.
const imported = vi.hoisted(() => [] as string[]);
vi.mock('./CaptureEditor', async () => {
  imported.push('editor');
  const { useEffect } = await import('react');
  return {
    CaptureEditor: ({ sessionId }: { sessionId: string }) => {
      useEffect(() => void mounts.push(sessionId), [sessionId]);
      return <div data-testid="editor">{sessionId}</div>;
    },
  };
});
vi.mock('fabric', () => {
  imported.push('fabric');
  return {};
});

const { CaptureWindow, CAPTURE_RETARGET_EVENT, CAPTURE_STARTING_EVENT } = await import('./CaptureWindow');

const retarget = (payload: unknown) =>
  act(async () => {
    ipc.handlers.get(CAPTURE_RETARGET_EVENT)?.({ payload });
  });
const shown = () => screen.queryByTestId('editor')?.textContent ?? null;
// The editor's code comes in on its own: the page shows it once that import has settled.
const editorShows = async (sessionId: string) => {
  await act(async () => {
    await import('./CaptureEditor');
  });
  expect(shown()).toBe(sessionId);
};

beforeEach(() => {
  ipc.handlers.clear();
  ipc.stopped = [];
  mounts.length = 0;
  window.history.replaceState(null, '', '/index.html?view=capture&standby=1');
});
afterEach(cleanup);

describe('the capture window page', () => {
  it('waits without an editor or its code, then shows each session handed to it, afresh, with the address to match', async () => {
    render(<CaptureWindow sessionId="" />);
    await act(async () => {});
    // Every import the page has started is loaded by now, however slowly: none may have been.
    await act(() => vi.dynamicImportSettled());
    expect(shown()).toBeNull();
    expect(imported).toEqual([]);

    // The grab's start fetches the code before the session itself is handed over.
    await act(async () => {
      ipc.handlers.get(CAPTURE_STARTING_EVENT)?.({ payload: null });
    });
    await act(async () => {
      await import('./CaptureEditor');
    });
    expect([...imported].sort()).toEqual(['editor', 'fabric']);
    expect(shown()).toBeNull();

    await retarget('view=capture&sessionId=first&captureTiming=1');
    await editorShows('first');
    expect([...imported].sort()).toEqual(['editor', 'fabric']);
    expect(window.location.search).toBe('?view=capture&sessionId=first&captureTiming=1');

    await retarget('view=capture&sessionId=second');
    await editorShows('second');
    expect(window.location.search).toBe('?view=capture&sessionId=second');
    expect(mounts).toEqual(['first', 'second']);
  });

  it.each([
    ['no session', 'view=capture'],
    ['an empty session', 'view=capture&sessionId='],
    ['another view', 'view=notepad&sessionId=x'],
    ['no text', 42],
    ['nothing', null],
  ])('ignores a hand-over with %s', async (_name, payload) => {
    render(<CaptureWindow sessionId="current" />);
    await editorShows('current');
    await retarget(payload);
    expect(shown()).toBe('current');
    expect(window.location.search).toBe('?view=capture&standby=1');
  });

  it('ends its subscription when it goes away', async () => {
    const { unmount } = render(<CaptureWindow sessionId="" />);
    await act(async () => {});
    unmount();
    expect(ipc.stopped.sort()).toEqual([CAPTURE_RETARGET_EVENT, CAPTURE_STARTING_EVENT].sort());
  });
});

describe('the capture window page without its editor code', () => {
  it('tells the core the session cannot show, so the capture does not wait hidden', async () => {
    vi.resetModules();
    const calls: [string, unknown][] = [];
    vi.doMock('./CaptureEditor', () => {
      throw new Error('chunk gone');
    });
    vi.doMock('./api', () => ({
      reportCaptureFailed: async (sessionId: string, message: string) => void calls.push(['failed', { sessionId, message }]),
      cancelCapture: async (sessionId: string) => void calls.push(['cancel', sessionId]),
    }));
    const fresh = await import('./CaptureWindow');
    render(<fresh.CaptureWindow sessionId="lost" />);
    await act(async () => {
      await import('./CaptureEditor').catch(() => undefined);
    });
    await act(async () => {});
    expect(calls).toEqual([['failed', { sessionId: 'lost', message: expect.any(String) }]]);
    expect(shown()).toBeNull();
    vi.doUnmock('./CaptureEditor');
    vi.doUnmock('./api');
  });
});
