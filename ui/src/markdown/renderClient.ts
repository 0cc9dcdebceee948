// The page side of the Markdown worker: one worker per page serves every preview on it. A parse
// never holds the page: until its answer comes the preview keeps what it showed, then the plain
// text; a worker silent past the hard limit is ended and started again, and the piece it was on is
// shown as its text from then on.
import { slug } from 'github-slugger';
import type { Element, ElementContent, RootContent } from 'hast';
import { SPLIT_FROM_CHARS } from './segments';
import type { FromWorker, ProgressMessage, RenderRequest, RenderResult, WorkerLike } from './protocol';

/** How long a preview keeps its last rendering for a new text before it shows the plain text. */
export const PLAIN_TEXT_AFTER_MS = 120;
/** The same, when the new text is an edit of the one shown (most of it unchanged). */
export const EDIT_KEEP_MS = 1_500;
/** A worker that sends nothing for this long while it has work is ended. */
export const HARD_LIMIT_MS = 4_000;
/** A watchdog this late finds the page itself was held, and looks at the worker again. */
const PAGE_STALL_MS = 1_000;
/** The first start may take longer: the worker's script is read and compiled first. */
export const START_LIMIT_MS = 20_000;
/**
 * A worker with nothing left to render ends after this long: its heap keeps what it built for
 * the notes it parsed (after a 50 KB note in split mode some 50 MiB of the web process, given
 * back by no collection of the page's own). The next text starts a new one, which parses it whole.
 */
export const IDLE_END_MS = 10_000;

/** What the preview shows of one stretch of the text, `start` to `end`. */
export type DisplayItem =
  | { type: 'block'; reactKey: string; key: string; nodes: RootContent[]; start: number; end: number }
  | { type: 'plain'; reactKey: string; start: number; end: number };

export interface PreviewState {
  /**
   * waiting: nothing to show yet; plain: the text as written; partial: some pieces rendered, the
   * rest as text; done: all rendered; failed: the text as written, the worker could not render it.
   */
  status: 'waiting' | 'plain' | 'partial' | 'done' | 'failed';
  /** The text the items' offsets refer to (and the one shown as plain text). */
  text: string;
  items: DisplayItem[];
  math: boolean;
  /** Part of the text is shown as written because rendering it ran past the hard limit. */
  limited: boolean;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

const realTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

export interface PreviewChannel {
  /** Renders `text`, its pieces before `upTo` (all when absent); the rest stays as written. */
  render(text: string, html: boolean, upTo?: number): void;
  close(): void;
}

/** One worker of the page's pool, with its own watchdog. */
interface Slot {
  index: number;
  worker: WorkerLike | null;
  ready: boolean;
  lastHeard: number;
  watchdog: unknown;
  /** Ends the worker once it has been idle for `IDLE_END_MS`. */
  idle: unknown;
  /** What the worker said it was on last: the suspect when it hangs. */
  lastProgress: ProgressMessage | null;
  lastBusy: { channel: number; rev: number } | null;
}

/** A preview's standing with one worker. */
interface Part {
  /** The last revision this worker finished (its final result came). */
  doneRev: number;
  /** Blocks of this channel the worker knows the page holds: those of its last result. */
  cache: Map<string, RootContent[]>;
  /** Headings still to get their ids, of the blocks in `cache` (shared texts only). */
  headings: Map<string, HeadingPlaces>;
  needsReset: boolean;
  /** Its last result for the channel's current revision. */
  result: RenderResult | null;
}

type HeadingPlaces = NonNullable<RenderResult['headings']>[string];

interface Channel {
  id: number;
  listener: (state: PreviewState) => void;
  rev: number;
  text: string;
  html: boolean;
  /** How far into the text the page asked for rendered pieces. */
  upTo: number;
  /** Workers rendering the current revision: the pieces of piece index i go to worker i % count. */
  count: number;
  parts: Part[];
  /** Blocks of a shared text with their heading ids set, by block key. */
  placed: Map<string, RootContent[]>;
  state: PreviewState;
  /** The revision shown by `state`, -1 for none or the plain text. */
  shownRev: number;
  budget: unknown;
  /** Restarts the current revision caused; at two it is given up. */
  kills: number;
  failedRev: number;
}

/**
 * The nodes with their headings' ids set, copying only the elements on the way to each heading:
 * the worker's copy stays as it came, for the next answer that places it elsewhere.
 */
function withIds(nodes: RootContent[], places: HeadingPlaces, ids: string[]): RootContent[] {
  const top = nodes.slice();
  places.forEach((place, n) => {
    let children = top as unknown as ElementContent[];
    let node: Element | undefined;
    for (const step of place.path) {
      const original = children[step] as Element;
      node = { ...original, properties: { ...original.properties }, children: original.children.slice() };
      children[step] = node;
      children = node.children;
    }
    if (node) node.properties.id = ids[n];
  });
  return top;
}

/**
 * Unique heading ids as github-slugger numbers them, with each text's slug worked out once: a
 * shared long note's headings are numbered again on every answer, on the page's main thread.
 */
class Slugs {
  private readonly occurrences = new Map<string, number>();

