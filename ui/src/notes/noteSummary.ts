import type { Note, NoteGroup, NoteMetadata } from './types';

// Unicode white space, with U+FEFF (already in \s) and U+0085 (which \s leaves out).
const WS = '[\\s\\u0085]';
const wsRun = new RegExp(`${WS}+`, 'g');
const wsEdges = new RegExp(`^${WS}+|${WS}+$`, 'g');

export const UNTITLED_NOTE = '无标题笔记';

export function trimWs(text: string): string {
  return text.replace(wsEdges, '');
}

export function noteDisplayTitle(
  note: Pick<NoteMetadata, 'title' | 'preview'>,
  untitled: string = UNTITLED_NOTE,
): string {
  const title = trimWs(note.title ?? '');
  if (title) return title;
  const preview = trimWs(note.preview ?? '').slice(0, 20);
  return preview || untitled;
}

const wordRun = new RegExp(`[^\\s\\u0085]+`, 'g');
const PREVIEW_LENGTH = 80;

/**
 * The text's words joined by single spaces, cut at 80 code units. Only the words up to the cut are
 * looked at: a save answers the whole note, and splitting a 5 MB text took longer than the save.
 */
export function notePreview(text: string): string {
  const words: string[] = [];
  let length = -1;
  const run = new RegExp(wordRun);
  for (let match = run.exec(text ?? ''); match !== null && length < PREVIEW_LENGTH; match = run.exec(text ?? '')) {
    words.push(match[0]);
    length += match[0].length + 1;
  }
  return words.join(' ').slice(0, PREVIEW_LENGTH);
}

// The code units of WS: what \s matches, and U+0085.
function isWsUnit(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0x85) return false;
  return (
    c === 0x85 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/**
 * Code points that are not white space. A plain loop over code units: a regular expression per
 * code point took over a second on a 5 MB note, which the status line counts after every pause.
 */
export function countCharacters(text: string): number {
  const value = text ?? '';
  const n = value.length;
  let count = 0;
  for (let i = 0; i < n; i += 1) {
    const c = value.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const next = value.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        // A surrogate pair is one code point, and none is white space.
        i += 1;
        count += 1;
        continue;
      }
    }
    if (!isWsUnit(c)) count += 1;
  }
  return count;
}

export function noteSummary(note: Note): NoteMetadata {
  return {
    id: note.id,
    title: note.title,
    fileName: note.fileName,
    category: note.category,
    createdAt: note.createdAt,
    updatedAt: note.updatedAt,
    wordCount: note.wordCount,
    preview: notePreview(note.content),
  };
}

