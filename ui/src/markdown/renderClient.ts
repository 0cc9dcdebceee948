// The page side of the Markdown worker: one worker per page serves every preview on it. A parse
// never holds the page: until its answer comes the preview keeps what it showed, then the plain
// text; a worker silent past the hard limit is ended and started again, and the piece it was on is
// shown as its text from then on.
import type { RootContent } from 'hast';
import type { FromWorker, ProgressMessage, RenderRequest, RenderResult, WorkerLike } from './protocol';

/** How long a preview keeps its last rendering for a new text before it shows the plain text. */
export const PLAIN_TEXT_AFTER_MS = 120;
/** The same, when the new text is an edit of the one shown (most of it unchanged). */
export const EDIT_KEEP_MS = 1_500;
/** A worker that sends nothing for this long while it has work is ended. */
export const HARD_LIMIT_MS = 4_000;
/** The first start may take longer: the worker's script is read and compiled first. */
export const START_LIMIT_MS = 20_000;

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
  render(text: string, html: boolean): void;
  close(): void;
}

interface Channel {
  id: number;
  listener: (state: PreviewState) => void;
  rev: number;
  text: string;
  html: boolean;
  /** The last revision the worker finished (its final result came). */
  doneRev: number;
  /** Blocks of this channel the worker knows the page holds: those of its last result. */
  cache: Map<string, RootContent[]>;
  state: PreviewState;
  /** The revision shown by `state`, -1 for none or the plain text. */
  shownRev: number;
  budget: unknown;
  /** Restarts the current revision caused; at two it is given up. */
  kills: number;
  failedRev: number;
  needsReset: boolean;
}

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
  private worker: WorkerLike | null = null;
  private ready = false;
  private broken = false;
  private readonly channels = new Map<number, Channel>();
  private nextId = 1;
  private lastHeard = 0;
  private watchdog: unknown = null;
  /** What the worker said it was on last: the suspect when it hangs. */
  private lastProgress: ProgressMessage | null = null;
  private lastBusy: { channel: number; rev: number } | null = null;

  constructor(
    private readonly createWorker: () => WorkerLike,
    private readonly timers: Timers = realTimers,
    private readonly heavy: Set<string> = heavyPieces,
  ) {}

  open(listener: (state: PreviewState) => void): PreviewChannel {
    const channel: Channel = {
      id: this.nextId++,
      listener,
      rev: 0,
      text: '',
      html: false,
      doneRev: 0,
      cache: new Map(),
      state: WAITING,
      shownRev: -1,
      budget: null,
      kills: 0,
      failedRev: -1,
      needsReset: false,
    };
    this.channels.set(channel.id, channel);
    return {
      render: (text, html) => this.render(channel, text, html),
      close: () => {
        this.timers.clearTimeout(channel.budget);
        this.channels.delete(channel.id);
        this.worker?.postMessage({ type: 'close', channel: channel.id });
        this.armWatchdog();
      },
    };
  }

  private render(channel: Channel, text: string, html: boolean): void {
    if (channel.rev > 0 && text === channel.text && html === channel.html) return;
    channel.rev += 1;
    channel.text = text;
    channel.html = html;
    channel.kills = 0;
    this.timers.clearTimeout(channel.budget);
    if (this.broken) {
      this.show(channel, this.plainState(channel, 'failed'));
      return;
    }
    const rev = channel.rev;
    const shown = channel.shownRev >= 0 ? channel.state.text : null;
    channel.budget = this.timers.setTimeout(() => {
      if (channel.rev === rev && channel.shownRev !== rev && this.channels.has(channel.id)) {
        this.show(channel, this.plainState(channel, 'plain'));
      }
    }, shown !== null && isEditOf(shown, text) ? EDIT_KEEP_MS : PLAIN_TEXT_AFTER_MS);
    this.send(channel);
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

  private send(channel: Channel): void {
    const worker = this.ensureWorker();
    if (!worker) return;
    const request: RenderRequest = {
      type: 'render',
      channel: channel.id,
      rev: channel.rev,
      text: channel.text,
      html: channel.html,
      heavy: [...this.heavy],
    };
    if (channel.needsReset) {
      request.reset = true;
      channel.needsReset = false;
      channel.cache = new Map();
    }
    worker.postMessage(request);
    this.armWatchdog();
  }

  private ensureWorker(): WorkerLike | null {
    if (this.worker) return this.worker;
    let worker: WorkerLike;
    try {
      worker = this.createWorker();
    } catch {
      this.giveUp();
      return null;
    }
    this.worker = worker;
    this.ready = false;
    this.lastHeard = this.timers.now();
    this.lastProgress = null;
    this.lastBusy = null;
    worker.onmessage = (event) => {
      if (this.worker === worker) this.receive(event.data);
    };
    worker.onerror = () => {
      if (this.worker !== worker) return;
      // A worker that cannot even start will not start next time either.
      if (!this.ready) this.giveUp();
      else this.restart(false);
    };
    return worker;
  }

  /** No worker can run here: every preview shows its plain text, with the notice. */
  private giveUp(): void {
    this.broken = true;
    this.stopWorker();
    for (const channel of this.channels.values()) {
      if (channel.rev > 0) this.show(channel, this.plainState(channel, 'failed'));
    }
  }

  private stopWorker(): void {
    if (this.worker) {
      this.worker.onmessage = null;
      this.worker.onerror = null;
      this.worker.terminate();
    }
    this.worker = null;
    this.timers.clearTimeout(this.watchdog);
    this.watchdog = null;
  }

  private busy(): boolean {
    for (const channel of this.channels.values()) {
      if (channel.rev > 0 && channel.doneRev !== channel.rev && channel.failedRev !== channel.rev) return true;
    }
    return false;
  }

  private armWatchdog(): void {
    this.timers.clearTimeout(this.watchdog);
    this.watchdog = null;
    if (!this.worker || !this.busy()) return;
    const limit = this.ready ? HARD_LIMIT_MS : START_LIMIT_MS;
    const wait = Math.max(0, this.lastHeard + limit - this.timers.now());
    this.watchdog = this.timers.setTimeout(() => {
      this.watchdog = null;
      if (!this.worker || !this.busy()) return;
      if (this.timers.now() - this.lastHeard < limit) {
        this.armWatchdog();
        return;
      }
      // Messages the worker sent while this page was busy may still be queued: let them in first.
      this.watchdog = this.timers.setTimeout(() => {
        this.watchdog = null;
        if (this.worker && this.busy() && this.timers.now() - this.lastHeard >= limit) this.restart(true);
        else this.armWatchdog();
      }, 0);
    }, wait);
  }

  /** Ends the worker and starts another for what is still to render. */
  private restart(hung: boolean): void {
    const suspect = this.lastProgress;
    const busy = this.lastBusy;
    this.stopWorker();
    if (hung && suspect) this.heavy.add(suspect.piece);
    for (const channel of this.channels.values()) {
      channel.needsReset = true;
      if (channel.rev === 0 || channel.doneRev === channel.rev || channel.failedRev === channel.rev) continue;
      const blamed = !busy || (busy.channel === channel.id && busy.rev === channel.rev);
      if (blamed) channel.kills += 1;
      // Without a piece to blame, or blamed twice, this text is not tried again until it changes.
      if (blamed && (channel.kills >= 2 || !hung || !suspect || suspect.channel !== channel.id)) {
        channel.failedRev = channel.rev;
        this.timers.clearTimeout(channel.budget);
        this.show(channel, this.plainState(channel, 'failed'));
        continue;
      }
    }
    for (const channel of this.channels.values()) {
      if (channel.rev > 0 && channel.doneRev !== channel.rev && channel.failedRev !== channel.rev) this.send(channel);
    }
  }

  private receive(message: FromWorker): void {
    this.lastHeard = this.timers.now();
    if (message.type === 'ready') {
      this.ready = true;
    } else if (message.type === 'progress') {
      this.lastProgress = message;
      this.lastBusy = { channel: message.channel, rev: message.rev };
    } else {
      // A result comes between pieces: the piece announced before it is done.
      this.lastBusy = { channel: message.channel, rev: message.rev };
      this.lastProgress = null;
      const channel = this.channels.get(message.channel);
      if (channel) this.accept(channel, message);
    }
    this.armWatchdog();
  }

  private accept(channel: Channel, result: RenderResult): void {
    // The cache follows every result, shown or not, as the worker's record of it does.
    const previous = channel.cache;
    const cache = new Map<string, RootContent[]>();
    for (const [key, nodes] of result.fresh) cache.set(key, nodes);
    let missing = false;
    for (const key of result.blocks) {
      if (key === null || cache.has(key)) continue;
      const nodes = previous.get(key);
      if (nodes) cache.set(key, nodes);
      else missing = true;
    }
    channel.cache = cache;
    if (result.final && result.rev >= channel.doneRev) channel.doneRev = result.rev;
    // An answer for an older text than the one asked for last is not shown.
    if (result.rev !== channel.rev) return;
    if (missing) channel.needsReset = true;
    const items: DisplayItem[] = [];
    const seen = new Map<string, number>();
    let plainFrom = -1;
    const closePlain = (end: number) => {
      if (plainFrom < 0) return;
      items.push({ type: 'plain', reactKey: `plain:${plainFrom}`, start: plainFrom, end });
      plainFrom = -1;
    };
    result.blocks.forEach((key, index) => {
      const nodes = key === null ? undefined : cache.get(key);
      if (key === null || !nodes) {
        if (plainFrom < 0) plainFrom = result.bounds[index];
        return;
      }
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
    const complete = result.final && !missing;
    this.timers.clearTimeout(channel.budget);
    channel.shownRev = result.rev;
    this.show(channel, {
      status: complete ? 'done' : 'partial',
      text: channel.text,
      items,
      math: result.math,
      limited: result.limited,
    });
    if (result.final && missing && this.worker) {
      // The page lost blocks the worker thought it had: ask again from nothing.
      channel.rev += 1;
      this.send(channel);
    }
  }
}
