import type { TFunction } from 'i18next';
import { sharedT } from './i18n';
import { nativeMessageRows, nativePrefixRows } from './nativeErrors';

type Translate = TFunction | ((key: string, options?: Record<string, unknown>) => string);

export const nativeMessageKeys: ReadonlyMap<string, string> = new Map([
  ...nativeMessageRows.map(([key, message]) => [message, `nativeErrors.${key}`] as const),
  // The system's own English text that the core passes on as it is.
  ['stream did not contain valid UTF-8', 'errors.notUtf8Text'],
]);

export const nativeMessagePrefixes: readonly { prefix: string; key: string }[] = nativePrefixRows.map(
  ([key, prefix]) => ({ prefix, key: `nativeErrors.${key}` }),
);

const shortcutStatePattern = /^快捷键 (.+) (不受支持|当前正在使用|未检测到冲突)$/;
const shortcutStateKeys: Record<string, string> = {
  不受支持: 'nativeErrors.shortcutUnsupported',
  当前正在使用: 'nativeErrors.shortcutInUse',
  未检测到冲突: 'nativeErrors.shortcutAvailable',
};
const shortcutOccupiedPattern = /^快捷键 (.+) 注册失败，可能已被系统或其他应用占用：(.*)$/s;
const systemDirectoryPattern = /^不能将系统目录「(.*)」设为数据目录$/s;
const deleteOutsidePattern = /^拒绝删除「(.*)」：路径不在数据目录内$/s;
const keptCopyPattern = /^文件没有完整写入（(.*)），原来的内容保存在「(.*)」$/s;
const codeMessagePattern = /^([A-Za-z][A-Za-z0-9]*):\s+(.+)$/;
const categoryMessagePattern = /^分类「(.+)」(?:不存在|已存在)$/;

export const translatedErrorCodes: readonly string[] = [
  'categoryAlreadyExists',
  'categoryNameEmpty',
  'categoryNameInvalidChars',
  'categoryNotFound',
  'dataDirMoveUnconfirmed',
  'dataDirNotAbsolute',
  'dataDirOccupied',
  'desktopConfig',
  'duplicateShortcut',
  'noPool',
  'noteNotFound',
  'unsupportedFile',
  'unsupportedShortcut',
];

interface NormalizedError {
  code?: string;
  message?: string;
  details: Record<string, string>;
}

function translator(t?: Translate): Translate {
  return t ?? sharedT();
}

function tr(t: Translate, key: string, options: Record<string, unknown>): string {
  const text = (t as (k: string, o: Record<string, unknown>) => unknown)(key, {
    ...options,
    interpolation: { escapeValue: false },
  });
  return typeof text === 'string' ? text : String(text ?? '');
}

export function translateNativeMessage(message: string, t?: Translate): string | undefined {
  const tt = translator(t);
  const key = nativeMessageKeys.get(message);
  if (key) return tr(tt, key, { defaultValue: message });
  let match = shortcutStatePattern.exec(message);
  if (match) return tr(tt, shortcutStateKeys[match[2]], { defaultValue: message, shortcut: match[1] });
  match = shortcutOccupiedPattern.exec(message);
  if (match) {
    return tr(tt, 'nativeErrors.shortcutOccupied', { defaultValue: message, shortcut: match[1], detail: match[2] });
  }
  for (const { prefix, key: prefixKey } of nativeMessagePrefixes) {
    if (message.startsWith(prefix)) {
      return tr(tt, prefixKey, { defaultValue: message, detail: message.slice(prefix.length) });
    }
  }
  match = systemDirectoryPattern.exec(message);
  if (match) return tr(tt, 'nativeErrors.systemDataDirectory', { defaultValue: message, path: match[1] });
  match = deleteOutsidePattern.exec(message);
  if (match) return tr(tt, 'nativeErrors.deleteOutsideDirectory', { defaultValue: message, path: match[1] });
  match = keptCopyPattern.exec(message);
  if (match) return tr(tt, 'nativeErrors.outsideSaveKeptCopy', { defaultValue: message, detail: match[1], path: match[2] });
  return undefined;
}

const shortcutLabels: Record<string, { key: string; zh: string }> = {
  globalShortcut: { key: 'settings.quickNoteShortcut', zh: '快捷记录快捷键' },
  toggleVisibilityShortcut: { key: 'settings.visibilityShortcut', zh: '显示/隐藏窗口快捷键' },
  captureShortcut: { key: 'settings.captureShortcut', zh: '截图快捷键' },
  closeNotepadShortcut: { key: 'settings.closeNotepadShortcut', zh: '关闭浮窗快捷键' },
};

function shortcutLabel(t: Translate, field: string | undefined): string | undefined {
  const label = field ? shortcutLabels[field] : undefined;
  return label ? tr(t, label.key, { defaultValue: label.zh }) : undefined;
}