  constructor(private readonly known: Map<string, string>) {}

  slug(text: string): string {
    let original = this.known.get(text);
    if (original === undefined) {
      original = slug(text);
      if (this.known.size >= 100_000) this.known.clear();
      this.known.set(text, original);
    }
    let result = original;
    while (this.occurrences.has(result)) {
      const count = this.occurrences.get(original)! + 1;
      this.occurrences.set(original, count);
      result = `${original}-${count}`;
    }
    this.occurrences.set(result, 0);
    return result;
  }
}

const knownSlugs = new Map<string, string>();

const newPart = (): Part => ({ doneRev: 0, cache: new Map(), headings: new Map(), needsReset: false, result: null });

/** Whether most of `next` is `shown` as it was: a common start and end covering half of it. */
export function isEditOf(shown: string, next: string): boolean {
  const length = Math.min(shown.length, next.length);
  let head = 0;
  while (head < length && shown.charCodeAt(head) === next.charCodeAt(head)) head += 1;
  let tail = 0;
  while (tail < length - head && shown.charCodeAt(shown.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)) {
    tail += 1;
  }
  return 2 * (head + tail) >= Math.max(shown.length, next.length);
}

const WAITING: PreviewState = { status: 'waiting', text: '', items: [], math: false, limited: false };

/** Pieces that ran past the hard limit in this page, for the synchronous renderer to skip as well. */
export const heavyPieces = new Set<string>();

export class MarkdownRenderClient {
  private readonly slots: Slot[] = [];
  private broken = false;
  private readonly channels = new Map<number, Channel>();
  private nextId = 1;

  /**
   * `pool` workers share a text long enough to be cut into pieces; the others than the first are
   * started only when such a text comes.
   */
  constructor(
    private readonly createWorker: () => WorkerLike,
    private readonly timers: Timers = realTimers,
    private readonly heavy: Set<string> = heavyPieces,
    private readonly pool: number = 1,
  ) {}

  open(listener: (state: PreviewState) => void): PreviewChannel {
    const channel: Channel = {
      id: this.nextId++,
      listener,
      rev: 0,
      text: '',
      html: false,
      upTo: Infinity,
      count: 1,
      parts: [newPart()],
      placed: new Map(),
      state: WAITING,
      shownRev: -1,
      budget: null,
      kills: 0,
      failedRev: -1,
    };
    this.channels.set(channel.id, channel);
    return {
      render: (text, html, upTo = Infinity) => this.render(channel, text, html, upTo),
      close: () => {
        this.timers.clearTimeout(channel.budget);
        this.channels.delete(channel.id);
        for (const slot of this.slots) {
          slot.worker?.postMessage({ type: 'close', channel: channel.id });
          this.armWatchdog(slot);
        }
      },
    };
  }

  private render(channel: Channel, text: string, html: boolean, upTo: number): void {
    if (channel.rev > 0 && text === channel.text && html === channel.html && upTo === channel.upTo) return;
    channel.rev += 1;
    channel.text = text;
    channel.html = html;
    channel.upTo = upTo;
    channel.kills = 0;
    this.timers.clearTimeout(channel.budget);
    if (this.broken) {
      this.show(channel, this.plainState(channel, 'failed'));
      return;
    }
    const count = this.pool > 1 && text.length >= SPLIT_FROM_CHARS ? this.pool : 1;
    // Workers no longer needed for this preview drop what they were doing for it.
    for (let index = count; index < channel.count; index += 1) {
      const slot = this.slots[index];
      slot?.worker?.postMessage({ type: 'close', channel: channel.id });
      channel.parts[index] = newPart();
      if (slot) this.armWatchdog(slot);
    }
    while (channel.parts.length < count) channel.parts.push(newPart());
    channel.count = count;
    for (const part of channel.parts) part.result = null;
    const rev = channel.rev;
    const shown = channel.shownRev >= 0 ? channel.state.text : null;
    channel.budget = this.timers.setTimeout(() => {
      if (channel.rev === rev && channel.shownRev !== rev && this.channels.has(channel.id)) {
        this.show(channel, this.plainState(channel, 'plain'));
      }
    }, shown !== null && isEditOf(shown, text) ? EDIT_KEEP_MS : PLAIN_TEXT_AFTER_MS);
    this.sendAll(channel);
  }

