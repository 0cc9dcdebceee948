import { applyListChange, readListChange, type ListChange } from '../note-list/listChange';
import { reconcileList, reconcileValues } from '../note-list/reconcile';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  cleanUnusedImages,
  createCategory,
  deleteCategory,
  deleteNote,
  finishExitSave,
  getConfig,
  getFileModifiedTime,
  getNote,
  initializeNoteOrder,
  listCategories,
  listNotes,
  moveNotePosition,
  moveNoteToCategory,
  openNotepadWindow,
  readExternalFile,
  renameCategory,
  saveExternalFile,
  saveImageFromPath,
  takeStartupFile,
  toggleTileWindow,
} from '../shell/commands';
import { confirmDialog } from '../shell/confirm';
import { translateBackendError } from '../shell/errors';
import { getCurrentWindow, listen } from '../shell/ipc';
import { showToast } from '../shell/toast';
import { normalizeViewMode } from '../shell/viewMode';
import { insertBlockAtCaret as insertBlockIntoBox } from '../note-windows/imagePasteDrop';
import { imageSaveFailureText, saveNoteImage } from '../notes/api';
import type { TextBox } from '../note-editor/textBox';
import { handedKeys, keysSettled } from '../note-editor/keysSettled';
import { useDocumentActions } from './useDocumentActions';
import { AutosaveTimer, EditingSession, NOTE_VERSION_REPLACED_EVENT, readVersionReplaced } from '../notes/editingSession';
import { NOTE_MAX_BYTES, fitsNoteFile } from '../notes/noteLimit';
import {
  IMAGE_MIME_EXTENSIONS,
  MAX_IMAGE_BYTES,
  addExternalFile,
  externalFileEntry,
  isImageFilePath,
  isTextFilePath,
} from '../notes/editorText';
import { noteSummary, sortNotesByUpdated } from '../notes/noteSummary';
import { SORT_MODE_KEY, afterNextPaint, fetchNoteList, readSortMode, takeMainStartup } from '../shell/startupLoad';
import { useSettingsHost } from '../shell/useSettingsHost';
import { withDiskLineEnds } from './lineEnds';
import { createSaveStateStore } from './saveStateStore';
import type {
  AppConfig,
  ExternalFileEntry,
  Note,
  NoteMetadata,
  SaveState,
  SortMode,
  ViewMode,
} from '../notes/types';

const WATCH_INTERVAL_MS = 1000;
const OWN_WRITE_QUIET_MS = 2000;
/** How long after its call a save's own "notes-changed" is still waited for. */
const OWN_SAVE_EVENT_MS = 5000;

/** Something changed under unsaved edits; the user decides which text wins. */
export type EditConflict =
  | { kind: 'external'; path: string; diskText: string; mtime: number }
  | { kind: 'removed'; id: string }
  /** Another window saved over the text this window stored; `keptAs` names it in the trash. */
  | { kind: 'replaced'; id: string; keptAs: string };

function writeSortMode(mode: SortMode) {
  try {
    window.localStorage.setItem(SORT_MODE_KEY, mode);
  } catch {
    // Storage refused: the mode holds for this run only.
  }
}

/** Text from disk as the text box holds it; remembers the file's own text for its line ends. */
function fromDisk(path: string, raw: string, onDisk: Map<string, string>): string {
  onDisk.set(path, raw);
  return raw.includes('\r\n') ? raw.replace(/\r\n/g, '\n') : raw;
}

const unsaved = (state: SaveState) => state === 'dirty' || state === 'saving' || state === 'error';

/** A state value plus a ref that always holds the newest value, for async flows. */
const noteKey = (entry: NoteMetadata) => entry.id;

function useLive<T>(initial: T) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: T | ((previous: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    if (Object.is(resolved, ref.current)) return;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, set, ref] as const;
}

export interface DropTarget {
  category: string;
  anchorId: string | null;
  placement: 'before' | 'after';
}

export { SORT_MODE_KEY, readSortMode };

