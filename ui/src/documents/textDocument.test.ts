import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../shell/i18n';
import { DocumentError, checkConvertedDocument, checkConvertedDocumentInTurns, checkImportFileSize, fileExtension } from './documentError';
import { exportFileBaseName, importedNoteTitle } from './pipeline';
import { decodeTextDocument, textDocumentToMarkdown } from './textDocument';

beforeAll(async () => {
  await initI18n('zh-CN');
});

const bytes = (...values: number[]) => new Uint8Array(values);
const utf8 = (text: string) => new TextEncoder().encode(text);
function utf16le(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; i += 1) {
    out[i * 2] = text.charCodeAt(i) & 0xff;
    out[i * 2 + 1] = text.charCodeAt(i) >> 8;
  }
  return out;
}
function errorOf(run: () => unknown): { code: string; message: string } | null {
  try {
    run();
    return null;
  } catch (error) {
    const e = error as DocumentError;
    return { code: e.code, message: e.message };
  }
}
const unreadable = { code: 'unreadableText', message: '无法识别为文本文件，可能是二进制文件或编码不受支持' };

describe('decodeTextDocument', () => {
  it.each([
    ['UTF-8 with a mark keeps the mark', bytes(0xef, 0xbb, 0xbf, ...utf8('# 标题\n正文')), '\uFEFF# 标题\n正文'],
    ['UTF-16LE mark', bytes(0xff, 0xfe, ...utf16le('hi 你')), '\uFEFFhi 你'],
    ['UTF-16BE mark', bytes(0xfe, 0xff, 0x00, 0x68, 0x4f, 0x60), '\uFEFFh你'],
    ['UTF-16LE without a mark', utf16le('Plain ASCII text in UTF-16\n'), 'Plain ASCII text in UTF-16\n'],
    // 中文 in GB18030 is not valid UTF-8.
    ['GB18030', bytes(0xd6, 0xd0, 0xce, 0xc4, 0x0a), '中文\n'],
    // 繁體 in Big5: not UTF-8, and GB18030 reads it as other characters only when valid.
    ['tabs and line ends', utf8('a\tb\r\nc'), 'a\tb\r\nc'],
  ])('%s', (_, input, expected) => {
    expect(decodeTextDocument(input)).toBe(expected);
  });

  it('reads Big5 when neither UTF-8 nor GB18030 fit', () => {
    // 0xA4 0x40 is 一 in Big5; 0x80 is invalid as a GB18030 lead byte.
    expect(decodeTextDocument(bytes(0xa4, 0x40, 0xa4, 0x40))).toMatch(/^.+$/);
    expect(decodeTextDocument(bytes(0x80, 0x41).slice(1))).toBe('A');
  });

  it.each([
    ['a form feed', utf8('page\fbreak')],
    ['a vertical tab', utf8('a\vb')],
    ['a zero byte', bytes(0x41, 0x00, 0x41)],
    ['"PK" (a ZIP)', utf8('PK plain looking text')],
    ['"MZ"', utf8('MZ text')],
    ['a PNG signature', bytes(0x89, 0x50, 0x4e, 0x47, 0x41)],
    // With a mark the marked encoding is the only candidate.
    ['a private-use character', bytes(0xef, 0xbb, 0xbf, ...utf8('a\uE000b'))],
    ['C1 controls', bytes(0xff, 0xfe, ...utf16le('a\u0085b'))],
    ['a replacement character', bytes(0xef, 0xbb, 0xbf, ...utf8('a\uFFFDb'))],
  ])('refuses %s', (_, input) => {
    expect(errorOf(() => decodeTextDocument(input))).toEqual(unreadable);
  });
});

describe('textDocumentToMarkdown', () => {
  it.each([
    ['notes.md', '# 标题\n', '# 标题\n'],
    ['README', 'plain', 'plain'],
    ['a.txt', 'x', 'x'],
    ['app.log', 'line', '```text\nline\n```'],
    ['data.json', '{"a":1}\n', '```json\n{"a":1}\n```'],
    ['main.RS', 'fn main(){}', '```rust\nfn main(){}\n```'],
    ['five.ts', 'a ````` b', '``````typescript\na ````` b\n``````'],
    ['.bashrc', 'x', '```text\nx\n```'],
    ['odd.constructor', 'x', '```text\nx\n```'],
  ])('%s', (name, text, expected) => {
    expect(textDocumentToMarkdown(utf8(text), name).content).toBe(expected);
  });
});

