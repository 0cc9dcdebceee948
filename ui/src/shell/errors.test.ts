import { beforeAll, describe, expect, it } from 'vitest';
import { translateBackendError, translateNativeMessage } from './errors';
import { i18n, initI18n, type Locale } from './i18n';
import { nativeMessageRows, nativePatternRows, nativePrefixRows } from './nativeErrors';

const LOCALES: Locale[] = ['zh-CN', 'en-US', 'zh-HK'];
const column = { 'zh-CN': 1, 'en-US': 2, 'zh-HK': 3 } as const;
const tFor = (locale: Locale) => i18n.getFixedT(locale);

beforeAll(async () => {
  await initI18n('zh-CN');
});

describe('whole core messages', () => {
  const cases = LOCALES.flatMap((locale) =>
    nativeMessageRows.map((row) => [locale, row[0], row[1], row[column[locale]]] as const),
  );
  it.each(cases)('%s: %s', (locale, _key, message, expected) => {
    expect(translateBackendError({ code: 'any', message }, tFor(locale))).toBe(expected);
    expect(translateBackendError(message, tFor(locale))).toBe(expected);
  });

  it('holds 143 messages and shows each unchanged in zh-CN', () => {
    expect(nativeMessageRows).toHaveLength(143);
    for (const [, message] of nativeMessageRows) expect(translateNativeMessage(message, tFor('zh-CN'))).toBe(message);
  });
});

describe('system texts the core passes on', () => {
  it.each([
    ['zh-CN', '文件不是 UTF-8 编码的文本（可能是 GBK 或 UTF-16），无法打开'],
    ['en-US', 'The file is not UTF-8 text (it may be GBK or UTF-16) and cannot be opened'],
    ['zh-HK', '檔案不是 UTF-8 編碼的文字（可能是 GBK 或 UTF-16），無法開啟'],
  ] as const)('%s: a text that is not UTF-8 names the encoding', (locale, expected) => {
    const raw = 'stream did not contain valid UTF-8';
    expect(translateBackendError({ code: 'io', message: raw }, tFor(locale))).toBe(expected);
    expect(translateBackendError(`io: ${raw}`, tFor(locale))).toBe(expected);
  });
});

describe('message prefixes', () => {
  const cases = LOCALES.flatMap((locale) =>
    nativePrefixRows.map((row) => [locale, row[0], row[1], row[column[locale]]] as const),
  );
  it.each(cases)('%s: %s carries the rest as detail', (locale, _key, prefix, translatedPrefix) => {
    expect(translateBackendError({ message: `${prefix}E_DETAIL 42` }, tFor(locale))).toBe(`${translatedPrefix}E_DETAIL 42`);
  });

  it.each([
    ['移入回收站失败: 操作已取消', 'Could not move to the Recycle Bin: operation cancelled'],
    ['移入回收站失败: Windows Shell 错误 0x80270000', 'Could not move to the Recycle Bin: Windows Shell error 0x80270000'],
    ['移入回收站失败: disk full', 'Could not move to the Recycle Bin: disk full'],
  ])('the recycle-bin messages choose the most specific entry: %s', (message, expected) => {
    expect(translateBackendError({ code: 'trash', message }, tFor('en-US'))).toBe(expected);
  });
});

describe('message patterns', () => {
  it.each([
    ['zh-HK', '快捷键 Ctrl+Alt+N 不受支持', '不支援快捷鍵 Ctrl+Alt+N'],
    ['en-US', '快捷键 Ctrl+Alt+N 不受支持', 'Shortcut Ctrl+Alt+N is not supported'],
    ['en-US', '快捷键 Alt+Q 当前正在使用', 'Shortcut Alt+Q is currently in use'],
    ['zh-HK', '快捷键 Alt+Q 未检测到冲突', '快捷鍵 Alt+Q 未偵測到衝突'],
    [
      'en-US',
      '快捷键 Ctrl+Q 注册失败，可能已被系统或其他应用占用：BadAccess\nline two',
      'Shortcut Ctrl+Q could not be registered and may be used by the system or another app: BadAccess\nline two',
    ],
    ['en-US', '不能将系统目录「/usr/lib」设为数据目录', 'The system folder "/usr/lib" cannot be used as the data folder'],
    ['zh-HK', '拒绝删除「/tmp/x」：路径不在数据目录内', '拒絕刪除「/tmp/x」：路徑不在資料目錄內'],
    [
      'en-US',
      '文件没有完整写入（No space left on device (os error 28)），原来的内容保存在「/h/.local/share/com.velm.jotleaf/outside-saves/u-a.md」',
      'The file was not written whole (No space left on device (os error 28)); its previous text is kept in "/h/.local/share/com.velm.jotleaf/outside-saves/u-a.md"',
    ],
    ['zh-CN', '不能将系统目录「C:\\Windows」设为数据目录', '不能将系统目录「C:\\Windows」设为数据目录'],
  ] as const)('%s: %s', (locale, message, expected) => {
    expect(translateBackendError(message, tFor(locale))).toBe(expected);
  });

  it('covers every pattern key', () => {
    expect(nativePatternRows.map((row) => row[0])).toEqual([
      'shortcutUnsupported',
      'shortcutInUse',
      'shortcutAvailable',
      'shortcutOccupied',
      'systemDataDirectory',
      'outsideSaveKeptCopy',
      'deleteOutsideDirectory',
    ]);
  });
});

