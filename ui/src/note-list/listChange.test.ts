import { describe, expect, it } from 'vitest';
import type { NoteMetadata } from '../notes/types';
import { applyListChange, readListChange, type ListChange } from './listChange';

const entry = (id: string, title = id.toUpperCase(), category = ''): NoteMetadata => ({
  id,
  title,
  fileName: `${id}.md`,
  category,
  createdAt: '2025-01-01T00:00:00Z',
  updatedAt: '2025-01-01T00:00:00Z',
  wordCount: 1,
  preview: title,
});
const list = () => ['a', 'b', 'c', 'd'].map((id) => entry(id));
const ids = (notes: NoteMetadata[] | null) => (notes ? notes.map((note) => `${note.id}:${note.title}`).join(' ') : null);

describe('applyListChange', () => {
  const cases: [string, ListChange, string | null][] = [
    ['a save in place', { changed: [{ note: entry('c', 'C2'), place: 'same' }], removed: [] }, 'a:A b:B c:C2 d:D'],
    ['a save that puts the note first', { changed: [{ note: entry('c', 'C2'), place: 'first' }], removed: [] }, 'c:C2 a:A b:B d:D'],
    ['a new note', { changed: [{ note: entry('n'), place: 'first' }], removed: [] }, 'n:N a:A b:B c:C d:D'],
    ['a move after another', { changed: [{ note: entry('a', 'A', 'Work'), place: 'after', after: 'c' }], removed: [] }, 'b:B c:C a:A d:D'],
    ['a move to the end', { changed: [{ note: entry('b'), place: 'after', after: 'd' }], removed: [] }, 'a:A c:C d:D b:B'],
    ['a delete', { changed: [], removed: ['b'] }, 'a:A c:C d:D'],
    ['a delete of a note not held', { changed: [], removed: ['x'] }, 'a:A b:B c:C d:D'],
    ['a save of a note not held, in place', { changed: [{ note: entry('x'), place: 'same' }], removed: [] }, null],
    ['after a note not held', { changed: [{ note: entry('a'), place: 'after', after: 'x' }], removed: [] }, null],
    ['after the note removed first', { changed: [{ note: entry('a'), place: 'after', after: 'b' }], removed: ['b'] }, null],
  ];
  it.each(cases)('%s', (_what, change, expected) => {
    const before = list();
    expect(ids(applyListChange(before, change))).toBe(expected);
    expect(ids(before)).toBe('a:A b:B c:C d:D');
  });

  it('keeps the list and its entries when the change is already in it', () => {
    const before = list();
    expect(applyListChange(before, { changed: [{ note: entry('b'), place: 'same' }], removed: [] })).toBe(before);
    expect(applyListChange(before, { changed: [{ note: entry('a'), place: 'first' }], removed: [] })).toBe(before);
    expect(applyListChange(before, { changed: [], removed: [] })).toBe(before);
    const moved = applyListChange(before, { changed: [{ note: entry('a'), place: 'after', after: 'b' }], removed: [] });
    expect(moved?.map((note) => before.indexOf(note))).toEqual([1, 0, 2, 3]);
  });
});

describe('readListChange', () => {
  it('reads what the core sends and refuses anything else', () => {
    const note = entry('a');
    expect(readListChange({ changed: [{ note, place: 'after', after: 'b' }], removed: ['c'] })).toEqual({
      changed: [{ note, place: 'after', after: 'b' }],
      removed: ['c'],
    });
    for (const payload of [
      null,
      undefined,
      'changed',
      {},
      { changed: [], removed: [1] },
      { changed: [{ note, place: 'middle' }], removed: [] },
      { changed: [{ note, place: 'after' }], removed: [] },
      { changed: [{ note: { ...note, wordCount: '1' }, place: 'same' }], removed: [] },
      { changed: [{ place: 'same' }], removed: [] },
    ]) {
      expect(readListChange(payload)).toBeNull();
    }
  });
});
