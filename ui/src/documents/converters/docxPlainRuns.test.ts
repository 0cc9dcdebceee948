import JSZip from 'jszip';
import mammoth from 'mammoth/mammoth.browser.js';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { createDocxTurndown, docxToMarkdown } from './docx';
import { withoutPlainRuns } from './docxMammoth';
import { takePlainRuns } from './docxPlainRuns';

beforeAll(async () => {
  await initI18n('zh-CN');
});

afterEach(() => {
  vi.restoreAllMocks();
});

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const PNG_1x1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

const run = (text: string, props = '') => `<w:r>${props ? `<w:rPr>${props}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const para = (inner: string, props = '') => `<w:p w:rsidR="00A1">${props ? `<w:pPr>${props}</w:pPr>` : ''}${inner}</w:p>`;
const picture = `<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:docPr id="1" name="p"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip xmlns:r="${R}" r:embed="rIdP0"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`;

// Paragraphs the lean reader takes, and their neighbours that mammoth must still read, with the
// state of mammoth's reader that runs from one paragraph to the next.
const PLAIN = [
  (i: number) => para(run(`Plain paragraph ${i} with words`)),
  (i: number) => para(run(`Fonts ${i} `, '<w:rFonts w:ascii="Arial" w:eastAsia="宋体"/><w:sz w:val="24"/><w:lang w:val="en-US"/><w:color w:val="FF0000"/>') + run('and 中文 𝄞 text')),
  () => para(run('  # not a heading *star* _under_ [box] `tick` \\ 1. x  &amp; &lt;tag&gt; &quot;q&quot; &apos;a&apos;\n\tend   ')),
  () => para(run('- dash')) + para(run('+ plus')) + para(run('=== rule')) + para(run('&gt; quote')) + para(run('~~~ fence')) + para(run('12. twelve')),
  () => para(`<w:r><w:t>tab</w:t><w:tab/><w:t>bed</w:t></w:r><w:proofErr w:type="spellStart"/>${run('spel')}<w:proofErr w:type="spellEnd"/>`),
  () => para(run('aligned', ''), '<w:spacing w:after="0"/><w:jc w:val="center"/><w:ind w:left="720"/><w:rPr><w:sz w:val="20"/></w:rPr>'),
  () => para(''),
  () => '<w:p/>',
  () => para(run('   ')),
  () => para('<w:r><w:t/></w:r><w:r/>'),
  () => `<w:p>\n  <w:r>\n    <w:t>pretty printed</w:t>\n  </w:r>\n</w:p>\n`,
  (i: number) => para(run(`${'long plain words '.repeat(300)}${i}`)),
  () => para(`<w:r w:rsidR="1" w:note="a &gt; b > c"><w:t>attribute with a bracket</w:t></w:r>`),
];
const OTHER = [
  (i: number) => para(run(`Bold ${i}`, '<w:b/>')),
  (i: number) => para(run(`Heading ${i}`), '<w:pStyle w:val="Heading1"/>'),
  () => para(`<w:r><w:t>one</w:t><w:br/><w:t>two</w:t></w:r>`),
  () => para(`<w:hyperlink r:id="rIdL" xmlns:r="${R}">${run('a link')}</w:hyperlink>`),
  () => `<w:tbl><w:tr><w:tc>${para(run('cell a|b'))}</w:tc><w:tc>${para(run('cell'))}</w:tc></w:tr><w:tr><w:tc>${para(run('x'))}</w:tc><w:tc>${para(run('y'))}</w:tc></w:tr></w:tbl>`,
  () => para(`<w:bookmarkStart w:id="0" w:name="mark"/>${run('bookmarked')}<w:bookmarkEnd w:id="0"/>`),
  () => picture,
  // A field whose result spans plain paragraphs: mammoth links them.
  () =>
    para(`<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "https://x.test/" </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>${run('field start')}`) +
    para(run('inside the field')) +
    para(run('still inside')) +
    para(`${run('field end')}<w:r><w:fldChar w:fldCharType="end"/></w:r>`),
  // A deleted paragraph mark joins its text to the next paragraph.
  () => para(run('deleted mark '), '<w:rPr><w:del w:id="1" w:author="a" w:date="2024-01-01T00:00:00Z"/></w:rPr>') + para(run('joined to this')),
  () => para(run('ins and dels'), '<w:rPr><w:ins w:id="2" w:author="a" w:date="2024-01-01T00:00:00Z"/></w:rPr>'),
  () => para(run('caps', '<w:caps/>')) + para(run('vanish', '<w:vanish/>')),
  () => para(`<w:r><w:t>no</w:t><w:noBreakHyphen/><w:t>break</w:t></w:r>`),
  () => para(run('odd &#169; reference')),
  () => `<w:sdt><w:sdtContent>${para(run('in a control'))}</w:sdtContent></w:sdt>`,
];

