// The body read by mammoth a piece at a time against mammoth alone over the whole package: the
// Markdown must be the same (or both refuse), over a table of packages written the ways that
// carry mammoth's reader state across paragraphs, and over seeded mutations of packages made by
// LibreOffice and of Word-like ones.
import fs from 'node:fs';
import path from 'node:path';
import JSZip from 'jszip';
import mammoth from 'mammoth/mammoth.browser.js';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { createDocxTurndown, docxToMarkdown, turndownInPieces } from './docx';
import { cutBody } from './docxBodyPieces';
import { docxToHtml } from './docxMammoth';

beforeAll(async () => {
  await initI18n('zh-CN');
});

afterEach(() => {
  vi.restoreAllMocks();
});

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';
const PNG_1x1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);
const fixtures = path.join(__dirname, 'fixtures');

const run = (text: string, props = '') => `<w:r>${props ? `<w:rPr>${props}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const para = (inner: string, props = '') => `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ''}${inner}</w:p>`;
const plain = (from: number, count: number) => Array.from({ length: count }, (_, i) => para(run(`Plain paragraph ${from + i}`))).join('');
const field = (type: string, attr = `w:fldCharType="${type}"`) => `<w:r><w:fldChar ${attr}/></w:r>`;
const hyperlinkStart = `${field('begin')}<w:r><w:instrText xml:space="preserve"> HYPERLINK "https://x.test/" </w:instrText></w:r>${field('separate')}`;
const tracked = (element: string, inner: string) => `<${element} w:id="9" w:author="a" w:date="2024-01-01T00:00:00Z">${inner}</${element}>`;
const deletedMark = '<w:rPr><w:del w:id="1" w:author="a" w:date="2024-01-01T00:00:00Z"/></w:rPr>';
const listed = (text: string, numId = 1) => para(run(text), `<w:numPr><w:ilvl w:val="0"/><w:numId w:val="${numId}"/></w:numPr>`);
const picture = `<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:docPr id="1" name="p"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rIdP0"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`;
const alternate = (choice: string, fallback: string) => `<mc:AlternateContent><mc:Choice Requires="w14">${choice}</mc:Choice><mc:Fallback>${fallback}</mc:Fallback></mc:AlternateContent>`;

const documentXml = (inner: string) =>
  `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W}" xmlns:r="${R}" xmlns:mc="${MC}"><w:body>${inner}<w:sectPr/></w:body></w:document>`;

interface PackageParts {
  document: string;
  extra?: Record<string, string>;
  compression?: 'DEFLATE' | 'STORE';
}

async function wordPackage({ document, extra = {}, compression = 'DEFLATE' }: PackageParts): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file('_rels/.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`);
  zip.file(
    'word/_rels/document.xml.rels',
    `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdP0" Type="${R}/image" Target="media/p0.png"/><Relationship Id="rIdL" Type="${R}/hyperlink" Target="https://link.test/" TargetMode="External"/><Relationship Id="rIdS" Type="${R}/styles" Target="styles.xml"/><Relationship Id="rIdN" Type="${R}/numbering" Target="numbering.xml"/><Relationship Id="rIdF" Type="${R}/footnotes" Target="footnotes.xml"/></Relationships>`,
  );
  zip.file(
    'word/styles.xml',
    `<?xml version="1.0"?><w:styles xmlns:w="${W}"><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style><w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/></w:style></w:styles>`,
  );
  zip.file(
    'word/numbering.xml',
    `<?xml version="1.0"?><w:numbering xmlns:w="${W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum><w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num></w:numbering>`,
  );
  zip.file(
    'word/footnotes.xml',
    `<?xml version="1.0"?><w:footnotes xmlns:w="${W}"><w:footnote w:id="1"><w:p><w:r><w:t>The note</w:t></w:r></w:p></w:footnote></w:footnotes>`,
  );
  zip.file('word/media/p0.png', PNG_1x1);
  for (const [name, data] of Object.entries(extra)) zip.file(name, data);
  zip.file('word/document.xml', document);
  return zip.generateAsync({ type: 'uint8array', compression });
}

function numberPictures(markdown: string): string {
  let pictures = 0;
  return markdown.replace(/document-image:image-[0-9a-f]{32}/g, () => `document-image:picture-${pictures++}`);
}

