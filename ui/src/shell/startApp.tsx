import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '../styles/index.css';
import { AppShell } from './AppShell';
import { getConfig } from './commands';
import { initI18n } from './i18n';
import { startCaptureTiming } from './timing';

export async function startApp(): Promise<void> {
  const container = document.getElementById('root');
  if (!container) throw new Error('Missing root element');
  const endConfig = startCaptureTiming('config');
  let locale: string | undefined;
  try {
    locale = (await getConfig()).locale;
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
