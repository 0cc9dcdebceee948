// mammoth's half of the DOCX conversion: the body as HTML and the pictures handed over one by one.
// It needs no page and no translations, so that it runs in a worker as well as in the page; a
// failure is told by its kind, worded by the page.
import mammoth from 'mammoth/mammoth.browser.js';
import TurndownService from 'turndown';
import type { DocumentImage } from '../api';
import {
  MAX_DOCUMENT_IMAGE_BYTES,
  MAX_DOCUMENT_IMAGES,
  MAX_DOCUMENT_IMAGES_TOTAL,
} from '../documentLimits';

const ACCEPTED_IMAGE_FORMATS = new Set(['png', 'jpg', 'gif', 'webp', 'bmp', 'svg+xml']);

export type WordFailure =
  | { kind: 'imageConversion'; type: string }
  | { kind: 'imageTooLarge' }
  | { kind: 'imagesTooLarge' }
  | { kind: 'wordConversion' };

/** A top-level block of the body: as mammoth wrote it, or already as Markdown. */
export type WordPiece = { html: string } | { markdown: string };

export type WordHtml = { ok: true; pieces: WordPiece[]; images: DocumentImage[] } | { ok: false; failure: WordFailure };

interface MammothImage {
  contentType: string;
  readAsArrayBuffer(): Promise<ArrayBuffer>;
}

const imageKey = () => `image-${crypto.randomUUID().replace(/-/g, '')}`;

export async function docxToHtml(buffer: ArrayBuffer): Promise<WordHtml> {
  const images: DocumentImage[] = [];
  let total = 0;
  // mammoth turns a failing image handler into a message and goes on; the first failure is kept
  // and the rest of the pictures are not read.
  let failure: WordFailure | null = null;
  const refuse = (why: WordFailure): never => {
    failure ??= why;
    throw new Error(why.kind);
  };
  const convertImage = mammoth.images.imgElement(async (image: MammothImage) => {
    if (failure) throw new Error(failure.kind);
    const slash = image.contentType.indexOf('/');
    const format = slash < 0 ? '' : image.contentType.slice(slash + 1).replace(/^jpeg$/, 'jpg');
    if (!ACCEPTED_IMAGE_FORMATS.has(format)) refuse({ kind: 'imageConversion', type: image.contentType });
    const data = new Uint8Array(await image.readAsArrayBuffer());
    if (data.length > MAX_DOCUMENT_IMAGE_BYTES) refuse({ kind: 'imageTooLarge' });
    const key = imageKey();
    images.push({ key, bytes: data, extension: format === 'svg+xml' ? 'svg' : format });
    total += data.length;
    if (images.length > MAX_DOCUMENT_IMAGES || total > MAX_DOCUMENT_IMAGES_TOTAL) refuse({ kind: 'imagesTooLarge' });
    return { src: `document-image:${key}` };
  });
  let result: { value: string; messages: { type: string; message: string }[] };
  try {
    result = await mammoth.convertToHtml({ arrayBuffer: buffer }, { convertImage, externalFileAccess: false });
  } catch {
    return { ok: false, failure: failure ?? { kind: 'wordConversion' } };
  }
  if (failure) return { ok: false, failure };
  if (result.messages.some((message) => message.type === 'error')) return { ok: false, failure: { kind: 'wordConversion' } };
  return { ok: true, pieces: wordPieces(result.value || ''), images };
}

const VOID_ELEMENTS = new Set(['br', 'img', 'hr', 'col', 'area', 'base', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr', 'embed']);

/**
 * mammoth's HTML cut between its top-level elements. mammoth escapes every "<" and ">" of text and
 * attributes, so its tags are found by their brackets.
 */
export function topLevelPieces(html: string): string[] {
  const pieces: string[] = [];
  let depth = 0;
  let start = 0;
  let at = 0;
  while ((at = html.indexOf('<', at)) >= 0) {
    if (html.startsWith('<!--', at)) {
      const close = html.indexOf('-->', at);
      at = close < 0 ? html.length : close + 3;
      continue;
    }
    const end = html.indexOf('>', at);
    if (end < 0) break;
    const closing = html[at + 1] === '/';
    const name = /^<\/?([A-Za-z][A-Za-z0-9]*)/.exec(html.slice(at, at + 16))?.[1]?.toLowerCase() ?? '';
    const opens = !closing && html[end - 1] !== '/' && !VOID_ELEMENTS.has(name);
    if (closing) depth -= 1;
    else if (opens) depth += 1;
    at = end + 1;
    if (depth <= 0 && !opens) {
      depth = 0;
      pieces.push(html.slice(start, at));
      start = at;
    }
  }
  if (start < html.length) pieces.push(html.slice(start));
  return pieces;
}


const PLAIN_PARAGRAPH = /^<p>([^<]*)<\/p>$/;

/**
 * A paragraph of text alone, as turndown writes it: white space collapsed and trimmed, the
 * Markdown characters escaped. Most of a long body is such paragraphs, and a paragraph of
 * megabytes held the page for seconds in turndown's tree.
 */
export function plainParagraphMarkdown(text: string): string {
  let collapsed = text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&').replace(/[ \r\n\t]+/g, ' ');
  if (collapsed.startsWith(' ')) collapsed = collapsed.slice(1);
  if (collapsed.endsWith(' ')) collapsed = collapsed.slice(0, -1);
  return collapsed ? TurndownService.prototype.escape(collapsed) : '';
}

/**
 * The pieces the worker hands to the page. A run of plain paragraphs goes as one piece, their
 * Markdown joined by the blank line the page would put between them: a body of two hundred
 * thousand paragraphs as as many objects held the page for most of a second while it took them in.
 */
export function wordPieces(html: string): WordPiece[] {
  const pieces: WordPiece[] = [];
  let run: string[] = [];
  const endRun = () => {
    if (run.length > 0) pieces.push({ markdown: run.join('\n\n') });
    run = [];
  };
  for (const piece of topLevelPieces(html)) {
    const plain = PLAIN_PARAGRAPH.exec(piece);
    if (!plain) {
      endRun();
      pieces.push({ html: piece });
      continue;
    }
    const markdown = plainParagraphMarkdown(plain[1]);
    if (markdown) run.push(markdown);
  }
  endRun();
  return pieces;
}
