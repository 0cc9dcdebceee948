import fs from 'node:fs';
import path from 'node:path';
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

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const blipParagraph = (attribute: string) =>
  `<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:docPr id="1" name="p"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip ${attribute}="rIdP"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`;

/** A package of the given parts beside the content types and the package's relationships. */
async function wordZip(parts: Record<string, string>): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/></Types>',
  );
  zip.file('_rels/.rels', `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`);
  for (const [name, data] of Object.entries(parts)) zip.file(name, data);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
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
      message: '文件已损坏或不是 Word 文档：无法读取其压缩包',
    });
  });

  // Each refusal names its reason rather than the bare "could not be converted".
  it.each([
    ['no body part', { 'word/other.xml': '<x/>' }, 'Word 文档中找不到正文部分'],
    ['a body that is not XML', { 'word/document.xml': `<w:document xmlns:w="${W}"><w:body><w:p></w:body>` }, 'Word 文档的内容已损坏（XML 无效）'],
    [
      'a picture missing from the package',
      {
        'word/document.xml': `<w:document xmlns:w="${W}" xmlns:r="${R}"><w:body><w:p><w:r><w:t>text</w:t></w:r></w:p>${blipParagraph('r:embed')}</w:body></w:document>`,
        'word/_rels/document.xml.rels': `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdP" Type="${R}/image" Target="media/gone.png"/></Relationships>`,
      },
      'Word 文档中的图片缺失或无法读取',
    ],
  ])('refuses a package with %s, saying why', async (_, parts, message) => {
    await expect(docxToMarkdown(await wordZip(parts))).rejects.toMatchObject({ message, code: 'documentConversion' });
  });

  it('imports the text around a linked picture and leaves the picture out', async () => {
    // What LibreOffice writes for a web page whose picture is a file beside it.
    const bytes = new Uint8Array(fs.readFileSync(path.join(__dirname, 'fixtures', 'linked-picture.docx')));
    await expect(docxToMarkdown(bytes)).resolves.toEqual({
      content: '# Linked picture page\n\nText before the picture.\n\nText after the picture.',
      images: [],
    });
    const linked = await wordZip({
      'word/document.xml': `<w:document xmlns:w="${W}" xmlns:r="${R}"><w:body><w:p><w:r><w:t>before</w:t></w:r></w:p>${blipParagraph('r:link')}<w:p><w:r><w:t>after</w:t></w:r></w:p></w:body></w:document>`,
      'word/_rels/document.xml.rels': `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdP" Type="${R}/image" Target="https://pictures.test/p.png" TargetMode="External"/></Relationships>`,
    });
    await expect(docxToMarkdown(linked)).resolves.toEqual({ content: 'before\n\nafter', images: [] });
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
