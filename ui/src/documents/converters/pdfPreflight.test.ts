// The PDF preflight against files made to cost far more than they weigh: masks and soft masks of a
// small picture, pictures of patterns, forms and object streams, inline pictures, streams that
// inflate past their budget and pages that share one large stream; and the typeset fixtures,
// which must pass.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { convertPdf } from './pdf';
import { PdfPreflightError, preflightPdf, type PdfPreflightRefusal } from './pdfPreflight';

const LIMITS = { imagePixels: 40_000_000, streamBytes: 32 << 20, totalBytes: 256 << 20, contentBytes: 32 << 20 };

type Part = string | Buffer;

/** A PDF of the given objects (numbered from 1; object 1 the catalog) with a true cross-reference table. */
function pdfOf(objects: Part[][]): Uint8Array {
  const parts: Buffer[] = [Buffer.from('%PDF-1.7\n', 'latin1')];
  let length = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    const body = Buffer.concat(object.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : p)));
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), body, Buffer.from('\nendobj\n', 'latin1')]);
    offsets.push(length);
    length += chunk.length;
    parts.push(chunk);
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return new Uint8Array(Buffer.concat(parts));
}

function stream(dict: string, data: Buffer, flate = true): Part[] {
  const body = flate ? zlib.deflateSync(data) : data;
  return [`<< ${dict}${flate ? ' /Filter /FlateDecode' : ''} /Length ${body.length} >>\nstream\n`, body, '\nendstream'];
}

/** Zeros inflating to `size` bytes. */
function deflatedZeros(size: number): Buffer {
  return zlib.deflateSync(Buffer.alloc(size), { level: 9 });
}

const TEXT = 'BT /F1 12 Tf 50 780 Td (A page) Tj ET';

