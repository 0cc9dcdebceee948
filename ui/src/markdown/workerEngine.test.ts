import rehypeKatex from 'rehype-katex';
import { describe, expect, it, vi } from 'vitest';
import { createProcessor, katexOptions, piecesOf, placeBlocks, renderPiece } from './pipeline';
import type { FromWorker, ProgressMessage, RenderRequest, RenderResult } from './protocol';
import { ANNOUNCE_PIECE_CHARS, MarkdownEngine } from './workerEngine';

function engine({ slow = false } = {}) {
  const posted: FromWorker[] = [];
  let clock = 0;
  const pauses: (() => void)[] = [];
  const loadKatex = vi.fn(async () => [rehypeKatex, katexOptions] as const);
  const instance = new MarkdownEngine({
    post: (message) => posted.push(structuredClone(message)),
    loadKatex: loadKatex as never,
    // A slow clock makes every piece outlast a slice, so the engine pauses after each.
    now: () => (slow ? (clock += 100) : clock),
    pause: () => new Promise<void>((resolve) => pauses.push(resolve)),
  });
  const request = (rev: number, text: string, more: Partial<RenderRequest> = {}): RenderRequest => ({
    type: 'render',
    channel: 1,
    rev,
    text,
    html: false,
    heavy: [],
    ...more,
  });
  const results = () => posted.filter((message): message is RenderResult => message.type === 'result');
  const settle = async () => {
    for (let i = 0; i < 200; i += 1) {
      await Promise.resolve();
      pauses.splice(0).forEach((resume) => resume());
    }
  };
  return { instance, posted, request, results, settle, loadKatex, pauses };
}

// A note large enough to be cut into pieces: a paragraph per piece.
const note = (count: number, edit = -1) =>
  Array.from({ length: count }, (_, i) => `Paragraph ${i} ${i === edit ? 'edited ' : ''}${'text '.repeat(60)}`).join('\n\n');

