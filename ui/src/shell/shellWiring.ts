// What the root of every window keeps in step with the settings and the core.
import { useEffect } from 'react';
import { getConfig } from './commands';
import { translateBackendError } from './errors';
import { applyLocale } from './i18n';
import { listen } from './ipc';
import { handleHistoryKey } from './historyKeys';
import { keepKeysInTheirField } from './keyOrder';
import { handleTabIndent } from './tabIndent';
import { textBoxOf } from '../note-editor/textBox';
import { applyTheme, followSystemTheme } from './theme';
import { showToast } from './toast';
import type { AppConfig } from './types';

function applyTabIndentSize(size: number | undefined) {
  document.documentElement.style.setProperty('--tab-indent-size', String(size ?? 2));
}

function isWindowsPlatform(): boolean {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const platform = (nav.userAgentData?.platform ?? nav.platform ?? '').toLowerCase();
  return nav.userAgent.includes('Windows') || platform.startsWith('win');
}

export function useShellWiring() {
  useEffect(() => {
    // First of the window's key handlers: a key it moves back to its field is no one else's.
    const stopKeyOrder = keepKeysInTheirField();
    let alive = true;
    let stopFollowing: () => void = () => {};
    const applySettings = (config: Partial<AppConfig>) => {
      applyTheme(config.theme || 'system');
      stopFollowing();
      stopFollowing = followSystemTheme(config.theme || 'system');
      applyTabIndentSize(config.tabIndentSize);
      void applyLocale(config.locale);
    };
    const subscriptions: Promise<(() => void) | undefined>[] = [];
    subscriptions.push(
      listen<unknown>('capture-failed', (event) => {
        showToast(translateBackendError(event.payload));
      }).catch(() => undefined),
    );
    getConfig()
      .then((config) => {
        if (alive) applySettings(config);
      })
      .catch(() => {});
    subscriptions.push(
      listen<AppConfig>('config-changed', (event) => {
        if (alive && event.payload) applySettings(event.payload);
      }).catch(() => undefined),
    );
    const onTabKey = (event: KeyboardEvent) => {
      const target = event.target;
      if (textBoxOf(target)?.dataset.tabIndent === 'true') handleTabIndent(event);
    };
    window.addEventListener('keydown', onTabKey, true);
    window.addEventListener('keydown', handleHistoryKey, true);
    const onAltSpace = (event: KeyboardEvent) => {
      if (event.altKey && event.code === 'Space') event.preventDefault();
    };
    const guardAltSpace = isWindowsPlatform();
    if (guardAltSpace) document.addEventListener('keydown', onAltSpace, true);
    return () => {
      alive = false;
      stopKeyOrder();
      stopFollowing();
      for (const subscription of subscriptions) void subscription.then((stop) => stop?.());
      window.removeEventListener('keydown', onTabKey, true);
      window.removeEventListener('keydown', handleHistoryKey, true);
      if (guardAltSpace) document.removeEventListener('keydown', onAltSpace, true);
    };
  }, []);
}