/** mammoth and turndown over the whole package, pictures named by their order; null when mammoth refuses. */
async function reference(bytes: Uint8Array): Promise<string | null> {
  let pictures = 0;
  const convertImage = mammoth.images.imgElement(async () => ({ src: `document-image:picture-${pictures++}` }));
  try {
    const { value, messages } = await mammoth.convertToHtml({ arrayBuffer: bytes.slice().buffer }, { convertImage, externalFileAccess: false });
    if (messages.some((message) => message.type === 'error')) return null;
    return createDocxTurndown().turndown(value);
  } catch {
    return null;
  }
}

/** The import's converter with the body read `size` characters at a time; null when it refuses. */
async function piecewise(bytes: Uint8Array, size: number): Promise<string | null> {
  const answer = await docxToHtml(bytes.slice().buffer, size);
  if (!answer.ok) return null;
  return numberPictures(await turndownInPieces(createDocxTurndown(), answer.pieces));
}

/** Whether the package's body would be read in more than one piece of `size`. */
async function isCut(bytes: Uint8Array, size: number): Promise<boolean> {
  const zip = await JSZip.loadAsync(bytes);
  return cutBody(await zip.file('word/document.xml')!.async('string'), size) !== null;
}

async function expectSameAsMammoth(bytes: Uint8Array, label: string, sizes = [1, 300]) {
  const expected = await reference(bytes);
  for (const size of sizes) {
    const markdown = await piecewise(bytes, size);
    expect(markdown, `${label}, pieces of ${size}`).toBe(expected);
    expect(markdown ?? '', label).not.toMatch(/velmplainrun/);
  }
}

