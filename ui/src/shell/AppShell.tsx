import { lazy, Suspense, useEffect, useMemo, type ComponentType, type LazyExoticComponent } from 'react';
import { useTranslation } from 'react-i18next';
import { getConfig } from './commands';
import { ContextMenuLayer } from './contextMenu';
import { translateBackendError } from './errors';
import { applyLocale } from './i18n';
import { listen } from './ipc';
import { parseViewRoute, type ViewRoute } from './route';
import { handleTabIndent } from './tabIndent';
import { applyTheme, followSystemTheme } from './theme';
import { ConfirmLayer } from './confirm';
import { showToast, ToastStack } from './toast';
import type { AppConfig } from './types';

type ViewModule = Record<string, unknown>;
type Loader = () => Promise<ViewModule>;

// Views are looked up by file so that each one is its own chunk, fetched the first time it renders.
const viewModules = import.meta.glob<ViewModule>([
  '../main-window/MainWindow.tsx',
  '../notepad/NotePad.tsx',
  '../tile/TileShowcase.tsx',
  '../capture/CaptureEditor.tsx',
]);

function lazyView<P>(path: string, name: string, fallback: Loader): LazyExoticComponent<ComponentType<P>> {
  const load = (viewModules[path] as Loader | undefined) ?? fallback;
  return lazy(async () => {
    const module = await load();
    const component = (module[name] ?? module.default) as ComponentType<P>;
    return { default: component };
  });
}

const MainWindow = lazyView<object>('../main-window/MainWindow.tsx', 'MainWindow', () => import('./SettingsFrame'));
const NotePad = lazyView<{ initialNoteId?: string }>('../notepad/NotePad.tsx', 'NotePad', () => import('./PlaceholderView'));
const TileShowcase = lazyView<{ noteId?: string }>('../tile/TileShowcase.tsx', 'TileShowcase', () => import('./PlaceholderView'));
const CaptureEditor = lazyView<{ sessionId: string }>('../capture/CaptureEditor.tsx', 'CaptureEditor', () => import('./PlaceholderView'));

function applyTabIndentSize(size: number | undefined) {
  document.documentElement.style.setProperty('--tab-indent-size', String(size ?? 2));
}

function isWindowsPlatform(): boolean {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const platform = (nav.userAgentData?.platform ?? nav.platform ?? '').toLowerCase();
  return nav.userAgent.includes('Windows') || platform.startsWith('win');
}

function useShellWiring() {
  useEffect(() => {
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
      if (target instanceof HTMLTextAreaElement && target.dataset.tabIndent === 'true') handleTabIndent(event);
    };
    window.addEventListener('keydown', onTabKey, true);
    const onAltSpace = (event: KeyboardEvent) => {
      if (event.altKey && event.code === 'Space') event.preventDefault();
    };
    const guardAltSpace = isWindowsPlatform();
    if (guardAltSpace) document.addEventListener('keydown', onAltSpace, true);
    return () => {
      alive = false;
      stopFollowing();
      for (const subscription of subscriptions) void subscription.then((stop) => stop?.());
      window.removeEventListener('keydown', onTabKey, true);
      if (guardAltSpace) document.removeEventListener('keydown', onAltSpace, true);
    };
  }, []);
}

function RouteView({ route }: { route: ViewRoute }) {
  switch (route.view) {
    case 'capture':
      return <CaptureEditor sessionId={route.sessionId} />;
    case 'notepad':
      return <NotePad initialNoteId={route.noteId} />;
    case 'tile':
      return <TileShowcase noteId={route.noteId} />;
    default:
      return <MainWindow />;
  }
}

function CaptureOpening() {
  const { t } = useTranslation();
  return (
    <div role="status" className="flex h-full items-center justify-center text-sm text-ink-faint">
      {t('capture.opening', { defaultValue: '正在打开截图…' })}
    </div>
  );
}

export function AppShell() {
  const route = useMemo(() => parseViewRoute(), []);
  useShellWiring();
  return (
    <ContextMenuLayer>
      <div className="app-window-shell h-screen font-body text-ink overflow-hidden">
        <Suspense fallback={route.view === 'capture' ? <CaptureOpening /> : null}>
          <RouteView route={route} />
        </Suspense>
        <ToastStack />
        <ConfirmLayer />
      </div>
    </ContextMenuLayer>
  );
}
