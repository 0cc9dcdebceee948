// The state and the rules of a quick-note page. One controller serves the page for its whole
// life: a pooled window keeps its page and is reset on every activation, so everything that
// answers late (lists, saves, category choices) carries the generation or counter it started
// under and is dropped once a newer load, clear, activation or recycle has moved on.
import { handedKeys, keysSettled } from '../note-editor/keysSettled';
import {
  closeLatestNotepad,
  createCategory,
  finishExitSave,
  finishNotepadClose,
  getConfig,
  getLastCategory,
  getNote,
  listCategories,
  listNotes,
  openCapture,
  openNoteInEditor,
  openNotepadWindow,
  recycleNotepadWindow,
  setLastCategory,
  setNotepadEditing,
} from '../shell/commands';
import { writeClipboardText } from '../shell/clipboard';
import { translateBackendError } from '../shell/errors';
import { sharedT } from '../shell/i18n';
import { currentWindowLabel, emit, getCurrentWindow, listen, type UnlistenFn } from '../shell/ipc';
import { readSurfaceAction, SURFACE_ACTION_EVENT } from '../shell/surfaceAction';
import { showToast, type ToastType } from '../shell/toast';
import type { AppConfig, Note, NoteMetadata } from '../shell/types';
import { hasActiveTextSelection, matchesShortcutEvent } from '../shortcut/localShortcut';
import { AutosaveTimer, EditingSession, NOTE_VERSION_REPLACED_EVENT, readVersionReplaced } from '../notes/editingSession';
import { fitsNoteFile } from '../notes/noteLimit';
import { noteSummary, sortNotesByUpdated } from '../notes/noteSummary';
import { applyListChange, readListChange, type ListChange } from '../note-list/listChange';
import { normalizeTileColor } from '../note-windows/tileColor';
import { animateWindowBounds, getWindowBounds } from '../note-windows/windowBounds';
import { importDroppedDocument as importThroughPipeline, type DroppedDocumentImporter } from './documentImport';

export type SurfaceMode = 'pad' | 'tile';
export type PadTab = 'new' | 'open';
export type PadStatus = 'empty' | 'opened' | 'saved' | 'dirty' | 'saveFailed' | 'copied';

export const CLEAR_CONFIRM_MS = 4000;
export const EXIT_ANIMATION_MS = 120;
export const DEFAULT_CLOSE_SHORTCUT = 'Ctrl+X';
export const DEFAULT_SURFACE_FONT_SIZE = 14;
export const DEFAULT_TILE_COLOR = '#f6f3ec';

export interface PadSettings {
  autoSave: boolean;
  closeNotepadShortcut: string;
  surfaceFontSize: number;
  tileRenderMarkdown: boolean;
  tileDoubleClickToEdit: boolean;
  tileSaveReturnsToPin: boolean;
  tileColor: string;
  tileColorMode: string;
}

export interface PadState {
  mode: SurfaceMode;
  tab: PadTab;
  noteId: string | null;
  title: string;
  content: string;
  category: string;
  status: PadStatus;
  /** The notes of the open tab, read when that tab is first shown (empty until `listHeld`). */
  notes: NoteMetadata[];
  /**
   * Whether `notes` is the library's list. A pad or tile that never shows its open tab never reads
   * it: at 10,000 notes the list is 3.5 MB of JSON and some 10 MiB of objects in every window.
   */
  listHeld: boolean;
  /**
   * Why the open tab's list could not be read, while no list is held: the tab says so instead of
   * "no notes yet". The next read that succeeds clears it.
   */
  listError: unknown;
  categories: string[];
  lastCategory: string;
  standby: boolean;
  loading: boolean;
  closing: boolean;
  exiting: boolean;
  newCategoryOpen: boolean;
  /** Grows with every opening of the new-category box (a fresh box each time). */
  newCategoryCount: number;
  creatingCategory: boolean;
  clearConfirm: boolean;
  capturing: boolean;
  dropImporting: boolean;
  /** Another window saved over the text this pad stored; `keptAs` names it in the trash. */
  replaced: { keptAs: string } | null;
  /**
   * Where the text box's caret goes back to, with the keyboard, after a choice in the replaced
   * bar (whose button took the keys); a new object for each choice.
   */
  caretRequest: { start: number; end: number } | null;
  /** The text is past the size a note's file may have: it stays here and is not saved. */
  overLimit: boolean;
  generation: number;
  /**
   * Grows each time the pad goes back to the pool, hidden: the view makes its fields anew then, so
   * nothing of the last note (the fields' undo history) carries over to the next activation, and
   * nothing typed right after an activation lands in a field about to be replaced.
   */
  activation: number;
  settings: PadSettings;
}

export interface NotePadOptions {
  initialNoteId?: string;
  initialMode?: SurfaceMode;
  initialAutoSave?: boolean;
  initialTileColor?: string;
  standby?: boolean;
  label?: string;
  importDocument?: DroppedDocumentImporter;
}

interface Snapshot {
  generation: number;
  title: string;
  content: string;
  category: string;
  note: Note;
}

interface PadCopy {
  noteId: string | null;
  title: string;
  content: string;
  category: string;
  status: PadStatus;
  notes: NoteMetadata[];
  listHeld: boolean;
  listError: unknown;
  categories: string[];
  tab: PadTab;
}

