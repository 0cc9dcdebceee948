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

const ACCEPTED_IMAGE_FORMATS = new Set(['png', 'jpg', 'gif', 'webp', 'bmp', 'svg+xml']);

export type WordFailure =
  | { kind: 'imageConversion'; type: string }
  | { kind: 'imageTooLarge' }
  | { kind: 'imagesTooLarge' }
  | { kind: 'wordConversion' };

export type WordHtml = { ok: true; html: string; images: DocumentImage[] } | { ok: false; failure: WordFailure };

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
  return { ok: true, html: result.value || '', images };
}
