// The main window's frame while the note library view is not part of the build: a title bar and
// the side slot with the settings and About panels.
import { lazy, Suspense, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { InfoIcon, SettingsIcon } from '../kit';
import { SettingsPanel, useSettingsHost } from '../settings';

const AboutPanel = lazy(() => import('../about/AboutPanel'));

type Side = 'settings' | 'about' | null;

export default function SettingsFrame() {
  const { t } = useTranslation();
  const host = useSettingsHost();
  const [side, setSide] = useState<Side>(null);

  useEffect(() => {
    void host.ensureConfig();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggleSettings = async () => {
    if (side === 'settings') return setSide(null);
    setSide('settings');
    await host.ensureConfig();
  };

  const titleButton = (active: boolean) =>
    `flex h-8 w-8 cursor-pointer items-center justify-center rounded-lg transition-colors ${
      active ? 'bg-bamboo-mist text-bamboo-active' : 'text-ink-faint hover:bg-paper-warm hover:text-ink'
    }`;

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-paper">
      <header className="flex h-12 shrink-0 items-center justify-between border-b border-paper-deep/40 px-4">
        <span className="text-sm font-display font-bold text-ink">Velm 便签</span>
        <div className="flex items-center gap-1">
          <button
            type="button"
            data-testid="title-settings"
            className={titleButton(side === 'settings')}
            aria-pressed={side === 'settings'}
            title={t('main.window.settings', { defaultValue: '设置' })}
            aria-label={t('main.window.settings', { defaultValue: '设置' })}
            onClick={() => void toggleSettings()}
          >
            <SettingsIcon />
          </button>
          <button
            type="button"
            data-testid="title-about"
            className={titleButton(side === 'about')}
            aria-pressed={side === 'about'}
            title={t('main.window.about', { defaultValue: '关于' })}
            aria-label={t('main.window.about', { defaultValue: '关于' })}
            onClick={() => setSide(side === 'about' ? null : 'about')}
          >
            <InfoIcon />
          </button>
        </div>
      </header>
      <div className="flex min-h-0 flex-1">
        <main className="flex-1" />
        {side === 'settings' && host.config && (
          <SettingsPanel
            config={host.config}
            onChange={host.handleSettingsChange}
            onMigrateDataDir={host.handleMigrateDataDir}
            onClose={() => setSide(null)}
            migrating={host.migrating}
          />
        )}
        {side === 'about' && (
          <Suspense fallback={null}>
            <AboutPanel onClose={() => setSide(null)} />
          </Suspense>
        )}
      </div>
    </div>
  );
}
