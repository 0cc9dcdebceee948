// Document fixtures made by the tests themselves: Word files through LibreOffice (from a flat
// OpenDocument text with embedded pictures and a table), PDFs through LibreOffice or written by
// hand (a scanned page, a page set in two columns), and text in other encodings.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { switchToWindowWhere } from './notepad_helpers.mjs';

/** A small PNG of one colour. */
export function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) rows.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const NS =
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" ' +
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" ' +
  'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"';

const picture = (name, png) =>
  `<text:p><draw:frame draw:name="${name}" text:anchor-type="as-char" svg:width="3cm" svg:height="2cm">` +
  `<draw:image><office:binary-data>${png.toString('base64')}</office:binary-data></draw:image></draw:frame></text:p>`;

const cell = (text) => `<table:table-cell office:value-type="string"><text:p>${text}</text:p></table:table-cell>`;

/** The words the Word fixture holds, in order. */
export const wordFixtureText = ['季度报告 Quarterly report', '第一段正文 alpha beta gamma', '名称', '数量', '苹果', '三', '结尾 closing words'];

export function writeFlatOdt(file, { images = true, table = true } = {}) {
  const [title, para, h1, h2, c1, c2, end] = wordFixtureText;
  const body =
    `<text:h text:outline-level="1">${title}</text:h><text:p>${para}</text:p>` +
    (images ? picture('red', solidPng(60, 40, [220, 30, 30])) : '') +
    (table
      ? `<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/>` +
        `<table:table-row>${cell(h1)}${cell(h2)}</table:table-row><table:table-row>${cell(c1)}${cell(c2)}</table:table-row></table:table>`
      : `<text:p>${h1} ${h2}</text:p><text:p>${c1} ${c2}</text:p>`) +
    (images ? picture('blue', solidPng(50, 50, [30, 30, 220])) : '') +
    `<text:p>${end}</text:p>`;
  fs.writeFileSync(
    file,
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${NS} office:version="1.2" ` +
      `office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>${body}</office:text></office:body></office:document>`,
  );
}

/** Converts with LibreOffice in a throw-away profile; returns the output path. */
export function libreOfficeConvert(source, format, outDir, attempts = 2) {
  try {
    return convertOnce(source, format, outDir);
  } catch (error) {
    // A first start of LibreOffice on a busy machine sometimes gives up; a second one settles it.
    if (attempts <= 1) throw error;
    return libreOfficeConvert(source, format, outDir, attempts - 1);
  }
}

function convertOnce(source, format, outDir) {
  const profile = fs.mkdtempSync(path.join(outDir, 'lo-profile-'));
  const result = spawnSync(
    '/usr/lib/libreoffice/program/soffice',
    [`-env:UserInstallation=file://${profile}`, '--headless', '--norestore', '--convert-to', format, '--outdir', outDir, source],
    { encoding: 'utf8', timeout: 120000 },
  );
  fs.rmSync(profile, { recursive: true, force: true });
  const out = path.join(outDir, `${path.basename(source, path.extname(source))}.${format.split(':')[0]}`);
  if (!fs.existsSync(out)) throw new Error(`LibreOffice made no ${format} (status ${result.status}, ${result.error ?? ''}): ${result.stderr}`);
  return out;
}

