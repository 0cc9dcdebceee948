// Where a Word body may be cut so that mammoth can read it a piece at a time. mammoth reads the
// whole body into an XML tree, a document model and an HTML string before the first line comes
// out: a body of 12 MiB took a gigabyte on its worker. Read in pieces of half a mebibyte, each
// piece a package of its own with everything but the body as it was, the same HTML comes out,
// provided that no state of mammoth's reader runs across a cut:
// - an open complex field (a hyperlink field's result may span paragraphs),
// - a deleted paragraph mark, whose paragraph's content mammoth moves into the next paragraph read,
// - footnote, endnote and comment references, numbered in reading order and listed after the body,
// - the merging of neighbouring elements that are not "fresh" (list items into one list), which
//   the converter checks on the HTML of each piece (`piecesJoinAsWhole`),
// - a style map embedded in the package, which could make paragraphs merge (the caller checks).
// A cut falls only between two top-level paragraphs where none of these can cross. Wherever this
// reader is not sure how mammoth sees the XML (another prefix for the main namespace, a comment,
// a field character somewhere mammoth may not read), it cuts no more from there on, and the rest
// of the body goes to mammoth as one piece.

const MAIN_NAMESPACES = new Set([
  'http://schemas.openxmlformats.org/wordprocessingml/2006/main',
  'http://purl.oclc.org/ooxml/wordprocessingml/main',
]);
const TRANSITIONAL_MAIN = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

// One tag: its slash, name and attributes (an attribute value may hold ">"), and the closing slash.
const TAG = /<(\/?)([^\s/>]+)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/y;

interface Tag {
  closing: boolean;
  name: string;
  attributes: string;
  empty: boolean;
  end: number;
}

function readTag(xml: string, at: number): Tag | null {
  TAG.lastIndex = at;
  const match = TAG.exec(xml);
  if (!match) return null;
  return { closing: match[1] === '/', name: match[2], attributes: match[3], empty: match[4] === '/', end: TAG.lastIndex };
}

// The elements mammoth reads the children of, as far as a field character inside them is
// concerned; a field character below anything else may be one mammoth never sees.
const FIELD_ANCESTORS = new Set([
  'w:p',
  'w:r',
  'w:hyperlink',
  'w:ins',
  'w:moveTo',
  'w:smartTag',
  'w:customXml',
  'w:tbl',
  'w:tr',
  'w:tc',
]);

/**
 * The change an element makes to mammoth's count of open complex fields, given the count before
 * it; null when a field character is found where this reader cannot tell whether mammoth reads it.
 */
function fieldsAfter(xml: string, start: number, end: number, open: number): number | null {
  const stack: string[] = [];
  let at = start;
  while (at < end) {
    const next = xml.indexOf('<', at);
    if (next < 0 || next >= end) break;
    const tag = readTag(xml, next);
    if (!tag) return null;
    at = tag.end;
    if (tag.closing) {
      stack.pop();
      continue;
    }
    if (/(?:^|:)fldChar$/.test(tag.name)) {
      const parent = stack[stack.length - 1];
      const trusted =
        tag.name === 'w:fldChar' &&
        parent === 'w:r' &&
        stack.every((name, i) => FIELD_ANCESTORS.has(name) || (name === 'w:sdtContent' && stack[i - 1] === 'w:sdt') || (name === 'w:sdt' && stack[i + 1] === 'w:sdtContent'));
      if (!trusted || tag.attributes.includes('&')) return null;
      const type = /\sw:fldCharType\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(tag.attributes);
      const value = type ? (type[1] ?? type[2]) : '';
      if (value === 'begin') open += 1;
      else if (value === 'end' && open > 0) open -= 1;
    }
    if (!tag.empty) stack.push(tag.name);
  }
  return open;
}