const lead = `(?<=^|${WS})`;
const imageRef = /!\[[^\]]*\]\([^)]*\)/g;
const linkRef = /\[([^\]]*)\]\([^)]*\)/g;
const headingMark = new RegExp(`${lead}#{1,6}${WS}+`, 'g');
const taskMark = new RegExp(`${lead}[-*+]${WS}+\\[[ xX]\\]${WS}+`, 'g');
const listMark = new RegExp(`${lead}(?:[-*+]|\\d+\\.)${WS}+`, 'g');
const quoteMark = new RegExp(`${lead}>${WS}+`, 'g');
const inlineMarks = /\*\*|__|`|~~/g;

/** Turns a stored preview (flattened Markdown) into readable text for a list row. */
export function cleanPreviewText(preview: string, title: string): string {
  if (!preview) return '';
  let text = preview
    .replace(imageRef, '')
    .replace(linkRef, '$1')
    .replace(headingMark, '')
    .replace(taskMark, '')
    .replace(listMark, '')
    .replace(quoteMark, '')
    .replace(inlineMarks, '')
    .replace(wsRun, ' ');
  text = trimWs(text);
  const heading = trimWs(title ?? '');
  if (heading && (text === heading || text.startsWith(`${heading} `))) {
    text = trimWs(text.slice(heading.length));
  }
  return text;
}

// The lower-cased search text of each summary, made once per summary object: a keystroke in the
// search box then costs one substring test per note.
const searchTexts = new WeakMap<NoteMetadata, { untitled: string; text: string }>();

/**
 * The text a query is looked for in: title, preview, file name and the displayed title, joined
 * by single blanks and lower-cased (the locale-independent mapping).
 */
export function noteSearchText(note: NoteMetadata, untitled: string = UNTITLED_NOTE): string {
  const cached = searchTexts.get(note);
  if (cached && cached.untitled === untitled) return cached.text;
  const text = [note.title, note.preview, note.fileName, noteDisplayTitle(note, untitled)].join(' ').toLowerCase();
  searchTexts.set(note, { untitled, text });
  return text;
}

export function filterNotes(
  notes: NoteMetadata[],
  query: string,
  untitled: string = UNTITLED_NOTE,
): NoteMetadata[] {
  const needle = trimWs(query ?? '').toLowerCase();
  if (!needle) return notes;
  return notes.filter((note) => noteSearchText(note, untitled).includes(needle));
}

export function sortNotesByUpdated(notes: NoteMetadata[]): NoteMetadata[] {
  return [...notes].sort((a, b) =>
    a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0,
  );
}

/**
 * The one entry `notes` changed from `before`, when it is `before` with one entry replaced, moved
 * to another place, or both (a save, and the core's list after it, which puts the saved note
 * first): the entry before and after; `null` when nothing changed; `undefined` for anything else.
 */
function oneEntryChanged(
  before: readonly NoteMetadata[],
  notes: readonly NoteMetadata[],
): { old: NoteMetadata; now: NoteMetadata } | null | undefined {
  const n = notes.length;
  let i = 0;
  while (i < n && notes[i] === before[i]) i++;
  if (i === n) return null;
  let j = n - 1;
  while (j > i && notes[j] === before[j]) j--;
  if (i === j) return notes[i].id === before[i].id ? { old: before[i], now: notes[i] } : undefined;
  const same = (from: number, to: number, shift: number) => {
    for (let k = from; k <= to; k++) if (notes[k] !== before[k + shift]) return false;
    return true;
  };
  // Moved towards the front: notes[i] is before[j]'s entry, the others one place later.
  if (notes[i].id === before[j].id && same(i + 1, j, -1)) return { old: before[j], now: notes[i] };
  // Moved towards the end.
  if (notes[j].id === before[i].id && same(i, j - 1, 1)) return { old: before[i], now: notes[j] };
  return undefined;
}

/**
 * `sortNotesByUpdated(notes)`, given `sorted` = `sortNotesByUpdated(before)`: when `notes` is
 * `before` with one entry replaced or moved (a save), that entry moves to its place and nothing is
 * sorted, so a save in a library of 10,000 costs no sort of it. Anything else is sorted afresh.
 */
export function resortNotesByUpdated(
  before: readonly NoteMetadata[],
  sorted: readonly NoteMetadata[],
  notes: NoteMetadata[],
): NoteMetadata[] {
  if (before.length !== notes.length || sorted.length !== notes.length) return sortNotesByUpdated(notes);
  const changed = oneEntryChanged(before, notes);
  if (changed === null) return sorted as NoteMetadata[];
  if (changed === undefined) return sortNotesByUpdated(notes);
  const { old, now: entry } = changed;
  const rest = sorted.filter((note) => note !== old);
  if (rest.length !== notes.length - 1) return sortNotesByUpdated(notes);
  // Newest first; an entry of the same time would need the list's own order to place: sorted.
  let at = 0;
  while (at < rest.length && rest[at].updatedAt > entry.updatedAt) at++;
  if ((at < rest.length && rest[at].updatedAt === entry.updatedAt) || (at > 0 && rest[at - 1].updatedAt === entry.updatedAt)) {
    return sortNotesByUpdated(notes);
  }
  rest.splice(at, 0, entry);
  return rest;
}

const collator = new Intl.Collator();

/**
 * One group per category (every category shows even when the search leaves it empty), plus the
 * uncategorised group, which always comes last.
 */
export function groupNotesByCategory(notes: readonly NoteMetadata[], categories: readonly string[]): NoteGroup[] {
  const groups = new Map<string, NoteGroup>();
  for (const name of categories) {
    if (name && !groups.has(name)) groups.set(name, { category: name, notes: [] });
  }
  const uncategorized: NoteGroup = { category: '', notes: [] };
  for (const note of notes) {
    const category = note.category ?? '';
    if (!category) {
      uncategorized.notes.push(note);
      continue;
    }
    let group = groups.get(category);
    if (!group) {
      group = { category, notes: [] };
      groups.set(category, group);
    }
    group.notes.push(note);
  }
  const named = [...groups.values()].sort((a, b) => {
    const aEmpty = a.notes.length === 0;
    const bEmpty = b.notes.length === 0;
    if (aEmpty !== bEmpty) return aEmpty ? -1 : 1;
    return collator.compare(a.category, b.category);
  });
  return [...named, uncategorized];
}

/**
 * The groups of `notes` from those of `before`, when `notes` is `before` with at most one entry
 * replaced by one of the same note and category (a save's answer): the other groups stay the same
 * objects, and 10,000 notes cost a pass of comparisons instead of a regrouping. Null otherwise.
 */
export function regroupReplaced(
  before: readonly NoteMetadata[],
  groups: NoteGroup[],
  notes: readonly NoteMetadata[],
): NoteGroup[] | null {
  if (before.length !== notes.length) return null;
  let at = -1;
  for (let i = 0; i < notes.length; i++) {
    if (notes[i] === before[i]) continue;
    if (at >= 0) return null;
    at = i;
  }
  if (at < 0) return groups;
  const old = before[at];
  const entry = notes[at];
  const category = entry.category ?? '';
  if (old.id !== entry.id || (old.category ?? '') !== category) return null;
  const group = groups.findIndex((candidate) => candidate.category === category);
  const index = group < 0 ? -1 : groups[group].notes.indexOf(old);
  if (index < 0) return null;
  const rows = groups[group].notes.slice();
  rows[index] = entry;
  const next = groups.slice();
  next[group] = { ...groups[group], notes: rows };
  return next;
}

const pad2 = (value: number) => String(value).padStart(2, '0');

function parseTime(text: string): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function dateLabel(updatedAt: string): string {
  const date = parseTime(updatedAt);
  return date ? `${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}` : '--';
}

export function timeLabel(updatedAt: string): string {
  const date = parseTime(updatedAt);
  return date ? `${pad2(date.getHours())}:${pad2(date.getMinutes())}` : '--:--';
}
