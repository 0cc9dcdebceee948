// Records exchanged with the core. Keys are the JSON keys the core writes.

export type ThemeOption = 'light' | 'dark' | 'system';
export type ViewMode = 'edit' | 'split' | 'preview';

export interface AppConfig {
  locale: string;
  dataDir?: string | null;
  globalShortcut: string;
  captureShortcut: string;
  closeNotepadShortcut: string;
  closeToTray: boolean;
  autostart: boolean;
  defaultViewMode: string;
  noteAutoSave: boolean;
  noteSurfaceAutoSave: boolean;
  tileColor: string;
  tileColorMode: string;
  theme: string;
  fontSize: number;
  surfaceFontSize: number;
  tabIndentSize: number;
  externalFileAutoSave: boolean;
  backgroundImagePath: string;
  backgroundFit: string;
  backgroundDim: number;
  backgroundBlur: number;
  backgroundScale: number;
  backgroundPositionX: number;
  backgroundPositionY: number;
  rememberSurfaceSize: boolean;
  tileCtrlClose: boolean;
  tileDoubleClickToEdit: boolean;
  tileSaveReturnsToPin: boolean;
  tileRenderMarkdown: boolean;
  renderHtmlMarkdown: boolean;
  splitScrollSync: boolean;
  surfaceWidth?: number | null;
  surfaceHeight?: number | null;
  toggleVisibilityShortcut: string;
  openAtCursor: boolean;
}

export interface AppError {
  code: string;
  message: string;
  details?: Record<string, string>;
}

export interface SaveNoteRequest {
  title: string;
  content: string;
  category?: string;
}

export interface Note {
  id: string;
  title: string;
  fileName: string;
  category: string;
  createdAt: string;
  updatedAt: string;
  wordCount: number;
  content: string;
}

export interface NoteMetadata {
  id: string;
  title: string;
  fileName: string;
  category: string;
  createdAt: string;
  updatedAt: string;
  wordCount: number;
  preview: string;
}

export type NotePlacement = 'before' | 'after';

export interface NotePositionTarget {
  category: string;
  anchorId: string | null;
  placement: NotePlacement;
}

export interface ShortcutCheckResult {
  available: boolean;
  conflictType: 'invalid' | 'current' | 'none' | 'unknown' | 'registered' | string;
  message: string;
}

export interface DictationConfigStatus {
  configured: boolean;
  appId: string;
}