export interface PadKeyEvent {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
  isComposing?: boolean;
  keyCode?: number;
  preventDefault(): void;
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function replaceName(list: string[], from: string, to: string): string[] {
  const out: string[] = [];
  for (const name of list) {
    const next = name === from ? to : name;
    if (!out.includes(next)) out.push(next);
  }
  return out;
}

function queryFlag(name: string): string | null {
  if (typeof window === 'undefined') return null;
  return new URLSearchParams(window.location.search).get(name);
}

export class NotePadController {
  private state: PadState;
  private readonly subscribers = new Set<() => void>();
  private readonly label: string;
  private readonly initialNoteId?: string;
  private readonly importDocument: DroppedDocumentImporter;
  // A pooled window is shown by the core as it is activated; its page never shows it.
  private readonly pooled: boolean;

  private choiceCounter = 0;
  private categoryListVersion = 0;
  /** Lists asked for and not answered yet: a change may be older than their answer. */
  private notesReloading = 0;
  private categoryTouched = false;
  private snapshot: Snapshot | null = null;
  private loadedNote: Note | null = null;
  private saveChain: Promise<unknown> = Promise.resolve();
  private savesRunning = 0;
  private closeRun: Promise<boolean> | null = null;
  private catchingUp: Promise<void> | null = null;
  private pendingCategoryCreation: Promise<void> | null = null;
  private openCounter = 0;
  /** The stored version of the note this page shows, named by its saves. */
  private readonly session = new EditingSession();
  private readonly autosave = new AutosaveTimer(() => {
    if (this.autosaveWanted()) void this.manualSave(true);
  });
  private clearConfirmTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: Promise<UnlistenFn | undefined>[] = [];
  private disposed = false;
  private started = false;
  private readonly background: boolean;
  private focusContentBox: () => void = () => {};
  private readContentCaret: () => { start: number; end: number } | null = () => null;
  private editorFlush: (() => void) | null = null;

  constructor(options: NotePadOptions = {}) {
    this.initialNoteId = options.initialNoteId || undefined;
    this.label = options.label ?? currentWindowLabel();
    this.importDocument = options.importDocument ?? importThroughPipeline;
    this.pooled = options.standby ?? queryFlag('standby') === '1';
    this.background = queryFlag('background') === '1';
    this.state = {
      mode: options.initialMode ?? 'pad',
      tab: 'new',
      noteId: null,
      title: '',
      content: '',
      category: '',
      status: 'empty',
      notes: [],
      listHeld: false,
      listError: null,
      categories: [],
      lastCategory: '',
      standby: this.pooled,
      loading: false,
      closing: false,
      exiting: false,
      newCategoryOpen: false,
      newCategoryCount: 0,
      creatingCategory: false,
      clearConfirm: false,
      capturing: false,
      dropImporting: false,
      replaced: null,
      caretRequest: null,
      overLimit: false,
      generation: 0,
      activation: 0,
      settings: {
        autoSave: options.initialAutoSave ?? true,
        closeNotepadShortcut: DEFAULT_CLOSE_SHORTCUT,
        surfaceFontSize: DEFAULT_SURFACE_FONT_SIZE,
        tileRenderMarkdown: false,
        tileDoubleClickToEdit: false,
        tileSaveReturnsToPin: false,
        tileColor: normalizeTileColor(options.initialTileColor ?? DEFAULT_TILE_COLOR),
        tileColorMode: 'system',
      },
    };
  }

  // ---- store -----------------------------------------------------------------------------------

