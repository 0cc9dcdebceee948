// DOCX to Markdown: mammoth gives HTML on a worker (pictures handed to us one by one, linked files
// never read), turndown with the GFM plug-in gives Markdown a run of blocks at a time, with our own table rules so that every
// Word table becomes a pipe table whose first row is the header.
import { pageTimeLimit } from '../pageTimeLimit';
import TurndownService from 'turndown';
import { gfm } from 'turndown-plugin-gfm';
import {
  DocumentError,
  checkConvertedDocument,
  documentKeyError,
  importCancelledError,
  type ConvertedDocument,
} from '../documentError';
import { checkDocxPackage } from './docxPackage';
import { docxToHtml, topLevelPieces, type WordFailure, type WordHtml, type WordPiece } from './docxMammoth';

export { topLevelPieces } from './docxMammoth';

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

function wordError(failure: WordFailure): DocumentError {
  switch (failure.kind) {
    case 'imageConversion':
      return documentKeyError('error.imageConversion', 'documentConversion', { type: failure.type });
    case 'imageTooLarge':
      return documentKeyError('error.imageTooLarge', 'documentTooLarge');
    case 'imagesTooLarge':
      return documentKeyError('error.imagesTooLarge', 'documentTooLarge');
    case 'pictureUnreadable':
      return documentKeyError('error.wordPictureUnreadable', 'documentConversion');
    case 'wordDamaged':
      return documentKeyError('error.wordDamaged', 'documentConversion');
    case 'wordNoBody':
      return documentKeyError('error.wordNoBody', 'documentConversion');
    case 'wordXml':
      return documentKeyError('error.wordXml', 'documentConversion');
    default:
      return documentKeyError('error.wordConversion', 'documentConversion');
  }
}

// The longest mammoth may take on its thread, counted in the time the page was given (the other
// windows' pages share its thread); a body within the limits takes a few seconds.
export const DOCX_WORKER_MS = 300_000;

/** mammoth's HTML, made on a worker of its own so that the page keeps answering; in the page where there are no workers. */
async function wordHtml(bytes: Uint8Array, signal: AbortSignal | undefined): Promise<WordHtml> {
  if (typeof Worker === 'undefined') return docxToHtml(bytes.slice().buffer);
  const worker = new Worker(new URL('./docx.worker.ts', import.meta.url), { type: 'module' });
  let cancel = () => undefined as void;
  let stopLimit = () => undefined as void;
  try {
    return await new Promise<WordHtml>((resolve, reject) => {
      stopLimit = pageTimeLimit(DOCX_WORKER_MS, () => reject(documentKeyError('error.wordTooComplex', 'documentConversion')));
      cancel = () => reject(importCancelledError());
      if (signal?.aborted) cancel();
      signal?.addEventListener('abort', cancel, { once: true });
      worker.onmessage = (event: MessageEvent<WordHtml>) => {
        stopLimit();
        resolve(event.data);
      };
      // A worker that dies (out of memory, most likely) could not hold the document.
      worker.onerror = () => {
        stopLimit();
        reject(documentKeyError('error.wordTooComplex', 'documentConversion'));
      };
      const copy = bytes.slice().buffer;
      worker.postMessage(copy, [copy]);
    });
  } finally {
    // A cancelled conversion leaves no time limit running on after it, holding what it closes over.
    stopLimit();
    signal?.removeEventListener('abort', cancel);
    worker.terminate();
  }
}

const BLOCK_START = /^<(?:p|h[1-6]|table|ul|ol|blockquote|pre|div|dl|hr)[\s>/]/i;

// HTML given to turndown at once, and the page's turn between two such pieces.
const TURNDOWN_PIECE = 48 * 1024;
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * turndown over the HTML a run of whole top-level blocks at a time, the page getting its turn in
 * between: turndown parses what it is given into one tree, and a body of many mebibytes held as
 * one tree froze the page for seconds and took gigabytes. Pieces already written as Markdown (the
 * plain paragraphs, done by the worker) are taken as they are. Blocks are separated by a blank
 * line either way, so the Markdown is the one turndown gives the whole.
 */
export async function turndownInPieces(
  service: TurndownService,
  html: string | readonly WordPiece[],
  signal?: AbortSignal,
): Promise<string> {
  const pieces: readonly WordPiece[] = typeof html === 'string' ? topLevelPieces(html).map((piece) => ({ html: piece })) : html;
  const outputs: string[] = [];
  let run = '';
  const flush = async () => {
    if (!run) return;
    const markdown = service.turndown(run);
    if (markdown) outputs.push(markdown);
    run = '';
    await nextTurn();
    if (signal?.aborted) throw importCancelledError();
  };
  for (const piece of pieces) {
    if ('markdown' in piece) {
      await flush();
      if (piece.markdown) outputs.push(piece.markdown);
      continue;
    }
    // Only between blocks: the text of inline pieces joins its neighbours without a blank line.
    if (run && run.length + piece.html.length > TURNDOWN_PIECE && BLOCK_START.test(piece.html) && /<\/[A-Za-z0-9]+>$|\/>$/.test(run)) {
      await flush();
    }
    run += piece.html;
  }
  await flush();
  return outputs.join('\n\n');
}

export async function docxToMarkdown(bytes: Uint8Array, options: { signal?: AbortSignal } = {}): Promise<ConvertedDocument> {
  await checkDocxPackage(bytes);
  const answer = await wordHtml(bytes, options.signal);
  if (!answer.ok) throw wordError(answer.failure);
  const { images } = answer;
  checkConvertedDocument({ content: '', images });
  const content = await turndownInPieces(createDocxTurndown(), answer.pieces, options.signal);
  return { content, images };
}
