// A PDF's costs read from its objects before pdf.js opens it. pdf.js holds its picture limit
// against the painted picture alone and inflates every stream whole, as often as pages use it:
// a 1 x 1 picture can carry a soft mask of 400 million pixels, a 1 MB stream can inflate to 1 GB,
// and 500 pages can share one large stream. Every picture (masks, soft masks, pictures of
// patterns and forms, inline pictures) is held to the pixel limit here by its declared size, every
// stream this reads is inflated with a stop at its budget, and the page contents are added up
// the way pdf.js will read them, each page its own streams again.

import { pieceStream } from './pieceStream';

export const PDF_STREAM_INFLATE_BYTES = 32 * 1024 * 1024;
export const PDF_TOTAL_INFLATE_BYTES = 256 * 1024 * 1024;
export const PDF_PAGE_CONTENT_BYTES = 32 * 1024 * 1024;

export type PdfPreflightRefusal = 'imageTooLarge' | 'streamTooLarge' | 'contentTooLarge';

export interface PdfPreflightLimits {
  imagePixels: number;
  streamBytes: number;
  totalBytes: number;
  contentBytes: number;
}

export class PdfPreflightError extends Error {
  readonly refusal: PdfPreflightRefusal;
  constructor(refusal: PdfPreflightRefusal) {
    super(refusal);
    this.name = 'PdfPreflightError';
    this.refusal = refusal;
  }
}

type PdfValue = number | boolean | null | string | PdfName | PdfRef | PdfValue[] | PdfDict | PdfString;
class PdfName {
  constructor(readonly name: string) {}
}
class PdfRef {
  constructor(
    readonly num: number,
    readonly gen: number,
  ) {}
}
class PdfString {}
type PdfDict = Map<string, PdfValue>;

interface PdfObject {
  value: PdfValue;
  stream?: { start: number; end: number };
  /** The object stream it was read from, whose bytes hold its data. */
  inflated?: number;
}

const MAX_NESTING = 64;

function isWhite(c: number): boolean {
  return c === 0 || c === 9 || c === 10 || c === 12 || c === 13 || c === 32;
}
function isDelimiter(c: number): boolean {
  return c === 0x28 || c === 0x29 || c === 0x3c || c === 0x3e || c === 0x5b || c === 0x5d || c === 0x7b || c === 0x7d || c === 0x2f || c === 0x25;
}
function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

/** A reader of PDF values from bytes; `at` moves past what it read. */
class Lexer {
  at: number;
  constructor(
    readonly bytes: Uint8Array,
    at = 0,
  ) {
    this.at = at;
  }

  skipWhite(): void {
    const b = this.bytes;
    while (this.at < b.length) {
      const c = b[this.at];
      if (isWhite(c)) this.at += 1;
      else if (c === 0x25) {
        while (this.at < b.length && b[this.at] !== 10 && b[this.at] !== 13) this.at += 1;
      } else break;
    }
  }

  /** A bare word (a number, a keyword), or '' at a delimiter. */
  word(): string {
    const b = this.bytes;
    const start = this.at;
    while (this.at < b.length && !isWhite(b[this.at]) && !isDelimiter(b[this.at])) this.at += 1;
    let text = '';
    for (let i = start; i < this.at && i - start < 64; i += 1) text += String.fromCharCode(b[i]);
    return text;
  }

