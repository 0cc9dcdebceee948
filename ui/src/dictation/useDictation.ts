// One dictation attempt per hook, from the press to the inserted text: the microphone, the core
// session, the chain of audio chunks, the release and the session's updates.

import { useCallback, useEffect, useRef, useState } from 'react';
import { cancelDictation, endDictation, sendDictationAudio, startDictation } from '../shell/commands';
import { listen } from '../shell/ipc';
import type { DictationCaptureHandle } from './capture';
import {
  DICTATION_TEXT_TOO_LONG,
  DictationGuard,
  dictationErrorMessage,
  type DictationSelection,
  type DictationUpdate,
} from './text';

export const AUTO_STOP_MS = 30000;
export const MAX_IN_FLIGHT_BYTES = 393216;

export type DictationStatus = 'idle' | 'starting' | 'recording' | 'stopping';

/** A field target (the long press); none for the hold-to-speak button. */
export interface DictationFieldTarget {
  value: string;
  selection: DictationSelection;
  getValue(): string;
  isValid(): boolean;
  onChange(value: string): void;
}

export interface UseDictationOptions {
  value?: string;
  onChange?: (value: string) => void;
  disabled?: boolean;
}

export interface DictationControls {
  status: DictationStatus;
  preview: string;
  /** The last failure: a core or page message, or DICTATION_TEXT_TOO_LONG; empty when none. */
  message: string;
  busy: boolean;
  start(target?: DictationFieldTarget): void;
  stop(): void;
  cancel(): void;
}

interface Attempt {
  guard: DictationGuard;
  target?: DictationFieldTarget;
  held: boolean;
  ending: boolean;
  recordingReady: boolean;
  abort: AbortController;
  capture?: DictationCaptureHandle;
  sending: Promise<void>;
  pendingBytes: number;
  timer?: ReturnType<typeof setTimeout>;
}

