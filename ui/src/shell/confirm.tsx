import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../kit';

interface ConfirmRequest {
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  resolve: (answer: boolean) => void;
}

let presenter: ((request: ConfirmRequest) => void) | null = null;

// A modal yes/no question inside the page. Resolves false when no layer is mounted, so a caller
// never proceeds without an answer from the user.
export function confirmDialog(message: string, options: { confirmLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
  return new Promise((resolve) => {
    if (!presenter) {
      resolve(false);
      return;
    }
    presenter({ message, ...options, resolve });
  });
}

export function ConfirmLayer() {
  const { t } = useTranslation();
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const confirmRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    const present = (next: ConfirmRequest) =>
      setRequest((current) => {
        current?.resolve(false);
        return next;
      });
    presenter = present;
    return () => {
      if (presenter === present) presenter = null;
    };
  }, []);

  useEffect(() => {
    if (!request) return;
    confirmRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        answer(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const answer = (value: boolean) => {
    request?.resolve(value);
    setRequest(null);
  };

  if (!request) return null;
  return (
    <div className="confirm-layer fixed inset-0 z-[9000] flex items-center justify-center bg-black/25 backdrop-blur-[2px] animate-view-fade-fast">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-describedby="confirm-message"
        className="confirm-dialog animate-window-enter w-[380px] max-w-[calc(100vw-32px)] rounded-2xl border-2 border-paper-deep bg-cloud px-5 pt-5 pb-4"
        style={{ boxShadow: '0 4px 0 var(--color-shadow-deep), 0 16px 40px var(--color-shadow)' }}
      >
        <p id="confirm-message" className="text-[13px] leading-relaxed text-ink break-words select-text">
          {request.message}
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button size="small" className="ai-pill-btn" data-testid="confirm-cancel" onClick={() => answer(false)}>
            {request.cancelLabel ?? t('common.cancel', { defaultValue: '取消' })}
          </Button>
          <Button
            ref={confirmRef}
            size="small"
            type="primary"
            className="ai-pill-btn ai-btn-accent"
            data-testid="confirm-accept"
            onClick={() => answer(true)}
          >
            {request.confirmLabel ?? t('common.confirm', { defaultValue: '继续' })}
          </Button>
        </div>
      </div>
    </div>
  );
}
