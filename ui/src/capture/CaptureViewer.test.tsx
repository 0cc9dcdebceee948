// Dictating into a region's text in the capture viewer: while it runs, the toolbar is disabled and
// the other regions' texts cannot be typed into; the final text lands at the caret, and the region
// is then an unsaved edit.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, fakeListen, fakeStartCapture, installPointerEvents, TestPointerEvent } from '../test-support/dictationFakes';
import type { CaptureDocument } from './types';

const doc: CaptureDocument = {
  schemaVersion: 1,
  revision: 3,
  image: { path: 'images/n1/capture.png', width: 400, height: 300 },
  regions: [
    { id: 'r1', x: 10, y: 10, width: 50, height: 40, text: 'ab' },
    { id: 'r2', x: 100, y: 100, width: 60, height: 60, text: 'other' },
  ],
} as CaptureDocument;

vi.mock('../shell/commands', () => ({
  ...fake.commands,
  getImagesBaseDir: vi.fn(async () => '/data'),
  getNote: vi.fn(),
}));
vi.mock('../shell/ipc', () => ({
  listen: (event: string, handler: Parameters<typeof fakeListen>[1]) =>
    event === 'dictation-update' ? fakeListen(event, handler) : Promise.resolve(() => undefined),
  invoke: vi.fn(),
  toAssetUrl: (path: string) => `asset://localhost/${path}`,
}));
vi.mock('./api', () => ({ loadNoteCapture: vi.fn(async () => doc), saveCaptureRegions: vi.fn() }));
vi.mock('../dictation/capture', () => ({ startDictationCapture: fakeStartCapture, FLUSH_WAIT_MS: 500 }));

const { DictationProvider } = await import('../dictation/DictationProvider');
const { CaptureViewer } = await import('./CaptureViewer');
const { initI18n } = await import('../shell/i18n');

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeAll(async () => {
  await initI18n('zh-CN');
  installPointerEvents();
});
beforeEach(() => {
  fake.reset();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const popupText = (id: string) => document.querySelector<HTMLTextAreaElement>(`[data-popup-region="${id}"] textarea`)!;
const toolbarButtons = () => [...document.querySelectorAll<HTMLButtonElement>('.capture-viewer-toolbar button')];

async function openPopup(index: number) {
  const button = document.querySelectorAll<HTMLButtonElement>('.capture-region')[index];
  fireEvent.keyDown(button, { key: 'Enter' });
  await flush();
}

describe('dictation in the capture viewer', () => {
  it('blocks the toolbar and the other regions while a region is dictated', async () => {
    render(
      <DictationProvider>
        <CaptureViewer noteId="n1" />
      </DictationProvider>,
    );
    await flush();
    await openPopup(0);
    await openPopup(1);
    const first = popupText('r1');
    expect(toolbarButtons().map((b) => b.disabled)).toEqual([false, true, false]);

    first.focus();
    first.setSelectionRange(1, 1);
    fireEvent.pointerDown(first, { button: 0, pointerId: 1, pointerType: 'mouse', clientX: 5, clientY: 5 });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await flush();
    expect(fake.commands.startDictation).toHaveBeenCalledTimes(1);

    expect(toolbarButtons().every((b) => b.disabled)).toBe(true);
    expect(popupText('r1').disabled).toBe(false);
    expect(popupText('r2').disabled).toBe(true);

    // A press elsewhere does not close the popup being dictated into.
    fireEvent.pointerDown(document.body, { button: 0, pointerId: 2, pointerType: 'mouse' });
    await flush();
    expect(popupText('r1')).not.toBeNull();
  });

  it('puts the final text at the caret and leaves the regions dirty', async () => {
    render(
      <DictationProvider>
        <CaptureViewer noteId="n1" />
      </DictationProvider>,
    );
    await flush();
    await openPopup(0);
    const first = popupText('r1');
    first.focus();
    first.setSelectionRange(1, 1);
    fireEvent.pointerDown(first, { button: 0, pointerId: 1, pointerType: 'mouse', clientX: 5, clientY: 5 });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await flush();
    expect(toolbarButtons()[0].disabled).toBe(true);
    document.dispatchEvent(new TestPointerEvent('pointerup', { pointerId: 1, bubbles: true }));
    await flush();
    await act(async () => fake.emit({ sessionId: 's1', status: 'final', text: '语音' }));
    await flush();

    expect(popupText('r1').value).toBe('a语音b');
    expect(popupText('r1').selectionStart).toBe(3);
    expect(toolbarButtons()[0].disabled).toBe(false);
    expect(screen.getByText('有未保存批注')).toBeTruthy();
    expect(toolbarButtons()[1].disabled).toBe(false);
  });
});
