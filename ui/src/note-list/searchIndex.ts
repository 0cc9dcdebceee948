// As-you-type search over a library of thousands of notes. Each note's lower-cased search text is
// made once per list (and kept per summary object, so a reload that brings the same entries
// makes none again); a keystroke then costs one substring test per note and allocates only the
// result. Typing on (a query that extends the last one) tests only the last query's matches.
import { noteSearchText, trimWs } from '../notes/noteSummary';
import type { NoteMetadata } from '../notes/types';

export interface NoteSearchIndex {
  /** The notes searched, in list order; what an empty query answers. */
  readonly notes: readonly NoteMetadata[];
  /** Finds the notes whose search text contains the query (trimmed and lower-cased). */
  search(query: string): readonly NoteMetadata[];
  /** Makes every search text now (after the list was painted), so the first key does not wait. */
  warm(): void;
}

/** The query as it is looked for: trimmed of white space and lower-cased; empty keeps every note. */
export function searchNeedle(query: string): string {
  return trimWs(query ?? '').toLowerCase();
}

/**
 * `previous`: the index of the list before, whose search texts are taken for the entries that are
 * the same objects at the same places (a save replaces one entry of 10,000), with no lookup.
 */
export function createNoteSearchIndex(
  notes: readonly NoteMetadata[],
  untitled: string,
  previous: NoteSearchIndex | null = null,
): NoteSearchIndex {
  let texts: string[] | null = null;
  // Held only until this index makes its own, so no index keeps a chain of older ones.
  let before = previous ? madeTexts.get(previous)?.() : null;
  if (before && before.untitled !== untitled) before = null;
  const textsOf = () => {
    if (!texts) {
      const made = new Array<string>(notes.length);
      for (let i = 0; i < notes.length; i++) {
        const note = notes[i];
        if (before && before.notes[i] === note) {
          made[i] = before.texts[i];
          continue;
        }
        // A save moves its note to the front and every other one a place down: their texts are
        // found by the entry itself.
        const kept = keptTexts.get(note);
        if (kept && kept.untitled === untitled) {
          made[i] = kept.text;
        } else {
          made[i] = noteSearchText(note, untitled);
          keptTexts.set(note, { untitled, text: made[i] });
        }
      }
      texts = made;
      before = null;
    }
    return texts;
  };
  // The last non-empty query and the positions of its matches.
  let lastNeedle = '';
  let lastHits: number[] = [];
  let lastResult: readonly NoteMetadata[] = notes;

  const index: NoteSearchIndex = {
    notes,
    warm: () => void textsOf(),
    search(query) {
      const needle = searchNeedle(query);
      if (!needle) return notes;
      if (needle === lastNeedle) return lastResult;
      const all = textsOf();
      const hits: number[] = [];
      // Whatever contains the longer query contains the shorter one it extends.
      if (lastNeedle && needle.includes(lastNeedle)) {
        for (const i of lastHits) if (all[i].includes(needle)) hits.push(i);
      } else {
        for (let i = 0; i < all.length; i++) if (all[i].includes(needle)) hits.push(i);
      }
      const result = hits.length === notes.length ? notes : hits.map((i) => notes[i]);
      lastNeedle = needle;
      lastHits = hits;
      lastResult = result;
      return result;
    },
  };
  // An index whose texts were never made hands on nothing.
  madeTexts.set(index, () => (texts ? { notes, untitled, texts } : null));
  return index;
}

interface MadeTexts {
  notes: readonly NoteMetadata[];
  untitled: string;
  texts: readonly string[];
}
const madeTexts = new WeakMap<NoteSearchIndex, () => MadeTexts | null>();
/** Each summary's search text, for as long as the summary object lives. */
const keptTexts = new WeakMap<NoteMetadata, { untitled: string; text: string }>();
