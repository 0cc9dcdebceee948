// A text box over an editable element that holds a large text as blocks of lines. Typing is left
// to the browser, whose cost then follows the block being edited rather than the whole text; the
// text itself is read back from the blocks only when someone asks for it, and offsets are the
// UTF-16 offsets a text area would give.
import { isBlockNode, layoutNodes, offsetOfPoint, pointOfOffset, type Layout } from './textLayout';
import { changedRange, type SurfaceTextBox } from './textBox';

/** From this many UTF-16 units on, a note is edited on the surface instead of a text area. */
export const LARGE_TEXT_SURFACE_CHARS = 100_000;
/**
 * Lines per block. Fewer, larger blocks make each key dearer (the edited block is laid out again);
 * many small ones make every key walk more boxes: a few hundred lines sit at the bottom of both.
 */
export const LINES_PER_CHUNK = 200;
/**
 * From this many characters an edit rebuilds the blocks instead of going through the browser's
 * editing commands, which lay out the inserted lines as they go (about 0.4 s for 100 KB, 4 s for
 * 1 MB here), while fresh blocks are laid out only as they come into view. Such an edit is a step
 * of the surface's own history (`undo`, `redo`).
 */
export const REBUILD_CHARS = 16 * 1024;

/**
 * From this many characters on, a selection set by code is shown on the page only once the blocks
 * it covers have been laid out, a few at a time between frames. A selected block is laid out even
 * out of view, and a fresh block of a large edit costs that at once: 100 KB of quoted lines
 * selected held the frame that shows the edit for a third of a second. Until then the page shows
 * a caret at the selection's start, and the surface answers with the whole selection.
 */
export const DEFERRED_SELECTION_CHARS = 16 * 1024;
/** How long one slice of that layout may run before the page gets the thread back. */
const LAYOUT_SLICE_MS = 8;
/** Blocks a placeholder under a selection shown so puts into the page at a time. */
const MOUNT_SLICE_PIECES = 8;

/** A selection waiting to be shown: its range, and the caret shown meanwhile (where the page has it). */
interface PendingSelection {
  range: Range;
  backward: boolean;
  caret: { node: Node; offset: number };
  /** Blocks still to be laid out, first to last. */
  blocks: HTMLElement[];
}

/** Rebuilt steps kept for undo: each holds the whole text on either side of it. */
const REBUILDS_KEPT = 20;

/** An edit made by rebuilding the blocks: the texts and selections on either side of it. */
interface Rebuild {
  before: string;
  after: string;
  selectionBefore: [number, number];
  selectionAfter: [number, number];
}

interface Unit {
  nodes: Node[];
  /** The block element the unit is, or null for a run of inline nodes straight in the element. */
  block: Element | null;
  /** Where points of an empty unit go. */
  container: Node;
}

/**
 * The longest piece of one line a block holds. A line longer than this (a document's paragraph of
 * megabytes) goes on in further blocks that continue it with no line break between: a block is
 * laid out whole once it comes into view, and one block of a 15 MB line held the page for 20 s.
 */
export const LINE_PIECE_CHARS = 8 * 1024;
/** How far back from a piece's end a space is looked for, so that the cut falls between words. */
const PIECE_SPACE_WINDOW = 1024;

/** A block's text, and whether it continues the line of the block before it. */
export interface ChunkPiece {
  text: string;
  continues: boolean;
}

