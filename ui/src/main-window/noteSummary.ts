import type { Note, NoteGroup, NoteMetadata } from './types';

// Unicode white space, with U+FEFF (already in \s) and U+0085 (which \s leaves out).
const WS = '[\\s\\u0085]';
const wsRun = new RegExp(`${WS}+`, 'g');
const wsEdges = new RegExp(`^${WS}+|${WS}+$`, 'g');
const wsChar = new RegExp(`^${WS}$`);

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

export function notePreview(text: string): string {
  return (text ?? '')
    .split(wsRun)
    .filter((piece) => piece.length > 0)
    .join(' ')
    .slice(0, 80);
}

export function countCharacters(text: string): number {
  let count = 0;
  for (const ch of text ?? '') if (!wsChar.test(ch)) count += 1;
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

function searchTextOf(note: NoteMetadata, untitled: string): string {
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
  return notes.filter((note) => searchTextOf(note, untitled).includes(needle));
}

export function sortNotesByUpdated(notes: NoteMetadata[]): NoteMetadata[] {
  return [...notes].sort((a, b) =>
    a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0,
  );
}

const collator = new Intl.Collator();

/**
 * One group per category (every category shows even when the search leaves it empty), plus the
 * uncategorised group, which always comes last.
 */
export function groupNotesByCategory(notes: NoteMetadata[], categories: string[]): NoteGroup[] {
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
