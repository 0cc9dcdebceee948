import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakePadCore, deliverEvent, installFakeCore } from '../test-support/fakeCore';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { dispatchSurfaceAction } from '../shell/surfaceAction';
import { subscribeToasts } from '../shell/toast';
import { TileShowcase } from './TileShowcase';

const NOTE_ID = '0b5c2a4e-8a57-4b8e-9d0e-6f1c2d3e4f50';
const LABEL = `tile-${NOTE_ID}`;

let i18n: I18nInstance;
let core: FakePadCore;
let toasts: string[];
let stopToasts: () => void;

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  core = new FakePadCore();
  core.addNote(NOTE_ID, 'Shopping', '# Shopping\n\n- [x] milk\n- [ ] eggs');
  installFakeCore(core, LABEL);
  toasts = [];
  stopToasts = subscribeToasts((item) => toasts.push(item.message));
});

afterEach(() => {
  cleanup();
  stopToasts();
  setBridge(null);
  document.documentElement.removeAttribute('data-theme');
});

async function start(noteId: string | undefined = NOTE_ID) {
  render(
    <I18nextProvider i18n={i18n}>
      <TileShowcase noteId={noteId} />
    </I18nextProvider>,
  );
  await waitFor(() => expect(screen.getByTestId('tile-card')).toBeTruthy());
}

const body = () => screen.queryByTestId('tile-body')?.textContent ?? null;
const emitted = (event: string) =>
  core.callsOf('plugin:event|emit').filter((call) => call.args.event === event).map((call) => call.args.payload);