/** Runs `run` in a task of its own, after what is queued now (a timer of 0 waits longer in a background page). */
function nextTask(run: () => void) {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(0);
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** Where a piece of a long line that starts at `from` ends: after a space near its limit, or at the limit, never within a pair. */
function pieceEnd(text: string, from: number, pieceChars: number): number {
  const limit = from + pieceChars;
  const space = text.lastIndexOf(' ', limit - 1);
  if (space >= limit - PIECE_SPACE_WINDOW && space > from) return space + 1;
  return isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
}

/**
 * The text cut into blocks of `linesPerChunk` lines, a line longer than `pieceChars` going on in
 * blocks that continue it. The blocks joined (with a line break before each that does not
 * continue) are the text.
 */
export function chunkPieces(text: string, linesPerChunk = LINES_PER_CHUNK, pieceChars = LINE_PIECE_CHARS): ChunkPiece[] {
  const pieces: ChunkPiece[] = [];
  let start = 0;
  let continues = false;
  let lines = 0;
  let at = 0;
  for (;;) {
    const newline = text.indexOf('\n', at);
    const lineEnd = newline < 0 ? text.length : newline;
    for (let from = at; lineEnd - from > pieceChars; ) {
      const cut = pieceEnd(text, from, pieceChars);
      pieces.push({ text: text.slice(start, cut), continues });
      start = cut;
      from = cut;
      continues = true;
      lines = 0;
    }
    lines += 1;
    if (newline < 0) break;
    if (lines === linesPerChunk) {
      pieces.push({ text: text.slice(start, newline), continues });
      start = newline + 1;
      continues = false;
      lines = 0;
    }
    at = newline + 1;
  }
  pieces.push({ text: text.slice(start), continues });
  return pieces;
}

/** The texts of the blocks `chunkPieces` cuts. */
export function chunkTexts(text: string, linesPerChunk = LINES_PER_CHUNK): string[] {
  return chunkPieces(text, linesPerChunk).map((piece) => piece.text);
}

/** A line's rows when it wraps, for a block's height before it is shown; the width is not known yet. */
const ROW_CHARS_GUESS = 80;

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** A block's estimated height before it is laid out: its lines, long ones as several rows. */
function estimatedHeight(text: string, lineHeightPx: number): number {
  let lines = 0;
  for (let from = 0; ; ) {
    const at = text.indexOf('\n', from);
    const length = (at < 0 ? text.length : at) - from;
    lines += length > ROW_CHARS_GUESS ? Math.ceil(length / ROW_CHARS_GUESS) : 1;
    if (at < 0) break;
    from = at + 1;
  }
  return Math.round(lines * lineHeightPx);
}

function chunkElement(text: string, heightPx: number): HTMLDivElement {
  const chunk = document.createElement('div');
  chunk.className = 'large-text-chunk';
  if (text === '') chunk.appendChild(document.createElement('br'));
  // A block's closing line break shows no line; one more keeps an empty last line visible, as
  // the browser does itself when Enter is pressed there.
  else chunk.textContent = text.endsWith('\n') ? `${text}\n` : text;
  // Skipped blocks take this height until they have been shown once; wrapped lines make the real
  // one taller, which the browser then remembers.
  chunk.style.setProperty('contain-intrinsic-size', `auto ${heightPx}px`);
  return chunk;
}

/** A block's text held by a placeholder, with the height it is given until it is put in. */
interface FarPiece extends ChunkPiece {
  height: number;
}

/**
 * Blocks kept at each end of a stretch of blocks: a new text shows its start at once and its end
 * is where Ctrl+End goes; the blocks between wait in a placeholder until they near the view.
 */
const EDGE_PIECES = 2;
/** How far beyond the view, in view heights, blocks are put into the page ahead of the scroll. */
const AHEAD_VIEWS = 1.5;
/** Attribute of a placeholder that still holds text (one that gave all of it away holds none). */
const FAR = 'data-far';

/**
 * An empty block standing in for blocks of text not yet in the page, as tall as they would be.
 * The browser can put no caret in it and removes it whole when a selection covers it, which is
 * what its text must undergo; an edit that would reach into it puts its text in first.
 */
function farElement(): HTMLDivElement {
  const far = document.createElement('div');
  far.className = 'large-text-far';
  far.contentEditable = 'false';
  return far;
}

export class LargeTextController implements SurfaceTextBox {
  private layouts = new WeakMap<Node, Layout>();
  /**
   * Blocks made to continue the line of the block before them. Held here, not on the element:
   * a block the browser splits off one (Enter) is a copy of it, and begins a line of its own.
   */
  private continuing = new WeakSet<Node>();
  /** Whether any block was made to continue a line: most texts have none, and their keys skip the seams. */
  private anyContinuing = false;
  private full: string | null = '';
  private readonly observer: MutationObserver;
  private saved: Range | null = null;
  private edited = false;
  private readonly onSelection = () => {
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (this.pending) {
      const { caret } = this.pending;
      if (range.collapsed && range.startContainer === caret.node && range.startOffset === caret.offset) return;
      // Moved by something other than a key or a click here (those show the selection first).
      this.pending = null;
    }
    if (this.element.contains(range.startContainer) && this.element.contains(range.endContainer)) {
      this.saved = range.cloneRange();
      this.backward =
        !range.collapsed && selection.focusNode === range.startContainer && selection.focusOffset === range.startOffset;
    }
  };
  private backward = false;
  private pending: PendingSelection | null = null;
  /**
   * What the browser does for a key or a press of a button other than a plain click acts on the
   * selection: it is shown first. A plain click makes a selection of its own; a key the page
   * handled itself (Tab, undo) did its edit through the surface already.
   */
  private readonly onKeyOrPress = (event: Event) => {
    if (!this.pending || event.defaultPrevented) return;
    if (event.type === 'mousedown' && (event as MouseEvent).button === 0 && !(event as MouseEvent).shiftKey) this.pending = null;
    else this.showPending();
  };
  private lineHeightPx = 26;
  private readonly undone: Rebuild[] = [];
  private readonly redone: Rebuild[] = [];
  /**
   * Edits the browser made since the last rebuild: only those are its own to undo. Its history
   * from before a rebuild belongs to blocks that are gone.
   */
  private typedSinceRebuild = false;
  private rebuilding = false;
  /**
   * The blocks each placeholder stands for. Kept for placeholders taken out of the page too: the
   * browser's undo puts back the very element it removed, and its text with it.
   */
  private readonly far = new WeakMap<Element, FarPiece[]>();
  private fillQueued = false;
  private readonly resizes: ResizeObserver | null;
  private readonly onScroll = () => this.fillView();

  constructor(readonly element: HTMLElement) {
    this.observer = new MutationObserver((records) => this.absorb(records));
    this.observer.observe(element, { subtree: true, childList: true, characterData: true });
    document.addEventListener('selectionchange', this.onSelection);
    element.addEventListener('beforeinput', this.onBeforeInput);
    element.addEventListener('copy', this.onCopy);
    element.addEventListener('cut', this.onCopy);
    element.addEventListener('dragstart', this.onDragStart);
    element.addEventListener('scroll', this.onScroll, { passive: true });
    this.resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.scheduleFill()) : null;
    this.resizes?.observe(element);
    element.addEventListener('keydown', this.onKeyOrPress, true);
    element.addEventListener('mousedown', this.onKeyOrPress, true);
  }

  dispose(): void {
    this.observer.disconnect();
    document.removeEventListener('selectionchange', this.onSelection);
    this.element.removeEventListener('beforeinput', this.onBeforeInput);
    this.element.removeEventListener('copy', this.onCopy);
    this.element.removeEventListener('cut', this.onCopy);
    this.element.removeEventListener('dragstart', this.onDragStart);
    this.element.removeEventListener('scroll', this.onScroll);
    this.resizes?.disconnect();
    this.element.removeEventListener('keydown', this.onKeyOrPress, true);
    this.element.removeEventListener('mousedown', this.onKeyOrPress, true);
    this.pending = null;
  }

  /**
   * A key that deletes across the seam of a long line's blocks: the browser would join the two
   * blocks, which is no change of the text, and take nothing. The character beside the caret
   * goes instead.
   */
  private readonly onBeforeInput = (event: InputEvent) => {
    if (this.replacesWaiting(event)) return;
    const backward = event.inputType.startsWith('delete') && event.inputType.endsWith('Backward');
    const forward = event.inputType.startsWith('delete') && event.inputType.endsWith('Forward');
    if (!backward && !forward) return;
    const far = this.hasFar();
    if (!this.anyContinuing && !far) return;
    const range = this.liveRange();
    if (!range || !range.collapsed) return;
    const offset = this.offsetOf(range.startContainer, range.startOffset);
    // Beside a placeholder the browser would take the whole placeholder, or nothing.
    if (!(far && this.farBeside(offset, backward)) && !this.seams().includes(offset)) return;
    event.preventDefault();
    const text = this.value;
    let from = offset;
    let to = offset;
    if (backward && offset > 0) {
      from = offset - (offset >= 2 && isLowSurrogate(text.charCodeAt(offset - 1)) && isHighSurrogate(text.charCodeAt(offset - 2)) ? 2 : 1);
    } else if (forward && offset < text.length) {
      to = offset + (isHighSurrogate(text.charCodeAt(offset)) && isLowSurrogate(text.charCodeAt(offset + 1)) ? 2 : 1);
    }
    if (from === to) return;
    this.setSelectionRange(from, to);
    this.insertText('');
  };

  /**
   * A key that deletes or types over a selection reaching a placeholder, or over a large one, is
   * a step of the surface's own history. The browser's own step would take the placeholder's
   * node, and its undo puts back only what its nodes still hold: with blocks put into the page or
   * taken out of it around the step (the scroll brings them in between keys), an undo of
   * select-all and Delete came back without the text.
   */
  private replacesWaiting(event: InputEvent): boolean {
    const type = event.inputType;
    const typed =
      type === 'insertText' && event.data ? event.data : type === 'insertParagraph' || type === 'insertLineBreak' ? '\n' : null;
    if (typed === null && !(type.startsWith('delete') && type !== 'deleteByCut' && type !== 'deleteByDrag')) return false;
    const range = this.liveRange();
    if (!range || range.collapsed) return false;
    const start = this.offsetOf(range.startContainer, range.startOffset);
    const end = this.offsetOf(range.endContainer, range.endOffset);
    const covers = end - start >= REBUILD_CHARS || this.placeholders().some((far) => range.intersectsNode(far));
    if (!covers) return false;
    event.preventDefault();
    this.rebuild(start, end, (typed ?? '').replace(/\r\n?/g, '\n'));
    return true;
  }

  /**
   * A selection is copied as the text: the browser would copy a placeholder as nothing and put a
   * line break at a seam, where the text has none.
   */
  private readonly onCopy = (event: ClipboardEvent) => {
    const range = this.liveRange();
    if (!range || range.collapsed || !event.clipboardData) return;
    const start = this.offsetOf(range.startContainer, range.startOffset);
    const end = this.offsetOf(range.endContainer, range.endOffset);
    event.preventDefault();
    event.clipboardData.setData('text/plain', this.value.slice(start, end));
    if (event.type === 'cut') this.insertText('');
  };

  /**
   * A drag of the selection carries the text the browser finds in its nodes and then removes
   * them: every placeholder in it gives its text to the page first.
   */
  private readonly onDragStart = () => {
    const range = this.liveRange();
    if (!range || range.collapsed) return;
    for (const far of this.placeholders()) {
      const pieces = this.far.get(far);
      if (pieces?.length && range.intersectsNode(far)) this.mount(far, 0, pieces.length);
    }
  };

  /** The offsets where a block continues the line of the one before it. */
  private seams(): number[] {
    if (!this.anyContinuing) return [];
    const units = this.units();
    const seams: number[] = [];
    let start = 0;
    for (let index = 0; index < units.length; index += 1) {
      if (index > 0) {
        const gap = this.gapBefore(units[index]);
        if (gap === 0) seams.push(start);
        start += gap;
      }
      start += this.layoutOf(units[index]).text.length;
    }
    return seams;
  }

  /** What stands between a unit and the one before it: a line break, or nothing for a continuing block. */
  private gapBefore(unit: Unit | undefined): number {
    if (!unit?.block) return 1;
    const pieces = this.far.get(unit.block);
    if (pieces) return pieces[0]?.continues ? 0 : 1;
    return this.continuing.has(unit.block) ? 0 : 1;
  }

  /**
   * Blocks for `text`: those at its two ends in the page, those between in one placeholder, so
   * that the browser lays out and draws no more than the few blocks it shows.
   */
  private chunkFragment(text: string, continuesFirst: boolean): DocumentFragment {
    const pieces = chunkPieces(text);
    if (continuesFirst) pieces[0] = { ...pieces[0], continues: true };
    const fragment = document.createDocumentFragment();
    const farFrom = pieces.length > EDGE_PIECES * 2 + 1 ? EDGE_PIECES : pieces.length;
    const farTo = pieces.length - EDGE_PIECES;
    for (let index = 0; index < farFrom; index += 1) fragment.appendChild(this.blockOf(pieces[index]));
    if (farFrom < pieces.length) {
      const far = farElement();
      this.setFar(
        far,
        pieces.slice(farFrom, farTo).map((piece) => ({ ...piece, height: estimatedHeight(piece.text, this.lineHeightPx) })),
      );
      fragment.appendChild(far);
      for (let index = farTo; index < pieces.length; index += 1) fragment.appendChild(this.blockOf(pieces[index]));
    }
    return fragment;
  }

  private blockOf(piece: ChunkPiece): HTMLDivElement {
    const chunk = chunkElement(piece.text, estimatedHeight(piece.text, this.lineHeightPx));
    if (piece.continues) {
      this.continuing.add(chunk);
      this.anyContinuing = true;
    }
    return chunk;
  }

  private setFar(far: Element, pieces: FarPiece[]) {
    this.far.set(far, pieces);
    this.layouts.delete(far);
    if (pieces[0]?.continues) this.anyContinuing = true;
    let height = 0;
    for (const piece of pieces) height += piece.height;
    (far as HTMLElement).style.height = `${height}px`;
    far.toggleAttribute(FAR, pieces.length > 0);
  }

  /** The placeholders that still hold text. */
  private placeholders(): Element[] {
    return Array.from(this.element.querySelectorAll(`:scope > [${FAR}]`));
  }

  private hasFar(): boolean {
    return this.element.querySelector(`:scope > [${FAR}]`) !== null;
  }

  /** A placeholder that holds nothing (it gave its blocks to the page): no part of the text. */
  private isEmptyFar(node: Node): boolean {
    return node instanceof Element && node.classList.contains('large-text-far') && !this.far.get(node)?.length;
  }

  /**
   * Puts blocks `from`..`to` of a placeholder into the page. The placeholder stays where it is with
   * the blocks before them, so that whatever the browser's history means to put before it still
   * lands before that text; the blocks after them go into a new placeholder. The text is the same.
   */
  private mount(far: Element, from: number, to: number) {
    const pieces = this.far.get(far);
    if (!pieces || from >= to) return;
    this.sync();
    const full = this.full;
    const fragment = document.createDocumentFragment();
    for (const piece of pieces.slice(from, to)) fragment.appendChild(this.blockOf(piece));
    if (to < pieces.length) {
      const rest = farElement();
      this.setFar(rest, pieces.slice(to));
      fragment.appendChild(rest);
    }
    this.setFar(far, pieces.slice(0, from));
    far.after(fragment);
    this.observer.takeRecords();
    this.full = full;
  }

  /**
   * Puts into the page the blocks a point at `offset` needs: the block holding it and the blocks on
   * either side, so that the browser's keys there never meet a placeholder. Answers whether it put
   * any in.
   */
  private bringIn(offset: number): boolean {
    this.sync();
    const units = this.units();
    let start = 0;
    for (let index = 0; index < units.length; index += 1) {
      const unit = units[index];
      const end = start + this.layoutOf(unit).text.length;
      if (offset <= end || index === units.length - 1) {
        const pieces = unit.block ? this.far.get(unit.block) : undefined;
        if (pieces?.length) {
          let at = start;
          let piece = 0;
          for (; piece < pieces.length - 1; piece += 1) {
            if (offset <= at + pieces[piece].text.length) break;
            at += pieces[piece].text.length + (pieces[piece + 1].continues ? 0 : 1);
          }
          this.mount(unit.block!, Math.max(0, piece - 1), Math.min(pieces.length, piece + 2));
          return true;
        }
        const before = units[index - 1]?.block;
        const beforePieces = before ? this.far.get(before) : undefined;
        if (offset === start && beforePieces?.length) {
          this.mount(before!, beforePieces.length - 1, beforePieces.length);
          return true;
        }
        const after = units[index + 1]?.block;
        const afterPieces = after ? this.far.get(after) : undefined;
        if (offset === end && afterPieces?.length) {
          this.mount(after!, 0, 1);
          return true;
        }
        return false;
      }
      start = end + this.gapBefore(units[index + 1]);
    }
    return false;
  }

  /** Whether a deletion at `offset` would reach into a placeholder. */
  private farBeside(offset: number, backward: boolean): boolean {
    const units = this.units();
    let start = 0;
    for (let index = 0; index < units.length; index += 1) {
      const end = start + this.layoutOf(units[index]).text.length;
      if (offset <= end) {
        const beside = backward ? (offset === start ? units[index - 1] : undefined) : offset === end ? units[index + 1] : undefined;
        return !!beside?.block && !!this.far.get(beside.block)?.length;
      }
      start = end + this.gapBefore(units[index + 1]);
    }
    return false;
  }

  private scheduleFill() {
    if (this.fillQueued || typeof requestAnimationFrame !== 'function') return;
    this.fillQueued = true;
    requestAnimationFrame(() => {
      this.fillQueued = false;
      this.fillView();
    });
  }

  /** Puts into the page the blocks of placeholders that are in view or near it, by their heights. */
  private fillView() {
    const height = this.element.clientHeight;
    if (height === 0 || !this.element.isConnected) return;
    const view = this.element.getBoundingClientRect();
    const top = view.top - height * AHEAD_VIEWS;
    const bottom = view.bottom + height * AHEAD_VIEWS;
    // Blocks put in take their real heights once shown, which can bring more placeholders near.
    for (let round = 0; round < 16; round += 1) {
      let mounted = false;
      for (const far of this.placeholders()) {
        const pieces = this.far.get(far);
        if (!pieces?.length) continue;
        const box = far.getBoundingClientRect();
        if (box.bottom < top || box.top > bottom) continue;
        let y = box.top;
        let from = -1;
        let to = -1;
        for (let index = 0; index < pieces.length && y <= bottom; index += 1) {
          const next = y + pieces[index].height;
          if (next >= top) {
            if (from < 0) from = index;
            to = index + 1;
          }
          y = next;
        }
        if (from >= 0) {
          this.mount(far, from, to);
          mounted = true;
        }
      }
      if (!mounted) break;
    }
  }

  // ---- text --------------------------------------------------------------------------------

  /** Shows `text` as fresh blocks; the browser's undo history of the old blocks goes with them. */
  load(text: string, lineHeightPx = this.lineHeightPx): void {
    this.lineHeightPx = lineHeightPx;
    this.undone.length = 0;
    this.redone.length = 0;
    this.typedSinceRebuild = false;
    this.show(text);
  }

  private show(text: string): void {
    this.continuing = new WeakSet();
    this.anyContinuing = false;
    this.element.replaceChildren(this.chunkFragment(text, false));
    this.observer.takeRecords();
    this.layouts = new WeakMap();
    this.full = text;
    this.edited = false;
    this.saved = null;
    this.scheduleFill();
    this.pending = null;
  }

  get value(): string {
    this.sync();
    if (this.full === null) {
      const units = this.units();
      const parts: string[] = [];
      for (let index = 0; index < units.length; index += 1) {
        if (index > 0 && this.gapBefore(units[index]) === 1) parts.push('\n');
        parts.push(this.layoutOf(units[index]).text);
      }
      this.full = parts.join('');
    }
    return this.full;
  }

  set value(text: string) {
    this.load(text);
  }

  /** Notes an edit made in the element (its input event). */
  markEdited(): void {
    this.edited = true;
    // An edit can draw what follows up into the view.
    if (this.hasFar()) this.scheduleFill();
    if (this.rebuilding) return;
    this.typedSinceRebuild = true;
    this.redone.length = 0;
  }

  /**
   * Replaces `start`..`end` with `text` by rebuilding the blocks, as one step of the surface's own
   * history, and puts the selection on `selection` (default: the caret after the text).
   */
  rebuild(start: number, end: number, text: string, selection?: [number, number]): void {
    const before = this.value;
    const after = before.slice(0, start) + text + before.slice(end);
    const caret = start + text.length;
    this.applyRebuild({
      before,
      after,
      selectionBefore: [this.selectionStart, this.selectionEnd],
      selectionAfter: selection ?? [caret, caret],
    });
  }

  /**
   * Takes a text set from outside the surface (the text area the note grew out of) as the first
   * step of this history, so that one undo brings `before` back.
   */
  adopt(before: string, after: string, selectionBefore: [number, number], selectionAfter: [number, number]): void {
    this.undone.length = 0;
    this.redone.length = 0;
    this.undone.push({ before, after, selectionBefore, selectionAfter });
    this.typedSinceRebuild = false;
  }

  /**
   * Shows `after`, which differs from the text shown by the range `start`..`end` becoming `text`:
   * only the blocks that range touches are made again, so the cost follows the edit.
   */
  private showChange(after: string, start: number, end: number, text: string) {
    const before = this.value;
    const units = this.units();
    let offset = 0;
    let first = -1;
    let last = -1;
    let firstStart = 0;
    let lastEnd = 0;
    for (let index = 0; index < units.length; index += 1) {
      const unitEnd = offset + this.layoutOf(units[index]).text.length;
      if (first < 0 && start <= unitEnd) {
        first = index;
        firstStart = offset;
      }
      if (first >= 0 && end <= unitEnd) {
        last = index;
        lastEnd = unitEnd;
        break;
      }
      offset = unitEnd + this.gapBefore(units[index + 1]);
    }
    const touched = first < 0 || last < 0 ? [] : units.slice(first, last + 1);
    if (touched.length === 0 || touched.some((unit) => !unit.block)) {
      this.show(after);
      return;
    }
    const region = before.slice(firstStart, start) + text + before.slice(end, lastEnd);
    const fragment = this.chunkFragment(region, this.continuing.has(touched[0].block!));
    const range = document.createRange();
    range.setStartBefore(touched[0].block!);
    range.setEndAfter(touched[touched.length - 1].block!);
    range.deleteContents();
    range.insertNode(fragment);
    this.observer.takeRecords();
    this.full = after;
    this.saved = null;
    this.scheduleFill();
    this.pending = null;
  }

  /** Shows the text on the other side of a step, by the blocks that differ. */
  private showStep(from: string, to: string) {
    if (this.value !== from) {
      this.show(to);
      return;
    }
    const change = changedRange(from, to);
    this.showChange(to, change.start, change.end, change.text);
  }

  private applyRebuild(step: Rebuild) {
    this.showStep(step.before, step.after);
    this.undone.push(step);
    if (this.undone.length > REBUILDS_KEPT) this.undone.shift();
    this.redone.length = 0;
    this.typedSinceRebuild = false;
    this.afterRebuild(step.selectionAfter);
  }

  private afterRebuild([start, end]: [number, number]) {
    this.setSelectionRange(start, end);
    this.scrollSelectionIntoView();
    this.rebuilding = true;
    try {
      this.element.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      this.rebuilding = false;
    }
    this.edited = true;
  }

  private scrollSelectionIntoView() {
    const node = this.saved ? this.topChild(this.saved.startContainer) : null;
    if (node instanceof HTMLElement) node.scrollIntoView?.({ block: 'nearest' });
  }

  /**
   * Undoes the last step: the browser's own while it has typing since the last rebuild, else the
   * last rebuild. Answers whether the text changed.
   */
  undo(): boolean {
    if (this.typedSinceRebuild || this.undone.length === 0) {
      const before = this.value;
      this.execute('undo');
      if (this.value !== before) return true;
      this.typedSinceRebuild = false;
    }
    const step = this.undone.pop();
    if (!step) return false;
    this.showStep(step.after, step.before);
    this.redone.push(step);
    this.afterRebuild(step.selectionBefore);
    return true;
  }

  /** Redoes what `undo` took back last; answers whether the text changed. */
  redo(): boolean {
    const step = this.redone.pop();
    if (step && !this.typedSinceRebuild) {
      this.showStep(step.before, step.after);
      this.undone.push(step);
      this.afterRebuild(step.selectionAfter);
      return true;
    }
    if (step) this.redone.push(step);
    const before = this.value;
    this.execute('redo');
    return this.value !== before;
  }

  private execute(command: 'undo' | 'redo') {
    try {
      if (typeof document.execCommand === 'function') document.execCommand(command);
    } catch {
      // Nothing to take back.
    }
  }

  get hasEdits(): boolean {
    return this.edited;
  }

  /** The text when it was edited since the last call, else null. */
  takeEdits(): string | null {
    if (!this.edited) return null;
    this.edited = false;
    return this.value;
  }

  // ---- selection -----------------------------------------------------------------------------

  private liveRange(): Range | null {
    if (this.pending) return this.saved;
    const selection = document.getSelection();
    if (selection && selection.rangeCount > 0) {
      const range = selection.getRangeAt(0);
      if (this.element.contains(range.startContainer) && this.element.contains(range.endContainer)) return range;
    }
    return this.saved;
  }

  get selectionStart(): number {
    const range = this.liveRange();
    return range ? this.offsetOf(range.startContainer, range.startOffset) : 0;
  }

  get selectionEnd(): number {
    const range = this.liveRange();
    return range ? this.offsetOf(range.endContainer, range.endOffset) : 0;
  }

  get selectionDirection(): 'forward' | 'backward' | 'none' {
    return this.backward ? 'backward' : 'forward';
  }

  setSelectionRange(start: number, end: number, direction: 'forward' | 'backward' | 'none' = 'none'): void {
    const from = Math.max(0, Math.min(start, end));
    const to = Math.max(from, end);
    const a = this.pointAt(from);
    const b = to === from ? a : this.pointAt(to);
    const range = document.createRange();
    range.setStart(a.node, a.offset);
    range.setEnd(b.node, b.offset);
    this.saved = range;
    this.backward = direction === 'backward' && to > from;
    this.pending = null;
    if (document.activeElement !== this.element) return;
    if (to - from >= DEFERRED_SELECTION_CHARS) this.deferSelection(range);
    else this.showRange(range, this.backward);
  }

  /** Puts `range` on the page. */
  private showRange(range: Range, backward: boolean) {
    const selection = document.getSelection();
    if (!selection) return;
    const a = { node: range.startContainer, offset: range.startOffset };
    const b = { node: range.endContainer, offset: range.endOffset };
    // A block out of view is not laid out, and the browser moves a selection put there to the
    // block's start. Shown for the moment the selection is set, the block then stays laid out
    // as long as the selection is in it.
    const shown = [this.topChild(a.node), this.topChild(b.node)].filter(
      (node): node is HTMLElement => node instanceof HTMLElement && node.style.contentVisibility === '',
    );
    for (const block of shown) block.style.contentVisibility = 'visible';
    if (backward) selection.setBaseAndExtent(b.node, b.offset, a.node, a.offset);
    else selection.setBaseAndExtent(a.node, a.offset, b.node, b.offset);
    for (const block of shown) block.style.removeProperty('content-visibility');
  }

  /** Shows a caret at the start of `range` now, and the whole range once its blocks are laid out. */
  private deferSelection(range: Range) {
    const backward = this.backward;
    const blocks: HTMLElement[] = [];
    const first = this.topChild(range.startContainer);
    const last = this.topChild(range.endContainer);
    for (let node = first; node; node = node.nextSibling) {
      if (node instanceof HTMLElement) blocks.push(node);
      if (node === last) break;
    }
    // At the range's start, which the edit's scrolling keeps in view. A key or a press shows the
    // whole range before it acts, so where the caret is meanwhile changes nothing it does. The
    // browser may put it elsewhere in a block not laid out: it then stays where the browser put it.
    const selection = document.getSelection();
    selection?.setBaseAndExtent(range.startContainer, range.startOffset, range.startContainer, range.startOffset);
    const caret =
      selection?.focusNode
        ? { node: selection.focusNode, offset: selection.focusOffset }
        : { node: range.startContainer, offset: range.startOffset };
    const pending: PendingSelection = { range, backward, caret, blocks };
    this.pending = pending;
    // From the frame after the one that shows the edit, one slice per task.
    const slice = () => {
      if (this.pending !== pending) return;
      const until = performance.now() + LAYOUT_SLICE_MS;
      while (pending.blocks.length > 0 && performance.now() < until) {
        const block = pending.blocks.shift()!;
        const pieces = this.far.get(block);
        if (block.isConnected && pieces?.length) {
          // The text a placeholder holds is part of what is selected: its blocks go in, a few
          // at a time, and are laid out in turn.
          const next = block.nextSibling;
          this.mount(block, 0, Math.min(pieces.length, MOUNT_SLICE_PIECES));
          const added: HTMLElement[] = [];
          for (let node = block.nextSibling; node && node !== next; node = node.nextSibling) {
            if (node instanceof HTMLElement) added.push(node);
          }
          pending.blocks.unshift(...added);
          continue;
        }
        if (!block.isConnected || block.style.contentVisibility !== '') continue;
        block.style.contentVisibility = 'visible';
        void block.offsetHeight;
        block.style.removeProperty('content-visibility');
      }
      if (pending.blocks.length > 0) nextTask(slice);
      else this.showPending();
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(() => nextTask(slice)));
    else nextTask(slice);
  }

  /** Shows a selection still waiting, at once. */
  private showPending() {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    if (document.activeElement === this.element && this.saved === pending.range) this.showRange(pending.range, pending.backward);
  }

  select(): void {
    const range = document.createRange();
    range.selectNodeContents(this.element);
    this.saved = range;
    this.backward = false;
    this.pending = null;
    if (document.activeElement !== this.element) return;
    const selection = document.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range.cloneRange());
  }

  focus(options?: FocusOptions): void {
    const had = this.saved;
    if (document.activeElement !== this.element) this.element.focus(options ?? { preventScroll: true });
    const selection = document.getSelection();
    if (!had || !selection) return;
    const current = selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    if (this.pending) {
      const { caret } = this.pending;
      if (current?.collapsed && current.startContainer === caret.node && current.startOffset === caret.offset) return;
      const caretRange = document.createRange();
      caretRange.setStart(caret.node, caret.offset);
      selection.removeAllRanges();
      selection.addRange(caretRange);
      return;
    }
    if (current && this.element.contains(current.startContainer) && this.element.contains(current.endContainer) && current !== had) {
      // Focus kept a selection of its own inside the element only when it moved there itself.
      if (current.startContainer === this.element && current.startOffset === 0 && current.collapsed && had.startContainer !== this.element) {
        selection.removeAllRanges();
        selection.addRange(had.cloneRange());
      }
      return;
    }
    if (this.offsetOf(had.endContainer, had.endOffset) - this.offsetOf(had.startContainer, had.startOffset) >= DEFERRED_SELECTION_CHARS) {
      this.deferSelection(had);
      return;
    }
    selection.removeAllRanges();
    selection.addRange(had.cloneRange());
  }

  blur(): void {
    this.element.blur();
  }

  // ---- edits ---------------------------------------------------------------------------------

  /** Replaces the selection with `text` as one step of the browser's undo history. */
  insertText(text: string): void {
    const range = this.liveRange();
    if (!range) return;
    const start = this.offsetOf(range.startContainer, range.startOffset);
    const end = this.offsetOf(range.endContainer, range.endOffset);
    if (text.length >= REBUILD_CHARS || end - start >= REBUILD_CHARS) {
      this.rebuild(start, end, text);
      return;
    }
    if (text === '') {
      if (!range.collapsed) this.run('delete', '', () => this.insertManually(range, ''));
      return;
    }
    if (!text.includes('\n')) {
      this.run('insertText', text, () => this.insertManually(range, text));
      return;
    }
    // Inserted as text, a line break becomes a block of its own per line (and thousands of lines
    // take seconds); as markup the lines stay in one text node. The browser drops one closing
    // line break of inserted markup wherever it goes, so one more is sent.
    let markup = escapeHtml(text);
    if (text.endsWith('\n')) markup += '\n';
    this.run('insertHTML', markup, () => this.insertManually(range, text));
  }

  setRangeText(text: string, start: number, end: number, mode: SelectionMode = 'preserve'): void {
    const before = { start: this.selectionStart, end: this.selectionEnd };
    this.replaceRange(start, end, text);
    const after = start + text.length;
    if (mode === 'select') this.setSelectionRange(start, after);
    else if (mode === 'start') this.setSelectionRange(start, start);
    else if (mode === 'end') this.setSelectionRange(after, after);
    else {
      const shift = (offset: number) => (offset <= start ? offset : offset >= end ? offset + text.length - (end - start) : start);
      this.setSelectionRange(shift(before.start), shift(before.end));
    }
  }

  /** Replaces the range with `text` as one undoable edit, the selection then on `selection` (default: the caret after the text). */
  replaceRange(start: number, end: number, text: string, selection?: [number, number]): void {
    this.focus();
    // A rebuild needs no selection over the range first: putting one there lays out the old
    // blocks it covers just before they go. The step keeps the selection from before the edit,
    // and sets the one after it once.
    if (text.length >= REBUILD_CHARS || end - start >= REBUILD_CHARS) {
      this.rebuild(start, end, text, selection);
      return;
    }
    this.setSelectionRange(start, end);
    this.insertText(text);
    if (selection) this.setSelectionRange(selection[0], selection[1]);
  }

  replaceAll(text: string, selection?: [number, number]): void {
    const old = this.value;
    if (old === text) {
      if (selection) this.setSelectionRange(selection[0], selection[1]);
      return;
    }
    const change = changedRange(old, text);
    this.replaceRange(change.start, change.end, change.text, selection);
  }

  private run(command: string, argument: string, fallback: () => void) {
    let done = false;
    try {
      done = typeof document.execCommand === 'function' && document.execCommand(command, false, argument);
    } catch {
      done = false;
    }
    if (done) {
      // Every edit run here changes the nodes. The browser can answer that it ran one and change
      // nothing (a caret it could not place in a block not laid out yet): the text goes in directly.
      const records = this.observer.takeRecords();
      this.absorb(records);
      done = records.length > 0;
    }
    if (!done) {
      fallback();
      this.element.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }

  // Without the document's editing commands (test documents) the text goes into the nodes directly.
  private insertManually(range: Range, text: string) {
    const first = this.topChild(range.startContainer);
    const last = this.topChild(range.endContainer);
    const at = this.offsetOf(range.startContainer, range.startOffset);
    range.deleteContents();
    // Deleting across blocks joins what is left of the first and the last, as editing does.
    if (first && last && first !== last && isBlockNode(first) && isBlockNode(last) && last.isConnected) {
      while (last.firstChild) first.appendChild(last.firstChild);
      last.remove();
    }
    const point = this.pointAt(at);
    range.setStart(point.node, point.offset);
    range.collapse(true);
    if (text === '') {
      this.saved = range.cloneRange();
      return;
    }
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    this.saved = range.cloneRange();
  }

  // ---- element-like members ---------------------------------------------------------------

  get scrollTop() {
    return this.element.scrollTop;
  }
  set scrollTop(value: number) {
    this.element.scrollTop = value;
  }
  get scrollLeft() {
    return this.element.scrollLeft;
  }
  set scrollLeft(value: number) {
    this.element.scrollLeft = value;
  }
  get clientWidth() {
    return this.element.clientWidth;
  }
  get clientHeight() {
    return this.element.clientHeight;
  }
  get scrollHeight() {
    return this.element.scrollHeight;
  }
  get disabled() {
    return this.element.getAttribute('aria-disabled') === 'true';
  }
  get readOnly() {
    return false;
  }
  get dataset() {
    return this.element.dataset;
  }
  get isConnected() {
    return this.element.isConnected;
  }
  addEventListener(type: string, listener: EventListener, options?: boolean | AddEventListenerOptions) {
    this.element.addEventListener(type, listener, options);
  }
  removeEventListener(type: string, listener: EventListener, options?: boolean | EventListenerOptions) {
    this.element.removeEventListener(type, listener, options);
  }
  dispatchEvent(event: Event) {
    return this.element.dispatchEvent(event);
  }

  /** Tops of the blocks (element offsets) with their first line, for scroll following. */
  blockTops(): { line: number; top: number }[] {
    const tops: { line: number; top: number }[] = [];
    let line = 0;
    const origin = this.element.getBoundingClientRect().top - this.element.scrollTop;
    const units = this.units();
    for (const [index, unit] of units.entries()) {
      if (index > 0 && this.gapBefore(unit) === 0) line -= 1;
      const first = unit.nodes[0];
      if (unit.block) tops.push({ line, top: (unit.block as HTMLElement).getBoundingClientRect().top - origin });
      else if (first) {
        const range = document.createRange();
        range.selectNode(first);
        tops.push({ line, top: range.getBoundingClientRect().top - origin });
      }
      const text = this.layoutOf(unit).text;
      for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) line += 1;
      line += 1;
    }
    return tops;
  }

  // ---- offsets -------------------------------------------------------------------------------

  private absorb(records: MutationRecord[]) {
    if (records.length === 0) return;
    this.full = null;
    for (const record of records) {
      const top = this.topChild(record.target);
      if (top) this.layouts.delete(top);
    }
  }

  private sync() {
    this.absorb(this.observer.takeRecords());
  }

  private topChild(node: Node | null): Node | null {
    while (node && node.parentNode !== this.element) {
      if (node === this.element) return null;
      node = node.parentNode;
    }
    return node;
  }

  private units(): Unit[] {
    const units: Unit[] = [];
    let run: Node[] | null = null;
    for (const child of Array.from(this.element.childNodes)) {
      if (isBlockNode(child)) {
        run = null;
        if (this.isEmptyFar(child)) continue;
        units.push({ nodes: [child], block: child, container: child });
      } else if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.ELEMENT_NODE) {
        if (!run) {
          run = [];
          units.push({ nodes: run, block: null, container: this.element });
        }
        run.push(child);
      }
    }
    return units;
  }

  private layoutOf(unit: Unit): Layout {
    if (!unit.block) return layoutNodes(unit.nodes);
    let layout = this.layouts.get(unit.block);
    if (!layout) {
      const pieces = this.far.get(unit.block);
      layout = pieces
        ? { text: pieces.map((piece, index) => (index > 0 && !piece.continues ? `\n${piece.text}` : piece.text)).join(''), leaves: [], blocks: new Map() }
        : layoutNodes(unit.nodes);
      this.layouts.set(unit.block, layout);
    }
    return layout;
  }

  /** The text offset of a DOM point inside the element. */
  offsetOf(node: Node, offset: number): number {
    this.sync();
    const units = this.units();
    let top: Node | null = node === this.element ? null : this.topChild(node);
    // A point in a placeholder that holds nothing is the point before it.
    if (top && this.isEmptyFar(top)) {
      offset = Array.prototype.indexOf.call(this.element.childNodes, top);
      node = this.element;
    }
    if (node === this.element) {
      // A point before placeholders that hold nothing is the point before what follows them.
      while (offset < node.childNodes.length && this.isEmptyFar(node.childNodes[offset])) offset += 1;
      if (offset >= node.childNodes.length) return this.value.length;
      top = node.childNodes[offset];
    }
    let start = 0;
    for (let index = 0; index < units.length; index += 1) {
      const unit = units[index];
      const layout = this.layoutOf(unit);
      if (top && unit.nodes.includes(top)) {
        if (node === this.element && unit.nodes[0] === top) return start;
        return start + offsetOfPoint(layout, node, offset, 0);
      }
      start += layout.text.length + this.gapBefore(units[index + 1]);
    }
    return Math.max(0, start - 1);
  }

  /** The DOM point of a text offset (clamped to the text); the blocks around it are put into the page. */
  pointAt(offset: number): { node: Node; offset: number } {
    for (let round = 0; round < 4 && this.bringIn(offset); round += 1);
    this.sync();
    const units = this.units();
    let start = 0;
    for (let index = 0; index < units.length; index += 1) {
      const unit = units[index];
      const layout = this.layoutOf(unit);
      if (offset <= start + layout.text.length || index === units.length - 1) {
        return pointOfOffset(layout, Math.max(0, Math.min(offset - start, layout.text.length)), unit.container);
      }
      start += layout.text.length + this.gapBefore(units[index + 1]);
    }
    return { node: this.element, offset: 0 };
  }
}
