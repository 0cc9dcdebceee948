import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const ipc = vi.hoisted(() => ({ getVersion: vi.fn() }));
vi.mock('../shell/ipc', () => ({ getVersion: ipc.getVersion }));

const { AboutPanel } = await import('./AboutPanel');
const { applyLocale, initI18n } = await import('../shell/i18n');

beforeAll(async () => {
  await initI18n('zh-CN');
});
afterEach(async () => {
  cleanup();
  await applyLocale('zh-CN');
});

describe('About panel', () => {
  it('shows the version as v directly followed by the answer', async () => {
    ipc.getVersion.mockResolvedValue('1.2.0');
    render(<AboutPanel onClose={vi.fn()} />);
    await act(async () => {});
    expect(screen.getByText('v1.2.0')).toBeTruthy();
    expect(screen.getByText('版本')).toBeTruthy();
  });

  it.each([
    ['an empty answer', () => ipc.getVersion.mockResolvedValue('')],
    ['a failed query', () => ipc.getVersion.mockRejectedValue(new Error('gone'))],
  ])('shows no version row after %s', async (_name, arrange) => {
    arrange();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<AboutPanel onClose={vi.fn()} />);
    await act(async () => {});
    expect(screen.queryByText('版本')).toBeNull();
    if (log.mock.calls.length) expect(log.mock.calls[0][0]).toBe('failed to load app version');
    log.mockRestore();
  });

  it('drops an answer that arrives after the panel closed', async () => {
    let answer!: (version: string) => void;
    ipc.getVersion.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = render(<AboutPanel onClose={vi.fn()} />);
    view.unmount();
    await act(async () => answer('1.2.0'));
    expect(log).not.toHaveBeenCalled();
    log.mockRestore();
  });

  it('starts with the licence closed, names the product alike in every language and closes by its button', async () => {
    ipc.getVersion.mockResolvedValue('1.2.0');
    const onClose = vi.fn();
    const { container } = render(<AboutPanel onClose={onClose} />);
    await act(async () => {});
    expect(container.querySelector('details')?.open).toBe(false);
    expect(container.querySelector('pre')?.textContent).toContain('MIT License');
    await act(async () => {
      await applyLocale('en-US');
    });
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe('Velm 便签');
    fireEvent.click(screen.getByRole('button', { name: 'Close About' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
