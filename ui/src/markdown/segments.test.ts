import rehypeKatex from 'rehype-katex';
import { describe, expect, it } from 'vitest';
import { createProcessor, katexOptions, piecesOf, placeBlocks, renderPiece } from './pipeline';
import { segmentKey, splitSegments } from './segments';

// Renders the text cut as the worker cuts a large note (any size), or whole, and gives the
// top-level nodes without the line breaks between them.
function render(text: string, html: boolean, split: boolean) {
  const processor = createProcessor(html, [rehypeKatex, katexOptions]);
  const pieces = piecesOf(text, html, split ? 0 : Number.POSITIVE_INFINITY, 0);
  const blocks = placeBlocks(
    pieces.map((piece) => piece.key),
    pieces.map((piece) => renderPiece(processor, piece.source)),
  );
  return {
    count: pieces.length,
    nodes: blocks.flatMap((block) => block!.nodes).filter((node) => !(node.type === 'text' && node.value === '\n')),
  };
}

const cases: [string, string, number][] = [
  ['paragraphs and headings', '# A\n\npara one\n\n## B\n\npara two\n', 4],
  ['repeated headings across pieces', '# Same\n\ntext\n\n# Same\n\n# Same\n', 4],
  ['a loose list stays one list', '- one\n\n- two\n\n  more of two\n\n1. first\n\n2. second\n\nafter\n', 2],
  ['fenced code with blank lines', '```js\nconst a = 1;\n\nlet b;\n\n```\n\nafter\n\n~~~\nx\n\ny\n~~~\n', 3],
  ['a longer fence is closed only by a longer one', '````\n```\n\nnot closed\n````\n\nafter\n', 2],
  ['display mathematics with blank lines', '$$\nx\n\ny\n$$\n\ninline $a$ here\n', 2],
  ['HTML blocks that run over blank lines', '<!--\n\nhidden\n\n-->\n\n<pre>\n\nkept\n\n</pre>\n\ntext\n', 3],
  ['indented code over blank lines', 'para\n\n    code one\n\n    code two\n\nafter\n', 2],
  ['quotes and alerts', '> [!NOTE]\n> first\n\n> second\n\nafter\n', 2],
  ['a table and a setext heading', '| a | b |\n|---|---|\n| 1 | 2 |\n\nTitle\n=====\n\ntext\n', 3],
  ['references defined in another piece', 'see [the site][site] and ![pic][img]\n\nmore\n\n[site]: https://example.com "Site"\n[img]: images/a.png\n', 3],
  ['tasks and a thematic break', '- [x] done\n- [ ] open\n\n***\n\ntext\n', 3],
];

describe('cutting a note into pieces', () => {
  it.each(cases)('%s renders as the whole text does', (_name, text, pieces) => {
    for (const html of [false, true]) {
      const whole = render(text, html, false);
      const split = render(text, html, true);
      expect(whole.count).toBe(1);
      expect(split.count).toBe(pieces);
      expect(split.nodes).toEqual(whole.nodes);
    }
  });

  it('renders a long note written as the benchmarks write one, cut as the worker cuts it, as the whole text', () => {
    // The large-note benchmark's sections: headings, English and Chinese paragraphs, nested lists
    // with tasks, code, tables, quotes with inline mathematics.
    const sections = Array.from({ length: 60 }, (_, i) => {
      let section = `## Section ${i % 7}: planning notes\n\nThe review links to its [source](https://example.com/doc) with **bold** and _emphasis_ ${i}, see www.example.com.\n\n本季度的读书计划与会议纪要整理如下，预算部分按月份列出。${i}\n\n- first point of ${i}\n- second point with \`code ${i}\`\n  - nested detail\n- [ ] an open task\n\n`;
      if (i % 4 === 0) section += `\`\`\`js\nfunction item${i}(value) {\n\n  return value * ${i} + 1;\n}\n\`\`\`\n\n`;
      if (i % 6 === 0) section += `| item | count |\n| --- | ---: |\n| apples | ${i} |\n\n`;
      if (i % 10 === 0) section += `> A quoted remark about section ${i}, with inline math $a_${i % 10} + b^2$.\n\n`;
      return section;
    });
    const text = sections.join('');
    for (const html of [false, true]) {
      const whole = render(text, html, false);
      const split = render(text, html, true);
      expect(split.count).toBeGreaterThan(40);
      expect(split.nodes).toEqual(whole.nodes);
    }
  });

  it('keeps texts with footnotes or multi-line definitions whole, and small texts whole by default', () => {
    expect(splitSegments('a[^1]\n\nb\n\n[^1]: note', 0, 0).starts).toEqual([0]);
    expect(splitSegments('[x]:\n  /url\n\nb', 0, 0).starts).toEqual([0]);
    // Pieces gather blocks up to a least size.
    expect(splitSegments(Array.from({ length: 10 }, () => 'x'.repeat(999)).join('\n\n'), 0, 3000).starts).toEqual([0, 3003, 6006, 9009]);
    expect(splitSegments('a\n\nb').starts).toEqual([0]);
    expect(splitSegments(`${'word '.repeat(4000)}\n\nnext`).starts).toHaveLength(2);
  });

  it('keys a piece by its text and the HTML setting', () => {
    expect(segmentKey('abc', false)).toBe(segmentKey('abc', false));
    expect(segmentKey('abc', false)).not.toBe(segmentKey('abd', false));
    expect(segmentKey('abc', false)).not.toBe(segmentKey('abc', true));
  });
});
