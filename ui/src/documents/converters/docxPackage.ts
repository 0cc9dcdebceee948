// The sizes of a DOCX package, checked before mammoth inflates anything. A DOCX is a ZIP whose
// parts can compress a thousand to one, and mammoth (through JSZip) inflates a part whole and
// parses it before any of our limits can speak; so the limits are held against what the central
// directory declares, and every part mammoth will read is inflated here first, as a stream that
// stops one byte past its declared size: a part that lies about its size is refused without ever
// being held whole.
import {
  MAX_CONVERTED_TEXT_BYTES,
  MAX_DOCUMENT_IMAGES,
  MAX_DOCUMENT_IMAGES_TOTAL,
  MAX_DOCUMENT_IMAGE_BYTES,
  documentKeyError,
} from '../documentError';

export interface ZipEntry {
  name: string;
  method: number;
  flags: number;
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

function notWord(): Error {
  return documentKeyError('error.wordConversion', 'documentConversion');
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

const utf8 = new TextDecoder('utf-8');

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
    entries.set(name, { name, method, flags, compressedSize, size, localOffset });
    at = next;
  }
  return entries;
}

function entryData(bytes: Uint8Array, entry: ZipEntry): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (u32(view, entry.localOffset) !== LOCAL) throw notWord();
  const start = entry.localOffset + 30 + u16(view, entry.localOffset + 26) + u16(view, entry.localOffset + 28);
  if (start + entry.compressedSize > bytes.length) throw notWord();
  return bytes.subarray(start, start + entry.compressedSize);
}

// Compressed input goes to the inflater a little at a time: each piece inflates to at most about a
// thousand times its size, and the page's other work gets its turn between pieces.
const INPUT_PIECE = 8192;
const TURN_MS = 8;

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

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
  let offset = 0;
  const input = new ReadableStream<Uint8Array<ArrayBuffer>>({
    pull(controller) {
      if (offset >= data.length) {
        controller.close();
        return;
      }
      controller.enqueue(data.slice(offset, offset + INPUT_PIECE));
      offset += INPUT_PIECE;
    },
  });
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