  private plainState(channel: Channel, status: 'plain' | 'failed'): PreviewState {
    channel.shownRev = -1;
    return {
      status,
      text: channel.text,
      items: [{ type: 'plain', reactKey: 'plain:0', start: 0, end: channel.text.length }],
      math: false,
      limited: status === 'failed',
    };
  }

  private show(channel: Channel, state: PreviewState): void {
    channel.state = state;
    channel.listener(state);
  }

  private sendAll(channel: Channel): void {
    for (let index = 0; index < channel.count && !this.broken; index += 1) this.send(channel, index);
  }

  private send(channel: Channel, index: number): void {
    const slot = this.ensureWorker(index);
    if (!slot?.worker) return;
    const part = channel.parts[index];
    const request: RenderRequest = {
      type: 'render',
      channel: channel.id,
      rev: channel.rev,
      text: channel.text,
      html: channel.html,
      heavy: [...this.heavy],
    };
    if (channel.upTo < channel.text.length) request.upTo = channel.upTo;
    if (channel.count > 1) request.share = { index, count: channel.count };
    if (part.needsReset) {
      request.reset = true;
      part.needsReset = false;
      part.cache = new Map();
      part.headings = new Map();
    }
    slot.worker.postMessage(request);
    this.armWatchdog(slot);
  }

  private ensureWorker(index: number): Slot | null {
    let slot = this.slots[index];
    if (!slot) {
      slot = { index, worker: null, ready: false, lastHeard: 0, watchdog: null, idle: null, lastProgress: null, lastBusy: null };
      this.slots[index] = slot;
    }
    if (slot.worker) return slot;
    let worker: WorkerLike;
    try {
      worker = this.createWorker();
    } catch {
      this.giveUp();
      return null;
    }
    const started = slot;
    started.worker = worker;
    started.ready = false;
    started.lastHeard = this.timers.now();
    started.lastProgress = null;
    started.lastBusy = null;
    worker.onmessage = (event) => {
      if (started.worker === worker) this.receive(started, event.data);
    };
    worker.onerror = () => {
      if (started.worker !== worker) return;
      // A worker that cannot even start will not start next time either.
      if (!started.ready) this.giveUp();
      else this.restart(started, false);
    };
    return started;
  }

  /** No worker can run here: every preview shows its plain text, with the notice. */
  private giveUp(): void {
    this.broken = true;
    for (const slot of this.slots) this.stopWorker(slot);
    for (const channel of this.channels.values()) {
      if (channel.rev > 0) this.show(channel, this.plainState(channel, 'failed'));
    }
  }

  private stopWorker(slot: Slot): void {
    if (slot.worker) {
      slot.worker.onmessage = null;
      slot.worker.onerror = null;
      slot.worker.terminate();
    }
    slot.worker = null;
    this.timers.clearTimeout(slot.watchdog);
    slot.watchdog = null;
    this.timers.clearTimeout(slot.idle);
    slot.idle = null;
  }

  private armIdleEnd(slot: Slot): void {
    this.timers.clearTimeout(slot.idle);
    slot.idle = null;
    if (!slot.worker || this.busy(slot)) return;
    slot.idle = this.timers.setTimeout(() => {
      slot.idle = null;
      if (!slot.worker || this.busy(slot)) return;
      this.stopWorker(slot);
      // What the pages hold of its record goes with it: the next worker is sent the text whole.
      for (const channel of this.channels.values()) if (slot.index < channel.parts.length) channel.parts[slot.index].needsReset = true;
    }, IDLE_END_MS);
  }