/** Catalog, pages, one page with the content and resources given, a font; then `extra` objects from 6 on. */
function onePage(content: string, resources: string, extra: Part[][]): Uint8Array {
  return pdfOf([
    ['<< /Type /Catalog /Pages 2 0 R >>'],
    ['<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
    [`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> ${resources} >> >>`],
    stream('', Buffer.from(content, 'latin1')),
    ['<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'],
    ...extra,
  ]);
}

const onePixel = (more: string) => stream(`/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8${more}`, Buffer.alloc(1));
const grey = (w: number, h: number, more = '') =>
  stream(`/Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8${more}`, Buffer.alloc(16));

function sharedStreamPages(pages: number, streamBytes: number): Uint8Array {
  const kids = Array.from({ length: pages }, (_, i) => `${i + 5} 0 R`).join(' ');
  const line = Buffer.from(`${TEXT}\n`, 'latin1');
  const text = Buffer.concat(Array.from({ length: Math.ceil(streamBytes / line.length) }, () => line));
  return pdfOf([
    ['<< /Type /Catalog /Pages 2 0 R >>'],
    [`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`],
    stream('', text),
    ['<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'],
    ...Array.from({ length: pages }, () => [
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> >>',
    ]),
  ]);
}

/** An image dictionary kept in an object stream, as PDF 1.5 writers keep small objects. */
function imageInObjectStream(): Uint8Array {
  const kept = '<< /Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceGray /BitsPerComponent 8 >>';
  const header = '7 0 ';
  return onePage(TEXT, '', [stream(`/Type /ObjStm /N 1 /First ${header.length}`, Buffer.from(header + kept, 'latin1'))]);
}

async function refusal(bytes: Uint8Array): Promise<PdfPreflightRefusal | null> {
  try {
    await preflightPdf(bytes, LIMITS);
    return null;
  } catch (error) {
    if (error instanceof PdfPreflightError) return error.refusal;
    throw error;
  }
}

describe('preflightPdf', () => {
  it('refuses each hostile file by the limit it breaks, and passes sound ones', async () => {
    const cases: [string, Uint8Array, PdfPreflightRefusal | null][] = [
      ['a 1x1 picture with a 20000x20000 soft mask', onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [onePixel(' /SMask 7 0 R'), grey(20000, 20000)]), 'imageTooLarge'],
      ['a 1x1 picture with a 40000x40000 soft mask', onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [onePixel(' /SMask 7 0 R'), grey(40000, 40000)]), 'imageTooLarge'],
      ['a stencil mask of 20000x20000', onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [onePixel(' /Mask 7 0 R'), stream('/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ImageMask true', Buffer.alloc(16))]), 'imageTooLarge'],
      ['a soft mask whose size is an indirect number', onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [onePixel(' /SMask 7 0 R'), stream('/Subtype /Image /Width 8 0 R /Height 8 0 R /ColorSpace /DeviceGray /BitsPerComponent 8', Buffer.alloc(16)), ['20000']]), 'imageTooLarge'],
      ['a pattern painting a large picture', onePage(`${TEXT} /Pattern cs /P0 scn 0 0 100 100 re f`, '/Pattern << /P0 6 0 R >>', [stream('/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << /XObject << /Im0 7 0 R >> >>', Buffer.from('/Im0 Do')), grey(9000, 9000)]), 'imageTooLarge'],
      ['an inline picture of 20000x20000', onePage(`${TEXT} q 10 0 0 10 50 600 cm BI /W 20000 /H 20000 /CS /G /BPC 8 ID \0 EI Q`, '', []), 'imageTooLarge'],
      ['an inline picture in a form', onePage(`${TEXT} /Fm0 Do`, '/XObject << /Fm0 6 0 R >>', [stream('/Type /XObject /Subtype /Form /BBox [0 0 10 10]', Buffer.from('BI /Width 7000 /Height 7000 /ColorSpace /DeviceGray /BitsPerComponent 8 ID \0 EI'))]), 'imageTooLarge'],
      ['a picture kept in an object stream', imageInObjectStream(), 'imageTooLarge'],
      ['a content stream inflating to 40 MiB', onePage(TEXT, '', [stream('/Filter /FlateDecode', deflatedZeros(40 << 20), false)]), 'streamTooLarge'],
      ['500 pages sharing one 100 KB stream', sharedStreamPages(500, 100_000), 'contentTooLarge'],
      ['a picture at the limit', onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [grey(8000, 5000)]), null],
      ['500 pages sharing one small stream', sharedStreamPages(500, 2000), null],
      ['a one-page letter', onePage(TEXT, '', []), null],
    ];
    for (const [what, bytes, want] of cases) {
      expect(await refusal(bytes), what).toBe(want);
    }
  }, 120_000);

  it('passes the typeset fixtures', async () => {
    const folder = path.resolve(__dirname, '../../../test-fixtures/pdf');
    for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.pdf'))) {
      expect(await refusal(new Uint8Array(fs.readFileSync(path.join(folder, name)))), name).toBeNull();
    }
  }, 60_000);
});

describe('convertPdf refuses what the preflight refuses', () => {
  beforeAll(async () => {
    await initI18n('zh-CN');
    const worker = 'pdfjs-dist/legacy/build/pdf.worker.mjs';
    (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ worker);
  });

  it('with the import texts and codes', async () => {
    const softMask = onePage(`${TEXT} q 10 0 0 10 50 600 cm /Im0 Do Q`, '/XObject << /Im0 6 0 R >>', [onePixel(' /SMask 7 0 R'), grey(40000, 40000)]);
    await expect(convertPdf(softMask)).rejects.toMatchObject({ message: 'PDF 图片尺寸过大', code: 'documentTooLarge' });
    await expect(convertPdf(sharedStreamPages(500, 100_000))).rejects.toMatchObject({
      message: 'PDF 页面内容合计超过 32 MiB，无法导入',
      code: 'documentTooLarge',
    });
  }, 60_000);

  it('ends when cancelled, with the cancel code', async () => {
    const abort = new AbortController();
    const converting = convertPdf(sharedStreamPages(20, 2000), {
      signal: abort.signal,
      onProgress: ({ page }) => {
        if (page === 3) abort.abort();
      },
    });
    await expect(converting).rejects.toMatchObject({ code: 'importCancelled', message: '已取消导入' });
  }, 60_000);
});
