import { describe, expect, it } from 'vitest';
import {
  addExternalFile,
  applyFormat,
  formatEdit,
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

describe('formatEdit', () => {
  // The whole-text rewrite the toolbar made before it replaced only the range it changes.
  function wholeText(kind: FormatKind, value: string, selectionStart: number, selectionEnd: number) {
    const b = value.slice(0, selectionStart);
    const s = value.slice(selectionStart, selectionEnd);
    const a = value.slice(selectionEnd);
    const wrap = (open: string, close: string, sample: string) => {
      const inner = s || sample;
      return { text: b + open + inner + close + a, selectionStart: b.length + open.length, selectionEnd: b.length + open.length + inner.length };
    };
    const prefixLines = (prefix: (index: number) => string, sample: string) => {
      if (!s.includes('\n')) return wrap(prefix(0), '', sample);
      const block = s.split('\n').map((line, index) => prefix(index) + line).join('\n');
      return { text: b + block + a, selectionStart: b.length, selectionEnd: b.length + block.length };
    };
    switch (kind) {
      case 'bold':
        return wrap('**', '**', '粗体文本');
      case 'quote':
        return prefixLines(() => '> ', '引用文本');
      case 'ol':
        return prefixLines((index) => `${index + 1}. `, '列表项');
      case 'hr': {
        const lead = b === '' || b.endsWith('\n') ? '' : '\n';
        const trail = a === '' || a.startsWith('\n') ? '' : '\n';
        const caret = b.length + lead.length + 3;
        return { text: `${b}${lead}---${trail}${a}`, selectionStart: caret, selectionEnd: caret };
      }
      case 'heading': {
        const lineStart = b.lastIndexOf('\n') + 1;
        const linePart = b.slice(lineStart);
        const mark = /^(#{1,5})(\s)/.exec(linePart);
        if (mark) {
          const next = mark[1].length === 5 ? '#' : `${mark[1]}#`;
          const shift = next.length - mark[1].length;
          return { text: value.slice(0, lineStart) + next + value.slice(lineStart + mark[1].length), selectionStart: selectionStart + shift, selectionEnd: selectionEnd + shift };
        }
        if (linePart !== '' && s === '') {
          return { text: `${value.slice(0, lineStart)}## ${value.slice(lineStart)}`, selectionStart: selectionStart + 3, selectionEnd: selectionEnd + 3 };
        }
        return wrap('## ', '', '标题');
      }
      default:
        throw new Error(kind);
    }
  }

  const many = Array.from({ length: 40 }, (_, i) => (i % 7 === 3 ? '' : `line ${i}`)).join('\n');
  // [name, text, selection start, selection end]
  const selections: [string, string, number, number][] = [
    ['one line, inside', 'alpha beta\ngamma', 2, 5],
    ['one whole line', 'alpha\nbeta\ngamma', 6, 10],
    ['many lines with empty ones', many, 3, many.length - 4],
    ['many lines, from the start', many, 0, 60],
    ['the last line, without a line break', 'one\ntwo\nthree', 8, 13],
    ['to the end, after a closing line break', 'one\ntwo\n', 0, 8],
    ['empty lines only', '\n\n\n', 0, 3],
    ['a caret at the start of a text opening on an empty line', '\nabc', 0, 0],
    ['a caret at a line end', '## title\nbody', 8, 8],
    ['a caret in an empty text', '', 0, 0],
    ['lines ending in CRLF', 'one\r\ntwo\r\nthree\r\n', 0, 15],
    ['lines already quoted', '> one\n> two\nthree', 0, 17],
  ];
  const kinds: FormatKind[] = ['quote', 'ol', 'bold', 'hr', 'heading'];

  it.each(selections.flatMap(([name, text, start, end]) => kinds.map((kind) => [kind, name, text, start, end] as const)))(
    '%s over %s: the range edit gives the whole-text rewrite',
    (kind, _name, text, start, end) => {
      const edit = formatEdit(kind, text, start, end);
      const expected = wholeText(kind, text, start, end);
      expect(text.slice(0, edit.start) + edit.text + text.slice(edit.end)).toBe(expected.text);
      expect([edit.selectionStart, edit.selectionEnd]).toEqual([expected.selectionStart, expected.selectionEnd]);
      expect(applyFormat(kind, text, start, end)).toEqual(expected);
      // Apart from a heading's mark before the selection, only the selection is replaced.
      if (kind !== 'heading') expect([edit.start, edit.end]).toEqual([start, end]);
    },
  );
});
