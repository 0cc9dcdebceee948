// What every document converter shares: the error value, the limits and their checks, the
// extension rule and the image keys.
import { utf8ByteLength } from '../notes/noteLimit';
import { sharedT } from '../shell/i18n';
import type { DocumentImage } from './api';
import { MAX_DOCUMENT_IMAGES, MAX_DOCUMENT_IMAGE_BYTES, MAX_DOCUMENT_IMAGES_TOTAL } from './documentLimits';

export type DocumentErrorCode =
  | 'documentTooLarge'
  | 'unreadableText'
  | 'emptyDocument'
  | 'documentConversion'
  | 'scannedPdf'
  | 'unsupportedPdfLayout'
  | 'invalidExportType';

export class DocumentError extends Error {
  readonly code: string;
  constructor(message: string, code: string = 'documentConversion') {
    super(message);
    this.name = 'DocumentError';
    this.code = code;
  }
}

/** An error of the pipelines: its message is already in the interface language. */
export function documentError(message: string, code: string = 'documentConversion'): DocumentError {
  return new DocumentError(message, code);
}

/** The text of a `documents.*` key in the current language. */
export function documentText(key: string, options: Record<string, unknown> = {}): string {
  return String(sharedT()(`documents.${key}`, { ...options, interpolation: { escapeValue: false } }));
}

export function documentKeyError(key: string, code: string, options: Record<string, unknown> = {}): DocumentError {
  return documentError(documentText(key, options), code);
}

/** The code of an import the user cancelled: no refusal, and the files after it are not imported. */
export const IMPORT_CANCELLED = 'importCancelled';

export function importCancelledError(): DocumentError {
  return documentKeyError('status.importCancelled', IMPORT_CANCELLED);
}

export interface ConvertedDocument {
  content: string;
  images: DocumentImage[];
}

export const MAX_IMPORT_FILE_BYTES = 67_108_864;
export const MAX_CONVERTED_TEXT_BYTES = 16_777_216;
export { MAX_DOCUMENT_IMAGES, MAX_DOCUMENT_IMAGE_BYTES, MAX_DOCUMENT_IMAGES_TOTAL };
export const MAX_PDF_PAGES = 500;
export const MAX_PDF_IMAGE_PIXELS = 40_000_000;

/** The characters after the last "." of a name, lower-cased; "" when they hold ".", "/" or "\". */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return '';
  const ext = name.slice(dot + 1);
  if (/[./\\]/.test(ext)) return '';
  return ext.toLowerCase();
}

export function checkImportFileSize(size: number): void {
  if (size > MAX_IMPORT_FILE_BYTES) throw documentKeyError('error.fileTooLarge', 'documentTooLarge');
}

function textTooLarge(): DocumentError {
  return documentKeyError('error.contentTooLarge', 'documentTooLarge');
}

function checkImages(images: DocumentImage[]): void {
  let total = 0;
  let tooLarge = images.length > MAX_DOCUMENT_IMAGES;
  for (const image of images) {
    total += image.bytes.length;
    if (image.bytes.length > MAX_DOCUMENT_IMAGE_BYTES) tooLarge = true;
  }
  if (tooLarge || total > MAX_DOCUMENT_IMAGES_TOTAL) throw documentKeyError('error.imagesTooLarge', 'documentTooLarge');
}

export function checkConvertedDocument(document: ConvertedDocument): void {
  // Cheap bound first: a UTF-16 unit is at most 3 UTF-8 bytes.
  if (document.content.length * 3 > MAX_CONVERTED_TEXT_BYTES && utf8ByteLength(document.content) > MAX_CONVERTED_TEXT_BYTES) {
    throw textTooLarge();
  }
  checkImages(document.images);
}

// Code units counted at once by the check in turns; a slice never ends between the halves of a pair.
const COUNT_SLICE = 1 << 20;
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * `checkConvertedDocument` with the text counted a slice at a time and the page's turn between:
 * counting a 15 MB text at once held the page for 70 ms.
 */
export async function checkConvertedDocumentInTurns(document: ConvertedDocument, turn: () => Promise<void> = nextTurn): Promise<void> {
  const text = document.content;
  if (text.length > MAX_CONVERTED_TEXT_BYTES) throw textTooLarge();
  if (text.length * 3 > MAX_CONVERTED_TEXT_BYTES) {
    let bytes = 0;
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + COUNT_SLICE, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
      bytes += utf8ByteLength(text, start, end);
      if (bytes > MAX_CONVERTED_TEXT_BYTES) throw textTooLarge();
      start = end;
      if (start < text.length) await turn();
    }
  }
  checkImages(document.images);
}

export function newDocumentImageKey(): string {
  return `image-${crypto.randomUUID().replace(/-/g, '')}`;
}
