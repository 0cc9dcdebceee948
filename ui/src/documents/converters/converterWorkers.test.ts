// The converters' workers over a run of imports: each kind started once for the page's life and
// handed back clean, ended only when a conversion is cancelled or cannot finish. Each worker here
// runs its real script's work on this thread, behind a port that speaks as a worker does; pdf.js's
// own worker runs on this thread as pdf.js runs it where there are no threads (its port is the
// e2e's).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { EmbeddedPdfResources } from './pdfResources';
import { preflightPdf } from './pdfPreflight';
import { docxToHtml } from './docxMammoth';

let convertPdf: typeof import('./pdf').convertPdf;
let docxToMarkdown: typeof import('./docx').docxToMarkdown;

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const here = path.dirname(fileURLToPath(import.meta.url));
const pdfBytes = () => new Uint8Array(fs.readFileSync(path.join(ui, 'test-fixtures/pdf/groff-manual.pdf')));
const docxBytes = () => new Uint8Array(fs.readFileSync(path.join(here, 'fixtures/libreoffice-readme.docx')));

type Kind = 'preflight' | 'word';

/** One side of a worker's channel: what is posted arrives, copied, on the other side a turn later. */
class Port extends EventTarget {
  other!: Port;
  closed = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  postMessage(data: unknown): void {
    const target = this.other;
    queueMicrotask(() => {
      if (this.closed || target.closed) return;
      // A buffer is moved as the page moves it to a worker; the rest is copied.
      const event = new MessageEvent('message', { data: data instanceof ArrayBuffer ? data : structuredClone(data) });
      target.onmessage?.(event);
      target.dispatchEvent(event);
    });
  }
}

interface Made {
  kind: Kind;
  port: FakeWorker;
  terminated: boolean;
}

const made: Made[] = [];
/** When set, a worker takes its document and never answers (a body that takes too long). */
let hangs = false;

class FakeWorker extends Port {
  constructor(url: URL | string) {
    super();
    const name = String(url);
    const kind: Kind = name.includes('pdfPreflight.worker') ? 'preflight' : 'word';
    const inside = new Port();
    this.other = inside;
    inside.other = this;
    made.push({ kind, port: this, terminated: false });
    if (kind === 'preflight') {
      inside.onmessage = async ({ data }) => {
        if (hangs) return;
        await preflightPdf(data.bytes, data.limits).catch(() => undefined);
        inside.postMessage({ ok: true });
      };
    } else {
      inside.onmessage = async ({ data }) => {
        if (hangs) return;
        inside.postMessage(await docxToHtml(data));
      };
    }
  }

  terminate(): void {
    this.closed = true;
    this.other.closed = true;
    const entry = made.find((m) => m.port === this);
    if (entry) entry.terminated = true;
  }
}

const lastOf = (kind: Kind) => made.filter((m) => m.kind === kind).at(-1)!;

beforeAll(async () => {
  await initI18n('zh-CN');
  EmbeddedPdfResources.reader = async (url) => new Uint8Array(fs.readFileSync(path.join(ui, decodeURIComponent(new URL(url, 'file:///').pathname))));
  globalThis.DOMMatrix ??= class {} as never;
  globalThis.Path2D ??= class {} as never;
  const worker = 'pdfjs-dist/legacy/build/pdf.worker.mjs';
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ worker);
  (globalThis as { Worker?: unknown }).Worker = FakeWorker;
  // pdf.js takes its defaults for a browser only where it finds no Node.js: it is loaded as the
  // web view loads it.
  const versions = process.versions as Record<string, string | undefined>;
  versions.nw = 'test';
  try {
    ({ convertPdf } = await import('./pdf'));
  } finally {
    delete versions.nw;
  }
  ({ docxToMarkdown } = await import('./docx'));
});

afterEach(() => {
  hangs = false;
});

describe("the converters' workers", () => {
  it('serve a run of imports with one worker of each kind, ended by none and handed back clean', async () => {
    const texts = new Set<string>();
    for (let i = 0; i < 3; i += 1) {
      texts.add((await convertPdf(pdfBytes())).content);
      texts.add((await docxToMarkdown(docxBytes())).content);
      // What a conversion set on its worker goes with it: a kept handler would keep its results.
      for (const m of made) {
        expect(m.port.onmessage).toBeNull();
        expect(m.port.onerror).toBeNull();
      }
    }
    expect(texts.size).toBe(2);
    expect(made.map((m) => [m.kind, m.terminated])).toEqual([
      ['preflight', false],
      ['word', false],
    ]);
  }, 120_000);

  it('end the worker of a cancelled Word import; the next import starts a fresh one and converts as before', async () => {
    const before = (await convertPdf(pdfBytes())).content;
    const wordBefore = (await docxToMarkdown(docxBytes())).content;
    const start = made.length;
    const kept = { preflight: lastOf('preflight'), word: lastOf('word') };
    hangs = true;

    // A Word import cancelled while its worker still reads the body.
    const word = new AbortController();
    const pendingWord = docxToMarkdown(docxBytes(), { signal: word.signal });
    await new Promise((resolve) => setTimeout(resolve, 50));
    word.abort();
    await expect(pendingWord).rejects.toMatchObject({ code: 'importCancelled' });
    expect(kept.word.terminated).toBe(true);

    hangs = false;
    expect((await convertPdf(pdfBytes())).content).toBe(before);
    expect((await docxToMarkdown(docxBytes())).content).toBe(wordBefore);
    expect(kept.preflight.terminated).toBe(false);
    expect(made.slice(start).map((m) => [m.kind, m.terminated])).toEqual([['word', false]]);
  }, 120_000);

  it('give an import that overlaps another a worker of its own, ended after it', async () => {
    await docxToMarkdown(docxBytes());
    const start = made.length;
    const [a, b] = await Promise.all([docxToMarkdown(docxBytes()), docxToMarkdown(docxBytes())]);
    expect(a.content).toBe(b.content);
    expect(made.slice(start).map((m) => [m.kind, m.terminated])).toEqual([['word', true]]);
    expect(lastOf('word').terminated).toBe(true);
    expect(made.filter((m) => m.kind === 'word' && !m.terminated)).toHaveLength(1);
  }, 60_000);
});
