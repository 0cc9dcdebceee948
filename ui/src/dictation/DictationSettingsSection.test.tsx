import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, fakeListen } from '../test-support/dictationFakes';

const toast = vi.hoisted(() => ({ showToast: vi.fn() }));
vi.mock('../shell/commands', () => fake.commands);
vi.mock('../shell/ipc', () => ({ listen: fakeListen, invoke: vi.fn() }));
vi.mock('../shell/toast', () => toast);

const { DictationSettingsSection } = await import('./DictationSettingsSection');
const { initI18n, applyLocale } = await import('../shell/i18n');

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: '保存' }) as HTMLButtonElement;
const clearButton = () => screen.getByRole('button', { name: '清除' }) as HTMLButtonElement;

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => {
  fake.reset();
  toast.showToast.mockClear();
});
afterEach(() => cleanup());

// The first render in a fresh worker loads the kit and the translations; a loaded machine needs time.
describe('DictationSettingsSection', { timeout: 30000 }, () => {
  it('with an account stored shows the AppID, never the key, and wants both again to save', async () => {
    fake.commands.getDictationConfig.mockResolvedValueOnce({ configured: true, appId: '5f3a9c21' });
    render(<DictationSettingsSection />);
    await flush();
    expect(screen.getByText('已配置')).toBeTruthy();
    expect(input('appId').value).toBe('5f3a9c21');
    expect(input('apiKey').value).toBe('');
    expect(input('apiKey').placeholder).toBe('重新填写以替换');
    expect(input('apiKey').type).toBe('password');
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(input('apiKey'), { target: { value: 'key' } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(input('apiSecret'), { target: { value: ' secret ' } });
    expect(saveButton().disabled).toBe(false);
    expect(clearButton().disabled).toBe(false);

    fireEvent.submit(saveButton().closest('form') as HTMLFormElement);
    await flush();
    expect(fake.commands.saveDictationConfig).toHaveBeenCalledWith('5f3a9c21', 'key', 'secret');
    expect(input('apiKey').value).toBe('');
    expect(input('apiSecret').value).toBe('');
    expect(toast.showToast).toHaveBeenCalledWith('语音配置已保存', 'info');
  });

  it('a refused save shows its own text and keeps what was typed', async () => {
    render(<DictationSettingsSection />);
    await flush();
    expect(screen.getByText('未配置')).toBeTruthy();
    expect(clearButton().disabled).toBe(true);
    fake.commands.saveDictationConfig.mockRejectedValueOnce('请填写有效的 AppID、APIKey 和 APISecret');
    fireEvent.change(input('appId'), { target: { value: 'a b' } });
    fireEvent.change(input('apiKey'), { target: { value: 'k' } });
    fireEvent.change(input('apiSecret'), { target: { value: 's' } });
    fireEvent.submit(saveButton().closest('form') as HTMLFormElement);
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('保存失败，请检查配置和系统凭据库');
    expect(input('apiKey').value).toBe('k');
    expect(screen.getByText('未配置')).toBeTruthy();
  });

  it('clears, and shows its own texts for failed loads and clears in English', async () => {
    fake.commands.getDictationConfig.mockResolvedValueOnce({ configured: true, appId: 'A1' });
    render(<DictationSettingsSection />);
    await flush();
    fireEvent.click(clearButton());
    await flush();
    expect(fake.commands.clearDictationConfig).toHaveBeenCalled();
    expect(screen.getByText('未配置')).toBeTruthy();
    expect(input('appId').value).toBe('');
    expect(toast.showToast).toHaveBeenCalledWith('语音配置已清除', 'info');
    cleanup();

    await applyLocale('en-US');
    try {
      fake.commands.getDictationConfig.mockRejectedValueOnce('无法读取系统凭据库');
      render(<DictationSettingsSection />);
      await flush();
      expect(screen.getByRole('alert').textContent).toBe('Unable to read dictation settings');
      expect(screen.getByText('Not configured')).toBeTruthy();
    } finally {
      await applyLocale('zh-CN');
    }
  });
});
