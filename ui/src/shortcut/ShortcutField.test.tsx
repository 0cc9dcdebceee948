import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { ShortcutCheckResult } from '../shell/types';

type Handler = (event: { event: string; payload: unknown }) => void;

const ipc = vi.hoisted(() => {
  const state = {
    handlers: [] as { event: string; handler: Handler; active: boolean }[],
    // When set, subscriptions wait for this promise before they are in place.
    subscriptionGate: null as Promise<void> | null,
    check: null as ((shortcut: string) => Promise<unknown>) | null,
    invoke: null as unknown as Mock<(...args: any[]) => Promise<unknown>>,
    listen: null as unknown as Mock<(...args: any[]) => Promise<() => void>>,
  };
  return state;
});

vi.mock('../shell/ipc', async () => {
  const { vi: v } = await import('vitest');
  ipc.invoke = v.fn<(...args: any[]) => Promise<unknown>>();
  ipc.listen = v.fn(async (event: string, handler: Handler): Promise<() => void> => {
    const entry = { event, handler, active: true };
    ipc.handlers.push(entry);
    if (ipc.subscriptionGate) await ipc.subscriptionGate;
    return () => {
      entry.active = false;
    };
  });
  return {
    invoke: (...args: unknown[]) => ipc.invoke(...args),
    invokeRaw: v.fn(),
    listen: (...args: unknown[]) => ipc.listen(...args),
    emit: v.fn(),
  };
});

const { ShortcutField, STATUS_RESET_MS } = await import('./ShortcutField');
const { recordedKeyName, buildRecordedAccelerator } = await import('./useShortcutRecorder');
const { initI18n, applyLocale } = await import('../shell/i18n');

const commands = () => ipc.invoke.mock.calls.map((call) => call[0] as string);
const checks = () => ipc.invoke.mock.calls.filter((call) => call[0] === 'global_shortcut_check').map((call) => call[1]);

function deliverHook(payload: unknown) {
  act(() => {
    for (const entry of ipc.handlers) {
      if (entry.active && entry.event === 'shortcut-hook-key') entry.handler({ event: 'shortcut-hook-key', payload });
    }
  });
}

const answer = (result: Partial<ShortcutCheckResult>) => () =>
  Promise.resolve({ available: true, conflictType: 'none', message: '', ...result });

interface Shown {
  onChange: ReturnType<typeof vi.fn>;
  rerender: (value: string) => void;
  unmount: () => void;
}

function show(props: { value?: string; local?: boolean; reservedShortcuts?: string[] } = {}): Shown {
  const onChange = vi.fn();
  const element = (value: string) => (
    <div>
      <ShortcutField
        value={value}
        onChange={onChange}
        local={props.local}
        reservedShortcuts={props.reservedShortcuts}
      />
      <button type="button">outside</button>
    </div>
  );
  const view = render(element(props.value ?? 'Ctrl+Alt+N'));
  return { onChange, rerender: (value) => view.rerender(element(value)), unmount: view.unmount };
}

const recordButton = () => screen.getAllByRole('button')[0];
const statusText = () => screen.getByRole('status').textContent;
const status = () => screen.getByRole('status').getAttribute('data-status');

async function startRecording() {
  fireEvent.click(recordButton());
  // Let the hook subscription arrive and the start command go out.
  await act(async () => {});
}

