// The Markdown-to-HTML-tree pipeline of the preview, piece by piece. The preview's worker runs it
// with the mathematics plug-in loaded on first use; the synchronous renderer runs it in the page.
import GithubSlugger from 'github-slugger';
import type { Element, ElementContent, Root, RootContent } from 'hast';
import { headingRank } from 'hast-util-heading-rank';
import { toString } from 'hast-util-to-string';
import { urlAttributes } from 'html-url-attributes';
import rehypeRaw from 'rehype-raw';
import rehypeSanitize from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified, type PluggableList } from 'unified';
import { remarkAlerts } from './remarkAlerts';
import { previewSanitizeSchema } from './sanitizeSchema';
import { segmentKey, segmentSource, splitSegments, type Segments } from './segments';
import { previewUrlTransform } from './urls';

/** One piece's rendering, ready to be sent: its top-level nodes and where its headings sit. */
export interface BlockRecord {
  nodes: RootContent[];
  /** Headings that get a slug id, as child-index paths from the piece's top level, with their text. */
  headings: { path: number[]; text: string }[];
  /** Typeset with the mathematics plug-in (the page then needs the KaTeX stylesheet). */
  math?: boolean;
  /** Shown as its plain text: it once ran past the hard limit, or the parser gave up on it. */
  heavy?: boolean;
}

/** A piece rendered for showing: its nodes with the heading ids of its place in the text. */
export interface RenderedBlock {
  /** The piece's key plus its heading ids: equal keys render equal. */
  key: string;
  nodes: RootContent[];
}

export const katexOptions = { errorColor: '#ef4444' };

/** Whether a piece may hold mathematics (dollar signs, or a "math" code fence). */
export const mayHoldMath = (source: string) => source.includes('$') || source.includes('math');

/** Stands in for the rendering of a piece that is too costly to parse: its text, kept as written. */
export function plainBlock(source: string): BlockRecord {
  return {
    nodes: [
      {
        type: 'element',
        tagName: 'div',
        properties: { className: ['markdown-plain'], dataPlain: '' },
        children: [{ type: 'text', value: source }],
      },
    ],
    headings: [],
  };
}

export type KatexPlugin = PluggableList[number];

/** A processor for pieces: with `katex` unset, mathematics is not typeset (use it only for pieces without). */
export function createProcessor(html: boolean, katex?: KatexPlugin) {
  const rehype: PluggableList = html ? [rehypeRaw, [rehypeSanitize, previewSanitizeSchema]] : [];
  if (katex) rehype.push(katex);
  return unified()
    .use(remarkParse)
    .use([remarkGfm, remarkMath, remarkAlerts])
    .use(remarkRehype, { allowDangerousHtml: true })
    .use(rehype);
}

export type PieceProcessor = ReturnType<typeof createProcessor>;

/**
 * What the page's renderer does to the tree on output: raw HTML left over becomes text, every URL
 * attribute passes the preview's check; positions are dropped, nothing downstream reads them.
 */
function finish(node: Root | ElementContent, path: number[], headings: BlockRecord['headings']) {
  delete (node as { position?: unknown }).position;
  if (node.type === 'element') {
    const properties = node.properties;
    for (const key in urlAttributes) {
      if (Object.hasOwn(urlAttributes, key) && Object.hasOwn(properties, key)) {
        const test = urlAttributes[key];
        if (test === null || test.includes(node.tagName)) {
          properties[key] = previewUrlTransform(String(properties[key] || ''));
        }
      }
    }
    if (headingRank(node) && !properties.id) headings.push({ path, text: toString(node) });
  }
  if ('children' in node) {
    const children = node.children as ElementContent[];
    for (let i = 0; i < children.length; i += 1) {
      const child = children[i] as ElementContent | { type: 'raw'; value: string };
      if (child.type === 'raw') children[i] = { type: 'text', value: child.value };
      else finish(child, [...path, i], headings);
    }
  }
}

/** Parses and renders one piece's source. */
export function renderPiece(processor: PieceProcessor, source: string): BlockRecord {
  const tree = processor.runSync(processor.parse(source)) as Root;
  const headings: BlockRecord['headings'] = [];
  finish(tree, [], headings);
  // The line breaks between top-level blocks are the root's own; each piece adds them between its blocks.
  return { nodes: tree.children, headings };
}

/**
 * Gives the headings of the pieces, in text order, their slug ids (repeated slugs numbered on, as
 * one render of the whole text would), and keys each piece by its text and those ids. A missing
 * piece (not yet parsed) counts for nothing.
 */
export function placeBlocks(keys: string[], records: (BlockRecord | undefined)[]): (RenderedBlock | undefined)[] {
  const slugger = new GithubSlugger();
  return records.map((record, index) => {
    if (!record) return undefined;
    if (record.headings.length === 0) return { key: keys[index], nodes: record.nodes };
    const ids: string[] = [];
    for (const heading of record.headings) {
      const id = slugger.slug(heading.text);
      ids.push(id);
      let node = { children: record.nodes } as unknown as Element;
      for (const step of heading.path) node = node.children[step] as Element;
      node.properties.id = id;
    }
    return { key: `${keys[index]}#${ids.join('\u0001')}`, nodes: record.nodes };
  });
}

export interface PieceSource {
  key: string;
  source: string;
  start: number;
  end: number;
}

/** The pieces of a text with their keys and the sources they are parsed from. */
export function piecesOf(text: string, html: boolean, splitFrom?: number, minPiece?: number): PieceSource[] {
  const segments: Segments = splitSegments(text, splitFrom, minPiece);
  return segments.starts.map((start, index) => {
    const source = segmentSource(text, segments, index);
    const end = index + 1 < segments.starts.length ? segments.starts[index + 1] : text.length;
    return { key: segmentKey(source, html), source, start, end };
  });
}
