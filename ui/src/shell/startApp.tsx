import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '../styles/index.css';
import { FIRST_RENDER_WAIT_MS, beginMainStartup, listReadyBy } from './startupLoad';
import { AppShell, preloadView } from './AppShell';
import { getConfig } from './commands';
import { initI18n } from './i18n';
import { parseViewRoute } from './route';
import { markStartup } from './startupMarks';
import { startCaptureTiming } from './timing';

/**
 * The interface's faces in the weights the window's text uses, loaded before its first layout:
 * laid out in a fallback first, every text is shaped and painted twice when the faces come in.
 */
function fontsReadyBy(deadline: number): Promise<void> {
  const fonts = document.fonts;
  if (!fonts?.load) return Promise.resolve();
  const loads = ['400', '600', '800'].map((weight) =>
    fonts.load(`${weight} 13px Nunito, "Noto Sans SC"`, 'Aa\u4e2d\u6587').catch(() => undefined),
  );
  return new Promise((resolve) => {
    const timer = window.setTimeout(resolve, Math.max(0, deadline - performance.now()));
    void Promise.all(loads).then(() => {
      markStartup('fonts-ready');
      window.clearTimeout(timer);
      resolve();
    });
  });
}

export async function startApp(): Promise<void> {
  const container = document.getElementById('root');
  if (!container) throw new Error('Missing root element');
  markStartup('script-start');
  const route = parseViewRoute();
  // The main window's answers and the view's code are on their way while the locale loads and
  // the shell renders.
  const sentAt = performance.now();
  const startup = route.view === 'main' ? beginMainStartup() : null;
  const config = startup ? startup.config : getConfig();
  const viewCode = preloadView(route);
  markStartup('calls-sent');
  const endConfig = startCaptureTiming('config');
  let locale: string | undefined;
  try {
    locale = (await config).locale;
  } catch {
    locale = undefined;
  }
  endConfig();
  const endLocale = startCaptureTiming('locale');
  const instance = await initI18n(locale);
  endLocale();
  markStartup('locale-ready');
  // The main window's first frame shows the library when its answer comes in soon enough, and
  // waits for the window's code: before it there is nothing to show but an empty window, and a
  // view whose code comes after its first render is held back a while longer by React (see
  // splitView). The other views render at once: the standby pads, made while the main window
  // starts in the same web process, then leave it the page's time (waiting for their code, the
  // first note's opening took 100 to 300 ms longer).
  if (startup) {
    const deadline = sentAt + FIRST_RENDER_WAIT_MS;
    await Promise.all([listReadyBy(startup, deadline), fontsReadyBy(deadline), viewCode]);
  }
  markStartup('render-start');
  const root = createRoot(container);
  // Rendered in this task: handed to the scheduler, the first render waited 40 ms behind the
  // page's other tasks.
  flushSync(() =>
    root.render(
      <StrictMode>
        <I18nextProvider i18n={instance}>
          <AppShell />
        </I18nextProvider>
      </StrictMode>,
    ),
  );
}