// Each case sits between plain paragraphs, where the body would be cut.
const CASES: [string, string][] = [
  ['a field end inside w:del', para(hyperlinkStart + run('link start')) + plain(1, 3) + para(tracked('w:del', field('end')) + run('after the end')) + plain(4, 3)],
  ['a field end inside w:moveFrom', para(hyperlinkStart + run('link start')) + plain(1, 3) + para(tracked('w:moveFrom', field('end')) + run('moved')) + plain(4, 3)],
  ['a field end inside w:ins', para(hyperlinkStart + run('link start')) + plain(1, 3) + para(tracked('w:ins', field('end')) + run('inserted')) + plain(4, 3)],
  ['a field over paragraphs, closed', para(hyperlinkStart + run('link start')) + plain(1, 3) + para(run('link end') + field('end')) + plain(4, 3)],
  ['a field never closed', para(hyperlinkStart + run('link start')) + plain(1, 5)],
  ['a field end as a character reference', para(hyperlinkStart + run('link start')) + plain(1, 3) + para(field('', 'w:fldCharType="&#101;nd"')) + plain(4, 3)],
  ['a field begin as a character reference', para(field('', 'w:fldCharType="&#x62;egin"') + '<w:r><w:instrText> HYPERLINK "https://y.test/" </w:instrText></w:r>' + field('separate')) + plain(1, 3) + para(field('end')) + plain(4, 2)],
  ['a field end inside mc:Choice', para(hyperlinkStart + run('link start')) + plain(1, 2) + para(alternate(field('end'), run('fallback text'))) + plain(3, 3)],
  ['a field end inside mc:Fallback', para(hyperlinkStart + run('link start')) + plain(1, 2) + para(alternate(run('choice text'), field('end'))) + plain(3, 3)],
  ['a field end inside an unknown element', para(hyperlinkStart + run('link start')) + plain(1, 2) + para(`<w:fooBar>${field('end')}</w:fooBar>`) + plain(3, 3)],
  ['a field in a body-level w:sdt', `<w:sdt><w:sdtContent>${para(hyperlinkStart + run('in a control'))}</w:sdtContent></w:sdt>` + plain(1, 3) + para(field('end')) + plain(4, 2)],
  ['a field end in w:sdtPr', para(hyperlinkStart + run('link start')) + plain(1, 2) + `<w:sdt><w:sdtPr>${field('end')}</w:sdtPr><w:sdtContent>${para(run('control'))}</w:sdtContent></w:sdt>` + plain(3, 3)],
  ['a field in a table', `<w:tbl><w:tr><w:tc>${para(hyperlinkStart + run('cell link'))}</w:tc></w:tr></w:tbl>` + plain(1, 3) + para(field('end')) + plain(4, 2)],
  ['a deleted paragraph mark', plain(0, 2) + para(run('deleted mark '), deletedMark) + plain(2, 3)],
  ['deleted marks in a row', plain(0, 2) + para(run('one '), deletedMark) + para(run('two '), deletedMark) + plain(2, 2)],
  ['a deleted mark in a table cell', plain(0, 2) + `<w:tbl><w:tr><w:tc>${para(run('cell '), deletedMark)}</w:tc></w:tr></w:tbl>` + plain(2, 3)],
  ['a deleted mark in a text box', plain(0, 2) + para(`<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>${para(run('boxed '), deletedMark)}</w:txbxContent></v:textbox></v:shape></w:pict></w:r>` + run('host')) + plain(2, 3)],
  ['a body-level w:r', plain(0, 2) + run('loose run') + plain(2, 2)],
  ['a body-level w:tab', plain(0, 2) + '<w:tab/>' + plain(2, 2)],
  ['runs inside a body-level w:sdt', plain(0, 2) + `<w:sdt><w:sdtContent>${run('sdt run')}</w:sdtContent></w:sdt>` + plain(2, 2)],
  ['runs inside a body-level w:customXml', plain(0, 2) + `<w:customXml w:element="x">${run('custom run')}</w:customXml>` + plain(2, 2)],
  ['runs inside a body-level w:smartTag', plain(0, 2) + `<w:smartTag w:element="x">${run('smart run')}</w:smartTag>` + plain(2, 2)],
  ['runs inside a body-level w:ins', plain(0, 2) + tracked('w:ins', run('inserted run')) + plain(2, 2)],
  ['runs inside a body-level w:moveTo', plain(0, 2) + tracked('w:moveTo', run('moved run')) + plain(2, 2)],
  ['runs inside a body-level mc:AlternateContent', plain(0, 2) + alternate(run('choice'), run('fallback run')) + plain(2, 2)],
  ['paragraphs inside a body-level w:ins', plain(0, 2) + tracked('w:ins', plain(10, 2)) + plain(2, 2)],
  ['a bulleted list', plain(0, 2) + listed('one') + listed('two') + listed('three') + plain(2, 2)],
  ['two lists with empty paragraphs between', plain(0, 1) + listed('one') + para('') + para('') + listed('two') + plain(2, 1)],
  ['lists of two kinds', listed('bullet') + listed('number', 2) + listed('bullet again') + plain(2, 2)],
  ['a bold run', plain(0, 2) + para(run('bold', '<w:b/>')) + para(run('bold too', '<w:b/>')) + plain(2, 2)],
  ['a heading', plain(0, 2) + para(run('Title'), '<w:pStyle w:val="Heading1"/>') + plain(2, 2)],
  ['an unknown style', plain(0, 2) + para(run('styled'), '<w:pStyle w:val="Nowhere"/>') + plain(2, 2)],
  ['a hyperlink', plain(0, 2) + para(`<w:hyperlink r:id="rIdL">${run('a link')}</w:hyperlink>`) + plain(2, 2)],
  ['a table', plain(0, 2) + `<w:tbl><w:tr><w:tc>${para(run('a|b'))}</w:tc><w:tc>${para(run('c'))}</w:tc></w:tr></w:tbl>` + plain(2, 2)],
  ['a picture', plain(0, 2) + picture + plain(2, 2)],
  ['a footnote reference', plain(0, 2) + para(run('noted') + '<w:r><w:footnoteReference w:id="1"/></w:r>') + plain(2, 2)],
  ['a checkbox', plain(0, 2) + `<w:sdt><w:sdtPr><w14:checkbox xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr><w:sdtContent>${para(run('☒ done'))}</w:sdtContent></w:sdt>` + plain(2, 2)],
  ['a comment in the body', plain(0, 2) + '<!-- <w:p><w:r><w:t>hidden</w:t></w:r></w:p> -->' + plain(2, 2)],
  ['character data', plain(0, 2) + para('<w:r><w:t><![CDATA[<w:p> in text]]></w:t></w:r>') + plain(2, 2)],
  ['a tag left open', plain(0, 2) + '<w:p><w:r><w:t>open</w:t></w:r>' + plain(2, 2)],
  ['a tag closed twice', plain(0, 2) + '<w:p><w:r><w:t>x</w:t></w:r></w:p></w:p>' + plain(2, 2)],
  ['white space between paragraphs', plain(0, 2).replace(/<\/w:p>/g, '</w:p>\n  ') + plain(2, 2)],
  ['no paragraph at all', ''],
  ['one paragraph', plain(0, 1)],
];

