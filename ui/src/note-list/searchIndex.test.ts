import { describe, expect, it } from 'vitest';
import { filterNotes } from '../notes/noteSummary';
import type { NoteMetadata } from '../notes/types';
import { createNoteSearchIndex } from './searchIndex';

const note = (id: string, over: Partial<NoteMetadata> = {}): NoteMetadata => ({
  id,
  title: '',
  fileName: `${id}.md`,
  category: '',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  wordCount: 0,
  preview: '',
  ...over,
});

const library: NoteMetadata[] = [
  note('a', { title: 'Train to Berlin', preview: 'Window seat, coffee' }),
  note('b', { title: 'WINTER plans', preview: 'ski trip', fileName: 'b_WINTER-plans.md' }),
  note('c', { title: '旅行计划', preview: '东京 大阪 京都' }),
  note('d', { title: '', preview: 'untitled body text about trains' }),
  note('e', { title: '', preview: '' }),
  note('f', { title: 'İstanbul', preview: 'straße ǅemal' }),
  note('g', { title: '  Spaced  ', preview: 'x', fileName: 'weird name.md' }),
];

const ids = (list: readonly NoteMetadata[]) => list.map((entry) => entry.id);

describe('note search index', () => {
  it.each([
    ['empty query keeps every note', '', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['white space only keeps every note', ' \u3000\t', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['case folds both ways', 'wIn', ['a', 'b']],
    ['trims the query', '  train ', ['a', 'd']],
    ['CJK title', '旅行', ['c']],
    ['CJK preview across a blank', '东京 大阪', ['c']],
    ['file name', 'b_winter', ['b']],
    ['displayed title of an untitled note', '无标题', ['e']],
    ['lower-casing without locale folding', 'i̇stanbul', ['f']],
    ['no accent or width folding', 'strasse', []],
    ['title, preview and file name are joined by blanks', 'seat, coffee a.md', ['a']],
    ['no match', 'zzz', []],
    ['many matches keep list order', 'a', ['a', 'b', 'd', 'f', 'g']],
  ])('%s: %j', (_name, query, expected) => {
    const index = createNoteSearchIndex(library, '无标题笔记');
    expect(ids(index.search(query))).toEqual(expected);
    // The same rule as the shared filter, which the quick-note page uses.
    expect(ids(filterNotes(library, query, '无标题笔记'))).toEqual(expected);
  });

  it('typing on, backing up and starting over all answer as a fresh search would', () => {
    const many = Array.from({ length: 500 }, (_, i) =>
      note(`n${i}`, { title: `note ${i} ${['train', 'winter', 'quarterly'][i % 3]}`, preview: i % 7 === 0 ? '旅行' : 'body' }),
    );
    const index = createNoteSearchIndex(many, '无标题笔记');
    for (const query of ['t', 'tr', 'tra', 'train', 'tra', 'w', 'win', 'winter 1', '旅', '旅行', '', 'q', 'qu']) {
      expect(ids(index.search(query))).toEqual(ids(createNoteSearchIndex(many, '无标题笔记').search(query)));
    }
  });

  it('answers the list itself when everything matches and the same result for the same query', () => {
    const index = createNoteSearchIndex(library, '无标题笔记');
    expect(index.search('')).toBe(library);
    expect(index.search('.md')).toBe(library);
    const first = index.search('win');
    expect(index.search(' WIN ')).toBe(first);
  });

  it('finds untitled notes by the untitled text it was made with', () => {
    expect(ids(createNoteSearchIndex(library, 'Untitled note').search('untitled note'))).toEqual(['e']);
    expect(ids(createNoteSearchIndex(library, 'Untitled note').search('无标题'))).toEqual([]);
  });

  it('an index made from the one before answers as a fresh one, for each kind of list change', () => {
    const replaced = (list: NoteMetadata[], at: number, over: Partial<NoteMetadata>) =>
      list.map((entry, i) => (i === at ? { ...entry, ...over } : entry));
    const edits: [string, (list: NoteMetadata[]) => NoteMetadata[]][] = [
      ['one entry saved with a new title', (list) => replaced(list, 1, { title: 'summer plans' })],
      ['the saved entry moved to the top', (list) => [{ ...list[3], preview: 'now about planes' }, ...list.filter((_, i) => i !== 3)]],
      ['an entry removed', (list) => list.filter((_, i) => i !== 0)],
      ['an entry added', (list) => [note('h', { title: 'New winter train' }), ...list]],
      ['the same list again', (list) => list],
      ['a reload bringing equal copies', (list) => list.map((entry) => ({ ...entry }))],
    ];
    const queries = ['win', 'train', 'plan', '旅行', '无标题', 'zzz', ''];
    for (const [name, edit] of edits) {
      for (const warmed of [true, false]) {
        const first = createNoteSearchIndex(library, '无标题笔记');
        if (warmed) first.warm();
        const next = edit(library);
        const index = createNoteSearchIndex(next, '无标题笔记', first);
        for (const query of queries) {
          expect([name, query, ids(index.search(query))]).toEqual([name, query, ids(filterNotes(next, query, '无标题笔记'))]);
        }
      }
    }
    // Made with another untitled text, it takes none of the texts before.
    const chinese = createNoteSearchIndex(library, '无标题笔记');
    chinese.warm();
    expect(ids(createNoteSearchIndex(library, 'Untitled note', chinese).search('untitled note'))).toEqual(['e']);
  });

  it('a warmed index answers as a cold one', () => {
    const warm = createNoteSearchIndex(library, '无标题笔记');
    warm.warm();
    expect(ids(warm.search('trip'))).toEqual(['b']);
  });
});
