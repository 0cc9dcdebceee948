// @vitest-environment node
// PDFs typeset by LibreOffice, groff and LaTeX, read by pdf.js and laid out as the import lays
// them out: running headers, lists, tables and leaders keep their text in reading order, a section
// in two columns reads column after column, and a page set in two columns is refused.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import { describe, expect, it } from 'vitest';
import { layoutPdfPageText, type PdfTextItem } from './pdfLayout';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../test-fixtures/pdf');
const manual = JSON.parse(fs.readFileSync(path.join(fixtures, 'manual.json'), 'utf8')) as {
  title: string;
  intro: string[];
  bullets: string[];
  table: string[][];
  middle: string[];
  section: string[];
  closing: string[];
  header: string;
  footer: string;
};

async function pageTexts(name: string | Uint8Array): Promise<string[]> {
  const data = typeof name === 'string' ? new Uint8Array(fs.readFileSync(path.join(fixtures, name))) : name;
  const pdf = await pdfjs.getDocument({ data, useSystemFonts: true, isEvalSupported: false, verbosity: 0 }).promise;
  try {
    const texts: string[] = [];
    for (let n = 1; n <= pdf.numPages; n += 1) {
      const page = await pdf.getPage(n);
      const content = await page.getTextContent();
      texts.push(layoutPdfPageText(content.items.filter((item) => 'str' in item) as PdfTextItem[]));
    }
    return texts;
  } finally {
    await pdf.destroy();
  }
}

/** Whether each expected passage stands whole in the text, one after another. */
function inReadingOrder(text: string, passages: readonly string[]): string | null {
  const flat = text.replace(/\s+/g, ' ');
  let at = 0;
  for (const passage of passages) {
    const found = flat.indexOf(passage, at);
    if (found < 0) return passage;
    at = found + passage.length;
  }
  return null;
}

// Running heads and feet, the contents and their leaders: lines that are no passage of the body.
const running = [
  new RegExp(`^${manual.header} Page \\d+$`),
  new RegExp(`^${manual.footer} \\d+$`),
  /^\d* ?[A-Z][A-Z ]+ \d+$/,
];

describe('PDFs of typesetting programs', () => {
  it.each([
    ['libreoffice-manual.pdf', manual.section],
    ['groff-manual.pdf', []],
    ['tex-manual.pdf', []],
  ])('%s imports with its text in reading order', async (name, section) => {
    const pages = await pageTexts(name);
    const lines = pages.flatMap((page) => page.split('\n'));
    expect(lines.filter((line) => running.some((r) => r.test(line))).length).toBeGreaterThanOrEqual(2);
    const body = lines.filter((line) => !running.some((r) => r.test(line))).join('\n');
    const passages = [
      manual.title,
      ...manual.intro,
      ...manual.bullets,
      ...manual.table.map((row) => row.join(' ')),
      ...manual.middle,
      ...section,
      ...manual.closing,
    ];
    expect(inReadingOrder(body.replace(/^\W+ (?=\w+ bullet)/gm, ''), passages), body).toBeNull();
  });

  it('a table of contents keeps each entry and its page number on one line', async () => {
    for (const name of ['groff-manual.pdf', 'tex-manual.pdf']) {
      const lines = (await pageTexts(name)).flatMap((page) => page.split('\n'));
      expect(lines.some((line) => /^(\d )?Getting started[ .]* 1$/.test(line)), lines.join('\n')).toBe(true);
    }
  });

  it('refuses a page set in two columns', async () => {
    await expect(pageTexts('tex-columns.pdf')).rejects.toMatchObject({ code: 'unsupportedPdfLayout' });
  });

// Pages groff sets here and now: preformatted listings whose columns stand at tab stops, as
// specifications print their record layouts, between running paragraphs, and the same prose set
// in two columns.
const groff = (ms: string) => {
  const result = spawnSync('groff', ['-ms', '-Tpdf'], { input: ms, maxBuffer: 1 << 24, timeout: 60000 });
  if (result.status !== 0) throw new Error(`groff: ${result.stderr}`);
  return new Uint8Array(result.stdout);
};
const hasGroff = spawnSync('groff', ['-v']).status === 0;
const prose = (n: number) =>
  Array.from({ length: n }, (_, i) => `.PP\nParagraph ${i} of running text that fills the measure from one margin to the other, as a manual's body does.`).join('\n');
const FIELDS = [
  ['0x00', '4', 'u32', 'magic', 'identifies the file'],
  ['0x04', '2', 'u16', 'version', 'of the layout'],
  ['0x06', '2', 'u16', 'flags', 'see below'],
  ['0x08', '8', 'u64', 'length', 'of the whole record in bytes'],
  ['0x10', '16', 'u8[16]', 'uuid', 'of the volume'],
  ['0x20', '4', 'u32', 'checksum', 'CRC-32 of the bytes before it'],
];
const listing = (columns: number, repeat: number) => {
  const rows = Array.from({ length: repeat }, () => FIELDS).flat();
  return ['.nf', '.ft CR', `.ta ${['0.8i', '1.3i', '2.1i', '3.1i'].slice(0, columns - 1).join(' ')}`, ...rows.map((row) => row.slice(0, columns).join('\t')), '.ft', '.fi'].join('\n');
};

describe.skipIf(!hasGroff)('preformatted listings and columns set by groff', () => {
  it.each([
    ['a listing of offsets, sizes, types, names and notes', `${prose(2)}\n.LP\n${listing(5, 5)}\n${prose(2)}`],
    ['a listing of types and names', `${prose(1)}\n.LP\n${listing(4, 6).replace(/^0x[0-9a-f]+\t\d+\t/gm, '')}\n${prose(1)}`],
    ['a page that is all listing', `.LP\n${listing(5, 8)}`],
  ])('reads %s as text in order', async (_, source) => {
    const pages = await pageTexts(groff(source));
    const lines = pages.join('\n').split('\n');
    const rows = lines.filter((line) => /\b(magic|version|flags|length|uuid|checksum)\b/.test(line));
    expect(rows.length).toBeGreaterThan(20);
    // Each row keeps its fields together, in order.
    expect(rows.every((line) => /(u32|u16|u64|u8\[16\])\s+(magic|version|flags|length|uuid|checksum)/.test(line)), rows.join('\n')).toBe(true);
  }, 60_000);

  it('still refuses running text set in two columns', async () => {
    await expect(pageTexts(groff(`.2C\n${prose(30)}`))).rejects.toMatchObject({ code: 'unsupportedPdfLayout' });
  }, 60_000);
});
});
