import { describe, expect, it } from 'vitest';
import {
  cleanPreviewText,
  countCharacters,
  dateLabel,
  filterNotes,
  groupNotesByCategory,
  noteDisplayTitle,
  notePreview,
  regroupReplaced,
  resortNotesByUpdated,
  sortNotesByUpdated,
  timeLabel,
} from './noteSummary';
import type { NoteMetadata } from './types';

const meta = (over: Partial<NoteMetadata>): NoteMetadata => ({
  id: over.id ?? 'id',
  title: '',
  fileName: `${over.id ?? 'id'}.md`,
  category: '',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  wordCount: 0,
  preview: '',
  ...over,
});

describe('noteDisplayTitle', () => {
  it.each([
    ['  Title  ', 'ignored', 'Title'],
    ['', '  a preview that is longer than twenty units', 'a preview that is lo'],
    ['\uFEFF \u3000', '中文预览内容', '中文预览内容'],
    ['', '   ', '无标题笔记'],
    ['', '', '无标题笔记'],
  ])('title %j, preview %j -> %j', (title, preview, expected) => {
    expect(noteDisplayTitle({ title, preview })).toBe(expected);
  });

  it('uses the untitled text it is given', () => {
    expect(noteDisplayTitle({ title: '', preview: '' }, 'Untitled note')).toBe('Untitled note');
  });
});

describe('notePreview and countCharacters', () => {
  it.each([
    ['# Title\n\nbody  text\ttabs', '# Title body text tabs'],
    ['\uFEFFa\u00a0b\u2003c', 'a b c'],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['', ''],
  ])('notePreview(%j)', (text, expected) => {
    expect(notePreview(text)).toBe(expected);
  });

  it('previews as splitting the whole text on white space would', () => {
    const whole = (text: string) =>
      text
        .split(/[\s\u0085]+/)
        .filter((piece) => piece.length > 0)
        .join(' ')
        .slice(0, 80);
    const pieces = ['word', ' ', '\n\n', '\u3000', '中文', 'x'.repeat(79), '\u0085', '😀', '\t '];
    let seed = 7;
    for (let n = 0; n < 300; n += 1) {
      let text = '';
      const count = n % 40;
      for (let i = 0; i < count; i += 1) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        text += pieces[seed % pieces.length];
      }
      expect(notePreview(text)).toBe(whole(text));
    }
  });

  it.each([
    ['a b\nc', 3],
    ['中文 字数', 4],
    ['😀 x', 2],
    ['\uFEFF\u3000 ', 0],
  ])('countCharacters(%j) = %d', (text, expected) => {
    expect(countCharacters(text)).toBe(expected);
  });

  it('counts as the white-space class does, for every code unit, pairs and lone surrogates', () => {
    const ws = /^[\s\u0085]$/;
    const reference = (text: string) => [...text].filter((ch) => !ws.test(ch)).length;
    const wrong: string[] = [];
    for (let c = 0; c < 0x10000; c += 1) {
      const text = `a${String.fromCharCode(c)}b`;
      if (countCharacters(text) !== reference(text)) wrong.push(c.toString(16));
    }
    expect(wrong).toEqual([]);
    for (const text of ['\ud83d\ude00\ud83d', '\ude00\ud83d\ude00', 'x\ud800', '\udc00 \u2028\u205f']) {
      expect(countCharacters(text)).toBe(reference(text));
    }
  });
});

describe('cleanPreviewText', () => {
  it.each([
    ['', 'T', ''],
    ['![shot](images/a/b.png) text', '', 'text'],
    ['see [the docs](https://x.y) now', '', 'see the docs now'],
    ['# Heading ## Sub body', '', 'Heading Sub body'],
    ['- [ ] todo - [x] done * [X] also', '', 'todo done also'],
    ['- one * two + three 12. twelve', '', 'one two three twelve'],
    ['> quoted > again', '', 'quoted again'],
    ['**bold** __under__ `code` ~~gone~~', '', 'bold under code gone'],
    ['a-b 3.5 x#y', '', 'a-b 3.5 x#y'],
    ['# My Title rest of body', 'My Title', 'rest of body'],
    ['# My Title', '  My Title ', ''],
    ['My Titles body', 'My Title', 'My Titles body'],
    ['- - nested', '', 'nested'],
  ])('cleanPreviewText(%j, %j) = %j', (preview, title, expected) => {
    expect(cleanPreviewText(preview, title)).toBe(expected);
  });
});

