import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { i18n as I18nInstance } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { setBridge } from '../shell/ipc';
import { TileCard, type TileCardProps } from './TileCard';
import { TileSurface } from './TileSurface';

let i18n: I18nInstance;
let calls: { cmd: string; args: Record<string, unknown> }[];

beforeAll(async () => {
  i18n = await initI18n('zh-CN');
});

beforeEach(() => {
  calls = [];
  setBridge({
    post: async (message) => {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
      calls.push({ cmd, args });
      return JSON.stringify({ ok: true, value: cmd === 'images_get_base_dir' ? '/data' : null });
    },
    postRaw: async () => JSON.stringify({ ok: true, value: null }),
  });
});

afterEach(() => {
  cleanup();
  setBridge(null);
  document.documentElement.removeAttribute('data-theme');
});

const windowCalls = () => calls.filter((call) => call.cmd === 'plugin:window|start_dragging');
const offsetDrags = () => calls.filter((call) => call.cmd === 'start_window_drag_with_offset');

function show(props: Partial<TileCardProps> = {}) {
  const handlers = { onSwitchToPad: vi.fn(), onClose: vi.fn() };
  render(
    <I18nextProvider i18n={i18n}>
      <TileCard
        title="Plan"
        content={'# Plan\n\n- [x] milk\n- [ ] eggs'}
        color="#f6f3ec"
        fontSize={14}
        renderMarkdown={false}
        doubleClickToEdit={false}
        noteId="note-1"
        {...handlers}
        {...props}
      />
    </I18nextProvider>,
  );
  return handlers;
}

const card = () => screen.getByTestId('tile-card');
const settle = () => act(async () => undefined);

describe('tile card content', () => {
  it('shows the title once and the body as plain text without Markdown marks', () => {
    show();
    expect(screen.getByTestId('tile-title').textContent).toBe('Plan');
    expect(screen.getByTestId('tile-body').textContent).toBe('✓ milk\n○ eggs');
    expect(card().dataset).toMatchObject({ surfaceMode: 'tile', contextMenu: 'tile', noteId: 'note-1' });
  });

  it('renders the Markdown when asked to', async () => {
    show({ renderMarkdown: true });
    // The Markdown renderer is loaded on first use, which can take a while on a busy machine.
    await waitFor(() => expect(screen.getByTestId('tile-body').querySelectorAll('input[type="checkbox"]')).toHaveLength(2), {
      timeout: 10000,
    });
    const body = screen.getByTestId('tile-body');
    expect(body.textContent).not.toContain('✓');
    expect(body.querySelector('h1')).toBeNull();
  });

  it('shows the empty mark for an empty text and leaves room for the buttons without a title', () => {
    show({ title: '  ', content: '' });
    expect(screen.getByTestId('tile-empty').textContent).toBe('空');
    expect(screen.queryByTestId('tile-title')).toBeNull();
    expect(screen.getByTestId('tile-content').style.paddingTop).toBe('44px');
  });

  it.each([
    ['#fff', 'rgb(255, 255, 255)', 'rgb(26, 26, 24)'],
    ['#000000', 'rgb(0, 0, 0)', 'rgb(255, 255, 255)'],
  ])('colour %s gives background %s and ink %s', (color, background, ink) => {
    show({ color });
    expect(card().style.background).toBe(background);
    expect(card().style.color).toBe(ink);
  });
});

