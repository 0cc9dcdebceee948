// The parts of a Word package as the import reads them: the ZIP's central directory, a part
// inflated as a stream with a stop at a size, and the package's relationships. Nothing here needs the page or its translations, so that a
// converter's worker can use it too; a damaged package is told by its error's class.

import { pieceStream } from './pieceStream';

export interface ZipEntry {
  name: string;
  method: number;
  flags: number;
  crc: number;
  compressedSize: number;
  size: number;
  localOffset: number;
}

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const MAX_U32 = 0xffffffff;

/** A package that is no ZIP this reader follows, or a part that does not inflate. */
export class DamagedPackageError extends Error {
  constructor() {
    super('damaged package');
    this.name = 'DamagedPackageError';
  }
}

function notWord(): Error {
  return new DamagedPackageError();
}

function u16(view: DataView, at: number): number {
  if (at + 2 > view.byteLength) throw notWord();
  return view.getUint16(at, true);
}
function u32(view: DataView, at: number): number {
  if (at + 4 > view.byteLength) throw notWord();
  return view.getUint32(at, true);
}
function u64(view: DataView, at: number): number {
  const low = u32(view, at);
  const high = u32(view, at + 4);
  // Nothing in a file of at most 64 MiB needs more than 2^53.
  if (high >= 0x200000) throw notWord();
  return high * 0x1_0000_0000 + low;
}

export const utf8 = new TextDecoder('utf-8');

/** The entries of a ZIP's central directory, by name; a damaged or ambiguous directory is refused. */
export function readZipDirectory(bytes: Uint8Array): Map<string, ZipEntry> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at -= 1) {
    if (view.getUint32(at, true) === EOCD) {
      eocd = at;
      break;
    }
  }
  if (eocd < 0) throw notWord();
  let count = u16(view, eocd + 10);
  let directorySize = u32(view, eocd + 12);
  let directoryOffset = u32(view, eocd + 16);
  if (count === 0xffff || directorySize === MAX_U32 || directoryOffset === MAX_U32) {
    const locator = eocd - 20;
    if (locator < 0 || u32(view, locator) !== ZIP64_LOCATOR) throw notWord();
    const record = u64(view, locator + 8);
    if (u32(view, record) !== ZIP64_EOCD) throw notWord();
    count = u64(view, record + 32);
    directorySize = u64(view, record + 40);
    directoryOffset = u64(view, record + 48);
  }
  if (directoryOffset + directorySize > bytes.length) throw notWord();
  const entries = new Map<string, ZipEntry>();
  let at = directoryOffset;
  for (let i = 0; i < count; i += 1) {
    if (u32(view, at) !== CENTRAL) throw notWord();
    const flags = u16(view, at + 8);
    const method = u16(view, at + 10);
    const crc = u32(view, at + 16);
    let compressedSize = u32(view, at + 20);
    let size = u32(view, at + 24);
    const nameLength = u16(view, at + 28);
    const extraLength = u16(view, at + 30);
    const commentLength = u16(view, at + 32);
    let localOffset = u32(view, at + 42);
    const nameStart = at + 46;
    const extraStart = nameStart + nameLength;
    const next = extraStart + extraLength + commentLength;
    if (next > directoryOffset + directorySize) throw notWord();
    let name = utf8.decode(bytes.subarray(nameStart, extraStart));
    for (let e = extraStart; e + 4 <= extraStart + extraLength; ) {
      const id = u16(view, e);
      const length = u16(view, e + 2);
      const body = e + 4;
      if (body + length > extraStart + extraLength) throw notWord();
      if (id === 0x0001) {
        let field = body;
        if (size === MAX_U32) (size = u64(view, field)), (field += 8);
        if (compressedSize === MAX_U32) (compressedSize = u64(view, field)), (field += 8);
        if (localOffset === MAX_U32) localOffset = u64(view, field);
      } else if (id === 0x7075 && !(flags & 0x0800) && length >= 5) {
        // JSZip takes the name from a Unicode path field when the name is not marked UTF-8.
        name = utf8.decode(bytes.subarray(body + 5, body + length));
      }
      e = body + length;
    }
    // Two entries of one name could show us one size and the reader another.
    if (entries.has(name)) throw notWord();
    entries.set(name, { name, method, flags, crc, compressedSize, size, localOffset });
    at = next;
  }
  return entries;
}

