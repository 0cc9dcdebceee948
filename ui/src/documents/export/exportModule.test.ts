import JSZip from 'jszip';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { setBridge } from '../../shell/ipc';
import { attachmentLinkForCore, documentDocx, documentHtml, exportMarkdownTree, localDocumentImages, type ExportImages } from './exportModule';
import { cleanSvg, imagePixelSize } from './images';

beforeAll(async () => {
  await initI18n('zh-CN');
});
afterEach(() => setBridge(null));

const PNG_1x1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);
const ID = '6f1c1a6e-1234-4abc-8def-0123456789ab';

function images(...urls: string[]): ExportImages {
  return new Map(urls.map((url) => [url, { bytes: PNG_1x1, extension: 'png', dataUri: 'data:image/png;base64,AA' }]));
}

function bodyOf(markdown: string, map: ExportImages = new Map()): string {
  const html = documentHtml(exportMarkdownTree(markdown), map, 'T');
  return html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
}

describe('documentHtml', () => {
  it.each([
    ['# H\n\n*e* **s** ~~d~~ `c`', '<h1>H</h1><p><em>e</em> <strong>s</strong> <del>d</del> <code>c</code></p>'],
    ['```js\n<a>&"\'\n```', '<pre><code>&lt;a&gt;&amp;&quot;&#39;</code></pre>'],
    // The PDF keeps the list's start, so that it numbers like the DOCX.
    ['3. three\n4. four', '<ol start="3"><li><p>three</p></li><li><p>four</p></li></ol>'],
    ['1. one', '<ol><li><p>one</p></li></ol>'],
    ['- [x] done\n- [ ] open\n- plain', '<ul><li>☑ <p>done</p></li><li>☐ <p>open</p></li><li><p>plain</p></li></ul>'],
    ['[web](https://a.example/x?y=1&z) [local](notes/a.md)', '<p><a href="https://a.example/x?y=1&amp;z">web</a> local</p>'],
    ['<script>alert(1)</script>', '<pre>&lt;script&gt;alert(1)&lt;/script&gt;</pre>'],
    ['| a | b |\n|---|:-:|\n| 1 | 2 |', '<table><tr><td>a</td><td>b</td></tr><tr><td>1</td><td>2</td></tr></table>'],
    ['![outside](https://x/y.png) ![other](images/other/p.png)', '<p>outside other</p>'],
    ['a  \nb\n\n---', '<p>a<br>b</p><hr>'],
    ['![ref][pic]\n\n[pic]: images/ID/p.png', '<p><img src="data:image/png;base64,AA" alt="ref"></p>'],
  ])('%j', (markdown, expected) => {
    expect(bodyOf(markdown, images('images/ID/p.png'))).toBe(expected);
  });

  it('has the fixed head and no script', () => {
    const html = documentHtml(exportMarkdownTree('x'), new Map(), '<标题>');
    expect(html.startsWith('<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">')).toBe(true);
    expect(html).toContain(`content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src 'none';"`);
    expect(html).toContain('<title>&lt;标题&gt;</title>');
    expect(html).not.toMatch(/<script/i);
  });
});

describe('localDocumentImages', () => {
  it('reads each local link once, backslash links with slashes, keeping the link as written', async () => {
    const asked: string[] = [];
    setBridge({
      post: async (message) => {
        const { cmd, args } = JSON.parse(message);
        expect(cmd).toBe('document_read_attachment');
        asked.push(args.relativePath);
        return JSON.stringify({ ok: true, value: Array.from(PNG_1x1) });
      },
      postRaw: async () => '',
    });
    const tree = exportMarkdownTree(
      `![a](images/${ID}/a.png) ![b](images\\${ID}\\b.png) ![a again](images/${ID}/a.png) ![x](images/other/c.png)`,
    );
    const found = await localDocumentImages(ID, tree);
    expect(asked).toEqual([`images/${ID}/a.png`, `images/${ID}/b.png`]);
    expect([...found.keys()]).toEqual([`images/${ID}/a.png`, `images\\${ID}\\b.png`]);
    expect(found.get(`images/${ID}/a.png`)?.dataUri.startsWith('data:image/png;base64,iVBOR')).toBe(true);
    expect(attachmentLinkForCore('images\\x\\y.png')).toBe('images/x/y.png');
  });

  it('names a picture the store refuses to hand out, with its reason, and reads no further', async () => {
    const asked: string[] = [];
    setBridge({
      post: async (message) => {
        const { args } = JSON.parse(message);
        asked.push(args.relativePath);
        return JSON.stringify({ ok: false, error: { code: 'invalidImage', message: 'SVG 图片过于复杂或引用了外部内容' } });
      },
      postRaw: async () => '',
    });
    await expect(
      localDocumentImages(ID, exportMarkdownTree(`![b](images/${ID}/bomb.svg) ![c](images/${ID}/c.png)`)),
    ).rejects.toMatchObject({ message: '无法导出图片 bomb.svg：SVG 图片过于复杂或引用了外部内容', code: 'documentConversion' });
    expect(asked).toEqual([`images/${ID}/bomb.svg`]);
  });

  it('refuses an attachment type without a MIME type', async () => {
    setBridge({ post: async () => JSON.stringify({ ok: true, value: [1, 2] }), postRaw: async () => '' });
    await expect(localDocumentImages(ID, exportMarkdownTree(`![t](images/${ID}/a.tiff)`))).rejects.toMatchObject({
      message: '无法导出附件格式：a.tiff',
      code: 'documentConversion',
    });
  });
});

