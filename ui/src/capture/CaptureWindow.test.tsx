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
vi.mock('./CaptureEditor', async () => {
  const { useEffect } = await import('react');
  return {
    CaptureEditor: ({ sessionId }: { sessionId: string }) => {
      useEffect(() => void mounts.push(sessionId), [sessionId]);
      return <div data-testid="editor">{sessionId}</div>;
    },
  };
});
vi.mock('fabric', () => ({}));

const { CaptureWindow, CAPTURE_RETARGET_EVENT } = await import('./CaptureWindow');

const retarget = (payload: unknown) => act(() => ipc.handlers.get(CAPTURE_RETARGET_EVENT)?.({ payload }));
const shown = () => screen.queryByTestId('editor')?.textContent ?? null;

beforeEach(() => {
  ipc.handlers.clear();
  ipc.stopped = [];
  mounts.length = 0;
  window.history.replaceState(null, '', '/index.html?view=capture&standby=1');
});
afterEach(cleanup);

describe('the capture window page', () => {
  it('waits without an editor, then shows each session handed to it, afresh, with the address to match', async () => {
    render(<CaptureWindow sessionId="" />);
    await act(async () => {});
    expect(shown()).toBeNull();

    retarget('view=capture&sessionId=first&captureTiming=1');
    expect(shown()).toBe('first');
    expect(window.location.search).toBe('?view=capture&sessionId=first&captureTiming=1');

    retarget('view=capture&sessionId=second');
    expect(shown()).toBe('second');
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
    await act(async () => {});
    retarget(payload);
    expect(shown()).toBe('current');
    expect(window.location.search).toBe('?view=capture&standby=1');
  });

  it('ends its subscription when it goes away', async () => {
    const { unmount } = render(<CaptureWindow sessionId="" />);
    await act(async () => {});
    unmount();
    expect(ipc.stopped).toEqual([CAPTURE_RETARGET_EVENT]);
  });
});
