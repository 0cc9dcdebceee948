// The views reach the core only through these wrappers. They pass their arguments through
// unchanged and never catch: a rejection carries the core's error value to the caller, which turns
// it into text with translateBackendError.
import { invoke, invokeRaw } from './ipc';
import type {
  AppConfig,
  DictationConfigStatus,
  Note,
  NoteMetadata,
  NotePositionTarget,
  SaveNoteRequest,
  ShortcutCheckResult,
} from './types';

// Settings
export const getConfig = () => invoke<AppConfig>('config_get');
export const saveConfig = (config: AppConfig) => invoke<AppConfig>('config_save', { config });
export const migrateDataDir = (newDataDir: string) =>
  invoke<AppConfig>('config_migrate_data_dir', { newDataDir });
export const checkGlobalShortcut = (shortcut: string) =>
  invoke<ShortcutCheckResult>('global_shortcut_check', { shortcut });
export const getAppName = () => invoke<string>('app_name');
export const copyBackgroundImage = (sourcePath: string) =>
  invoke<string>('copy_background_image', { sourcePath });

// Notes
export const listNotes = () => invoke<NoteMetadata[]>('notes_list');
export const getNote = (id: string) => invoke<Note>('notes_get', { id });
export const createNote = (request: SaveNoteRequest) => invoke<Note>('notes_create', { request });
/** `expectedUpdatedAt`: the version the window holds, so that a save over another window's is known. */
export const updateNote = (id: string, request: SaveNoteRequest, expectedUpdatedAt?: string) =>
  invoke<Note>('notes_update', expectedUpdatedAt === undefined ? { id, request } : { id, request, expectedUpdatedAt });
export const deleteNote = (id: string) => invoke<null>('notes_delete', { id });
export const importMarkdownNote = (path: string, category?: string | null) =>
  invoke<Note>('notes_import_markdown', { path, category: category ?? null });
export const exportNoteMarkdown = (id: string, path: string) =>
  invoke<null>('notes_export_markdown', { id, path });
export const moveNoteToCategory = (id: string, category: string) =>
  invoke<NoteMetadata>('notes_move_category', { id, category });
export const moveNotePosition = (id: string, target: NotePositionTarget) =>
  invoke<NoteMetadata[]>('notes_move_position', {
    id,
    category: target.category,
    anchorId: target.anchorId,
    placement: target.placement,
  });
export const initializeNoteOrder = () => invoke<NoteMetadata[]>('notes_initialize_order');

// Categories
export const listCategories = () => invoke<string[]>('categories_list');
export const createCategory = (name: string) => invoke<null>('categories_create', { name });
export const getLastCategory = () => invoke<string>('notes_last_category');
export const setLastCategory = (name: string) =>
  invoke<string>('notes_set_last_category', { name });
export const renameCategory = (oldName: string, newName: string) =>
  invoke<null>('categories_rename', { oldName, newName });
export const deleteCategory = (name: string) => invoke<null>('categories_delete', { name });

// Images
export const saveImageFromPath = (noteId: string, filePath: string) =>
  invoke<string>('images_save_from_path', { noteId, filePath });
export const getImagesBaseDir = () => invoke<string>('images_get_base_dir');
export const cleanUnusedImages = (noteId: string, content: string) =>
  invoke<string[]>('images_clean_unused', { noteId, content });

// Outside text files (these reject with a plain text, not an error object)
export const readExternalFile = (path: string) => invoke<string>('read_external_file', { path });
export const saveExternalFile = (path: string, content: string) =>
  invoke<null>('save_external_file', { path, content });
export const getFileModifiedTime = (path: string) =>
  invoke<number>('get_file_modified_time', { path });

// Dictation
export const getDictationConfig = () => invoke<DictationConfigStatus>('get_dictation_config');
export const saveDictationConfig = (appId: string, apiKey: string, apiSecret: string) =>
  invoke<DictationConfigStatus>('save_dictation_config', { appId, apiKey, apiSecret });
export const clearDictationConfig = () => invoke<null>('clear_dictation_config');
export const startDictation = <T = unknown>() => invoke<T>('dictation_start');
export const sendDictationAudio = (sessionId: string, bytes: Uint8Array | ArrayBuffer) =>
  invokeRaw<null>('dictation_audio', bytes, { 'x-dictation-session': sessionId });
export const endDictation = (sessionId: string) => invoke<null>('dictation_end', { sessionId });
export const cancelDictation = (sessionId: string) =>
  invoke<null>('dictation_cancel', { sessionId });

// Quick-note windows, pinned notes and the desktop
// A window rectangle in physical pixels; null lets the core place the window itself.
export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** `focus: false`: the pad of a file just imported, shown beside the caller's window, which keeps the keyboard. */
export const openNotepadWindow = (noteId?: string | null, bounds?: WindowBounds | null, options?: { focus?: boolean }) =>
  invoke<string>(
    'open_notepad_window',
    options?.focus === false ? { noteId: noteId ?? null, bounds: bounds ?? null, focus: false } : { noteId: noteId ?? null, bounds: bounds ?? null },
  );
export const recycleNotepadWindow = (label: string) =>
  invoke<null>('recycle_notepad_window', { label });
export const setNotepadEditing = (editing: boolean) =>
  invoke<null>('set_notepad_editing', { editing });
export const closeLatestNotepad = () => invoke<null>('close_latest_notepad');
export const finishNotepadClose = () => invoke<null>('finish_notepad_close');
export const finishExitSave = () => invoke<null>('finish_exit_save');
export const openTileWindow = (noteId: string, bounds?: WindowBounds | null) =>
  invoke<string>('open_tile_window', { noteId, bounds: bounds ?? null });
export const toggleTileWindow = (noteId: string, bounds?: WindowBounds | null) =>
  invoke<boolean>('toggle_tile_window', { noteId, bounds: bounds ?? null });
export const startWindowDragWithOffset = (dx: number, dy: number) =>
  invoke<null>('start_window_drag_with_offset', { dx, dy });
export const openNoteInEditor = (noteId: string) =>
  invoke<null>('open_note_in_editor', { noteId });
export const takeStartupFile = () => invoke<string | null>('take_startup_file');
export const openCapture = () => invoke<null>('open_capture');

// Shortcut recording: while it runs the core releases the global shortcuts and reports key
// presses as "shortcut-hook-key" events, so combinations the desktop would swallow still arrive.
export const startShortcutRecording = () => invoke<null>('start_shortcut_recording');
export const stopShortcutRecording = () => invoke<null>('stop_shortcut_recording');
