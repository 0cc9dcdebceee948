import type { ExternalFileEntry } from './types';

export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

export const IMAGE_MIME_EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/svg+xml': 'svg',
};

const textFilePattern = /\.(md|markdown|txt)$/i;
const imageFilePattern = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

export const isTextFilePath = (path: string) => textFilePattern.test(path);
export const isImageFilePath = (path: string) => imageFilePattern.test(path);

export function externalFileEntry(path: string): ExternalFileEntry {
  const name = path.split(/[\\/]/).pop() ?? path;
  return { id: path, filePath: path, title: name.replace(/\.(md|txt)$/i, '') };
}

/** Adds a file to the list of outside files, keeping the order of opening and each path once. */
export function addExternalFile(list: ExternalFileEntry[], path: string): ExternalFileEntry[] {
  return list.some((entry) => entry.id === path) ? list : [...list, externalFileEntry(path)];
}

/**
 * In preview mode a first "# heading" that only repeats the note's title is left out, so the
 * title does not show twice.
 */
export function stripRepeatedTitleHeading(text: string, title: string): string {
  const wanted = title.trim();
  if (!wanted) return text;
  const match = /^(?:[ \t]*\r?\n)*( {0,3})#[ \t]+([^\r\n]*)(?:\r?\n|$)/.exec(text);
  if (!match) return text;
  const headingText = match[2].replace(/[ \t]+#+[ \t]*$/, '').replace(/^#+[ \t]*$/, '').trim();
  if (headingText !== wanted) return text;
  return text.slice(match[0].length).replace(/^(?:[ \t]*\r?\n)+/, '');
}

// Both run over the whole note after each pause in typing: they walk the text without making
// pieces or an encoded copy of it.
export function lineCount(text: string): number {
  let lines = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines += 1;
  return lines;
}

/** The UTF-8 size, as TextEncoder would write it (a lone surrogate becomes U+FFFD, 3 bytes). */
export function utf8Length(text: string): number {
  const n = text.length;
  let bytes = n;
  for (let i = 0; i < n; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) bytes += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2; // four bytes for the two code units
        i += 1;
      } else bytes += 2;
    } else bytes += 2;
  }
  return bytes;
}

export function byteSizeKb(text: string): string {
  return (utf8Length(text) / 1024).toFixed(1);
}

/** The text actually inserted at the caret for a block (image lines): on its own line. */
export function blockInsertion(before: string, block: string): string {
  const lead = before.length > 0 && !before.endsWith('\n') ? '\n' : '';
  return `${lead}${block}\n`;
}

export interface FormatResult {
  text: string;
  selectionStart: number;
  selectionEnd: number;
}

export type FormatKind =
  | 'bold'
  | 'italic'
  | 'heading'
  | 'hr'
  | 'ul'
  | 'ol'
  | 'code'
  | 'quote'
  | 'inlineMath'
  | 'blockMath';

export interface FormatSamples {
  boldText: string;
  italicText: string;
  headingText: string;
  listItem: string;
  codeText: string;
  quoteText: string;
}

export const DEFAULT_SAMPLES: FormatSamples = {
  boldText: '粗体文本',
  italicText: '斜体文本',
  headingText: '标题',
  listItem: '列表项',
  codeText: '代码',
  quoteText: '引用文本',
};

/**
 * What one formatting-toolbar button changes: the range `start`..`end` of the text becomes
 * `text`, and the selection is then `selectionStart`..`selectionEnd`. Only the selection and the
 * text around it are read, so that the edit of a long note costs what the selection does.
 */
export interface FormatEdit {
  start: number;
  end: number;
  text: string;
  selectionStart: number;
  selectionEnd: number;
}

function wrap(at: number, s: string, end: number, open: string, close: string, sample: string): FormatEdit {
  const inner = s || sample;
  const start = at + open.length;
  return { start: at, end, text: open + inner + close, selectionStart: start, selectionEnd: start + inner.length };
}

function prefixLines(at: number, s: string, end: number, prefix: (index: number) => string, sample: string): FormatEdit {
  if (s.includes('\n')) {
    const block = s
      .split('\n')
      .map((line, index) => prefix(index) + line)
      .join('\n');
    return { start: at, end, text: block, selectionStart: at, selectionEnd: at + block.length };
  }
  return wrap(at, s, end, prefix(0), '', sample);
}

/** The edit of one formatting-toolbar button over `selectionStart`..`selectionEnd` of `value`. */
export function formatEdit(
  kind: FormatKind,
  value: string,
  selectionStart: number,
  selectionEnd: number,
  samples: FormatSamples = DEFAULT_SAMPLES,
): FormatEdit {
  const at = selectionStart;
  const end = selectionEnd;
  const s = value.slice(selectionStart, selectionEnd);
  switch (kind) {
    case 'bold':
      return wrap(at, s, end, '**', '**', samples.boldText);
    case 'italic':
      return wrap(at, s, end, '*', '*', samples.italicText);
    case 'inlineMath':
      return wrap(at, s, end, '$', '$', 'E=mc^2');
    case 'blockMath':
      return wrap(at, s, end, '\n$$\n', '\n$$\n', 'x^2 + y^2 = r^2');
    case 'hr': {
      const lead = at === 0 || value[at - 1] === '\n' ? '' : '\n';
      const trail = end === value.length || value[end] === '\n' ? '' : '\n';
      const caret = at + lead.length + 3;
      return { start: at, end, text: `${lead}---${trail}`, selectionStart: caret, selectionEnd: caret };
    }
    case 'ul':
      return prefixLines(at, s, end, () => '- ', samples.listItem);
    case 'ol':
      return prefixLines(at, s, end, (index) => `${index + 1}. `, samples.listItem);
    case 'quote':
      return prefixLines(at, s, end, () => '> ', samples.quoteText);
    case 'code':
      if (s.includes('\n')) return wrap(at, s, end, '```\n', '\n```', '');
      return wrap(at, s, end, '`', '`', samples.codeText);
    case 'heading': {
      const lineStart = at === 0 ? 0 : value.lastIndexOf('\n', at - 1) + 1;
      const linePart = value.slice(lineStart, at);
      const mark = /^(#{1,5})(\s)/.exec(linePart);
      if (mark) {
        const next = mark[1].length === 5 ? '#' : `${mark[1]}#`;
        const shift = next.length - mark[1].length;
        return {
          start: lineStart,
          end: lineStart + mark[1].length,
          text: next,
          selectionStart: selectionStart + shift,
          selectionEnd: selectionEnd + shift,
        };
      }
      if (linePart !== '' && s === '') {
        return { start: lineStart, end: lineStart, text: '## ', selectionStart: selectionStart + 3, selectionEnd: selectionEnd + 3 };
      }
      return wrap(at, s, end, '## ', '', samples.headingText);
    }
  }
}

/** Rewrites the text for one formatting-toolbar button. */
export function applyFormat(
  kind: FormatKind,
  value: string,
  selectionStart: number,
  selectionEnd: number,
  samples: FormatSamples = DEFAULT_SAMPLES,
): FormatResult {
  const edit = formatEdit(kind, value, selectionStart, selectionEnd, samples);
  return {
    text: value.slice(0, edit.start) + edit.text + value.slice(edit.end),
    selectionStart: edit.selectionStart,
    selectionEnd: edit.selectionEnd,
  };
}