describe('filterNotes', () => {
  const notes = [
    meta({ id: 'a', title: 'Shopping List', preview: 'milk eggs' }),
    meta({ id: 'b', title: '', preview: 'ÉCOLE notes', fileName: 'b_school.md' }),
    meta({ id: 'c', title: 'Work', preview: 'quarterly plan' }),
  ];
  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['  shopping ', ['a']],
    ['EGGS', ['a']],
    ['école', ['b']],
    ['ecole', []],
    ['school', ['b']],
    ['list milk', ['a']],
    ['zzz', []],
  ])('query %j keeps %j', (query, ids) => {
    expect(filterNotes(notes, query).map((note) => note.id)).toEqual(ids);
  });

  it('finds an untitled note by its displayed title', () => {
    const untitled = [meta({ id: 'u' })];
    expect(filterNotes(untitled, '无标题').map((n) => n.id)).toEqual(['u']);
  });
});

describe('sortNotesByUpdated', () => {
  it('sorts newest first, keeps ties in order and leaves the input alone', () => {
    const input = [
      meta({ id: 'old', updatedAt: '2026-01-01T00:00:00Z' }),
      meta({ id: 'tie1', updatedAt: '2026-03-01T00:00:00Z' }),
      meta({ id: 'new', updatedAt: '2026-05-01T00:00:00Z' }),
      meta({ id: 'tie2', updatedAt: '2026-03-01T00:00:00Z' }),
    ];
    expect(sortNotesByUpdated(input).map((n) => n.id)).toEqual(['new', 'tie1', 'tie2', 'old']);
    expect(input[0].id).toBe('old');
  });
});

describe('resortNotesByUpdated', () => {
  const day = (n: number) => `2026-01-${String(n).padStart(2, '0')}T00:00:00Z`;
  const list = [3, 9, 1, 7, 5].map((n) => meta({ id: `n${n}`, updatedAt: day(n) }));
  const replaced = (at: number, over: Partial<NoteMetadata>) => list.map((note, i) => (i === at ? { ...note, ...over } : note));

  it.each([
    ['a save makes a note the newest', replaced(2, { updatedAt: day(20) })],
    ['a note moves into the middle', replaced(1, { updatedAt: day(4) })],
    ['a note moves to the end', replaced(3, { updatedAt: '2025-12-31T00:00:00Z' })],
    ['a note keeps its time (its preview changed)', replaced(4, { preview: 'new words' })],
    ['a time another note has too', replaced(0, { updatedAt: day(7) })],
    ['another note in one place', list.map((note, i) => (i === 1 ? meta({ id: 'other', updatedAt: day(8) }) : note))],
    ['one note more', [meta({ id: 'new', updatedAt: day(30) }), ...list]],
    ['two notes changed', replaced(0, { updatedAt: day(21) }).map((note, i) => (i === 4 ? { ...note, updatedAt: day(22) } : note))],
    ['nothing changed', list],
    ['a saved note put first, as the core lists it after a save', [{ ...list[3], updatedAt: day(20) }, ...list.filter((_, i) => i !== 3)]],
    ['the same note put first unchanged', [list[3], ...list.filter((_, i) => i !== 3)]],
    ['a note moved towards the end', [list[0], list[2], list[3], { ...list[1], updatedAt: day(2) }, list[4]]],
    ['two notes swapped', [list[1], list[0], ...list.slice(2)]],
  ])('gives what a whole sort gives: %s', (_name, notes) => {
    const sorted = sortNotesByUpdated(list);
    const resorted = resortNotesByUpdated(list, sorted, notes);
    expect(resorted.map((n) => `${n.id}@${n.updatedAt}`)).toEqual(sortNotesByUpdated(notes).map((n) => `${n.id}@${n.updatedAt}`));
    expect(resorted.every((note) => notes.includes(note))).toBe(true);
  });
});

