import JSZip from 'jszip';
import { Document, ImageRun, Packer, Paragraph, Table, TableCell, TableRow, TextRun } from 'docx';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { docxToMarkdown } from './docx';

beforeAll(async () => {
  await initI18n('zh-CN');
});

const PNG_1x1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

async function docx(children: (Paragraph | Table)[]): Promise<Uint8Array> {
  return new Uint8Array(await Packer.toArrayBuffer(new Document({ sections: [{ children }] })));
}

const cell = (...runs: TextRun[]) => new TableCell({ children: [new Paragraph({ children: runs })] });

describe('docxToMarkdown', () => {
  it('makes every table a pipe table with its first row as the header', async () => {
    const bytes = await docx([
      new Paragraph({ children: [new TextRun('before')] }),
      new Table({
        rows: [
          new TableRow({ children: [cell(new TextRun('a|b')), cell(new TextRun('one'), new TextRun({ text: 'two', break: 1 }))] }),
          new TableRow({ children: [cell(new TextRun('x')), cell(new TextRun('y'))] }),
        ],
      }),
    ]);
    const { content, images } = await docxToMarkdown(bytes);
    expect(images).toEqual([]);
    // A line break is turndown's two spaces and a line feed; the line feed becomes <br>.
    expect(content).toBe('before\n\n| a\\|b | one  <br>two |\n| --- | --- |\n| x | y |');
  });

  it('carries pictures as document images in order', async () => {
    const bytes = await docx([
      new Paragraph({ children: [new ImageRun({ type: 'png', data: PNG_1x1, transformation: { width: 10, height: 10 } })] }),
      new Paragraph({ children: [new ImageRun({ type: 'png', data: PNG_1x1, transformation: { width: 10, height: 10 } })] }),
    ]);
    const { content, images } = await docxToMarkdown(bytes);
    expect(images.map((image) => image.extension)).toEqual(['png', 'png']);
    for (const image of images) {
      expect(image.key).toMatch(/^image-[0-9a-f]{32}$/);
      expect(content).toContain(`](document-image:${image.key})`);
      expect(Array.from(image.bytes)).toEqual(Array.from(PNG_1x1));
    }
  });

  it('refuses an EMF picture naming its content type', async () => {
    const bytes = await docx([
      new Paragraph({ children: [new ImageRun({ type: 'png', data: PNG_1x1, transformation: { width: 10, height: 10 } })] }),
    ]);
    const zip = await JSZip.loadAsync(bytes);
    const media = Object.keys(zip.files).find((name) => name.startsWith('word/media/'))!;
    const emf = media.replace(/\.png$/, '.emf');
    zip.file(emf, await zip.file(media)!.async('uint8array'));
    zip.remove(media);
    const rels = 'word/_rels/document.xml.rels';
    zip.file(rels, (await zip.file(rels)!.async('string')).replaceAll(media.slice('word/'.length), emf.slice('word/'.length)));
    const types = (await zip.file('[Content_Types].xml')!.async('string')).replace(
      '<Default ',
      '<Default Extension="emf" ContentType="image/x-emf"/><Default ',
    );
    zip.file('[Content_Types].xml', types);
    const patched = await zip.generateAsync({ type: 'uint8array' });
    await expect(docxToMarkdown(patched)).rejects.toMatchObject({
      message: '无法转换文档图片：image/x-emf',
      code: 'documentConversion',
    });
  });

  it('refuses bytes that are no Word document', async () => {
    await expect(docxToMarkdown(new TextEncoder().encode('PK not a zip'))).rejects.toMatchObject({
      message: 'Word 文档转换失败',
    });
  });
});

describe('turndown in pieces', () => {
  // Blocks of every kind mammoth writes, inline runs and pictures between them, long enough to be cut.
  function mammothLikeHtml(blocks: number): string {
    const kinds = [
      (i: number) => `<h${(i % 6) + 1}>Heading ${i} &amp; more</h${(i % 6) + 1}>`,
      (i: number) => `<p>Paragraph ${i} with <strong>bold</strong>, <em>em</em>, a <a href="https://x.test/?a=1&amp;b=2">link</a> and 1. a start</p>`,
      (i: number) => `<p>1. looks like a list ${i}<br />second line</p>`,
      (i: number) => `<ul><li>one ${i}<ul><li>nested</li></ul></li><li>two</li></ul>`,
      (i: number) => `<ol><li>first ${i}</li><li>second</li></ol>`,
      (i: number) => `<table><tr><td><p>a|${i}</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td><td><p>d</p></td></tr></table>`,
      (i: number) => `<p><img src="document-image:image-${i}" /></p>`,
      () => `<p></p>`,
      () => `<p>  # not a heading *star* _under_ [box] \`tick\` \\ 1. x  &amp; &lt;tag&gt;\n\tend   </p>`,
      () => `<p>- dash</p><p>+ plus</p><p>=== rule</p><p>&gt; quote</p><p>~~~ fence</p><p>12. twelve</p><p>   </p>`,
      (i: number) => `<p>${'long plain words '.repeat(200)}${i}</p>`,
      (i: number) => `<blockquote><p>quoted ${i}</p></blockquote>`,
    ];
    return Array.from({ length: blocks }, (_, i) => kinds[i % kinds.length](i)).join('');
  }

  it('gives the Markdown turndown gives the whole', async () => {
    const { createDocxTurndown, turndownInPieces, topLevelPieces } = await import('./docx');
    const { wordPieces } = await import('./docxMammoth');
    for (const blocks of [1, 9, 12, 400, 1500]) {
      const html = mammothLikeHtml(blocks);
      expect(topLevelPieces(html).join('')).toBe(html);
      const whole = createDocxTurndown().turndown(html);
      expect(await turndownInPieces(createDocxTurndown(), html), `${blocks} blocks`).toBe(whole);
      // Plain paragraphs written by the worker, the rest by turndown.
      expect(await turndownInPieces(createDocxTurndown(), wordPieces(html)), `${blocks} blocks in worker pieces`).toBe(whole);
    }
  }, 60_000);

  it('cuts only between top-level elements', async () => {
    const { topLevelPieces } = await import('./docx');
    expect(topLevelPieces('<p>a<br />b</p><table><tr><td><p>x</p></td></tr></table><p><img src="a" /></p>')).toEqual([
      '<p>a<br />b</p>',
      '<table><tr><td><p>x</p></td></tr></table>',
      '<p><img src="a" /></p>',
    ]);
  });

  it('ends its worker and its time limit when the import is cancelled', async () => {
    const bytes = await docx([new Paragraph({ children: [new TextRun('text')] })]);
    const workers: { terminated: boolean }[] = [];
    vi.stubGlobal(
      'Worker',
      class {
        terminated = false;
        onmessage: unknown = null;
        onerror: unknown = null;
        constructor() {
          workers.push(this);
        }
        // A worker still busy with the document: it never answers.
        postMessage() {}
        terminate() {
          this.terminated = true;
        }
      },
    );
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const controller = new AbortController();
      const converting = docxToMarkdown(bytes, { signal: controller.signal });
      await vi.waitFor(() => expect(workers).toHaveLength(1));
      expect(vi.getTimerCount()).toBe(1);
      controller.abort();
      await expect(converting).rejects.toMatchObject({ code: 'importCancelled' });
      expect(workers[0].terminated).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
