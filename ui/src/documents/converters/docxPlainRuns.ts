// Runs of plain paragraphs of a Word body, written as Markdown without mammoth. mammoth reads the
// whole body into an XML tree, a document model and an HTML string before the first line comes out:
// a body of 12 MiB took a gigabyte on its worker. Most of a long body is paragraphs of text with no
// style, and those are read here straight from the XML; each run of them is left to mammoth as one
// marker paragraph, whose place in mammoth's HTML is where the run's Markdown goes.
//
// A paragraph is taken only when mammoth would write it as a bare <p> of its text: no paragraph or
// run style, no numbering, nothing bold or otherwise marked, only text and tabs, and only where no
// state of mammoth's reader runs across paragraphs (an open complex field, a deleted paragraph
// mark). Anything else stays in the XML exactly as it was.
import TurndownService from 'turndown';

const MAIN_NAMESPACE = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

// Properties mammoth reads for nothing it writes as HTML (fonts, sizes, colour, spacing, alignment,
// indents), or not at all.
const PARAGRAPH_PROPERTIES = new Set(
  [
    'spacing',
    'ind',
    'jc',
    'widowControl',
    'snapToGrid',
    'contextualSpacing',
    'keepNext',
    'keepLines',
    'autoSpaceDE',
    'autoSpaceDN',
    'adjustRightInd',
    'textAlignment',
    'wordWrap',
    'rPr',
  ].map((name) => `w:${name}`),
);
const RUN_PROPERTIES = new Set(['rFonts', 'sz', 'szCs', 'lang', 'color', 'kern', 'noProof', 'bCs', 'iCs'].map((name) => `w:${name}`));

// What each element of a plain paragraph may hold; properties hold nothing.
const CHILDREN: Record<string, ReadonlySet<string>> = {
  'w:p': new Set(['w:pPr', 'w:r', 'w:proofErr']),
  'w:pPr': PARAGRAPH_PROPERTIES,
  'w:r': new Set(['w:rPr', 'w:t', 'w:tab', 'w:lastRenderedPageBreak']),
};
const allowedIn = (parent: string): ReadonlySet<string> | undefined => (parent === 'w:rPr' ? RUN_PROPERTIES : CHILDREN[parent]);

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

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
// Characters an XML reader refuses or an HTML reader changes: such text is left to mammoth.
const UNSURE_CHARACTERS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|&(?!(?:amp|lt|gt|quot|apos);)/;

function xmlText(raw: string): string | null {
  if (UNSURE_CHARACTERS.test(raw)) return null;
  return raw.indexOf('&') < 0 ? raw : raw.replace(/&(amp|lt|gt|quot|apos);/g, (_, name: string) => ENTITIES[name]);
}

/**
 * A paragraph of text alone as turndown writes its <p>: white space collapsed and trimmed, the
 * Markdown characters escaped.
 */
export function plainTextMarkdown(text: string): string {
  let collapsed = text.replace(/[ \r\n\t]+/g, ' ');
  if (collapsed.startsWith(' ')) collapsed = collapsed.slice(1);
  if (collapsed.endsWith(' ')) collapsed = collapsed.slice(0, -1);
  return collapsed ? TurndownService.prototype.escape(collapsed) : '';
}

/** The text of the paragraph `xml[start, end)` when mammoth would write it as a bare <p>, else null. */
function plainParagraphText(xml: string, start: number, end: number): string | null {
  const stack: string[] = [];
  let text = '';
  let at = start;
  while (at < end) {
    const open = xml.indexOf('<', at);
    if (open < 0 || open >= end) return null;
    if (open > at && stack[stack.length - 1] === 'w:t') {
      const piece = xmlText(xml.slice(at, open));
      if (piece === null) return null;
      text += piece;
    }
    const tag = readTag(xml, open);
    if (!tag) return null;
    at = tag.end;
    const parent = stack[stack.length - 1];
    if (tag.closing) {
      if (stack.pop() !== tag.name) return null;
      continue;
    }
    if (parent === undefined ? tag.name !== 'w:p' : !allowedIn(parent)?.has(tag.name)) return null;
    if (tag.name === 'w:tab' && parent === 'w:r') text += '\t';
    if (!tag.empty) stack.push(tag.name);
  }
  return stack.length === 0 ? text : null;
}

