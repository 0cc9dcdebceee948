// The preview's pipeline run in the page, for the callers that need the rendering at once (the
// static capture export, and pages without workers). Pieces the worker found too costly in this
// page are shown as their text here too.
import rehypeKatex from 'rehype-katex';
import { createProcessor, katexOptions, piecesOf, placeBlocks, plainBlock, renderPiece, type RenderedBlock } from './pipeline';
import { heavyPieces } from './renderClient';

export function renderMarkdownSync(text: string, html: boolean, heavy: ReadonlySet<string> = heavyPieces): RenderedBlock[] {
  const processor = createProcessor(html, [rehypeKatex, katexOptions]);
  const pieces = piecesOf(text, html);
  const records = pieces.map((piece) => {
    const own = () => plainBlock(text.slice(piece.start, piece.end));
    if (heavy.has(piece.key)) return own();
    try {
      return renderPiece(processor, piece.source);
    } catch {
      return own();
    }
  });
  return placeBlocks(
    pieces.map((piece) => piece.key),
    records,
  ).filter((block): block is RenderedBlock => block !== undefined);
}