function duplicateShortcutText(t: Translate, details: Record<string, string>): string {
  const { field, conflictingField } = details;
  const pair = new Set([field, conflictingField]);
  // The fixed text names exactly this pair; any other collision names its own two shortcuts.
  const isQuickNoteAndVisibility =
    pair.size === 2 && pair.has('globalShortcut') && pair.has('toggleVisibilityShortcut');
  const fieldLabel = shortcutLabel(t, field);
  const otherLabel = shortcutLabel(t, conflictingField);
  if (isQuickNoteAndVisibility || !fieldLabel || !otherLabel) {
    return tr(t, 'errors.duplicateShortcut', { defaultValue: '显示/隐藏窗口快捷键不能与呼出小窗快捷键重复' });
  }
  return tr(t, 'errors.duplicateShortcutPair', {
    defaultValue: `${fieldLabel}不能与${otherLabel}重复`,
    field: fieldLabel,
    other: otherLabel,
  });
}

export function translateErrorCode(error: NormalizedError, t?: Translate): string | undefined {
  const tt = translator(t);
  const { code, details } = error;
  if (!code) return undefined;
  switch (code) {
    case 'unsupportedFile':
      return tr(tt, 'errors.unsupportedFile', { defaultValue: '只支持导入 .md 文件' });
    case 'categoryNameEmpty':
      return tr(tt, 'errors.categoryNameEmpty', { defaultValue: '分类名不能为空' });
    case 'categoryNameInvalidChars':
      return tr(tt, 'errors.categoryNameInvalidChars', { defaultValue: '分类名不能包含特殊字符' });
    case 'categoryNotFound':
    case 'categoryAlreadyExists': {
      const category = details.category;
      if (!category) return error.message || undefined;
      const zh = code === 'categoryNotFound' ? `分类「${category}」不存在` : `分类「${category}」已存在`;
      return tr(tt, `errors.${code}`, { defaultValue: zh, category });
    }
    case 'noteNotFound':
      return tr(tt, 'errors.noteNotFound', { defaultValue: '找不到该笔记' });
    case 'duplicateShortcut':
      return duplicateShortcutText(tt, details);
    case 'unsupportedShortcut': {
      const field = details.field;
      const label =
        field === 'globalShortcut' || field === 'toggleVisibilityShortcut' ? shortcutLabel(tt, field) : undefined;
      if (label) return tr(tt, 'errors.unsupportedShortcut', { defaultValue: `${label} 配置无效`, field: label });
      return tr(tt, 'errors.unsupportedShortcutGeneric', { defaultValue: '快捷键配置无效' });
    }
    case 'desktopConfig':
      return tr(tt, 'errors.desktopConfig', { defaultValue: '桌面配置更新失败' });
    case 'dataDirOverridden': {
      const variable = details.variable;
      if (!variable) return error.message || undefined;
      return tr(tt, 'errors.dataDirOverridden', {
        defaultValue: `数据目录由环境变量 ${variable} 指定，无法迁移；请先取消该环境变量再迁移`,
        variable,
      });
    }
    case 'dataDirOccupied':
      return tr(tt, 'errors.dataDirOccupied', { defaultValue: '目标文件夹中已有便签数据，请选择一个空文件夹' });
    case 'dataDirNotAbsolute':
      return tr(tt, 'errors.dataDirNotAbsolute', { defaultValue: '请选择一个完整路径的文件夹作为数据目录' });
    case 'dataDirMoveUnconfirmed':
      return tr(tt, 'errors.dataDirMoveUnconfirmed', {
        defaultValue: '设置文件没有记下新的数据目录，迁移未完成，原数据保持不变',
      });
    case 'noPool':
      return tr(tt, 'errors.noPool', { defaultValue: '便签窗口池尚未初始化' });
    default:
      return undefined;
  }
}

export function parseCodeMessage(text: string, t?: Translate): string | undefined {
  const match = codeMessagePattern.exec(text);
  if (!match) return undefined;
  const [, code, message] = match;
  const native = translateNativeMessage(message, t);
  if (native) return native;
  if (!translatedErrorCodes.includes(code)) return undefined;
  const details: Record<string, string> = {};
  if (code === 'categoryNotFound' || code === 'categoryAlreadyExists') {
    const category = categoryMessagePattern.exec(message);
    if (category) details.category = category[1];
  }
  return translateErrorCode({ code, message, details }, t);
}

function normalize(error: unknown): NormalizedError | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const raw = error as { code?: unknown; message?: unknown; details?: unknown };
  const details: Record<string, string> = {};
  if (typeof raw.details === 'object' && raw.details !== null) {
    for (const [key, value] of Object.entries(raw.details as Record<string, unknown>)) {
      if (typeof value === 'string') details[key] = value;
    }
  }
  return {
    code: typeof raw.code === 'string' ? raw.code : undefined,
    message: typeof raw.message === 'string' ? raw.message : undefined,
    details,
  };
}

export function translateBackendError(error: unknown, t?: Translate): string {
  const tt = translator(t);
  if (typeof error === 'string') {
    return translateNativeMessage(error, tt) || parseCodeMessage(error, tt) || error || failed(tt);
  }
  const normalized = normalize(error);
  if (normalized) {
    const { message } = normalized;
    if (message) {
      const text = translateNativeMessage(message, tt) || parseCodeMessage(message, tt);
      if (text) return text;
    }
    const byCode = translateErrorCode(normalized, tt);
    if (byCode) return byCode;
    if (message) return message;
    if ('message' in (error as object)) {
      const text = String((error as { message: unknown }).message);
      if (text) return text;
    }
  }
  return failed(tt);
}

function failed(t: Translate): string {
  return tr(t, 'common.operationFailed', { defaultValue: '操作失败' });
}
