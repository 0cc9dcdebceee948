import mammoth from 'mammoth/mammoth.browser.js';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { docxToMarkdown } from './docx';
import { checkDocxPackage, readZipDirectory } from './docxPackage';

beforeAll(async () => {
  await initI18n('zh-CN');
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function deflateRaw(parts: Iterable<Uint8Array<ArrayBuffer>>): Promise<Uint8Array> {
  const stream = new CompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const written = (async () => {
    for (const part of parts) await writer.write(part);
    await writer.close();
  })();
  const out = new Uint8Array(await new Response(stream.readable).arrayBuffer());
  await written;
  return out;
}

interface Part {
  name: string;
  // Repeated `times` times; `declared` replaces the true size in both headers.
  data: Uint8Array<ArrayBuffer> | string;
  times?: number;
  declared?: number;
}

/** A ZIP written by hand, so that a test can make it declare what it likes. */
async function zip(parts: Part[]): Promise<Uint8Array> {
  const enc = new TextEncoder();
  const locals: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const part of parts) {
    const chunk = typeof part.data === 'string' ? enc.encode(part.data) : part.data;
    const times = part.times ?? 1;
    const packed = await deflateRaw(Array.from({ length: times }, () => chunk));
    const size = part.declared ?? chunk.length * times;
    const name = enc.encode(part.name);
    const header = (signature: number, length: number) => {
      const out = new Uint8Array(length + name.length);
      const view = new DataView(out.buffer);
      view.setUint32(0, signature, true);
      return { out, view };
    };
    const local = header(0x04034b50, 30);
    local.view.setUint16(8, 8, true);
    local.view.setUint32(18, packed.length, true);
    local.view.setUint32(22, size, true);
    local.view.setUint16(26, name.length, true);
    local.out.set(name, 30);
    const dir = header(0x02014b50, 46);
    dir.view.setUint16(10, 8, true);
    dir.view.setUint32(20, packed.length, true);
    dir.view.setUint32(24, size, true);
    dir.view.setUint16(28, name.length, true);
    dir.view.setUint32(42, offset, true);
    dir.out.set(name, 46);
    locals.push(local.out, packed);
    central.push(dir.out);
    offset += local.out.length + packed.length;
  }
  const directorySize = central.reduce((sum, c) => sum + c.length, 0);
  const end = new Uint8Array(22);
  const view = new DataView(end.buffer);
  view.setUint32(0, 0x06054b50, true);
  view.setUint16(8, parts.length, true);
  view.setUint16(10, parts.length, true);
  view.setUint32(12, directorySize, true);
  view.setUint32(16, offset, true);
  const all = [...locals, ...central, end];
  const out = new Uint8Array(all.reduce((sum, a) => sum + a.length, 0));
  let at = 0;
  for (const a of all) {
    out.set(a, at);
    at += a.length;
  }
  return out;
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const PNG_1x1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

/** A minimal Word package: `body` is the inside of w:body, `pictures` the media parts. */
async function wordPackage({
  body = '<w:p><w:r><w:t>hello</w:t></w:r></w:p>',
  pictures = [] as Part[],
  document = null as Part | null,
  relationships = null as string | null,
}) {
  const rels =
    relationships ??
    pictures.map((p, i) => `<Relationship Id="rIdP${i}" Type="${R}/image" Target="${p.name.slice('word/'.length)}"/>`).join('');
  return zip([
    {
      name: '[Content_Types].xml',
      data: '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    },
    {
      name: '_rels/.rels',
      data: `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`,
    },
    {
      name: 'word/_rels/document.xml.rels',
      data: `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels}</Relationships>`,
    },
    document ?? { name: 'word/document.xml', data: `<?xml version="1.0"?><w:document ${W}><w:body>${body}</w:body></w:document>` },
    ...pictures,
  ]);
}

const MiB = 1024 * 1024;
const zeros = new Uint8Array(MiB);
// About 1 MiB of paragraphs, repeated to make a body of the size wanted.
const paragraph = new TextEncoder().encode('<w:p><w:r><w:t>abcdefghijklmnopqrstuvwxyz 0123456789</w:t></w:r></w:p>'.repeat(14_000));
const emptyParagraphs = new TextEncoder().encode('<w:p/>'.repeat(170_000));
const documentOf = (inner: Uint8Array<ArrayBuffer>, times: number, declared?: number): Part => ({
  name: 'word/document.xml',
  data: inner,
  times,
  declared,
});

describe('DOCX package sizes', () => {
  // Each of these is refused from what the package declares, or from inflating a part up to its
  // declared size, before mammoth is handed the file.
  it.each([
    ['a body that declares 100 MB', () => wordPackage({ document: documentOf(paragraph, 100) }), '转换后的正文超过 16 MiB'],
    ['a body of markup alone over 16 MiB', () => wordPackage({ document: documentOf(emptyParagraphs, 17) }), '转换后的正文超过 16 MiB'],
    ['a body that declares 1 KB and holds 50 MB', () => wordPackage({ document: documentOf(paragraph, 50, 1000) }), '转换后的正文超过 16 MiB'],
    [
      'a picture that declares 1 GiB',
      () => wordPackage({ pictures: [{ name: 'word/media/big.png', data: zeros, declared: 1024 * MiB }] }),
      '文档图片超过 20 MiB',
    ],
    [
      'a picture that declares 68 bytes and holds 30 MiB',
      () => wordPackage({ pictures: [{ name: 'word/media/big.png', data: zeros, times: 30, declared: 68 }] }),
      '文档图片超过 20 MiB',
    ],
    [
      'a 1 GiB picture behind a relationship of another type',
      () =>
        wordPackage({
          pictures: [{ name: 'word/media/big.png', data: zeros, declared: 1024 * MiB }],
          relationships: `<Relationship Id="rId9" Type="${R}/oleObject" Target="media/big.png"/>`,
        }),
      '文档图片超过 20 MiB',
    ],
    [
      'a 1 GiB picture named with a character reference',
      () =>
        wordPackage({
          pictures: [{ name: 'word/media/big.png', data: zeros, declared: 1024 * MiB }],
          relationships: `<Relationship Id="rId9" Type="${R}/image" Target="media/&#x62;ig.png"/>`,
        }),
      '文档图片超过 20 MiB',
    ],
    [
      '5,000 one-pixel pictures',
      () => wordPackage({ pictures: Array.from({ length: 5000 }, (_, i) => ({ name: `word/media/p${i}.png`, data: PNG_1x1 })) }),
      '文档图片超过限制（单张 20 MiB、合计 64 MiB、200 张）',
    ],
    [
      'four 19 MiB pictures',
      () => wordPackage({ pictures: Array.from({ length: 4 }, (_, i) => ({ name: `word/media/p${i}.png`, data: zeros, times: 19 })) }),
      '文档图片超过限制（单张 20 MiB、合计 64 MiB、200 张）',
    ],
  ])('refuses %s before mammoth reads it', async (_, make, message) => {
    const bytes = await make();
    const convert = vi.spyOn(mammoth, 'convertToHtml');
    await expect(docxToMarkdown(bytes)).rejects.toMatchObject({ message, code: 'documentTooLarge' });
    expect(convert).not.toHaveBeenCalled();
  }, 30_000);

  it('passes a package at the limits: 200 pictures and a body of 16 MiB less its neighbours', async () => {
    const pictures = Array.from({ length: 200 }, (_, i) => ({ name: `word/media/p${i}.png`, data: PNG_1x1 }));
    await expect(checkDocxPackage(await wordPackage({ pictures }))).resolves.toBeUndefined();
    // A large part mammoth never reads (an embedded object) is no picture.
    const embedded = { name: 'word/embeddings/object.bin', data: zeros, times: 30 };
    const objectRel = `<Relationship Id="rIdO" Type="${R}/oleObject" Target="embeddings/object.bin"/>`;
    await expect(checkDocxPackage(await wordPackage({ pictures: [embedded], relationships: objectRel }))).resolves.toBeUndefined();
    const small = await wordPackage({});
    const entries = readZipDirectory(small);
    const others = [...entries.values()].filter((e) => e.name !== 'word/document.xml').reduce((s, e) => s + e.size, 0);
    const exact = new Uint8Array(16 * MiB - others).fill(0x20);
    await expect(checkDocxPackage(await wordPackage({ document: { name: 'word/document.xml', data: exact } }))).resolves.toBeUndefined();
    const over = new Uint8Array(16 * MiB - others + 1).fill(0x20);
    await expect(checkDocxPackage(await wordPackage({ document: { name: 'word/document.xml', data: over } }))).rejects.toMatchObject({
      message: '转换后的正文超过 16 MiB',
    });
  }, 30_000);

  it('converts a small package with its picture', async () => {
    const body = `<w:p><w:r><w:t>text</w:t></w:r><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:docPr id="1" name="p"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip xmlns:r="${R}" r:embed="rIdP0"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`;
    const result = await docxToMarkdown(await wordPackage({ body, pictures: [{ name: 'word/media/p.png', data: PNG_1x1 }] }));
    expect(result.content).toContain('text');
    expect(result.images).toHaveLength(1);
    expect(Array.from(result.images[0].bytes)).toEqual(Array.from(PNG_1x1));
  });

  it.each([
    ['no end record', () => Promise.resolve(new TextEncoder().encode('PK\u0003\u0004 not a zip'))],
    [
      'two entries of one name',
      async () => {
        const bytes = await zip([
          { name: 'word/document.xml', data: 'a' },
          { name: 'word/document.xml', data: 'b' },
        ]);
        return bytes;
      },
    ],
  ])('refuses a package with %s as no Word document', async (_, make) => {
    await expect(checkDocxPackage(await make())).rejects.toMatchObject({ message: '文件已损坏或不是 Word 文档：无法读取其压缩包' });
  });
});
