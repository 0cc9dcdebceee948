import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  detectShortcutPlatform,
  formatShortcut,
  formatShortcutKeys,
  hasActiveTextSelection,
  hasShortcutModifier,
  matchesShortcutEvent,
  normalizeShortcutKey,
  parseLocalShortcut,
  reservedOperationShortcuts,
  shortcutsEqual,
  splitShortcut,
  validateLocalShortcut,
  type ShortcutKeyEvent,
  type ShortcutPlatform,
} from './localShortcut';

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('detectShortcutPlatform', () => {
  it.each([
    ['MacIntel', 'mac'],
    ['iPhone', 'mac'],
    ['iPad', 'mac'],
    ['Linux x86_64', 'windows'],
    ['Win32', 'windows'],
    ['', 'windows'],
  ])('%j is %s', (platform, expected) => {
    onPlatform(platform);
    expect(detectShortcutPlatform()).toBe(expected);
  });
});

describe('splitShortcut and formatShortcut', () => {
  it.each<[string, ShortcutPlatform, { ctrl: boolean; alt: boolean; shift: boolean; meta: boolean; key: string }]>([
    ['Control+Shift+K', 'windows', { ctrl: true, alt: false, shift: true, meta: false, key: 'K' }],
    ['Ctrl+Alt+N', 'windows', { ctrl: true, alt: true, shift: false, meta: false, key: 'N' }],
    ['Option+Command+P', 'mac', { ctrl: false, alt: true, shift: false, meta: true, key: 'P' }],
    ['Mod+S', 'windows', { ctrl: true, alt: false, shift: false, meta: false, key: 'S' }],
    ['Mod+S', 'mac', { ctrl: false, alt: false, shift: false, meta: true, key: 'S' }],
    // Case-sensitive and untrimmed: these pieces are keys, and the last key wins.
    ['ctrl+K', 'windows', { ctrl: false, alt: false, shift: false, meta: false, key: 'K' }],
    [' Ctrl+K', 'windows', { ctrl: false, alt: false, shift: false, meta: false, key: 'K' }],
    ['Ctrl+A+B', 'windows', { ctrl: true, alt: false, shift: false, meta: false, key: 'B' }],
    ['Ctrl+Shift', 'windows', { ctrl: true, alt: false, shift: true, meta: false, key: '' }],
  ])('splits %j on %s', (text, platform, expected) => {
    expect(splitShortcut(text, platform)).toEqual(expected);
  });

  it.each<[string, ShortcutPlatform, string]>([
    ['Control+Shift+K', 'windows', 'Ctrl+Shift+K'],
    ['Shift+Meta+Alt+Control+F5', 'windows', 'Ctrl+Alt+Shift+Meta+F5'],
    ['Control+Alt+Meta+K', 'mac', 'Command+Option+Ctrl+K'],
    ['Shift+Control+K', 'mac', 'Ctrl+Shift+K'],
    ['Mod+Alt+N', 'windows', 'Ctrl+Alt+N'],
    ['Mod+Alt+N', 'mac', 'Command+Option+N'],
    ['Ctrl+Shift', 'windows', 'Ctrl+Shift+'],
    ['Q', 'windows', 'Q'],
  ])('formats %j on %s as %j', (text, platform, expected) => {
    expect(formatShortcut(text, platform)).toBe(expected);
  });

  it('formats on Windows when no platform is given', () => {
    expect(formatShortcut('Meta+Control+K')).toBe('Ctrl+Meta+K');
  });

  it.each([
    ['Control+K', true],
    ['Alt+Q', true],
    ['Meta+K', true],
    ['Command+K', true],
    ['Mod+K', true],
    ['Shift+K', false],
    ['K', false],
    ['', false],
  ])('hasShortcutModifier(%j) is %s', (text, expected) => {
    expect(hasShortcutModifier(text)).toBe(expected);
  });
});

describe('formatShortcutKeys', () => {
  it.each<[string[], ShortcutPlatform, string]>([
    [['Shift', 'Control'], 'windows', 'Ctrl + Shift'],
    [['K', 'Meta', 'Alt', 'Control', 'Shift'], 'windows', 'Ctrl + Alt + Shift + Meta + K'],
    [['K', 'Meta', 'Alt', 'Control', 'Shift'], 'mac', 'Command + Option + Ctrl + Shift + K'],
    [['Backspace', 'ArrowLeft', 'ArrowUp', 'ArrowDown', 'ArrowRight'], 'windows', '← + ← + ↑ + ↓ + →'],
    [['F5', 'Enter'], 'windows', 'F5 + Enter'],
    [[], 'windows', ''],
  ])('%j on %s shows %j', (names, platform, expected) => {
    expect(formatShortcutKeys(names, platform)).toBe(expected);
  });
});