  value(depth = 0): PdfValue {
    if (depth > MAX_NESTING) throw new Error('nesting');
    this.skipWhite();
    const b = this.bytes;
    if (this.at >= b.length) throw new Error('end');
    const c = b[this.at];
    if (c === 0x2f) {
      this.at += 1;
      const start = this.at;
      while (this.at < b.length && !isWhite(b[this.at]) && !isDelimiter(b[this.at])) this.at += 1;
      let name = '';
      for (let i = start; i < this.at; i += 1) {
        if (b[i] === 0x23 && i + 2 < this.at) {
          name += String.fromCharCode(parseInt(String.fromCharCode(b[i + 1], b[i + 2]), 16) || 0);
          i += 2;
        } else name += String.fromCharCode(b[i]);
      }
      return new PdfName(name);
    }
    if (c === 0x3c && b[this.at + 1] === 0x3c) {
      this.at += 2;
      const dict: PdfDict = new Map();
      for (;;) {
        this.skipWhite();
        if (this.at >= b.length) throw new Error('end');
        if (b[this.at] === 0x3e && b[this.at + 1] === 0x3e) {
          this.at += 2;
          return dict;
        }
        const key = this.value(depth + 1);
        if (!(key instanceof PdfName)) throw new Error('key');
        dict.set(key.name, this.value(depth + 1));
      }
    }
    if (c === 0x3c) {
      const end = b.indexOf(0x3e, this.at);
      if (end < 0) throw new Error('end');
      this.at = end + 1;
      return new PdfString();
    }
    if (c === 0x28) {
      let level = 0;
      while (this.at < b.length) {
        const ch = b[this.at];
        this.at += 1;
        if (ch === 0x5c) this.at += 1;
        else if (ch === 0x28) level += 1;
        else if (ch === 0x29 && --level === 0) return new PdfString();
      }
      throw new Error('end');
    }
    if (c === 0x5b) {
      this.at += 1;
      const array: PdfValue[] = [];
      for (;;) {
        this.skipWhite();
        if (this.at >= b.length) throw new Error('end');
        if (b[this.at] === 0x5d) {
          this.at += 1;
          return array;
        }
        array.push(this.value(depth + 1));
      }
    }
    if (isDelimiter(c)) {
      this.at += 1;
      return null;
    }
    const word = this.word();
    if (word === 'true') return true;
    if (word === 'false') return false;
    if (word === 'null') return null;
    const number = Number(word);
    if (word === '' || Number.isNaN(number)) return null;
    // "n g R": an indirect reference, told by what follows the number.
    if (Number.isInteger(number) && number >= 0) {
      const save = this.at;
      this.skipWhite();
      const gen = this.word();
      if (/^\d+$/.test(gen)) {
        this.skipWhite();
        if (this.bytes[this.at] === 0x52 && (this.at + 1 >= b.length || isWhite(b[this.at + 1]) || isDelimiter(b[this.at + 1]))) {
          this.at += 1;
          return new PdfRef(number, Number(gen));
        }
      }
      this.at = save;
    }
    return number;
  }
}

function indexOfBytes(bytes: Uint8Array, pattern: string, from: number): number {
  const first = pattern.charCodeAt(0);
  for (let at = bytes.indexOf(first, from); at >= 0; at = bytes.indexOf(first, at + 1)) {
    let match = true;
    for (let i = 1; i < pattern.length; i += 1) {
      if (bytes[at + i] !== pattern.charCodeAt(i)) {
        match = false;
        break;
      }
    }
    if (match) return at;
  }
  return -1;
}

/** Inflates with a stop: the inflated bytes, or null once they pass `cap`. */
async function inflate(data: Uint8Array, cap: number, keep: boolean): Promise<{ size: number; bytes?: Uint8Array } | null> {
  const chunks: Uint8Array[] = [];
  let size = 0;
  // zlib's header tells deflate from a raw deflate stream; pdf.js reads both.
  const raw = data.length < 2 || (data[0] & 0x0f) !== 8 || ((data[0] << 8) | data[1]) % 31 !== 0;
  const input = pieceStream(data);
  const reader = input.pipeThrough(new DecompressionStream(raw ? 'deflate-raw' : 'deflate')).getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > cap) {
        void reader.cancel().catch(() => undefined);
        return null;
      }
      if (keep) chunks.push(value);
    }
  } catch {
    // A damaged stream: pdf.js reads what inflates before the damage, so does this.
  }
  if (!keep) return { size };
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { size, bytes };
}

/** Inline pictures of a content stream ("BI … ID"), by the sizes their dictionaries declare. */
export function inlineImagesFit(content: Uint8Array, limit: number): boolean {
  for (let at = indexOfBytes(content, 'BI', 0); at >= 0; at = indexOfBytes(content, 'BI', at + 2)) {
    const before = at === 0 || isWhite(content[at - 1]) || isDelimiter(content[at - 1]);
    const after = at + 2 >= content.length || isWhite(content[at + 2]) || isDelimiter(content[at + 2]);
    if (!before || !after) continue;
    const lexer = new Lexer(content, at + 2);
    let width = 0;
    let height = 0;
    try {
      for (let guard = 0; guard < 64; guard += 1) {
        lexer.skipWhite();
        if (content[lexer.at] === 0x49 && content[lexer.at + 1] === 0x44) break;
        const key = lexer.value();
        const value = lexer.value();
        if (!(key instanceof PdfName) || typeof value !== 'number') continue;
        if (key.name === 'W' || key.name === 'Width') width = value;
        if (key.name === 'H' || key.name === 'Height') height = value;
      }
    } catch {
      continue;
    }
    if (width * height > limit) return false;
    at = lexer.at;
  }
  return true;
}