interface Relationship {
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
function elements(xml: string, element: string): Map<string, string>[] {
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

function parseRelationships(xml: string): Relationship[] {
  return elements(xml, 'Relationship').map((attrs) => ({ type: attrs.get('Type') ?? '', target: attrs.get('Target') ?? '' }));
}

function dirname(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

// The paths below are formed exactly as mammoth forms them, so that what is counted here is what
// mammoth reads: a part's target joined to its folder (an absolute target alone), with no ".."
// folded, and a leading "/" dropped.
function partPath(base: string, target: string): string {
  const joined = target.startsWith('/') || !base ? target : `${base}/${target}`;
  return joined.startsWith('/') ? joined.slice(1) : joined;
}

// A picture's target, as mammoth names the entry it reads for it: always from the folder "word".
function picturePath(target: string): string {
  return target.startsWith('/') ? target.slice(1) : `word/${target}`;
}

function relationshipsPath(part: string): string {
  const dir = dirname(part);
  const base = part.slice(dir ? dir.length + 1 : 0);
  return `${dir ? `${dir}/` : ''}_rels/${base}.rels`;
}

const RELATIONSHIP = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
// The formats the import's picture handler reads; it refuses every other one unread.
const READ_FORMATS = new Set(['png', 'jpg', 'gif', 'webp', 'bmp', 'svg+xml']);
const FALLBACK_TYPES: Record<string, string> = { png: 'png', gif: 'gif', jpeg: 'jpeg', jpg: 'jpeg', tif: 'tiff', tiff: 'tiff', bmp: 'bmp' };

/** mammoth's content type of a part, from the package's content types. */
function contentTypes(xml: string): (path: string) => string {
  const overrides = new Map<string, string>();
  const defaults = new Map<string, string>();
  for (const attrs of elements(xml, 'Override')) {
    const name = attrs.get('PartName') ?? '';
    overrides.set(name.startsWith('/') ? name.slice(1) : name, attrs.get('ContentType') ?? '');
  }
  for (const attrs of elements(xml, 'Default')) defaults.set(attrs.get('Extension') ?? '', attrs.get('ContentType') ?? '');
  return (path) => {
    const override = overrides.get(path);
    if (override) return override;
    const extension = path.split('.').pop() ?? '';
    const fromExtension = defaults.get(extension);
    if (fromExtension !== undefined) return fromExtension;
    const fallback = FALLBACK_TYPES[extension.toLowerCase()];
    return fallback ? `image/${fallback}` : '';
  };
}

function isReadPicture(contentType: string): boolean {
  const slash = contentType.indexOf('/');
  return slash >= 0 && READ_FORMATS.has(contentType.slice(slash + 1).replace(/^jpeg$/, 'jpg'));
}

/**
 * Refuses a DOCX whose parts would break the import's limits, before mammoth reads it: the text
 * parts and what describes them at most 16 MiB together, every picture at most 20 MiB, at most 200
 * pictures and 64 MiB of them. Each part mammoth will read is inflated once here with a stop at its
 * declared size, so that none can hold more than it declares.
 */
export async function checkDocxPackage(bytes: Uint8Array): Promise<void> {
  const entries = readZipDirectory(bytes);
  await nextTurn();
  const textTooLarge = () => documentKeyError('error.contentTooLarge', 'documentTooLarge');
  let markup = 0;
  const read = new Set<string>();

  // A markup part: counted against the text budget, then inflated with a stop at its size.
  const markupPart = async (name: string, keep: boolean): Promise<string | null> => {
    const entry = entries.get(name);
    if (!entry || read.has(name)) return null;
    read.add(name);
    markup += entry.size;
    if (markup > MAX_CONVERTED_TEXT_BYTES) throw textTooLarge();
    const data = await inflateEntry(bytes, entry, entry.size, keep);
    if (!data) throw textTooLarge();
    return keep ? utf8.decode(data) : '';
  };
  const relationshipsOf = async (part: string) => {
    const rels = parseRelationships((await markupPart(relationshipsPath(part), true)) ?? '');
    await nextTurn();
    return rels;
  };
  // As mammoth finds a part: the first target of that type that exists, else the usual name.
  const findPart = (rels: Relationship[], type: string, base: string, fallback: string) =>
    rels
      .filter((rel) => rel.type === RELATIONSHIP + type)
      .map((rel) => partPath(base, rel.target))
      .find((name) => entries.has(name)) ?? fallback;

  const contentTypeOf = contentTypes((await markupPart('[Content_Types].xml', true)) ?? '');
  const main = findPart(await relationshipsOf(''), 'officeDocument', '', 'word/document.xml');
  const mainRels = await relationshipsOf(main);
  const partOf = (name: string) => findPart(mainRels, name, dirname(main), `word/${name}.xml`);
  const bodies = [main, partOf('footnotes'), partOf('endnotes'), partOf('comments')];
  // mammoth reads a picture by relationship id whatever the relationship's type says; the handler
  // reads those whose content type it takes.
  const pictureSet = new Set<string>();
  for (const body of bodies) {
    const rels = body === main ? mainRels : await relationshipsOf(body);
    for (const rel of rels) {
      const target = picturePath(rel.target);
      if (entries.has(target) && !pictureSet.has(target) && isReadPicture(contentTypeOf(target))) pictureSet.add(target);
    }
  }
  const pictures = [...pictureSet];
  // Every size is known before any body or picture is inflated.
  const sizes = [...bodies, partOf('styles'), partOf('numbering')]
    .filter((name, i, all) => !read.has(name) && entries.has(name) && all.indexOf(name) === i)
    .reduce((sum, name) => sum + (entries.get(name)?.size ?? 0), 0);
  if (markup + sizes > MAX_CONVERTED_TEXT_BYTES) throw textTooLarge();
  let total = 0;
  pictures.forEach((name, index) => {
    const size = entries.get(name)?.size ?? 0;
    if (size > MAX_DOCUMENT_IMAGE_BYTES) throw documentKeyError('error.imageTooLarge', 'documentTooLarge');
    total += size;
    if (index + 1 > MAX_DOCUMENT_IMAGES || total > MAX_DOCUMENT_IMAGES_TOTAL) {
      throw documentKeyError('error.imagesTooLarge', 'documentTooLarge');
    }
  });
  for (const name of [...bodies, partOf('styles'), partOf('numbering')]) await markupPart(name, false);
  for (const name of pictures) {
    const entry = entries.get(name)!;
    if (!(await inflateEntry(bytes, entry, entry.size))) throw documentKeyError('error.imageTooLarge', 'documentTooLarge');
  }
}
