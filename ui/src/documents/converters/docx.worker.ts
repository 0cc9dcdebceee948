// mammoth on a thread of its own: a body of many mebibytes is read as XML into a tree and written
// out as HTML, seconds of work that would freeze the page.
import { docxToHtml } from './docxMammoth';

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  const answer = await docxToHtml(event.data);
  const transfer = answer.ok ? answer.images.map((image) => (image.bytes as Uint8Array).buffer as ArrayBuffer) : [];
  self.postMessage(answer, { transfer });
};
