// mammoth's half of the DOCX conversion: the body as HTML and the pictures handed over one by one.
// It needs no page and no translations, so that it runs in a worker as well as in the page; a
// failure is told by its kind, worded by the page.
import JSZip from 'jszip';
import TurndownService from 'turndown';
import mammoth from 'mammoth/mammoth.browser.js';
import type { DocumentImage } from '../api';
import {
  MAX_DOCUMENT_IMAGE_BYTES,
  MAX_DOCUMENT_IMAGES,
  MAX_DOCUMENT_IMAGES_TOTAL,
} from '../documentLimits';
import { cutBody, piecesJoinAsWhole } from './docxBodyPieces';
import { RELATIONSHIP, parseRelationships, partPath, readZipDirectory } from './wordParts';

const ACCEPTED_IMAGE_FORMATS = new Set(['png', 'jpg', 'gif', 'webp', 'bmp', 'svg+xml']);

export type WordFailure =
  | { kind: 'imageConversion'; type: string }
  | { kind: 'imageTooLarge' }
  | { kind: 'imagesTooLarge' }
  | { kind: 'pictureUnreadable' }
  | { kind: 'wordDamaged' }
  | { kind: 'wordNoBody' }
  | { kind: 'wordXml' }
  | { kind: 'wordConversion' };

/** A top-level block of the body: as mammoth wrote it, or already as Markdown. */
export type WordPiece = { html: string } | { markdown: string };

export type WordHtml = { ok: true; pieces: WordPiece[]; images: DocumentImage[] } | { ok: false; failure: WordFailure };

interface MammothImage {
  contentType: string;
  readAsArrayBuffer(): Promise<ArrayBuffer>;
}

type MammothResult = { value: string; messages: { type: string; message: string }[] };

const imageKey = () => `image-${crypto.randomUUID().replace(/-/g, '')}`;

// mammoth's own words when a linked picture is not read (its browser build never reads one): such
// a picture is left out.
const LINKED_PICTURE = /^could not (?:open|read|find) external image/;

/**
 * One conversion's picture handler and what it collected. mammoth turns a failing handler into a
 * message and goes on; the first failure is kept and the rest of the pictures are not read.
 */
function pictureHandler() {
  const images: DocumentImage[] = [];
  let total = 0;
  const state: { images: DocumentImage[]; failure: WordFailure | null } = { images, failure: null };
  const refuse = (why: WordFailure): never => {
    state.failure ??= why;
    throw new Error(why.kind);
  };
  const convertImage = mammoth.images.imgElement(async (image: MammothImage) => {
    if (state.failure) throw new Error(state.failure.kind);
    const contentType = image.contentType ?? '';
    const slash = contentType.indexOf('/');
    const format = slash < 0 ? '' : contentType.slice(slash + 1).replace(/^jpeg$/, 'jpg');
    if (!ACCEPTED_IMAGE_FORMATS.has(format)) refuse({ kind: 'imageConversion', type: contentType });
    let data: Uint8Array;
    try {
      data = new Uint8Array(await image.readAsArrayBuffer());
    } catch (error) {
      // A picture linked to a file outside the package (what LibreOffice writes for a web page's
      // pictures) is never read; the text around it imports.
      if (error instanceof Error && LINKED_PICTURE.test(error.message)) return { src: '' };
      return refuse({ kind: 'pictureUnreadable' });
    }
    if (data.length > MAX_DOCUMENT_IMAGE_BYTES) refuse({ kind: 'imageTooLarge' });
    const key = imageKey();
    images.push({ key, bytes: data, extension: format === 'svg+xml' ? 'svg' : format });
    total += data.length;
    if (images.length > MAX_DOCUMENT_IMAGES || total > MAX_DOCUMENT_IMAGES_TOTAL) refuse({ kind: 'imagesTooLarge' });
    return { src: `document-image:${key}` };
  });
  return { convertImage, state };
}

/** Why mammoth threw, as far as its message tells. */
function thrownFailure(error: unknown): WordFailure {
  const message = error instanceof Error ? error.message : String(error);
  if (/Could not find (?:main document part|the body element)/.test(message)) return { kind: 'wordNoBody' };
  if (/^(?:warning|error|fatalError): /.test(message)) return { kind: 'wordXml' };
  if (/zip|central directory|End of data|Corrupted|crc32|compression/i.test(message)) return { kind: 'wordDamaged' };
  return { kind: 'wordConversion' };
}

async function mammothHtml(buffer: ArrayBuffer, convertImage: ReturnType<typeof pictureHandler>['convertImage']): Promise<MammothResult | WordFailure> {
  try {
    return await mammoth.convertToHtml({ arrayBuffer: buffer }, { convertImage, externalFileAccess: false });
  } catch (error) {
    return thrownFailure(error);
  }
}

// Body XML read by one mammoth call at most, when it can be cut: mammoth's trees and the garbage
// they leave grow with the piece (a 12 MiB body took 280 MiB more in pieces of 512 KiB, 340 in
// pieces of 1 MiB), and each call reads the package's other parts again.
export const BODY_PIECE_CHARS = 512 * 1024;

const PACKAGE_RELATIONSHIPS = /^(?:\uFEFF)?(?:<\?xml[^?]*\?>\s*)?<Relationships xmlns="http:\/\/schemas\.openxmlformats\.org\/package\/2006\/relationships">/;

