import { lazy, Suspense, useMemo, type ComponentType, type LazyExoticComponent } from 'react';
import { useTranslation } from 'react-i18next';
import { DictationProvider } from '../dictation/DictationProvider';
import { ContextMenuLayer } from './contextMenu';
import { parseViewRoute, type ViewRoute } from './route';
import { markStartup } from './startupMarks';
import { ConfirmLayer } from './confirm';
import { useShellWiring } from './shellWiring';
import { ToastStack } from './toast';

type ViewModule = Record<string, unknown>;
type Loader = () => Promise<ViewModule>;

// Views are looked up by file so that each one is its own chunk, fetched the first time it renders.
const viewModules = import.meta.glob<ViewModule>([
  '../main-window/MainWindow.tsx',
  '../notepad/NotePad.tsx',
  '../notepad/TileShowcase.tsx',
  '../capture/CaptureWindow.tsx',
]);

const viewPaths: Record<ViewRoute['view'], string> = {
  main: '../main-window/MainWindow.tsx',
  notepad: '../notepad/NotePad.tsx',
  tile: '../notepad/TileShowcase.tsx',
  capture: '../capture/CaptureWindow.tsx',
};

function lazyView<P>(view: ViewRoute['view'], name: string, fallback: Loader): LazyExoticComponent<ComponentType<P>> {
  const load = (viewModules[viewPaths[view]] as Loader | undefined) ?? fallback;
  return lazy(async () => {
    const module = await load();
    markStartup(`view-loaded-${view}`);
    const component = (module[name] ?? module.default) as ComponentType<P>;
    return { default: component };
  });
}

/** Starts fetching the code of the route's view; its first render then finds it loaded or on its way. */
export function preloadView(route: ViewRoute): void {
  const load = viewModules[viewPaths[route.view]] as Loader | undefined;
  void load?.().catch(() => undefined);
}

const MainWindow = lazyView<object>('main', 'MainWindow', () => import('./PlaceholderView'));
const NotePad = lazyView<{ initialNoteId?: string }>('notepad', 'NotePad', () => import('./PlaceholderView'));
const TileShowcase = lazyView<{ noteId?: string }>('tile', 'TileShowcase', () => import('./PlaceholderView'));
const CaptureWindow = lazyView<{ sessionId: string }>('capture', 'CaptureWindow', () => import('./PlaceholderView'));

function RouteView({ route }: { route: ViewRoute }) {
  switch (route.view) {
    case 'capture':
      return <CaptureWindow sessionId={route.sessionId} />;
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
      <DictationProvider>
        <div className="app-window-shell h-screen font-body text-ink overflow-hidden">
          <Suspense fallback={route.view === 'capture' && !route.standby ? <CaptureOpening /> : null}>
            <RouteView route={route} />
          </Suspense>
          <ToastStack />
          <ConfirmLayer />
        </div>
      </DictationProvider>
    </ContextMenuLayer>
  );
}
