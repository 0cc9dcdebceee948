// The web shell's public face: everything the views use of the shell comes from here.
export * from './types';
export * from './commands';
export { chooseDataDirectory, chooseBackgroundImage } from './dialogs';
export { parseViewRoute, type ViewRoute } from './route';
export { applyTheme, followSystemTheme, resolveTheme } from './theme';
export {
  supportedLocales,
  fallbackLocale,
  localeOptions,
  localeAliases,
  resolveUiLocale,
  mergeTranslations,
  initI18n,
  applyLocale,
  resources,
  translationTables,
  i18n,
  type Locale,
  type AreaLocales,
} from './i18n';
export {
  translateBackendError,
  translateNativeMessage,
  parseCodeMessage,
  translateErrorCode,
  translatedErrorCodes,
  nativeMessageKeys,
  nativeMessagePrefixes,
} from './errors';
export { showToast, ToastStack, type ToastType, type ToastItem } from './toast';
export { confirmDialog, ConfirmLayer } from './confirm';
export { ContextMenuLayer, tileMenuItems, type MenuItem, type MenuEntry } from './contextMenu';
export {
  SURFACE_ACTION_EVENT,
  dispatchSurfaceAction,
  readSurfaceAction,
  type SurfaceAction,
} from './surfaceAction';
export { clampPopupPosition, usePopupPosition, POPUP_MARGIN, type Point, type Size } from './popup';
export { handleTabIndent } from './tabIndent';
export { normalizeViewMode } from './viewMode';
export { startCaptureTiming } from './timing';
export { AppShell } from './AppShell';