export interface PlainRuns {
  /** The document part with each run replaced by its marker paragraph. */
  xml: string;
  /** Each run's Markdown: its paragraphs as turndown writes them, a blank line between them. */
  runs: string[];
}

/** The text of the marker paragraph of run `index`, as it comes back in mammoth's <p>. */
export const runMarker = (token: string, index: number) => `${token}${index}`;

/**
 * Finds the runs of plain paragraphs among the body's top-level elements of a document part.
 * `token` (letters and digits, unique to this conversion) begins every marker. Null when the part
 * is written in a way this reader does not follow; mammoth then reads it all.
 */
export function takePlainRuns(xml: string, token: string): PlainRuns | null {
  // Comments, sections of character data and processing instructions in the body, or the main
  // namespace under another prefix, are left to mammoth's XML reader.
  const bodyOpen = /<w:body[\s>]/.exec(xml);
  if (!bodyOpen) return null;
  const declarations = xml.match(/xmlns:w\s*=\s*("[^"]*"|'[^']*')/g) ?? [];
  if (declarations.length !== 1 || declarations[0].slice(declarations[0].indexOf('=') + 1).trim().slice(1, -1) !== MAIN_NAMESPACE) return null;
  if (xml.includes('<!', bodyOpen.index) || xml.includes('<?', bodyOpen.index)) return null;
  const bodyTag = readTag(xml, bodyOpen.index);
  if (!bodyTag || bodyTag.empty) return null;

  const out: string[] = [xml.slice(0, bodyTag.end)];
  const runs: string[] = [];
  let run: string[] | null = null;
  let copiedTo = bodyTag.end;
  let openFields = 0;
  // A deleted paragraph mark moves its paragraph's content into the next paragraph mammoth reads.
  let afterDeletion = false;
  const endRun = (at: number) => {
    if (!run) return;
    out.push(`<w:p><w:r><w:t>${runMarker(token, runs.length)}</w:t></w:r></w:p>`);
    runs.push(run.join('\n\n'));
    run = null;
    copiedTo = at;
  };

  let at = bodyTag.end;
  for (;;) {
    const open = xml.indexOf('<', at);
    if (open < 0) return null;
    const tag = readTag(xml, open);
    if (!tag) return null;
    if (tag.closing) {
      if (tag.name !== 'w:body') return null;
      endRun(open);
      break;
    }
    // The whole element: tags counted to its end (text holds no "<").
    let end = tag.end;
    if (!tag.empty) {
      let depth = 1;
      while (depth > 0) {
        const next = xml.indexOf('<', end);
        if (next < 0) return null;
        const inner = readTag(xml, next);
        if (!inner) return null;
        end = inner.end;
        if (inner.closing) depth -= 1;
        else if (!inner.empty) depth += 1;
      }
    }
    const text = tag.name === 'w:p' && openFields === 0 && !afterDeletion ? plainParagraphText(xml, open, end) : null;
    if (text !== null) {
      if (!run) {
        out.push(xml.slice(copiedTo, open));
        run = [];
      }
      const markdown = plainTextMarkdown(text);
      if (markdown) run.push(markdown);
    } else {
      endRun(open);
      const element = xml.slice(open, end);
      afterDeletion = /<w:del[\s/>]/.test(element);
      for (const field of element.matchAll(/w:fldCharType\s*=\s*["'](begin|end)["']/g)) {
        openFields = field[1] === 'begin' ? openFields + 1 : Math.max(0, openFields - 1);
      }
    }
    at = end;
  }
  if (runs.length === 0) return null;
  out.push(xml.slice(copiedTo));
  return { xml: out.join(''), runs };
}
