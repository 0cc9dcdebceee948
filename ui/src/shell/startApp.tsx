import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '../styles/index.css';
import { beginMainStartup } from '../main-window/startupLoad';
import { AppShell, preloadView } from './AppShell';
import { getConfig } from './commands';
import { initI18n } from './i18n';
import { parseViewRoute } from './route';
import { startCaptureTiming } from './timing';

export async function startApp(): Promise<void> {
  const container = document.getElementById('root');
  if (!container) throw new Error('Missing root element');
  const route = parseViewRoute();
  // The main window's answers and the view's code are on their way while the locale loads and
  // the shell renders.
  const config = route.view === 'main' ? beginMainStartup().config : getConfig();
  preloadView(route);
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
  createRoot(container).render(
    <StrictMode>
      <I18nextProvider i18n={instance}>
        <AppShell />
      </I18nextProvider>
    </StrictMode>,
  );
}
