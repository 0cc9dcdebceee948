import i18next, { type i18n as I18nInstance, type TFunction } from 'i18next';
import { initReactI18next } from 'react-i18next';

export type Locale = 'zh-CN' | 'en-US' | 'zh-HK';
export type TranslationTree = { [key: string]: string | TranslationTree };
export type AreaLocales = Record<Locale, TranslationTree>;

export const supportedLocales: readonly Locale[] = ['zh-CN', 'en-US', 'zh-HK'];
export const fallbackLocale: Locale = 'zh-CN';

export const localeOptions: readonly { value: Locale; labelKey: string; defaultLabel: string }[] = [
  { value: 'zh-CN', labelKey: 'settings.locale.zhCN', defaultLabel: '简体中文' },
  { value: 'en-US', labelKey: 'settings.locale.enUS', defaultLabel: 'English' },
  { value: 'zh-HK', labelKey: 'settings.locale.zhHK', defaultLabel: '繁體中文' },
];

export const localeAliases: Readonly<Record<string, Locale>> = {
  en: 'en-US',
  'en-us': 'en-US',
  zh: 'zh-CN',
  'zh-cn': 'zh-CN',
  'zh-hans': 'zh-CN',
  'zh-sg': 'zh-CN',
  'zh-hant': 'zh-HK',
  'zh-hk': 'zh-HK',
  'zh-mo': 'zh-HK',
  'zh-tw': 'zh-HK',
};

function resolveTag(tag: string | null | undefined): Locale | undefined {
  const trimmed = tag?.trim();
  if (!trimmed) return undefined;
  let canonical = trimmed;
  try {
    canonical = Intl.getCanonicalLocales(trimmed)[0] ?? trimmed;
  } catch {
    // Not a well-formed tag (zh_CN): look it up as written.
  }
  if ((supportedLocales as readonly string[]).includes(canonical)) return canonical as Locale;
  const parts = canonical.toLowerCase().split('-');
  for (let n = parts.length; n > 0; n -= 1) {
    const hit = localeAliases[parts.slice(0, n).join('-')];
    if (hit) return hit;
  }
  return undefined;
}

export function resolveUiLocale(configured?: string | null, browser?: string | null): Locale {
  return resolveTag(configured) ?? resolveTag(browser) ?? fallbackLocale;
}

function browserLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function mergeTranslations<T extends Record<string, unknown>>(base: T, upper: Record<string, unknown>): T {
  const merged: Record<string, unknown> = { ...base };
  for (const key of Object.keys(upper)) {
    const a = merged[key];
    const b = upper[key];
    merged[key] = isPlainObject(a) && isPlainObject(b) ? mergeTranslations(a, b) : b;
  }
  return merged as T;
}

// The translation tables are assembled from every area of the interface: each folder
// ui/src/<area>/ may hold a locales.ts whose default export (or named export `locales`) is
// { 'zh-CN': {...}, 'en-US': {...}, 'zh-HK': {...} }, a tree of namespaces, groups and texts.
// The areas are merged in path order (shell first), each language separately, with
// mergeTranslations; a key defined by two areas takes the later one. The zh-CN table is the base:
// the en-US and zh-HK resources are zh-CN with their own table laid over it, so a key that a
// translation lacks shows the Chinese text. Every key must exist in all three tables; a test
// checks that. Adding a view's texts therefore needs no change here.
const areaModules = import.meta.glob<{ default?: AreaLocales; locales?: AreaLocales }>('../*/locales.ts', {
  eager: true,
});

function collectTables(): AreaLocales {
  const paths = Object.keys(areaModules).sort((a, b) => {
    const shellA = a.startsWith('../shell/') ? 0 : 1;
    const shellB = b.startsWith('../shell/') ? 0 : 1;
    return shellA - shellB || a.localeCompare(b);
  });
  const tables: AreaLocales = { 'zh-CN': {}, 'en-US': {}, 'zh-HK': {} };
  for (const path of paths) {
    const area = areaModules[path].default ?? areaModules[path].locales;
    if (!area) continue;
    for (const locale of supportedLocales) {
      if (area[locale]) tables[locale] = mergeTranslations(tables[locale], area[locale]);
    }
  }
  return tables;
}

export const translationTables: AreaLocales = collectTables();

export const resources = {
  'zh-CN': { translation: translationTables['zh-CN'] },
  'en-US': { translation: mergeTranslations(translationTables['zh-CN'], translationTables['en-US']) },
  'zh-HK': { translation: mergeTranslations(translationTables['zh-CN'], translationTables['zh-HK']) },
};

let initPromise: Promise<I18nInstance> | null = null;

export function initI18n(configured?: string | null): Promise<I18nInstance> {
  if (!initPromise) {
    initPromise = i18next
      .use(initReactI18next)
      .init({
        resources,
        lng: resolveUiLocale(configured, browserLanguage()),
        fallbackLng: fallbackLocale,
        supportedLngs: [...supportedLocales],
        defaultNS: 'translation',
        ns: ['translation'],
        interpolation: { escapeValue: false },
        returnEmptyString: false,
        returnNull: false,
        showSupportNotice: false,
      } as Parameters<typeof i18next.init>[0])
      .then(() => i18next);
  }
  return initPromise;
}

export async function applyLocale(configured?: string | null): Promise<I18nInstance> {
  const wanted = resolveUiLocale(configured, browserLanguage());
  if (!initPromise) return initI18n(wanted);
  const instance = await initPromise;
  if (instance.resolvedLanguage !== wanted && instance.language !== wanted) {
    try {
      await instance.changeLanguage(wanted);
    } catch {
      // A failed switch keeps the current language.
    }
  }
  return instance;
}

export const i18n = i18next;

export function sharedT(): TFunction {
  return i18next.t.bind(i18next) as TFunction;
}