  /** Whether the channel still waits for this worker's part of its current revision. */
  private pendingOn(channel: Channel, index: number): boolean {
    return (
      channel.rev > 0 &&
      index < channel.count &&
      channel.parts[index].doneRev !== channel.rev &&
      channel.failedRev !== channel.rev
    );
  }

  private busy(slot: Slot): boolean {
    for (const channel of this.channels.values()) if (this.pendingOn(channel, slot.index)) return true;
    return false;
  }

  private armWatchdog(slot: Slot): void {
    this.timers.clearTimeout(slot.watchdog);
    slot.watchdog = null;
    this.armIdleEnd(slot);
    if (!slot.worker || !this.busy(slot)) return;
    const limit = slot.ready ? HARD_LIMIT_MS : START_LIMIT_MS;
    const wait = Math.max(0, slot.lastHeard + limit - this.timers.now());
    const due = this.timers.now() + wait;
    slot.watchdog = this.timers.setTimeout(() => {
      slot.watchdog = null;
      if (!slot.worker || !this.busy(slot)) return;
      const now = this.timers.now();
      // Late by seconds, this page was held itself (a text area laying out megabytes): what the
      // worker sent meanwhile may still wait behind the page, so the silence is measured again.
      if (now - due >= PAGE_STALL_MS) {
        slot.lastHeard = Math.max(slot.lastHeard, now - limit + PAGE_STALL_MS);
        this.armWatchdog(slot);
        return;
      }
      if (now - slot.lastHeard < limit) {
        this.armWatchdog(slot);
        return;
      }
      // Messages the worker sent while this page was busy may still be queued: let them in first.
      slot.watchdog = this.timers.setTimeout(() => {
        slot.watchdog = null;
        if (slot.worker && this.busy(slot) && this.timers.now() - slot.lastHeard >= limit) this.restart(slot, true);
        else this.armWatchdog(slot);
      }, 0);
    }, wait);
  }

  /** Ends the worker and starts another for what is still to render. */
  private restart(slot: Slot, hung: boolean): void {
    const suspect = slot.lastProgress;
    const busy = slot.lastBusy;
    this.stopWorker(slot);
    if (hung && suspect) this.heavy.add(suspect.piece);
    for (const channel of this.channels.values()) {
      if (slot.index < channel.parts.length) channel.parts[slot.index].needsReset = true;
      if (!this.pendingOn(channel, slot.index)) continue;
      const blamed = !busy || (busy.channel === channel.id && busy.rev === channel.rev);
      if (blamed) channel.kills += 1;
      // Without a piece to blame, or blamed twice, this text is not tried again until it changes.
      if (blamed && (channel.kills >= 2 || !hung || !suspect || suspect.channel !== channel.id)) {
        channel.failedRev = channel.rev;
        this.timers.clearTimeout(channel.budget);
        this.show(channel, this.plainState(channel, 'failed'));
        for (const other of this.slots) if (other !== slot) this.armWatchdog(other);
      }
    }
    for (const channel of this.channels.values()) {
      if (this.pendingOn(channel, slot.index)) this.send(channel, slot.index);
    }
  }

  private receive(slot: Slot, message: FromWorker): void {
    slot.lastHeard = this.timers.now();
    if (message.type === 'ready') {
      slot.ready = true;
    } else if (message.type === 'progress') {
      slot.lastProgress = message;
      slot.lastBusy = { channel: message.channel, rev: message.rev };
    } else {
      // A result comes between pieces: the piece announced before it is done.
      slot.lastBusy = { channel: message.channel, rev: message.rev };
      slot.lastProgress = null;
      const channel = this.channels.get(message.channel);
      if (channel && slot.index < channel.parts.length) this.accept(channel, slot.index, message);
    }
    this.armWatchdog(slot);
  }