/** The whole element beginning with `tag` at `open`: its end, or -1 when it does not end. */
function elementEnd(xml: string, tag: Tag): number {
  if (tag.empty) return tag.end;
  let depth = 1;
  let end = tag.end;
  while (depth > 0) {
    const next = xml.indexOf('<', end);
    if (next < 0) return -1;
    const inner = readTag(xml, next);
    if (!inner) return -1;
    end = inner.end;
    if (inner.closing) depth -= 1;
    else if (!inner.empty) depth += 1;
  }
  return end;
}

export interface BodyPieces {
  /** The part up to and with the body's start tag, written before every piece. */
  head: string;
  /** The part from the body's end tag on, written after every piece. */
  tail: string;
  /** The body's top-level elements, cut into runs; joined they are the whole body. */
  pieces: string[];
}

/**
 * The body of the main document part `xml` cut into pieces of at least `size` characters where
 * no state of mammoth's reader crosses; null when it has no such cut, and the whole part goes to
 * mammoth as it is.
 */
export function cutBody(xml: string, size: number): BodyPieces | null {
  const bodyOpen = /<w:body[\s>/]/.exec(xml);
  if (!bodyOpen) return null;
  // The main namespace once, as "w", on the document: otherwise a name read here may not be the
  // one mammoth reads.
  const declarations = [...xml.matchAll(/\sxmlns(?::([^\s=/>]+))?\s*=\s*(?:"([^"]*)"|'([^']*)')/g)];
  const main = declarations.filter((d) => d[1] === 'w' || MAIN_NAMESPACES.has(d[2] ?? d[3]) || (d[2] ?? d[3]).includes('&'));
  if (main.length !== 1 || main[0][1] !== 'w' || (main[0][2] ?? main[0][3]) !== TRANSITIONAL_MAIN || main[0].index > bodyOpen.index) return null;
  // Comments, character data and processing instructions are left to mammoth's XML reader.
  if (xml.includes('<!', bodyOpen.index) || xml.includes('<?', bodyOpen.index)) return null;
  // Notes and comments are numbered across the whole body and listed after it.
  if (/(?:footnote|endnote|comment)Reference/.test(xml)) return null;
  const bodyTag = readTag(xml, bodyOpen.index);
  if (!bodyTag || bodyTag.empty || bodyTag.name !== 'w:body') return null;

  const pieces: string[] = [];
  let pieceStart = bodyTag.end;
  let fields = 0;
  let sure = true;
  // The paragraph just read, when a cut may follow it.
  let cutAfter = false;
  let at = bodyTag.end;
  for (;;) {
    const open = xml.indexOf('<', at);
    if (open < 0) return null;
    const tag = readTag(xml, open);
    if (!tag) return null;
    if (tag.closing) {
      if (tag.name !== 'w:body') return null;
      pieces.push(xml.slice(pieceStart, open));
      if (pieces.length < 2) return null;
      return { head: xml.slice(0, bodyTag.end), tail: xml.slice(open), pieces };
    }
    const end = elementEnd(xml, tag);
    if (end < 0) return null;
    const paragraph = tag.name === 'w:p';
    const element = xml.slice(open, end);
    const listed = element.includes('<w:numPr');
    if (sure && cutAfter && paragraph && !listed && open - pieceStart >= size) {
      pieces.push(xml.slice(pieceStart, open));
      pieceStart = open;
    }
    if (sure) {
      const counted = element.includes('fldChar') ? fieldsAfter(xml, open, end, fields) : fields;
      if (counted === null) sure = false;
      else fields = counted;
      cutAfter = paragraph && !listed && fields === 0 && !/<w:del[\s/>]/.test(element);
    }
    at = end;
  }
}

/**
 * Whether the HTML of the pieces, joined, is what mammoth writes for the whole body: where two
 * pieces meet there must be two paragraphs, which mammoth never merges with a neighbour.
 */
export function piecesJoinAsWhole(htmls: readonly string[]): boolean {
  const written = htmls.filter((html) => html.length > 0);
  return written.every((html, i) => (i === 0 || html.startsWith('<p>')) && (i === written.length - 1 || html.endsWith('</p>')));
}