function filterNames(dict: PdfDict, resolve: (v: PdfValue | undefined) => PdfValue | undefined): string[] {
  const filter = resolve(dict.get('Filter'));
  const list = Array.isArray(filter) ? filter.map((f) => resolve(f)) : filter === undefined ? [] : [filter];
  return list.map((f) => (f instanceof PdfName ? f.name : '?'));
}

/**
 * Refuses a PDF whose pictures, streams or page contents are over the limits, by what its objects
 * declare and by inflating its streams with a stop; pdf.js is left what it reads better (fonts,
 * pictures' own data, which it decodes only to their declared sizes).
 */
export async function preflightPdf(bytes: Uint8Array, limits: PdfPreflightLimits): Promise<void> {
  const objects = new Map<number, PdfObject>();
  const streamBytes = new Map<PdfObject, Uint8Array>();
  // Every "n g obj": the objects of every revision, the last of a number the one that counts.
  const lexer = new Lexer(bytes);
  for (let at = indexOfBytes(bytes, 'obj', 0); at >= 0; at = indexOfBytes(bytes, 'obj', at + 3)) {
    if (at + 3 < bytes.length && !isWhite(bytes[at + 3]) && !isDelimiter(bytes[at + 3])) continue;
    let p = at - 1;
    while (p >= 0 && isWhite(bytes[p])) p -= 1;
    const genEnd = p + 1;
    while (p >= 0 && isDigit(bytes[p])) p -= 1;
    if (p + 1 === genEnd) continue;
    while (p >= 0 && isWhite(bytes[p])) p -= 1;
    const numEnd = p + 1;
    while (p >= 0 && isDigit(bytes[p])) p -= 1;
    if (p + 1 === numEnd || (p >= 0 && !isWhite(bytes[p]) && !isDelimiter(bytes[p]))) continue;
    const num = Number(String.fromCharCode(...bytes.subarray(p + 1, numEnd)));
    lexer.at = at + 3;
    let value: PdfValue;
    try {
      value = lexer.value();
    } catch {
      continue;
    }
    const object: PdfObject = { value };
    lexer.skipWhite();
    if (value instanceof Map && indexOfBytes(bytes.subarray(lexer.at, lexer.at + 6), 'stream', 0) === 0) {
      let start = lexer.at + 6;
      if (bytes[start] === 13) start += 1;
      if (bytes[start] === 10) start += 1;
      const length = value.get('Length');
      let end = typeof length === 'number' && length >= 0 ? start + length : -1;
      if (end < 0 || end > bytes.length || indexOfBytes(bytes.subarray(end, end + 32), 'endstream', 0) < 0) {
        end = indexOfBytes(bytes, 'endstream', start);
        if (end < 0) end = bytes.length;
      }
      object.stream = { start, end };
      at = Math.max(at, end);
    }
    objects.set(num, object);
  }

  const resolve = (value: PdfValue | undefined, hops = 0): PdfValue | undefined => {
    if (value instanceof PdfRef && hops < 16) return resolve(objects.get(value.num)?.value, hops + 1);
    return value;
  };
  let inflatedTotal = 0;
  // The bytes a stream inflates to (null: over its budget), counted once against the total.
  const inflatedSizes = new Map<PdfObject, number>();
  const inflateObject = async (object: PdfObject, keep: boolean): Promise<Uint8Array | number | undefined> => {
    const dict = object.value as PdfDict;
    const raw = object.stream ? bytes.subarray(object.stream.start, object.stream.end) : streamBytes.get(object);
    if (!raw) return undefined;
    const filters = filterNames(dict, resolve);
    if (filters.length === 0) return keep ? raw : raw.length;
    if (filters.length !== 1 || (filters[0] !== 'FlateDecode' && filters[0] !== 'Fl')) return undefined;
    const known = inflatedSizes.get(object);
    if (known !== undefined && !keep) return known;
    const result = await inflate(raw, Math.min(limits.streamBytes, limits.totalBytes - inflatedTotal), keep);
    if (!result) throw new PdfPreflightError('streamTooLarge');
    if (known === undefined) inflatedTotal += result.size;
    inflatedSizes.set(object, result.size);
    return keep ? result.bytes : result.size;
  };

  // Objects kept in object streams, when a revision put them there.
  for (const object of [...objects.values()]) {
    const dict = object.value;
    if (!(dict instanceof Map) || !object.stream) continue;
    const type = resolve(dict.get('Type'));
    if (!(type instanceof PdfName) || type.name !== 'ObjStm') continue;
    const data = await inflateObject(object, true);
    const count = resolve(dict.get('N'));
    const first = resolve(dict.get('First'));
    if (!(data instanceof Uint8Array) || typeof count !== 'number' || typeof first !== 'number') continue;
    const header = new Lexer(data);
    const entries: [number, number][] = [];
    for (let i = 0; i < count && i < 100_000; i += 1) {
      const num = header.value();
      const offset = header.value();
      if (typeof num !== 'number' || typeof offset !== 'number') break;
      entries.push([num, offset]);
    }
    for (const [num, offset] of entries) {
      if (objects.has(num)) continue;
      try {
        objects.set(num, { value: new Lexer(data, first + offset).value() });
      } catch {
        // pdf.js reports a broken object when a page needs it.
      }
    }
  }

  // Every picture by its declared size: images, soft masks and stencil masks, wherever used.
  for (const object of objects.values()) {
    const dict = object.value;
    if (!(dict instanceof Map)) continue;
    const width = resolve(dict.get('Width') ?? dict.get('W'));
    const height = resolve(dict.get('Height') ?? dict.get('H'));
    const subtype = resolve(dict.get('Subtype'));
    const isImage = (subtype instanceof PdfName && subtype.name === 'Image') || (typeof width === 'number' && typeof height === 'number' && object.stream);
    if (!isImage) continue;
    if (typeof width === 'number' && typeof height === 'number' && width * height > limits.imagePixels) {
      throw new PdfPreflightError('imageTooLarge');
    }
  }

  // Every other stream pdf.js inflates whole: content, forms, patterns, glyph procedures.
  for (const object of objects.values()) {
    const dict = object.value;
    if (!(dict instanceof Map) || !object.stream) continue;
    const subtype = resolve(dict.get('Subtype'));
    const type = resolve(dict.get('Type'));
    if (subtype instanceof PdfName && subtype.name === 'Image') continue;
    if (dict.has('Width') && dict.has('Height')) continue;
    if (type instanceof PdfName && (type.name === 'ObjStm' || type.name === 'XRef')) continue;
    const isFont = dict.has('Length1') || dict.has('Length2') || (subtype instanceof PdfName && /Type1C|CIDFontType0C|OpenType/.test(subtype.name));
    const data = await inflateObject(object, !isFont);
    if (data instanceof Uint8Array && !inlineImagesFit(data, limits.imagePixels)) throw new PdfPreflightError('imageTooLarge');
  }

  // Page contents as pdf.js reads them: each page its own streams and its forms', again for every page.
  const pages = new Set<PdfObject>();
  const visit = (value: PdfValue | undefined, depth: number) => {
    if (depth > MAX_NESTING || pages.size > 100_000) return;
    const node = value instanceof PdfRef ? objects.get(value.num) : undefined;
    if (!node || !(node.value instanceof Map) || pages.has(node)) return;
    const type = resolve(node.value.get('Type'));
    if (type instanceof PdfName && type.name === 'Page') pages.add(node);
    const kids = resolve(node.value.get('Kids'));
    if (Array.isArray(kids)) for (const kid of kids) visit(kid, depth + 1);
  };
  for (const object of objects.values()) {
    const type = object.value instanceof Map ? resolve(object.value.get('Type')) : undefined;
    if (type instanceof PdfName && type.name === 'Catalog') visit((object.value as PdfDict).get('Pages'), 0);
  }
  let content = 0;
  const sizeOf = (ref: PdfValue | undefined): number => {
    const object = ref instanceof PdfRef ? objects.get(ref.num) : undefined;
    if (!object) return 0;
    return inflatedSizes.get(object) ?? (object.stream ? object.stream.end - object.stream.start : 0);
  };
  for (const page of pages) {
    const dict = page.value as PdfDict;
    const contents = dict.get('Contents');
    const list = Array.isArray(resolve(contents)) ? (resolve(contents) as PdfValue[]) : [contents];
    for (const part of list) content += sizeOf(part);
    const resources = resolve(dict.get('Resources'));
    const xobjects = resources instanceof Map ? resolve(resources.get('XObject')) : undefined;
    if (xobjects instanceof Map) {
      for (const form of xobjects.values()) {
        const formDict = resolve(form);
        const subtype = formDict instanceof Map ? resolve(formDict.get('Subtype')) : undefined;
        if (subtype instanceof PdfName && subtype.name === 'Form') content += sizeOf(form);
      }
    }
    if (content > limits.contentBytes) throw new PdfPreflightError('contentTooLarge');
  }
}
