// Cutting a note into pieces that parse on their own to exactly what the whole text gives, so that
// a large note is parsed (and re-parsed after a key) piece by piece and a piece that is too costly
// to parse stays confined to itself.

/** Below this size a note is one piece: parsing it whole is cheap and always exact. */
export const SPLIT_FROM_CHARS = 16_000;
/** Pieces are at least this long (but one block may be longer): each parse has a fixed cost. */
export const MIN_PIECE_CHARS = 4_000;
/** Definitions are copied into every piece that may use them; past this size that costs too much. */
const MAX_SHARED_DEFINITIONS_CHARS = 8_000;

export interface Segments {
  /** Start offset of each piece in the text; a piece runs to the next start or the text's end. */
  starts: number[];
  /** Link reference definitions the pieces share (appended to each piece that holds a "["). */
  definitions: string;
}

const fenceOpen = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const mathOpen = /^ {0,3}(\${2,})[^$]*$/;
const htmlOpen = /^ {0,3}<(?:(script|pre|style|textarea)(?:\s|>|$)|(!--)|(\?)|(![A-Za-z])|(!\[CDATA\[))/i;
const htmlClose: Record<string, RegExp> = {
  raw: /<\/(?:script|pre|style|textarea)>/i,
  comment: /-->/,
  instruction: /\?>/,
  declaration: />/,
  cdata: /\]\]>/,
};
const listMarker = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const definitionLine = /^ {0,3}\[(?:[^\]\\[]|\\.)+\]:/;
const fullDefinition = /^ {0,3}\[(?:[^\]\\[]|\\.)+\]:[ \t]*(?:<[^<>\n]*>|\S+)(?:[ \t]+(?:"[^"]*"|'[^']*'|\([^()]*\)))?[ \t]*$/;

type Open =
  | { kind: 'fence'; char: string; length: number }
  | { kind: 'math'; length: number }
  | { kind: 'html'; close: RegExp }
  | null;

function opens(line: string): Open {
  const fence = fenceOpen.exec(line);
  if (fence && !(fence[1][0] === '`' && fence[2].includes('`'))) {
    return { kind: 'fence', char: fence[1][0], length: fence[1].length };
  }
  const math = mathOpen.exec(line);
  if (math) return { kind: 'math', length: math[1].length };
  const html = htmlOpen.exec(line);
  if (html) {
    const close = html[1]
      ? htmlClose.raw
      : html[2]
        ? htmlClose.comment
        : html[3]
          ? htmlClose.instruction
          : html[4]
            ? htmlClose.declaration
            : htmlClose.cdata;
    // The closing mark may stand on the opening line itself, after the opening mark.
    const rest = line.slice(html.index + html[0].length);
    return close.test(rest) ? null : { kind: 'html', close };
  }
  return null;
}

function closes(open: NonNullable<Open>, line: string): boolean {
  if (open.kind === 'html') return open.close.test(line);
  const trimmed = line.replace(/^ {0,3}/, '').trimEnd();
  if (open.kind === 'math') return /^\$+$/.test(trimmed) && trimmed.length >= open.length;
  if (trimmed.length < open.length || trimmed[0] !== open.char) return false;
  for (const c of trimmed) if (c !== open.char) return false;
  return true;
}

/**
 * Where the text may be cut: before a line that starts at the left edge after a blank line, outside
 * fenced code, display mathematics and the HTML blocks that run across blank lines, and never before
 * a list item or a quote line (which could still belong to the block before). Footnotes are numbered
 * across the whole text, so a text that has them stays one piece.
 */
export function splitSegments(text: string, splitFrom = SPLIT_FROM_CHARS, minPiece = MIN_PIECE_CHARS): Segments {
  const whole: Segments = { starts: [0], definitions: '' };
  if (text.length < splitFrom || text.includes('[^')) return whole;
  const starts = [0];
  const definitions: string[] = [];
  let definitionChars = 0;
  let open: Open = null;
  let afterBlank = false;
  let position = 0;
  while (position <= text.length) {
    let end = text.indexOf('\n', position);
    if (end === -1) end = text.length;
    const line = text.charCodeAt(end - 1) === 13 ? text.slice(position, end - 1) : text.slice(position, end);
    if (open) {
      if (closes(open, line)) open = null;
      afterBlank = false;
    } else if (line.trim() === '') {
      afterBlank = true;
    } else {
      const first = line.charCodeAt(0);
      if (
        afterBlank &&
        position - starts[starts.length - 1] >= minPiece &&
        first !== 32 &&
        first !== 9 &&
        first !== 62 /* > */ &&
        !listMarker.test(line)
      ) {
        starts.push(position);
      }
      if (definitionLine.test(line)) {
        // A definition whose parts run over several lines cannot be shared safely.
        if (!fullDefinition.test(line)) return whole;
        definitions.push(line);
        definitionChars += line.length + 1;
        if (definitionChars > MAX_SHARED_DEFINITIONS_CHARS) return whole;
      }
      open = opens(line);
      afterBlank = false;
    }
    position = end + 1;
  }
  return { starts, definitions: definitions.join('\n') };
}

/** The text of piece `index` as it is parsed: its own text, then the shared definitions it may use. */
export function segmentSource(text: string, segments: Segments, index: number): string {
  const start = segments.starts[index];
  const end = index + 1 < segments.starts.length ? segments.starts[index + 1] : text.length;
  const own = text.slice(start, end);
  return segments.definitions && own.includes('[') ? `${own}\n\n${segments.definitions}\n` : own;
}

/** A 53-bit hash of a piece's text (cyrb53), with its length: the key its rendering is kept under. */
export function segmentKey(source: string, html: boolean): string {
  let h1 = 0xdeadbeef ^ (html ? 1 : 0);
  let h2 = 0x41c6ce57;
  for (let i = 0; i < source.length; i += 1) {
    const c = source.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hash = 4294967296 * (2097151 & h2) + (h1 >>> 0);
  return `${hash.toString(36)}.${source.length.toString(36)}${html ? 'h' : ''}`;
}