// A deterministic mix of both lists.
function body(blocks: number, seed: number): string {
  let state = seed;
  const next = () => (state = (state * 1103515245 + 12345) % 2 ** 31);
  return Array.from({ length: blocks }, (_, i) => {
    const kinds = next() % 3 === 0 ? OTHER : PLAIN;
    return kinds[next() % kinds.length](i);
  }).join('');
}

async function wordPackage(inner: string): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file('_rels/.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`);
  zip.file(
    'word/_rels/document.xml.rels',
    `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdP0" Type="${R}/image" Target="media/p0.png"/><Relationship Id="rIdL" Type="${R}/hyperlink" Target="https://link.test/" TargetMode="External"/><Relationship Id="rIdS" Type="${R}/styles" Target="styles.xml"/></Relationships>`,
  );
  zip.file(
    'word/styles.xml',
    `<?xml version="1.0"?><w:styles xmlns:w="${W}"><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>`,
  );
  zip.file('word/media/p0.png', PNG_1x1);
  zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W}"><w:body>${inner}<w:sectPr/></w:body></w:document>`);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

/** The Markdown turndown gives mammoth's HTML of the whole package, pictures named by their order. */
async function mammothMarkdown(bytes: Uint8Array): Promise<string> {
  let pictures = 0;
  const convertImage = mammoth.images.imgElement(async () => ({ src: `document-image:picture-${pictures++}` }));
  const { value } = await mammoth.convertToHtml({ arrayBuffer: bytes.slice().buffer }, { convertImage, externalFileAccess: false });
  return createDocxTurndown().turndown(value);
}

function numberPictures(markdown: string): string {
  let pictures = 0;
  return markdown.replace(/document-image:image-[0-9a-f]{32}/g, () => `document-image:picture-${pictures++}`);
}

describe('plain paragraphs read without mammoth', () => {
  it('gives the Markdown turndown gives mammoth\'s HTML of the whole body', async () => {
    for (const [blocks, seed] of [
      [1, 1],
      [2, 2],
      [13, 3],
      [40, 4],
      [400, 5],
      [1500, 6],
    ]) {
      const bytes = await wordPackage(body(blocks, seed));
      const lean = await withoutPlainRuns(bytes.slice().buffer);
      const { content } = await docxToMarkdown(bytes);
      expect(numberPictures(content), `${blocks} blocks`).toBe(await mammothMarkdown(bytes));
      if (blocks >= 13) expect(lean.runs.length, `${blocks} blocks`).toBeGreaterThan(0);
    }
    // Each kind alone, and each neighbour between two plain paragraphs.
    for (const kind of [...PLAIN, ...OTHER]) {
      for (const inner of [kind(0), PLAIN[0](1) + kind(2) + PLAIN[0](3)]) {
        const bytes = await wordPackage(inner);
        expect(numberPictures((await docxToMarkdown(bytes)).content), inner).toBe(await mammothMarkdown(bytes));
      }
    }
  }, 120_000);

  it('leaves mammoth only what is not plain', async () => {
    const read: number[] = [];
    const convert = mammoth.convertToHtml.bind(mammoth);
    vi.spyOn(mammoth, 'convertToHtml').mockImplementation(async (input: { arrayBuffer: ArrayBuffer }, options?: object) => {
      const zip = await JSZip.loadAsync(input.arrayBuffer);
      read.push((await zip.file('word/document.xml')!.async('string')).length);
      return convert(input, options);
    });
    const plain = Array.from({ length: 2000 }, (_, i) => PLAIN[i % PLAIN.length](i)).join('');
    const bytes = await wordPackage(PLAIN[0](0) + OTHER[0](1) + plain + OTHER[4](2));
    const { content } = await docxToMarkdown(bytes);
    expect(read).toHaveLength(1);
    expect(read[0]).toBeLessThan(2000);
    expect(content.startsWith('Plain paragraph 0 with words\n\n**Bold 1**\n\nPlain paragraph 0 with words')).toBe(true);
    expect(content.endsWith('| cell a\\|b | cell |\n| --- | --- |\n| x | y |')).toBe(true);
  }, 60_000);

  it.each([
    ['the main namespace declared twice', `<w:document xmlns:w="${W}"><w:body><w:p xmlns:w="${W}"><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>`],
    ['the main namespace under another name', `<w:document xmlns:w="urn:other"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>`],
    ['a comment in the body', `<w:document xmlns:w="${W}"><w:body><!-- c --><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>`],
    ['character data', `<w:document xmlns:w="${W}"><w:body><w:p><w:r><w:t><![CDATA[a]]></w:t></w:r></w:p></w:body></w:document>`],
    ['a body cut short', `<w:document xmlns:w="${W}"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p>`],
    ['no body', `<w:document xmlns:w="${W}"></w:document>`],
  ])('leaves a part with %s to mammoth', (_, xml) => {
    expect(takePlainRuns(xml, 'marker')).toBeNull();
  });
});