  private accept(channel: Channel, index: number, result: RenderResult): void {
    const part = channel.parts[index];
    // The cache follows every result, shown or not, as the worker's record of it does.
    const previous = part.cache;
    const cache = new Map<string, RootContent[]>();
    const headings = new Map<string, HeadingPlaces>();
    for (const [key, nodes] of result.fresh) cache.set(key, nodes);
    for (const key in result.headings ?? {}) headings.set(key, result.headings![key]);
    let missing = false;
    for (const key of result.blocks) {
      if (key === null || cache.has(key)) continue;
      const nodes = previous.get(key);
      if (nodes) {
        cache.set(key, nodes);
        const places = part.headings.get(key);
        if (places) headings.set(key, places);
      } else missing = true;
    }
    part.cache = cache;
    part.headings = headings;
    if (result.final && result.rev >= part.doneRev) part.doneRev = result.rev;
    // An answer for an older text than the one asked for last is not shown, nor one given up.
    if (result.rev !== channel.rev || channel.failedRev === channel.rev) return;
    // A share's answer for a text this worker no longer shares, or the other way round.
    if ((channel.count > 1) !== (result.headings !== undefined)) return;
    if (missing) part.needsReset = true;
    part.result = result;
    const items = channel.count > 1 ? this.mergedItems(channel) : this.items(result, (key) => cache.get(key));
    let complete = !missing;
    for (let i = 0; i < channel.count; i += 1) {
      const mine = channel.parts[i].result;
      if (!mine?.final || channel.parts[i].needsReset) complete = false;
    }
    let math = false;
    let limited = false;
    for (const other of channel.parts.slice(0, channel.count)) {
      math ||= other.result?.math ?? false;
      limited ||= other.result?.limited ?? false;
    }
    // Until every worker sharing the text has answered for it, the pieces of the others would show
    // as written between rendered ones: what is shown stays. So does an answer with nothing rendered.
    const answered = channel.parts.slice(0, channel.count).every((other) => other.result !== null);
    if (answered && (complete || items.some((item) => item.type === 'block'))) {
      this.timers.clearTimeout(channel.budget);
      channel.shownRev = result.rev;
      this.show(channel, { status: complete ? 'done' : 'partial', text: channel.text, items, math, limited });
    }
    if (result.final && missing && this.slots[index]?.worker) {
      // The page lost blocks the worker thought it had: ask again from nothing.
      channel.rev += 1;
      for (const other of channel.parts) other.result = null;
      this.sendAll(channel);
    }
  }

  /** The display items of the pieces, in text order, from the nodes `lookup` gives for a key. */
  private items(result: RenderResult, lookup: (key: string, index: number) => { key: string; nodes: RootContent[] } | RootContent[] | undefined): DisplayItem[] {
    const items: DisplayItem[] = [];
    const seen = new Map<string, number>();
    let plainFrom = -1;
    const closePlain = (end: number) => {
      if (plainFrom < 0) return;
      items.push({ type: 'plain', reactKey: `plain:${plainFrom}`, start: plainFrom, end });
      plainFrom = -1;
    };
    result.blocks.forEach((blockKey, index) => {
      const found = blockKey === null ? undefined : lookup(blockKey, index);
      if (blockKey === null || !found) {
        if (plainFrom < 0) plainFrom = result.bounds[index];
        return;
      }
      const { key, nodes } = Array.isArray(found) ? { key: blockKey, nodes: found } : found;
      closePlain(result.bounds[index]);
      const count = seen.get(key) ?? 0;
      seen.set(key, count + 1);
      items.push({
        type: 'block',
        reactKey: `${key}~${count}`,
        key,
        nodes,
        start: result.bounds[index],
        end: result.bounds[index + 1],
      });
    });
    closePlain(result.bounds[result.bounds.length - 1]);
    return items;
  }

  /**
   * The pieces of a shared text from every worker's last answer, with the heading ids set as one
   * render of the whole text would (repeated slugs numbered on, pieces not parsed yet counting for
   * nothing), on copies kept while they are shown.
   */
  private mergedItems(channel: Channel): DisplayItem[] {
    const answers = channel.parts.slice(0, channel.count).map((part) => part.result);
    const base = answers.find((answer) => answer !== null)!;
    const blocks = base.blocks.map((_, i) => answers[i % channel.count]?.blocks[i] ?? null);
    const slugger = new Slugs(knownSlugs);
    const placed = new Map<string, RootContent[]>();
    const items = this.items({ ...base, blocks }, (key, index) => {
      const part = channel.parts[index % channel.count];
      const nodes = part.cache.get(key);
      if (!nodes) return undefined;
      const places = part.headings.get(key);
      if (!places) return nodes;
      const ids = places.map((place) => slugger.slug(place.text));
      const placedKey = `${key}#${ids.join('\u0001')}`;
      let copy = placed.get(placedKey) ?? channel.placed.get(placedKey);
      copy ??= withIds(nodes, places, ids);
      placed.set(placedKey, copy);
      return { key: placedKey, nodes: copy };
    });
    channel.placed = placed;
    return items;
  }
}