describe('normalizeShortcutKey', () => {
  it.each([
    ['KeyX', 'x'],
    ['Digit1', '1'],
    [' KeyA ', 'a'],
    ['X', 'x'],
    [' ', 'space'],
    ['Esc', 'escape'],
    ['Return', 'enter'],
    ['Escape', 'escape'],
    ['Numpad1', 'numpad1'],
    ['Key', 'key'],
    ['KeyAB', 'keyab'],
    ['  F5 ', 'f5'],
  ])('%j gives %j', (name, expected) => {
    expect(normalizeShortcutKey(name)).toBe(expected);
  });
});

describe('parseLocalShortcut and shortcutsEqual', () => {
  it.each([
    ['Ctrl+X', { ctrl: true, alt: false, shift: false, meta: false, key: 'x' }],
    [' control + shift + keyz ', { ctrl: true, alt: false, shift: true, meta: false, key: 'z' }],
    ['Option+Command+Digit3', { ctrl: false, alt: true, shift: false, meta: true, key: '3' }],
    ['Super+Q', { ctrl: false, alt: false, shift: false, meta: true, key: 'q' }],
    ['CommandOrControl+N', { ctrl: true, alt: false, shift: false, meta: false, key: 'n' }],
    ['Mod+N', { ctrl: true, alt: false, shift: false, meta: false, key: 'n' }],
    ['Shift+Q', { ctrl: false, alt: false, shift: true, meta: false, key: 'q' }],
    ['Alt+Esc', { ctrl: false, alt: true, shift: false, meta: false, key: 'escape' }],
    // Only Mod and CommandOrControl stand for the platform's command key here.
    ['CmdOrCtrl+N', undefined],
    ['Cmd+N', undefined],
    ['Ctrl+', undefined],
    ['Ctrl+A+B', undefined],
    ['Ctrl', undefined],
    ['', undefined],
  ])('%j parses to %j', (text, expected) => {
    onPlatform('Win32');
    expect(parseLocalShortcut(text)).toEqual(expected);
  });

  it('takes Mod and CommandOrControl as Command on a Mac', () => {
    onPlatform('MacIntel');
    expect(parseLocalShortcut('Mod+N')).toEqual({ ctrl: false, alt: false, shift: false, meta: true, key: 'n' });
    expect(parseLocalShortcut('commandorcontrol+N')?.meta).toBe(true);
  });

  it.each([
    ['Ctrl+Q', 'ctrl+q', true],
    ['Control+Shift+K', 'Ctrl+Shift+K', true],
    ['Ctrl+Alt+Digit1', 'Alt+Ctrl+1', true],
    ['Ctrl+X', 'Ctrl+Shift+X', false],
    ['Alt+Q', 'Meta+Q', false],
    ['Ctrl+', 'Ctrl+', false],
    ['', '', false],
    ['Ctrl+K', undefined, false],
  ])('shortcutsEqual(%j, %j) is %s', (a, b, expected) => {
    expect(shortcutsEqual(a, b)).toBe(expected);
  });
});

