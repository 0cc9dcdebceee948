// Messages between the page's previews and the Markdown worker.
import type { RootContent } from 'hast';

/** Page to worker: render this revision of a preview's text (a newer one replaces an older one). */
export interface RenderRequest {
  type: 'render';
  channel: number;
  rev: number;
  text: string;
  html: boolean;
  /** Keys of pieces that once ran past the hard limit: shown as their plain text, never parsed again. */
  heavy: string[];
  /**
   * Render the pieces that start before this offset (all when absent): the page mounts a long
   * note's rendering as the reader nears it, so what lies further is left until it is asked for.
   * Only that first stretch of pieces is sent, so every heading id is the one the whole text gives.
   */
  upTo?: number;
  /** The page holds none of this preview's blocks (after a restart, or when it lost track). */
  reset?: boolean;
  /**
   * Several workers share this text: this one renders the pieces whose index is `index` modulo
   * `count`, and leaves the heading ids to the page, which alone sees every piece.
   */
  share?: { index: number; count: number };
}

/** Page to worker: a preview went away. */
export interface CloseRequest {
  type: 'close';
  channel: number;
}

export type ToWorker = RenderRequest | CloseRequest;

/** Worker to page: a piece that may take long is being parsed now (the watchdog's clue). */
export interface ProgressMessage {
  type: 'progress';
  channel: number;
  rev: number;
  /** The key of the piece being parsed. */
  piece: string;
}

/**
 * Worker to page: the pieces of a revision, in text order. `blocks[i]` is the block key of piece i
 * when it is rendered (its nodes are in `fresh` unless the page already holds them from the
 * previous result of this channel), or null while it is not parsed yet. A final result has every
 * piece.
 */
export interface RenderResult {
  type: 'result';
  channel: number;
  rev: number;
  final: boolean;
  blocks: (string | null)[];
  /** Offsets of the pieces in the text, and the text's length last. */
  bounds: number[];
  fresh: [string, RootContent[]][];
  /** Some block uses typeset mathematics. */
  math: boolean;
  /** Some piece is shown as plain text because it once ran past the hard limit. */
  limited: boolean;
  /**
   * For a shared text: the blocks are keyed by their piece alone, and these are the headings of
   * the fresh ones that still need their slug ids (child-index paths with their text).
   */
  headings?: Record<string, { path: number[]; text: string }[]>;
}

export interface ReadyMessage {
  type: 'ready';
}

export type FromWorker = ProgressMessage | RenderResult | ReadyMessage;

/** The part of a `Worker` the page uses, so tests can stand in for it. */
export interface WorkerLike {
  postMessage(message: ToWorker): void;
  terminate(): void;
  onmessage: ((event: { data: FromWorker }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}
