// Test stand-ins for the Markdown worker: one that runs the real engine in this thread (answers
// come later, as a worker's would), one that the test answers by hand.
import rehypeKatex from 'rehype-katex';
import { katexOptions } from '../markdown/pipeline';
import type { FromWorker, ToWorker, WorkerLike } from '../markdown/protocol';
import { MarkdownEngine } from '../markdown/workerEngine';

/** Runs the worker's engine in-process; messages cross as copies, each in a task of its own. */
export class EngineWorker implements WorkerLike {
  onmessage: ((event: { data: FromWorker }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  terminated = false;
  readonly received: ToWorker[] = [];
  private readonly engine = new MarkdownEngine({
    post: (message) => {
      const copy = structuredClone(message);
      setTimeout(() => {
        if (!this.terminated) this.onmessage?.({ data: copy });
      }, 0);
    },
    loadKatex: async () => [rehypeKatex, katexOptions],
    now: () => performance.now(),
    pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
  });

  constructor() {
    setTimeout(() => this.onmessage?.({ data: { type: 'ready' } }), 0);
  }

  postMessage(message: ToWorker): void {
    this.received.push(structuredClone(message));
    const copy = structuredClone(message);
    setTimeout(() => {
      if (!this.terminated) this.engine.receive(copy);
    }, 0);
  }

  terminate(): void {
    this.terminated = true;
  }
}

/** A worker the test speaks for: it records what the page sends and answers when told. */
export class ScriptedWorker implements WorkerLike {
  onmessage: ((event: { data: FromWorker }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  terminated = false;
  readonly received: ToWorker[] = [];

  postMessage(message: ToWorker): void {
    this.received.push(message);
  }

  terminate(): void {
    this.terminated = true;
  }

  answer(message: FromWorker): void {
    if (!this.terminated) this.onmessage?.({ data: message });
  }

  renders() {
    return this.received.filter((message) => message.type === 'render');
  }
}
