// PDF to Markdown: the text of each page laid out line by line, and the pictures it paints as PNG
// images after the page's text. Scanned pages and pages set in columns are refused rather than
// imported as a jumble.
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import type { DocumentImage } from '../api';
import {
  MAX_PDF_PAGES,
  checkConvertedDocument,
  documentKeyError,
  newDocumentImageKey,
  DocumentError,
  type ConvertedDocument,
} from '../documentError';
import { EmbeddedPdfResources } from './pdfResources';
import { layoutPdfPageText, pdfImageToPng, type PdfImageData, type PdfTextItem } from './pdfLayout';
import { PDF_IMAGE_LIMITS, watchPdfImageLimit } from './pdfImageLimit';

export { layoutPdfPageText, pdfImageToPng, pdfImageToRgba } from './pdfLayout';

const { OPS } = pdfjs;
const FULL_PAGE_SHARE = 0.65;

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: Matrix, n: readonly number[]): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

const IMAGE_OPS = new Set<number>([OPS.paintImageXObject, OPS.paintInlineImageXObject, OPS.paintImageXObjectRepeat]);
const MASK_OPS = new Set<number>([
  OPS.paintImageMaskXObject,
  OPS.paintImageMaskXObjectRepeat,
  OPS.paintImageMaskXObjectGroup,
  OPS.paintInlineImageXObjectGroup,
  OPS.paintSolidColorImageMask,
]);

interface PaintedImage {
  inline?: PdfImageData;
  objId?: string;
}

export interface PageImages {
  images: PaintedImage[];
  fullPage: boolean;
  masks: boolean;
}

/** Walks a page's drawing operations for the pictures it paints, in order. */
export function scanPageOperators(fnArray: readonly number[], argsArray: readonly unknown[], pageArea: number): PageImages {
  const stack: Matrix[] = [];
  let ctm: Matrix = IDENTITY;
  const result: PageImages = { images: [], fullPage: false, masks: false };
  for (let i = 0; i < fnArray.length; i += 1) {
    const fn = fnArray[i];
    const args = (argsArray[i] ?? []) as unknown[];
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() ?? IDENTITY;
    else if (fn === OPS.transform) ctm = multiply(ctm, args as number[]);
    else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(ctm);
      if (Array.isArray(args[0]) && args[0].length === 6) ctm = multiply(ctm, args[0] as number[]);
    } else if (fn === OPS.paintFormXObjectEnd) ctm = stack.pop() ?? IDENTITY;
    else if (IMAGE_OPS.has(fn)) {
      if (fn === OPS.paintInlineImageXObject) result.images.push({ inline: args[0] as PdfImageData });
      else result.images.push({ objId: String(args[0]) });
      if (Math.abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) > FULL_PAGE_SHARE * pageArea) result.fullPage = true;
    } else if (MASK_OPS.has(fn)) result.masks = true;
  }
  return result;
}

interface PdfObjects {
  get(id: string, callback: (data: unknown) => void): void;
}

function objectOf(page: { objs: PdfObjects; commonObjs: PdfObjects }, id: string): Promise<PdfImageData> {
  const store = id.startsWith('g_') ? page.commonObjs : page.objs;
  return new Promise((resolve) => store.get(id, (data) => resolve(data as PdfImageData)));
}

// pdf.js's getTextContent iterates a ReadableStream with for-await, which this web view's streams
// do not support; the stream is read with a reader instead.
async function pageTextItems(page: { streamTextContent(): ReadableStream<{ items: unknown[] }> }): Promise<PdfTextItem[]> {
  const reader = page.streamTextContent().getReader();
  const items: PdfTextItem[] = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const entry of value.items) if (entry && typeof entry === 'object' && 'str' in entry) items.push(entry as PdfTextItem);
    }
  } finally {
    reader.releaseLock();
  }
  return items;
}

let workerReady = false;

export async function convertPdf(bytes: Uint8Array): Promise<ConvertedDocument> {
  if (!workerReady) {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    workerReady = true;
  }
  let resourceFailure: Error | null = null;
  const task = pdfjs.getDocument({
    data: bytes.slice(),
    useSystemFonts: true,
    useWorkerFetch: false,
    cMapPacked: true,
    disableAutoFetch: true,
    disableStream: true,
    stopAtErrors: true,
    isEvalSupported: false,
    ...PDF_IMAGE_LIMITS,
    BinaryDataFactory: EmbeddedPdfResources.withFailureHook((error) => {
      resourceFailure ??= error;
    }),
  } as Parameters<typeof pdfjs.getDocument>[0]);
  const pageTexts: string[] = [];
  const images: DocumentImage[] = [];
  try {
    const pdf = await task.promise;
    const imageLimit = watchPdfImageLimit(pdf);
    if (pdf.numPages > MAX_PDF_PAGES) throw documentKeyError('error.pdfPages', 'documentTooLarge');
    for (let number = 1; number <= pdf.numPages; number += 1) {
      const page = await pdf.getPage(number);
      try {
        let text = layoutPdfPageText(await pageTextItems(page as never));
        const viewport = page.getViewport({ scale: 1 });
        const operators = await page.getOperatorList();
        imageLimit.check();
        const painted = scanPageOperators(operators.fnArray, operators.argsArray, viewport.width * viewport.height);
        if (painted.fullPage || (!text.trim() && (painted.images.length > 0 || painted.masks))) {
          throw documentKeyError('error.pdfLayout', 'scannedPdf');
        }
        if (painted.masks) throw documentKeyError('error.pdfLayout', 'unsupportedPdfLayout');
        for (const image of painted.images) {
          const data = image.inline ?? (await objectOf(page as never, image.objId ?? ''));
          const png = await pdfImageToPng(data);
          const key = newDocumentImageKey();
          images.push({ key, bytes: png, extension: 'png' });
          text += `\n\n![](document-image:${key})`;
          checkConvertedDocument({ content: [...pageTexts, text].join('\n\n'), images });
        }
        if (text.trim()) pageTexts.push(text);
      } finally {
        page.cleanup();
      }
    }
  } catch (error) {
    if (error instanceof DocumentError) throw error;
    if (resourceFailure) throw resourceFailure;
    // A file pdf.js cannot read: its own description is all there is to say.
    throw new DocumentError(error instanceof Error ? error.message : String(error), 'documentConversion');
  } finally {
    await task.destroy();
  }
  const content = pageTexts.join('\n\n');
  if (!content.trim()) throw documentKeyError('error.pdfEmpty', 'emptyDocument');
  return { content, images };
}
