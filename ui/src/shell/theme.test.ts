import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, followSystemTheme } from './theme';

type ChangeListener = () => void;
let prefersDark = false;
let listeners: ChangeListener[] = [];

function installMatchMedia() {
  window.matchMedia = ((query: string) => ({
    media: query,
    get matches() {
      return prefersDark;
    },
    addEventListener: (_: string, listener: ChangeListener) => listeners.push(listener),
    removeEventListener: (_: string, listener: ChangeListener) => {
      listeners = listeners.filter((l) => l !== listener);
    },
  })) as unknown as typeof window.matchMedia;
}

function systemSwitches(dark: boolean) {
  prefersDark = dark;
  for (const listener of [...listeners]) listener();
}

const root = document.documentElement;

beforeEach(() => {
  vi.useFakeTimers();
  prefersDark = false;
  listeners = [];
  installMatchMedia();
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.classList.remove('theme-transition');
});
afterEach(() => {
  followSystemTheme('light');
  vi.useRealTimers();
});

describe('applyTheme', () => {
  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
  ])('option %s with the system dark=%s stores both keys and shows %s', (option, dark, resolved) => {
    prefersDark = dark;
    applyTheme(option);
    expect(localStorage.getItem('theme-option')).toBe(option);
    expect(localStorage.getItem('theme-resolved')).toBe(resolved);
    expect(root.getAttribute('data-theme')).toBe(resolved);
  });

  it('marks a change with the transition class for 400 ms', () => {
    root.setAttribute('data-theme', 'light');
    applyTheme('dark');
    expect(root.classList.contains('theme-transition')).toBe(true);
    vi.advanceTimersByTime(399);
    expect(root.classList.contains('theme-transition')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(root.classList.contains('theme-transition')).toBe(false);
  });

  it('applying the theme already shown adds no class but writes both keys again', () => {
    root.setAttribute('data-theme', 'dark');
    localStorage.setItem('theme-option', 'stale');
    applyTheme('dark');
    expect(root.classList.contains('theme-transition')).toBe(false);
    expect(localStorage.getItem('theme-option')).toBe('dark');
    expect(localStorage.getItem('theme-resolved')).toBe('dark');
  });

  it('two switches within 400 ms: the class goes 400 ms after the first', () => {
    root.setAttribute('data-theme', 'light');
    applyTheme('dark');
    vi.advanceTimersByTime(200);
    applyTheme('light');
    vi.advanceTimersByTime(200);
    expect(root.classList.contains('theme-transition')).toBe(false);
  });
});

describe('followSystemTheme', () => {
  it('follows the system only while the option is system', () => {
    applyTheme('system');
    followSystemTheme('system');
    systemSwitches(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.classList.contains('theme-transition')).toBe(true);

    applyTheme('light');
    const stop = followSystemTheme('light');
    systemSwitches(false);
    systemSwitches(true);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(listeners).toHaveLength(0);
    stop();
  });

  it('keeps at most one listener per page, and a stale stop function removes nothing', () => {
    const first = followSystemTheme('system');
    const second = followSystemTheme('system');
    expect(listeners).toHaveLength(1);
    first();
    expect(listeners).toHaveLength(1);
    second();
    expect(listeners).toHaveLength(0);
  });
});

describe('first-paint script of the entry page', () => {
  const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');
  const script = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? '';

  it('runs before any stylesheet or module', () => {
    const inline = html.indexOf('<script>');
    expect(inline).toBeGreaterThan(0);
    expect(inline).toBeLessThan(html.indexOf('<script type="module"'));
    expect(html).toContain('<html lang="zh-CN">');
  });

  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['Dark', false, 'light'],
  ])('stored %j with the system dark=%s paints %s', (stored, dark, expected) => {
    prefersDark = dark;
    if (stored !== null) localStorage.setItem('theme-option', stored);
    new Function(script)();
    expect(root.getAttribute('data-theme')).toBe(expected);
    expect(root.classList.contains('theme-transition')).toBe(false);
  });
});
