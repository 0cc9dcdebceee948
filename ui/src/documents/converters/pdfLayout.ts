// The page-text layout and the pixel conversions of PDF import, apart from pdf.js itself so that
// they can be checked without it.
import { MAX_PDF_IMAGE_PIXELS, documentKeyError } from '../documentError';

export interface PdfTextItem {
  str: string;
  width: number;
  height: number;
  transform: number[];
}

function layoutError() {
  return documentKeyError('error.pdfLayout', 'unsupportedPdfLayout');
}

interface Line {
  y: number;
  items: PdfTextItem[];
}

// A gap between two stretches of a line's text, each at least COLUMN_TEXT_EMS wide and ending in a
// word at least an em wide (not in leader dots): where a page might be set in columns. Word spaces
// stay below GUTTER_EMS; running headers (a title at one margin, a page number at the other),
// table cells and leaders are wide gaps too, so a gap alone says nothing: only a gutter that runs
// down most lines of a page makes it a page in columns. Its two columns need not share baselines,
// so each side is counted on its own.
const GUTTER_EMS = 0.8;
const COLUMN_TEXT_EMS = 5;
const MIN_GUTTER_LINES = 3;
const COLUMN_SIDE_SHARE = 1 / 3;
// The narrowest column of running text a page is set in: about twenty-five characters.
const COLUMN_WIDTH_EMS = 10;
// A shorter stretch of lines with one gutter inside a page (a section set in two columns) is read
// column after column when both sides are filled like running text and the gutter is narrow;
// table rows, whose cells stand apart and end short, stay in row order.
const MIN_BLOCK_LINES = 3;
const BLOCK_FILL = 0.7;
const BLOCK_GUTTER_EMS = 4;

interface Gap {
  from: number;
  to: number;
}

const startOf = (item: PdfTextItem) => item.transform[4];
const endOf = (item: PdfTextItem) => item.transform[4] + item.width;

function lineStart(line: Line): number {
  return startOf(line.items[0]);
}

// A loop, not Math.max(...): a line may hold more items than a call takes arguments.
function maxEnd(items: readonly PdfTextItem[]): number {
  let end = -Infinity;
  for (const item of items) end = Math.max(end, endOf(item));
  return end;
}

/** The gaps of a sorted line that could be a gutter between two columns of text. */
function gutterGaps(line: Line): Gap[] {
  const gaps: Gap[] = [];
  const first = lineStart(line);
  const last = maxEnd(line.items);
  let reach = -Infinity;
  for (let i = 0; i < line.items.length; i += 1) {
    const item = line.items[i];
    const em = item.height;
    if (i > 0 && startOf(item) - reach >= GUTTER_EMS * em) {
      const before = line.items[i - 1];
      if (
        reach - first >= COLUMN_TEXT_EMS * em &&
        last - startOf(item) >= COLUMN_TEXT_EMS * em &&
        before.width >= em &&
        item.width >= em
      ) {
        gaps.push({ from: reach, to: startOf(item) });
      }
    }
    reach = Math.max(reach, endOf(item));
  }
  return gaps;
}

function crosses(gaps: readonly Gap[], x: number): Gap | undefined {
  return gaps.find((gap) => gap.from <= x && x <= gap.to);
}

