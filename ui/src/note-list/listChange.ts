// What the core's "notes-changed" says a change did to the note list (a saved, created, moved or
// deleted note and its place), applied to the list a page holds instead of reading the whole list
// again: at 10,000 notes that list is 3.5 million characters. A payload that says nothing (null)
// or does not fit the list held asks for the list to be read whole.
import type { NoteMetadata } from '../notes/types';
import { sameRecord } from './reconcile';

export interface ListEntryChange {
  note: NoteMetadata;
  /** `same`: where it stood; `first`: at the front; `after`: right after the entry `after`. */
  place: 'same' | 'first' | 'after';
  after?: string;
}

export interface ListChange {
  changed: ListEntryChange[];
  removed: string[];
}

const isText = (value: unknown): value is string => typeof value === 'string';

function isMetadata(value: unknown): value is NoteMetadata {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    isText(entry.id) &&
    isText(entry.title) &&
    isText(entry.fileName) &&
    isText(entry.category) &&
    isText(entry.createdAt) &&
    isText(entry.updatedAt) &&
    typeof entry.wordCount === 'number' &&
    isText(entry.preview)
  );
}

/** The change the event's payload describes, or null when it describes none. */
export function readListChange(payload: unknown): ListChange | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { changed, removed } = payload as { changed?: unknown; removed?: unknown };
  if (!Array.isArray(changed) || !Array.isArray(removed) || !removed.every(isText)) return null;
  const out: ListEntryChange[] = [];
  for (const item of changed) {
    if (typeof item !== 'object' || item === null) return null;
    const { note, place, after } = item as { note?: unknown; place?: unknown; after?: unknown };
    if (!isMetadata(note)) return null;
    if (place === 'same' || place === 'first') out.push({ note, place });
    else if (place === 'after' && isText(after)) out.push({ note, place, after });
    else return null;
  }
  return { changed: out, removed: removed as string[] };
}

/**
 * The list with the change applied: the removed ids taken out, then each changed entry taken out
 * and put at its place. Entries equal to the ones held stay the same objects, and a change that
 * leaves the list as it was (a page's own save, already in its list) gives the list itself. Null
 * when the change does not fit the list (an entry to keep or to follow is not in it).
 */
export function applyListChange(list: readonly NoteMetadata[], change: ListChange): NoteMetadata[] | null {
  if (change.changed.length === 0 && change.removed.length === 0) return list as NoteMetadata[];
  const next = list.slice();
  const at = (id: string) => next.findIndex((entry) => entry.id === id);
  for (const id of change.removed) {
    const i = at(id);
    if (i >= 0) next.splice(i, 1);
  }
  for (const { note: given, place, after } of change.changed) {
    const i = at(given.id);
    const note = i >= 0 && sameRecord(next[i], given) ? next[i] : given;
    if (place === 'same') {
      if (i < 0) return null;
      next[i] = note;
      continue;
    }
    if (i >= 0) next.splice(i, 1);
    if (place === 'first') {
      next.unshift(note);
      continue;
    }
    const before = at(after ?? '');
    if (before < 0) return null;
    next.splice(before + 1, 0, note);
  }
  if (next.length === list.length && next.every((entry, i) => entry === list[i])) return list as NoteMetadata[];
  return next;
}
