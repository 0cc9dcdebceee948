import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from './types';
import { sampleConfig } from '../test-support/testConfig';

type Handler = (event: { event: string; id: number; payload: unknown }) => void;
const ipc = vi.hoisted(() => ({
  invoke: vi.fn(),
  emit: vi.fn(),
  listen: vi.fn(),
  openDialog: vi.fn(),
  handlers: new Map<string, Set<Handler>>(),
}));

vi.mock('./ipc', () => ({
  invoke: ipc.invoke,
  emit: ipc.emit,
  openDialog: ipc.openDialog,
  listen: (event: string, handler: Handler) => {
    ipc.listen(event);
    const set = ipc.handlers.get(event) ?? new Set();
    set.add(handler);
    ipc.handlers.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  },
}));

const { useSettingsHost } = await import('./useSettingsHost');
const { ConfirmLayer } = await import('./confirm');
const { ToastStack } = await import('./toast');
const { initI18n } = await import('./i18n');

function deliver(event: string, payload: unknown) {
  for (const handler of ipc.handlers.get(event) ?? []) handler({ event, id: 1, payload });
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const saveCalls = () => ipc.invoke.mock.calls.filter(([command]) => command === 'config_save');
const emitted = () => ipc.emit.mock.calls.filter(([event]) => event === 'config-changed');
const toasts = () => screen.queryAllByRole('alert').map((toast) => toast.textContent);

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => {
  vi.useFakeTimers();
  ipc.invoke.mockReset();
  ipc.emit.mockReset().mockResolvedValue(undefined);
  ipc.openDialog.mockReset();
  ipc.handlers.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mountHost(initial = sampleConfig(), callbacks = {}) {
  render(
    <>
      <ToastStack />
      <ConfirmLayer />
    </>,
  );
  const hook = renderHook(() => useSettingsHost(callbacks));
  await act(async () => hook.result.current.adoptConfig(initial));
  return hook;
}

const flush = () => act(async () => {});

describe('timed save', () => {
  it('ten slider moves within 300 ms send ten events and one save with the last value', async () => {
    const host = await mountHost();
    ipc.invoke.mockImplementation(async (_cmd, args: { config: AppConfig }) => args.config);
    for (let size = 15; size <= 24; size += 1) {
      act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: size }));
      act(() => vi.advanceTimersByTime(200));
    }
    expect(emitted()).toHaveLength(10);
    expect(emitted()[9][1]).toMatchObject({ fontSize: 24 });
    expect(saveCalls()).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(100));
    expect(saveCalls()).toHaveLength(1);
    expect(saveCalls()[0][1].config.fontSize).toBe(24);
  });

  it.each([
    [{ defaultViewMode: 'columns' }, { defaultViewMode: 'split' }],
    [{ tileColor: '#ABC' }, { tileColor: '#aabbcc' }],
    [{ tileColor: 'ABC' }, { tileColor: '#aabbcc' }],
    [{ tileColor: '#12' }, { tileColor: '#f6f3ec' }],
    [{ tileColor: ' #A1B2C3 ' }, { tileColor: '#a1b2c3' }],
  ])('sends %j as %j while the event carries the edit unchanged', async (edit, sent) => {
    const host = await mountHost();
    ipc.invoke.mockImplementation(async (_cmd, args: { config: AppConfig }) => args.config);
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, ...edit }));
    expect(emitted()[0][1]).toMatchObject(edit);
    await act(async () => vi.advanceTimersByTime(300));
    expect(saveCalls()[0][1].config).toMatchObject(sent);
    expect(host.result.current.config).toMatchObject(sent);
  });

  it('reports whether the saved data folder differs from the one known at the edit', async () => {
    const onSaved = vi.fn();
    const host = await mountHost(sampleConfig(), { onSaved });
    ipc.invoke.mockImplementation(async (_cmd, args: { config: AppConfig }) => ({ ...args.config, dataDir: '/elsewhere' }));
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, theme: 'dark' }));
    await act(async () => vi.advanceTimersByTime(300));
    expect(onSaved).toHaveBeenCalledWith(expect.objectContaining({ dataDir: '/elsewhere' }), { dataDirChanged: true });
    expect(host.result.current.knownDataDir).toBe('/elsewhere');
  });

  it('a failed save shows one translated toast and keeps the edit on screen', async () => {
    const host = await mountHost();
    ipc.invoke.mockRejectedValue({
      code: 'duplicateShortcut',
      message: 'globalShortcut shortcut must differ from captureShortcut shortcut',
      details: { conflictingField: 'captureShortcut', field: 'globalShortcut' },
    });
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, captureShortcut: 'Ctrl+Alt+N' }));
    await act(async () => vi.advanceTimersByTime(300));
    expect(toasts()).toEqual(['快捷记录快捷键不能与截图快捷键重复']);
    expect(host.result.current.config?.captureShortcut).toBe('Ctrl+Alt+N');
  });
});

