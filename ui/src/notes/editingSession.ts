// The editing rules that every window editing a note follows (the main window's editor, the
// quick-note pad and the pinned tile): when an autosave is due, and which stored version of the
// note a save replaces. Two windows may hold one note: each remembers the version it loaded or
// last saved and names it in its save, so the store can tell that the other window saved since;
// the store then keeps that text (in the trash, as it keeps a version a sync tool wrote) instead
// of writing over it, and the window tells the user where it went.
import { createNote, updateNote } from '../shell/commands';
import { sharedT } from '../shell/i18n';
import { showToast } from '../shell/toast';
import type { Note, SaveNoteRequest } from '../shell/types';

/** Time after the last change before an autosave runs. */
export const AUTOSAVE_DELAY_MS = 900;

/**
 * A window's autosave: every change restarts the wait while a save is wanted, anything else
 * cancels it, and the save runs once the text has rested for the delay.
 */
export class AutosaveTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `lastActivity`: when the editor last reported a key it has not handed over yet; the save
   * waits for the delay after that too, so typing that is still going on is never cut by a save. */
  constructor(
    private readonly save: () => void,
    private readonly delayMs = AUTOSAVE_DELAY_MS,
    private readonly lastActivity: () => number = () => 0,
  ) {}

  restart(wanted: boolean) {
    this.stop();
    if (!wanted) return;
    const due = () => {
      const wait = this.lastActivity() + this.delayMs - Date.now();
      if (wait > 0) {
        this.timer = setTimeout(due, wait);
        return;
      }
      this.timer = null;
      this.save();
    };
    this.timer = setTimeout(due, this.delayMs);
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** The stored note answered to a save; `otherVersionKept` when it replaced another window's save. */
type SavedNote = Note & { otherVersionKept?: boolean; keptAs?: string };

/**
 * The core's word that a save replaced a version of a note that the saving window had not seen:
 * the version's update time (the window that saved it holds that one) and the name the replaced
 * text has in the trash. It comes before the list's "notes-changed".
 */
export const NOTE_VERSION_REPLACED_EVENT = 'note-version-replaced';
export interface VersionReplaced {
  id: string;
  replacedUpdatedAt: string;
  keptAs: string;
}

export function readVersionReplaced(payload: unknown): VersionReplaced | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { id, replacedUpdatedAt, keptAs } = payload as Record<string, unknown>;
  if (typeof id !== 'string' || typeof replacedUpdatedAt !== 'string') return null;
  return { id, replacedUpdatedAt, keptAs: typeof keptAs === 'string' ? keptAs : '' };
}

/** The versions of notes one window holds, by note id. */
export class EditingSession {
  private readonly versions = new Map<string, string>();
  /** The version of each note this window itself stored last. */
  private readonly written = new Map<string, string>();

  /** The window shows this stored note now (opened, reloaded, created or saved). */
  holds(note: Note) {
    if (note.id && note.updatedAt) this.versions.set(note.id, note.updatedAt);
  }

  forget(id: string) {
    this.versions.delete(id);
    this.written.delete(id);
  }

  /** Whether the replaced version is the one this window stored: its text is the one replaced. */
  wroteReplaced(event: VersionReplaced): boolean {
    return this.written.get(event.id) === event.replacedUpdatedAt;
  }

  private wrote(note: Note) {
    if (note.id && note.updatedAt) this.written.set(note.id, note.updatedAt);
  }

  /** The version a save of this note replaces, as the window knows it. */
  knownVersion(id: string): string | undefined {
    return this.versions.get(id);
  }

  async create(request: SaveNoteRequest): Promise<Note> {
    const note = await createNote(request);
    this.holds(note);
    this.wrote(note);
    return note;
  }

  /**
   * Stores the window's text over the version it holds. When another window saved the note
   * since, that text is not lost: the store has put it in the trash, and the user is told.
   */
  async save(id: string, request: SaveNoteRequest): Promise<Note> {
    const saved = (await updateNote(id, request, this.knownVersion(id))) as SavedNote;
    const { otherVersionKept, keptAs, ...note } = saved;
    this.holds(note);
    this.wrote(note);
    if (otherVersionKept) {
      showToast(
        keptAs
          ? (sharedT()('notes.otherVersionKeptAs', {
              defaultValue: '这条笔记刚在另一个窗口中保存过；那一版已移到回收站，名为「{{name}}」，这里的文字已保存',
              name: keptAs,
              interpolation: { escapeValue: false },
            }) as string)
          : (sharedT()('notes.otherVersionKept', {
              defaultValue: '这条笔记刚在另一个窗口中保存过；那一版已移到回收站，这里的文字已保存',
            }) as string),
        'warning',
      );
    }
    return note;
  }
}