// Documents whose names mammoth reads through namespaces, not through their prefixes.
const DOCUMENTS: [string, string][] = [
  [
    'the main namespace under another prefix',
    `<?xml version="1.0"?><x:document xmlns:x="${W}"><x:body><x:p><x:r><x:t>one</x:t></x:r></x:p><w:p xmlns:w="urn:other"><w:r><w:t>not Word</w:t></w:r></w:p><x:p><x:r><x:fldChar x:fldCharType="begin"/></x:r><x:r><x:instrText> HYPERLINK "https://x.test/" </x:instrText></x:r><x:r><x:fldChar x:fldCharType="separate"/></x:r><x:r><x:t>link</x:t></x:r></x:p><x:p><x:r><x:t>two</x:t></x:r></x:p><x:p><x:r><x:fldChar x:fldCharType="end"/></x:r></x:p><x:p><x:r><x:t>three</x:t></x:r></x:p></x:body></x:document>`,
  ],
  [
    'the main namespace as the default namespace',
    `<?xml version="1.0"?><document xmlns="${W}"><body><p><r><t>one</t></r></p><p><r><fldChar fldCharType="begin"/></r><r><instrText> HYPERLINK "https://x.test/" </instrText></r><r><fldChar fldCharType="separate"/></r><r><t>link</t></r></p><p><r><t>two</t></r></p><p><r><t>three</t></r></p></body></document>`,
  ],
  [
    'the main namespace both as "w" and as another prefix',
    `<?xml version="1.0"?><w:document xmlns:w="${W}" xmlns:x="${W}"><w:body><w:p><w:r><w:t>one</w:t></w:r></w:p><x:p><x:r><x:fldChar x:fldCharType="begin"/></x:r><x:r><x:instrText> HYPERLINK "https://x.test/" </x:instrText></x:r><x:r><x:fldChar x:fldCharType="separate"/></x:r></x:p><w:p><w:r><w:t>two</w:t></w:r></w:p><w:p><w:r><w:t>three</w:t></w:r></w:p></w:body></w:document>`,
  ],
  [
    'the main namespace given again on a paragraph',
    `<?xml version="1.0"?><w:document xmlns:w="${W}"><w:body><w:p><w:r><w:t>one</w:t></w:r></w:p><w:p xmlns:w="urn:other"><w:r><w:fldChar w:fldCharType="begin"/></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p></w:body></w:document>`,
  ],
  [
    'the strict main namespace',
    `<?xml version="1.0"?><w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main"><w:body><w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p></w:body></w:document>`,
  ],
  ['a byte-order mark', `\uFEFF${documentXml(plain(0, 4))}`],
];