describe('answers in order', () => {
  it('an older answer arriving after a newer one does not replace the working copy', async () => {
    const host = await mountHost();
    const first = deferred<AppConfig>();
    const second = deferred<AppConfig>();
    ipc.invoke.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 20 }));
    await act(async () => vi.advanceTimersByTime(300));
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 22 }));
    await act(async () => vi.advanceTimersByTime(300));
    await act(async () => second.resolve(sampleConfig({ fontSize: 22 })));
    await act(async () => first.resolve(sampleConfig({ fontSize: 20 })));
    expect(host.result.current.config?.fontSize).toBe(22);
  });

  it('an answer arriving after a newer edit leaves that edit in place', async () => {
    const host = await mountHost();
    const answer = deferred<AppConfig>();
    ipc.invoke.mockReturnValueOnce(answer.promise).mockImplementation(async (_c, args: { config: AppConfig }) => args.config);
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 20 }));
    await act(async () => vi.advanceTimersByTime(300));
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 26 }));
    await act(async () => answer.resolve(sampleConfig({ fontSize: 20 })));
    expect(host.result.current.config?.fontSize).toBe(26);
    await act(async () => vi.advanceTimersByTime(300));
    expect(saveCalls().at(-1)?.[1].config.fontSize).toBe(26);
    expect(host.result.current.config?.fontSize).toBe(26);
  });
});

describe('following config-changed', () => {
  it('takes records announced elsewhere while nothing is unsaved', async () => {
    const host = await mountHost(sampleConfig({ closeToTray: true }));
    act(() => deliver('config-changed', sampleConfig({ closeToTray: false })));
    expect(host.result.current.config?.closeToTray).toBe(false);

    ipc.invoke.mockImplementation(async (_cmd, args: { config: AppConfig }) => args.config);
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 18 }));
    await act(async () => vi.advanceTimersByTime(300));
    expect(saveCalls()[0][1].config).toMatchObject({ closeToTray: false, fontSize: 18 });
  });

  it('ignores announcements while an edit waits for its save', async () => {
    const host = await mountHost();
    act(() => host.result.current.handleSettingsChange({ ...host.result.current.config!, fontSize: 18 }));
    act(() => deliver('config-changed', sampleConfig({ fontSize: 14, autostart: true })));
    expect(host.result.current.config).toMatchObject({ fontSize: 18, autostart: false });
  });
});

describe('moving the data folder', () => {
  const migrateCalls = () => ipc.invoke.mock.calls.filter(([command]) => command === 'config_migrate_data_dir');

  it.each([
    ['a cancelled folder dialog', null],
    ['a dialog answering several paths', ['/a', '/b']],
  ])('%s calls no command', async (_name, answer) => {
    const host = await mountHost();
    ipc.openDialog.mockResolvedValue(answer);
    await act(async () => host.result.current.handleMigrateDataDir());
    expect(migrateCalls()).toHaveLength(0);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('declining the confirmation calls no command', async () => {
    const host = await mountHost();
    ipc.openDialog.mockResolvedValue('/mnt/usb');
    let done!: Promise<void>;
    act(() => {
      done = host.result.current.handleMigrateDataDir();
    });
    await flush();
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    await act(async () => done);
    expect(migrateCalls()).toHaveLength(0);
    expect(host.result.current.config?.dataDir).toBe('/home/u/.local/share/velm');
  });

  it('asks with the chosen path as text, moves, takes the answer and reloads the list', async () => {
    const onDataDirMoved = vi.fn().mockResolvedValue(undefined);
    const host = await mountHost(sampleConfig(), { onDataDirMoved });
    const chosen = '/mnt/<b>usb</b> & more';
    ipc.openDialog.mockResolvedValue(chosen);
    ipc.invoke.mockResolvedValue(sampleConfig({ dataDir: `${chosen}/velm` }));
    let done!: Promise<void>;
    act(() => {
      done = host.result.current.handleMigrateDataDir();
    });
    await flush();
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain(`数据将存放在「${chosen}」下的 velm 子文件夹中，是否继续？`);
    expect(dialog.querySelector('b')).toBeNull();
    fireEvent.click(screen.getByTestId('confirm-accept'));
    await act(async () => done);
    expect(migrateCalls()).toEqual([['config_migrate_data_dir', { newDataDir: chosen }]]);
    expect(host.result.current.config?.dataDir).toBe(`${chosen}/velm`);
    expect(host.result.current.knownDataDir).toBe(`${chosen}/velm`);
    expect(onDataDirMoved).toHaveBeenCalledTimes(1);
    expect(host.result.current.migrating).toBe(false);
  });

  it('a failed move shows the translated error and keeps the working copy', async () => {
    const host = await mountHost();
    ipc.openDialog.mockResolvedValue('/home/u/.local/share/velm');
    ipc.invoke.mockRejectedValue({ code: 'unsafePath', message: '新数据目录不能位于当前数据目录内部，请选择其他位置' });
    let done!: Promise<void>;
    act(() => {
      done = host.result.current.handleMigrateDataDir();
    });
    await flush();
    fireEvent.click(screen.getByTestId('confirm-accept'));
    await act(async () => done);
    expect(toasts()).toEqual(['新数据目录不能位于当前数据目录内部，请选择其他位置']);
    expect(host.result.current.config?.dataDir).toBe('/home/u/.local/share/velm');
    expect(host.result.current.migrating).toBe(false);
  });
});
