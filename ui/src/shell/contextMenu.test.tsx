import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { payload: unknown }) => void;
const ipc = vi.hoisted(() => ({
  invoke: vi.fn(),
  readText: vi.fn(),
  writeText: vi.fn(),
  handlers: [] as Handler[],
}));
vi.mock('./ipc', () => ({
  invoke: ipc.invoke,
  readText: ipc.readText,
  writeText: ipc.writeText,
  listen: (_event: string, handler: Handler) => {
    ipc.handlers.push(handler);
    return Promise.resolve(() => {});
  },
}));

const { ContextMenuLayer, MENU_EXIT_MS } = await import('./contextMenu');
const { SURFACE_ACTION_EVENT } = await import('./surfaceAction');
const { initI18n } = await import('./i18n');

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => {
  ipc.invoke.mockReset().mockResolvedValue({ tileCtrlClose: true });
  ipc.readText.mockReset();
  ipc.writeText.mockReset().mockResolvedValue(undefined);
  ipc.handlers = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mount() {
  const view = render(
    <ContextMenuLayer>
      <p data-testid="plain">plain text</p>
      <textarea data-testid="field" defaultValue="hello world" />
      <div data-context-menu="tile" data-testid="tile">
        tile text <input data-testid="tile-input" defaultValue="x" />
      </div>
    </ContextMenuLayer>,
  );
  await act(async () => {});
  return view;
}

function rightClick(testId: string, init: MouseEventInit = {}) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50, ...init });
  act(() => {
    screen.getByTestId(testId).dispatchEvent(event);
  });
  return event;
}

const surfaceActions = () => {
  const seen: string[] = [];
  window.addEventListener(SURFACE_ACTION_EVENT, (event) => seen.push((event as CustomEvent).detail.action));
  return seen;
};

const itemNames = () => screen.queryAllByRole('menuitem').map((item) => item.textContent);

describe('context-menu layer', () => {
  it('suppresses the web view menu and opens none on plain text', async () => {
    await mount();
    const event = rightClick('plain');
    expect(event.defaultPrevented).toBe(true);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('opens the edit menu on a field, with Cut and Copy disabled without a selection', async () => {
    await mount();
    const field = screen.getByTestId('field') as HTMLTextAreaElement;
    field.setSelectionRange(3, 3);
    rightClick('field');
    expect(itemNames()).toEqual(['剪切Ctrl+X', '复制Ctrl+C', '粘贴Ctrl+V', '全选Ctrl+A']);
    const disabled = screen.getAllByRole('menuitem').map((item) => (item as HTMLButtonElement).disabled);
    expect(disabled).toEqual([true, true, false, false]);
  });

  it('cut writes the selection to the clipboard and removes it through an input event', async () => {
    await mount();
    const field = screen.getByTestId('field') as HTMLTextAreaElement;
    const inputs = vi.fn();
    field.addEventListener('input', inputs);
    field.setSelectionRange(0, 6);
    rightClick('field');
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: /剪切/ })));
    expect(ipc.writeText).toHaveBeenCalledWith('hello ');
    expect(field.value).toBe('world');
    expect(field.selectionStart).toBe(0);
    expect(inputs).toHaveBeenCalledTimes(1);
  });

  it('paste puts the clipboard text at the selection with the caret after it', async () => {
    await mount();
    ipc.readText.mockResolvedValue('big ');
    const field = screen.getByTestId('field') as HTMLTextAreaElement;
    field.setSelectionRange(6, 6);
    rightClick('field');
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: /粘贴/ })));
    expect(field.value).toBe('hello big world');
    expect(field.selectionStart).toBe(10);
  });

  it('a failing clipboard read leaves the field and the menu as they were', async () => {
    await mount();
    ipc.readText.mockRejectedValue(new Error('denied'));
    const field = screen.getByTestId('field') as HTMLTextAreaElement;
    rightClick('field');
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: /粘贴/ })));
    expect(field.value).toBe('hello world');
    expect(screen.getByRole('menu').className).toContain('animate-menu-enter');
  });

  it('opens the tile menu inside a tile, also on a field there, and sends its actions', async () => {
    await mount();
    const seen = surfaceActions();
    rightClick('tile-input');
    expect(itemNames()).toEqual(['复制', '保存', '关闭钉签']);
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: '保存' })));
    expect(seen).toEqual(['save']);
  });

  it('Ctrl with a right click on a tile closes it while the setting is on', async () => {
    await mount();
    const seen = surfaceActions();
    rightClick('tile', { ctrlKey: true });
    expect(seen).toEqual(['close']);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('Ctrl with a right click opens the tile menu once the setting is switched off', async () => {
    await mount();
    act(() => ipc.handlers.forEach((handler) => handler({ payload: { tileCtrlClose: false } })));
    const seen = surfaceActions();
    rightClick('tile', { ctrlKey: true });
    expect(seen).toEqual([]);
    expect(itemNames()).toEqual(['复制', '保存', '关闭钉签']);
  });

  it('Escape and a press outside close the menu after its exit animation', async () => {
    vi.useFakeTimers();
    await mount();
    rightClick('field');
    act(() => {
      fireEvent.keyDown(document, { key: 'Escape' });
    });
    expect(screen.getByRole('menu').className).toContain('animate-menu-exit');
    act(() => vi.advanceTimersByTime(MENU_EXIT_MS));
    expect(screen.queryByRole('menu')).toBeNull();

    rightClick('field');
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.getByRole('menu').className).toContain('animate-menu-enter');
    fireEvent.mouseDown(screen.getByTestId('plain'));
    act(() => vi.advanceTimersByTime(MENU_EXIT_MS));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
