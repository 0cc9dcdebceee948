export interface MarkdownBlock {
  /** First line of the block (0-based). */
  start: number;
  /** Last line of the block, inclusive. */
  end: number;
}

export interface ScrollMap {
  sources: number[];
  targets: number[];
}

const isBlank = (line: string) => line.trim() === '';
const linkDefinition = /^ {0,3}\[[^\]]+\]:\s*\S/;
const heading = /^#{1,6}(?:\s|$)/;
const thematicBreak = /^(?:-{3,}|\*{3,}|_{3,})\s*$/;
const quote = /^\s*>/;
const tableRow = /^\s*\|/;
const listItem = /^\s*(?:[-*+]|\d+[.)])\s/;

function fenceMark(line: string): string | null {
  const trimmed = line.trim();
  if (trimmed.startsWith('```')) return '```';
  if (trimmed.startsWith('~~~')) return '~~~';
  return null;
}

const isMathFence = (line: string) => line.trim() === '$$';
const isHeading = (line: string) => heading.test(line);
const isBreak = (line: string) => thematicBreak.test(line.trim());

/** Lines that end a list or a paragraph before them. */
function interrupts(line: string, forParagraph: boolean): boolean {
  if (isHeading(line) || fenceMark(line) !== null || quote.test(line) || isMathFence(line)) {
    return true;
  }
  return forParagraph && isBreak(line);
}

/**
 * Splits Markdown into the top-level blocks the preview renders, so that the editor and the
 * preview can be paired block by block when their scrolling is kept in step.
 */
export function splitMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = text.split(/\r?\n/);
  const blocks: MarkdownBlock[] = [];
  const n = lines.length;
  let i = 0;
  while (i < n) {
    const line = lines[i];
    if (isBlank(line)) {
      i += 1;
      continue;
    }
    if (linkDefinition.test(line)) {
      i += 1;
      continue;
    }
    const fence = fenceMark(line);
    if (fence !== null || isMathFence(line)) {
      let j = i + 1;
      while (j < n && !(fence !== null ? lines[j].trim().startsWith(fence) : isMathFence(lines[j]))) {
        j += 1;
      }
      const end = Math.min(j, n - 1);
      blocks.push({ start: i, end });
      i = end + 1;
      continue;
    }
    if (isHeading(line) || isBreak(line)) {
      blocks.push({ start: i, end: i });
      i += 1;
      continue;
    }
    const runOf = (pattern: RegExp) => {
      let j = i + 1;
      while (j < n && pattern.test(lines[j])) j += 1;
      blocks.push({ start: i, end: j - 1 });
      i = j;
    };
    if (quote.test(line)) {
      runOf(quote);
      continue;
    }
    if (tableRow.test(line)) {
      runOf(tableRow);
      continue;
    }
    if (listItem.test(line)) {
      let j = i + 1;
      let end = i;
      while (j < n) {
        if (isBlank(lines[j])) {
          let k = j + 1;
          while (k < n && isBlank(lines[k])) k += 1;
          if (k < n && listItem.test(lines[k])) {
            j = k;
            continue;
          }
          break;
        }
        if (interrupts(lines[j], false)) break;
        end = j;
        j += 1;
      }
      blocks.push({ start: i, end });
      i = end + 1;
      continue;
    }
    let j = i + 1;
    while (j < n && !isBlank(lines[j]) && !interrupts(lines[j], true)) j += 1;
    blocks.push({ start: i, end: j - 1 });
    i = j;
  }
  return blocks;
}

const clamp = (value: number, min: number, max: number) => Math.min(Math.max(value, min), max);

/** Pairs block offsets of one side with the other into a monotone map for scroll following. */
export function buildScrollMap(
  sources: number[],
  targets: number[],
  sourceMax: number,
  targetMax: number,
): ScrollMap {
  const map: ScrollMap = { sources: [0], targets: [0] };
  const count = Math.min(sources.length, targets.length);
  for (let index = 0; index < count; index += 1) {
    const rawSource = sources[index];
    const rawTarget = targets[index];
    if (!Number.isFinite(rawSource) || !Number.isFinite(rawTarget)) continue;
    const source = clamp(rawSource, 0, Math.max(sourceMax, 0));
    if (source === 0 || source >= sourceMax) continue;
    const lastTarget = map.targets[map.targets.length - 1];
    const target = Math.max(clamp(rawTarget, 0, Math.max(targetMax, 0)), lastTarget);
    const lastSource = map.sources[map.sources.length - 1];
    if (source === lastSource) {
      map.targets[map.targets.length - 1] = target;
    } else if (source > lastSource) {
      map.sources.push(source);
      map.targets.push(target);
    }
  }
  if (sourceMax > 0) {
    map.sources.push(sourceMax);
    map.targets.push(Math.max(targetMax, 0));
  }
  return map;
}

export function mapScrollOffset(map: ScrollMap, offset: number): number {
  const { sources, targets } = map;
  if (sources.length < 2) return 0;
  const last = sources.length - 1;
  const value = clamp(Number.isFinite(offset) ? offset : 0, 0, sources[last]);
  if (value === 0) return 0;
  if (value === sources[last]) return targets[last];
  let low = 0;
  let high = last;
  while (high - low > 1) {
    const mid = (low + high) >> 1;
    if (sources[mid] <= value) low = mid;
    else high = mid;
  }
  const width = sources[high] - sources[low];
  if (width === 0) return targets[high];
  return targets[low] + ((value - sources[low]) / width) * (targets[high] - targets[low]);
}