export function useMainWindowModel() {
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const toastError = useCallback((error: unknown) => showToast(translateBackendError(error)), []);

  // The start-up answers, usually asked for by the page's first script; when they are in already,
  // the first render shows the list.
  const [startup] = useState(() => takeMainStartup(readSortMode()));
  const seed = startup?.ready ?? null;
  const [notes, setNotes, notesRef] = useLive<NoteMetadata[]>(seed?.list ?? []);
  const [externalFiles, setExternalFiles, externalRef] = useLive<ExternalFileEntry[]>([]);
  const [categories, setCategories, categoriesRef] = useLive<string[]>(seed?.categories ?? []);
  const [selectedId, setSelectedId, selectedRef] = useLive<string | null>(null);
  const [title, setTitleState, titleRef] = useLive('');
  const [content, setContentState, contentRef] = useLive('');
  // Read where it is shown (useSaveState) and by the save paths (`current`); its changes render
  // nothing else.
  const [saveStore] = useState(() => createSaveStateStore('idle'));
  const saveStateRef = saveStore;
  const setSaveState = saveStore.set;
  const [viewMode, setViewMode] = useLive<ViewMode>('preview');
  const [sortMode, setSortMode, sortModeRef] = useLive<SortMode>(readSortMode());
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set(seed?.categories ?? []));
  const [loading, setLoading] = useLive(true);
  /** The start-up list is in: its rows show while the first note is still being opened. */
  const [listLoaded, setListLoaded, listLoadedRef] = useLive(seed !== null);
  /**
   * Why the library's list could not be read, while the list shown is not the library's: the
   * directory says so instead of "no notes yet". A whole list read later clears it.
   */
  const [listError, setListError, listErrorRef] = useLive<unknown>(null);
  const [busy, setBusy, busyRef] = useLive(false);
  const [conflict, setConflict, conflictRef] = useLive<EditConflict | null>(null);
  /** The editor's text, as it would be written, is past the size a note's file may have. */
  const [overLimit, setOverLimit] = useLive(false);
  const [imageBusy, setImageBusy, imageBusyRef] = useLive(false);
  /** Notes with an open tile, as far as this page learnt it; a page load starts knowing none. */
  const [pinned, setPinned, pinnedRef] = useLive<ReadonlySet<string>>(new Set());

  /** The stored version of each note this window shows, named by its saves. */
  const [session] = useState(() => new EditingSession());
  /** This page's note saves whose "notes-changed" has not come yet (the list has them already). */
  const ownSaves = useRef<{ ticket: number; at: number }[]>([]);
  const ownSaveTicket = useRef(0);
  const loadGeneration = useRef(0);
  const listVersion = useRef(0);
  const reloadCounter = useRef(0);
  const saveQueue = useRef<Promise<unknown>>(Promise.resolve());
  const knownMtime = useRef<number | null>(null);
  const lastOwnWrite = useRef(0);
  const deletingId = useRef<string | null>(null);
  /** Outside files written with CRLF line ends get them back on save (the text box keeps only LF). */
  const diskTexts = useRef(new Map<string, string>());
  const alive = useRef(true);
  /** The editor's text box, for inserting image lines at the caret. */
  const editorRef = useRef<TextBox | null>(null);
  /** Hands the editor's edits not yet given as content over at once (the editor hands them over when typing pauses). */
  const editorFlush = useRef<(() => void) | null>(null);
  const flushEditor = useCallback(() => editorFlush.current?.(), []);
  const registerEditorFlush = useCallback((flush: (() => void) | null) => {
    editorFlush.current = flush;
  }, []);
  /**
   * A choice in a conflict bar gives the editor back its caret (clamped to the text then shown)
   * and the keyboard, which the bar's button took; applied once the editor holds that text.
   */
  const [caretRequest, setCaretRequest] = useState<{ start: number; end: number } | null>(null);
  const caretBeforeChoice = useCallback(() => {
    const box = editorRef.current;
    return box?.isConnected ? { start: box.selectionStart, end: box.selectionEnd } : null;
  }, []);
  useLayoutEffect(() => {
    const box = editorRef.current;
    if (!caretRequest || !box?.isConnected || box.disabled) return;
    const length = box.value.length;
    box.setSelectionRange(Math.min(caretRequest.start, length), Math.min(caretRequest.end, length));
    box.focus({ preventScroll: true });
  }, [caretRequest]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const isExternal = useCallback(
    (id: string | null) => id !== null && externalRef.current.some((entry) => entry.id === id),
    [externalRef],
  );

  const enqueue = useCallback(<T,>(job: () => Promise<T>): Promise<T> => {
    const run = saveQueue.current.then(job, job);
    saveQueue.current = run.catch(() => undefined);
    return run;
  }, []);

  // ---- selection ------------------------------------------------------------------------------

  const select = useCallback(
    (id: string, nextTitle: string, nextContent: string) => {
      setSelectedId(id);
      setTitleState(nextTitle);
      setContentState(nextContent);
      setSaveState('saved');
      setConflict(null);
      // What the store or the file gave is within the size by construction.
      setOverLimit(false);
    },
    [setSelectedId, setTitleState, setContentState, setSaveState, setConflict, setOverLimit],
  );

  const clearSelection = useCallback(() => {
    loadGeneration.current += 1;
    setSelectedId(null);
    setTitleState('');
    setContentState('');
    setSaveState('idle');
    setConflict(null);
    setOverLimit(false);
    knownMtime.current = null;
  }, [setSelectedId, setTitleState, setContentState, setSaveState, setConflict, setOverLimit]);

  const upsertNoteSummary = useCallback(
    (note: Note) => {
      listVersion.current += 1;
      const summary = noteSummary(note);
      setNotes((list) => {
        const at = list.findIndex((entry) => entry.id === note.id);
        if (at < 0) return [summary, ...list];
        // A copy with the one entry replaced: the others stay the same objects for the list's
        // memoised rows and groups.
        const next = list.slice();
        next[at] = summary;
        return next;
      });
    },
    [setNotes],
  );

  const fetchList = useCallback(() => fetchNoteList(sortModeRef.current), [sortModeRef]);

  const reloadsRunning = useRef(0);
  const reloadLibrary = useCallback(async (): Promise<NoteMetadata[]> => {
    const version = listVersion.current;
    reloadCounter.current += 1;
    const ticket = reloadCounter.current;
    reloadsRunning.current += 1;
    let list: NoteMetadata[];
    let names: string[];
    try {
      [list, names] = await Promise.all([fetchList(), listCategories()]);
    } finally {
      reloadsRunning.current -= 1;
    }
    if (!alive.current || version !== listVersion.current || ticket !== reloadCounter.current) {
      return notesRef.current;
    }
    // Reloads mostly bring the list in force: equal entries stay the same objects, so nothing
    // re-renders.
    setNotes((previous) => reconcileList(previous, list, noteKey));
    setCategories((previous) => reconcileValues(previous, names));
    setListError(null);
    return notesRef.current;
  }, [fetchList, notesRef, setNotes, setCategories, setListError]);

  const openNote = useCallback(
    async (id: string) => {
      loadGeneration.current += 1;
      const generation = loadGeneration.current;
      const note = await getNote(id);
      if (generation !== loadGeneration.current || !alive.current) return;
      session.holds(note);
      select(note.id, note.title, note.content);
      upsertNoteSummary(note);
    },
    [session, select, upsertNoteSummary],
  );

  const openFirstOrClear = useCallback(
    async (list: NoteMetadata[]) => {
      if (list.length > 0) await openNote(list[0].id);
      else clearSelection();
    },
    [openNote, clearSelection],
  );

  // ---- settings ---------------------------------------------------------------------------------

  /** A record read or saved sets the view mode it names; announcements from elsewhere do not. */
  const followRecord = useCallback(
    (record: AppConfig) => setViewMode(normalizeViewMode(record.defaultViewMode)),
    [setViewMode],
  );
  const settings = useSettingsHost({
    onSaved: (saved, { dataDirChanged }) => {
      if (!alive.current) return;
      followRecord(saved);
      if (dataDirChanged) void reloadLibrary().then(openFirstOrClear).catch(toastError);
    },
    onDataDirMoved: async () => {
      await openFirstOrClear(await reloadLibrary());
    },
  });
  const { config, adoptConfig, ensureConfig, handleSettingsChange, handleMigrateDataDir, migrating } = settings;
  const dataDir = settings.knownDataDir ?? '';
  const configRef = useRef(config);
  configRef.current = config;

  const loadConfigIfMissing = useCallback(async () => {
    if (configRef.current) return true;
    const record = await ensureConfig();
    if (!record) return false;
    followRecord(record);
    return true;
  }, [ensureConfig, followRecord]);

  /** While a conflict waits for the user's choice, nothing may replace the editor's text. */
  const conflictBlocks = useCallback(() => {
    if (!conflictRef.current) return false;
    showToast(tRef.current('main.conflict.resolveFirst'), 'warning');
    return true;
  }, [conflictRef]);

  // ---- the size limit ---------------------------------------------------------------------------

  /** Whether the text fits in the item's file as it would be written (an outside file's CRLF ends back). */
  const fitsAsWritten = useCallback(
    (id: string, text: string) => {
      // A code unit is at most 3 bytes, and a line end gains at most one: no count needed below a quarter.
      if (text.length * 4 <= NOTE_MAX_BYTES) return true;
      return fitsNoteFile(isExternal(id) ? withDiskLineEnds(text, diskTexts.current.get(id) ?? '') : text);
    },
    [isExternal],
  );
  /** The text reached the model: past the size, the bar says so while it is, and the text stays. */
  const followLimit = useCallback(
    (id: string, text: string) => setOverLimit(!fitsAsWritten(id, text)),
    [fitsAsWritten, setOverLimit],
  );

  // ---- saving ---------------------------------------------------------------------------------

  const saveCurrent = useCallback(
    (force = false): Promise<boolean> => {
      // Every save (autosave, Ctrl+S, leaving the note, export) takes what was typed until now.
      flushEditor();
      return enqueue(async () => {
        flushEditor();
        // A text that could not be stored is tried again by whatever would leave it.
        if (!force && saveStateRef.current !== 'dirty' && saveStateRef.current !== 'error') return true;
        const id = selectedRef.current;
        if (id === null) return false;
        if (conflictRef.current) return false;
        const savedTitle = titleRef.current;
        const savedText = contentRef.current;
        // Keys the editor reported during the save are not in it, though not handed over yet.
        const editsBefore = editCount.current;
        const stillSelected = () => selectedRef.current === id;
        if (!fitsAsWritten(id, savedText)) {
          // Refused here as the core would refuse it, before anything is sent; the text stays.
          setSaveState('error');
          setOverLimit(true);
          // Autosave waits while the text is past the size: every refusal here was asked for.
          const message = isExternal(id) ? '文件超过 16 MiB，无法保存' : '笔记超过 16 MiB，无法保存';
          toastError({ code: isExternal(id) ? 'fileTooLarge' : 'noteTooLarge', message });
          return false;
        }
        setSaveState('saving');
        try {
          if (isExternal(id)) {
            // Another program may have written the file since we last looked: never overwrite
            // that silently, let the user choose.
            const before = await getFileModifiedTime(id).catch(() => null);
            if (before !== null && knownMtime.current !== null && before !== knownMtime.current) {
              const diskText = fromDisk(id, await readExternalFile(id), diskTexts.current);
              if (stillSelected()) {
                setConflict({ kind: 'external', path: id, diskText, mtime: before });
                setSaveState('dirty');
              }
              return false;
            }
            const written = withDiskLineEnds(savedText, diskTexts.current.get(id) ?? '');
            await saveExternalFile(id, written);
            diskTexts.current.set(id, written);
            lastOwnWrite.current = Date.now();
            const after = await getFileModifiedTime(id).catch(() => null);
            // Another program may write between our write and that look at the time. Its time must
            // not become the known one, or its text would later be overwritten without a question:
            // take the time as ours only while the file still holds what we wrote.
            const ours = after !== null && (await readExternalFile(id).catch(() => null)) === written;
            if (stillSelected()) {
              if (ours) knownMtime.current = after;
              else if (before !== null) knownMtime.current = before;
              setSaveState(contentRef.current === savedText && editCount.current === editsBefore ? 'saved' : 'dirty');
            }
            return true;
          }
          const category = notesRef.current.find((entry) => entry.id === id)?.category ?? '';
          // Its "notes-changed" may come before the answer: the answer updates the list itself.
          const own = ++ownSaveTicket.current;
          ownSaves.current.push({ ticket: own, at: Date.now() });
          let note: Note;
          try {
            note = await session.save(id, { title: savedTitle, content: savedText, category });
          } catch (error) {
            // A save that failed sent no event: one taken for its event was another change's.
            const at = ownSaves.current.findIndex((entry) => entry.ticket === own);
            if (at >= 0) ownSaves.current.splice(at, 1);
            else void handlers.current.onNotesChanged();
            throw error;
          }
          upsertNoteSummary(note);
          if (stillSelected()) {
            const changed =
              titleRef.current !== savedTitle || contentRef.current !== savedText || editCount.current !== editsBefore;
            setSaveState(changed ? 'dirty' : 'saved');
          }
          return true;
        } catch (error) {
          if (stillSelected()) setSaveState('error');
          toastError(error);
          return false;
        }
      });
    },
    [
      flushEditor,
      enqueue,
      session,
      saveStateRef,
      selectedRef,
      conflictRef,
      titleRef,
      contentRef,
      setSaveState,
      fitsAsWritten,
      setOverLimit,
      isExternal,
      setConflict,
      notesRef,
      upsertNoteSummary,
      toastError,
    ],
  );

  const setTitle = useCallback(
    /** `forId`: the item the title belongs to; a title for another item than the selected one is dropped. */
    (value: string, forId?: string | null) => {
      if (selectedRef.current === null) return;
      if (forId !== undefined && forId !== selectedRef.current) return;
      setTitleState(value);
      setSaveState('dirty');
    },
    [selectedRef, setTitleState, setSaveState],
  );

  const setContent = useCallback(
    /** `forId`: the item the text belongs to; a text for another item than the selected one is dropped. */
    (value: string, forId?: string | null) => {
      if (selectedRef.current === null) return;
      if (forId !== undefined && forId !== selectedRef.current) return;
      setContentState(value);
      setSaveState('dirty');
      followLimit(selectedRef.current, value);
    },
    [selectedRef, setContentState, setSaveState, followLimit],
  );

  /** When the editor last said it holds edits it has not given as content yet, and how often. */
  const lastEditAt = useRef(0);
  const editCount = useRef(0);
  /** The editor holds edits it has not given as content yet. */
  const markEdited = useCallback(() => {
    if (selectedRef.current === null) return;
    lastEditAt.current = Date.now();
    editCount.current += 1;
    setSaveState('dirty');
  }, [selectedRef, setSaveState]);

  // Autosave: a while after the last change, when the setting for this kind of item is on. The
  // editors hand their text over only when typing pauses, so a key typed since moves it on.
  const saveCurrentRef = useRef(saveCurrent);
  saveCurrentRef.current = saveCurrent;
  const [autosave] = useState(
    () => new AutosaveTimer(() => void saveCurrentRef.current(false), undefined, () => lastEditAt.current),
  );
  useEffect(() => {
    const enabled =
      selectedId !== null && !!config && (isExternal(selectedId) ? config.externalFileAutoSave : config.noteAutoSave);
    // Past the size, nothing is tried until the text is shortened: the bar says why.
    const restart = () => autosave.restart(enabled && saveStore.current === 'dirty' && !conflict && !overLimit);
    restart();
    const unsubscribe = saveStore.subscribe(restart);
    return () => {
      unsubscribe();
      autosave.stop();
    };
  }, [autosave, title, content, saveStore, selectedId, conflict, overLimit, config, isExternal]);

  // ---- opening items ---------------------------------------------------------------------------

  const openExternalFile = useCallback(
    async (path: string) => {
      loadGeneration.current += 1;
      const generation = loadGeneration.current;
      try {
        const [raw, mtime] = await Promise.all([readExternalFile(path), getFileModifiedTime(path)]);
        const text = fromDisk(path, raw, diskTexts.current);
        setExternalFiles((list) => addExternalFile(list, path));
        if (generation !== loadGeneration.current || !alive.current) return;
        select(path, externalFileEntry(path).title, text);
        knownMtime.current = mtime;
      } catch (error) {
        toastError(error);
      }
    },
    [setExternalFiles, select, toastError],
  );

  const selectNote = useCallback(
    async (id: string) => {
      if (id === selectedRef.current || conflictBlocks()) return;
      if (!(await saveCurrent(false)) && unsaved(saveStateRef.current)) return;
      setLoading(true);
      try {
        await openNote(id);
      } catch (error) {
        toastError(error);
      } finally {
        setLoading(false);
      }
    },
    [selectedRef, conflictBlocks, saveCurrent, saveStateRef, setLoading, openNote, toastError],
  );

  const selectExternalFile = useCallback(
    async (path: string) => {
      if (path === selectedRef.current || conflictBlocks()) return;
      // Text that could not be stored stays in the editor: the save's error says why.
      if (!(await saveCurrent(false)) && unsaved(saveStateRef.current)) return;
      setLoading(true);
      try {
        await openExternalFile(path);
      } finally {
        setLoading(false);
      }
    },
    [selectedRef, conflictBlocks, saveCurrent, saveStateRef, setLoading, openExternalFile],
  );

  const openExternalFromOutside = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0 || conflictBlocks()) return;
      if (!(await saveCurrent(false)) && unsaved(saveStateRef.current)) return;
      // Started in order without waiting: every open takes a newer generation, so the last one
      // started ends up selected.
      await Promise.all(paths.map((path) => openExternalFile(path)));
    },
    [conflictBlocks, saveCurrent, saveStateRef, openExternalFile],
  );

  // Counts the new notes made here; the editor pane puts the caret in the title of each, so that
  // typing right after the button goes into the note.
  const [titleFocusRequest, setTitleFocusRequest] = useState(0);
  const newNote = useCallback(async () => {
    if (conflictBlocks()) return;
    if (!(await saveCurrent(false)) && unsaved(saveStateRef.current)) return;
    try {
      const note = await session.create({ title: '', content: '', category: '' });
      upsertNoteSummary(note);
      loadGeneration.current += 1;
      select(note.id, note.title, note.content);
      setTitleFocusRequest((n) => n + 1);
    } catch (error) {
      toastError(error);
    }
  }, [conflictBlocks, saveCurrent, saveStateRef, session, upsertNoteSummary, select, toastError]);

  const removeNote = useCallback(
    async (id?: string) => {
      const target = id ?? selectedRef.current;
      if (!target || isExternal(target)) return;
      const wasSelected = target === selectedRef.current;
      deletingId.current = target;
      if (wasSelected) {
        // The edits go with the note; nothing must save them into a file that is going away.
        setSaveState('saved');
        setConflict(null);
      }
      try {
        await enqueue(() => deleteNote(target));
        // What the delete did to the list, as its event says too.
        const list = applyListChange(notesRef.current, { changed: [], removed: [target] }) ?? notesRef.current;
        if (list !== notesRef.current) {
          listVersion.current += 1;
          setNotes(list);
        }
        if (wasSelected && selectedRef.current === target) await openFirstOrClear(list);
      } catch (error) {
        toastError(error);
      } finally {
        deletingId.current = null;
      }
    },
    [selectedRef, isExternal, setSaveState, setConflict, enqueue, notesRef, setNotes, openFirstOrClear, toastError],
  );

  const removeExternalFile = useCallback(
    async (path: string) => {
      const selected = selectedRef.current === path;
      if (selected && unsaved(saveStateRef.current)) {
        flushEditor();
        const name = titleRef.current.trim() || tRef.current('common.untitledFile');
        const yes = await confirmDialog(tRef.current('main.confirm.unsavedExternalFile', { title: name }));
        if (yes && !(await saveCurrent(false))) return;
      }
      setExternalFiles((list) => list.filter((entry) => entry.id !== path));
      if (selectedRef.current === path) clearSelection();
    },
    [selectedRef, saveStateRef, titleRef, flushEditor, saveCurrent, setExternalFiles, clearSelection],
  );

  // ---- conflicts --------------------------------------------------------------------------------

  const keepMine = useCallback(async () => {
    const current = conflictRef.current;
    if (!current) return;
    if (current.kind === 'external') {
      knownMtime.current = current.mtime;
      setConflict(null);
      setSaveState('dirty');
      setCaretRequest(caretBeforeChoice());
      return;
    }
    if (current.kind === 'replaced') {
      // Stored again over the other window's: the store keeps that one in the trash in turn and
      // tells its window, as it told this one.
      setConflict(null);
      setSaveState('dirty');
      setCaretRequest(caretBeforeChoice());
      await saveCurrent(true);
      return;
    }
    // The note is gone from the library: keep the text as a new note rather than lose it.
    flushEditor();
    try {
      const note = await session.create({ title: titleRef.current, content: contentRef.current, category: '' });
      upsertNoteSummary(note);
      loadGeneration.current += 1;
      select(note.id, note.title, note.content);
    } catch (error) {
      toastError(error);
    }
  }, [conflictRef, setConflict, setSaveState, caretBeforeChoice, saveCurrent, flushEditor, session, titleRef, contentRef, upsertNoteSummary, select, toastError]);

  const takeTheirs = useCallback(async () => {
    const current = conflictRef.current;
    if (!current) return;
    if (current.kind === 'external') {
      knownMtime.current = current.mtime;
      setContentState(current.diskText);
      setSaveState('saved');
      setConflict(null);
      setCaretRequest(caretBeforeChoice());
      return;
    }
    if (current.kind === 'replaced') {
      // This window's text stays in the trash under the name the bar gave.
      const caret = caretBeforeChoice();
      try {
        const note = await getNote(current.id);
        if (selectedRef.current !== current.id || conflictRef.current !== current) return;
        session.holds(note);
        select(note.id, note.title, note.content);
        upsertNoteSummary(note);
        setCaretRequest(caret);
      } catch (error) {
        toastError(error);
      }
      return;
    }
    setConflict(null);
    setSaveState('saved');
    try {
      await openFirstOrClear(notesRef.current);
    } catch (error) {
      toastError(error);
    }
  }, [
    conflictRef,
    setContentState,
    setSaveState,
    setConflict,
    caretBeforeChoice,
    selectedRef,
    session,
    select,
    upsertNoteSummary,
    openFirstOrClear,
    notesRef,
    toastError,
  ]);

  /**
   * Another window saved over a version this window stored: in view, the text stays and the user
   * chooses; out of view, the user is told where it went.
   */
  const onVersionReplaced = useCallback(
    (payload: unknown) => {
      const event = readVersionReplaced(payload);
      if (!event || !session.wroteReplaced(event)) return;
      if (selectedRef.current === event.id) {
        if (!conflictRef.current) setConflict({ kind: 'replaced', id: event.id, keptAs: event.keptAs });
        return;
      }
      showToast(tRef.current('notes.replacedHere', { name: event.keptAs, interpolation: { escapeValue: false } }), 'warning');
    },
    [session, selectedRef, conflictRef, setConflict],
  );

  // ---- library reload triggers -----------------------------------------------------------------

  /**
   * The selection after the list changed: the selected note taken again from the store when it
   * changed (`touched`: it may have), or another one opened when it left the library.
   */
  const followSelection = useCallback(
    async (list: readonly NoteMetadata[], generation: number, touched: (id: string) => boolean) => {
      const id = selectedRef.current;
      if (id === null || isExternal(id) || id === deletingId.current) return;
      if (list.some((entry) => entry.id === id)) {
        // A choice the user has still to make keeps the text in view.
        if (unsaved(saveStateRef.current) || conflictRef.current || !touched(id)) return;
        const note = await getNote(id);
        if (
          generation === loadGeneration.current &&
          selectedRef.current === id &&
          !unsaved(saveStateRef.current) &&
          !conflictRef.current
        ) {
          session.holds(note);
          setTitleState(note.title);
          setContentState(note.content);
          setSaveState('saved');
        }
        return;
      }
      if (unsaved(saveStateRef.current)) {
        // The note left the library (deleted elsewhere) while it holds edits: ask, never drop them.
        if (!conflictRef.current) setConflict({ kind: 'removed', id });
        return;
      }
      await openFirstOrClear(list as NoteMetadata[]);
    },
    [session, selectedRef, isExternal, saveStateRef, setTitleState, setContentState, setSaveState, conflictRef, setConflict, openFirstOrClear],
  );

  const onNotesChanged = useCallback(async () => {
    const generation = loadGeneration.current;
    try {
      const list = await reloadLibrary();
      if (generation !== loadGeneration.current) return;
      await followSelection(list, generation, () => true);
    } catch {
      // Reloads in the background are quiet; the list stays as it was.
    }
  }, [reloadLibrary, followSelection]);

  /**
   * A change the event describes, applied to the list held; false when it does not fit it (or a
   * reload is on its way, whose answer may be older than the change), and the list is read whole.
   */
  const applyChange = useCallback(
    (change: ListChange): boolean => {
      // A list on its way (start-up's, or a reload's) may be older than the change.
      // A list that could not be read is read whole, not patched.
      if (reloadsRunning.current > 0 || !listLoadedRef.current || listErrorRef.current !== null) return false;
      const next = applyListChange(notesRef.current, change);
      if (!next) return false;
      if (next !== notesRef.current) {
        listVersion.current += 1;
        setNotes(next);
      }
      // Only a category the list does not know yet, or a change of categories alone, asks for them.
      const known = new Set(categoriesRef.current);
      const categoryOnly = change.changed.length === 0 && change.removed.length === 0;
      if (categoryOnly || change.changed.some(({ note }) => note.category !== '' && !known.has(note.category))) {
        void listCategories()
          .then((names) => alive.current && setCategories((previous) => reconcileValues(previous, names)))
          .catch(() => undefined);
      }
      return true;
    },
    [notesRef, setNotes, categoriesRef, setCategories, listLoadedRef, listErrorRef],
  );

  const onListChanged = useCallback(
    async (change: ListChange) => {
      const generation = loadGeneration.current;
      const touched = new Set([...change.changed.map(({ note }) => note.id), ...change.removed]);
      try {
        await followSelection(notesRef.current, generation, (id) => touched.has(id));
      } catch {
        // As a reload's: quiet.
      }
    },
    [followSelection, notesRef],
  );

  // Start-up load.
  useEffect(() => {
    let live = true;
    (async () => {
      const early = startup && startup.mode === sortModeRef.current ? startup : null;
      const [configResult, listResult, namesResult] = await Promise.allSettled([
        early?.config ?? getConfig(),
        early?.list ?? fetchList(),
        early?.categories ?? listCategories(),
      ]);
      if (!live) return;
      if (configResult.status === 'fulfilled') {
        adoptConfig(configResult.value);
        followRecord(configResult.value);
      } else toastError(configResult.reason);
      const list = listResult.status === 'fulfilled' ? listResult.value : [];
      if (listResult.status === 'rejected') {
        toastError(listResult.reason);
        setListError(listResult.reason);
      }
      const names = namesResult.status === 'fulfilled' ? namesResult.value : [];
      if (namesResult.status === 'rejected') toastError(namesResult.reason);
      if (!(early && seed)) {
        setNotes(list);
        setCategories(names);
        setCollapsed(new Set(names));
        setListLoaded(true);
      }
      try {
        // The list's frame first; then the first note (its text, editor and preview).
        await afterNextPaint();
        if (!live) return;
        const shown = sortModeRef.current === 'modified' ? sortNotesByUpdated(list) : list;
        if (shown.length > 0) await openNote(shown[0].id);
        else clearSelection();
        const startupFile = await takeStartupFile();
        if (live && startupFile) await openExternalFile(startupFile);
      } catch (error) {
        if (live) toastError(error);
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
    // Runs once per view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- pinned tiles ---------------------------------------------------------------------------

  const markPinned = useCallback(
    (id: string, open: boolean) => {
      if (pinnedRef.current.has(id) === open) return;
      const next = new Set(pinnedRef.current);
      if (open) next.add(id);
      else next.delete(id);
      setPinned(next);
    },
    [pinnedRef, setPinned],
  );

  const togglePin = useCallback(async () => {
    const id = selectedRef.current;
    if (id === null || isExternal(id)) return;
    try {
      // The tile reads the stored note, so unsaved edits go first.
      if (!pinnedRef.current.has(id)) await saveCurrent(false);
      markPinned(id, await toggleTileWindow(id, null));
    } catch (error) {
      toastError(error);
    }
  }, [selectedRef, isExternal, pinnedRef, saveCurrent, markPinned, toastError]);

  /**
   * The application is ending: what the editor holds and has not stored (typed since the last
   * autosave, or with autosave off) is saved now; the core waits for the answer before it ends.
   */
  const saveBeforeExit = useCallback(async (request?: unknown) => {
    try {
      await keysSettled(handedKeys(request));
      flushEditor();
      // A save that failed before is tried again; a stored text is not written again.
      await saveCurrent(saveStateRef.current === 'error');
    } catch {
      // The process ends either way.
    } finally {
      await finishExitSave().catch(() => undefined);
    }
  }, [flushEditor, saveCurrent, saveStateRef]);

  // Core events and window focus.
  const latest = {
    onNotesChanged,
    applyChange,
    onListChanged,
    onVersionReplaced,
    openExternalFromOutside,
    reloadLibrary,
    selectNote,
    saveBeforeExit,
  };
  const handlers = useRef(latest);
  handlers.current = latest;
  useEffect(() => {
    const unpinned = (event: { payload: unknown }) => {
      if (typeof event.payload === 'string') markPinned(event.payload, false);
    };
    const stops: Promise<(() => void) | undefined>[] = [
      listen('notes-changed', (event) => {
        // The event of a save of this page's own: its answer brings the note into the editor.
        const now = Date.now();
        ownSaves.current = ownSaves.current.filter((entry) => now - entry.at < OWN_SAVE_EVENT_MS);
        const own = ownSaves.current.shift() !== undefined;
        // What the change did to the list is applied to it; only a change nobody described (made
        // by another program, or not certain) has the whole list read again.
        const change = readListChange(event.payload);
        // After the tasks already queued: the core sends the event just after the answer of the
        // call that made the change, which may still be on its way to this page.
        window.setTimeout(() => {
          if (change && handlers.current.applyChange(change)) {
            if (!own) void handlers.current.onListChanged(change);
            return;
          }
          void handlers.current.onNotesChanged();
        }, 0);
      }).catch(() => undefined),
      listen(NOTE_VERSION_REPLACED_EVENT, (event) => handlers.current.onVersionReplaced(event.payload)).catch(
        () => undefined,
      ),
      listen<string>('open-external-file', (event) => {
        if (typeof event.payload === 'string') void handlers.current.openExternalFromOutside([event.payload]);
      }).catch(() => undefined),
      listen<string>('tile-window-closed', unpinned).catch(() => undefined),
      listen<string>('tile-window-unpinned', unpinned).catch(() => undefined),
      listen('notepad:save-before-exit', (event) => void handlers.current.saveBeforeExit(event.payload)).catch(() => undefined),
    ];
    const onFocus = () => void handlers.current.reloadLibrary().catch(() => undefined);
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      for (const stop of stops) void stop.then((fn) => fn?.());
    };
  }, []);

  // Watching the selected outside file for changes made by other programs.
  useEffect(() => {
    if (selectedId === null || !externalFiles.some((entry) => entry.id === selectedId)) return;
    const path = selectedId;
    let running = false;
    const tick = async () => {
      if (running || document.hidden || Date.now() - lastOwnWrite.current < OWN_WRITE_QUIET_MS) return;
      running = true;
      try {
        const mtime = await getFileModifiedTime(path);
        if (mtime === knownMtime.current || selectedRef.current !== path) return;
        const pending = conflictRef.current;
        if (pending?.kind === 'external' && pending.mtime === mtime) return;
        const text = fromDisk(path, await readExternalFile(path), diskTexts.current);
        if (selectedRef.current !== path) return;
        if (unsaved(saveStateRef.current)) {
          setConflict({ kind: 'external', path, diskText: text, mtime });
          return;
        }
        knownMtime.current = mtime;
        setContentState(text);
        setSaveState('saved');
      } catch {
        // The file may be gone for a moment (an editor replacing it); look again next second.
      } finally {
        running = false;
      }
    };
    const timer = window.setInterval(() => void tick(), WATCH_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [selectedId, externalFiles, selectedRef, conflictRef, saveStateRef, setConflict, setContentState, setSaveState]);

  // ---- images -----------------------------------------------------------------------------------

  const insertBlockAtCaret = useCallback(
    (block: string) => {
      const box = editorRef.current;
      if (box) setContent(insertBlockIntoBox(box, block));
    },
    [setContent],
  );

  const storeImageFiles = useCallback(
    async (files: File[]) => {
      const noteId = selectedRef.current;
      if (!noteId || isExternal(noteId) || imageBusyRef.current) return;
      setImageBusy(true);
      const lines: string[] = [];
      try {
        for (const file of files) {
          if (file.size > MAX_IMAGE_BYTES) throw new PageError(tRef.current('errors.imageTooLarge'));
          const extension = IMAGE_MIME_EXTENSIONS[file.type];
          // The bridge turns the file into plain bytes before sending (a Blob body crashes
          // WebKitGTK's request reader).
          const path = await saveNoteImage(noteId, file, extension);
          lines.push(`![](${path})`);
        }
        if (lines.length > 0 && selectedRef.current === noteId) insertBlockAtCaret(lines.join('\n'));
      } catch (error) {
        showToast(error instanceof PageError ? error.message : imageSaveFailureText(error));
      } finally {
        setImageBusy(false);
      }
    },
    [selectedRef, isExternal, imageBusyRef, setImageBusy, insertBlockAtCaret],
  );

  const viewModeRef = useRef(viewMode);
  viewModeRef.current = viewMode;
  const onWindowDrop = useCallback(
    async (paths: string[]) => {
      const texts = paths.filter(isTextFilePath);
      const images = paths.filter(isImageFilePath);
      if (texts.length > 0) void openExternalFromOutside(texts);
      const noteId = selectedRef.current;
      if (
        images.length === 0 ||
        texts.length > 0 ||
        !noteId ||
        isExternal(noteId) ||
        viewModeRef.current === 'preview' ||
        !editorRef.current
      ) {
        return;
      }
      try {
        const stored = await Promise.all(images.map((path) => saveImageFromPath(noteId, path)));
        if (selectedRef.current === noteId) insertBlockAtCaret(stored.map((path) => `![](${path})`).join('\n'));
      } catch (error) {
        toastError(error);
      }
    },
    [openExternalFromOutside, selectedRef, isExternal, insertBlockAtCaret, toastError],
  );

  const onWindowDropRef = useRef(onWindowDrop);
  onWindowDropRef.current = onWindowDrop;
  useEffect(() => {
    const stop = getCurrentWindow()
      .onDragDropEvent((event) => {
        if (event.payload?.type === 'drop') void onWindowDropRef.current(event.payload.paths ?? []);
      })
      .catch(() => undefined);
    return () => void stop.then((fn) => fn?.());
  }, []);

  const cleanImages = useCallback(async () => {
    const id = selectedRef.current;
    if (!id || isExternal(id)) return;
    flushEditor();
    try {
      const removed = await cleanUnusedImages(id, contentRef.current);
      showToast(
        removed.length > 0
          ? tRef.current('main.images.cleaned', { count: removed.length })
          : tRef.current('main.images.cleanedNone'),
        'info',
      );
    } catch (error) {
      toastError(error);
    }
  }, [selectedRef, isExternal, flushEditor, contentRef, toastError]);

  // ---- directory mutations: sort, drag and drop --------------------------------------------------

  const runDirectoryMutation = useCallback(
    (mutation: () => Promise<void>) => {
      if (busyRef.current) return;
      setBusy(true);
      void enqueue(async () => {
        listVersion.current += 1;
        try {
          await mutation();
        } catch (error) {
          toastError(error);
        } finally {
          listVersion.current += 1;
          setBusy(false);
        }
      });
    },
    [busyRef, setBusy, enqueue, toastError],
  );

  const toggleSortMode = useCallback(() => {
    runDirectoryMutation(async () => {
      const next: SortMode = sortModeRef.current === 'manual' ? 'modified' : 'manual';
      if (next === 'manual') {
        setNotes(await initializeNoteOrder());
        setListError(null);
      }
      setSortMode(next);
      writeSortMode(next);
    });
  }, [runDirectoryMutation, sortModeRef, setNotes, setSortMode, setListError]);

  const dropNote = useCallback(
    (id: string, target: DropTarget, reorder: boolean) => {
      const note = notesRef.current.find((entry) => entry.id === id);
      if (!note) return;
      if (!reorder) {
        if (target.category === note.category) return;
        runDirectoryMutation(async () => {
          await moveNoteToCategory(id, target.category);
          setNotes(await listNotes());
          setListError(null);
        });
        return;
      }
      runDirectoryMutation(async () => {
        setNotes(await moveNotePosition(id, target));
        setListError(null);
        if (target.category) {
          setCollapsed((set) => {
            if (!set.has(target.category)) return set;
            const next = new Set(set);
            next.delete(target.category);
            return next;
          });
        }
      });
    },
    [notesRef, runDirectoryMutation, setNotes, setListError],
  );

  // ---- categories ---------------------------------------------------------------------------------

  const addCategory = useCallback(
    async (raw: string): Promise<boolean> => {
      const name = raw.trim();
      if (!name) return true;
      try {
        await createCategory(name);
        setCategories((list) =>
          list.includes(name) ? list : [...list, name].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)),
        );
        setCollapsed((set) => {
          if (!set.has(name)) return set;
          const next = new Set(set);
          next.delete(name);
          return next;
        });
        return true;
      } catch (error) {
        toastError(error);
        return false;
      }
    },
    [setCategories, toastError],
  );

  const renameCategoryTo = useCallback(
    async (oldName: string, raw: string): Promise<boolean> => {
      const name = raw.trim();
      if (!name || name === oldName) return true;
      try {
        await renameCategory(oldName, name);
        setCollapsed((set) => {
          if (!set.has(oldName)) return set;
          const next = new Set(set);
          next.delete(oldName);
          next.add(name);
          return next;
        });
        await reloadLibrary();
        return true;
      } catch (error) {
        toastError(error);
        return false;
      }
    },
    [reloadLibrary, toastError],
  );

  const removeCategory = useCallback(
    async (name: string) => {
      try {
        await deleteCategory(name);
        await reloadLibrary();
      } catch (error) {
        toastError(error);
      }
    },
    [reloadLibrary, toastError],
  );

  const toggleCollapsed = useCallback((name: string) => {
    setCollapsed((set) => {
      const next = new Set(set);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  }, []);

  // The selected note's category always shows open.
  const selectedCategory = useMemo(
    () => notes.find((entry) => entry.id === selectedId)?.category ?? '',
    [notes, selectedId],
  );
  useEffect(() => {
    if (!selectedCategory) return;
    setCollapsed((set) => {
      if (!set.has(selectedCategory)) return set;
      const next = new Set(set);
      next.delete(selectedCategory);
      return next;
    });
  }, [selectedCategory, selectedId]);

  const openQuickNote = useCallback(async () => {
    try {
      await openNotepadWindow(null, null);
    } catch (error) {
      toastError(error);
    }
  }, [toastError]);

  const openNoteFromEvent = useCallback(
    async (id: string) => {
      if (conflictBlocks()) return;
      if (!(await saveCurrent(false)) && unsaved(saveStateRef.current)) return;
      try {
        await openNote(id);
      } catch (error) {
        toastError(error);
      }
    },
    [conflictBlocks, saveCurrent, saveStateRef, openNote, toastError],
  );

  // ---- derived list -----------------------------------------------------------------------------

  const selectedExternal = selectedId !== null && externalFiles.some((entry) => entry.id === selectedId);
  const selectedNote = selectedExternal ? undefined : notes.find((entry) => entry.id === selectedId);
  const documents = useDocumentActions({ saveCurrent, upsertNoteSummary, selectedRef, titleRef, notesRef });

  return {
    ...documents,
    // state
    notes,
    externalFiles,
    categories,
    selectedId,
    selectedExternal,
    selectedNote,
    title,
    content,
    saveStore,
    viewMode,
    sortMode,
    collapsed,
    loading,
    listLoaded,
    listError,
    busy,
    config,
    dataDir,
    migrating,
    conflict,
    overLimit,
    imageBusy,
    pinned,
    editorRef,
    registerEditorFlush,
    titleFocusRequest,
    // operations
    setTitle,
    setContent,
    markEdited,
    setViewMode,
    saveCurrent,
    selectNote,
    selectExternalFile,
    newNote,
    removeNote,
    removeExternalFile,
    keepMine,
    takeTheirs,
    storeImageFiles,
    cleanImages,
    toggleSortMode,
    dropNote,
    addCategory,
    renameCategoryTo,
    removeCategory,
    toggleCollapsed,
    handleSettingsChange,
    handleMigrateDataDir,
    loadConfigIfMissing,
    togglePin,
    openQuickNote,
    openNoteFromEvent,
    reloadLibrary,
  };
}

export type MainWindowModel = ReturnType<typeof useMainWindowModel>;

/** A failure raised by the page itself, whose message is already display text. */
class PageError extends Error {}
