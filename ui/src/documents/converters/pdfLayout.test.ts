import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { layoutPdfPageText, pdfImageToRgba, type PdfTextItem } from './pdfLayout';

beforeAll(async () => {
  await initI18n('zh-CN');
});

const item = (str: string, e: number, f: number, width: number, height = 12, abcd = [12, 0, 0, 12]): PdfTextItem => ({
  str,
  width,
  height,
  transform: [...abcd, e, f],
});

function codeOf(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (error) {
    return (error as { code: string }).code;
  }
}

describe('layoutPdfPageText', () => {
  it.each([
    ['lines top to bottom', [item('second', 50, 700, 40), item('first', 50, 720, 30)], 'first\nsecond'],
    ['items of a line in order, with a space only at a gap', [item('b', 70, 700, 10), item('a', 50, 700, 10), item('c', 80.5, 700, 10)], 'a bc'],
    ['baseline jitter stays on one line', [item('x', 50, 700, 10), item('y', 65, 701.5, 10)], 'x y'],
    ['blank items are skipped', [item('  ', 50, 700, 10), item('t', 50, 690, 10)], 't'],
  ])('%s', (_, items, expected) => {
    expect(layoutPdfPageText(items)).toBe(expected);
  });

  const rows = (count: number, cells: (row: number) => PdfTextItem[]) => Array.from({ length: count }, (_, row) => cells(row)).flat();
  const full = (row: number, y: number) => item(`full width line ${row}`, 50, y, 480);
  // Running text of a page: full lines from y down, and what they read as.
  const prose = (from: number, count: number, y: number) => Array.from({ length: count }, (_, i) => full(from + i, y - i * 14));
  const proseText = (from: number, count: number) => Array.from({ length: count }, (_, i) => `full width line ${from + i}`).join('\n');

  it.each([
    ['rotated text', [item('r', 50, 700, 10, 12, [0, 12, -12, 0])]],
    ['mirrored text', [item('m', 50, 700, 10, 12, [-12, 0, 0, 12])]],
    [
      'two columns',
      [item('left column one', 50, 700, 200), item('right column one', 320, 700, 200), item('left column two', 50, 684, 200), item('right column two', 320, 684, 200), item('left column three', 50, 668, 200), item('right column three', 320, 668, 200)],
    ],
    [
      // Columns whose baselines drift apart, so that no line holds both, under a running head.
      'two columns on their own baselines',
      [
        item('Manual', 50, 800, 60),
        item('7', 520, 800, 8),
        ...rows(8, (row) => [item(`left column words ${row}`, 50, 700 - row * 14, 230), item(`right column words ${row}`, 300, 693 - row * 14, 230)]),
      ],
    ],
  ])('refuses %s', (_, items) => {
    expect(codeOf(() => layoutPdfPageText(items))).toBe('unsupportedPdfLayout');
  });

  it.each([
    ['a running head: title at one margin, page number at the other', [item('Chapter 2. Installing', 50, 800, 130), item('17', 520, 800, 12), full(0, 780)], 'Chapter 2. Installing 17\nfull width line 0'],
    [
      'one wide gap between long stretches',
      [item('left side words', 50, 700, 200), item('right side words', 320, 700, 200), full(0, 686)],
      'left side words right side words\nfull width line 0',
    ],
    [
      'a table of long cells, in row order',
      [
        ...prose(0, 6, 760),
        ...rows(3, (row) => [item(`key name ${row}`, 50, 676 - row * 14, 70), item(`the meaning of key ${row} in words`, 300, 676 - row * 14, 180)]),
        ...prose(6, 6, 634),
      ],
      `${proseText(0, 6)}\nkey name 0 the meaning of key 0 in words\nkey name 1 the meaning of key 1 in words\nkey name 2 the meaning of key 2 in words\n${proseText(6, 6)}`,
    ],
    [
      'leaders between a heading and its page number',
      [item('Getting started', 50, 700, 80), ...Array.from({ length: 20 }, (_, i) => item('.', 140 + i * 12, 700, 3)), item('1', 520, 700, 6), item('Further reading', 50, 686, 80), ...Array.from({ length: 20 }, (_, i) => item('.', 140 + i * 12, 686, 3)), item('9', 520, 686, 6)],
      `Getting started ${'. '.repeat(20)}1\nFurther reading ${'. '.repeat(20)}9`,
    ],
    [
      'a section in two columns inside running text, column after column',
      [
        ...prose(0, 6, 760),
        ...rows(3, (row) => [item(`left text ${row}`, 50, 676 - row * 14, 228), item(`right text ${row}`, 295, 676 - row * 14, 230)]),
        ...prose(6, 6, 634),
      ],
      `${proseText(0, 6)}\nleft text 0\nleft text 1\nleft text 2\nright text 0\nright text 1\nright text 2\n${proseText(6, 6)}`,
    ],
    [
      'two rows of long cells close together, in row order',
      [
        ...prose(0, 6, 760),
        ...rows(2, (row) => [item(`left cell text ${row}`, 50, 676 - row * 14, 228), item(`right cell text ${row}`, 295, 676 - row * 14, 230)]),
        ...prose(6, 6, 648),
      ],
      `${proseText(0, 6)}\nleft cell text 0 right cell text 0\nleft cell text 1 right cell text 1\n${proseText(6, 6)}`,
    ],
  ])('joins %s', (_, items, expected) => {
    expect(layoutPdfPageText(items)).toBe(expected);
  });
});

describe('pdfImageToRgba', () => {
  it('expands one-bit, RGB and RGBA pixels', () => {
    expect(Array.from(pdfImageToRgba({ width: 3, height: 1, kind: 1, data: new Uint8Array([0b10100000]) }))).toEqual([
      255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255,
    ]);
    expect(Array.from(pdfImageToRgba({ width: 1, height: 1, kind: 2, data: new Uint8Array([1, 2, 3]) }))).toEqual([1, 2, 3, 255]);
    expect(Array.from(pdfImageToRgba({ width: 1, height: 1, kind: 3, data: new Uint8Array([1, 2, 3, 4]) }))).toEqual([1, 2, 3, 4]);
    expect(codeOf(() => pdfImageToRgba({ width: 1, height: 1, kind: 2, data: null }))).toBe('documentConversion');
  });
});