describe('tile page', () => {
  it("starts as a tile on the window's note, shown, focused and kept on top", async () => {
    await start();
    await waitFor(() => expect(body()).toBe('✓ milk\n○ eggs'));
    expect(screen.getByTestId('tile-title').textContent).toBe('Shopping');
    expect(screen.getByTestId('tile-card').dataset.noteId).toBe(NOTE_ID);
    expect(core.callsOf('notes_get')[0].args).toEqual({ id: NOTE_ID });
    await waitFor(() => expect(core.count('plugin:window|show')).toBeGreaterThan(0));
    expect(core.count('plugin:window|set_focus')).toBeGreaterThan(0);
    expect(core.callsOf('plugin:window|set_always_on_top').map((call) => call.args.value)).toContain(true);
    await waitFor(() => expect(core.callsOf('set_notepad_editing').map((call) => call.args)).toEqual([{ editing: false }]));
  });

  it.each([
    ['plain text', false, (card: HTMLElement) => expect(card.textContent).toContain('○ eggs')],
    [
      'rendered Markdown',
      true,
      (card: HTMLElement) => expect(card.querySelectorAll('input[type="checkbox"]')).toHaveLength(2),
    ],
  ])('shows %s as its Markdown setting says', async (_name, markdown, check) => {
    core.config.tileRenderMarkdown = markdown;
    await start();
    await waitFor(() => check(screen.getByTestId('tile-body')), { timeout: 10000 });
  });

  it('follows setting changes from other windows: Markdown and colour', async () => {
    await start();
    await waitFor(() => expect(body()).toBe('✓ milk\n○ eggs'));
    await act(async () => deliverEvent('config-changed', { tileRenderMarkdown: true, tileColorMode: 'custom', tileColor: '#000' }));
    await waitFor(() => expect(screen.getByTestId('tile-body').querySelectorAll('input[type="checkbox"]')).toHaveLength(2), {
      timeout: 10000,
    });
    expect(screen.getByTestId('tile-card').style.background).toBe('rgb(0, 0, 0)');
    expect(screen.getByTestId('tile-card').style.color).toBe('rgb(255, 255, 255)');
  });

  it('shows the failure and an empty card when the note cannot be read', async () => {
    core.failures.set('notes_get', { code: 'noteNotFound', message: 'gone' });
    await start();
    await waitFor(() => expect(toasts.length).toBe(1));
    expect(screen.getByTestId('tile-empty').textContent).toBe('空');
  });

  it('turns into a pad in place, telling the main window the note is no longer pinned', async () => {
    await start();
    await waitFor(() => expect(body()).not.toBeNull());
    fireEvent.click(screen.getByTestId('tile-switch-to-pad'));
    await waitFor(() => expect(screen.queryByTestId('tile-card')).toBeNull());
    expect(emitted('tile-window-unpinned')).toEqual([NOTE_ID]);
    await waitFor(() => expect(core.callsOf('set_notepad_editing').map((call) => call.args.editing)).toEqual([false, true]));
    expect(core.count('plugin:window|close')).toBe(0);
  });

  it('its close button closes the window without recycling it', async () => {
    await start();
    await waitFor(() => expect(body()).not.toBeNull());
    fireEvent.click(screen.getByTestId('tile-close'));
    await waitFor(() => expect(core.count('plugin:window|close')).toBe(1));
    expect(core.count('recycle_notepad_window')).toBe(0);
    expect(emitted('tile-window-unpinned')).toEqual([]);
  });

  it('answers a close request from the core without closing', async () => {
    await start();
    await waitFor(() => expect(body()).not.toBeNull());
    await act(async () => deliverEvent('notepad:close-requested', null, LABEL));
    await waitFor(() => expect(core.count('finish_notepad_close')).toBe(1));
    expect(core.count('plugin:window|close')).toBe(0);
    expect(screen.getByTestId('tile-card')).toBeTruthy();
  });

  describe('a note changed elsewhere', () => {
    const changeStoredNote = async () => {
      core.addNote(NOTE_ID, 'Shopping', '# Shopping\n\n- [x] milk\n- [x] eggs\n- [ ] bread');
      await act(async () => deliverEvent('notes-changed', null));
    };

    it.each([
      ['shows the stored text', async () => undefined],
      [
        'shows the stored text after a copy of unchanged text',
        async () => {
          dispatchSurfaceAction('copy');
          await waitFor(() => expect(core.count('plugin:clipboard-manager|write_text')).toBe(1));
        },
      ],
    ])('%s', async (_name, before) => {
      await start();
      await waitFor(() => expect(body()).toBe('✓ milk\n○ eggs'));
      await before();
      await changeStoredNote();
      await waitFor(() => expect(body()).toBe('✓ milk\n✓ eggs\n○ bread'));
    });

    it('keeps edits of its own that are not stored yet', async () => {
      core.config.noteSurfaceAutoSave = false;
      await start();
      await waitFor(() => expect(body()).toBe('✓ milk\n○ eggs'));
      fireEvent.click(screen.getByTestId('tile-switch-to-pad'));
      const box = (await screen.findByTestId('notepad-content')) as HTMLTextAreaElement;
      fireEvent.change(box, { target: { value: 'my own words' } });
      fireEvent.click(screen.getByTestId('notepad-pin'));
      await waitFor(() => expect(body()).toBe('my own words'));
      const reads = core.count('notes_get');
      await changeStoredNote();
      // A change nobody described: the tile reads its note's stored category, and keeps its text.
      await waitFor(() => expect(core.count('notes_get')).toBe(reads + 1));
      await act(async () => undefined);
      expect(core.count('notes_list')).toBe(0);
      expect(body()).toBe('my own words');
      expect(core.count('notes_update')).toBe(0);
    });

    it('a pad without edits of its own follows the stored note too, so its next save replaces nothing', async () => {
      await start();
      await waitFor(() => expect(body()).not.toBeNull());
      fireEvent.click(screen.getByTestId('tile-switch-to-pad'));
      const box = (await screen.findByTestId('notepad-content')) as HTMLTextAreaElement;
      expect(box.value).toBe('# Shopping\n\n- [x] milk\n- [ ] eggs');
      await changeStoredNote();
      await waitFor(() => expect(box.value).toBe('# Shopping\n\n- [x] milk\n- [x] eggs\n- [ ] bread'));
      expect(core.count('notes_update')).toBe(0);
    });
  });
});