export function useDictation({ value, onChange, disabled = false }: UseDictationOptions = {}): DictationControls {
  const [status, setStatus] = useState<DictationStatus>('idle');
  const [preview, setPreview] = useState('');
  const [message, setMessage] = useState('');
  const attemptRef = useRef<Attempt | null>(null);
  const mounted = useRef(false);
  const subscribed = useRef<Promise<boolean>>(Promise.resolve(false));
  const valueRef = useRef(value ?? '');
  const onChangeRef = useRef(onChange);
  const disabledRef = useRef(disabled);
  valueRef.current = value ?? '';
  onChangeRef.current = onChange;
  disabledRef.current = disabled;

  const idle = useCallback(() => {
    if (!mounted.current) return;
    setStatus('idle');
    setPreview('');
  }, []);

  const tearDown = useCallback((attempt: Attempt, tellCore: boolean) => {
    attempt.guard.valid = false;
    attempt.held = false;
    if (attempt.timer !== undefined) clearTimeout(attempt.timer);
    attempt.abort.abort();
    void attempt.capture?.stop(false).catch(() => undefined);
    if (tellCore && attempt.guard.sessionId) void cancelDictation(attempt.guard.sessionId).catch(() => undefined);
    if (attemptRef.current === attempt) attemptRef.current = null;
  }, []);

  const fail = useCallback(
    (attempt: Attempt, text: string) => {
      if (attemptRef.current !== attempt) return;
      tearDown(attempt, true);
      idle();
      if (mounted.current) setMessage(text);
    },
    [idle, tearDown],
  );

  const cancel = useCallback(() => {
    const attempt = attemptRef.current;
    if (attempt) tearDown(attempt, true);
    idle();
  }, [idle, tearDown]);

  const release = useCallback(
    async (attempt: Attempt) => {
      if (attemptRef.current !== attempt || attempt.ending) return;
      attempt.held = false;
      const id = attempt.guard.sessionId;
      if (!id || !attempt.capture || !attempt.recordingReady) {
        cancel();
        return;
      }
      attempt.ending = true;
      if (attempt.timer !== undefined) clearTimeout(attempt.timer);
      setStatus('stopping');
      try {
        await attempt.capture.stop(true);
        await attempt.sending;
        if (attemptRef.current === attempt) await endDictation(id);
      } catch (error) {
        fail(attempt, dictationErrorMessage(error));
      }
    },
    [cancel, fail],
  );

  const sendFrame = useCallback(
    (attempt: Attempt, frame: Uint8Array) => {
      const id = attempt.guard.sessionId;
      if (attemptRef.current !== attempt || !id) return;
      const length = frame.byteLength;
      if (attempt.pendingBytes + length > MAX_IN_FLIGHT_BYTES) {
        fail(attempt, '语音连接较慢，请重试');
        return;
      }
      attempt.pendingBytes += length;
      attempt.sending = attempt.sending
        .then(async () => {
          if (attemptRef.current !== attempt) return;
          try {
            await sendDictationAudio(id, frame);
          } catch (error) {
            fail(attempt, dictationErrorMessage(error));
          }
        })
        .finally(() => {
          attempt.pendingBytes -= length;
        });
    },
    [fail],
  );

  const run = useCallback(
    async (attempt: Attempt) => {
      const live = () => attemptRef.current === attempt && attempt.held;
      try {
        if (!(await subscribed.current)) throw new Error('Event listener unavailable');
        if (!live()) return;
        // The recorder (audio graph, worklet, encoder) is fetched on the first dictation.
        const { startDictationCapture } = await import('./capture');
        if (!live()) return;
        const capture = await startDictationCapture(
          attempt.abort.signal,
          (frame) => sendFrame(attempt, frame),
          () => fail(attempt, '麦克风录音中断，请重试'),
        );
        attempt.capture = capture;
        if (!live()) {
          void capture.stop(false).catch(() => undefined);
          return;
        }
        const id = await startDictation<string>();
        attempt.guard.sessionId = id;
        if (!live()) {
          // Released or cancelled while the session was being made: end it at once.
          void capture.stop(false).catch(() => undefined);
          void cancelDictation(id).catch(() => undefined);
          return;
        }
        await capture.start();
        if (!live()) return;
        attempt.recordingReady = true;
        setStatus('recording');
        attempt.timer = setTimeout(() => void release(attempt), AUTO_STOP_MS);
      } catch (error) {
        if (attemptRef.current === attempt) fail(attempt, dictationErrorMessage(error));
      }
    },
    [fail, release, sendFrame],
  );

  const start = useCallback(
    (target?: DictationFieldTarget) => {
      if (disabledRef.current || attemptRef.current || !mounted.current) return;
      const attempt: Attempt = {
        guard: new DictationGuard(target ? target.value : valueRef.current, target?.selection),
        target,
        held: true,
        ending: false,
        recordingReady: false,
        abort: new AbortController(),
        sending: Promise.resolve(),
        pendingBytes: 0,
      };
      attemptRef.current = attempt;
      setStatus('starting');
      setMessage('');
      setPreview('');
      void run(attempt);
    },
    [run],
  );

  const stop = useCallback(() => {
    const attempt = attemptRef.current;
    if (attempt) void release(attempt);
  }, [release]);

  const onUpdate = useCallback(
    (event: DictationUpdate) => {
      const attempt = attemptRef.current;
      if (!attempt || !event || !attempt.guard.accepts(event)) return;
      if (attempt.target && !attempt.target.isValid()) {
        cancel();
        return;
      }
      switch (event.status) {
        case 'partial':
          setPreview(event.text ?? '');
          break;
        case 'final': {
          let next: string | undefined;
          try {
            next = attempt.guard.finalValue(event, attempt.target ? attempt.target.getValue() : valueRef.current);
          } catch (error) {
            tearDown(attempt, false);
            idle();
            if ((error as Error).message === DICTATION_TEXT_TOO_LONG) setMessage(DICTATION_TEXT_TOO_LONG);
            return;
          }
          tearDown(attempt, false);
          idle();
          if (next !== undefined) {
            setMessage('');
            (attempt.target ? attempt.target.onChange : onChangeRef.current)?.(next);
          }
          break;
        }
        case 'error':
          fail(attempt, event.message || '语音输入失败，请重试');
          break;
        case 'cancelled':
          tearDown(attempt, false);
          idle();
          break;
        default:
          break;
      }
    },
    [cancel, fail, idle, tearDown],
  );
  const onUpdateRef = useRef(onUpdate);
  onUpdateRef.current = onUpdate;
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  useEffect(() => {
    mounted.current = true;
    let stopped = false;
    let unlisten: (() => void) | undefined;
    subscribed.current = listen<DictationUpdate>('dictation-update', (event) => onUpdateRef.current(event.payload)).then(
      (fn) => {
        if (stopped) fn();
        else unlisten = fn;
        return true;
      },
      () => false,
    );
    const onHidden = () => {
      if (document.visibilityState === 'hidden') cancelRef.current();
    };
    const onLeave = () => cancelRef.current();
    window.addEventListener('blur', onLeave);
    window.addEventListener('pagehide', onLeave);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      stopped = true;
      mounted.current = false;
      unlisten?.();
      window.removeEventListener('blur', onLeave);
      window.removeEventListener('pagehide', onLeave);
      document.removeEventListener('visibilitychange', onHidden);
      const attempt = attemptRef.current;
      if (attempt) tearDown(attempt, true);
    };
  }, [tearDown]);

  useEffect(() => {
    if (disabled && attemptRef.current) cancel();
  }, [disabled, cancel]);

  // In the button form, a value changed from elsewhere ends the attempt: its text would land on
  // something the user did not dictate into.
  useEffect(() => {
    const attempt = attemptRef.current;
    if (attempt && !attempt.target && (value ?? '') !== attempt.guard.initialValue) cancel();
  }, [value, cancel]);

  return { status, preview, message, busy: status !== 'idle', start, stop, cancel };
}