export function entryData(bytes: Uint8Array, entry: ZipEntry): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (u32(view, entry.localOffset) !== LOCAL) throw notWord();
  const start = entry.localOffset + 30 + u16(view, entry.localOffset + 26) + u16(view, entry.localOffset + 28);
  if (start + entry.compressedSize > bytes.length) throw notWord();
  return bytes.subarray(start, start + entry.compressedSize);
}

// The page's other work gets its turn between the pieces the inflater takes in.
const TURN_MS = 8;

export const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Inflates an entry as a stream and stops as soon as it passes `cap` bytes. The bytes are kept only
 * when `keep` is set. Returns null when the entry holds more than `cap`.
 */
export async function inflateEntry(bytes: Uint8Array, entry: ZipEntry, cap: number, keep = false): Promise<Uint8Array | null> {
  const data = entryData(bytes, entry);
  if (entry.flags & 0x0001) throw notWord();
  if (entry.method === 0) {
    if (data.length > cap) return null;
    return keep ? data : new Uint8Array();
  }
  if (entry.method !== 8) throw notWord();
  const input = pieceStream(data);
  const reader = input.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const kept: Uint8Array[] = [];
  let total = 0;
  let turnStarted = performance.now();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > cap) {
        void reader.cancel().catch(() => {});
        return null;
      }
      if (keep) kept.push(value);
      if (performance.now() - turnStarted > TURN_MS) {
        await nextTurn();
        turnStarted = performance.now();
      }
    }
  } catch {
    throw notWord();
  }
  if (!keep) return new Uint8Array();
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of kept) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

export interface Relationship {
  type: string;
  target: string;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

// Attribute values as an XML reader gives them: entity and character references replaced.
function xmlValue(raw: string): string {
  return raw.replace(/&(?:(amp|lt|gt|quot|apos)|#(\d+)|#x([0-9a-fA-F]+));/g, (whole, name?: string, dec?: string, hex?: string) => {
    if (name) return ENTITIES[name];
    const code = dec ? Number(dec) : parseInt(hex ?? '', 16);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

/** The attributes of each element named `element` (any namespace prefix), in order. */
export function elements(xml: string, element: string): Map<string, string>[] {
  const out: Map<string, string>[] = [];
  for (const found of xml.matchAll(new RegExp(`<(?:[\\w.-]+:)?${element}\\b([^>]*)>`, 'g'))) {
    const attrs = new Map<string, string>();
    for (const match of found[1].matchAll(/([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) {
      attrs.set(match[1], xmlValue(match[2] ?? match[3] ?? ''));
    }
    out.push(attrs);
  }
  return out;
}

export function parseRelationships(xml: string): Relationship[] {
  return elements(xml, 'Relationship').map((attrs) => ({ type: attrs.get('Type') ?? '', target: attrs.get('Target') ?? '' }));
}

// The paths below are formed exactly as mammoth forms them, so that what is counted here is what
// mammoth reads: a part's target joined to its folder (an absolute target alone), with no ".."
// folded, and a leading "/" dropped.
export function partPath(base: string, target: string): string {
  const joined = target.startsWith('/') || !base ? target : `${base}/${target}`;
  return joined.startsWith('/') ? joined.slice(1) : joined;
}

export const RELATIONSHIP = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';

/** The name of the main document part, found as mammoth finds it: the package's officeDocument relationship. */
export async function mainPartName(bytes: Uint8Array, entries: Map<string, ZipEntry>): Promise<string> {
  const rels = entries.get('_rels/.rels');
  const data = rels ? await inflateEntry(bytes, rels, rels.size, true) : null;
  const targets = parseRelationships(data ? utf8.decode(data) : '')
    .filter((rel) => rel.type === `${RELATIONSHIP}officeDocument`)
    .map((rel) => partPath('', rel.target));
  return targets.find((name) => entries.has(name)) ?? 'word/document.xml';
}
