// Accelerator texts as the pages handle them: the settings panel records, shows and compares them,
// and the quick-note page matches its close shortcut against key events itself (it is no global
// hot key, so the core never sees it).

export type ShortcutPlatform = 'mac' | 'windows';

export interface ShortcutParts {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  key: string;
}

export type LocalShortcut = ShortcutParts;

export const windowsKeyLabels: Readonly<Record<string, string>> = {
  Control: 'Ctrl',
  Meta: 'Meta',
  Backspace: '←',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

export const macKeyLabels: Readonly<Record<string, string>> = {
  ...windowsKeyLabels,
  Alt: 'Option',
  Meta: 'Command',
};

// Combinations the editors and the window already answer to; a page-level shortcut must not
// take them over. Ctrl+X stays free on purpose: the close shortcut defaults to it and gives way
// to cutting while text is selected.
export const reservedOperationShortcuts: readonly string[] = [
  'Ctrl+S',
  'Meta+S',
  'Ctrl+A',
  'Meta+A',
  'Ctrl+C',
  'Meta+C',
  'Ctrl+V',
  'Meta+V',
  'Ctrl+Z',
  'Meta+Z',
  'Ctrl+Y',
  'Meta+Y',
  'Ctrl+Shift+Z',
  'Meta+Shift+Z',
  'Ctrl+F',
  'Meta+F',
  'Alt+F4',
  'Meta+Q',
];

const modifierNames = ['Control', 'Alt', 'Shift', 'Meta'] as const;
const modifierOrder: Record<ShortcutPlatform, readonly string[]> = {
  windows: ['Control', 'Alt', 'Shift', 'Meta'],
  mac: ['Meta', 'Alt', 'Control', 'Shift'],
};

export function detectShortcutPlatform(): ShortcutPlatform {
  const platform = typeof navigator === 'undefined' ? '' : navigator.platform ?? '';
  return /Mac|iPhone|iPad/.test(platform) ? 'mac' : 'windows';
}

export function splitShortcut(text: string, platform: ShortcutPlatform = 'windows'): ShortcutParts {
  const parts: ShortcutParts = { ctrl: false, alt: false, shift: false, meta: false, key: '' };
  for (const piece of text.split('+')) {
    switch (piece) {
      case 'Control':
      case 'Ctrl':
        parts.ctrl = true;
        break;
      case 'Alt':
      case 'Option':
        parts.alt = true;
        break;
      case 'Shift':
        parts.shift = true;
        break;
      case 'Meta':
      case 'Command':
        parts.meta = true;
        break;
      case 'Mod':
        if (platform === 'mac') parts.meta = true;
        else parts.ctrl = true;
        break;
      default:
        parts.key = piece;
    }
  }
  return parts;
}

export function formatShortcut(text: string, platform: ShortcutPlatform = 'windows'): string {
  const parts = splitShortcut(text, platform);
  const names =
    platform === 'mac'
      ? [parts.meta && 'Command', parts.alt && 'Option', parts.ctrl && 'Ctrl', parts.shift && 'Shift']
      : [parts.ctrl && 'Ctrl', parts.alt && 'Alt', parts.shift && 'Shift', parts.meta && 'Meta'];
  return [...names.filter((name): name is string => Boolean(name)), parts.key].join('+');
}

export function hasShortcutModifier(text: string): boolean {
  const parts = splitShortcut(text, 'windows');
  return parts.ctrl || parts.alt || parts.meta;
}

export function formatShortcutKeys(names: readonly string[], platform: ShortcutPlatform = 'windows'): string {
  const order = modifierOrder[platform];
  const isModifier = (name: string) => (modifierNames as readonly string[]).includes(name);
  const modifiers = names.filter(isModifier).sort((a, b) => order.indexOf(a) - order.indexOf(b));
  const others = names.filter((name) => !isModifier(name));
  const labels = platform === 'mac' ? macKeyLabels : windowsKeyLabels;
  return [...modifiers, ...others].map((name) => labels[name] ?? name).join(' + ');
}

const keyAliases: Readonly<Record<string, string>> = { ' ': 'space', esc: 'escape', return: 'enter' };

export function normalizeShortcutKey(name: string): string {
  const lower = name.toLowerCase();
  const trimmed = lower.trim();
  for (const prefix of ['key', 'digit']) {
    if (trimmed.startsWith(prefix)) {
      const rest = [...trimmed.slice(prefix.length)];
      if (rest.length === 1) return rest[0];
    }
  }
  return keyAliases[lower] ?? trimmed;
}

export function parseLocalShortcut(text: string | null | undefined): LocalShortcut | undefined {
  if (typeof text !== 'string') return undefined;
  const parsed: LocalShortcut = { ctrl: false, alt: false, shift: false, meta: false, key: '' };
  let keyPieces = 0;
  for (const raw of text.split('+')) {
    const piece = raw.trim().toLowerCase();
    switch (piece) {
      case 'ctrl':
      case 'control':
        parsed.ctrl = true;
        break;
      case 'alt':
      case 'option':
        parsed.alt = true;
        break;
      case 'shift':
        parsed.shift = true;
        break;
      case 'meta':
      case 'command':
      case 'super':
        parsed.meta = true;
        break;
      case 'mod':
      case 'commandorcontrol':
        if (detectShortcutPlatform() === 'mac') parsed.meta = true;
        else parsed.ctrl = true;
        break;
      default:
        parsed.key = normalizeShortcutKey(piece);
        keyPieces += 1;
    }
  }
  return keyPieces === 1 && parsed.key !== '' ? parsed : undefined;
}

export function shortcutsEqual(a: string | null | undefined, b: string | null | undefined): boolean {
  const left = parseLocalShortcut(a);
  const right = parseLocalShortcut(b);
  if (!left || !right) return false;
  return (
    left.ctrl === right.ctrl &&
    left.alt === right.alt &&
    left.shift === right.shift &&
    left.meta === right.meta &&
    left.key === right.key
  );
}

export interface ShortcutKeyEvent {
  key?: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
  repeat?: boolean;
}

export function matchesShortcutEvent(event: ShortcutKeyEvent, text: string | null | undefined): boolean {
  // Keys that build an input-method text or repeat a held key are typing, never the shortcut.
  if (event.isComposing || event.keyCode === 229 || event.repeat) return false;
  const shortcut = parseLocalShortcut(text);
  if (!shortcut) return false;
  if (
    event.ctrlKey !== shortcut.ctrl ||
    event.altKey !== shortcut.alt ||
    event.shiftKey !== shortcut.shift ||
    event.metaKey !== shortcut.meta
  ) {
    return false;
  }
  return normalizeShortcutKey(event.key ?? '') === shortcut.key || normalizeShortcutKey(event.code ?? '') === shortcut.key;
}

function isContentEditable(element: HTMLElement): boolean {
  if (element.isContentEditable) return true;
  // Document engines without editing support report false above; the attribute still tells.
  const editable = element.closest('[contenteditable]')?.getAttribute('contenteditable');
  return editable === '' || editable === 'true' || editable === 'plaintext-only';
}

export function hasActiveTextSelection(): boolean {
  const element = typeof document === 'undefined' ? null : document.activeElement;
  if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
    if (element.readOnly || element.disabled) return false;
    let start: number | null = null;
    let end: number | null = null;
    try {
      start = element.selectionStart;
      end = element.selectionEnd;
    } catch {
      // Input kinds without a text selection (number, email, ...) refuse to report one.
      return false;
    }
    return start !== null && end !== null && start !== end;
  }
  if (element instanceof HTMLElement && isContentEditable(element)) {
    return (window.getSelection()?.toString() ?? '') !== '';
  }
  return false;
}

export type LocalShortcutProblem = 'settings.shortcut.localNeedsModifier' | 'settings.shortcut.operationConflict';

export function validateLocalShortcut(
  text: string | null | undefined,
  extra: readonly string[] = [],
): LocalShortcutProblem | undefined {
  if (!text) return undefined;
  const parsed = parseLocalShortcut(text);
  if (!parsed || !(parsed.ctrl || parsed.alt || parsed.meta)) return 'settings.shortcut.localNeedsModifier';
  if ([...reservedOperationShortcuts, ...extra].some((reserved) => shortcutsEqual(text, reserved))) {
    return 'settings.shortcut.operationConflict';
  }
  return undefined;
}