describe('the body read by mammoth in pieces', () => {
  it.each(CASES)('gives what mammoth gives the whole package: %s', async (label, inner) => {
    await expectSameAsMammoth(await wordPackage({ document: documentXml(inner) }), label);
  });

  it.each(DOCUMENTS)('gives what mammoth gives the whole package: %s', async (label, document) => {
    await expectSameAsMammoth(await wordPackage({ document }), label);
  });

  it('gives what mammoth gives a package whose parts are stored, not compressed', async () => {
    const bytes = await wordPackage({ document: documentXml(plain(0, 3) + picture + plain(3, 3)), compression: 'STORE' });
    expect(await isCut(bytes, 1)).toBe(true);
    await expectSameAsMammoth(bytes, 'stored parts');
  });

  it('leaves a package with its own style map whole', async () => {
    // "p => p" is not fresh: mammoth merges every paragraph into one.
    const bytes = await wordPackage({ document: documentXml(plain(0, 6)), extra: { 'mammoth/style-map': 'p => p' } });
    await expectSameAsMammoth(bytes, 'embedded style map');
    expect(await reference(bytes)).toBe('Plain paragraph 0Plain paragraph 1Plain paragraph 2Plain paragraph 3Plain paragraph 4Plain paragraph 5');
  });

  it('reads a long body of plain paragraphs a piece at a time, and gets its text whole', async () => {
    const sizes: number[] = [];
    const convert = mammoth.convertToHtml.bind(mammoth);
    vi.spyOn(mammoth, 'convertToHtml').mockImplementation(async (input: { arrayBuffer: ArrayBuffer }, options?: object) => {
      const zip = await JSZip.loadAsync(input.arrayBuffer);
      sizes.push((await zip.file('word/document.xml')!.async('string')).length);
      return convert(input, options);
    });
    const body = plain(0, 25000) + picture + plain(25000, 25000);
    const bytes = await wordPackage({ document: documentXml(body) });
    const { content, images } = await docxToMarkdown(bytes);
    expect(sizes.length).toBeGreaterThan(1);
    expect(Math.max(...sizes)).toBeLessThan(body.length / 2);
    expect(images).toHaveLength(1);
    vi.restoreAllMocks();
    expect(numberPictures(content)).toBe(await reference(bytes));
  }, 60_000);

  it.each([
    ['more than 200 pictures', plain(0, 3) + Array.from({ length: 201 }, (_, i) => picture + plain(10 + i, 1)).join(''), 'imagesTooLarge'],
    ['a picture of a kind the import does not take', plain(0, 3) + picture.replace('rIdP0', 'rIdE') + plain(3, 3), 'imageConversion'],
    ['a picture missing from the package', plain(0, 3) + picture.replace('rIdP0', 'rIdM') + plain(3, 3), 'pictureUnreadable'],
  ])('refuses a package with %s as the whole body is refused', async (_, inner, kind) => {
    const bytes = await wordPackage({
      document: documentXml(inner),
      extra: {
        'word/media/e.emf': 'EMF',
        '[Content_Types].xml':
          '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/><Default Extension="emf" ContentType="image/x-emf"/></Types>',
        'word/_rels/document.xml.rels': `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdP0" Type="${R}/image" Target="media/p0.png"/><Relationship Id="rIdE" Type="${R}/image" Target="media/e.emf"/><Relationship Id="rIdM" Type="${R}/image" Target="media/gone.png"/></Relationships>`,
      },
    });
    expect(await isCut(bytes, 1)).toBe(true);
    const whole = await docxToHtml(bytes.slice().buffer, Infinity);
    expect(whole).toMatchObject({ ok: false, failure: { kind } });
    expect(await docxToHtml(bytes.slice().buffer, 1)).toEqual(whole);
  });

  it('cuts only between paragraphs where no field is open', () => {
    const xml = documentXml(plain(0, 2) + para(hyperlinkStart) + plain(2, 2) + para(field('end')) + plain(4, 2));
    const pieces = cutBody(xml, 1)!.pieces;
    expect(pieces.join('')).toBe(plain(0, 2) + para(hyperlinkStart) + plain(2, 2) + para(field('end')) + plain(4, 2) + '<w:sectPr/>');
    expect(pieces.map((piece) => (piece.match(/<w:p>/g) ?? []).length)).toEqual([1, 1, 4, 1, 1]);
  });
});

// A small deterministic generator, so that a failing mutation can be run again by its seed.
function random(seed: number) {
  let state = seed >>> 0 || 1;
  return (n: number) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
  };
}

/** The top-level elements of a body, found by their tags (the fixtures hold no comments). */
function topLevel(body: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (const tag of body.matchAll(/<(\/?)[^>]*?(\/?)>/g)) {
    if (tag[1]) depth -= 1;
    else if (!tag[2]) depth += 1;
    if (depth === 0) {
      out.push(body.slice(start, tag.index + tag[0].length));
      start = tag.index + tag[0].length;
    }
  }
  return out.filter((element) => element.trim());
}

// Ways to change one top-level element, each one a way Word or an editor writes.
const MUTATIONS: ((element: string, next: (n: number) => number) => string)[] = [
  (element) => element + element,
  () => '',
  (element) => para(hyperlinkStart + run('field')) + element,
  (element) => element + para(field('end')),
  (element) => element.replace(/<w:r>/, `${hyperlinkStart}<w:r>`),
  (element) => element.replace(/(<w:r>(?:(?!<\/w:r>).)*<\/w:r>)(?!.*<w:r>)/, `$1${field('end')}`),
  (element) => element.replace(/<\/w:p>$/, `${tracked('w:del', field('end'))}</w:p>`),
  (element) => element.replace(/<\/w:p>$/, `${tracked('w:moveFrom', field('end'))}</w:p>`),
  (element) => element.replace(/<\/w:p>$/, `${alternate(field('end'), run('fb'))}</w:p>`),
  (element) => element.replace(/<w:p>|<w:p ([^>]*)>/, (open) => `${open}<w:pPr>${deletedMark}</w:pPr>`),
  (element) => element.replace(/<w:pPr>/, `<w:pPr>${deletedMark}`),
  (element) => tracked('w:ins', element),
  (element) => tracked('w:del', element),
  (element) => `<w:sdt><w:sdtContent>${element}</w:sdtContent></w:sdt>`,
  (element) => alternate(element, element.replace(/<w:t([^>]*)>/g, '<w:t$1>fb ')),
  (element) => element + run('loose'),
  (element) => element + '<w:tab/>',
  (element) => element.replace(/<w:p>|<w:p ([^>]*)>/, (open) => `${open}<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>`),
  (element) => element + listed('item'),
  (element) => element + para(''),
  (element) => element + para('<w:r><w:footnoteReference w:id="1"/></w:r>'),
  (element) => element + picture,
  (element) => element.replace(/<w:t([^>]*)>/, '<w:t$1>&#169; '),
  (element, next) => element.replace(/fldCharType="(begin|end)"/, (whole, type: string) => (next(2) ? `fldCharType="&#${type.charCodeAt(0)};${type.slice(1)}"` : whole)),
  (element) => element + para(run('bold', '<w:b/>')),
];