function pressKey(key: string, init: KeyboardEventInit = {}) {
  act(() => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
}

async function settle() {
  await act(async () => {});
}

beforeAll(async () => {
  await initI18n('zh-CN');
});

beforeEach(async () => {
  await applyLocale('zh-CN');
  ipc.handlers = [];
  ipc.subscriptionGate = null;
  ipc.check = answer({});
  ipc.invoke.mockReset();
  ipc.invoke.mockImplementation((command: string, args?: { shortcut: string }) => {
    if (command === 'global_shortcut_check') return ipc.check!(args!.shortcut);
    return Promise.resolve(null);
  });
  ipc.listen.mockClear();
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('recording a global shortcut', () => {
  it('records from the page, checks the combination before stopping the hook, and saves it', async () => {
    ipc.check = answer({ message: '快捷键 Ctrl+Shift+K 未检测到冲突' });
    const { onChange } = show();
    await startRecording();
    expect(commands()).toEqual(['start_shortcut_recording']);
    expect(screen.getByText('按下快捷键；按 Delete 清空。')).toBeTruthy();
    expect(screen.getByText('Esc 取消')).toBeTruthy();

    pressKey('Control', { ctrlKey: true });
    pressKey('Shift', { ctrlKey: true, shiftKey: true });
    expect(recordButton().textContent).toContain('Ctrl + Shift');
    pressKey('K', { code: 'KeyK', ctrlKey: true, shiftKey: true });
    await settle();

    expect(commands()).toEqual(['start_shortcut_recording', 'global_shortcut_check', 'stop_shortcut_recording']);
    expect(checks()).toEqual([{ shortcut: 'Ctrl+Shift+K' }]);
    expect(onChange).toHaveBeenCalledExactlyOnceWith('Ctrl+Shift+K');
    expect(status()).toBe('ok');
    expect(statusText()).toBe('快捷键 Ctrl+Shift+K 未检测到冲突');
    expect(recordButton().getAttribute('aria-pressed')).toBe('false');
  });

  it('records from the core hook; the page keys that follow are not listened to any more', async () => {
    const { onChange } = show();
    await startRecording();
    deliverHook({ key: 'K', ctrl: true, alt: false, shift: true, meta: false });
    await settle();
    pressKey('J', { ctrlKey: true });
    deliverHook({ key: 'L', ctrl: true, alt: false, shift: false, meta: false });
    await settle();

    expect(checks()).toEqual([{ shortcut: 'Ctrl+Shift+K' }]);
    expect(onChange).toHaveBeenCalledExactlyOnceWith('Ctrl+Shift+K');
    expect(commands().filter((name) => name === 'stop_shortcut_recording')).toHaveLength(1);
    // Without a message from the core the field names the result itself.
    expect(statusText()).toBe('快捷键 Ctrl+Shift+K 未检测到冲突');
    expect(ipc.handlers.every((entry) => !entry.active)).toBe(true);
  });

  it('writes a Mac combination in the Mac order', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    const { onChange } = show();
    await startRecording();
    deliverHook({ key: 'K', ctrl: true, alt: true, shift: false, meta: true });
    await settle();
    expect(checks()).toEqual([{ shortcut: 'Command+Option+Ctrl+K' }]);
    expect(onChange).toHaveBeenCalledExactlyOnceWith('Command+Option+Ctrl+K');
  });

  it.each([
    ['the page', () => pressKey('Escape')],
    ['the hook', () => deliverHook({ key: 'Escape', ctrl: false, alt: false, shift: false, meta: false })],
  ])('Escape from %s leaves the value as it was', async (_source, escape) => {
    const { onChange } = show({ value: 'Ctrl+Alt+N' });
    await startRecording();
    escape();
    await settle();
    expect(onChange).not.toHaveBeenCalled();
    expect(checks()).toEqual([]);
    expect(commands()).toEqual(['start_shortcut_recording', 'stop_shortcut_recording']);
    expect(recordButton().textContent).toContain('Ctrl+Alt+N');
    expect(statusText()).toBe('');
  });

  it.each([
    ['Delete from the page', () => pressKey('Delete')],
    ['Backspace from the page', () => pressKey('Backspace')],
    ['Delete from the hook', () => deliverHook({ key: 'Delete', ctrl: false, alt: false, shift: false, meta: false })],
  ])('%s clears the setting', async (_name, clear) => {
    const { onChange } = show();
    await startRecording();
    clear();
    await settle();
    expect(onChange).toHaveBeenCalledExactlyOnceWith('');
    expect(statusText()).toBe('快捷键已清空');
    expect(checks()).toEqual([]);
  });

  it('starts no hook when recording ended before the subscription was in place, but still stops it', async () => {
    let open!: () => void;
    ipc.subscriptionGate = new Promise<void>((resolve) => (open = resolve));
    show();
    fireEvent.click(recordButton());
    pressKey('Escape');
    await act(async () => open());
    await settle();
    expect(commands()).toEqual(['stop_shortcut_recording']);
    expect(ipc.handlers.every((entry) => !entry.active)).toBe(true);
  });

  it('keeps recording from the page when the hook cannot be started or stopped', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    ipc.invoke.mockImplementation((command: string, args?: { shortcut: string }) => {
      if (command === 'global_shortcut_check') return ipc.check!(args!.shortcut);
      return Promise.reject({ code: 'shortcutRecording', message: 'grab failed' });
    });
    const { onChange } = show();
    await startRecording();
    pressKey('F7', { code: 'F7', altKey: true });
    await settle();
    expect(onChange).toHaveBeenCalledExactlyOnceWith('Alt+F7');
    expect(error).toHaveBeenCalledTimes(2);
  });

  it('a press outside the field cancels the recording; the field going away stops it too', async () => {
    const { onChange, unmount } = show();
    await startRecording();
    fireEvent.mouseDown(screen.getByRole('button', { name: 'outside' }));
    await settle();
    expect(recordButton().getAttribute('aria-pressed')).toBe('false');
    expect(commands()).toEqual(['start_shortcut_recording', 'stop_shortcut_recording']);

    await startRecording();
    unmount();
    await settle();
    expect(commands()).toEqual([
      'start_shortcut_recording',
      'stop_shortcut_recording',
      'start_shortcut_recording',
      'stop_shortcut_recording',
    ]);
    expect(onChange).not.toHaveBeenCalled();
  });

  it('forgets the held keys when the window loses the focus', async () => {
    show();
    await startRecording();
    pressKey('Alt', { altKey: true });
    expect(recordButton().textContent).toContain('Alt');
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(recordButton().textContent).toContain('按下快捷键；按 Delete 清空。');
  });
});

describe('what a recorded or checked combination must pass', () => {
  it.each<[string, { local?: boolean; reservedShortcuts?: string[] }, () => void, string]>([
    ['Shift+K, global', {}, () => pressKey('K', { shiftKey: true }), '快捷键需要包含 Ctrl、Option/Alt 或 Command/Meta'],
    ['K alone, local', { local: true }, () => pressKey('k', { code: 'KeyK' }), '快捷键需要包含 Ctrl、Option/Alt 或 Command/Meta'],
    ['Shift+Q, local', { local: true }, () => pressKey('Q', { shiftKey: true }), '快捷键需要包含 Ctrl、Option/Alt 或 Command/Meta'],
    ['Ctrl+C, local', { local: true }, () => pressKey('c', { ctrlKey: true }), '该快捷键已用于其他操作，请选择其他组合'],
    [
      'Ctrl+Q, local, while the quick-note shortcut is ctrl+q',
      { local: true, reservedShortcuts: ['ctrl+q', '', 'Alt+Q'] },
      () => pressKey('q', { ctrlKey: true }),
      '该快捷键已用于其他操作，请选择其他组合',
    ],
    [
      'Alt+Q, global, while the capture shortcut is Alt+Q',
      { reservedShortcuts: ['Ctrl+X', '', 'Alt+Q'] },
      () => pressKey('q', { altKey: true }),
      '该快捷键已用于其他操作，请选择其他组合',
    ],
  ])('%s is refused without asking the core', async (_name, props, press, text) => {
    const { onChange } = show({ value: 'Ctrl+Alt+N', ...props });
    await startRecording();
    press();
    await settle();
    expect(onChange).not.toHaveBeenCalled();
    expect(checks()).toEqual([]);
    expect(status()).toBe('warning');
    expect(statusText()).toBe(text);
    expect(recordButton().textContent).toContain('Ctrl+Alt+N');
  });

  it('a local field saves a free combination without asking the core and without the hook', async () => {
    const { onChange } = show({ value: 'Ctrl+X', local: true, reservedShortcuts: ['Ctrl+Alt+N', '', 'Alt+Q'] });
    await startRecording();
    pressKey('w', { code: 'KeyW', ctrlKey: true, shiftKey: true });
    await settle();
    expect(onChange).toHaveBeenCalledExactlyOnceWith('Ctrl+Shift+W');
    expect(commands()).toEqual([]);
    expect(ipc.listen).not.toHaveBeenCalled();
    expect(statusText()).toBe('快捷键可用');
  });

  it.each<[string, () => Promise<unknown>, string, string]>([
    [
      'taken by another application',
      answer({ available: false, conflictType: 'registered', message: '快捷键 Ctrl+Alt+K 注册失败，可能已被系统或其他应用占用：BadAccess' }),
      'warning',
      '快捷键 Ctrl+Alt+K 注册失败，可能已被系统或其他应用占用：BadAccess',
    ],
    ['refused without a message', answer({ available: false, conflictType: 'invalid', message: '' }), 'warning', '快捷键 Ctrl+Alt+K 不受支持'],
    ['rejected with an error', () => Promise.reject({ code: 'argument', message: '参数无效' }), 'error', '参数无效'],
    ['rejected without a value', () => Promise.reject(undefined), 'error', '快捷键检测失败'],
  ])('a check that fails (%s) keeps the old value', async (_name, check, expectedStatus, text) => {
    ipc.check = check;
    const { onChange } = show({ value: 'Ctrl+Alt+N' });
    await startRecording();
    pressKey('k', { code: 'KeyK', ctrlKey: true, altKey: true });
    expect(status()).toBe('checking');
    await settle();
    expect(checks()).toEqual([{ shortcut: 'Ctrl+Alt+K' }]);
    expect(onChange).not.toHaveBeenCalled();
    expect(status()).toBe(expectedStatus);
    expect(statusText()).toBe(text);
  });

  it('shows the core message in the current language', async () => {
    await applyLocale('en-US');
    ipc.check = answer({ message: '快捷键 Ctrl+Alt+K 当前正在使用', conflictType: 'current' });
    show({ value: 'Ctrl+Alt+K' });
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    await settle();
    expect(statusText()).toBe('Shortcut Ctrl+Alt+K is currently in use');
  });
});

describe('the clear and check buttons', () => {
  it('clear empties the setting; both are disabled without a value or while recording', async () => {
    const { onChange, rerender } = show({ value: 'Ctrl+Alt+N' });
    const clear = screen.getByRole('button', { name: '清除' });
    const check = screen.getByRole('button', { name: '检测' });
    await startRecording();
    expect(clear.hasAttribute('disabled')).toBe(true);
    expect(check.hasAttribute('disabled')).toBe(true);
    pressKey('Escape');
    await settle();
    fireEvent.click(clear);
    expect(onChange).toHaveBeenCalledExactlyOnceWith('');
    expect(statusText()).toBe('快捷键已清空');
    rerender('');
    expect(clear.hasAttribute('disabled')).toBe(true);
    expect(check.hasAttribute('disabled')).toBe(true);
    expect(recordButton().textContent).toContain('未设置');
    expect(recordButton().textContent).toContain('点击录制');
  });

  it('check asks the core about the stored value without saving it, and is busy meanwhile', async () => {
    let reply!: (value: ShortcutCheckResult) => void;
    ipc.check = () => new Promise((resolve) => (reply = resolve));
    const { onChange } = show({ value: 'Ctrl+Alt+N' });
    fireEvent.click(screen.getByRole('button', { name: '检测' }));
    const busy = screen.getByRole('button', { name: '检测中' });
    expect(busy.hasAttribute('disabled')).toBe(true);
    await act(async () => reply({ available: true, conflictType: 'current', message: '快捷键 Ctrl+Alt+N 当前正在使用' }));
    expect(checks()).toEqual([{ shortcut: 'Ctrl+Alt+N' }]);
    expect(onChange).not.toHaveBeenCalled();
    expect(status()).toBe('ok');
    expect(statusText()).toBe('快捷键 Ctrl+Alt+N 当前正在使用');
  });

  it.each([
    ['Shift+Q', '快捷键需要包含 Ctrl、Alt 或 Command'],
    ['Ctrl+S', '该快捷键已用于其他操作，请选择其他组合'],
    ['Ctrl+Shift+X', '快捷键可用'],
  ])('check on a stored local shortcut %s says %s', (value, text) => {
    show({ value, local: true, reservedShortcuts: ['Ctrl+Alt+N', '', 'Alt+Q'] });
    fireEvent.click(screen.getByRole('button', { name: '检测' }));
    expect(statusText()).toBe(text);
    expect(commands()).toEqual([]);
  });

  it('drops the answer of a check that a newer action overtook', async () => {
    let reply!: (value: ShortcutCheckResult) => void;
    ipc.check = () => new Promise((resolve) => (reply = resolve));
    const { onChange } = show({ value: 'Ctrl+Alt+N' });
    await startRecording();
    pressKey('k', { ctrlKey: true, altKey: true });
    await settle();
    expect(status()).toBe('checking');
    fireEvent.click(screen.getByRole('button', { name: '清除' }));
    onChange.mockClear();
    await act(async () => reply({ available: true, conflictType: 'none', message: '' }));
    expect(onChange).not.toHaveBeenCalled();
    expect(statusText()).toBe('快捷键已清空');
  });
});

describe('status messages', () => {
  it('disappear after three seconds unless a newer one replaced them', async () => {
    vi.useFakeTimers();
    show({ value: 'Ctrl+X', local: true });
    const check = screen.getByRole('button', { name: '检测' });
    fireEvent.click(check);
    expect(statusText()).toBe('快捷键可用');
    act(() => vi.advanceTimersByTime(STATUS_RESET_MS - 1000));
    fireEvent.click(screen.getByRole('button', { name: '清除' }));
    act(() => vi.advanceTimersByTime(1000));
    // The first message's time is up, but the newer one stays its own three seconds.
    expect(statusText()).toBe('快捷键已清空');
    act(() => vi.advanceTimersByTime(STATUS_RESET_MS - 1000));
    expect(statusText()).toBe('');
    expect(status()).toBe('idle');
  });

  it('a pending check does not time out into the idle look', async () => {
    vi.useFakeTimers();
    let reply!: (value: ShortcutCheckResult) => void;
    ipc.check = () => new Promise((resolve) => (reply = resolve));
    show({ value: 'Ctrl+Alt+N' });
    fireEvent.click(screen.getByRole('button', { name: '检测' }));
    act(() => vi.advanceTimersByTime(STATUS_RESET_MS * 2));
    expect(status()).toBe('checking');
    await act(async () => reply({ available: false, conflictType: 'registered', message: '' }));
    expect(statusText()).toBe('快捷键 Ctrl+Alt+N 可能已被系统或其他应用占用');
  });
});

describe('recorded key names', () => {
  it.each([
    [' ', 'Space', 'Space'],
    ['k', 'KeyK', 'K'],
    ['é', 'Digit2', 'É'],
    ['\u001b', 'BracketLeft', '['],
    ['\u001d', 'BracketRight', ']'],
    ['\u001c', 'Backslash', '\\'],
    ['\u001f', 'Minus', '-'],
    ['\u0001', 'KeyA', 'KeyA'],
    ['\u0001', '', '\u0001'],
    ['F5', 'F5', 'F5'],
    ['ArrowUp', 'ArrowUp', 'ArrowUp'],
  ])('key %j with code %j is recorded as %j', (key, code, expected) => {
    expect(recordedKeyName(key, code)).toBe(expected);
  });

  it('joins the held modifiers in a fixed order', () => {
    expect(buildRecordedAccelerator(true, true, true, true, 'K')).toBe('Control+Alt+Shift+Meta+K');
    expect(buildRecordedAccelerator(false, false, true, false, 'F5')).toBe('Shift+F5');
  });
});
