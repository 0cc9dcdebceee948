import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { payload: unknown }) => void;
const ipc = vi.hoisted(() => ({ invoke: vi.fn(), handlers: new Map<string, Handler[]>(), stopped: [] as string[] }));
vi.mock('./ipc', () => ({
  invoke: ipc.invoke,
  listen: (event: string, handler: Handler) => {
    ipc.handlers.set(event, [...(ipc.handlers.get(event) ?? []), handler]);
    return Promise.resolve(() => ipc.stopped.push(event));
  },
}));
const theme = vi.hoisted(() => ({ applyTheme: vi.fn(), followSystemTheme: vi.fn() }));
vi.mock('./theme', () => theme);

const { useShellWiring } = await import('./shellWiring');
const { ToastStack } = await import('./toast');
const { i18n, initI18n } = await import('./i18n');

function Root() {
  useShellWiring();
  return <ToastStack />;
}
const send = (event: string, payload: unknown) =>
  act(() => (ipc.handlers.get(event) ?? []).forEach((handler) => handler({ payload })));
const tabSize = () => document.documentElement.style.getPropertyValue('--tab-indent-size');

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => {
  ipc.invoke.mockReset();
  ipc.handlers.clear();
  ipc.stopped = [];
  theme.applyTheme.mockClear();
  theme.followSystemTheme.mockReset().mockImplementation(() => vi.fn());
  document.documentElement.style.removeProperty('--tab-indent-size');
});
afterEach(cleanup);

describe('window root wiring', () => {
  it('applies the settings read at mount: theme, tab width and language', async () => {
    ipc.invoke.mockResolvedValue({ theme: 'dark', tabIndentSize: 4, locale: 'en-US' });
    render(<Root />);
    await act(async () => {});
    expect(ipc.invoke).toHaveBeenCalledWith('config_get');
    expect(theme.applyTheme).toHaveBeenCalledWith('dark');
    expect(theme.followSystemTheme).toHaveBeenCalledWith('dark');
    expect(tabSize()).toBe('4');
    expect(i18n.language).toBe('en-US');
  });

  it('treats an empty theme as system and an absent tab width as 2', async () => {
    ipc.invoke.mockResolvedValue({ theme: '', locale: 'zh-CN' });
    render(<Root />);
    await act(async () => {});
    expect(theme.applyTheme).toHaveBeenCalledWith('system');
    expect(tabSize()).toBe('2');
  });

  it('leaves the first-paint theme alone when the read fails', async () => {
    ipc.invoke.mockRejectedValue({ code: 'json', message: 'bad' });
    render(<Root />);
    await act(async () => {});
    expect(theme.applyTheme).not.toHaveBeenCalled();
    expect(tabSize()).toBe('');
  });

  it('follows every config-changed record, ending the previous system listener first', async () => {
    ipc.invoke.mockResolvedValue({ theme: 'system', tabIndentSize: 2, locale: 'zh-CN' });
    const firstStop = vi.fn();
    theme.followSystemTheme.mockImplementationOnce(() => firstStop);
    render(<Root />);
    await act(async () => {});
    send('config-changed', { theme: 'light', tabIndentSize: 8, locale: 'zh-HK' });
    await act(async () => {});
    expect(firstStop).toHaveBeenCalledTimes(1);
    expect(theme.applyTheme).toHaveBeenLastCalledWith('light');
    expect(tabSize()).toBe('8');
    expect(i18n.language).toBe('zh-HK');
  });

  it('shows every capture failure as a translated error toast', async () => {
    ipc.invoke.mockResolvedValue({ theme: 'light', locale: 'en-US' });
    render(<Root />);
    await act(async () => {});
    send('capture-failed', '截图会话已结束，请重新截图');
    expect(screen.getByRole('alert').textContent).toBe('The capture session has ended. Capture again');
  });

  it('ends its subscriptions on unmount', async () => {
    ipc.invoke.mockResolvedValue({ theme: 'light', locale: 'zh-CN' });
    const view = render(<Root />);
    await act(async () => {});
    view.unmount();
    await act(async () => {});
    expect(ipc.stopped.sort()).toEqual(['capture-failed', 'config-changed']);
  });
});
