// The pixel limit of PDF pictures, held by pdf.js's worker against each picture's declared width
// and height before it decodes the picture: a small file can declare a picture of billions of
// pixels, and decoding it first would take the memory that the limit is there to spare.
import { MAX_PDF_IMAGE_PIXELS, documentKeyError, type DocumentError } from '../documentError';

/** Options of `getDocument` that make the worker refuse a picture over the limit undecoded. */
export const PDF_IMAGE_LIMITS = { maxImageSize: MAX_PDF_IMAGE_PIXELS } as const;

// The worker's words when it refuses such a picture (stopAtErrors makes it an error, not a skip).
const WORKER_REFUSAL = 'Image exceeded maximum allowed size';

/** The import's own refusal for the worker's, else null. */
export function pdfImageLimitError(error: unknown): DocumentError | null {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (!message.includes(WORKER_REFUSAL)) return null;
  return documentKeyError('error.pdfImageTooLarge', 'documentTooLarge');
}

interface OperatorListStreams {
  sendWithStream(action: string, ...rest: unknown[]): ReadableStream<unknown>;
}

/**
 * pdf.js ends a page's operator list quietly where its worker failed, and hands the part before
 * the failure on as the whole; the worker's reason is seen here on its way, so that a refused
 * picture refuses the import instead of leaving the rest of its page out. `check` throws the
 * refusal once one was seen.
 */
export function watchPdfImageLimit(pdf: unknown): { check(): void } {
  let refusal: DocumentError | null = null;
  const handler = (pdf as { _transport?: { messageHandler?: OperatorListStreams } })._transport?.messageHandler;
  if (handler && typeof handler.sendWithStream === 'function') {
    const send = handler.sendWithStream.bind(handler);
    handler.sendWithStream = (action, ...rest) => {
      const stream = send(action, ...rest);
      if (action !== 'GetOperatorList') return stream;
      const getReader = stream.getReader.bind(stream) as () => ReadableStreamDefaultReader<unknown>;
      (stream as { getReader: () => ReadableStreamDefaultReader<unknown> }).getReader = () => {
        const reader = getReader();
        const read = reader.read.bind(reader);
        reader.read = () =>
          read().catch((reason: unknown) => {
            refusal ??= pdfImageLimitError(reason);
            throw reason;
          });
        return reader;
      };
      return stream;
    };
  }
  return {
    check() {
      if (refusal) throw refusal;
    },
  };
}
