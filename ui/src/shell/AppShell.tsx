import { Suspense, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { DictationProvider } from '../dictation/DictationProvider';
import { ContextMenuLayer } from './contextMenu';
import { parseViewRoute, type ViewRoute } from './route';
import { splitView, type ViewModule } from './splitView';
import { markStartup } from './startupMarks';
import { ConfirmLayer } from './confirm';
import { useShellWiring } from './shellWiring';
import { ToastStack } from './toast';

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

function viewOf<P extends object>(view: ViewRoute['view'], name: string) {
  const load = (viewModules[viewPaths[view]] as Loader | undefined) ?? (() => import('./PlaceholderView'));
  return splitView<P>(load, name, () => markStartup(`view-loaded-${view}`));
}

const views = {
  main: viewOf<object>('main', 'MainWindow'),
  notepad: viewOf<{ initialNoteId?: string }>('notepad', 'NotePad'),
  tile: viewOf<{ noteId?: string }>('tile', 'TileShowcase'),
  capture: viewOf<{ sessionId: string }>('capture', 'CaptureWindow'),
};
const MainWindow = views.main.View;
const NotePad = views.notepad.View;
const TileShowcase = views.tile.View;
const CaptureWindow = views.capture.View;

/**
 * Starts fetching the code of the route's view; its first render then finds it loaded or on its
 * way. Resolves once it is in, or could not be had.
 */
export function preloadView(route: ViewRoute): Promise<void> {
  return views[route.view].preload();
}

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
