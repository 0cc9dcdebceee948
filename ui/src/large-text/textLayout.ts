// The text of an editable block tree, read the way the browser shows it: text nodes as they are,
// each <br> as a line break, a line break between blocks, and the one line break that ends a
// block's run of inline content left out (the browser keeps it there only so that the empty line
// it opens can be seen and reached; it never shows as a line of its own).

const BLOCK_TAGS = new Set([
  'DIV',
  'P',
  'PRE',
  'LI',
  'UL',
  'OL',
  'BLOCKQUOTE',
  'SECTION',
  'ARTICLE',
  'H1',
  'H2',
  'H3',
  'H4',
  'H5',
  'H6',
]);

export const isBlockNode = (node: Node): node is Element =>
  node.nodeType === Node.ELEMENT_NODE && BLOCK_TAGS.has((node as Element).tagName);

/** A text node or a <br>, where it starts in the text and where its line's run ends. */
export interface Leaf {
  node: Node;
  start: number;
  /** Characters it holds: a text node's length, 1 for a <br>. */
  length: number;
  /** End of its run once the closing line break is left out: no offset in the run goes past it. */
  runEnd: number;
}

export interface Layout {
  text: string;
  leaves: Leaf[];
  /** Start and end of each block element met, for points placed between nodes. */
  blocks: Map<Node, { start: number; end: number }>;
}

/**
 * Lays out `nodes` as the content of one block: runs of inline nodes and child blocks are its
 * lines, joined by line breaks.
 */
export function layoutNodes(nodes: ArrayLike<Node>, base = 0): Layout {
  const leaves: Leaf[] = [];
  const blocks = new Map<Node, { start: number; end: number }>();
  const pieces: string[] = [];
  let pos = base;

  const block = (children: ArrayLike<Node>) => {
    let first = true;
    let run: Leaf[] | null = null;
    let runPieces: string[] = [];
    let runLength = 0;
    let runStart = 0;
    const separate = () => {
      if (!first) {
        pieces.push('\n');
        pos += 1;
      }
      first = false;
    };
    const flush = () => {
      if (run === null) return;
      let text = runPieces.join('');
      if (text.endsWith('\n')) text = text.slice(0, -1);
      pieces.push(text);
      pos = runStart + text.length;
      for (const leaf of run) leaf.runEnd = pos;
      run = null;
      runPieces = [];
      runLength = 0;
    };
    const inline = (node: Node) => {
      if (run === null) {
        separate();
        run = [];
        runStart = pos;
      }
      const data = node.nodeType === Node.TEXT_NODE ? (node as Text).data : '\n';
      const leaf: Leaf = { node, start: runStart + runLength, length: data.length, runEnd: 0 };
      run.push(leaf);
      leaves.push(leaf);
      runPieces.push(data);
      runLength += data.length;
    };
    const visit = (list: ArrayLike<Node>) => {
      for (let index = 0; index < list.length; index += 1) {
        const node = list[index];
        if (node.nodeType === Node.TEXT_NODE) inline(node);
        else if (node.nodeType !== Node.ELEMENT_NODE) continue;
        else if ((node as Element).tagName === 'BR') inline(node);
        else if (isBlockNode(node)) {
          flush();
          separate();
          const start = pos;
          block(node.childNodes);
          blocks.set(node, { start, end: pos });
        } else visit(node.childNodes);
      }
    };
    visit(children);
    flush();
  };

  block(nodes);
  return { text: pieces.join(''), leaves, blocks };
}

/** The offset of a DOM point inside the laid-out nodes; `fallback` when the point is not in them. */
export function offsetOfPoint(layout: Layout, node: Node, offset: number, fallback: number): number {
  const leaves = collectLeaves(layout);
  if (node.nodeType === Node.TEXT_NODE) {
    const leaf = leaves.get(node);
    if (!leaf) return fallback;
    return Math.min(leaf.start + offset, leaf.runEnd);
  }
  const children = node.childNodes;
  if (offset < children.length) {
    const after = firstLeafFrom(layout, children[offset], node);
    if (after) return Math.min(after.start, after.runEnd);
  }
  const own = layout.blocks.get(node);
  if (own) return own.end;
  const before = lastLeafIn(layout, node);
  return before ? before.runEnd : fallback;
}

/** The DOM point of an offset inside the laid-out nodes (clamped to them). */
export function pointOfOffset(layout: Layout, offset: number, container: Node): { node: Node; offset: number } {
  let best: Leaf | null = null;
  for (const leaf of layout.leaves) {
    if (leaf.start > offset) break;
    if (offset <= Math.max(leaf.start, leaf.runEnd) && offset <= leaf.start + leaf.length) {
      best = leaf;
      // A point at a text node's end is also the next node's start; the text node keeps it.
      if (leaf.node.nodeType === Node.TEXT_NODE) break;
    }
  }
  if (best) {
    if (best.node.nodeType === Node.TEXT_NODE) return { node: best.node, offset: offset - best.start };
    const parent = best.node.parentNode!;
    return { node: parent, offset: Array.prototype.indexOf.call(parent.childNodes, best.node) + (offset > best.start ? 1 : 0) };
  }
  // An empty block (no leaves) holds the offset.
  for (const [element, span] of layout.blocks) {
    if (span.start === offset && span.end === offset) return { node: element, offset: 0 };
  }
  const last = layout.leaves[layout.leaves.length - 1];
  if (last && offset >= last.start) {
    if (last.node.nodeType === Node.TEXT_NODE) return { node: last.node, offset: Math.min(offset - last.start, last.length) };
    const parent = last.node.parentNode!;
    return { node: parent, offset: Array.prototype.indexOf.call(parent.childNodes, last.node) };
  }
  return { node: container, offset: 0 };
}

const leafMaps = new WeakMap<Layout, Map<Node, Leaf>>();
function collectLeaves(layout: Layout): Map<Node, Leaf> {
  let map = leafMaps.get(layout);
  if (!map) {
    map = new Map(layout.leaves.map((leaf) => [leaf.node, leaf]));
    leafMaps.set(layout, map);
  }
  return map;
}

function firstLeafFrom(layout: Layout, from: Node, within: Node): Leaf | null {
  for (const leaf of layout.leaves) {
    if (!within.contains(leaf.node)) continue;
    if (leaf.node === from || from.contains(leaf.node)) return leaf;
    if (from.compareDocumentPosition(leaf.node) & Node.DOCUMENT_POSITION_FOLLOWING) return leaf;
  }
  return null;
}

function lastLeafIn(layout: Layout, within: Node): Leaf | null {
  let found: Leaf | null = null;
  for (const leaf of layout.leaves) if (within.contains(leaf.node)) found = leaf;
  return found;
}
