import { describe, expect, it } from 'vitest';
import { buildScrollMap, mapScrollOffset, splitMarkdownBlocks } from './splitScroll';

const starts = (text: string) => splitMarkdownBlocks(text).map((block) => [block.start, block.end]);

describe('splitMarkdownBlocks', () => {
  it.each([
    { name: 'empty text', text: '', blocks: [] },
    { name: 'paragraphs split by blank lines', text: 'a\nb\n\n\nc', blocks: [[0, 1], [4, 4]] },
    { name: 'heading and break are one line each', text: '# T\npara\n---\nmore', blocks: [[0, 0], [1, 1], [2, 2], [3, 3]] },
    { name: 'a heading ends a paragraph', text: 'para\n## H', blocks: [[0, 0], [1, 1]] },
    { name: 'fence runs to its closing mark', text: '```js\na\n\nb\n```\nafter', blocks: [[0, 4], [5, 5]] },
    { name: 'tilde fence is not closed by backquotes', text: '~~~\n```\n~~~', blocks: [[0, 2]] },
    { name: 'unclosed fence runs to the end', text: 'x\n\n```\ncode\nmore', blocks: [[0, 0], [2, 4]] },
    { name: 'display math block', text: '$$\nx^2\n$$\ntext', blocks: [[0, 2], [3, 3]] },
    { name: 'quote lines form one block', text: '> a\n> b\nc', blocks: [[0, 1], [2, 2]] },
    { name: 'table rows form one block', text: '| a | b |\n|---|---|\n| 1 | 2 |\n\nx', blocks: [[0, 2], [4, 4]] },
    { name: 'list goes on across a blank before an item', text: '- a\n\n- b\n  more\n\nend', blocks: [[0, 3], [5, 5]] },
    { name: 'ordered list with parenthesis', text: '1) a\n2) b', blocks: [[0, 1]] },
    { name: 'a heading ends a list', text: '- a\n# H', blocks: [[0, 0], [1, 1]] },
    { name: 'link definitions start no block', text: '[ref]: https://x.y\ntext', blocks: [[1, 1]] },
    { name: 'CRLF line ends', text: 'a\r\n\r\nb', blocks: [[0, 0], [2, 2]] },
  ])('$name', ({ text, blocks }) => {
    expect(starts(text)).toEqual(blocks);
  });
});

describe('buildScrollMap', () => {
  it.each([
    {
      name: 'plain pairs with the end point appended',
      args: [[100, 200], [150, 400], 1000, 2000],
      map: { sources: [0, 100, 200, 1000], targets: [0, 150, 400, 2000] },
    },
    {
      name: 'sources at 0 or at and past the maximum are skipped',
      args: [[0, 50, 500, 600], [10, 60, 700, 800], 500, 1000],
      map: { sources: [0, 50, 500], targets: [0, 60, 1000] },
    },
    {
      name: 'targets never go backwards and are clamped',
      args: [[10, 20, 30], [300, 100, 5000], 100, 1000],
      map: { sources: [0, 10, 20, 30, 100], targets: [0, 300, 300, 1000, 1000] },
    },
    {
      name: 'an equal source replaces the last target; a smaller one is dropped',
      args: [[40, 40, 30, 60], [100, 120, 10, 200], 100, 500],
      map: { sources: [0, 40, 60, 100], targets: [0, 120, 200, 500] },
    },
    {
      name: 'non-finite pairs are skipped',
      args: [[Number.NaN, 20, Infinity], [5, 30, 40], 100, 100],
      map: { sources: [0, 20, 100], targets: [0, 30, 100] },
    },
    {
      name: 'nothing to scroll gives the start point only',
      args: [[10], [10], 0, 300],
      map: { sources: [0], targets: [0] },
    },
  ])('$name', ({ args, map }) => {
    const [sources, targets, sourceMax, targetMax] = args as [number[], number[], number, number];
    expect(buildScrollMap(sources, targets, sourceMax, targetMax)).toEqual(map);
  });
});

describe('mapScrollOffset', () => {
  const map = { sources: [0, 100, 100, 300], targets: [0, 50, 80, 480] };
  it.each([
    [-20, 0],
    [0, 0],
    [50, 25],
    [100, 80],
    [200, 280],
    [300, 480],
    [9999, 480],
  ])('offset %d maps to %d', (offset, expected) => {
    expect(mapScrollOffset(map, offset)).toBeCloseTo(expected);
  });

  it('gives 0 for a map with fewer than two points', () => {
    expect(mapScrollOffset({ sources: [0], targets: [0] }, 40)).toBe(0);
  });
});
