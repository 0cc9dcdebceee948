// DOCX to Markdown: mammoth gives HTML (pictures handed to us one by one, linked files never
// read), turndown with the GFM plug-in gives Markdown, with our own table rules so that every
// Word table becomes a pipe table whose first row is the header.
import mammoth from 'mammoth/mammoth.browser.js';
import TurndownService from 'turndown';
import { gfm } from 'turndown-plugin-gfm';
import type { DocumentImage } from '../api';
import {
  DocumentError,
  MAX_DOCUMENT_IMAGE_BYTES,
  checkConvertedDocument,
  documentKeyError,
  newDocumentImageKey,
  type ConvertedDocument,
} from '../documentError';
import { checkDocxPackage } from './docxPackage';

const ACCEPTED_IMAGE_FORMATS = new Set(['png', 'jpg', 'gif', 'webp', 'bmp', 'svg+xml']);

interface MammothImage {
  contentType: string;
  altText?: string;
  readAsArrayBuffer(): Promise<ArrayBuffer>;
}

function isFirstCellOfRow(node: HTMLElement): boolean {
  const row = node.parentElement;
  return !row || row.firstElementChild === node;
}

function isFirstRowOfTable(node: HTMLElement): boolean {
  const table = node.closest('table');
  return !table || table.querySelector('tr') === node;
}

export function createDocxTurndown(): TurndownService {
  const service = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
  service.use(gfm);
  service.remove(['script', 'style', 'iframe', 'object']);
  service.addRule('wordTable', {
    filter: 'table',
    replacement: (content) => `\n\n${content.trim()}\n\n`,
  });
  service.addRule('wordTableCell', {
    filter: ['th', 'td'],
    replacement: (content, node) => {
      const cell = content.trim().replace(/\|/g, '\\|').replace(/\n+/g, '<br>');
      return `${isFirstCellOfRow(node as HTMLElement) ? '| ' : ' '}${cell} |`;
    },
  });
  service.addRule('wordTableRow', {
    filter: 'tr',
    replacement: (content, node) => {
      const row = node as HTMLElement;
      if (!isFirstRowOfTable(row)) return `\n${content}`;
      return `\n${content}\n|${' --- |'.repeat(row.childElementCount)}`;
    },
  });
  return service;
}

export async function docxToMarkdown(bytes: Uint8Array, _options: { signal?: AbortSignal } = {}): Promise<ConvertedDocument> {
  const images: DocumentImage[] = [];
  // mammoth turns a failing image handler into a message; the first of our own errors is kept
  // and reported as it is.
  let imageFailure: unknown = null;
  const convertImage = mammoth.images.imgElement(async (image: MammothImage) => {
    // mammoth goes on through the document after a failed picture; the rest are not read.
    if (imageFailure) throw imageFailure;
    try {
      const slash = image.contentType.indexOf('/');
      const format = slash < 0 ? '' : image.contentType.slice(slash + 1).replace(/^jpeg$/, 'jpg');
      if (!ACCEPTED_IMAGE_FORMATS.has(format)) {
        throw documentKeyError('error.imageConversion', 'documentConversion', { type: image.contentType });
      }
      const data = new Uint8Array(await image.readAsArrayBuffer());
      if (data.length > MAX_DOCUMENT_IMAGE_BYTES) throw documentKeyError('error.imageTooLarge', 'documentTooLarge');
      const key = newDocumentImageKey();
      images.push({ key, bytes: data, extension: format === 'svg+xml' ? 'svg' : format });
      checkConvertedDocument({ content: '', images });
      return { src: `document-image:${key}` };
    } catch (error) {
      imageFailure ??= error;
      throw error;
    }
  });
  await checkDocxPackage(bytes);
  const copy = bytes.slice().buffer;
  let result: { value: string; messages: { type: string; message: string }[] };
  try {
    result = await mammoth.convertToHtml({ arrayBuffer: copy }, { convertImage, externalFileAccess: false });
  } catch (error) {
    if (imageFailure) throw imageFailure;
    if (error instanceof DocumentError) throw error;
    throw documentKeyError('error.wordConversion', 'documentConversion');
  }
  if (imageFailure) throw imageFailure;
  if (result.messages.some((message) => message.type === 'error')) {
    throw documentKeyError('error.wordConversion', 'documentConversion');
  }
  const content = createDocxTurndown().turndown(result.value || '');
  return { content, images };
}