/** A PDF written by hand from page content streams (Helvetica, optional image XObjects). */
export function handPdf(pages) {
  const objects = [];
  const add = (text) => {
    objects.push(text);
    return objects.length;
  };
  const catalog = add(null);
  const pagesObj = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  for (const page of pages) {
    let xobjects = '';
    (page.images ?? []).forEach((image, i) => {
      const data = zlib.deflateSync(image.rgb);
      const id = add(
        Buffer.concat([
          Buffer.from(
            `<< /Type /XObject /Subtype /Image /Width ${image.width} /Height ${image.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`,
            'latin1',
          ),
          data,
          Buffer.from('\nendstream', 'latin1'),
        ]),
      );
      xobjects += `/Im${i} ${id} 0 R `;
    });
    const content = Buffer.from(page.content, 'latin1');
    const stream = add(Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`, 'latin1'), content, Buffer.from('\nendstream', 'latin1')]));
    kids.push(
      add(
        `<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 595 842] /Contents ${stream} 0 R ` +
          `/Resources << /Font << /F1 ${font} 0 R >> /XObject << ${xobjects}>> >> >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  const parts = [Buffer.from('%PDF-1.4\n', 'latin1')];
  const offsets = [];
  let length = parts[0].length;
  objects.forEach((object, i) => {
    const body = Buffer.isBuffer(object) ? object : Buffer.from(object, 'latin1');
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), body, Buffer.from('\nendobj\n', 'latin1')]);
    offsets.push(length);
    length += chunk.length;
    parts.push(chunk);
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

export function scannedPdf() {
  const width = 60;
  const height = 80;
  const rgb = Buffer.alloc(width * height * 3, 200);
  return handPdf([{ content: 'q 595 0 0 842 0 0 cm /Im0 Do Q', images: [{ width, height, rgb }] }]);
}

export function twoColumnPdf() {
  let content = '';
  for (let line = 0; line < 6; line += 1) {
    const y = 780 - line * 16;
    content += `BT /F1 12 Tf 50 ${y} Td (Left column text line number ${line}) Tj ET\n`;
    content += `BT /F1 12 Tf 320 ${y} Td (Right column text line number ${line}) Tj ET\n`;
  }
  return handPdf([{ content }]);
}

/** Letters and digits of a text as words, compared exactly (no Unicode normalisation). */
export function words(text) {
  return text.match(/[\p{L}\p{N}]+/gu) ?? [];
}

// ---- Typeset manuals ----------------------------------------------------------------------------
// One short manual (running header and footer, a bullet list, a two-column table, a table of
// contents where the tool makes one, and in the office document a section in two columns) made by
// LibreOffice, groff and LaTeX, and a page set in two columns by LaTeX. The text is in
// ui/test-fixtures/pdf/manual.json; the PDFs made from it are kept there for the ui suite, and the
// end-to-end test makes the LibreOffice and groff ones afresh.

export const pdfFixtureDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/test-fixtures/pdf');
export const manual = JSON.parse(fs.readFileSync(path.join(pdfFixtureDir, 'manual.json'), 'utf8'));

/** The manual's paragraphs, list items and table rows in reading order. */
export function manualReadingOrder({ section = true } = {}) {
  return [
    manual.title,
    ...manual.intro,
    ...manual.bullets,
    ...manual.table.map((row) => row.join(' ')),
    ...manual.middle,
    ...(section ? manual.section : []),
    ...manual.closing,
  ];
}

const ODT_NS =
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" ' +
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" ' +
  'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"';

/** The manual as a flat OpenDocument text: page fields in header and footer, a two-column section. */
export function writeManualOdt(file) {
  const p = (t) => `<text:p>${t}</text:p>`;
  const body =
    `<text:h text:outline-level="1">${manual.title}</text:h>` +
    manual.intro.map(p).join('') +
    `<text:list text:style-name="Bullets">${manual.bullets.map((t) => `<text:list-item>${p(t)}</text:list-item>`).join('')}</text:list>` +
    `<table:table table:name="Options"><table:table-column table:number-columns-repeated="2"/>` +
    manual.table.map((row) => `<table:table-row>${row.map((t) => `<table:table-cell office:value-type="string">${p(t)}</table:table-cell>`).join('')}</table:table-row>`).join('') +
    `</table:table>` +
    manual.middle.map(p).join('') +
    `<text:section text:style-name="TwoColumns" text:name="Columns">${manual.section.map(p).join('')}</text:section>` +
    manual.closing.map(p).join('');
  const running = (left, right) => `<text:p text:style-name="Running">${left}<text:tab/>${right}<text:page-number text:select-page="current"/></text:p>`;
  fs.writeFileSync(
    file,
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${ODT_NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">` +
      `<office:automatic-styles>` +
      `<text:list-style style:name="Bullets"><text:list-level-style-bullet text:level="1" text:bullet-char="•"><style:list-level-properties text:space-before="0.5cm" text:min-label-width="0.5cm"/></text:list-level-style-bullet></text:list-style>` +
      `<style:style style:name="TwoColumns" style:family="section"><style:section-properties><style:columns fo:column-count="2" fo:column-gap="0.6cm"/></style:section-properties></style:style>` +
      `<style:style style:name="Running" style:family="paragraph"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="17cm" style:type="right"/></style:tab-stops></style:paragraph-properties></style:style>` +
      `</office:automatic-styles>` +
      `<office:master-styles><style:master-page style:name="Standard"><style:header>${running(manual.header, 'Page ')}</style:header>` +
      `<style:footer>${running(manual.footer, '')}</style:footer></style:master-page></office:master-styles>` +
      `<office:body><office:text>${body}</office:text></office:body></office:document>`,
  );
}

/** The manual typeset by groff with the ms macros: running header and footer, a table, contents. */
export function groffManualPdf(outFile) {
  const ms = [
    '.nh',
    `.ds LH ${manual.header}`,
    '.ds CH',
    '.ds RH Page %',
    `.ds LF ${manual.footer}`,
    '.ds RF %',
    '.TL',
    manual.title,
    '.NH 1',
    'Getting started',
    '.XS',
    'Getting started',
    '.XE',
    ...manual.intro.flatMap((t) => ['.PP', t]),
    ...manual.bullets.flatMap((t) => ['.IP \\(bu 3', t]),
    '.TS',
    'l l.',
    ...manual.table.map((row) => row.join('\t')),
    '.TE',
    ...manual.middle.flatMap((t) => ['.PP', t]),
    '.NH 1',
    'Further reading',
    '.XS',
    'Further reading',
    '.XE',
    ...manual.closing.flatMap((t) => ['.PP', t]),
    '.TC',
    '',
  ].join('\n');
  const result = spawnSync('groff', ['-ms', '-t', '-Tpdf'], { input: ms, maxBuffer: 1 << 26, timeout: 60000 });
  if (result.status !== 0) throw new Error(`groff failed (${result.status}): ${result.stderr}`);
  fs.writeFileSync(outFile, result.stdout);
  return outFile;
}

/** The manual and a page in two columns as LaTeX sources (running heads, contents, no hyphens). */
export function latexSources() {
  const paragraphs = (list) => list.join('\n\n');
  const preamble = '\\hyphenpenalty=10000\\exhyphenpenalty=10000\\sloppy\n';
  const manualTex =
    `\\documentclass[a4paper]{article}\n\\pagestyle{headings}\n${preamble}\\begin{document}\n\\tableofcontents\n` +
    `\\section*{${manual.title}}\n\\section{Getting started}\n${paragraphs(manual.intro)}\n` +
    `\\begin{itemize}\n${manual.bullets.map((t) => `\\item ${t}`).join('\n')}\n\\end{itemize}\n` +
    `\\begin{tabular}{ll}\n${manual.table.map((row) => `${row.join(' & ')}\\\\`).join('\n')}\n\\end{tabular}\n\n` +
    `${paragraphs(manual.middle)}\n\\section{Further reading}\n${paragraphs(manual.closing)}\n\\end{document}\n`;
  const columnsTex = `\\documentclass[a4paper,twocolumn]{article}\n${preamble}\\begin{document}\n${paragraphs(manual.columns)}\n\\end{document}\n`;
  return { 'tex-manual': manualTex, 'tex-columns': columnsTex };
}

/** Raw deflate of `chunk` repeated `times` times, without holding the whole input at once. */
export async function deflateRepeated(chunk, times, { raw = true, prefix = null, suffix = null } = {}) {
  const deflater = raw ? zlib.createDeflateRaw({ level: 6 }) : zlib.createDeflate({ level: 6 });
  const out = [];
  deflater.on('data', (piece) => out.push(piece));
  const ended = new Promise((resolve, reject) => {
    deflater.on('end', resolve);
    deflater.on('error', reject);
  });
  // Each write is a trip to zlib's thread: a short chunk goes in as blocks of about 1 MiB of its
  // repeats, or a body of half a million words takes a minute to write.
  const perBlock = Math.max(1, Math.min(times, Math.floor((1 << 20) / Math.max(1, chunk.length))));
  const block = perBlock > 1 ? Buffer.concat(Array(perBlock).fill(chunk)) : chunk;
  const pieces = function* () {
    if (prefix) yield prefix;
    let left = times;
    for (; left >= perBlock; left -= perBlock) yield block;
    if (left > 0) yield block.subarray(0, left * chunk.length);
    if (suffix) yield suffix;
  };
  for (const piece of pieces()) {
    if (!deflater.write(piece)) await new Promise((resolve) => deflater.once('drain', resolve));
  }
  deflater.end();
  await ended;
  return Buffer.concat(out);
}

/**
 * A ZIP written by hand: each part is `data` repeated `times` times (between `prefix` and `suffix`)
 * and deflated; `declared`, when
 * given, replaces the true size in both headers (a package that lies about its sizes).
 */
export async function zipArchive(parts) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const part of parts) {
    const chunk = Buffer.isBuffer(part.data) ? part.data : Buffer.from(part.data, 'utf8');
    const times = part.times ?? 1;
    const prefix = part.prefix ? Buffer.from(part.prefix, 'utf8') : null;
    const suffix = part.suffix ? Buffer.from(part.suffix, 'utf8') : null;
    const packed = await deflateRepeated(chunk, times, { prefix, suffix });
    const size = part.declared ?? chunk.length * times + (prefix?.length ?? 0) + (suffix?.length ?? 0);
    const name = Buffer.from(part.name, 'utf8');
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(name.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    dir.writeUInt16LE(8, 10);
    dir.writeUInt32LE(packed.length, 20);
    dir.writeUInt32LE(size, 24);
    dir.writeUInt16LE(name.length, 28);
    dir.writeUInt32LE(offset, 42);
    locals.push(local, name, packed);
    central.push(dir, name);
    offset += local.length + name.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(parts.length, 8);
  end.writeUInt16LE(parts.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const WORD_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

/** A paragraph that shows the picture of relationship `id`. */
export function wordPicture(id) {
  return (
    `<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">` +
    `<wp:extent cx="9525" cy="9525"/><wp:docPr id="1" name="p"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">` +
    `<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">` +
    `<pic:blipFill><a:blip xmlns:r="${REL}" r:embed="${id}"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`
  );
}

/**
 * A Word package written by hand. `body` is the inside of w:body, or a part of its own
 * ({ data, times, declared }) for a body of any size; `pictures` are PNG parts ({ data, times,
 * declared }), listed as the relationships "rIdP<n>".
 */
export async function wordPackage({ body = '<w:p><w:r><w:t>text</w:t></w:r></w:p>', pictures = [] } = {}) {
  const rels = pictures
    .map((_, i) => `<Relationship Id="rIdP${i}" Type="${REL}/image" Target="media/p${i}.png"/>`)
    .join('');
  const head = `<?xml version="1.0" encoding="UTF-8"?><w:document ${WORD_NS}><w:body>`;
  const tail = '</w:body></w:document>';
  const document =
    typeof body === 'string'
      ? { name: 'word/document.xml', data: head + body + tail }
      : { name: 'word/document.xml', prefix: head, suffix: tail, ...body };
  return zipArchive([
    {
      name: '[Content_Types].xml',
      data:
        '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="png" ContentType="image/png"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    },
    {
      name: '_rels/.rels',
      data: `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
    },
    {
      name: 'word/_rels/document.xml.rels',
      data: `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels}</Relationships>`,
    },
    document,
    ...pictures.map((picture, i) => ({ name: `word/media/p${i}.png`, ...picture })),
  ]);
}

/** About 1 MiB of body paragraphs with text, to repeat for a body of the size wanted. */
export const wordParagraphs = `<w:p><w:r><w:t>${'正文 words of the body '.repeat(4)}</w:t></w:r></w:p>`.repeat(9000);

/** A one-page PDF with a line of text and one grey picture of `width` × `height` (all black). */
export async function largePicturePdf(width, height) {
  const pixels = await deflateRepeated(Buffer.alloc(width), height, { raw: false });
  const content = 'BT /F1 12 Tf 50 780 Td (A page with a picture) Tj ET q 100 0 0 100 50 600 cm /Im0 Do Q';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    Buffer.concat([
      Buffer.from(
        `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${pixels.length} >>\nstream\n`,
        'latin1',
      ),
      pixels,
      Buffer.from('\nendstream', 'latin1'),
    ]),
  ];
  const parts = [Buffer.from('%PDF-1.4\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, i) => {
    const body = Buffer.isBuffer(object) ? object : Buffer.from(object, 'latin1');
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), body, Buffer.from('\nendobj\n', 'latin1')]);
    offsets.push(length);
    length += chunk.length;
    parts.push(chunk);
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

/** A PDF of the given objects (object 1 the catalog) with a true cross-reference table. */
function pdfOfObjects(objects) {
  const parts = [Buffer.from('%PDF-1.7\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, i) => {
    const body = Buffer.isBuffer(object) ? object : Buffer.from(object, 'latin1');
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), body, Buffer.from('\nendobj\n', 'latin1')]);
    offsets.push(length);
    length += chunk.length;
    parts.push(chunk);
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) xref += `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

const pdfStream = (dict, data) =>
  Buffer.concat([Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`, 'latin1'), data, Buffer.from('\nendstream', 'latin1')]);

/**
 * One page of text painting a 1 x 1 grey picture whose soft mask is `size` x `size`: the mask's
 * pixels are deflated for real (`real`), or only declared.
 */
export async function softMaskPdf(size, { real = true } = {}) {
  const mask = real ? await deflateRepeated(Buffer.alloc(size), size, { raw: false }) : zlib.deflateSync(Buffer.alloc(64));
  const content = Buffer.from('BT /F1 12 Tf 50 780 Td (A page with a masked picture) Tj ET q 100 0 0 100 50 600 cm /Im0 Do Q', 'latin1');
  return pdfOfObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>',
    pdfStream('', content),
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    pdfStream('/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 7 0 R /Filter /FlateDecode', zlib.deflateSync(Buffer.alloc(1, 128))),
    pdfStream(`/Type /XObject /Subtype /Image /Width ${size} /Height ${size} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, mask),
  ]);
}

/** One page whose content stream is a line of text followed by `bytes` of spaces, deflated. */
export async function inflatingContentPdf(bytes) {
  const line = Buffer.from('BT /F1 12 Tf 50 780 Td (A page that inflates) Tj ET\n', 'latin1');
  const content = await deflateRepeated(Buffer.alloc(1 << 20, 0x20), Math.ceil(bytes / (1 << 20)), { raw: false, prefix: line });
  return pdfOfObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    pdfStream('/Filter /FlateDecode', content),
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ]);
}

/** `pages` pages that all draw one content stream of about `bytes` bytes of text. */
export function sharedStreamPdf(pages, bytes) {
  const line = Buffer.from('BT /F1 9 Tf 40 800 Td (Shared words on every page of this document) Tj ET\n', 'latin1');
  const text = Buffer.concat(Array.from({ length: Math.ceil(bytes / line.length) }, () => line));
  const kids = Array.from({ length: pages }, (_, i) => `${i + 5} 0 R`).join(' ');
  return pdfOfObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`,
    pdfStream('/Filter /FlateDecode', zlib.deflateSync(text, { level: 9 })),
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    ...Array.from({ length: pages }, () => '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> >>'),
  ]);
}

/** A Word package whose body is one paragraph of `bytes` bytes of words. */
export function wordOneParagraph(bytes) {
  const words = Buffer.from('words of one long paragraph ', 'utf8');
  return wordPackage({
    body: {
      prefix: `<?xml version="1.0" encoding="UTF-8"?><w:document ${WORD_NS}><w:body><w:p><w:r><w:t>`,
      data: words,
      times: Math.floor(bytes / words.length),
      suffix: '</w:t></w:r></w:p></w:body></w:document>',
    },
  });
}

/**
 * The pad that shows an imported note: its window is found among the pooled ones by the start of
 * the text it shows; answers what its page says of the text (start, end, length, lines drawn), then
 * switches back to the main window (after a screenshot of the pad, when named).
 */
export async function importedPadShows(app, start, { timeout = 120000, screenshot = null } = {}) {
  const shown = await switchToWindowWhere(
    app,
    async (label) =>
      typeof label === 'string' &&
      label.startsWith('notepad-') &&
      app.execute(
        `const box = document.querySelector('[data-testid="notepad-content"]');
         if (!box) return null;
         // What the page shows: the note's start in the editor's first line drawn.
         const first = box.querySelector('.cm-line')?.textContent ?? '';
         if (!first.startsWith(arguments[0])) return null;
         const text = box.value;
         return { start: text.slice(0, 64), end: text.slice(-64), length: text.length, lines: box.querySelectorAll('.cm-line').length };`,
        start,
      ),
    `no pad shows a text starting ${JSON.stringify(start)}`,
    { timeout },
  );
  if (screenshot) await app.screenshot(screenshot);
  await app.switchToLabel('main');
  return shown;
}

/**
 * Documents within the import's limits that cost the page the most: each must import, with the
 * page answering meanwhile. Written into `folder`; `markdown()` is the note each must give.
 */
export async function heavyDocuments(folder) {
  const paragraphs = Buffer.from(wordParagraphs, 'utf8');
  const times = Math.ceil((12 * 1024 * 1024) / paragraphs.length);
  const words = 'words of one long paragraph ';
  const cases = [
    {
      name: 'body-12MiB.docx',
      make: () => wordPackage({ body: { data: paragraphs, times } }),
      // Each paragraph as turndown writes it, a blank line between them.
      markdown: () => Array(9000 * times).fill('正文 words of the body '.repeat(4).trimEnd()).join('\n\n'),
    },
    { name: 'paragraph-15MB.docx', make: () => wordOneParagraph(15.5e6), markdown: () => words.repeat(Math.floor(15.5e6 / words.length)).trimEnd() },
  ];
  const out = [];
  for (const entry of cases) {
    const file = path.join(folder, entry.name);
    fs.writeFileSync(file, await entry.make());
    out.push({ name: entry.name, file, bytes: fs.statSync(file).size, markdown: entry.markdown });
  }
  return out;
}

/**
 * The hostile documents of the import: small files that declare or inflate to far more than the
 * import takes, each with the refusal it must meet. Written into `folder`; `full` adds the largest.
 */
export async function hostileDocuments(folder, { full = false } = {}) {
  const MiB = 1024 * 1024;
  const paragraphs = Buffer.from(wordParagraphs, 'utf8');
  const bodyOf = (times, declared) => ({ data: paragraphs, times, declared });
  const cases = [
    { name: 'body-100MB.docx', make: () => wordPackage({ body: bodyOf(Math.ceil((100 * 1e6) / paragraphs.length)) }), message: '转换后的正文超过 16 MiB' },
    {
      name: 'body-lying.docx',
      make: () => wordPackage({ body: bodyOf(Math.ceil((100 * 1e6) / paragraphs.length), 4096) }),
      message: '转换后的正文超过 16 MiB',
    },
    {
      name: 'picture-1GiB.docx',
      make: () => wordPackage({ body: wordPicture('rIdP0'), pictures: [{ data: Buffer.alloc(MiB), times: 1024 }] }),
      message: '文档图片超过 20 MiB',
    },
    {
      name: 'pictures-5000.docx',
      make: () => {
        const png = solidPng(1, 1, [0, 0, 0]);
        const count = 5000;
        return wordPackage({
          body: Array.from({ length: count }, (_, i) => wordPicture(`rIdP${i}`)).join(''),
          pictures: Array.from({ length: count }, () => ({ data: png })),
        });
      },
      message: '文档图片超过限制（单张 20 MiB、合计 64 MiB、200 张）',
    },
    { name: 'picture-20000.pdf', make: () => largePicturePdf(20000, 20000), message: 'PDF 图片尺寸过大' },
    { name: 'softmask-20000.pdf', make: () => softMaskPdf(20000), message: 'PDF 图片尺寸过大' },
    { name: 'softmask-40000.pdf', make: () => softMaskPdf(40000, { real: false }), message: 'PDF 图片尺寸过大' },
    {
      name: full ? 'inflate-1GB.pdf' : 'inflate-128MB.pdf',
      make: () => inflatingContentPdf(full ? 1e9 : 128e6),
      message: 'PDF 内容解压后超过 32 MiB，无法导入',
    },
    { name: 'shared-stream-500.pdf', make: () => sharedStreamPdf(500, 2e6), message: 'PDF 页面内容合计超过 32 MiB，无法导入' },
  ];
  if (full) {
    cases.splice(1, 0, {
      name: 'body-1GB.docx',
      make: () => wordPackage({ body: bodyOf(Math.ceil(1e9 / paragraphs.length)) }),
      message: '转换后的正文超过 16 MiB',
    });
  }
  const out = [];
  for (const entry of cases) {
    const file = path.join(folder, entry.name);
    fs.writeFileSync(file, await entry.make());
    out.push({ name: entry.name, file, message: entry.message, bytes: fs.statSync(file).size });
  }
  return out;
}
