// PDF to Markdown: the text of each page laid out line by line, and the pictures it paints as PNG
// images after the page's text. Scanned pages and pages set in columns are refused rather than
// imported as a jumble.
import { pageTimeLimit } from '../pageTimeLimit';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import type { DocumentImage } from '../api';
import {
  MAX_PDF_IMAGE_PIXELS,
  MAX_PDF_PAGES,
  checkConvertedDocument,
  importCancelledError,
  documentKeyError,
  newDocumentImageKey,
  DocumentError,
  type ConvertedDocument,
} from '../documentError';
import { EmbeddedPdfResources } from './pdfResources';
import { layoutPdfPageText, pdfImageToPng, type PdfImageData, type PdfTextItem } from './pdfLayout';
import { PDF_IMAGE_LIMITS, watchPdfImageLimit } from './pdfImageLimit';
import {
  PDF_PAGE_CONTENT_BYTES,
  PDF_STREAM_INFLATE_BYTES,
  PDF_TOTAL_INFLATE_BYTES,
  PdfPreflightError,
  preflightPdf,
  type PdfPreflightRefusal,
} from './pdfPreflight';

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

/** How far a long import has come, for its progress. */
export interface ImportProgress {
  page: number;
  pages: number;
}

export interface ConvertOptions {
  /** Aborting it ends the conversion with `importCancelledError`, its worker with it. */
  signal?: AbortSignal;
  onProgress?: (progress: ImportProgress) => void;
}

// The time a whole document, one page and the preflight may take where the work runs; past it the
// worker is ended. They are backstops for a worker that never ends, not the bounds of a hostile
// file (the preflight's budgets refuse those in moments), and count only the time the page was
// given: every window's page shares one web process, whose other windows may hold it for minutes.
export const PDF_DOCUMENT_MS = 300_000;
export const PDF_PAGE_MS = 60_000;
export const PDF_PREFLIGHT_MS = 60_000;