/**
 * The package's body cut into packages of a piece each, everything else as it was; null when the
 * body has no cut or the package is written in a way that leaves a doubt about which part mammoth
 * reads as the body.
 */
export async function bodyPiecePackages(buffer: ArrayBuffer, size = BODY_PIECE_CHARS): Promise<AsyncGenerator<ArrayBuffer> | null> {
  let zip: JSZip;
  let stored: Set<string>;
  try {
    stored = new Set([...readZipDirectory(new Uint8Array(buffer)).values()].filter((entry) => entry.method === 0).map((entry) => entry.name));
    zip = await JSZip.loadAsync(buffer);
  } catch {
    return null;
  }
  // A style map of the package's own could make neighbouring paragraphs merge.
  if (zip.file('mammoth/style-map')) return null;
  const rels = await zip.file('_rels/.rels')?.async('string');
  if (rels === undefined || !PACKAGE_RELATIONSHIPS.test(rels) || /<!|&|xmlns(?!="http:\/\/schemas\.openxmlformats\.org\/package\/2006\/relationships")/.test(rels.replace(PACKAGE_RELATIONSHIPS, ''))) return null;
  const type = `${RELATIONSHIP}officeDocument`;
  const mains = parseRelationships(rels).filter((rel) => rel.type === type);
  if (mains.length !== 1 || rels.split(type).length !== 2) return null;
  const name = partPath('', mains[0].target);
  const main = zip.file(name);
  if (!main || name.endsWith('/')) return null;
  // Decoded as mammoth decodes it, so that each piece, written as UTF-8, reads back the same.
  const xml = new TextDecoder('utf-8').decode(await main.async('uint8array'));
  const cut = cutBody(xml, size);
  if (!cut) return null;
  for (const entry of Object.values(zip.files)) {
    if (stored.has(entry.name)) (entry as unknown as { options: { compression: string } }).options.compression = 'STORE';
  }
  return (async function* () {
    for (const piece of cut.pieces) {
      zip.file(name, cut.head + piece + cut.tail, { compression: 'STORE' });
      // Every other part goes over as it was compressed, not inflated again.
      yield await zip.generateAsync({ type: 'arraybuffer', compression: 'DEFLATE' });
    }
  })();
}

/** mammoth's HTML of the body read a piece at a time, or its refusal; null when that is not sure to be the whole's. */
async function piecewiseHtml(buffer: ArrayBuffer, size: number): Promise<WordHtml | null> {
  let packages: AsyncGenerator<ArrayBuffer> | null;
  try {
    packages = await bodyPiecePackages(buffer, size);
  } catch {
    return null;
  }
  if (!packages) return null;
  const { convertImage, state } = pictureHandler();
  // Each piece's HTML is made into the page's pieces at once and let go; only its two ends are
  // kept, for the check where pieces meet.
  const ends: string[] = [];
  const pieces: WordPiece[] = [];
  try {
    for await (const piece of packages) {
      const result = await mammothHtml(piece, convertImage);
      // A picture refused is refused in the whole body too: the pictures come in the same order,
      // each judged alone or with those before it. Any other failure goes to the whole body,
      // whose verdict is mammoth's own.
      if (state.failure) return { ok: false, failure: state.failure };
      if (!('value' in result) || result.messages.some((message) => message.type === 'error')) return null;
      const html = result.value || '';
      ends.push(html.length < 16 ? html : html.slice(0, 8) + html.slice(-8));
      // Top-level elements are whole within a piece, so that the pieces of each, in order, are
      // the pieces of the whole; two runs of Markdown side by side read as one.
      for (const part of wordPieces(html)) pieces.push(part);
      // A turn of the worker's event loop between pieces, where the engine collects the last
      // piece's trees before the next is read.
      await new Promise<void>((resolve) => setTimeout(resolve, 0));
    }
  } catch {
    return null;
  }
  if (!piecesJoinAsWhole(ends)) return null;
  return { ok: true, pieces, images: state.images };
}

export async function docxToHtml(buffer: ArrayBuffer, size = BODY_PIECE_CHARS): Promise<WordHtml> {
  const piecewise = await piecewiseHtml(buffer, size);
  if (piecewise) return piecewise;
  const { convertImage, state } = pictureHandler();
  const result = await mammothHtml(buffer, convertImage);
  if (state.failure) return { ok: false, failure: state.failure };
  if (!('value' in result)) return { ok: false, failure: result };
  if (result.messages.some((message) => message.type === 'error')) return { ok: false, failure: { kind: 'wordConversion' } };
  return { ok: true, pieces: wordPieces(result.value || ''), images: state.images };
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
 * A paragraph of text alone as turndown writes its <p>: white space collapsed and trimmed, the
 * Markdown characters escaped.
 */
export function plainTextMarkdown(text: string): string {
  let collapsed = text.replace(/[ \r\n\t]+/g, ' ');
  if (collapsed.startsWith(' ')) collapsed = collapsed.slice(1);
  if (collapsed.endsWith(' ')) collapsed = collapsed.slice(0, -1);
  return collapsed ? TurndownService.prototype.escape(collapsed) : '';
}

/**
 * A paragraph of text alone, as turndown writes it: white space collapsed and trimmed, the
 * Markdown characters escaped. Most of a long body is such paragraphs, and a paragraph of
 * megabytes held the page for seconds in turndown's tree.
 */
export function plainParagraphMarkdown(text: string): string {
  return plainTextMarkdown(text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&'));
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
