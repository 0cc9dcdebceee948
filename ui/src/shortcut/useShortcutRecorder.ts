import { useCallback, useEffect, useRef, useState } from 'react';
import { startShortcutRecording, stopShortcutRecording } from '../shell/commands';
import { listen } from '../shell/ipc';

// One key press reported by the core's keyboard hook while a global shortcut is recorded. The hook
// sees combinations that the desktop or another application would otherwise take before the page.
export interface HookKeyEvent {
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

export const SHORTCUT_HOOK_KEY_EVENT = 'shortcut-hook-key';

const MODIFIER_KEYS = ['Control', 'Alt', 'Shift', 'Meta'];

// With Ctrl held some layouts report punctuation as a control character; the physical key then
// names what was pressed.
const controlCharacterCodes: Readonly<Record<string, string>> = {
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
};

export function recordedKeyName(key: string, code: string | undefined): string {
  if (key === ' ') return 'Space';
  const characters = [...key];
  if (characters.length !== 1) return key;
  if (key.charCodeAt(0) < 32 && code) return controlCharacterCodes[code] ?? code;
  return key.toUpperCase();
}

export function buildRecordedAccelerator(ctrl: boolean, alt: boolean, shift: boolean, meta: boolean, key: string): string {
  const names: string[] = [];
  if (ctrl) names.push('Control');
  if (alt) names.push('Alt');
  if (shift) names.push('Shift');
  if (meta) names.push('Meta');
  names.push(key);
  return names.join('+');
}

export interface ShortcutRecorderOptions {
  /** Called with the recorded accelerator, or with the empty text when the user cleared it. */
  onRecord: (text: string) => void;
  useSystemHook?: boolean;
}

export interface ShortcutRecorder {
  isRecording: boolean;
  heldKeys: string[];
  startRecording: () => void;
  cancelRecording: () => void;
}

interface Session {
  done: boolean;
  useSystemHook: boolean;
  detach: () => void;
  unlisten?: () => void;
}

export function useShortcutRecorder({ onRecord, useSystemHook = true }: ShortcutRecorderOptions): ShortcutRecorder {
  const [isRecording, setIsRecording] = useState(false);
  const [heldKeys, setHeldKeys] = useState<string[]>([]);
  const sessionRef = useRef<Session | null>(null);
  const onRecordRef = useRef(onRecord);
  onRecordRef.current = onRecord;
  const mountedRef = useRef(true);

  // Ends a recording once: the first source to report decides, and every later report (from the
  // page or from the hook) finds the session done. The check of a recorded combination is sent
  // before the hook is stopped, so the core answers it while its own shortcuts are still released.
  const end = useCallback((session: Session, text: string | undefined) => {
    if (session.done) return;
    session.done = true;
    session.detach();
    session.unlisten?.();
    session.unlisten = undefined;
    if (sessionRef.current === session) {
      sessionRef.current = null;
      if (mountedRef.current) {
        setIsRecording(false);
        setHeldKeys([]);
      }
    }
    if (text !== undefined) onRecordRef.current(text);
    if (session.useSystemHook) {
      stopShortcutRecording().catch((error: unknown) => console.error('stop_shortcut_recording failed', error));
    }
  }, []);

  const startRecording = useCallback(() => {
    if (sessionRef.current) end(sessionRef.current, undefined);
    let held: string[] = [];
    const showHeld = (next: string[]) => {
      held = next;
      if (mountedRef.current) setHeldKeys(next);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (session.done) return;
      const key = event.key ?? '';
      const isModifier = MODIFIER_KEYS.includes(key);
      const name = isModifier ? key : recordedKeyName(key, event.code);
      if (!held.includes(name)) showHeld([...held, name]);
      if (isModifier) return;
      event.preventDefault();
      if (key === 'Escape') end(session, undefined);
      else if (key === 'Delete' || key === 'Backspace') end(session, '');
      else end(session, buildRecordedAccelerator(event.ctrlKey, event.altKey, event.shiftKey, event.metaKey, name));
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (session.done) return;
      const key = event.key ?? '';
      const name = MODIFIER_KEYS.includes(key) ? key : recordedKeyName(key, event.code);
      if (held.includes(name)) showHeld(held.filter((item) => item !== name));
    };
    const onBlur = () => {
      if (!session.done && held.length > 0) showHeld([]);
    };
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);
    const session: Session = {
      done: false,
      useSystemHook,
      detach: () => {
        document.removeEventListener('keydown', onKeyDown);
        document.removeEventListener('keyup', onKeyUp);
        window.removeEventListener('blur', onBlur);
      },
    };
    sessionRef.current = session;
    setIsRecording(true);
    setHeldKeys([]);

    if (!useSystemHook) return;
    listen<HookKeyEvent>(SHORTCUT_HOOK_KEY_EVENT, ({ payload }) => {
      if (session.done || !payload || typeof payload.key !== 'string') return;
      if (payload.key === 'Escape') end(session, undefined);
      else if (payload.key === 'Delete' || payload.key === 'Backspace') end(session, '');
      else {
        end(
          session,
          buildRecordedAccelerator(!!payload.ctrl, !!payload.alt, !!payload.shift, !!payload.meta, payload.key),
        );
      }
    }).then(
      (unlisten) => {
        // Recording may have ended while the subscription was on its way; then the hook is never
        // started (the stop has been sent already).
        if (session.done) {
          unlisten();
          return;
        }
        session.unlisten = unlisten;
        startShortcutRecording().catch((error: unknown) => console.error('start_shortcut_recording failed', error));
      },
      (error: unknown) => console.error('listening for shortcut-hook-key failed', error),
    );
  }, [end, useSystemHook]);

  const cancelRecording = useCallback(() => {
    if (sessionRef.current) end(sessionRef.current, undefined);
  }, [end]);

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      if (sessionRef.current) end(sessionRef.current, undefined);
    };
  }, [end]);

  return { isRecording, heldKeys, startRecording, cancelRecording };
}
