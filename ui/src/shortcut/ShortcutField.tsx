import './shortcut.css';
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, CloseIcon, cx } from '../kit';
import { checkGlobalShortcut } from '../shell/commands';
import { translateBackendError } from '../shell/errors';
import {
  detectShortcutPlatform,
  formatShortcut,
  formatShortcutKeys,
  hasShortcutModifier,
  shortcutsEqual,
  validateLocalShortcut,
} from './localShortcut';
import { useShortcutRecorder } from './useShortcutRecorder';

export type ShortcutFieldStatus = 'idle' | 'checking' | 'ok' | 'warning' | 'error';

type StatusMessage =
  | { kind: 'key'; key: string; params?: Record<string, string> }
  | { kind: 'core'; text: string }
  | { kind: 'error'; error: unknown };

export interface ShortcutFieldProps {
  /** The stored accelerator; the empty text means the shortcut is switched off. */
  value: string;
  onChange: (value: string) => void;
  /** True for the shortcut that only the quick-note window handles itself. */
  local?: boolean;
  /** The other shortcut settings, which this one may not equal. */
  reservedShortcuts?: readonly string[];
  id?: string;
  'aria-labelledby'?: string;
}

export const STATUS_RESET_MS = 3000;

const statusTone: Record<ShortcutFieldStatus, string> = {
  idle: 'text-ink-faint',
  checking: 'text-ink-faint',
  ok: 'text-green-600',
  warning: 'text-red-600',
  error: 'text-red-600',
};