describe('moving a tile', () => {
  it('starts a move at once on a primary press when double-click editing is off', async () => {
    show();
    fireEvent.mouseDown(screen.getByTestId('tile-body'), { button: 0 });
    await settle();
    expect(windowCalls()).toHaveLength(1);
    fireEvent.mouseDown(card(), { button: 2 });
    fireEvent.mouseDown(screen.getByTestId('tile-close'), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('tile-switch-to-pad'), { button: 0 });
    await settle();
    expect(windowCalls()).toHaveLength(1);
  });

  it.each([
    ['4 px across', [[4, 0]], []],
    ['3 px and 4 px is 5 px', [[3, 4]], [{ dx: 3, dy: 4 }]],
    ['creeping up to 5 px', [[2, 0], [4, 0], [5, 0], [9, 0]], [{ dx: 5, dy: 0 }]],
    ['backwards', [[-6, -1]], [{ dx: -6, dy: -1 }]],
  ])('with double-click editing, moving %s', async (_name, moves, expected) => {
    show({ doubleClickToEdit: true });
    fireEvent.mouseDown(screen.getByTestId('tile-body'), { button: 0, detail: 1, screenX: 100, screenY: 200 });
    for (const [x, y] of moves) fireEvent.mouseMove(window, { buttons: 1, screenX: 100 + x, screenY: 200 + y });
    await settle();
    expect(offsetDrags().map((call) => call.args)).toEqual(expected);
    expect(windowCalls()).toHaveLength(0);
  });

  it.each([
    ['after the button was let go', (x: number) => {
      fireEvent.mouseUp(window);
      fireEvent.mouseMove(window, { buttons: 1, screenX: x, screenY: 200 });
    }],
    ['on a move without the button held', (x: number) => {
      fireEvent.mouseMove(window, { buttons: 0, screenX: x, screenY: 200 });
      fireEvent.mouseMove(window, { buttons: 1, screenX: x + 5, screenY: 200 });
    }],
  ])('with double-click editing, the press is forgotten %s', async (_name, after) => {
    show({ doubleClickToEdit: true });
    fireEvent.mouseDown(card(), { button: 0, detail: 1, screenX: 100, screenY: 200 });
    after(120);
    await settle();
    expect(offsetDrags()).toHaveLength(0);
  });

  it('with double-click editing, the second press of a double click records nothing', async () => {
    show({ doubleClickToEdit: true });
    fireEvent.mouseDown(card(), { button: 0, detail: 2, screenX: 100, screenY: 200 });
    fireEvent.mouseMove(window, { buttons: 1, screenX: 120, screenY: 200 });
    await settle();
    expect(offsetDrags()).toHaveLength(0);
  });
});

describe('editing from a tile', () => {
  it('a double click turns it into a pad only with double-click editing on', () => {
    const off = show();
    fireEvent.doubleClick(card());
    expect(off.onSwitchToPad).not.toHaveBeenCalled();
    cleanup();
    const on = show({ doubleClickToEdit: true });
    fireEvent.doubleClick(screen.getByTestId('tile-body'));
    expect(on.onSwitchToPad).toHaveBeenCalledTimes(1);
    fireEvent.doubleClick(screen.getByTestId('tile-close'));
    expect(on.onSwitchToPad).toHaveBeenCalledTimes(1);
  });

  it('a double click drops a recorded press, so the following move does not drag', async () => {
    show({ doubleClickToEdit: true });
    fireEvent.mouseDown(card(), { button: 0, detail: 1, screenX: 100, screenY: 200 });
    fireEvent.doubleClick(card());
    fireEvent.mouseMove(window, { buttons: 1, screenX: 140, screenY: 200 });
    await settle();
    expect(offsetDrags()).toHaveLength(0);
  });

  it('the buttons switch to the pad and close, whatever the setting', () => {
    const handlers = show();
    fireEvent.click(screen.getByRole('button', { name: '转为小窗' }));
    fireEvent.click(screen.getByRole('button', { name: '关闭钉签' }));
    expect(handlers.onSwitchToPad).toHaveBeenCalledTimes(1);
    expect(handlers.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('tile colours from the settings', () => {
  const surface = (settings: Record<string, unknown>) =>
    render(
      <I18nextProvider i18n={i18n}>
        <TileSurface title="" content="x" noteId="n" settings={settings} onSwitchToPad={() => undefined} onClose={() => undefined} />
      </I18nextProvider>,
    );

  it('follows the theme while the mode is system, recolouring at once', async () => {
    document.documentElement.setAttribute('data-theme', 'light');
    surface({ tileColorMode: 'system', tileColor: '#ff0000' });
    expect(card().style.background).toBe('rgb(246, 243, 236)');
    act(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await waitFor(() => expect(card().style.background).toBe('rgb(25, 25, 25)'));
    expect(card().style.color).toBe('rgb(255, 255, 255)');
  });

  it('uses the normalised colour in any other mode', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    surface({ tileColorMode: 'custom', tileColor: 'FFF' });
    expect(card().style.background).toBe('rgb(255, 255, 255)');
    expect(card().style.color).toBe('rgb(26, 26, 24)');
  });

  it('uses the system rule before the settings arrive', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    surface({});
    expect(card().style.background).toBe('rgb(25, 25, 25)');
  });
});
