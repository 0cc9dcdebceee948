import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from './i18n';
import { showToast, ToastStack } from './toast';
import { setBridge } from './ipc';
import { deliverEvent, installFakeCore, type FakePadCore } from '../test-support/fakeCore';

beforeAll(async () => {
  await initI18n('zh-CN');
});
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const messages = () => screen.queryAllByRole('alert').map((toast) => toast.textContent);

describe('toast stack', () => {
  it('renders nothing while empty and shows an error toast by default', () => {
    const { container } = render(<ToastStack />);
    expect(container.innerHTML).toBe('');
    act(() => showToast('保存失败'));
    expect(screen.getByRole('alert').dataset.toastType).toBe('error');
    expect(messages()).toEqual(['保存失败']);
  });

  it('keeps the newest five, dropping the oldest at once', () => {
    render(<ToastStack />);
    act(() => {
      for (let i = 1; i <= 6; i += 1) showToast(`m${i}`, 'info');
    });
    expect(messages()).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
  });

  it('plays the exit after 5000 ms and removes the toast 200 ms later', () => {
    render(<ToastStack />);
    act(() => showToast('稍后消失', 'warning'));
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByRole('alert').className).toContain('toast-enter');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('alert').className).toContain('toast-exit');
    act(() => vi.advanceTimersByTime(199));
    expect(messages()).toEqual(['稍后消失']);
    act(() => vi.advanceTimersByTime(1));
    expect(messages()).toEqual([]);
  });

  it('closes 200 ms after its close button is clicked, and the 5 s timer no longer fires', () => {
    render(<ToastStack />);
    act(() => showToast('a'));
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(screen.getByRole('alert').className).toContain('toast-exit');
    act(() => vi.advanceTimersByTime(200));
    expect(messages()).toEqual([]);
    act(() => showToast('b'));
    act(() => vi.advanceTimersByTime(3900));
    expect(messages()).toEqual(['b']);
  });

  it('shows a message carrying markup as text', () => {
    render(<ToastStack />);
    act(() => showToast('<img src=x onerror="window.hacked=1"> 文件.md'));
    expect(screen.getByRole('alert').querySelector('img')).toBeNull();
    expect(messages()).toEqual(['<img src=x onerror="window.hacked=1"> 文件.md']);
  });

  it('loses toasts shown while no stack is mounted', () => {
    act(() => showToast('lost'));
    render(<ToastStack />);
    expect(messages()).toEqual([]);
  });
});

describe('toast stack under always-on-top windows', () => {
  const stack = () => document.querySelector<HTMLElement>('.toast-stack')!;
  beforeEach(() => {
    installFakeCore({ calls: [], handle: () => null } as unknown as FakePadCore, 'main');
    // jsdom lays nothing out: the stack measures 300 × 100 in a 1024 × 768 window.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('toast-stack')
        ? ({ x: 0, y: 0, left: 0, top: 0, width: 300, height: 100, right: 300, bottom: 100 } as DOMRect)
        : ({ x: 0, y: 0, left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0 } as DOMRect);
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    setBridge(null);
  });

  it('moves off a window the shell reports over its corner, and back once it has gone', async () => {
    render(<ToastStack />);
    await act(async () => {});
    act(() => showToast('covered?'));
    expect(stack().dataset.toastPlace).toBe('usual');
    act(() => deliverEvent('velm://covered', { windows: [{ x: 700, y: 20, width: 320, height: 260 }] }, 'main'));
    expect(stack().dataset.toastPlace).toBe('moved');
    expect([stack().style.left, stack().style.top]).toEqual(['16px', '48px']);
    act(() => deliverEvent('velm://covered', { windows: [] }, 'main'));
    expect(stack().dataset.toastPlace).toBe('usual');
    expect(stack().style.left).toBe('');
  });
});