export function ShortcutField({
  value,
  onChange,
  local = false,
  reservedShortcuts = [],
  id,
  'aria-labelledby': labelledBy,
}: ShortcutFieldProps) {
  const { t } = useTranslation();
  const platform = detectShortcutPlatform();
  const [status, setStatusState] = useState<ShortcutFieldStatus>('idle');
  const [message, setMessage] = useState<StatusMessage | null>(null);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const valueId = useId();
  const hintId = useId();
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const reservedRef = useRef(reservedShortcuts);
  reservedRef.current = reservedShortcuts;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const nextGeneration = () => {
    generation.current += 1;
    return generation.current;
  };

  // Each status stays for a while and then gives way to "idle", unless something newer has
  // replaced it by then. "checking" lasts as long as the check does: the field must not look
  // ready for a new check while the core has not answered the last one.
  const setStatus = useCallback((next: ShortcutFieldStatus, nextMessage: StatusMessage | null) => {
    if (!mounted.current) return;
    setStatusState(next);
    setMessage(nextMessage);
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (next === 'checking') return;
    const owner = generation.current;
    const handle = setTimeout(() => {
      if (!mounted.current || timer.current !== handle || generation.current !== owner) return;
      timer.current = null;
      setStatusState('idle');
      setMessage(null);
    }, STATUS_RESET_MS);
    timer.current = handle;
  }, []);

  const showCleared = useCallback(() => {
    nextGeneration();
    setStatus('idle', { kind: 'key', key: 'settings.shortcut.cleared' });
  }, [setStatus]);

  const checkShortcut = useCallback(
    (text: string, save: boolean) => {
      if (!text) {
        showCleared();
        return;
      }
      const reserved = reservedRef.current;
      const problem = local
        ? validateLocalShortcut(text, reserved)
        : reserved.some((other) => shortcutsEqual(text, other))
          ? 'settings.shortcut.operationConflict'
          : undefined;
      if (problem || local) {
        nextGeneration();
        if (problem) setStatus('warning', { kind: 'key', key: problem });
        else {
          setStatus('ok', { kind: 'key', key: 'settings.shortcut.available' });
          if (save) onChangeRef.current(text);
        }
        return;
      }
      const owner = nextGeneration();
      setStatus('checking', null);
      checkGlobalShortcut(text).then(
        (answer) => {
          if (!mounted.current || generation.current !== owner) return;
          const shown: StatusMessage = answer.message
            ? { kind: 'core', text: answer.message }
            : { kind: 'key', key: `settings.shortcut.conflict.${answer.conflictType}`, params: { shortcut: text } };
          if (answer.available) {
            setStatus('ok', shown);
            if (save) onChangeRef.current(text);
          } else {
            setStatus('warning', shown);
          }
        },
        (error: unknown) => {
          if (!mounted.current || generation.current !== owner) return;
          const empty = error === undefined || error === null || error === '';
          setStatus(
            'error',
            empty ? { kind: 'key', key: 'settings.shortcut.checkFailed' } : { kind: 'error', error },
          );
        },
      );
    },
    [local, setStatus, showCleared],
  );

  const onRecord = useCallback(
    (text: string) => {
      if (text === '') {
        onChangeRef.current('');
        showCleared();
      } else if (hasShortcutModifier(text)) {
        checkShortcut(formatShortcut(text, detectShortcutPlatform()), true);
      } else {
        nextGeneration();
        setStatus('warning', { kind: 'key', key: 'settings.shortcut.needsModifier' });
      }
    },
    [checkShortcut, setStatus, showCleared],
  );

  const { isRecording, heldKeys, startRecording, cancelRecording } = useShortcutRecorder({
    onRecord,
    useSystemHook: !local,
  });

  useEffect(() => {
    if (!isRecording) return;
    const onPress = (event: MouseEvent) => {
      if (rootRef.current && event.target instanceof Node && rootRef.current.contains(event.target)) return;
      cancelRecording();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [isRecording, cancelRecording]);

  const record = () => {
    if (isRecording) return;
    nextGeneration();
    setStatus('idle', null);
    startRecording();
  };

  const clear = () => {
    cancelRecording();
    onChangeRef.current('');
    showCleared();
  };

  const messageText = (() => {
    if (!message) return '';
    if (message.kind === 'key') return t(message.key, message.params ?? {});
    if (message.kind === 'core') return translateBackendError(message.text, t);
    return translateBackendError(message.error, t);
  })();

  const checking = status === 'checking';
  const recordLabel = isRecording
    ? heldKeys.length > 0
      ? formatShortcutKeys(heldKeys, platform)
      : t('settings.shortcut.pressHint')
    : value || t('settings.shortcut.notSet');
  const recordHint = isRecording ? t('settings.shortcut.cancelHint') : t('settings.shortcut.clickToRecord');

  return (
    <div ref={rootRef} className="shortcut-field space-y-1" data-shortcut-field={id}>
      <div className="flex items-center gap-1.5">
        <Button
          size="small"
          type={isRecording ? 'primary' : 'default'}
          className="shortcut-record min-w-0 flex-1"
          // The setting's name first, then what the button shows now.
          aria-labelledby={labelledBy ? `${labelledBy} ${valueId}` : undefined}
          aria-describedby={hintId}
          aria-pressed={isRecording}
          data-recording={isRecording ? 'true' : undefined}
          onClick={record}
        >
          <span id={valueId} className={cx('shortcut-value', !isRecording && value && 'font-mono text-[12.5px]', !value && !isRecording && 'text-ink-faint')}>
            {recordLabel}
          </span>
          <span id={hintId} className="shrink-0 text-[11px] opacity-70">
            {recordHint}
          </span>
        </Button>
        <Button
          size="small"
          className="shortcut-clear ai-pill-btn shrink-0"
          title={t('settings.shortcut.clear')}
          aria-label={t('settings.shortcut.clear')}
          disabled={!value || isRecording}
          onClick={clear}
        >
          <CloseIcon size={9} />
        </Button>
        <Button
          size="small"
          className="shortcut-check ai-pill-btn shrink-0"
          disabled={!value || checking || isRecording}
          aria-busy={checking}
          onClick={() => checkShortcut(value, false)}
        >
          {checking ? t('settings.shortcut.checkingShort') : t('settings.shortcut.check')}
        </Button>
      </div>
      <div role="status" data-status={status} className={cx('min-h-4 text-[11.5px] leading-snug', statusTone[status])}>
        {messageText}
      </div>
    </div>
  );
}

export default ShortcutField;
