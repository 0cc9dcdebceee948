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
import {
  DamagedPackageError,
  RELATIONSHIP,
  elements,
  inflateEntry as inflatePart,
  nextTurn,
  parseRelationships,
  partPath,
  readZipDirectory as readDirectory,
  utf8,
  type Relationship,
  type ZipEntry,
} from './wordParts';

export type { ZipEntry } from './wordParts';

function notWord(): Error {
  return documentKeyError('error.wordDamaged', 'documentConversion');
}

/** The entries of a ZIP's central directory, by name; a damaged or ambiguous directory is refused. */
export function readZipDirectory(bytes: Uint8Array): Map<string, ZipEntry> {
  try {
    return readDirectory(bytes);
  } catch (error) {
    throw error instanceof DamagedPackageError ? notWord() : error;
  }
}

/** `inflateEntry` of the package's parts, a damaged part refused as no Word document. */
async function inflateEntry(bytes: Uint8Array, entry: ZipEntry, cap: number, keep = false): Promise<Uint8Array | null> {
  try {
    return await inflatePart(bytes, entry, cap, keep);
  } catch (error) {
    throw error instanceof DamagedPackageError ? notWord() : error;
  }
}


function dirname(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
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

