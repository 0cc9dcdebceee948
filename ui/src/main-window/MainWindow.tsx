import { Suspense, lazy, memo, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseIcon, InfoIcon, SettingsIcon } from '../kit/icons';
import { convertFileSrc, getCurrentWindow, listen } from '../shell/ipc';
import { showToast } from '../shell/toast';
import { EditorPane } from './EditorPane';
import { MaximizeIcon, MinimizeIcon, NotepadIcon, RestoreIcon } from './icons';
import { LibraryPane } from './LibraryPane';
import './main-window.css';
import type { AppConfig } from '../notes/types';
import { useMainWindowModel, type MainWindowModel } from './useMainWindowModel';

const SIDEBAR_DEFAULT = 280;
const SIDEBAR_MIN = 180;
const SIDEBAR_MAX = 500;
const PANEL_WIDTH = 360;
const PANEL_UNMOUNT_MS = 320;

interface SettingsPanelProps {
  config: AppConfig;
  onChange: (config: AppConfig) => void;
  onMigrateDataDir: () => void | Promise<unknown>;
  onClose: () => void;
  migrating?: boolean;
}

type PanelModule = Record<string, unknown>;
// Both side panels belong to the shell's areas and load on first use.
const panelModules = import.meta.glob<PanelModule>(['../settings/SettingsPanel.tsx', '../about/AboutPanel.tsx']);

function lazyPanel<P>(path: string, name: string) {
  const load = panelModules[path];
  if (!load) return null;
  return lazy(async () => {
    const module = await load();
    return { default: (module[name] ?? module.default) as ComponentType<P> };
  });
}

const SettingsPanel = lazyPanel<SettingsPanelProps>('../settings/SettingsPanel.tsx', 'SettingsPanel');
const AboutPanel = lazyPanel<{ onClose: () => void }>('../about/AboutPanel.tsx', 'AboutPanel');

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const numberOr = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

function isMacPlatform(): boolean {
  const platform = navigator.platform ?? '';
  return /Mac|iPhone|iPad/.test(platform) || navigator.userAgent.includes('Mac');
}

function useWindowWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

function Background({ config }: { config: AppConfig | null }) {
  const path = config?.backgroundImagePath?.trim() ?? '';
  const url = useMemo(() => (path ? assetUrlOf(path) : ''), [path]);
  if (!config || !path) return null;
  const fit = config.backgroundFit || 'cover';
  const x = clamp(numberOr(config.backgroundPositionX, 50), 0, 100);
  const y = clamp(numberOr(config.backgroundPositionY, 50), 0, 100);
  const scale = clamp(numberOr(config.backgroundScale, 1), 0.5, 2);
  const blur = clamp(numberOr(config.backgroundBlur, 0), 0, 20);
  const dim = clamp(numberOr(config.backgroundDim, 0.25), 0, 1);
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden" aria-hidden="true" data-testid="background-layer">
      <div
        className="absolute inset-0"
        style={{
          backgroundImage: `url("${url}")`,
          backgroundRepeat: fit === 'repeat' ? 'repeat' : 'no-repeat',
          backgroundSize: fit === 'repeat' ? 'auto' : fit === 'contain' ? 'contain' : 'cover',
          backgroundPosition: `${x}% ${y}%`,
          transform: scale !== 1 ? `scale(${scale})` : undefined,
          transformOrigin: `${x}% ${y}%`,
          filter: blur > 0 ? `blur(${blur}px)` : undefined,
        }}
      />
      <div className="absolute inset-0 bg-paper" style={{ opacity: dim }} />
    </div>
  );
}

const assetUrlOf = (path: string) => convertFileSrc(path);