function mutate(document: string, seed: number): string {
  const next = random(seed);
  const open = document.indexOf('>', document.indexOf('<w:body')) + 1;
  const close = document.lastIndexOf('<w:sectPr') >= 0 ? document.lastIndexOf('<w:sectPr') : document.lastIndexOf('</w:body>');
  const elements = topLevel(document.slice(open, close));
  if (elements.length === 0) return document;
  for (let changes = 1 + next(3); changes > 0; changes -= 1) {
    const at = next(elements.length);
    elements[at] = MUTATIONS[next(MUTATIONS.length)](elements[at], next);
  }
  return document.slice(0, open) + elements.join('') + document.slice(close);
}

describe('seeded mutations of real packages, against mammoth alone', () => {
  const libreOffice = fs.readdirSync(fixtures).filter((name) => name.startsWith('libreoffice-'));

  it.each(libreOffice)('%s', async (name) => {
    const zip = await JSZip.loadAsync(fs.readFileSync(path.join(fixtures, name)));
    const original = await zip.file('word/document.xml')!.async('string');
    await expectSameAsMammoth(new Uint8Array(fs.readFileSync(path.join(fixtures, name))), `${name} as it is`, [1]);
    let cut = 0;
    for (let seed = 1; seed <= 40; seed += 1) {
      zip.file('word/document.xml', mutate(original, seed * 7919 + name.length));
      const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
      const size = 1 + (seed % 3) * 400;
      await expectSameAsMammoth(bytes, `${name}, seed ${seed}`, [size]);
      if (await isCut(bytes, size)) cut += 1;
    }
    // The mutations must leave most bodies with cuts, or the comparison says little.
    expect(cut).toBeGreaterThan(20);
  }, 120_000);

  it('Word-like packages', async () => {
    const kinds = [
      (i: number) => plain(i, 1),
      (i: number) => para(run(`Fonts ${i} `, '<w:rFonts w:ascii="Arial"/><w:sz w:val="24"/>') + run('中文 𝄞')),
      () => para(run('  # not a heading *star* _under_ `tick` 1. x &amp; &lt;tag&gt;\n\tend   ')),
      (i: number) => para(run(`Heading ${i}`), '<w:pStyle w:val="Heading1"/>'),
      (i: number) => listed(`item ${i}`),
      () => `<w:tbl><w:tr><w:tc>${para(run('x'))}</w:tc></w:tr></w:tbl>`,
      () => picture,
      (i: number) => para(`<w:hyperlink r:id="rIdL">${run(`link ${i}`)}</w:hyperlink>`),
      (i: number) => para(`<w:bookmarkStart w:id="${i}" w:name="m${i}"/>${run('marked')}<w:bookmarkEnd w:id="${i}"/>`),
    ];
    let cut = 0;
    for (let seed = 1; seed <= 60; seed += 1) {
      const next = random(seed);
      const body = Array.from({ length: 8 + next(20) }, (_, i) => kinds[next(kinds.length)](i)).join('');
      const document = mutate(documentXml(body), seed);
      const bytes = await wordPackage({ document });
      const size = 1 + next(600);
      await expectSameAsMammoth(bytes, `Word-like, seed ${seed}`, [size]);
      if (await isCut(bytes, size)) cut += 1;
    }
    expect(cut).toBeGreaterThan(30);
  }, 120_000);
});
