import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { convertPdf } from './pdf';

beforeAll(async () => {
  await initI18n('zh-CN');
  // pdf.js runs its worker's code on this thread when the worker module is already loaded.
  const worker = 'pdfjs-dist/legacy/build/pdf.worker.mjs';
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ worker);
});

async function deflate(data: Uint8Array<ArrayBuffer>, times: number): Promise<Uint8Array> {
  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const written = (async () => {
    for (let i = 0; i < times; i += 1) await writer.write(data);
    await writer.close();
  })();
  const out = new Uint8Array(await new Response(stream.readable).arrayBuffer());
  await written;
  return out;
}

/** One page of text that paints one grey picture of the given size (its pixels all zero). */
async function pdfWithPicture(width: number, height: number): Promise<Uint8Array> {
  const row = new Uint8Array(width);
  const pixels = await deflate(row, height);
  const enc = new TextEncoder();
  const content = enc.encode('BT /F1 12 Tf 50 780 Td (A page with a picture) Tj ET q 100 0 0 100 50 600 cm /Im0 Do Q');
  const objects: Uint8Array[][] = [
    [enc.encode('<< /Type /Catalog /Pages 2 0 R >>')],
    [enc.encode('<< /Type /Pages /Kids [3 0 R] /Count 1 >>')],
    [enc.encode('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>')],
    [enc.encode(`<< /Length ${content.length} >>\nstream\n`), content, enc.encode('\nendstream')],
    [enc.encode('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')],
    [
      enc.encode(
        `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${pixels.length} >>\nstream\n`,
      ),
      pixels,
      enc.encode('\nendstream'),
    ],
  ];
  const parts: Uint8Array[] = [enc.encode('%PDF-1.4\n')];
  let length = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((pieces, i) => {
    offsets.push(length);
    for (const piece of [enc.encode(`${i + 1} 0 obj\n`), ...pieces, enc.encode('\nendobj\n')]) {
      parts.push(piece);
      length += piece.length;
    }
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(enc.encode(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`));
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe('PDF picture sizes', () => {
  it('refuses a picture that declares 20000 × 20000 pixels without decoding it', async () => {
    await expect(convertPdf(await pdfWithPicture(20000, 20000))).rejects.toMatchObject({
      message: 'PDF 图片尺寸过大',
      code: 'documentTooLarge',
    });
  }, 60_000);
});
