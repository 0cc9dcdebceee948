import { describe, expect, it } from 'vitest';
import { withDiskLineEnds } from './lineEnds';

describe('withDiskLineEnds', () => {
  const cases: { name: string; disk: string; edited: string; written: string }[] = [
    { name: 'a file of LF only stays LF', disk: 'a\nb\n', edited: 'a\nb\nc\n', written: 'a\nb\nc\n' },
    { name: 'a file of CRLF only stays CRLF', disk: 'a\r\nb\r\n', edited: 'a\nb\nc', written: 'a\r\nb\r\nc' },
    {
      name: 'an edit at the end keeps every mixed end above it',
      disk: 'one\ntwo\r\nthree\n',
      edited: 'one\ntwo\nthree\nfour\n',
      written: 'one\ntwo\r\nthree\nfour\n',
    },
    {
      name: 'a changed line in the middle takes the dominant end, its neighbours keep theirs',
      disk: 'a\r\nb\nc\r\nd\r\n',
      edited: 'a\nB!\nc\nd\n',
      written: 'a\r\nB!\r\nc\r\nd\r\n',
    },
    {
      name: 'two separate edits leave the lines between them alone',
      disk: 'h\n1\r\n2\n3\r\n4\n5\r\nt\n',
      edited: 'h\nX\n2\n3\n4\nY\nt\n',
      written: 'h\nX\n2\n3\r\n4\nY\nt\n',
    },
    {
      name: 'inserted lines take the dominant end',
      disk: 'a\r\nb\r\nc\n',
      edited: 'a\nnew\nb\nc\n',
      written: 'a\r\nnew\r\nb\r\nc\n',
    },
    { name: 'deleted lines take nothing with them', disk: 'a\nb\r\nc\r\n', edited: 'a\nc\n', written: 'a\nc\r\n' },
    { name: 'an unchanged text is written back byte for byte', disk: 'x\r\n\ny\r\n\r\n', edited: 'x\n\ny\n\n', written: 'x\r\n\ny\r\n\r\n' },
    { name: 'a lone CR stays text', disk: 'a\rb\r\nc\n', edited: 'a\rb\nc\nd', written: 'a\rb\r\nc\nd' },
  ];
  it.each(cases)('$name', ({ disk, edited, written }) => {
    expect(withDiskLineEnds(edited, disk)).toBe(written);
  });

  it('a long mixed file with many edits keeps the untouched ends', () => {
    const count = 20_000;
    const edited = (i: number) => i % 2000 === 7;
    const endOf = (i: number) => (i % 3 === 0 ? '\r\n' : '\n');
    const lines = Array.from({ length: count }, (_, i) => `line ${i}`);
    const disk = lines.map((line, i) => line + endOf(i)).join('');
    const editedText = lines.map((line, i) => `${edited(i) ? `${line} edited` : line}\n`).join('');
    // The dominant end is LF (two lines in three), which every changed line takes.
    const expected = lines.map((line, i) => (edited(i) ? `${line} edited\n` : line + endOf(i))).join('');
    expect(withDiskLineEnds(editedText, disk) === expected).toBe(true);
  });
});