describe('groupNotesByCategory', () => {
  const summarize = (groups: ReturnType<typeof groupNotesByCategory>) =>
    groups.map((group) => `${group.category || '-'}:${group.notes.map((n) => n.id).join(',')}`);

  it.each([
    {
      name: 'uncategorised last, empty groups first, then by name',
      notes: [meta({ id: '1', category: 'Work' }), meta({ id: '2' }), meta({ id: '3', category: 'Alpha' })],
      categories: ['Work', 'Empty', 'Alpha'],
      expected: ['Empty:', 'Alpha:3', 'Work:1', '-:2'],
    },
    {
      name: 'a category missing from the list still gets a group',
      notes: [meta({ id: '1', category: 'Ghost' })],
      categories: [],
      expected: ['Ghost:1', '-:'],
    },
    {
      name: 'notes keep list order inside a group',
      notes: [meta({ id: 'b', category: 'A' }), meta({ id: 'a', category: 'A' })],
      categories: ['A'],
      expected: ['A:b,a', '-:'],
    },
    {
      name: 'every category shows when a search matched nothing',
      notes: [],
      categories: ['B', 'A'],
      expected: ['A:', 'B:', '-:'],
    },
  ])('$name', ({ notes, categories, expected }) => {
    expect(summarize(groupNotesByCategory(notes, categories))).toEqual(expected);
  });
});

describe('regroupReplaced', () => {
  const categories = ['A', 'B'];
  const list = [meta({ id: '1', category: 'A' }), meta({ id: '2' }), meta({ id: '3', category: 'B' }), meta({ id: '4', category: 'A' })];
  const replaced = (at: number, over: Partial<NoteMetadata>) => list.map((note, i) => (i === at ? { ...note, ...over } : note));
  const ids = (groups: ReturnType<typeof groupNotesByCategory>) =>
    groups.map((group) => `${group.category || '-'}:${group.notes.map((n) => `${n.id}${n.preview}`).join(',')}`);

  it.each([
    { name: 'a saved note in a category', notes: replaced(3, { preview: 'x' }), same: ['', 'B'] },
    { name: 'a saved note without one', notes: replaced(1, { preview: 'x' }), same: ['A', 'B'] },
    { name: 'nothing changed', notes: list, same: ['A', 'B', ''] },
  ])('gives what a whole grouping gives, the other groups kept: $name', ({ notes, same }) => {
    const before = groupNotesByCategory(list, categories);
    const after = regroupReplaced(list, before, notes);
    expect(after && ids(after)).toEqual(ids(groupNotesByCategory(notes, categories)));
    for (const category of same) {
      expect(after!.find((g) => g.category === category)).toBe(before.find((g) => g.category === category));
    }
  });

  it.each([
    ['a note moved to another category', replaced(0, { category: 'B' })],
    ['another note in its place', list.map((note, i) => (i === 2 ? meta({ id: 'other', category: 'B' }) : note))],
    ['two notes changed', replaced(0, { preview: 'x' }).map((note, i) => (i === 2 ? { ...note, preview: 'y' } : note))],
    ['one note more', [...list, meta({ id: '5' })]],
  ])('leaves the list to a whole grouping: %s', (_name, notes) => {
    expect(regroupReplaced(list, groupNotesByCategory(list, categories), notes)).toBeNull();
  });
});

describe('date and time labels', () => {
  it('formats local month-day and hour:minute', () => {
    const local = new Date(2026, 2, 7, 9, 5).toISOString();
    expect(dateLabel(local)).toBe('03-07');
    expect(timeLabel(local)).toBe('09:05');
  });
  it.each(['', 'not a time'])('%j gives placeholders', (value) => {
    expect(dateLabel(value)).toBe('--');
    expect(timeLabel(value)).toBe('--:--');
  });
});