describe('matchesShortcutEvent', () => {
  const press = (key: string, code: string, mods: Partial<ShortcutKeyEvent> = {}): ShortcutKeyEvent => ({
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  it.each<[string, ShortcutKeyEvent, string, boolean]>([
    ['Ctrl with X', press('x', 'KeyX', { ctrlKey: true }), 'Ctrl+X', true],
    ['Ctrl with X on another layout', press('ч', 'KeyX', { ctrlKey: true }), 'Ctrl+X', true],
    ['Ctrl+Shift+X against Ctrl+X', press('X', 'KeyX', { ctrlKey: true, shiftKey: true }), 'Ctrl+X', false],
    ['Ctrl+X without Ctrl', press('x', 'KeyX'), 'Ctrl+X', false],
    ['keypad 1', press('1', 'Numpad1', { ctrlKey: true }), 'Ctrl+1', true],
    ['main 1', press('1', 'Digit1', { ctrlKey: true }), 'Ctrl+1', true],
    ['Alt+Escape', press('Escape', 'Escape', { altKey: true }), 'Alt+Esc', true],
    ['during composition', press('x', 'KeyX', { ctrlKey: true, isComposing: true }), 'Ctrl+X', false],
    ['key code 229', press('x', 'KeyX', { ctrlKey: true, keyCode: 229 }), 'Ctrl+X', false],
    ['auto-repeat', press('x', 'KeyX', { ctrlKey: true, repeat: true }), 'Ctrl+X', false],
    ['no shortcut', press('x', 'KeyX', { ctrlKey: true }), '', false],
    ['unparsable shortcut', press('x', 'KeyX', { ctrlKey: true }), 'Ctrl+A+X', false],
  ])('%s', (_name, event, text, expected) => {
    expect(matchesShortcutEvent(event, text)).toBe(expected);
  });

  it('reads a real KeyboardEvent', () => {
    const event = new KeyboardEvent('keydown', { key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true });
    expect(matchesShortcutEvent(event, 'Ctrl+Alt+Q')).toBe(true);
    expect(matchesShortcutEvent(event, 'Ctrl+Q')).toBe(false);
  });
});

describe('hasActiveTextSelection', () => {
  function focused(html: string, select?: (element: HTMLElement) => void) {
    document.body.innerHTML = html;
    const element = document.body.firstElementChild as HTMLElement;
    element.focus();
    select?.(element);
    return element;
  }
  const range = (start: number, end: number) => (element: HTMLElement) =>
    (element as HTMLInputElement).setSelectionRange(start, end);

  it.each<[string, string, ((element: HTMLElement) => void) | undefined, boolean]>([
    ['text area with a selection', '<textarea>hello</textarea>', range(1, 3), true],
    ['text area with a caret only', '<textarea>hello</textarea>', range(2, 2), false],
    ['text input with a selection', '<input value="hello">', range(0, 5), true],
    ['read-only input', '<input readonly value="hello">', range(0, 5), false],
    ['search input with a selection', '<input type="search" value="hello">', range(0, 2), true],
    ['checkbox', '<input type="checkbox">', undefined, false],
    ['button', '<button>x</button>', undefined, false],
  ])('%s', (_name, html, select, expected) => {
    focused(html, select);
    expect(hasActiveTextSelection()).toBe(expected);
  });

  it('a disabled text area cannot hold the focus and so has no selection', () => {
    document.body.innerHTML = '<textarea disabled>hello</textarea>';
    expect(hasActiveTextSelection()).toBe(false);
  });

  it('reads the window selection inside editable content', () => {
    const element = focused('<div contenteditable="true" tabindex="0">some text</div>');
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    expect(hasActiveTextSelection()).toBe(false);
    const selected = document.createRange();
    selected.setStart(element.firstChild!, 0);
    selected.setEnd(element.firstChild!, 4);
    selection.addRange(selected);
    expect(hasActiveTextSelection()).toBe(true);
  });
});

describe('validateLocalShortcut', () => {
  it.each<[string | undefined, string[], string | undefined]>([
    ['', [], undefined],
    [undefined, [], undefined],
    ['Ctrl+X', [], undefined],
    ['Alt+W', [], undefined],
    ['Shift+Q', [], 'settings.shortcut.localNeedsModifier'],
    ['Q', [], 'settings.shortcut.localNeedsModifier'],
    ['Ctrl+', [], 'settings.shortcut.localNeedsModifier'],
    ['Ctrl+C', [], 'settings.shortcut.operationConflict'],
    ['control+shift+z', [], 'settings.shortcut.operationConflict'],
    ['Ctrl+Q', ['ctrl+q'], 'settings.shortcut.operationConflict'],
    ['Ctrl+Q', ['Ctrl+Shift+Q', ''], undefined],
  ])('%j with %j gives %j', (text, extra, expected) => {
    expect(validateLocalShortcut(text, extra)).toBe(expected);
  });

  it('refuses every reserved operation and leaves Ctrl+X free', () => {
    expect(reservedOperationShortcuts).toHaveLength(18);
    for (const reserved of reservedOperationShortcuts) {
      expect(validateLocalShortcut(reserved)).toBe('settings.shortcut.operationConflict');
    }
    expect(reservedOperationShortcuts).not.toContain('Ctrl+X');
  });
});
