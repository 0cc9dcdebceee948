// @vitest-environment node
// PDFs typeset by LibreOffice, groff and LaTeX, read by pdf.js and laid out as the import lays
// them out: running headers, lists, tables and leaders keep their text in reading order, a section
// in two columns reads column after column, and a page set in two columns is refused.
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

async function pageTexts(name: string): Promise<string[]> {
  const data = new Uint8Array(fs.readFileSync(path.join(fixtures, name)));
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
});
