import { beforeAll, describe, expect, it } from 'vitest';
import {
  applyLocale,
  i18n,
  initI18n,
  mergeTranslations,
  resolveUiLocale,
  translationTables,
  type TranslationTree,
} from './i18n';

function keysOf(tree: TranslationTree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [`${prefix}${key}`] : keysOf(value, `${prefix}${key}.`),
  );
}

function leaves(tree: TranslationTree): [string, unknown][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    value !== null && typeof value === 'object' && !Array.isArray(value)
      ? leaves(value as TranslationTree).map(([k, v]) => [`${key}.${k}`, v] as [string, unknown])
      : [[key, value] as [string, unknown]],
  );
}

describe('translation tables', () => {
  const zh = keysOf(translationTables['zh-CN']).sort();

  it.each(['en-US', 'zh-HK'] as const)('%s holds exactly the keys of zh-CN', (locale) => {
    expect(keysOf(translationTables[locale]).sort()).toEqual(zh);
  });

  it.each(['zh-CN', 'en-US', 'zh-HK'] as const)('%s holds only non-empty texts', (locale) => {
    for (const [key, value] of leaves(translationTables[locale])) {
      expect(typeof value, key).toBe('string');
      expect((value as string).length, key).toBeGreaterThan(0);
    }
  });

  it.each(['en-US', 'zh-HK'] as const)('%s keeps every placeholder of the zh-CN text', (locale) => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    const other = new Map(leaves(translationTables[locale]));
    for (const [key, text] of leaves(translationTables['zh-CN'])) {
      expect(placeholders(String(other.get(key))), key).toEqual(placeholders(String(text)));
    }
  });

  // The place deleted notes go has one name per language, the one the recycle errors use; a text
  // that names it with another language's word (or the generic "trash") sends the user looking
  // for a place the desktop does not show by that name.
  it.each([
    ['zh-CN', '回收站', [/資源回收筒/]],
    ['en-US', 'Recycle Bin', [/trash/i, /回收/]],
    ['zh-HK', '資源回收筒', [/回收站/]],
  ] as const)('%s names the recycle place as its recycle errors do', (locale, place, wrong) => {
    const texts = new Map(leaves(translationTables[locale]));
    expect(String(texts.get('nativeErrors.recycleFailed'))).toContain(place);
    expect(String(texts.get('notes.otherVersionKept'))).toContain(place);
    for (const [key, text] of texts) for (const word of wrong) expect(String(text), key).not.toMatch(word);
  });

  it('includes the areas merged from their own locales files', () => {
    expect(zh).toEqual(expect.arrayContaining(['settings.title', 'about.title', 'common.operationFailed']));
    expect(zh.filter((key) => key.startsWith('nativeErrors.'))).toHaveLength(162);
  });
});

describe('resolveUiLocale', () => {
  it.each([
    ['zh-CN', undefined, 'zh-CN'],
    ['en-US', undefined, 'en-US'],
    ['zh-HK', undefined, 'zh-HK'],
    ['  en-us  ', undefined, 'en-US'],
    ['EN-US', undefined, 'en-US'],
    ['zh-TW', undefined, 'zh-HK'],
    ['zh-MO', undefined, 'zh-HK'],
    ['zh-Hant', undefined, 'zh-HK'],
    ['zh-Hant-TW', undefined, 'zh-HK'],
    ['zh-SG', undefined, 'zh-CN'],
    ['zh-Hans-CN', undefined, 'zh-CN'],
    ['zh', undefined, 'zh-CN'],
    ['en-GB', undefined, 'en-US'],
    ['en', undefined, 'en-US'],
    ['fr-FR', 'en-GB', 'en-US'],
    ['ja', 'zh-TW', 'zh-HK'],
    ['zh_CN', 'en', 'en-US'],
    ['zh_CN', undefined, 'zh-CN'],
    ['fr-FR', 'de-DE', 'zh-CN'],
    ['', 'en-US', 'en-US'],
    ['   ', 'zh-HK', 'zh-HK'],
    [null, null, 'zh-CN'],
    [undefined, undefined, 'zh-CN'],
  ])('configured %j with browser %j gives %s', (configured, browser, expected) => {
    expect(resolveUiLocale(configured, browser)).toBe(expected);
  });
});

describe('mergeTranslations', () => {
  it('merges nested groups and leaves both inputs unchanged', () => {
    const base = { a: { b: 'base-b', c: 'base-c' }, d: 'base-d' };
    const upper = { a: { b: 'upper-b' }, e: 'upper-e' };
    const merged = mergeTranslations(base, upper);
    expect(merged).toEqual({ a: { b: 'upper-b', c: 'base-c' }, d: 'base-d', e: 'upper-e' });
    expect(base).toEqual({ a: { b: 'base-b', c: 'base-c' }, d: 'base-d' });
    expect(upper).toEqual({ a: { b: 'upper-b' }, e: 'upper-e' });
  });

  it('replaces instead of merging when one side is not a plain object', () => {
    expect(mergeTranslations({ a: { b: 'x' } }, { a: 'text' })).toEqual({ a: 'text' });
    expect(mergeTranslations({ a: 'text' }, { a: { b: 'x' } })).toEqual({ a: { b: 'x' } });
    expect(mergeTranslations({ a: { b: 'x' } }, { a: ['list'] })).toEqual({ a: ['list'] });
  });
});

describe('initI18n and applyLocale', () => {
  beforeAll(async () => {
    await initI18n('en-US');
  });

  it('a second init with another locale keeps the first language', async () => {
    await initI18n('zh-HK');
    expect(i18n.language).toBe('en-US');
  });

  it('applyLocale switches the language, and a locale resolving to the current one does not', async () => {
    await applyLocale('zh-HK');
    expect(i18n.t('common.operationFailed')).toBe('操作失敗');
    await applyLocale('zh-Hant-TW');
    expect(i18n.language).toBe('zh-HK');
    await applyLocale('en');
    expect(i18n.t('common.operationFailed')).toBe('Operation failed');
  });

  it('inserts placeholder values without HTML escaping', async () => {
    await applyLocale('zh-CN');
    expect(i18n.t('settings.dataDirConfirmSubdir', { dir: '<b>D:/a&b</b>' })).toBe(
      '数据将存放在「<b>D:/a&b</b>」下的 velm 子文件夹中，是否继续？',
    );
  });

  it('falls back to the zh-CN text, then to the default value', async () => {
    await i18n.addResource('zh-CN', 'translation', 'onlyInBase.text', '只有中文');
    await applyLocale('en-US');
    expect(i18n.t('onlyInBase.text')).toBe('只有中文');
    expect(i18n.t('missing.key', { defaultValue: '默认文本' })).toBe('默认文本');
  });
});