// The lower median: of two values the smaller, so that one full line cannot vouch for another.
function median(values: number[]): number {
  const sorted = [...values].sort((l, r) => l - r);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

function lineText(items: readonly PdfTextItem[]): string {
  let text = '';
  let previous: PdfTextItem | null = null;
  for (const item of items) {
    if (previous && startOf(item) - endOf(previous) > Math.max(1, item.height / 5)) text += ' ';
    text += item.str;
    previous = item;
  }
  return text;
}

/** Lines that share one gutter at x read as running text, left column first, or null. */
function columnBlockText(block: readonly Line[], x: number): string | null {
  const lefts = block.map((line) => line.items.filter((item) => startOf(item) < x));
  const rights = block.map((line) => line.items.filter((item) => startOf(item) >= x));
  const em = median(block.flatMap((line) => line.items.map((item) => item.height)));
  const leftFrom = Math.min(...lefts.map((items) => startOf(items[0])));
  const leftTo = maxEnd(lefts.flat());
  const rightFrom = Math.min(...rights.map((items) => startOf(items[0])));
  const rightTo = maxEnd(rights.flat());
  const leftFill = median(lefts.map((items) => (maxEnd(items) - leftFrom) / (leftTo - leftFrom)));
  const rightFill = median(rights.map((items) => (maxEnd(items) - rightFrom) / (rightTo - rightFrom)));
  const gutter = median(lefts.map((items, i) => startOf(rights[i][0]) - maxEnd(items)));
  if (leftFill < BLOCK_FILL || rightFill < BLOCK_FILL || gutter > BLOCK_GUTTER_EMS * em) return null;
  // The columns of a listing stay in row order: only running text is read column by column.
  if (!sidesRunAsText(lefts.map((items, i) => ({ lefts: items, rights: rights[i] })))) return null;
  return [...lefts, ...rights].map(lineText).join('\n');
}

const LEADER = /^[\s.·…_-]+$/u;

/**
 * The lines that can show columns: without the top and bottom lines of a page (where running heads
 * and feet stand) and without leader dots.
 */
function bodyLines(ordered: readonly Line[]): Line[] {
  const lines = ordered.length > MIN_GUTTER_LINES + 2 ? ordered.slice(1, -1) : [...ordered];
  return lines
    .map((line) => ({ y: line.y, items: line.items.filter((item) => !LEADER.test(item.str)) }))
    .filter((line) => line.items.length > 0);
}

/** Whether a stretch of a line holds a gap as wide as a gutter: table cells, not running text. */
function holdsWideGap(items: readonly PdfTextItem[]): boolean {
  let reach = -Infinity;
  for (const item of items) {
    if (reach > -Infinity && startOf(item) - reach >= GUTTER_EMS * item.height) return true;
    reach = Math.max(reach, endOf(item));
  }
  return false;
}

/**
 * Whether the sides of x read as running text: each side wide enough for a column of words, its
 * lines filling it, and words in it spaced as words are. The aligned columns of a preformatted
 * listing (sizes, types and names) stand apart on every line too, but each is narrow, ragged or
 * split again by the next wide gap.
 */
function sidesRunAsText(sides: { lefts: PdfTextItem[]; rights: PdfTextItem[] }[]): boolean {
  const both = sides.filter((side) => side.lefts.length > 0 && side.rights.length > 0);
  if (both.length === 0) return true; // columns that never share a baseline are judged by their counts
  const em = median(both.flatMap((side) => [...side.lefts, ...side.rights].map((item) => item.height)));
  const filled = (runs: PdfTextItem[][]) => {
    const from = Math.min(...runs.map((items) => startOf(items[0])));
    const to = maxEnd(runs.flat());
    if (to - from < COLUMN_WIDTH_EMS * em) return false;
    return median(runs.map((items) => (maxEnd(items) - from) / (to - from))) >= BLOCK_FILL;
  };
  const split = both.filter((side) => holdsWideGap(side.lefts) || holdsWideGap(side.rights)).length;
  return split * 3 <= both.length && filled(both.map((side) => side.lefts)) && filled(both.map((side) => side.rights));
}

/** Whether the page's lines stand in two columns of running text either side of x, down most of it. */
function isColumnGutter(lines: readonly Line[], x: number): boolean {
  let spanning = 0;
  let left = 0;
  let right = 0;
  const sides: { lefts: PdfTextItem[]; rights: PdfTextItem[] }[] = [];
  for (const line of lines) {
    if (line.items.some((item) => startOf(item) < x && endOf(item) > x)) {
      spanning += 1;
      continue;
    }
    const em = median(line.items.map((item) => item.height));
    const lefts = line.items.filter((item) => endOf(item) <= x);
    const rights = line.items.filter((item) => startOf(item) >= x);
    const leftText = lefts.length > 0 && maxEnd(lefts) - startOf(lefts[0]) >= COLUMN_TEXT_EMS * em;
    const rightText = rights.length > 0 && maxEnd(rights) - startOf(rights[0]) >= COLUMN_TEXT_EMS * em;
    if (leftText) left += 1;
    if (rightText) right += 1;
    sides.push({ lefts: leftText ? lefts : [], rights: rightText ? rights : [] });
  }
  const share = COLUMN_SIDE_SHARE * lines.length;
  return spanning * 2 < lines.length && Math.min(left, right) >= Math.max(MIN_GUTTER_LINES, share) && sidesRunAsText(sides);
}

/** One page's text: lines top to bottom; rotated, mirrored or columned text refused. */
export function layoutPdfPageText(items: readonly PdfTextItem[]): string {
  const lines: Line[] = [];
  for (const item of items) {
    if (!item.str.trim()) continue;
    const [a, b, c, d, , f] = item.transform;
    if (Math.abs(b) > 0.01 || Math.abs(c) > 0.01 || a <= 0 || d <= 0) throw layoutError();
    const tolerance = Math.max(2, item.height / 3);
    const line = lines.find((candidate) => Math.abs(candidate.y - f) < tolerance);
    if (line) line.items.push(item);
    else lines.push({ y: f, items: [item] });
  }
  const ordered = [...lines].sort((l, r) => r.y - l.y);
  for (const line of ordered) line.items.sort((l, r) => startOf(l) - startOf(r));
  const gaps = ordered.map(gutterGaps);

  // Where a gutter may run: inside the wide gaps, and just before where a line begins, for columns
  // whose lines never share a baseline.
  const candidates = new Set([
    ...gaps.flat().map((gap) => Math.round((gap.from + gap.to) / 2)),
    ...ordered.map((line) => Math.round(lineStart(line) - (GUTTER_EMS / 2) * line.items[0].height)),
  ]);
  const body = bodyLines(ordered);
  for (const x of candidates) if (isColumnGutter(body, x)) throw layoutError();

  const out: string[] = [];
  for (let i = 0; i < ordered.length; ) {
    let taken = 1;
    let text: string | null = null;
    for (const gap of gaps[i]) {
      const x = (gap.from + gap.to) / 2;
      let j = i + 1;
      while (j < ordered.length && crosses(gaps[j], x)) j += 1;
      if (j - i < MIN_BLOCK_LINES || j - i <= taken) continue;
      const block = columnBlockText(ordered.slice(i, j), x);
      if (block !== null) {
        text = block;
        taken = j - i;
      }
    }
    out.push(text ?? lineText(ordered[i].items));
    i += taken;
  }
  return out.join('\n');
}

export interface PdfImageData {
  width: number;
  height: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray | null;
  bitmap?: CanvasImageSource | null;
}

function imageError() {
  return documentKeyError('error.pdfImage', 'documentConversion');
}

/** Raw decoded pixels as RGBA: kind 1 one bit a pixel (set is white), kind 2 RGB, else RGBA. */
export function pdfImageToRgba(image: PdfImageData): Uint8ClampedArray<ArrayBuffer> {
  const { width, height, data, kind } = image;
  if (!data) throw imageError();
  const out = new Uint8ClampedArray(width * height * 4);
  if (kind === 1) {
    const rowBytes = Math.ceil(width / 8);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const bit = (data[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
        const o = (y * width + x) * 4;
        const v = bit ? 255 : 0;
        out[o] = v;
        out[o + 1] = v;
        out[o + 2] = v;
        out[o + 3] = 255;
      }
    }
  } else if (kind === 2) {
    for (let i = 0, j = 0; i < width * height; i += 1, j += 3) {
      out[i * 4] = data[j];
      out[i * 4 + 1] = data[j + 1];
      out[i * 4 + 2] = data[j + 2];
      out[i * 4 + 3] = 255;
    }
  } else {
    out.set(data.subarray(0, out.length));
  }
  return out;
}

function canvasToPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), 'image/png');
    } catch {
      resolve(null);
    }
  });
}

/** A decoded PDF image as PNG bytes. */
export async function pdfImageToPng(image: PdfImageData): Promise<Uint8Array> {
  if (image.width * image.height > MAX_PDF_IMAGE_PIXELS) {
    throw documentKeyError('error.pdfImageTooLarge', 'documentTooLarge');
  }
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  try {
    const context = canvas.getContext('2d');
    if (!context) throw imageError();
    if (image.bitmap) context.drawImage(image.bitmap, 0, 0);
    else if (image.data) context.putImageData(new ImageData(pdfImageToRgba(image), image.width, image.height), 0, 0);
    else throw imageError();
    const blob = await canvasToPng(canvas);
    if (!blob) throw imageError();
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}
