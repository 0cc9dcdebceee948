import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../shell/types';
import { sampleConfig } from '../test-support/testConfig';

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock('../shell/ipc', () => ({
  invoke: ipc.invoke,
  openDialog: vi.fn(),
  emit: vi.fn(),
  listen: ipc.listen,
}));
vi.mock('../shell/theme', () => ({ applyTheme: vi.fn(), followSystemTheme: vi.fn(() => () => {}) }));

const { SettingsPanel } = await import('./SettingsPanel');
const { reservedFor, shortcutValue } = await import('./ShortcutRows');
const { initI18n, applyLocale } = await import('../shell/i18n');

let onChange: ReturnType<typeof vi.fn<(next: AppConfig) => void>>;

function show(config: AppConfig) {
  onChange = vi.fn<(next: AppConfig) => void>();
  render(<SettingsPanel config={config} onChange={onChange} onMigrateDataDir={vi.fn()} onClose={vi.fn()} />);
  fireEvent.click(screen.getByRole('button', { name: '快捷键配置' }));
}

const row = (setting: string) => document.querySelector(`[data-shortcut-setting="${setting}"]`) as HTMLElement;
const recordIn = (setting: string) => within(row(setting)).getAllByRole('button')[1];

function withoutDefaults(overrides: Partial<AppConfig> = {}): AppConfig {
  const config = { ...sampleConfig(), ...overrides } as Partial<AppConfig>;
  delete config.closeNotepadShortcut;
  delete config.captureShortcut;
  return config as AppConfig;
}

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(async () => {
  await applyLocale('zh-CN');
  ipc.invoke.mockReset();
  ipc.invoke.mockImplementation((command: string, args?: { shortcut?: string }) =>
    Promise.resolve(
      command === 'global_shortcut_check' ? { available: true, conflictType: 'none', message: `快捷键 ${args?.shortcut} 未检测到冲突` } : null,
    ),
  );
  ipc.listen.mockReset();
  ipc.listen.mockResolvedValue(() => {});
});
afterEach(cleanup);

describe('shortcut section of the settings panel', () => {
  it('shows the four rows in order, each with its help, and the shown defaults', () => {
    show(withoutDefaults({ globalShortcut: 'Ctrl+Alt+N', toggleVisibilityShortcut: '' }));
    const rows = [...document.querySelectorAll<HTMLElement>('[data-shortcut-setting]')];
    expect(rows.map((element) => element.dataset.shortcutSetting)).toEqual([
      'globalShortcut',
      'closeNotepadShortcut',
      'toggleVisibilityShortcut',
      'captureShortcut',
    ]);
    const labels = ['快捷记录快捷键', '关闭浮窗快捷键', '显示/隐藏窗口快捷键', '截图快捷键'];
    rows.forEach((element, index) => {
      expect(within(element).getByRole('button', { name: `${labels[index]}说明` })).toBeTruthy();
    });
    // Each record button is named by its setting and what it holds.
    for (const name of ['快捷记录快捷键 Ctrl+Alt+N', '关闭浮窗快捷键 Ctrl+X', '显示/隐藏窗口快捷键 未设置', '截图快捷键 Alt+Q']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }

    fireEvent.click(within(rows[1]).getByRole('button', { name: '关闭浮窗快捷键说明' }));
    expect(screen.getByRole('tooltip').textContent).toBe(
      '仅在编辑浮窗内生效，保存并关闭最新浮窗；Ctrl+X 有选中文本时优先剪切。清空后停用。',
    );
  });

  it.each([
    ['globalShortcut', ['Ctrl+X', 'Ctrl+Shift+H', 'Alt+Q']],
    ['closeNotepadShortcut', ['Ctrl+Alt+N', 'Ctrl+Shift+H', 'Alt+Q']],
    ['toggleVisibilityShortcut', ['Ctrl+Alt+N', 'Ctrl+X', 'Alt+Q']],
    ['captureShortcut', ['Ctrl+Alt+N', 'Ctrl+X', 'Ctrl+Shift+H']],
  ] as const)('%s is kept apart from the other three, defaults included', (key, others) => {
    const config = withoutDefaults({ toggleVisibilityShortcut: 'Ctrl+Shift+H' });
    expect([...reservedFor(config, key)].sort()).toEqual([...others].sort());
  });

  it('a cleared setting stays empty rather than falling back to its default', () => {
    expect(shortcutValue(sampleConfig({ closeNotepadShortcut: '' }), 'closeNotepadShortcut')).toBe('');
    expect(shortcutValue(sampleConfig({ captureShortcut: '' }), 'captureShortcut')).toBe('');
  });

  it('a recorded free combination replaces that one setting in the whole record', async () => {
    const config = sampleConfig({ toggleVisibilityShortcut: '' });
    show(config);
    fireEvent.click(recordIn('toggleVisibilityShortcut'));
    await act(async () => {});
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', code: 'KeyH', ctrlKey: true, shiftKey: true }));
    });
    await act(async () => {});
    expect(ipc.invoke).toHaveBeenCalledWith('global_shortcut_check', { shortcut: 'Ctrl+Shift+H' });
    expect(onChange).toHaveBeenCalledExactlyOnceWith({ ...config, toggleVisibilityShortcut: 'Ctrl+Shift+H' });
  });

  it.each([
    ['toggleVisibilityShortcut', { key: 'n', code: 'KeyN', ctrlKey: true, altKey: true }],
    ['globalShortcut', { key: 'q', code: 'KeyQ', altKey: true }],
    ['closeNotepadShortcut', { key: 'n', code: 'KeyN', ctrlKey: true, altKey: true }],
    ['captureShortcut', { key: 'x', code: 'KeyX', ctrlKey: true }],
  ] as const)('%s refuses the keys of another shortcut before any core check', async (setting, keys) => {
    show(withoutDefaults({ globalShortcut: 'Ctrl+Alt+N', toggleVisibilityShortcut: '' }));
    fireEvent.click(recordIn(setting));
    await act(async () => {});
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', keys));
    });
    await act(async () => {});
    expect(onChange).not.toHaveBeenCalled();
    expect(ipc.invoke.mock.calls.filter((call) => call[0] === 'global_shortcut_check')).toEqual([]);
    expect(within(row(setting)).getByRole('status').textContent).toBe('该快捷键已用于其他操作，请选择其他组合');
  });
});
