// The preview's Markdown worker: parses off the page's main thread, so no note can keep the page
// from answering. The page ends it when one parse runs past its hard limit.
import { katexOptions } from './pipeline';
import type { FromWorker, ToWorker } from './protocol';
import { MarkdownEngine } from './workerEngine';

const scope = self as unknown as {
  postMessage(message: FromWorker): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
};

// A pause lets queued messages in; a timer would be clamped to some milliseconds once nested, and a
// large note takes a thousand pauses.
const wake = new MessageChannel();
let waiting: (() => void)[] = [];
wake.port1.onmessage = () => {
  const resumed = waiting;
  waiting = [];
  for (const resume of resumed) resume();
};

const engine = new MarkdownEngine({
  post: (message) => scope.postMessage(message),
  // KaTeX is large and most notes hold no formula: it is loaded for the first piece that may.
  loadKatex: async () => {
    const module = await import('rehype-katex');
    return [module.default, katexOptions];
  },
  now: () => performance.now(),
  pause: () =>
    new Promise((resolve) => {
      waiting.push(resolve);
      wake.port2.postMessage(0);
    }),
});

scope.onmessage = (event) => engine.receive(event.data);
scope.postMessage({ type: 'ready' });
