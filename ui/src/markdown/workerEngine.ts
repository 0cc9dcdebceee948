// The Markdown worker's work, apart from the worker itself so tests can drive it in-process.
import {
  createProcessor,
  mayHoldMath,
  piecesOf,
  placeBlocks,
  plainBlock,
  renderPiece,
  type BlockRecord,
  type KatexPlugin,
  type PieceProcessor,
} from './pipeline';
import type { FromWorker, RenderRequest, RenderResult, ToWorker } from './protocol';

/** A piece this long is announced before it is parsed, so a hang is pinned on it. */
export const ANNOUNCE_PIECE_CHARS = 2_000;
/** Silence longer than this is broken by a progress message, so the watchdog knows the worker lives. */
const HEARTBEAT_MS = 50;
/** Work between two looks at the message queue (a newer revision replaces the one being parsed). */
const SLICE_MS = 30;
/** A parse that takes longer shows its first pieces after this, and more at the pace below. */
const FIRST_PARTIAL_MS = 80;
const PARTIAL_EVERY_MS = 300;

export interface EngineHost {
  post(message: FromWorker): void;
  loadKatex(): Promise<KatexPlugin>;
  now(): number;
  /** Lets queued messages in. */
  pause(): Promise<void>;
}

interface ChannelState {
  latest?: RenderRequest;
  doneRev: number;
  /** Block keys the page holds for this channel: those of the last result sent. */
  sent: Set<string>;
  /** Piece keys of the last finished revision, which the cache keeps. */
  used: Set<string>;
}

export class MarkdownEngine {
  private readonly channels = new Map<number, ChannelState>();
  private readonly cache = new Map<string, BlockRecord>();
  private readonly processors = new Map<string, PieceProcessor>();
  private katex: KatexPlugin | undefined;
  private running = false;

  constructor(private readonly host: EngineHost) {}

  receive(message: ToWorker): void {
    if (message.type === 'close') {
      this.channels.delete(message.channel);
      return;
    }
    let channel = this.channels.get(message.channel);
    if (!channel) {
      channel = { doneRev: -1, sent: new Set(), used: new Set() };
      this.channels.set(message.channel, channel);
    }
    if (message.reset) channel.sent = new Set();
    channel.latest = message;
    void this.pump();
  }