describe('documentDocx', () => {
  async function documentXml(markdown: string, map: ExportImages = new Map()): Promise<string> {
    const bytes = await documentDocx(exportMarkdownTree(markdown), map);
    const zip = await JSZip.loadAsync(bytes);
    return (await zip.file('word/document.xml')!.async('string')).replace(/<w:rPr>.*?<\/w:rPr>/g, '');
  }
  const texts = (xml: string) => [...xml.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]);

  it('numbers an ordered list from its start and marks tasks', async () => {
    const xml = await documentXml('3. three\n4. four\n\n- [x] done\n- [ ] open\n- dot');
    expect(texts(xml)).toEqual(['3. ', 'three', '4. ', 'four', '☑ ', 'done', '☐ ', 'open', '• ', 'dot']);
  });

  it('writes code and raw HTML as Consolas lines, headings with their style, and tables', async () => {
    const bytes = await documentDocx(exportMarkdownTree('## Two\n\n```\na\nb\n```\n\n<div>\n\n| h |\n|---|\n| c |'), new Map());
    const xml = await (await JSZip.loadAsync(bytes)).file('word/document.xml')!.async('string');
    expect(xml).toContain('w:val="Heading2"');
    expect(xml.match(/w:ascii="Consolas"/g)?.length).toBe(3);
    expect(xml).toContain('<w:tbl>');
    expect(texts(xml.replace(/<w:rPr>.*?<\/w:rPr>/g, ''))).toEqual(['Two', 'a', 'b', '&lt;div&gt;', 'h', 'c']);
  });

  it('embeds local images and writes the alt text of others', async () => {
    const bytes = await documentDocx(exportMarkdownTree('![in](images/ID/p.png) ![out](https://x/y.png)'), images('images/ID/p.png'));
    const zip = await JSZip.loadAsync(bytes);
    expect(Object.keys(zip.files).some((name) => name.startsWith('word/media/'))).toBe(true);
    expect(texts(await zip.file('word/document.xml')!.async('string'))).toContain('out');
  });
});

describe('images', () => {
  it('cleans SVG of scripts, handlers, styles and outside references', () => {
    const svg = new TextEncoder().encode(
      '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="x()">' +
        '<script>alert(1)</script><foreignObject><p>x</p></foreignObject>' +
        '<rect style="fill:red" fill="url(#g)" stroke="url(https://e/x)" onclick="y()"/>' +
        '<use href="#shape"/><use xlink:href="https://e/s.svg#a"/></svg>',
    );
    const cleaned = cleanSvg(svg);
    expect(cleaned).not.toMatch(/script|foreignObject|onload|onclick|style=|https:/);
    expect(cleaned).toContain('fill="url(#g)"');
    expect(cleaned).toContain('href="#shape"');
  });

  it.each([
    ['not UTF-8', new Uint8Array([0xff, 0xfe, 0x00])],
    ['not SVG', new TextEncoder().encode('<html xmlns="http://www.w3.org/1999/xhtml"/>')],
    ['broken XML', new TextEncoder().encode('<svg')],
  ])('refuses %s', (_, bytes) => {
    expect(() => cleanSvg(bytes)).toThrow('SVG 附件格式无效');
  });

  it('reads pixel sizes from headers', () => {
    expect(imagePixelSize(PNG_1x1)).toEqual({ width: 1, height: 1 });
    const gif = new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x20, 0x03, 0x58, 0x02]);
    expect(imagePixelSize(gif)).toEqual({ width: 800, height: 600 });
  });
});
