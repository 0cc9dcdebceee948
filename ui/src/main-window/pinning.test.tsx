import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { fakeCoreBridge } from '../test-support/testBridge';
import { subscribeToasts } from '../shell/toast';
import { MainWindow } from './MainWindow';

// The core as far as pinning needs it: one note, the tile windows as a set of open ids, and a
// switch that makes a command fail.
class PinCore {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  tiles = new Set<string>();
  failing = new Set<string>();
  startupFile: string | null = null;
  note = {
    id: 'n1',
    title: 'Plan',
    content: 'text',
    category: '',
    fileName: 'n1_plan.md',
    createdAt: '2026-01-01T10:00:00Z',
    updatedAt: '2026-01-01T10:00:00Z',
    wordCount: 4,
  };

  handle(cmd: string, args: Record<string, unknown>): unknown {
    this.calls.push({ cmd, args });
    if (this.failing.has(cmd)) throw { code: 'window', message: 'the window could not be built' };
    switch (cmd) {
      case 'config_get':
        return { defaultViewMode: 'edit', noteAutoSave: false, externalFileAutoSave: false, fontSize: 14, dataDir: '/data' };
      case 'notes_list': {
        const { content: _content, ...meta } = this.note;
        return [{ ...meta, preview: this.note.content }];
      }
      case 'categories_list':
        return [];
      case 'notes_get':
        return this.note;
      case 'notes_update': {
        const request = args.request as { title: string; content: string };
        Object.assign(this.note, request, { updatedAt: '2026-02-01T10:00:00Z' });
        return this.note;
      }
      case 'toggle_tile_window': {
        const id = args.noteId as string;
        if (this.tiles.delete(id)) return false;
        this.tiles.add(id);
        return true;
      }
      case 'take_startup_file': {
        const path = this.startupFile;
        this.startupFile = null;
        return path;
      }
      case 'read_external_file':
        return 'outside text';
      case 'get_file_modified_time':
        return 1;
      case 'open_notepad_window':
        return 'notepad-1';
      case 'plugin:window|is_maximized':
        return false;
      default:
        return null;
    }
  }

  callsOf(cmd: string) {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

let core: PinCore;
let i18n: I18nInstance;
let toasts: string[];
let stopToasts: () => void;

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  core = new PinCore();
  toasts = [];
  stopToasts = subscribeToasts((item) => toasts.push(item.message));
  setBridge(fakeCoreBridge(core));
});

afterEach(() => {
  cleanup();
  stopToasts();
  setBridge(null);
});

const deliver = (event: string, payload: unknown) =>
  act(async () => {
    (globalThis as unknown as { __VELM_IPC__: { deliver(message: unknown): void } }).__VELM_IPC__.deliver({ event, payload });
  });

async function start() {
  render(
    <I18nextProvider i18n={i18n}>
      <MainWindow />
    </I18nextProvider>,
  );
  await waitFor(() => expect(screen.getByTestId('main-window').hasAttribute('data-loading')).toBe(false));
  await waitFor(() => expect((screen.getByTestId('note-editor') as HTMLTextAreaElement).value).toBe('text'));
}

const pinButton = () => screen.getByTestId('pin-button');
const isPinned = () => pinButton().getAttribute('aria-pressed') === 'true';

describe('pinning from the editor', () => {
  it('saves unsaved edits, pins, and unpins without saving again', async () => {
    await start();
    expect(pinButton().getAttribute('title')).toBe('设为钉签');
    fireEvent.change(screen.getByTestId('note-editor'), { target: { value: 'edited' } });
    fireEvent.click(pinButton());
    await waitFor(() => expect(isPinned()).toBe(true));
    const order = core.calls.map((call) => call.cmd).filter((cmd) => cmd === 'notes_update' || cmd === 'toggle_tile_window');
    expect(order).toEqual(['notes_update', 'toggle_tile_window']);
    expect(core.callsOf('toggle_tile_window')[0].args).toEqual({ noteId: 'n1', bounds: null });
    expect(pinButton().getAttribute('title')).toBe('关闭钉签');

    fireEvent.change(screen.getByTestId('note-editor'), { target: { value: 'edited again' } });
    fireEvent.click(pinButton());
    await waitFor(() => expect(isPinned()).toBe(false));
    expect(core.callsOf('notes_update')).toHaveLength(1);
    expect(core.callsOf('toggle_tile_window')).toHaveLength(2);
  });

  it.each([
    ['the tile window closed', 'tile-window-closed', 'n1', false],
    ['the tile turned into a pad', 'tile-window-unpinned', 'n1', false],
    ['another note closed its tile', 'tile-window-closed', 'other', true],
    ['a payload that is no id', 'tile-window-unpinned', 42, true],
  ])('follows the tiles: %s', async (_name, event, payload, stillPinned) => {
    await start();
    fireEvent.click(pinButton());
    await waitFor(() => expect(isPinned()).toBe(true));
    await deliver(event, payload);
    expect(isPinned()).toBe(stillPinned);
  });

  it('keeps the pinned state and says why when the core refuses', async () => {
    core.failing.add('toggle_tile_window');
    await start();
    fireEvent.click(pinButton());
    await waitFor(() => expect(toasts).toEqual(['the window could not be built']));
    expect(isPinned()).toBe(false);
  });

  it('cannot pin an outside file, which names no note', async () => {
    core.startupFile = '/home/u/plan.md';
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow />
      </I18nextProvider>,
    );
    await waitFor(() => expect((screen.getByTestId('note-editor') as HTMLTextAreaElement).value).toBe('outside text'));
    expect((pinButton() as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('quick-note button', () => {
  it('opens a new pad without a note or bounds', async () => {
    await start();
    fireEvent.click(screen.getByTestId('quick-note-button'));
    await waitFor(() => expect(core.callsOf('open_notepad_window')).toHaveLength(1));
    expect(core.callsOf('open_notepad_window')[0].args).toEqual({ noteId: null, bounds: null });
    expect(toasts).toEqual([]);
  });

  it('shows a failure', async () => {
    core.failing.add('open_notepad_window');
    await start();
    fireEvent.click(screen.getByRole('button', { name: '快捷便签' }));
    await waitFor(() => expect(toasts).toEqual(['the window could not be built']));
  });
});