describe('error codes', () => {
  it.each([
    ['unsupportedFile', {}, 'Only .md files are supported'],
    ['categoryNameEmpty', {}, 'Category name cannot be empty'],
    ['categoryNameInvalidChars', {}, 'Category name cannot contain special characters'],
    ['categoryNotFound', { category: 'Work' }, 'Category "Work" not found'],
    ['categoryAlreadyExists', { category: 'Work' }, 'Category "Work" already exists'],
    ['noteNotFound', { noteId: 'x' }, 'Note not found'],
    ['desktopConfig', {}, 'Failed to update desktop configuration'],
    ['noPool', {}, 'Notepad window pool not yet initialized'],
    ['dataDirOccupied', { path: '/x/velm' }, 'The chosen folder already holds notes; choose an empty folder'],
    ['dataDirNotAbsolute', {}, 'Choose a folder by its full path as the data folder'],
    [
      'dataDirOverridden',
      { variable: 'VELM_JOTLEAF_DATA_DIR' },
      'The data folder is set by the environment variable VELM_JOTLEAF_DATA_DIR and cannot be moved; unset it first',
    ],
    ['unsupportedShortcut', { field: 'toggleVisibilityShortcut' }, 'Show/Hide window shortcut configuration is invalid'],
    ['unsupportedShortcut', { field: 'globalShortcut' }, 'Quick Note shortcut configuration is invalid'],
    ['unsupportedShortcut', { field: 'captureShortcut' }, 'Shortcut configuration is invalid'],
    ['unsupportedShortcut', {}, 'Shortcut configuration is invalid'],
    [
      'duplicateShortcut',
      { field: 'globalShortcut', conflictingField: 'toggleVisibilityShortcut' },
      'Show/Hide shortcut cannot be the same as Quick Note shortcut',
    ],
    ['duplicateShortcut', {}, 'Show/Hide shortcut cannot be the same as Quick Note shortcut'],
  ])('%s with %j', (code, details, expected) => {
    expect(translateBackendError({ code, message: 'core text', details }, tFor('en-US'))).toBe(expected);
  });

  it('a category code without the category detail shows the message unchanged', () => {
    expect(translateBackendError({ code: 'categoryNotFound', message: '分类「甲」不存在' }, tFor('en-US'))).toBe('分类「甲」不存在');
  });

  it('ignores detail values that are not texts', () => {
    expect(
      translateBackendError({ code: 'categoryNotFound', message: 'missing', details: { category: 7 } }, tFor('en-US')),
    ).toBe('missing');
  });
});

describe('the duplicate-shortcut text names the pair that collided', () => {
  it.each([
    ['globalShortcut', 'captureShortcut', 'zh-CN', '快捷记录快捷键不能与截图快捷键重复'],
    ['toggleVisibilityShortcut', 'closeNotepadShortcut', 'en-US', 'Show/Hide window shortcut cannot be the same as Close quick note shortcut'],
    ['captureShortcut', 'closeNotepadShortcut', 'zh-HK', '截圖快捷鍵不能與關閉浮窗快捷鍵重複'],
    ['toggleVisibilityShortcut', 'globalShortcut', 'zh-CN', '显示/隐藏窗口快捷键不能与呼出小窗快捷键重复'],
  ] as const)('%s with %s (%s)', (field, conflictingField, locale, expected) => {
    const error = {
      code: 'duplicateShortcut',
      message: `${field} shortcut must differ from ${conflictingField} shortcut`,
      details: { conflictingField, field },
    };
    expect(translateBackendError(error, tFor(locale))).toBe(expected);
  });
});

describe('code-colon-message texts', () => {
  it.each([
    ['categoryNotFound: 分类「旅行」不存在', 'Category "旅行" not found'],
    ['categoryAlreadyExists: 分类「旅行」已存在', 'Category "旅行" already exists'],
    ['io: 分类「旅行」不存在', 'io: 分类「旅行」不存在'],
    ['shortcutRecording: 无法读取系统凭据库', 'Could not read the system credential store'],
    ['noteNotFound: Note 1 was not found', 'Note not found'],
    ['not a code message', 'not a code message'],
  ])('%s', (text, expected) => {
    expect(translateBackendError(text, tFor('en-US'))).toBe(expected);
  });
});

describe('fallbacks', () => {
  it.each([
    [{ code: 'io', message: 'Permission denied (os error 13)' }, 'Permission denied (os error 13)'],
    [new Error('未检测到麦克风'), 'No microphone detected'],
    [{ message: 42 }, '42'],
    [undefined, 'Operation failed'],
    [null, 'Operation failed'],
    [17, 'Operation failed'],
    [{}, 'Operation failed'],
    [{ code: 'json' }, 'Operation failed'],
    ['', 'Operation failed'],
  ])('%j gives %j', (error, expected) => {
    expect(translateBackendError(error, tFor('en-US'))).toBe(expected);
  });

  it.each([
    ['zh-CN', '操作失败'],
    ['zh-HK', '操作失敗'],
  ] as const)('the generic text follows the language: %s', (locale, expected) => {
    expect(translateBackendError(undefined, tFor(locale))).toBe(expected);
  });

  it('uses the shared translator when none is passed', async () => {
    await i18n.changeLanguage('zh-HK');
    expect(translateBackendError({ code: 'noteNotFound', message: 'x' })).toBe('找不到該筆記');
    await i18n.changeLanguage('zh-CN');
  });

  it('keeps markup in messages as plain text', () => {
    expect(translateBackendError({ code: 'io', message: '<img src=x onerror=alert(1)>' }, tFor('en-US'))).toBe(
      '<img src=x onerror=alert(1)>',
    );
    expect(translateBackendError('拒绝删除「<b>&amp;</b>」：路径不在数据目录内', tFor('en-US'))).toBe(
      'Refused to delete "<b>&amp;</b>": the path is outside the data folder',
    );
  });
});