  subscribe = (listener: () => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  getState = () => this.state;

  private get s() {
    return this.state;
  }

  private update(patch: Partial<PadState>) {
    if (this.disposed) return;
    const before = this.state;
    this.state = { ...before, ...patch };
    const after = this.state;
    if (
      before.title !== after.title ||
      before.content !== after.content ||
      before.category !== after.category ||
      before.status !== after.status
    ) {
      this.restartAutosave();
    } else if (!this.autosaveWanted()) {
      this.stopAutosave();
    }
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  private updateSettings(patch: Partial<PadSettings>) {
    this.update({ settings: { ...this.s.settings, ...patch } });
  }

  /** The view hands in how to focus its text box. */
  setFocusContent(focus: () => void, readCaret?: () => { start: number; end: number } | null) {
    this.focusContentBox = focus;
    if (readCaret) this.readContentCaret = readCaret;
  }

  /**
   * The view hands in how to take at once the edits its text box holds but has not given as
   * content yet (the editor gives them when typing pauses), or null when it has none.
   */
  registerEditorFlush(flush: (() => void) | null) {
    this.editorFlush = flush;
  }

  /** Everything that saves, copies or shows the text elsewhere takes what was typed until now. */
  private flushEditor() {
    this.editorFlush?.();
  }

  get windowLabel() {
    return this.label;
  }

  /** The note a tile shows and reports: the loaded one, else the one the window opened with. */
  get knownNoteId(): string | null {
    return this.s.noteId ?? this.initialNoteId ?? null;
  }

  hasContent(state: PadState = this.s): boolean {
    return state.noteId !== null || state.title.trim() !== '' || state.content.trim() !== '';
  }

  private toastError(error: unknown) {
    showToast(translateBackendError(error));
  }

  private toast(key: string, defaultValue: string, values: Record<string, unknown> = {}, type: ToastType = 'error') {
    showToast(sharedT()(key, { defaultValue, ...values }) as string, type);
  }

  // ---- start and events ------------------------------------------------------------------------

  /**
   * Subscribes to the core's events and, the first time, loads the page. A remount (React's
   * strict mode runs effects twice) subscribes again without loading twice.
   */
  start(): Promise<void> {
    this.disposed = false;
    if (this.unlisteners.length === 0) this.subscribeEvents();
    if (this.started) return Promise.resolve();
    this.started = true;
    const loading = this.load();
    if (this.s.standby) {
      const catchingUp = this.catchUpOnActivation().finally(() => {
        if (this.catchingUp === catchingUp) this.catchingUp = null;
      });
      this.catchingUp = catchingUp;
    }
    return loading;
  }

  // The pool may hand this window out before its page listens: the activation was then sent to
  // nobody, and a shown window that still waits in standby could be neither saved into the list
  // nor closed. A pooled window is shown only when it is activated, so being visible says it was.
  private async catchUpOnActivation() {
    await Promise.all(this.unlisteners);
    const visible = await getCurrentWindow()
      .isVisible()
      .catch(() => false);
    if (visible && this.s.standby && !this.disposed) await this.activate();
  }

  private subscribeEvents() {
    const subscribe = <T>(event: string, handler: (payload: T) => void) => {
      this.unlisteners.push(
        listen<T>(event, (e) => {
          if (!this.disposed) handler(e.payload);
        }).catch(() => undefined),
      );
    };
    subscribe<unknown>(NOTE_VERSION_REPLACED_EVENT, (payload) => this.onVersionReplaced(payload));
    subscribe<unknown>('notes-changed', (payload) => this.onNotesChanged(readListChange(payload)));
    subscribe<{ oldName?: string; newName?: string } | null>('categories-renamed', (payload) => {
      if (payload && typeof payload.oldName === 'string' && typeof payload.newName === 'string') {
        this.onCategoryRenamed(payload.oldName, payload.newName);
      }
    });
    subscribe<Partial<AppConfig> | null>('config-changed', (payload) => {
      if (payload && typeof payload === 'object') this.onConfigChanged(payload);
    });
    subscribe<unknown>('notepad:activate', (payload) => {
      if (typeof payload === 'string' && payload === this.label) void this.activate();
    });
    subscribe<unknown>('notepad:close-requested', () => void this.onCloseRequested());
    subscribe<unknown>('notepad:save-before-exit', (payload) => void this.saveBeforeExit(payload));
  }

  dispose() {
    this.disposed = true;
    this.stopAutosave();
    if (this.clearConfirmTimer) clearTimeout(this.clearConfirmTimer);
    this.clearConfirmTimer = null;
    for (const stop of this.unlisteners) void stop.then((fn) => fn?.());
    this.unlisteners = [];
  }

  private async load() {
    this.update({ loading: true });
    try {
      const steps: Promise<unknown>[] = [this.loadSettings(), this.reloadCategories()];
      if (!this.initialNoteId) steps.push(this.loadLastCategory());
      const results = await Promise.allSettled(steps);
      const failed = results.find((result) => result.status === 'rejected');
      if (failed) this.toastError((failed as PromiseRejectedResult).reason);
      if (this.initialNoteId) {
        const generation = this.s.generation;
        const note = await getNote(this.initialNoteId);
        if (generation === this.s.generation && !this.s.standby) this.loadNote(note);
      }
    } catch (error) {
      this.toastError(error);
    } finally {
      this.update({ loading: false });
    }
    if (!this.s.standby) void setNotepadEditing(this.s.mode === 'pad').catch(() => undefined);
    if (this.s.mode === 'tile') void getCurrentWindow().setAlwaysOnTop(true).catch(() => undefined);
  }

  private async loadSettings() {
    const config = await getConfig();
    this.updateSettings({
      autoSave: config.noteSurfaceAutoSave ?? this.s.settings.autoSave,
      closeNotepadShortcut: config.closeNotepadShortcut ?? DEFAULT_CLOSE_SHORTCUT,
      surfaceFontSize: config.surfaceFontSize ?? DEFAULT_SURFACE_FONT_SIZE,
      tileRenderMarkdown: config.tileRenderMarkdown ?? false,
      tileDoubleClickToEdit: config.tileDoubleClickToEdit ?? false,
      tileSaveReturnsToPin: config.tileSaveReturnsToPin ?? false,
      tileColor: normalizeTileColor(config.tileColor),
      tileColorMode: config.tileColorMode ?? 'system',
    });
  }

  private onConfigChanged(config: Partial<AppConfig>) {
    const patch: Partial<PadSettings> = {
      tileColorMode: config.tileColorMode ?? this.s.settings.tileColorMode,
      tileColor: config.tileColor !== undefined ? normalizeTileColor(config.tileColor) : this.s.settings.tileColor,
    };
    if (config.surfaceFontSize !== undefined) patch.surfaceFontSize = config.surfaceFontSize;
    if (config.tileRenderMarkdown !== undefined) patch.tileRenderMarkdown = config.tileRenderMarkdown;
    if (config.tileDoubleClickToEdit !== undefined) patch.tileDoubleClickToEdit = config.tileDoubleClickToEdit;
    if (config.tileSaveReturnsToPin !== undefined) patch.tileSaveReturnsToPin = config.tileSaveReturnsToPin;
    if (config.closeNotepadShortcut !== undefined) patch.closeNotepadShortcut = config.closeNotepadShortcut;
    this.updateSettings(patch);
  }

  /** Shows the window once the page has painted (never for a pooled window that waits hidden). */
  async reveal() {
    // Also after an activation that came before the first paint: a show from here would then
    // come late, and could bring back a window hidden since.
    if (this.s.standby || this.pooled) return;
    await this.showAndFocus();
  }

  // ---- reloads ---------------------------------------------------------------------------------

  // "notes-changed": what the change did is applied to the list held (after the tasks already
  // queued, so the answer of the call that made it comes first); the whole list is read only for
  // a change nobody described.
  private onNotesChanged(change: ListChange | null) {
    setTimeout(() => {
      if (this.disposed) return;
      if (this.s.standby) {
        // A pooled page holds no note and no list.
      } else if (!this.s.listHeld) {
        if (change) this.followStoredCategory(change);
        else void this.refreshStoredCategory().catch(() => undefined);
      } else if (!change || !this.applyListChange(change)) void this.reloadNotes().catch(() => undefined);
      const categoryOnly = change !== null && change.changed.length + change.removed.length === 0;
      const newCategory = change?.changed.some(({ note }) => note.category !== '' && !this.s.categories.includes(note.category));
      if (!change || categoryOnly || newCategory) void this.reloadCategories().catch(() => undefined);
      const id = this.s.noteId;
      const touched = id !== null && (change?.removed.includes(id) || change?.changed.some(({ note }) => note.id === id));
      if (!change || touched) void this.refreshTileNote().catch(() => undefined);
    }, 0);
  }

  /** False when the change does not fit the list held. */
  private applyListChange(change: ListChange): boolean {
    if (this.s.standby) return true;
    if (this.notesReloading > 0) return false;
    const notes = applyListChange(this.s.notes, change);
    if (!notes) return false;
    if (notes !== this.s.notes) this.update(this.withStoredCategory({ notes }, notes, this.categoryListVersion));
    return true;
  }

  private withStoredCategory(patch: Partial<PadState>, notes: readonly NoteMetadata[], version: number): Partial<PadState> {
    const noteId = this.s.noteId;
    if (noteId && !this.categoryTouched && version === this.categoryListVersion) {
      const stored = notes.find((note) => note.id === noteId);
      if (stored) patch.category = stored.category ?? '';
    }
    return patch;
  }

  /** Without the list, the open note's stored category comes from the change that names it. */
  private followStoredCategory(change: ListChange) {
    const noteId = this.s.noteId;
    if (this.s.listHeld || !noteId || this.categoryTouched) return;
    const stored = change.changed.find(({ note }) => note.id === noteId)?.note;
    if (stored && (stored.category ?? '') !== this.s.category) this.update({ category: stored.category ?? '' });
  }

  /** A change nobody described, without the list: the open note's category is read alone. */
  private async refreshStoredCategory() {
    const noteId = this.s.noteId;
    if (this.s.standby || !noteId || this.categoryTouched) return;
    const generation = this.s.generation;
    const version = this.categoryListVersion;
    const note = await getNote(noteId);
    if (
      this.s.standby ||
      this.s.listHeld ||
      this.categoryTouched ||
      generation !== this.s.generation ||
      version !== this.categoryListVersion ||
      this.s.noteId !== noteId
    )
      return;
    if ((note.category ?? '') !== this.s.category) this.update({ category: note.category ?? '' });
  }

  async reloadNotes() {
    if (this.s.standby) return;
    const generation = this.s.generation;
    const version = this.categoryListVersion;
    this.notesReloading += 1;
    let notes: NoteMetadata[];
    try {
      notes = await listNotes();
    } catch (error) {
      // A list held stays as it was; with none, the tab must not look like an empty library.
      if (!this.s.standby && generation === this.s.generation && !this.s.listHeld) this.update({ listError: error });
      throw error;
    } finally {
      this.notesReloading -= 1;
    }
    if (this.s.standby || generation !== this.s.generation) return;
    this.update(this.withStoredCategory({ notes, listHeld: true, listError: null }, notes, version));
  }

  async reloadCategories() {
    if (this.s.standby) return;
    const version = this.categoryListVersion;
    const categories = await listCategories();
    if (version !== this.categoryListVersion || this.s.standby) return;
    const patch: Partial<PadState> = { categories };
    if (this.s.category && !categories.includes(this.s.category)) {
      patch.category = '';
      if (this.s.status !== 'empty') patch.status = 'dirty';
    }
    this.update(patch);
  }

  async loadLastCategory() {
    const generation = this.s.generation;
    const choice = this.choiceCounter;
    const name = await getLastCategory();
    const patch: Partial<PadState> = { lastCategory: name };
    if (
      generation === this.s.generation &&
      choice === this.choiceCounter &&
      this.s.noteId === null &&
      !this.s.standby
    ) {
      patch.category = name;
    }
    this.update(patch);
  }

  private onCategoryRenamed(oldName: string, newName: string) {
    this.categoryListVersion += 1;
    this.update({
      category: this.s.category === oldName ? newName : this.s.category,
      lastCategory: this.s.lastCategory === oldName ? newName : this.s.lastCategory,
      categories: replaceName(this.s.categories, oldName, newName),
    });
  }

  // ---- notes -----------------------------------------------------------------------------------

  /**
   * A tile, or a pad showing its note, keeps the note in view while it is edited elsewhere: once
   * the stored note has changed, the page shows it, unless it holds edits of its own that are not
   * stored yet (those are saved over the other window's version, which the store keeps).
   */
  private async refreshTileNote() {
    const id = this.s.noteId;
    const stale = () =>
      (this.s.mode !== 'tile' && this.s.tab !== 'new') ||
      this.s.standby ||
      this.s.closing ||
      this.s.noteId !== id ||
      this.savesRunning > 0 ||
      this.s.replaced !== null ||
      this.holdsUnstoredEdits();
    if (!id || stale()) return;
    const generation = this.s.generation;
    const note = await getNote(id);
    if (stale() || generation !== this.s.generation) return;
    if (note.title === this.s.title && note.content === this.s.content && note.category === this.s.category) {
      this.session.holds(note);
      return;
    }
    this.loadNote(note);
  }

  /** "Copied" does not tell whether edits came before the copy; the text as last stored does. */
  private holdsUnstoredEdits(): boolean {
    if (this.s.status === 'dirty' || this.s.status === 'saveFailed') return true;
    if (this.s.status !== 'copied') return false;
    const stored = this.snapshot?.generation === this.s.generation ? this.snapshot.note : this.loadedNote;
    return !stored || stored.title !== this.s.title || stored.content !== this.s.content;
  }

  /** Another window saved over the version this pad stored: the pad keeps its text and asks. */
  private onVersionReplaced(payload: unknown) {
    const event = readVersionReplaced(payload);
    if (!event || this.s.standby || event.id !== this.s.noteId || !this.session.wroteReplaced(event)) return;
    this.update({ replaced: { keptAs: event.keptAs } });
  }

  /** Keeps the pad's text: stored again, over the other window's, which the store keeps in turn. */
  async keepMine() {
    if (!this.s.replaced) return;
    this.update({ replaced: null, caretRequest: this.readContentCaret() });
    // The same text as its last save: stored anyway.
    this.snapshot = null;
    await this.manualSave(true);
  }

  /** Shows the other window's version; the pad's text stays in the trash as the bar named it. */
  async takeTheirs() {
    const id = this.s.noteId;
    if (!this.s.replaced || !id) return;
    const generation = this.s.generation;
    const caret = this.readContentCaret();
    try {
      const note = await getNote(id);
      if (generation === this.s.generation && this.s.replaced) {
        this.loadNote(note);
        this.update({ caretRequest: caret });
      }
    } catch (error) {
      this.toastError(error);
    }
  }

  loadNote(note: Note) {
    this.session.holds(note);
    this.loadedNote = note;
    this.categoryTouched = false;
    this.closeClearConfirm();
    this.update({
      replaced: null,
      overLimit: false,
      generation: this.s.generation + 1,
      noteId: note.id,
      title: note.title ?? '',
      content: note.content ?? '',
      category: note.category ?? '',
      newCategoryOpen: false,
      tab: 'new',
      status: 'opened',
    });
  }

  async activate() {
    this.categoryTouched = false;
    this.closeRun = null;
    this.closeClearConfirm();
    this.update({
      standby: false,
      replaced: null,
      overLimit: false,
      generation: this.s.generation + 1,
      noteId: null,
      title: '',
      content: '',
      category: '',
      newCategoryOpen: false,
      creatingCategory: false,
      closing: false,
      exiting: false,
      tab: 'new',
      status: 'empty',
      mode: 'pad',
    });
    void this.reloadCategories().catch(() => undefined);
    void this.loadLastCategory().catch((error) => this.toastError(error));
    void setNotepadEditing(true).catch(() => undefined);
    // The core showed the window as it activated it. Showing it again from here would come late
    // on a busy machine and could bring back a window hidden meanwhile (the visibility toggle).
    await this.focusWindow();
  }

  // The box takes the focus at once, so typing right after the window appears is not lost; the
  // window's own focus may come later or, without a window manager, not at all.
  private async showAndFocus() {
    this.focusContentBox();
    // A pad opened for an imported file shows beside the window the user works in and leaves it
    // the keyboard; the caret waits in the box for when the user comes over.
    if (this.background) {
      await getCurrentWindow().show({ activate: false }).catch(() => undefined);
      return;
    }
    await getCurrentWindow().show().catch(() => undefined);
    await this.focusWindow();
  }

  private async focusWindow() {
    this.focusContentBox();
    await getCurrentWindow().setFocus().catch(() => undefined);
    this.focusContentBox();
  }

  setTitle(title: string) {
    this.update({ title, status: 'dirty' });
  }

  setContent(content: string) {
    // Past the size, the bar says so while it is; the text stays in the box, and a save asked for
    // is refused with the reason.
    this.update({ content, status: 'dirty', overLimit: !fitsNoteFile(content) });
  }

  /** The text box holds edits it has not given as content yet. */
  markEdited() {
    if (this.s.status !== 'dirty') this.update({ status: 'dirty' });
  }

  /** Saves the pad's note; saves run one after another, each with the text of its own start. */
  saveNote(): Promise<Note> {
    this.flushEditor();
    const run = this.saveChain.then(() => this.saveNow());
    this.saveChain = run.catch(() => undefined);
    return run;
  }

  private async saveNow(): Promise<Note> {
    // Typing may have gone on while an earlier save ran.
    this.flushEditor();
    const generation = this.s.generation;
    const choice = this.choiceCounter;
    const request = { title: this.s.title, content: this.s.content, category: this.s.category };
    const last = this.snapshot;
    if (
      last &&
      last.generation === generation &&
      last.title === request.title &&
      last.content === request.content &&
      last.category === request.category
    ) {
      this.update({ status: 'saved' });
      return last.note;
    }
    // Refused here as the core would refuse it, before anything is sent.
    if (!fitsNoteFile(request.content)) throw { code: 'noteTooLarge', message: '笔记超过 16 MiB，无法保存' };
    this.savesRunning += 1;
    try {
      const id = this.s.noteId;
      const note = id ? await this.session.save(id, request) : await this.session.create(request);
      if (generation === this.s.generation) this.afterSave(note, request, choice);
      return note;
    } finally {
      this.savesRunning -= 1;
    }
  }

  private afterSave(note: Note, sent: { title: string; content: string; category: string }, choice: number) {
    const stored = note.category ?? '';
    this.snapshot = { generation: this.s.generation, title: sent.title, content: sent.content, category: stored, note };
    // Stored over the other window's text, which the store kept in turn: nothing is left to choose.
    const patch: Partial<PadState> = { noteId: note.id, replaced: null };
    let category = this.s.category;
    if (category === sent.category && choice === this.choiceCounter) {
      this.categoryListVersion += 1;
      this.categoryTouched = false;
      category = stored;
      patch.category = stored;
      patch.categories = sent.category ? replaceName(this.s.categories, sent.category, stored) : this.s.categories;
    }
    if (this.s.listHeld) {
      const summary = noteSummary(note);
      const others = this.s.notes.filter((entry) => entry.id !== note.id);
      patch.notes = sortNotesByUpdated([summary, ...others]);
    }
    const changed = this.s.title !== sent.title || this.s.content !== sent.content || stored !== category;
    patch.status = changed ? 'dirty' : 'saved';
    this.update(patch);
  }

  /** The save button, Ctrl+S, the tile menu's save and the autosave. */
  async manualSave(autosave = false) {
    if (this.s.dropImporting || this.s.closing || this.s.newCategoryOpen) return;
    const generation = this.s.generation;
    try {
      await this.saveNote();
      if (
        !autosave &&
        this.s.settings.tileSaveReturnsToPin &&
        this.s.noteId !== null &&
        this.s.mode === 'pad' &&
        generation === this.s.generation
      ) {
        await this.setSurfaceMode('tile');
      }
    } catch (error) {
      if (generation === this.s.generation) this.update({ status: 'saveFailed' });
      this.toastError(error);
    }
  }

  private autosaveWanted(state: PadState = this.s): boolean {
    return (
      state.settings.autoSave &&
      state.tab === 'new' &&
      state.status === 'dirty' &&
      this.hasContent(state) &&
      state.replaced === null &&
      !state.overLimit &&
      !state.closing &&
      !state.dropImporting &&
      !state.newCategoryOpen
    );
  }

  private stopAutosave() {
    this.autosave.stop();
  }

  private restartAutosave() {
    this.autosave.restart(this.autosaveWanted());
  }

  // ---- tabs, list and header -------------------------------------------------------------------

  setTab(tab: PadTab) {
    if (this.s.closing) return;
    this.closeClearConfirm();
    this.update({ tab, clearConfirm: false });
    // Read once; the change events keep it from then on.
    if (tab === 'open' && !this.s.listHeld && !this.s.standby) void this.reloadNotes().catch((error) => this.toastError(error));
  }

  /** Opens a note of the list in this pad. An unsaved draft is stored first, so it is not lost. */
  async openFromList(id: string) {
    if (this.s.closing) return;
    this.flushEditor();
    if ((this.s.status === 'dirty' || this.s.status === 'saveFailed') && this.hasContent()) {
      const generation = this.s.generation;
      try {
        await this.saveNote();
      } catch (error) {
        if (generation === this.s.generation) this.update({ status: 'saveFailed' });
        this.toastError(error);
        return;
      }
    }
    this.update({ generation: this.s.generation + 1, loading: true });
    const generation = this.s.generation;
    const open = ++this.openCounter;
    try {
      const note = await getNote(id);
      if (generation === this.s.generation && !this.s.standby) {
        this.loadNote(note);
        await this.setSurfaceMode('pad');
      }
    } catch (error) {
      this.toastError(error);
    } finally {
      if (open === this.openCounter) this.update({ loading: false });
    }
  }

  openInEditor(id: string) {
    void openNoteInEditor(id).catch(() => undefined);
  }

  async capture() {
    if (this.s.capturing) return;
    this.update({ capturing: true });
    try {
      await openCapture();
    } catch (error) {
      this.toastError(error);
    } finally {
      this.update({ capturing: false });
    }
  }

  async pinToTile() {
    if (this.s.closing) return;
    this.flushEditor();
    if (this.s.settings.autoSave || this.s.noteId === null) {
      try {
        await this.saveNote();
      } catch (error) {
        this.toastError(error);
        return;
      }
    }
    await this.setSurfaceMode('tile');
  }

  async setSurfaceMode(mode: SurfaceMode) {
    if (this.s.closing) return;
    this.flushEditor();
    const leavingTile = this.s.mode === 'tile' && mode === 'pad';
    if (leavingTile) {
      const id = this.knownNoteId;
      if (id) void emit('tile-window-unpinned', id).catch(() => undefined);
    }
    const changed = this.s.mode !== mode;
    this.update({ mode });
    const win = getCurrentWindow();
    if (mode === 'tile') void win.setAlwaysOnTop(true).catch(() => undefined);
    if (changed && !this.s.standby) void setNotepadEditing(mode === 'pad').catch(() => undefined);
    try {
      const bounds = await getWindowBounds();
      await animateWindowBounds(bounds);
    } catch (error) {
      this.toastError(error);
    }
  }

  // ---- copy, clear -----------------------------------------------------------------------------

  async copy() {
    this.flushEditor();
    const generation = this.s.generation;
    try {
      await writeClipboardText(this.s.content);
      if (generation === this.s.generation) this.update({ status: 'copied' });
    } catch {
      this.toast('notepad.error.copyUnsupported', '当前环境不支持复制');
    }
  }

  requestClear() {
    if (this.s.closing || this.s.loading || this.s.creatingCategory) return;
    this.flushEditor();
    if (this.s.title !== '' || this.s.content !== '') {
      this.closeClearConfirm();
      this.clearConfirmTimer = setTimeout(() => {
        this.clearConfirmTimer = null;
        this.update({ clearConfirm: false });
      }, CLEAR_CONFIRM_MS);
      this.update({ clearConfirm: true });
      return;
    }
    this.clear();
  }

  closeClearConfirm() {
    if (this.clearConfirmTimer) clearTimeout(this.clearConfirmTimer);
    this.clearConfirmTimer = null;
    if (this.s.clearConfirm) this.update({ clearConfirm: false });
  }

  /** Starts a new note in this pad; the one that was loaded stays stored. */
  clear() {
    this.closeClearConfirm();
    this.categoryTouched = false;
    this.update({
      replaced: null,
      overLimit: false,
      generation: this.s.generation + 1,
      noteId: null,
      title: '',
      content: '',
      tab: 'new',
      status: 'empty',
      category: this.s.lastCategory,
    });
    void this.loadLastCategory().catch((error) => this.toastError(error));
  }

  // ---- categories ------------------------------------------------------------------------------

  chooseCategory(name: string) {
    this.choiceCounter += 1;
    const choice = this.choiceCounter;
    const generation = this.s.generation;
    this.categoryTouched = true;
    this.update({ category: name, status: 'dirty' });
    setLastCategory(name)
      .then((stored) => {
        if (generation !== this.s.generation || choice !== this.choiceCounter || this.s.category !== name) return;
        this.categoryListVersion += 1;
        this.update({
          lastCategory: stored,
          category: stored,
          categories: name ? replaceName(this.s.categories, name, stored) : this.s.categories,
        });
      })
      .catch((error) => this.toastError(error));
  }

  openNewCategory() {
    if (this.s.closing) return;
    this.update({ newCategoryOpen: true, newCategoryCount: this.s.newCategoryCount + 1 });
  }

  closeNewCategory() {
    if (this.s.creatingCategory) return;
    this.update({ newCategoryOpen: false });
  }

  /** Creates the category typed into the new-category box and chooses it. */
  createCategoryFromBox(typed: string): Promise<void> {
    if (this.s.creatingCategory) return this.pendingCategoryCreation ?? Promise.resolve();
    const name = typed.trim();
    if (!name) {
      this.update({ newCategoryOpen: false });
      return Promise.resolve();
    }
    const generation = this.s.generation;
    const choice = this.choiceCounter;
    this.update({ creatingCategory: true });
    const run = (async () => {
      try {
        if (!this.s.categories.includes(name)) {
          try {
            await createCategory(name);
          } catch (error) {
            // The core may already have it (made in another window): then it is simply chosen.
            const existing = await listCategories().catch(() => [] as string[]);
            if (!existing.includes(name)) {
              this.toastError(error);
              return;
            }
          }
        }
        if (generation !== this.s.generation || choice !== this.choiceCounter || this.s.standby) return;
        this.categoryListVersion += 1;
        if (!this.s.categories.includes(name)) this.update({ categories: [...this.s.categories, name] });
        this.chooseCategory(name);
        this.update({ newCategoryOpen: false });
      } finally {
        this.update({ creatingCategory: false });
        this.pendingCategoryCreation = null;
      }
    })();
    this.pendingCategoryCreation = run;
    return run;
  }

  // ---- keyboard and surface events -------------------------------------------------------------

  handleKeyDown(event: PadKeyEvent) {
    if (this.s.standby || event.repeat || event.isComposing || event.keyCode === 229) return;
    if (this.s.mode === 'pad' && matchesShortcutEvent(event, this.s.settings.closeNotepadShortcut)) {
      const plainCtrlX =
        event.ctrlKey && !event.altKey && !event.metaKey && (event.code === 'KeyX' || event.key.toLowerCase() === 'x');
      if (plainCtrlX && hasActiveTextSelection()) return;
      event.preventDefault();
      void closeLatestNotepad().catch((error) => this.toastError(error));
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key === 's') {
      event.preventDefault();
      void this.manualSave();
    }
  }

  handleSurfaceAction(event: Event) {
    const action = readSurfaceAction(event);
    if (action === 'copy') void this.copy();
    else if (action === 'save') void this.manualSave();
    else if (action === 'close') void this.closePad();
    else if (action === 'switchToPad') void this.setSurfaceMode('pad');
  }

  handleSurfaceModeEvent(event: Event) {
    if (!(event instanceof CustomEvent)) return;
    const mode = (event.detail as { mode?: unknown } | null)?.mode;
    if (mode === 'pad' || mode === 'tile') void this.setSurfaceMode(mode);
  }

  static readonly surfaceActionEvent = SURFACE_ACTION_EVENT;
  static readonly surfaceModeEvent = 'velm-jotleaf:surface-mode';

  // ---- closing ---------------------------------------------------------------------------------

  /** Saves and closes the pad (a pad goes back to the pool, a tile closes its window). */
  closePad(): Promise<boolean> {
    if (this.s.standby) return Promise.resolve(false);
    if (this.closeRun) return this.closeRun;
    this.closeRun = this.runClose().finally(() => {
      this.closeRun = null;
    });
    return this.closeRun;
  }

  private async runClose(): Promise<boolean> {
    this.flushEditor();
    this.stopAutosave();
    this.closeClearConfirm();
    this.update({ closing: true });
    let expected = this.s.generation;
    let copy: PadCopy | null = null;
    try {
      if (this.pendingCategoryCreation) await this.pendingCategoryCreation;
      this.update({ newCategoryOpen: false });
      await this.saveChain;
      while (
        expected === this.s.generation &&
        (this.s.status === 'dirty' || this.s.status === 'saveFailed') &&
        this.hasContent()
      ) {
        await this.saveNote();
      }
      this.update({ exiting: true });
      await delay(EXIT_ANIMATION_MS);
      // A tile's own window (turned into a pad) is no pool window: it closes as the tile would.
      if (this.s.mode === 'tile' || !this.label.startsWith('notepad-')) {
        await getCurrentWindow().close();
        return true;
      }
      const s = this.s;
      copy = {
        noteId: s.noteId,
        title: s.title,
        content: s.content,
        category: s.category,
        status: s.status,
        notes: s.notes,
        listHeld: s.listHeld,
        listError: s.listError,
        categories: s.categories,
        tab: s.tab,
      };
      this.update({
        standby: true,
        replaced: null,
        overLimit: false,
        generation: s.generation + 1,
        activation: s.activation + 1,
        noteId: null,
        title: '',
        content: '',
        notes: [],
        listHeld: false,
        listError: null,
        categories: [],
        tab: 'new',
        status: 'empty',
      });
      expected = this.s.generation;
      await recycleNotepadWindow(this.label);
      return true;
    } catch (error) {
      this.toastError(error);
      if (expected === this.s.generation) {
        this.update(copy ? { ...copy, standby: false } : { standby: false, status: 'saveFailed' });
      }
      return false;
    } finally {
      if (expected === this.s.generation) this.update({ closing: false, exiting: false });
    }
  }

  /**
   * The application is ending: what was typed since the last autosave is saved now, and the core
   * is told once that is done (or failed), since it waits for every note window before it ends.
   */
  async saveBeforeExit(request?: unknown) {
    await keysSettled(handedKeys(request));
    this.flushEditor();
    this.stopAutosave();
    try {
      if (!this.s.standby) {
        if (this.pendingCategoryCreation) await this.pendingCategoryCreation.catch(() => undefined);
        await this.saveChain;
        if ((this.s.status === 'dirty' || this.s.status === 'saveFailed') && this.hasContent()) {
          await this.saveNote();
        }
      }
    } catch {
      // Nothing more can be done for the text: the process ends either way.
    } finally {
      await finishExitSave().catch(() => undefined);
    }
  }

  private async onCloseRequested() {
    // The core holds a close request for a page that does not listen yet and hands it over as
    // soon as it does: for a pad handed out while its page loaded, that is before the page has
    // taken up its activation, and the request is for that activation.
    if (this.catchingUp) await this.catchingUp;
    let closed = false;
    if (this.s.mode === 'pad') closed = await this.closePad();
    if (this.s.mode !== 'pad' || !closed) void finishNotepadClose().catch(() => undefined);
  }

  // ---- dropped documents -----------------------------------------------------------------------

  /** Accepts a drag of files over the window as a copy. */
  handleDragOver(event: DragEvent) {
    if (this.s.mode !== 'pad' || this.s.standby) return;
    const types = Array.from(event.dataTransfer?.types ?? []);
    if (!types.includes('Files')) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  }

  /** A drop anywhere in the window: documents are imported as notes, pictures go to the text box. */
  handleDrop(event: DragEvent, contentBox: HTMLElement | null) {
    if (this.s.mode !== 'pad' || this.s.standby) return;
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    const intoBox = !!contentBox && event.target instanceof Node && contentBox.contains(event.target);
    if (this.s.closing || this.s.loading || this.s.newCategoryOpen) {
      // Not now; but never let the web view open the dropped file in place of the page.
      event.preventDefault();
      return;
    }
    const images = files.filter((file) => file.type.startsWith('image/'));
    const others = files.filter((file) => !file.type.startsWith('image/'));
    if (this.s.dropImporting || this.savesRunning > 0) {
      event.preventDefault();
      event.stopPropagation();
      this.toast('documents.status.busy', '正在保存或导入，请稍后再拖入', {}, 'warning');
      return;
    }
    if (others.length === 0) {
      if (!intoBox) event.preventDefault();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    void this.importDropped(others, images);
  }

  private async importDropped(documents: File[], images: File[]) {
    this.flushEditor();
    const generation = this.s.generation;
    const unchanged = () => !this.s.standby && !this.s.closing && generation === this.s.generation;
    const current = () => unchanged() && this.s.mode === 'pad';
    this.update({ dropImporting: true });
    try {
      const status = this.s.status;
      if ((status === 'dirty' || status === 'saveFailed' || status === 'copied') && this.hasContent()) {
        try {
          await this.saveNote();
        } catch (error) {
          if (generation === this.s.generation) this.update({ status: 'saveFailed' });
          this.toastError(error);
          return;
        }
      }
      if (!current()) return;
      if (images.length > 0) {
        const names = images.map((file) => file.name).join('、');
        this.toast('documents.status.imagesSkipped', '未导入图片：{{names}}；请单独拖入正文', { names }, 'warning');
      }
      this.toast('documents.status.converting', '正在转换文档…', {}, 'info');
      for (const file of documents) {
        if (!current()) return;
        let note: Note;
        try {
          note = await this.importDocument(file, '');
        } catch (error) {
          showToast(`${file.name}: ${translateBackendError(error)}`);
          continue;
        }
        if (!current()) {
          if (unchanged()) {
            this.toast('documents.status.importedInOpen', '{{name}}: 已导入，可在“打开”中查看', { name: file.name }, 'info');
          }
          return;
        }
        try {
          await openNotepadWindow(note.id, null, { focus: false });
        } catch (error) {
          this.toast(
            'documents.status.importedInOpenWindowFailed',
            '{{name}}: 已导入，可在“打开”中查看；打开小窗失败：{{error}}',
            { name: file.name, error: translateBackendError(error) },
          );
        }
      }
    } finally {
      this.update({ dropImporting: false });
    }
  }
}
