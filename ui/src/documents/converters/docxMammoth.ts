// mammoth's half of the DOCX conversion: the body as HTML and the pictures handed over one by one.
// It needs no page and no translations, so that it runs in a worker as well as in the page; a
// failure is told by its kind, worded by the page.
import mammoth from 'mammoth/mammoth.browser.js';
import type { DocumentImage } from '../api';
import {
  MAX_DOCUMENT_IMAGE_BYTES,
  MAX_DOCUMENT_IMAGES,
  MAX_DOCUMENT_IMAGES_TOTAL,
} from '../documentLimits';
import { plainTextMarkdown, runMarker, takePlainRuns } from './docxPlainRuns';
import { inflateEntry, mainPartName, readZipDirectory, withPartReplaced } from './wordParts';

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

/** The runs of plain paragraphs taken out of the package's body, and the package mammoth reads. */
export interface LeanPackage {
  buffer: ArrayBuffer;
  token: string;
  runs: string[];
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * The package with the runs of plain paragraphs of its body replaced by marker paragraphs, or the
 * package as it is when its body has none or is written in a way the lean reader does not follow
 * (mammoth then reads it all, and says what is wrong with it).
 */
export async function withoutPlainRuns(buffer: ArrayBuffer): Promise<LeanPackage> {
  const token = `velmplainrun${crypto.randomUUID().replace(/-/g, '')}n`;
  const whole = { buffer, token, runs: [] };
  try {
    const bytes = new Uint8Array(buffer);
    const entries = readZipDirectory(bytes);
    if (entries.size > 0xffff) return whole;
    const name = await mainPartName(bytes, entries);
    const entry = entries.get(name);
    const data = entry ? await inflateEntry(bytes, entry, entry.size, true) : null;
    if (!data) return whole;
    const taken = takePlainRuns(strictUtf8.decode(data), token);
    if (!taken) return whole;
    const rebuilt = withPartReplaced(bytes, entries, name, new TextEncoder().encode(taken.xml));
    return { buffer: rebuilt.buffer as ArrayBuffer, token, runs: taken.runs };
  } catch {
    return whole;
  }
}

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
  const lean = await withoutPlainRuns(buffer);
  let result: { value: string; messages: { type: string; message: string }[] };
  try {
    result = await mammoth.convertToHtml({ arrayBuffer: lean.buffer }, { convertImage, externalFileAccess: false });
  } catch {
    return { ok: false, failure: failure ?? { kind: 'wordConversion' } };
  }
  if (failure) return { ok: false, failure };
  if (result.messages.some((message) => message.type === 'error')) return { ok: false, failure: { kind: 'wordConversion' } };
  return { ok: true, pieces: wordPieces(result.value || '', lean), images };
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
  return plainTextMarkdown(text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&'));
}

/**
 * The pieces the worker hands to the page. A run of plain paragraphs goes as one piece, their
 * Markdown joined by the blank line the page would put between them: a body of two hundred
 * thousand paragraphs as as many objects held the page for most of a second while it took them in.
 * A marker paragraph of `lean` stands for a run taken out before mammoth read the body.
 */
export function wordPieces(html: string, lean: Pick<LeanPackage, 'token' | 'runs'> = { token: '', runs: [] }): WordPiece[] {
  const pieces: WordPiece[] = [];
  let run: string[] = [];
  const endRun = () => {
    if (run.length > 0) pieces.push({ markdown: run.join('\n\n') });
    run = [];
  };
  const markers = new Map(lean.runs.map((markdown, index) => [runMarker(lean.token, index), markdown]));
  for (const piece of topLevelPieces(html)) {
    const plain = PLAIN_PARAGRAPH.exec(piece);
    if (!plain) {
      endRun();
      pieces.push({ html: piece });
      continue;
    }
    const markdown = markers.get(plain[1]) ?? plainParagraphMarkdown(plain[1]);
    if (markdown) run.push(markdown);
  }
  endRun();
  return pieces;
}
