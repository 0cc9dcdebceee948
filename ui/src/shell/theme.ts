const OPTION_KEY = 'theme-option';
const RESOLVED_KEY = 'theme-resolved';
const DARK_QUERY = '(prefers-color-scheme: dark)';
const TRANSITION_CLASS = 'theme-transition';
const TRANSITION_MS = 400;

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(option: string): 'light' | 'dark' | string {
  if (option === 'system') return systemPrefersDark() ? 'dark' : 'light';
  return option;
}

export function applyTheme(option: string): void {
  const resolved = resolveTheme(option);
  try {
    localStorage.setItem(OPTION_KEY, option);
    localStorage.setItem(RESOLVED_KEY, resolved);
  } catch {
    // Storage only speeds up the next first paint; the setting stays the source of truth.
  }
  const root = document.documentElement;
  if (root.getAttribute('data-theme') === resolved) return;
  root.classList.add(TRANSITION_CLASS);
  root.setAttribute('data-theme', resolved);
  window.setTimeout(() => root.classList.remove(TRANSITION_CLASS), TRANSITION_MS);
}

let systemListener: (() => void) | null = null;

export function followSystemTheme(option: string): () => void {
  if (systemListener) {
    systemListener();
    systemListener = null;
  }
  if (option !== 'system' || typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => applyTheme('system');
  query.addEventListener('change', onChange);
  const remove = () => query.removeEventListener('change', onChange);
  systemListener = remove;
  return () => {
    if (systemListener === remove) {
      remove();
      systemListener = null;
    }
  };
}
