import { describe, expect, it } from 'vitest';
import {
  addExternalFile,
  applyFormat,
  blockInsertion,
  byteSizeKb,
  externalFileEntry,
  isImageFilePath,
  isTextFilePath,
  lineCount,
  stripRepeatedTitleHeading,
  utf8Length,
  type FormatKind,
} from './editorText';

describe('outside-file entries', () => {
  it.each([
    ['/home/u/Notes/plan.md', 'plan'],
    ['/home/u/todo.TXT', 'todo'],
    ['/home/u/long.markdown', 'long.markdown'],
    ['C:\\Users\\u\\diary.Md', 'diary'],
    ['/home/u/archive.md.bak', 'archive.md.bak'],
  ])('%s is titled %j', (path, title) => {
    expect(externalFileEntry(path)).toEqual({ id: path, filePath: path, title });
  });

  it('keeps the order of opening and each path once', () => {
    const list = addExternalFile(addExternalFile(addExternalFile([], '/a.md'), '/b.txt'), '/a.md');
    expect(list.map((entry) => entry.id)).toEqual(['/a.md', '/b.txt']);
  });

  it.each([
    ['/x/a.md', true, false],
    ['/x/a.MARKDOWN', true, false],
    ['/x/a.Txt', true, false],
    ['/x/a.PNG', false, true],
    ['/x/a.jpeg', false, true],
    ['/x/a.svg', false, true],
    ['/x/a.pdf', false, false],
  ])('%s: text %s, image %s', (path, text, image) => {
    expect(isTextFilePath(path)).toBe(text);
    expect(isImageFilePath(path)).toBe(image);
  });
});

describe('stripRepeatedTitleHeading', () => {
  it.each([
    ['# Plan\n\nbody', 'Plan', 'body'],
    ['\n\n  # Plan #\n\n\nbody', ' Plan ', 'body'],
    ['# Plan', 'Plan', ''],
    ['## Plan\nbody', 'Plan', '## Plan\nbody'],
    ['# Other\nbody', 'Plan', '# Other\nbody'],
    ['    # Plan\nbody', 'Plan', '    # Plan\nbody'],
    ['intro\n# Plan', 'Plan', 'intro\n# Plan'],
    ['# Plan\nbody', '', '# Plan\nbody'],
  ])('%j with title %j', (text, title, expected) => {
    expect(stripRepeatedTitleHeading(text, title)).toBe(expected);
  });
});

describe('status figures', () => {
  it.each([
    ['', 1, '0.0'],
    ['a\nb\n', 3, '0.0'],
    ['中'.repeat(512), 1, '1.5'],
    ['x'.repeat(2048), 1, '2.0'],
  ])('%#: lines and KB', (text, lines, kb) => {
    expect(lineCount(text)).toBe(lines);
    expect(byteSizeKb(text)).toBe(kb);
  });

  it('sizes text as TextEncoder writes it, lone surrogates as U+FFFD', () => {
    const texts = ['ascii', 'é ß', '中文', '😀', 'a\ud83d', '\ude00b', '\ud83d\ud83d\ude00', '\u07ff\u0800\uffff', '\n\r\t'];
    for (const text of texts) expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
    expect(lineCount('\n\n')).toBe(3);
  });

  it.each([
    ['', '![](a)', '![](a)\n'],
    ['text', '![](a)', '\n![](a)\n'],
    ['text\n', '![](a)', '![](a)\n'],
  ])('block after %j', (before, block, expected) => {
    expect(blockInsertion(before, block)).toBe(expected);
  });
});

describe('applyFormat', () => {
  const run = (kind: FormatKind, marked: string) => {
    // "[" and "]" mark the selection in the fixture.
    const start = marked.indexOf('[');
    const end = marked.indexOf(']') - 1;
    const value = marked.replace('[', '').replace(']', '');
    const result = applyFormat(kind, value, start, end);
    return (
      result.text.slice(0, result.selectionStart) +
      '[' +
      result.text.slice(result.selectionStart, result.selectionEnd) +
      ']' +
      result.text.slice(result.selectionEnd)
    );
  };

  it.each<[FormatKind, string, string]>([
    ['bold', 'a [x] b', 'a **[x]** b'],
    ['bold', 'a [] b', 'a **[粗体文本]** b'],
    ['italic', '[word]', '*[word]*'],
    ['inlineMath', '[]', '$[E=mc^2]$'],
    ['blockMath', 'a[]b', 'a\n$$\n[x^2 + y^2 = r^2]\n$$\nb'],
    ['heading', '##### deep[]', '# deep[]'],
    ['heading', '## two[]', '### two[]'],
    ['heading', 'line[]', '## line[]'],
    ['heading', 'a\n[sel]', 'a\n## [sel]'],
    ['heading', '[]', '## [标题]'],
    ['hr', 'a[]b', 'a\n---[]\nb'],
    ['hr', '[]', '---[]'],
    ['ul', '[a\nb]', '[- a\n- b]'],
    ['ul', '[]', '- [列表项]'],
    ['ol', '[a\nb\nc]', '[1. a\n2. b\n3. c]'],
    ['code', '[x]', '`[x]`'],
    ['code', '[a\nb]', '```\n[a\nb]\n```'],
    ['quote', '[a\nb]', '[> a\n> b]'],
    ['quote', '[]', '> [引用文本]'],
  ])('%s on %j', (kind, marked, expected) => {
    expect(run(kind, marked)).toBe(expected);
  });
});