/** Whether pdf.js's worker has a thread of its own, which can be ended; else it runs its code here. */
const ownThread = () => typeof Worker !== 'undefined' && !(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker;

function preflightRefusal(refusal: PdfPreflightRefusal): DocumentError {
  if (refusal === 'imageTooLarge') return documentKeyError('error.pdfImageTooLarge', 'documentTooLarge');
  if (refusal === 'streamTooLarge') return documentKeyError('error.pdfStreamTooLarge', 'documentTooLarge');
  return documentKeyError('error.pdfContentTooLarge', 'documentTooLarge');
}

const PREFLIGHT_LIMITS = {
  imagePixels: MAX_PDF_IMAGE_PIXELS,
  streamBytes: PDF_STREAM_INFLATE_BYTES,
  totalBytes: PDF_TOTAL_INFLATE_BYTES,
  contentBytes: PDF_PAGE_CONTENT_BYTES,
};

/**
 * Ends a conversion from outside its awaits: on cancel or when a time limit passes, `stopped`
 * rejects and `onStop` ends the worker, whose pending answers then never come.
 */
class Watch {
  readonly stopped: Promise<never>;
  private fail!: (error: DocumentError) => void;
  private error: DocumentError | null = null;
  private limits: (() => void)[] = [];
  private pageLimit: (() => void) | null = null;
  private stops: (() => void)[] = [];
  /** Rejecters of the races still running, for `stop`. */
  private readonly racing = new Set<(error: DocumentError) => void>();
  private readonly signal: AbortSignal | undefined;
  private readonly cancel = () => this.stop(importCancelledError());

  constructor(signal: AbortSignal | undefined) {
    this.stopped = new Promise<never>((_, reject) => {
      this.fail = reject;
    });
    this.stopped.catch(() => undefined);
    this.signal = signal;
    if (signal?.aborted) this.cancel();
    signal?.addEventListener('abort', this.cancel, { once: true });
  }

  stop(error: DocumentError): void {
    if (this.error) return;
    this.error = error;
    this.fail(error);
    for (const reject of this.racing) reject(error);
    this.racing.clear();
    for (const stop of this.stops.splice(0)) stop();
  }

  onStop(stop: () => void): void {
    if (this.error) stop();
    else this.stops.push(stop);
  }

  limit(ms: number): void {
    this.limits.push(pageTimeLimit(ms, () => this.stop(documentKeyError('error.pdfTimeout', 'documentTooLarge'))));
  }

  page(ms: number): void {
    this.pageLimit?.();
    this.pageLimit = pageTimeLimit(ms, () => this.stop(documentKeyError('error.pdfTimeout', 'documentTooLarge')));
  }

  race<T>(promise: Promise<T>): Promise<T> {
    if (this.error) {
      promise.catch(() => undefined);
      return Promise.reject(this.error);
    }
    // Work on this thread cannot be ended: it is let finish, and the stop is seen after it.
    if (!ownThread()) return promise.then((value) => (this.check(), value));
    // Not Promise.race with `stopped`: a promise that never settles keeps a reaction for every
    // race, and each reaction the value it was raced for (every page's text and operators).
    return new Promise<T>((resolve, reject) => {
      this.racing.add(reject);
      promise.then(
        (value) => {
          this.racing.delete(reject);
          resolve(value);
        },
        (reason) => {
          this.racing.delete(reject);
          reject(reason);
        },
      );
    });
  }

  check(): void {
    if (this.error) throw this.error;
  }

  dispose(): void {
    for (const stop of this.limits.splice(0)) stop();
    this.pageLimit?.();
    this.pageLimit = null;
    this.stops = [];
    this.racing.clear();
    // The caller's signal outlives the conversion (it may serve a run of imports), and the web
    // view keeps a signal with an abort listener alive: its listener would keep this watch, and
    // with it the whole document, for as long as the page lives.
    this.signal?.removeEventListener('abort', this.cancel);
  }
}

async function runPreflight(bytes: Uint8Array, watch: Watch): Promise<void> {
  if (typeof Worker === 'undefined') {
    try {
      await preflightPdf(bytes, PREFLIGHT_LIMITS);
    } catch (error) {
      if (error instanceof PdfPreflightError) throw preflightRefusal(error.refusal);
    }
    return;
  }
  const worker = new Worker(new URL('./pdfPreflight.worker.ts', import.meta.url), { type: 'module' });
  watch.onStop(() => worker.terminate());
  const stopLimit = pageTimeLimit(PDF_PREFLIGHT_MS, () => watch.stop(documentKeyError('error.pdfTimeout', 'documentTooLarge')));
  try {
    const answer = await watch.race(
      new Promise<{ ok: boolean; refusal?: PdfPreflightRefusal }>((resolve) => {
        worker.onmessage = (event) => resolve(event.data);
        // A preflight that cannot run leaves the judging to pdf.js and its time limits.
        worker.onerror = () => resolve({ ok: true });
        worker.postMessage({ bytes, limits: PREFLIGHT_LIMITS });
      }),
    );
    if (!answer.ok && answer.refusal) throw preflightRefusal(answer.refusal);
  } finally {
    stopLimit();
    worker.terminate();
  }
}

export async function convertPdf(bytes: Uint8Array, options: ConvertOptions = {}): Promise<ConvertedDocument> {
  if (!workerReady) {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    workerReady = true;
  }
  const watch = new Watch(options.signal);
  watch.limit(PDF_DOCUMENT_MS);
  let resourceFailure: Error | null = null;
  let task: ReturnType<typeof pdfjs.getDocument> | null = null;
  let worker: InstanceType<typeof pdfjs.PDFWorker> | null = null;
  const pageTexts: string[] = [];
  const images: DocumentImage[] = [];
  try {
    await runPreflight(bytes, watch);
    // The import's own worker, so that it can be ended mid-page: pdf.js would first wait for an
    // answer from a worker that is busy.
    worker = new pdfjs.PDFWorker();
    const ownWorker = worker;
    if (ownThread()) watch.onStop(() => ownWorker.destroy());
    task = pdfjs.getDocument({
      data: bytes.slice(),
      worker,
      // Nothing is drawn, so the page needs none of the document's fonts: each font face pdf.js
      // adds to the page is decoded by the web view for nothing. System fonts would be faces too.
      disableFontFace: true,
      useSystemFonts: false,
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
    const pdf = await watch.race(task.promise);
    const imageLimit = watchPdfImageLimit(pdf);
    if (pdf.numPages > MAX_PDF_PAGES) throw documentKeyError('error.pdfPages', 'documentTooLarge');
    for (let number = 1; number <= pdf.numPages; number += 1) {
      watch.page(PDF_PAGE_MS);
      options.onProgress?.({ page: number, pages: pdf.numPages });
      const page = await watch.race(pdf.getPage(number));
      try {
        let text = layoutPdfPageText(await watch.race(pageTextItems(page as never)));
        const viewport = page.getViewport({ scale: 1 });
        const operators = await watch.race(page.getOperatorList());
        imageLimit.check();
        const painted = scanPageOperators(operators.fnArray, operators.argsArray, viewport.width * viewport.height);
        if (painted.fullPage || (!text.trim() && (painted.images.length > 0 || painted.masks))) {
          throw documentKeyError('error.pdfLayout', 'scannedPdf');
        }
        if (painted.masks) throw documentKeyError('error.pdfLayout', 'unsupportedPdfLayout');
        for (const image of painted.images) {
          const data = image.inline ?? (await watch.race(objectOf(page as never, image.objId ?? '')));
          // A picture the worker dropped has no data to draw.
          if (!data || typeof data !== 'object') throw documentKeyError('error.pdfImage', 'documentConversion');
          const png = await watch.race(pdfImageToPng(data));
          const key = newDocumentImageKey();
          images.push({ key, bytes: png, extension: 'png' });
          text += `\n\n![](document-image:${key})`;
          checkConvertedDocument({ content: [...pageTexts, text].join('\n\n'), images });
        }
        if (text.trim()) pageTexts.push(text);
      } finally {
        page.cleanup();
      }
      watch.check();
    }
  } catch (error) {
    if (error instanceof DocumentError) throw error;
    if (resourceFailure) throw resourceFailure;
    // A file pdf.js cannot read: its own description is all there is to say.
    throw new DocumentError(error instanceof Error ? error.message : String(error), 'documentConversion');
  } finally {
    const stopped = (() => {
      try {
        watch.check();
        return false;
      } catch {
        return true;
      }
    })();
    watch.dispose();
    if (stopped && ownThread()) {
      // The worker is gone: its destroy would wait for an answer that never comes.
      void task?.destroy().catch(() => undefined);
    } else {
      await task?.destroy().catch(() => undefined);
    }
    worker?.destroy();
  }
  const content = pageTexts.join('\n\n');
  if (!content.trim()) throw documentKeyError('error.pdfEmpty', 'emptyDocument');
  return { content, images };
}