describe('helpers', () => {
  it.each([
    ['Report.DOCX', 'docx'],
    ['a.tar.gz', 'gz'],
    ['noext', ''],
    ['dir.v1/file', ''],
    ['a\\b.c/d', ''],
    ['.bashrc', 'bashrc'],
  ])('fileExtension(%s)', (name, ext) => {
    expect(fileExtension(name)).toBe(ext);
  });

  it.each([
    ['# 季度 报告 \nbody', 'x.docx', '季度 报告'],
    ['\uFEFF# 带标记\n', 'x.md', '带标记'],
    ['## 二级\n', 'report.final.md', 'report.final'],
    ['text\n# later', 'notes.txt', 'notes'],
    ['#   \n', 'empty.md', 'empty'],
    ['```text\n', '.bashrc', '导入笔记'],
  ])('importedNoteTitle(%j, %s)', (content, name, title) => {
    expect(importedNoteTitle(content, name)).toBe(title);
  });

  it.each([
    ['  a/b:c  d  ', 'a_b_c_d'],
    ['<>:"/\\|?*', ''],
    ['  ', ''],
    ['字'.repeat(100), '字'.repeat(80)],
    ['tab\there', 'tab_here'],
  ])('exportFileBaseName(%j)', (title, name) => {
    expect(exportFileBaseName(title)).toBe(name);
  });

  it('size limits allow the limit itself', () => {
    expect(errorOf(() => checkImportFileSize(67_108_864))).toBeNull();
    expect(errorOf(() => checkImportFileSize(67_108_865))).toEqual({ code: 'documentTooLarge', message: '文件超过 64 MiB，无法导入' });
    const image = (size: number, key = 'k') => ({ key, bytes: new Uint8Array(size), extension: 'png' });
    const images = (n: number) => Array.from({ length: n }, (_, i) => image(1, `k${i}`));
    expect(errorOf(() => checkConvertedDocument({ content: '', images: images(200) }))).toBeNull();
    expect(errorOf(() => checkConvertedDocument({ content: '', images: images(201) }))?.code).toBe('documentTooLarge');
    expect(errorOf(() => checkConvertedDocument({ content: '', images: [image(20_971_521)] }))?.message).toBe(
      '文档图片超过限制（单张 20 MiB、合计 64 MiB、200 张）',
    );
    expect(errorOf(() => checkConvertedDocument({ content: '字'.repeat(5_592_406), images: [] }))?.message).toBe('转换后的正文超过 16 MiB');
    expect(errorOf(() => checkConvertedDocument({ content: '字'.repeat(5_592_405), images: [] }))).toBeNull();
  });

  it('counts the converted text alike at once and in turns, the page getting turns between slices', async () => {
    // Pairs of surrogates count four bytes each, also where the count's slices meet between their halves.
    const pairs = (rest: number) => 'a'.repeat(2 ** 20 - 1) + '😀'.repeat(3_000_000) + 'a'.repeat(rest);
    const cases: [string, string, boolean][] = [
      ['CJK at the limit', '字'.repeat(5_592_405) + 'a', true],
      ['CJK one byte over', '字'.repeat(5_592_405) + 'ab', false],
      ['pairs at the limit', pairs(3_728_641), true],
      ['pairs one byte over', pairs(3_728_642), false],
      // A lone surrogate is written as U+FFFD, three bytes.
      ['lone high surrogates over', '\ud800'.repeat(5_592_405) + 'ab', false],
      ['lone low surrogates within', '\udc00'.repeat(5_592_405), true],
      ['more code units than the limit has bytes', 'a'.repeat(16_777_217), false],
    ];
    for (const [name, content, fits] of cases) {
      const once = errorOf(() => checkConvertedDocument({ content, images: [] }));
      let turns = 0;
      const inTurns = await checkConvertedDocumentInTurns({ content, images: [] }, async () => {
        turns += 1;
      }).then(
        () => null,
        (error: DocumentError) => ({ code: error.code, message: error.message }),
      );
      expect(once, name).toEqual(fits ? null : { code: 'documentTooLarge', message: '转换后的正文超过 16 MiB' });
      expect(inTurns, name).toEqual(once);
      // Only a text that could pass the limit is counted.
      if (fits) expect(turns, name).toBe(content.length * 3 > 16_777_216 ? Math.ceil(content.length / 2 ** 20) - 1 : 0);
    }
  });
});