  private next(): [number, ChannelState, RenderRequest] | null {
    for (const [id, channel] of this.channels) {
      if (channel.latest && channel.latest.rev !== channel.doneRev) return [id, channel, channel.latest];
    }
    return null;
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let job = this.next(); job; job = this.next()) await this.run(job[0], job[1], job[2]);
    } finally {
      this.running = false;
    }
  }

  private processor(html: boolean, math: boolean): PieceProcessor {
    const name = `${html}|${math}`;
    let processor = this.processors.get(name);
    if (!processor) {
      processor = createProcessor(html, math ? this.katex : undefined);
      this.processors.set(name, processor);
    }
    return processor;
  }

  private async run(id: number, channel: ChannelState, request: RenderRequest): Promise<void> {
    const { host } = this;
    const pieces = piecesOf(request.text, request.html);
    const heavy = new Set(request.heavy);
    const records: (BlockRecord | undefined)[] = pieces.map((piece) =>
      heavy.has(piece.key)
        ? { ...plainBlock(request.text.slice(piece.start, piece.end)), heavy: true }
        : this.cache.get(piece.key),
    );
    const started = host.now();
    let lastPost = started;
    let lastPartial = -1;
    let sliceStart = started;
    const superseded = () => channel.latest !== request || this.channels.get(id) !== channel;
    const share = request.share;
    // Pieces past what the page asked for are left out, even those held: a stretch of pieces with
    // a gap before it would number its headings as if the gap held none.
    const upTo = request.upTo ?? Infinity;
    for (let i = 0; i < pieces.length; i += 1) if (pieces[i].start >= upTo) records[i] = undefined;
    if (share) {
      // The other workers' pieces are theirs to send, even those this one holds.
      for (let i = 0; i < pieces.length; i += 1) if (i % share.count !== share.index) records[i] = undefined;
    }
    for (let i = 0; i < pieces.length; i += 1) {
      if (pieces[i].start >= upTo) break;
      if (records[i] || (share && i % share.count !== share.index)) continue;
      const piece = pieces[i];
      const math = mayHoldMath(piece.source);
      if (math && !this.katex) {
        try {
          this.katex = await host.loadKatex();
        } catch {
          // Without the typesetter the formulas stay as their source text.
        }
        if (superseded()) return;
      }
      if (piece.source.length >= ANNOUNCE_PIECE_CHARS || host.now() - lastPost >= HEARTBEAT_MS) {
        host.post({ type: 'progress', channel: id, rev: request.rev, piece: piece.key });
        lastPost = host.now();
      }
      let record: BlockRecord;
      try {
        record = renderPiece(this.processor(request.html, math && this.katex !== undefined), piece.source);
        record.math = math && this.katex !== undefined;
      } catch {
        // A piece the parser cannot take (a nesting past the stack, say) is shown as its text.
        record = { ...plainBlock(request.text.slice(piece.start, piece.end)), heavy: true };
      }
      this.cache.set(piece.key, record);
      records[i] = record;
      const now = host.now();
      if (now - sliceStart >= SLICE_MS) {
        // Workers sharing a text answer as often together as one alone would: the page merges each answer.
        const every = PARTIAL_EVERY_MS * (share?.count ?? 1);
        if (lastPartial < 0 ? now - started >= FIRST_PARTIAL_MS : now - lastPartial >= every) {
          this.send(id, channel, request, pieces, records, false);
          lastPartial = lastPost = host.now();
        }
        await host.pause();
        if (superseded()) return;
        sliceStart = host.now();
      }
    }
    this.send(id, channel, request, pieces, records, true);
    channel.doneRev = request.rev;
    channel.used = new Set(pieces.map((piece) => piece.key));
    this.prune();
  }

  private send(
    id: number,
    channel: ChannelState,
    request: RenderRequest,
    pieces: ReturnType<typeof piecesOf>,
    records: (BlockRecord | undefined)[],
    final: boolean,
  ): void {
    const keys = pieces.map((piece) => piece.key);
    const headings: NonNullable<RenderResult['headings']> = {};
    // A share leaves the nodes as they are (the page sets the ids on its copy): the cache's
    // records must not carry ids placed for one answer into another.
    const placed = request.share
      ? records.map((record, index) => {
          if (!record) return undefined;
          if (record.headings.length > 0) headings[keys[index]] = record.headings;
          return { key: keys[index], nodes: record.nodes };
        })
      : placeBlocks(keys, records);
    const fresh: RenderResult['fresh'] = [];
    const added = new Set<string>();
    const blocks = placed.map((block) => {
      if (!block) return null;
      if (!channel.sent.has(block.key) && !added.has(block.key)) {
        added.add(block.key);
        fresh.push([block.key, block.nodes]);
      }
      return block.key;
    });
    channel.sent = new Set(blocks.filter((key): key is string => key !== null));
    const bounds = pieces.map((piece) => piece.start);
    bounds.push(request.text.length);
    // Posting copies the nodes at once, so the heading ids set for this result travel as they are.
    this.host.post({
      type: 'result',
      channel: id,
      rev: request.rev,
      final,
      blocks,
      bounds,
      fresh,
      math: records.some((record) => record?.math),
      limited: records.some((record) => record?.heavy),
      ...(request.share ? { headings: Object.fromEntries(fresh.filter(([key]) => headings[key]).map(([key]) => [key, headings[key]])) } : {}),
    });
  }

  /** Keeps the renderings the open previews use, once the cache holds many more. */
  private prune(): void {
    let inUse = 0;
    for (const channel of this.channels.values()) inUse += channel.used.size;
    if (this.cache.size <= 2 * inUse + 512) return;
    for (const key of this.cache.keys()) {
      let used = false;
      for (const channel of this.channels.values()) if (channel.used.has(key)) used = true;
      if (!used) this.cache.delete(key);
    }
  }
}
