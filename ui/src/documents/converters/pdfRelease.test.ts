// What a PDF import leaves in the page once it is over: nothing of the document's own.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { layoutPdfPageText, type PdfTextItem } from './pdfLayout';
import { EmbeddedPdfResources } from './pdfResources';

let convertPdf: typeof import('./pdf').convertPdf;

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const fixtures = path.join(ui, 'test-fixtures/pdf');

/** The page texts as pdf.js gives them with the fonts it would draw with (system fonts, faces). */
async function referenceText(data: Uint8Array): Promise<string> {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  const pdf = await pdfjs.getDocument({ data, useSystemFonts: true, isEvalSupported: false, verbosity: 0 }).promise;
  try {
    const texts: string[] = [];
    for (let n = 1; n <= pdf.numPages; n += 1) {
      const content = await (await pdf.getPage(n)).getTextContent();
      texts.push(layoutPdfPageText(content.items.filter((item) => 'str' in item) as PdfTextItem[]));
    }
    return texts.filter((text) => text.trim()).join('\n\n');
  } finally {
    await pdf.destroy();
  }
}

beforeAll(async () => {
  await initI18n('zh-CN');
  // pdf.js runs its worker's code on this thread when the worker module is already loaded.
  const worker = 'pdfjs-dist/legacy/build/pdf.worker.mjs';
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ worker);
  // The embedded standard fonts, read as the page reads them from the interface's assets.
  EmbeddedPdfResources.reader = async (url) => new Uint8Array(fs.readFileSync(path.join(ui, decodeURIComponent(new URL(url, 'file:///').pathname))));
  // pdf.js takes its defaults for a browser only where it finds no Node.js (it skips the font
  // faces under Node.js by default): it is loaded as the web view loads it.
  const versions = process.versions as Record<string, string | undefined>;
  versions.nw = 'test';
  // Drawing classes a browser has and this test's document lacks; nothing here draws.
  globalThis.DOMMatrix ??= class {} as never;
  globalThis.Path2D ??= class {} as never;
  try {
    ({ convertPdf } = await import('./pdf'));
  } finally {
    delete versions.nw;
  }
});
afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(document, 'fonts');
});

describe('a PDF import', () => {
  it.each(['groff-manual.pdf', 'libreoffice-manual.pdf', 'tex-manual.pdf'])(
    'reads %s leaving nothing behind: no font face made in the page, no listener on the caller\'s signal',
    async (name) => {
      // The page's font set as the web view has it: pdf.js adds the document's fonts to it to draw.
      const added: unknown[] = [];
      const made = vi.fn();
      vi.stubGlobal(
        'FontFace',
        class {
          readonly loaded = Promise.resolve(this);
          constructor(...args: unknown[]) {
            made(...args);
          }
          load() {
            return this.loaded;
          }
        },
      );
      Object.defineProperty(document, 'fonts', {
        configurable: true,
        value: { add: (face: unknown) => added.push(face), delete: () => true },
      });
      const bytes = new Uint8Array(fs.readFileSync(path.join(fixtures, name)));
      // The caller's signal, which outlives the conversion: nothing of it may stay listening.
      const controller = new AbortController();
      const listening = new Set<unknown>();
      const add = controller.signal.addEventListener.bind(controller.signal);
      const remove = controller.signal.removeEventListener.bind(controller.signal);
      controller.signal.addEventListener = ((type: string, listener: unknown, options?: unknown) => {
        listening.add(listener);
        add(type, listener as never, options as never);
      }) as never;
      controller.signal.removeEventListener = ((type: string, listener: unknown, options?: unknown) => {
        listening.delete(listener);
        remove(type, listener as never, options as never);
      }) as never;
      const converted = await convertPdf(bytes.slice(), { signal: controller.signal });
      expect(listening.size).toBe(0);
      // The same text as with the fonts pdf.js would draw with.
      expect(converted.content.length).toBeGreaterThan(200);
      expect(converted.content).toBe(await referenceText(bytes));
      expect(made).not.toHaveBeenCalled();
      expect(added).toEqual([]);
    },
    60_000,
  );
});
