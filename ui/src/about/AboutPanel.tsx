import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { getVersion } from '../shell/ipc';
import { LICENSE_TEXT } from './license';
import logoUrl from './logo.svg';

export function AboutPanel({ onClose }: { onClose: (event: MouseEvent<HTMLButtonElement>) => void }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState('');

  useEffect(() => {
    let mounted = true;
    getVersion()
      .then((answer) => {
        if (mounted) setVersion(typeof answer === 'string' ? answer : '');
      })
      .catch((error) => {
        console.error('failed to load app version', error);
      });
    return () => {
      mounted = false;
    };
  }, []);

  const closeTitle = t('about.closeTitle', { defaultValue: '关闭关于' });
  const productName = t('about.productName', { defaultValue: 'Velm 便签' });

  return (
    <aside className="about-panel w-[360px] max-w-full h-full shrink-0 border-l border-paper-deep/40 bg-cloud flex flex-col">
      <header className="flex items-center justify-between h-12 pl-5 pr-3 border-b border-paper-deep/40 shrink-0">
        <h2 className="text-sm font-display font-bold text-ink">{t('about.title', { defaultValue: '关于' })}</h2>
        <button
          type="button"
          className="w-8 h-8 flex items-center justify-center rounded-lg text-ink-faint hover:text-ink hover:bg-paper-warm transition-colors cursor-pointer"
          title={closeTitle}
          aria-label={closeTitle}
          onClick={onClose}
        >
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2 2l8 8M10 2l-8 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
        </button>
      </header>
      <div className="flex-1 overflow-y-auto px-5 py-5 space-y-5">
        <div className="flex items-center gap-3.5">
          <img src={logoUrl} alt="" className="w-12 h-12 shrink-0 object-contain" />
          <div className="min-w-0 space-y-0.5">
            <h3 className="text-lg font-display font-bold text-ink leading-tight">{productName}</h3>
            <p className="text-xs text-ink-faint font-body">Markdown sticky notes · © 2026 Velm</p>
          </div>
        </div>
        {version && (
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 rounded-xl bg-paper-warm/60 border border-paper-deep/60 px-4 py-3 text-xs">
            <dt className="text-ink-faint">{t('about.versionLabel', { defaultValue: '版本' })}</dt>
            <dd className="text-ink font-medium tabular-nums">v{version}</dd>
          </dl>
        )}
        <details className="group rounded-xl border border-paper-deep/60 overflow-hidden">
          <summary className="flex items-center justify-between h-10 px-4 text-[13px] text-ink font-body cursor-pointer list-none hover:bg-paper-warm transition-colors [&::-webkit-details-marker]:hidden">
            <span>{t('about.license', { defaultValue: '许可证' })}</span>
            <svg
              width="14"
              height="14"
              viewBox="0 0 16 16"
              fill="none"
              stroke="currentColor"
              strokeWidth="2.2"
              strokeLinecap="round"
              strokeLinejoin="round"
              aria-hidden="true"
              className="text-ink-faint transition-transform duration-200 group-open:rotate-180"
            >
              <path d="M4 6l4 4 4-4" />
            </svg>
          </summary>
          <pre className="max-h-72 overflow-y-auto px-4 pb-4 pt-1 whitespace-pre-wrap break-words text-[11px] leading-relaxed text-ink-faint font-body">
            {LICENSE_TEXT}
          </pre>
        </details>
      </div>
    </aside>
  );
}

export default AboutPanel;