// What the editor alone shows: a key typed in the note changes these and nothing of the library,
// whose pane (10,000 notes, rows measured after each of its renders) then stays as it is.
const EDITOR_ONLY: ReadonlySet<string> = new Set(['title', 'content', 'conflict', 'overLimit', 'imageBusy']);
const sameLibraryModel = (before: { model: MainWindowModel }, after: { model: MainWindowModel }) => {
  const a = before.model as unknown as Record<string, unknown>;
  const b = after.model as unknown as Record<string, unknown>;
  const keys = Object.keys(b);
  if (keys.length !== Object.keys(a).length) return false;
  return keys.every((key) => EDITOR_ONLY.has(key) || Object.is(a[key], b[key]));
};
const LibraryColumn = memo(LibraryPane, sameLibraryModel);

export function MainWindow() {
  const { t } = useTranslation();
  const model = useMainWindowModel();
  const width = useWindowWidth();
  const compact = width < 720;
  const narrow = width < 1440;
  const mac = useMemo(isMacPlatform, []);

  const [sidebarOpen, setSidebarOpen] = useState(!compact);
  const [sidebarWidth, setSidebarWidth] = useState(SIDEBAR_DEFAULT);
  const [resizing, setResizing] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [maximized, setMaximized] = useState(false);
  // The list's first frame lays out and paints the list alone: the editor's card is there from
  // the start, its contents (bar, text engine, preview) and the paper's grain come once start-up
  // has opened the first note, which waits for that frame anyway. At 10,000 notes they cost the
  // first frame a third of its time. Once shown they stay, whatever opens next.
  const [editorShown, setEditorShown] = useState(false);
  if (!editorShown && !model.loading) setEditorShown(true);

  // Crossing the compact width folds or opens the sidebar.
  const wasCompact = useRef(compact);
  useEffect(() => {
    if (wasCompact.current !== compact) setSidebarOpen(!compact);
    wasCompact.current = compact;
  }, [compact]);

  const readMaximized = useCallback(() => {
    getCurrentWindow()
      .isMaximized()
      .then((value) => setMaximized(!!value))
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    readMaximized();
    window.addEventListener('resize', readMaximized);
    return () => window.removeEventListener('resize', readMaximized);
  }, [readMaximized]);

  // Side panel: About wins over the settings; mounted first, shown on the next frame, unmounted
  // after its slide-out.
  const wanted: 'settings' | 'about' | null = aboutOpen ? 'about' : settingsOpen && model.config ? 'settings' : null;
  const [mounted, setMounted] = useState<'settings' | 'about' | null>(null);
  const [panelVisible, setPanelVisible] = useState(false);
  useEffect(() => {
    if (wanted) {
      setMounted(wanted);
      const frame = requestAnimationFrame(() => setPanelVisible(true));
      return () => cancelAnimationFrame(frame);
    }
    setPanelVisible(false);
    const timer = window.setTimeout(() => setMounted(null), PANEL_UNMOUNT_MS);
    return () => window.clearTimeout(timer);
  }, [wanted]);

  const toggleSettingsPanel = useCallback(async () => {
    if (settingsOpen) {
      setSettingsOpen(false);
      return;
    }
    setSettingsOpen(true);
    setAboutOpen(false);
    await model.loadConfigIfMissing();
  }, [settingsOpen, model]);

  const modelRef = useRef(model);
  modelRef.current = model;
  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    const stops = [
      listen<string>('open-note', (event) => {
        if (typeof event.payload === 'string') void modelRef.current.openNoteFromEvent(event.payload);
      }),
      listen('open-about-panel', () => {
        setSettingsOpen(false);
        setAboutOpen(true);
      }),
      listen<string>('shortcut-register-failed', (event) => {
        showToast(String(event.payload ?? ''), 'warning');
      }),
      listen<{ path?: unknown; dataDir?: unknown }>('config-set-aside', (event) => {
        const path = typeof event.payload?.path === 'string' ? event.payload.path : '';
        const dataDir = typeof event.payload?.dataDir === 'string' ? event.payload.dataDir : '';
        showToast(
          tRef.current('errors.configSetAside', { path, dataDir, interpolation: { escapeValue: false } }),
          'warning',
        );
      }),
      listen<{ dataDir?: unknown }>('config-unreadable', (event) => {
        const dataDir = typeof event.payload?.dataDir === 'string' ? event.payload.dataDir : '';
        showToast(tRef.current('errors.configUnreadable', { dataDir, interpolation: { escapeValue: false } }), 'warning');
      }),
    ].map((promise) => promise.catch(() => undefined));
    return () => {
      for (const stop of stops) void stop.then((fn) => fn?.());
    };
  }, []);

  const startSidebarResize = (event: React.PointerEvent) => {
    event.preventDefault();
    setResizing(true);
    document.body.classList.add('is-col-resizing');
    const move = (moveEvent: PointerEvent) => setSidebarWidth(clamp(moveEvent.clientX, SIDEBAR_MIN, SIDEBAR_MAX));
    const up = () => {
      setResizing(false);
      document.body.classList.remove('is-col-resizing');
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const onTitleBarMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest('button')) return;
    const win = getCurrentWindow();
    if (event.detail === 2) {
      void win
        .toggleMaximize()
        .then(readMaximized)
        .catch(() => undefined);
    } else {
      void win.startDragging().catch(() => undefined);
    }
  };

  const windowAction = (action: () => Promise<unknown>) => () => void action().catch(() => undefined);

  // The title field hands its keys over once typing pauses: the bar, drawn on every key, would
  // cost each of them a slow frame of its own.
  const currentTitle = model.title.trim() || model.selectedNote?.preview?.trim() || t('common.untitledNote');
  const overlaySidebar = compact && sidebarOpen;
  const shownSidebarWidth = sidebarOpen ? (compact ? Math.min(sidebarWidth, 300) : sidebarWidth) : 0;

  return (
    <div
      className={`main-window relative flex h-full flex-col overflow-hidden bg-paper text-ink ${resizing ? 'select-none' : ''}`}
      data-testid="main-window"
      data-loading={model.loading ? '' : undefined}
    >
      <Background config={model.config} />
      {editorShown ? <div className="noise-bg pointer-events-none absolute inset-0" aria-hidden="true" /> : null}

      <header
        className="relative z-10 flex h-11 flex-none items-center gap-2 pr-2 pl-4"
        style={mac ? { paddingLeft: 80 } : undefined}
        onMouseDown={onTitleBarMouseDown}
        data-testid="title-bar"
      >
        <span className="font-display text-[14px] font-extrabold tracking-wide text-ink">{t('about.productName')}</span>
        {width >= 640 ? (
          <>
            <span className="text-ink-ghost">/</span>
            <span className="max-w-[240px] truncate text-[13px] text-ink-faint" data-testid="window-title">
              {currentTitle}
            </span>
          </>
        ) : null}
        <div className="flex-1" />
        <TitleButton title={t('main.window.quickNotepad')} onClick={() => void model.openQuickNote()} testId="quick-note-button">
          <NotepadIcon size={16} />
        </TitleButton>
        <TitleButton
          title={t('main.window.settings')}
          pressed={settingsOpen}
          onClick={() => void toggleSettingsPanel()}
          testId="settings-button"
        >
          <SettingsIcon size={16} />
        </TitleButton>
        <TitleButton
          title={t('main.window.about')}
          pressed={aboutOpen}
          onClick={() => {
            setAboutOpen((open) => !open);
            setSettingsOpen(false);
          }}
          testId="about-button"
        >
          <InfoIcon size={16} />
        </TitleButton>
        {!mac ? (
          <>
            <span className="mx-1 h-4 w-px bg-paper-deep" />
            <TitleButton title={t('main.window.minimize')} onClick={windowAction(() => getCurrentWindow().minimize())}>
              <MinimizeIcon size={14} />
            </TitleButton>
            <TitleButton
              title={maximized ? t('main.window.restore') : t('main.window.maximize')}
              onClick={windowAction(() => getCurrentWindow().toggleMaximize().then(readMaximized))}
            >
              {maximized ? <RestoreIcon size={14} /> : <MaximizeIcon size={14} />}
            </TitleButton>
            <TitleButton
              title={t('main.window.close')}
              danger
              onClick={windowAction(() => getCurrentWindow().close())}
              testId="close-button"
            >
              <CloseIcon size={11} />
            </TitleButton>
          </>
        ) : null}
      </header>

      <div className="relative z-[1] flex min-h-0 flex-1">
        <div
          className={`sidebar-column h-full flex-none overflow-hidden ${overlaySidebar ? 'absolute inset-y-0 left-0 z-30 bg-paper shadow-[4px_0_24px_var(--color-shadow-deep)]' : 'relative'} ${resizing ? '' : 'sidebar-animated'}`}
          style={{ width: shownSidebarWidth }}
          data-testid="sidebar"
          data-open={sidebarOpen ? '' : undefined}
        >
          <div className="h-full" style={{ width: compact ? Math.min(sidebarWidth, 300) : sidebarWidth }}>
            <LibraryColumn model={model} />
          </div>
        </div>
        {overlaySidebar ? (
          <div className="absolute inset-0 z-20 bg-black/25" onClick={() => setSidebarOpen(false)} aria-hidden="true" />
        ) : null}
        {sidebarOpen && !compact ? (
          <div
            className="group relative z-[2] w-1 flex-none cursor-col-resize"
            role="separator"
            aria-orientation="vertical"
            onPointerDown={startSidebarResize}
          >
            <div className="absolute inset-y-3 left-1/2 w-px -translate-x-1/2 bg-paper-deep/80 group-hover:bg-bamboo" />
          </div>
        ) : null}

        <main className="editor-card relative flex min-w-0 flex-1 flex-col" aria-busy={!editorShown}>
          {editorShown ? (
            <EditorPane
              model={model}
              sidebarOpen={sidebarOpen}
              onToggleSidebar={() => setSidebarOpen((open) => !open)}
              compact={compact}
              narrowTitle={width < 640}
            />
          ) : null}
        </main>

        {mounted && narrow && mounted === 'settings' && panelVisible ? (
          <div className="absolute inset-0 z-30 bg-black/10" onClick={() => setSettingsOpen(false)} aria-hidden="true" />
        ) : null}
        {mounted ? (
          <div
            className={`side-panel-slot flex-none overflow-hidden ${narrow ? 'absolute inset-y-0 right-0 z-40' : 'relative'}`}
            style={{ width: panelVisible ? Math.min(PANEL_WIDTH, width) : narrow ? Math.min(PANEL_WIDTH, width) : 0 }}
            data-testid="side-panel"
          >
            <div
              className="side-panel h-full border-l border-paper-deep bg-paper shadow-[-8px_0_24px_var(--color-shadow)]"
              style={{
                width: Math.min(PANEL_WIDTH, width),
                opacity: panelVisible ? 1 : 0,
                transform: panelVisible ? 'none' : 'translateX(16px)',
              }}
            >
              <Suspense fallback={null}>
                {mounted === 'about' && AboutPanel ? <AboutPanel onClose={() => setAboutOpen(false)} /> : null}
                {mounted === 'settings' && SettingsPanel && model.config ? (
                  <SettingsPanel
                    config={model.config}
                    onChange={model.handleSettingsChange}
                    onMigrateDataDir={model.handleMigrateDataDir}
                    migrating={model.migrating}
                    onClose={() => setSettingsOpen(false)}
                  />
                ) : null}
              </Suspense>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}

function TitleButton({
  title,
  onClick,
  children,
  pressed,
  danger,
  testId,
}: {
  title: string;
  onClick: () => void;
  children: React.ReactNode;
  pressed?: boolean;
  danger?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed === undefined ? undefined : pressed}
      data-testid={testId}
      onClick={onClick}
      className={`flex h-8 w-8 items-center justify-center rounded-full text-ink-faint transition-colors ${
        danger ? 'hover:bg-[#e5484d] hover:text-white' : 'hover:bg-paper-warm hover:text-ink'
      } ${pressed ? 'bg-bamboo-mist text-bamboo-ink' : ''}`}
    >
      {children}
    </button>
  );
}

export default MainWindow;
