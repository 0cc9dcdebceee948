// The PDF preflight on a thread of its own: inflating a stream to its budget takes the page's
// thread for as long as it runs, and a preflight that overruns its time is ended with its worker.
import { PdfPreflightError, preflightPdf, type PdfPreflightLimits } from './pdfPreflight';

interface Request {
  bytes: Uint8Array;
  limits: PdfPreflightLimits;
}

self.onmessage = async (event: MessageEvent<Request>) => {
  try {
    await preflightPdf(event.data.bytes, event.data.limits);
    self.postMessage({ ok: true });
  } catch (error) {
    // Bytes this reader cannot follow are pdf.js's to judge; only a limit refuses here.
    self.postMessage(error instanceof PdfPreflightError ? { ok: false, refusal: error.refusal } : { ok: true });
  }
};