describe('MarkdownEngine', () => {
  it('sends each block once and then only what changed', async () => {
    const e = engine();
    e.instance.receive(e.request(1, note(80)));
    await e.settle();
    const [first] = e.results();
    const count = piecesOf(note(80), false).length;
    expect(count).toBeGreaterThan(3);
    expect(first).toMatchObject({ final: true, rev: 1, limited: false, math: false });
    expect(first.blocks).toHaveLength(count);
    expect(first.fresh).toHaveLength(count);
    e.instance.receive(e.request(2, note(80, 40)));
    await e.settle();
    const second = e.results()[1];
    expect(second.blocks).toHaveLength(count);
    const changed = second.blocks.filter((key, i) => key !== first.blocks[i]);
    expect(changed).toHaveLength(1);
    expect(second.fresh.map(([key]) => key)).toEqual(changed);
    // After a reset every block travels again.
    e.instance.receive(e.request(3, note(80, 40), { reset: true }));
    await e.settle();
    expect(e.results()[2].fresh).toHaveLength(count);
  });

  it('announces a long piece before parsing it and shows a heavy piece as its text', async () => {
    const e = engine();
    const long = `${'['.repeat(ANNOUNCE_PIECE_CHARS)}`;
    const text = `${note(60)}\n\n${long}\n\nlast`;
    const pieces = piecesOf(text, false);
    const index = pieces.findIndex((piece) => piece.source.includes('[['));
    const heavy = pieces[index].key;
    e.instance.receive(e.request(1, text));
    await e.settle();
    const progress = e.posted.filter((message): message is ProgressMessage => message.type === 'progress');
    expect(progress.map((message) => message.piece)).toContain(heavy);
    expect(e.posted.indexOf(progress.find((message) => message.piece === heavy)!)).toBeLessThan(
      e.posted.findIndex((message) => message.type === 'result'),
    );
    e.instance.receive(e.request(2, text, { heavy: [heavy], reset: true }));
    await e.settle();
    const result = e.results()[1];
    expect(result.limited).toBe(true);
    const nodes = result.fresh.find(([key]) => key === result.blocks[index])![1];
    expect(nodes).toEqual([
      {
        type: 'element',
        tagName: 'div',
        properties: { className: ['markdown-plain'], dataPlain: '' },
        children: [{ type: 'text', value: text.slice(pieces[index].start, pieces[index].end) }],
      },
    ]);
  });

  it('loads the mathematics typesetter only for a piece that may hold a formula', async () => {
    const e = engine();
    e.instance.receive(e.request(1, '# Plain\n\ntext'));
    await e.settle();
    expect(e.loadKatex).not.toHaveBeenCalled();
    expect(e.results()[0].math).toBe(false);
    e.instance.receive(e.request(2, 'cost $x^2$'));
    await e.settle();
    expect(e.loadKatex).toHaveBeenCalledTimes(1);
    expect(e.results()[1].math).toBe(true);
    expect(JSON.stringify(e.results()[1].fresh)).toContain('katex');
  });

  it('drops a revision a newer one replaced, and sends partial results of a long parse first', async () => {
    const e = engine({ slow: true });
    e.instance.receive(e.request(1, note(80)));
    await Promise.resolve();
    e.instance.receive(e.request(2, note(80, 3)));
    await e.settle();
    const results = e.results();
    expect(results.filter((result) => result.rev === 1 && result.final)).toEqual([]);
    const finals = results.filter((result) => result.final);
    expect(finals.map((result) => result.rev)).toEqual([2]);
    const partial = results.find((result) => !result.final && result.rev === 2);
    expect(partial?.blocks.some((key) => key === null)).toBe(true);
  });

  it('forgets a closed preview', async () => {
    const e = engine();
    e.instance.receive(e.request(1, 'one'));
    await e.settle();
    e.instance.receive({ type: 'close', channel: 1 });
    e.instance.receive(e.request(1, 'one'));
    await e.settle();
    // A new preview under the same number starts from nothing: its first result carries every block.
    expect(e.results()[1].fresh).toHaveLength(1);
  });

  it('renders only its share of a shared text, first pieces first, with the headings left to the page', async () => {
    const e = engine({ slow: true });
    const text = Array.from({ length: 30 }, (_, i) => `## Same\n\n${note(3, i)}`).join('\n\n');
    const pieces = piecesOf(text, false);
    expect(pieces.length).toBeGreaterThan(6);
    // Held in the cache from an unshared render: a share sends its pieces again, keyed by piece.
    e.instance.receive(e.request(1, text));
    await e.settle();
    e.instance.receive(e.request(2, text, { share: { index: 1, count: 3 }, reset: true }));
    await e.settle();
    const shared = e.results().filter((result) => result.rev === 2);
    const final = shared.at(-1)!;
    expect(final.final).toBe(true);
    expect(final.blocks).toEqual(pieces.map((piece, i) => (i % 3 === 1 ? piece.key : null)));
    expect(final.headings).toBeDefined();
    for (const [key, nodes] of final.fresh) {
      const places = final.headings![key];
      expect(places.length).toBeGreaterThan(0);
      for (const place of places) {
        expect(place.text).toBe('Same');
        expect(nodes[place.path[0]]).toMatchObject({ type: 'element', tagName: 'h2' });
      }
    }
    // A worker of its own parses its share alone.
    const fresh = engine({ slow: true });
    fresh.instance.receive(fresh.request(1, text, { share: { index: 0, count: 3 } }));
    await fresh.settle();
    const own = fresh.results().at(-1)!;
    // Partial answers grow in text order.
    const rendered = fresh.results().map((result) => result.blocks.findLastIndex((key) => key !== null));
    expect(rendered).toEqual([...rendered].sort((a, b) => a - b));
    expect(rendered[0]).toBeLessThan(rendered.at(-1)!);
    expect(own.blocks.filter((key) => key !== null)).toHaveLength(Math.ceil(pieces.length / 3));
    expect(fresh.posted.filter((message) => message.type === 'progress').every((message) => {
      const index = pieces.findIndex((piece) => piece.key === (message as ProgressMessage).piece);
      return index % 3 === 0;
    })).toBe(true);
  });

  it('renders only the pieces before the offset asked for, as the whole text renders them, and parses nothing more after an edit within them', async () => {
    // Constructs that run across the places where a long text is cut: fenced code and display
    // mathematics with blank lines, loose lists, tables, HTML blocks, references defined further on,
    // and headings repeated across pieces (their ids count on from the first).
    const section = (i: number) =>
      `## Same\n\n${'filler words '.repeat(40)}${i}\n\n\`\`\`js\nconst a = ${i};\n\n\nlet b;\n\`\`\`\n\n- one\n\n- two\n\n  more of two\n\n` +
      `| a | b |\n|---|---|\n| ${i} | x |\n\n$$\nx_${i}\n\ny\n$$\n\n<!--\n\nhidden ${i}\n\n-->\n\nsee [the site][site] ${i}\n\n`;
    const text = `${Array.from({ length: 60 }, (_, i) => section(i)).join('')}[site]: https://example.com "Site"\n`;
    const pieces = piecesOf(text, false);
    expect(pieces.length).toBeGreaterThan(8);
    const processor = createProcessor(false, [rehypeKatex, katexOptions]);
    const whole = placeBlocks(
      pieces.map((piece) => piece.key),
      pieces.map((piece) => renderPiece(processor, piece.source)),
    );
    for (const cut of [1, 4, pieces.length - 1]) {
      const e = engine();
      e.instance.receive(e.request(1, text, { upTo: pieces[cut].start }));
      await e.settle();
      const [result] = e.results();
      expect(result.final).toBe(true);
      expect(result.blocks).toEqual(whole.map((block, i) => (i < cut ? block!.key : null)));
      const sent = new Map(result.fresh);
      result.blocks.slice(0, cut).forEach((key, i) => expect(sent.get(key!)).toEqual(whole[i]!.nodes));
      // Asking further parses only the pieces added; an edit inside parses only its piece.
      e.instance.receive(e.request(2, text, { upTo: pieces[cut].end }));
      await e.settle();
      expect(e.results()[1].blocks.filter((key) => key !== null)).toHaveLength(cut + 1);
      expect(e.posted.filter((message) => message.type === 'progress').length).toBeLessThanOrEqual(cut + 1);
      const edited = `${text.slice(0, pieces[0].end - 2)} edited${text.slice(pieces[0].end - 2)}`;
      e.instance.receive(e.request(3, edited, { upTo: pieces[cut].end }));
      await e.settle();
      const third = e.results()[2];
      expect(third.final).toBe(true);
      expect(third.fresh).toHaveLength(1);
      expect(third.blocks.filter((key) => key !== null)).toHaveLength(cut + 1);
    }
  });
});
