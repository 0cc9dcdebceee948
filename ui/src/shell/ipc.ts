// The page side of the desktop shell: command calls, events, asset URLs and the shell's own
// functions (window, dialogs, clipboard, images, opener, app facts).
//
// Transport. A JSON call is posted as text to the web view's script message handler "velm", whose
// reply is the answer envelope {"ok":true,"value":…} or {"ok":false,"error":…}; an envelope of 64 KiB
// or more (the note list, a note's text) comes instead by a script of the core that is data only,
// window.__VELM_IPC__.answerValue({id, envelope}), which JavaScriptCore reads with its JSON reader
// (no JSON.parse in the page), id being the "answer" member the message carried; the reply is then
// ANSWERED_BY_CALL. A success whose value is an array of more than 512 KiB comes instead in runs of
// whole rows, answerValue({id, part, parts, rows}), one script each, the next sent when the page has
// taken the last, so that the page paints between them; the page joins them into the one value.
// A success whose value is a record holding texts of megabytes (a note) comes the same way with
// each such text in parts, answerValue({id, text, part, parts, chunk}), then the record with those
// texts empty and their keys named, answerValue({id, envelope, texts}); the page puts them back.
// Text the core cannot vouch for as JSON comes as the string argument of
// window.__VELM_IPC__.answer(id, text) instead. A raw-body call is a fetch POST to
// app://localhost/ipc/<command> with the bytes as body and the metadata as request headers; the
// response body is the same envelope.
//
// Large payloads. A JSON call whose arguments are large, that carries byte lists, or whose answer
// may be large (`{ large: true }`) never travels as a script string: it is a POST to
// app://localhost/ipc/<command> marked "x-velm-call: json", whose body is the arguments' JSON text
// without their byte lists, followed by each byte list's bytes; "x-velm-parts" gives the layout,
// "<json length>[,<key>:<length>]…" (keys percent-encoded). A body over BODY_PIECE_BYTES goes in
// pieces of that size, one POST each in order, marked "x-velm-piece: <upload id>:<offset>"; all but
// the last are answered PIECE_ANSWER. String members of megabytes (an imported note's text) are
// written into the body a slice at a time, the page getting its turn between. The call carries
// "x-velm-answer: <id>": a large answer then comes as above, and an answer of bytes as base64 parts,
// window.__VELM_IPC__.answerValue({id, total, at, base64}), decoded into one buffer, the response
// body being ANSWERED_BY_CALL; otherwise the response body is the envelope, or the bytes
// themselves (application/octet-stream). `invoke` turns bytes back into the JSON form (number[])
// or, when asked, a Uint8Array. The core delivers events by calling
// window.__VELM_IPC__.deliver({event, id, payload, target}); the window's label is set by the shell
// before any page script runs (window.__VELM_WINDOW__.label).

export const APP_ORIGIN = 'app://localhost';

export interface Bridge {
  /** Sends one JSON call; resolves with the answer envelope as text, or as its value. */
  post(message: string): Promise<string | Envelope>;
  /** Sends one raw-body call; resolves with the answer envelope as text. */
  postRaw(command: string, body: ArrayBuffer | Uint8Array, headers: Record<string, string>): Promise<string>;
  /**
   * Sends one call as a request body (the large-payload path); resolves with the envelope as text,
   * or with the answer's bytes. A bridge without it carries every call as `post` does.
   */
  postBody?(command: string, body: Uint8Array, headers: Record<string, string>): Promise<BodyAnswer>;
}

/** What a request-body call brings back: the envelope as text or value, or the bytes of a bytes answer. */
export type BodyAnswer = { text: string } | { envelope: Envelope } | { bytes: ArrayBuffer };

export interface InvokeOptions {
  /**
   * The call goes as a request body (the large-payload path): worth it for answers of bytes and
   * for large arguments; a large JSON answer comes by the data-only script either way.
   */
  large?: boolean;
  /** How an answer of bytes reaches the caller: the JSON form, number[] (default), or a Uint8Array. */
  bytes?: 'array' | 'uint8array';
}

/** Calls whose JSON text is longer than this go as a request body. */
export const LARGE_CALL_CHARS = 64 * 1024;
/** Number lists at least this long whose members are all bytes are sent as bytes. */
export const BYTE_LIST_MIN = 1024;

export interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface ShellGlobals {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }> };
  __VELM_WINDOW__?: { label?: string };
  __VELM_IPC__?: {
    deliver(message: EventMessage): void;
    answer?(id: number, text: string): void;
    answerValue?(message: ScriptAnswer): void;
  };
}

const globals = globalThis as unknown as ShellGlobals;

/**
 * What the core replies to a call whose answer it handed to `answerValue` (or `answer`) instead:
 * a JSON answer of 64 KiB or more, or bytes, which WebKitGTK carries faster that way than as the
 * reply string or a scheme response body.
 */
export const ANSWERED_BY_CALL = '{"ok":true,"byCall":true}';

/** What a large answer arrives as: the envelope text (function argument), its value, or bytes. */
export type Settled = string | Envelope | Uint8Array;

/**
 * A large answer as the core's data-only script hands it over: the envelope as a value, one
 * base64 part of a bytes answer (`total` bytes in all, this part from `at`), or one run of the
 * rows of a successful answer whose value is an array (`part` of `parts`, in order).
 */
export type ScriptAnswer =
  | { id: number; envelope: Envelope; texts?: string[] }
  | { id: number; text: number; part: number; parts: number; chunk: string }
  | { id: number; total: number; at: number; base64: string }
  | { id: number; part: number; parts: number; rows: unknown[] };

interface AnswerSlot {
  value?: Settled;
  resolve?: (value: Settled) => void;
  bytes?: Uint8Array;
  filled?: number;
  rows?: unknown[][];
  parts?: number;
  /** The parts of each long text of a record answer, by the text's number. */
  texts?: { parts: number; chunks: string[] }[];
  /** Settled already: whatever else comes for it is stray. */
  done?: boolean;
}

/** What a call whose rows came out of order or mixed up with another answer rejects with. */
export const BROKEN_ROWS_ERROR = 'malformed answer from the shell: rows out of order';

type Base64Target = Uint8Array & { setFromBase64?(text: string): { read: number; written: number } };

/** Decodes base64 into `target` from its start; returns how many bytes it wrote. */
export function decodeBase64Into(target: Uint8Array, text: string): number {
  const native = target as Base64Target;
  if (typeof native.setFromBase64 === 'function') return native.setFromBase64(text).written;
  const binary = atob(text);
  const n = Math.min(binary.length, target.length);
  for (let i = 0; i < n; i++) target[i] = binary.charCodeAt(i);
  return n;
}

/** The page half of the answer-by-call path: pairs each call's reply with its answer, in either order. */
export function answerChannel(firstId = 1) {
  const slots = new Map<number, AnswerSlot>();
  let nextId = firstId;
  const settle = (id: number, value: Settled) => {
    const slot = slots.get(id);
    if (!slot || slot.done) return;
    slot.done = true;
    slot.rows = undefined;
    slot.texts = undefined;
    if (slot.resolve) {
      slots.delete(id);
      slot.resolve(value);
    } else {
      slot.value = value;
    }
  };
  /** One run of an array answer's rows; the last joins them into the answer's value. */
  const takeRows = (id: number, part: number, parts: number, rows: unknown) => {
    const slot = slots.get(id);
    if (!slot || slot.done) return;
    const runs = (slot.rows ??= []);
    slot.parts ??= parts;
    if (!Array.isArray(rows) || part !== runs.length || parts !== slot.parts || !(part < parts) || slot.bytes) {
      settle(id, { ok: false, error: BROKEN_ROWS_ERROR });
      return;
    }
    runs.push(rows);
    if (runs.length < parts) return;
    let length = 0;
    for (const run of runs) length += run.length;
    const value = new Array<unknown>(length);
    let at = 0;
    for (const run of runs) for (let i = 0; i < run.length; i++) value[at++] = run[i];
    settle(id, { ok: true, value });
  };
  /** One part of a long text of a record answer; the parts of each text come in order. */
  const takeChunk = (id: number, text: number, part: number, parts: number, chunk: unknown) => {
    const slot = slots.get(id);
    if (!slot || slot.done) return;
    const texts = (slot.texts ??= []);
    const entry = (texts[text] ??= { parts, chunks: [] });
    if (typeof chunk !== 'string' || part !== entry.chunks.length || parts !== entry.parts || slot.rows || slot.bytes) {
      settle(id, { ok: false, error: BROKEN_ROWS_ERROR });
      return;
    }
    entry.chunks.push(chunk);
  };
  /** The record of an answer whose long texts came before it: each goes back under its key. */
  const takeRecord = (id: number, envelope: Envelope, keys: unknown) => {
    const slot = slots.get(id);
    if (!slot || slot.done) return;
    const texts = slot.texts ?? [];
    const record = envelope.value as Record<string, unknown> | null;
    const whole =
      Array.isArray(keys) &&
      keys.length === texts.length &&
      envelope.ok &&
      record !== null &&
      typeof record === 'object' &&
      texts.every((entry) => entry && entry.chunks.length === entry.parts);
    if (!whole) {
      settle(id, { ok: false, error: BROKEN_ROWS_ERROR });
      return;
    }
    keys.forEach((key, index) => {
      record[String(key)] = texts[index].chunks.join('');
    });
    settle(id, envelope);
  };
  /** Runs one call under a fresh answer id; its reply, or the answer it announced. */
  async function exchange<R>(run: (id: number) => Promise<R | string>): Promise<R | Settled> {
    const id = nextId++;
    const slot: AnswerSlot = {};
    slots.set(id, slot);
    let reply: R | string;
    try {
      reply = await run(id);
    } catch (error) {
      slots.delete(id);
      throw error;
    }
    if (reply !== ANSWERED_BY_CALL) {
      slots.delete(id);
      return reply;
    }
    if (slot.value !== undefined) {
      slots.delete(id);
      return slot.value;
    }
    return new Promise<Settled>((resolve) => {
      slot.resolve = resolve;
    });
  }
  return {
    /** Called by the core with a large answer's text; unknown ids (a page reloaded since) are ignored. */
    answer(id: number, text: string): void {
      settle(id, text);
    },
    /** Called by the core's data-only script with a large answer's value or a part of its bytes. */
    answerValue(message: ScriptAnswer): void {
      if ('envelope' in message) {
        if (message.texts !== undefined || slots.get(message.id)?.texts) takeRecord(message.id, message.envelope, message.texts);
        else settle(message.id, message.envelope);
        return;
      }
      if ('chunk' in message) {
        takeChunk(message.id, message.text, message.part, message.parts, message.chunk);
        return;
      }
      if ('rows' in message) {
        takeRows(message.id, message.part, message.parts, message.rows);
        return;
      }
      const slot = slots.get(message.id);
      if (!slot || slot.done) return;
      if (slot.rows) {
        settle(message.id, { ok: false, error: BROKEN_ROWS_ERROR });
        return;
      }
      slot.bytes ??= new Uint8Array(message.total);
      slot.filled = (slot.filled ?? 0) + decodeBase64Into(slot.bytes.subarray(message.at), message.base64);
      if (slot.filled >= message.total) settle(message.id, slot.bytes);
    },
    /** Sends `message` tagged with a fresh answer id; resolves with the envelope, as text or value. */
    send(message: string, postMessage: (tagged: string) => Promise<unknown>): Promise<string | Envelope> {
      return exchange<string>(async (id) => {
        const tagged = message.length > 2 ? `{"answer":${id},${message.slice(1)}` : `{"answer":${id}}`;
        return String(await postMessage(tagged));
      }) as Promise<string | Envelope>;
    },
    exchange,
    /** Calls still waiting for their answer (tests). */
    get waiting(): number {
      return slots.size;
    },
  };
}

// A web view may serve one page after another (note windows take over the views of closed
// ones): a large answer still on its way to the page before would otherwise meet a call of this
// page that has the same id.
const answers = answerChannel(1 + Math.floor(Math.random() * 2 ** 40));

/** Request bodies longer than this go in pieces of this size: WebKitGTK takes one 64 MiB body
 * about three times slower than the same bytes in 1 MiB requests. */
export const BODY_PIECE_BYTES = 1024 * 1024;
/** What the core answers a piece of a body call with, all but the last. */
export const PIECE_ANSWER = '{"ok":true,"piece":true}';
let nextUpload = 1;

/**
 * Posts a body, in pieces when it is long; the response of the last piece (or of the first that
 * failed) is the call's.
 */
export async function postPieces(
  send: (body: Uint8Array, headers: Record<string, string>) => Promise<Response>,
  body: Uint8Array,
  headers: Record<string, string>,
  piece = BODY_PIECE_BYTES,
): Promise<Response> {
  if (body.byteLength <= piece) return send(body, headers);
  const upload = nextUpload++;
  for (let at = 0; ; at += piece) {
    const end = Math.min(at + piece, body.byteLength);
    const response = await send(body.subarray(at, end), { ...headers, 'x-velm-piece': `${upload}:${at}` });
    if (end === body.byteLength) return response;
    const text = await response.text();
    if (text !== PIECE_ANSWER) return new Response(text, { headers: { 'content-type': 'application/json' } });
  }
}

const webkitBridge: Bridge = {
  post(message) {
    const handler = globals.webkit?.messageHandlers?.velm;
    if (!handler) return Promise.reject('the desktop shell is not available');
    return answers.send(message, (tagged) => handler.postMessage(tagged));
  },
  async postRaw(command, body, headers) {
    const url = `${APP_ORIGIN}/ipc/${encodeURIComponent(command)}`;
    const send = (piece: Uint8Array | ArrayBuffer, pieceHeaders: Record<string, string>) =>
      fetch(url, { method: 'POST', body: piece as BodyInit, headers: { 'content-type': 'application/octet-stream', ...pieceHeaders } });
    const bytes = body instanceof Uint8Array ? body : new Uint8Array(body);
    if (bytes.byteLength <= BODY_PIECE_BYTES) return (await send(body, headers)).text();
    // A long body (a 4K capture) in pieces: WebKit takes one long body on the main thread of the
    // core in one go, which stalls every window. It goes as the body call "{}" + its bytes.
    const { body: call, layout } = encodeBodyCall({ body: bytes });
    const response = await postPieces(send, call, { ...headers, 'x-velm-call': 'raw', 'x-velm-parts': layout });
    const text = await response.text();
    return text === PIECE_ANSWER ? JSON.stringify({ ok: false, error: 'malformed command call: body shorter than its layout' }) : text;
  },
  async postBody(command, body, headers) {
    const url = `${APP_ORIGIN}/ipc/${encodeURIComponent(command)}`;
    const got = await answers.exchange<BodyAnswer>(async (id) => {
      const response = await postPieces(
        (piece, pieceHeaders) =>
          fetch(url, {
            method: 'POST',
            body: piece as BodyInit,
            headers: { 'content-type': 'application/octet-stream', ...pieceHeaders },
          }),
        body,
        { ...headers, 'x-velm-answer': String(id) },
      );
      if ((response.headers.get('content-type') ?? '').startsWith('application/octet-stream'))
        return { bytes: await response.arrayBuffer() };
      const text = await response.text();
      // A body the core still waits the rest of: never a success.
      if (text === PIECE_ANSWER) return { text: JSON.stringify({ ok: false, error: 'malformed command call: body shorter than its layout' }) };
      return text === ANSWERED_BY_CALL ? text : { text };
    });
    if (got instanceof Uint8Array) return { bytes: got.buffer as ArrayBuffer };
    if (typeof got === 'string') return { text: got };
    if ('ok' in got) return { envelope: got };
    return got;
  },
};

let bridge: Bridge = webkitBridge;

/** Replaces the transport (tests). */
export function setBridge(next: Bridge | null): void {
  bridge = next ?? webkitBridge;
}

function unwrap<T>(answer: string | Envelope): T {
  let envelope: Envelope;
  if (typeof answer !== 'string') {
    envelope = answer;
  } else {
    try {
      envelope = JSON.parse(answer) as Envelope;
    } catch {
      throw `malformed answer from the shell: ${answer.slice(0, 200)}`;
    }
  }
  if (envelope.ok) return (envelope.value ?? null) as T;
  throw envelope.error ?? null;
}

function isByteList(value: unknown): value is number[] {
  if (!Array.isArray(value) || value.length < BYTE_LIST_MIN) return false;
  for (let i = 0; i < value.length; i++) {
    const n = value[i];
    // Anything else stays JSON, so that the core words its own rejection ("invalid value: …").
    if (typeof n !== 'number' || !Number.isInteger(n) || n < 0 || n > 255) return false;
  }
  return true;
}

function asBytes(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (isByteList(value)) return Uint8Array.from(value);
  return null;
}

/** Binary members in their JSON form, for a bridge that carries only JSON text. */
function jsonFormOf(args: Record<string, unknown>): Record<string, unknown> {
  let copy: Record<string, unknown> | null = null;
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      copy ??= { ...args };
      copy[key] = Array.from(asBytes(value) ?? []);
    }
  }
  return copy ?? args;
}

/** The request body of a large-payload call and its layout header. */
export function encodeBodyCall(args: Record<string, unknown>): { body: Uint8Array; layout: string } {
  const rest: Record<string, unknown> = {};
  const parts: [string, Uint8Array][] = [];
  for (const [key, value] of Object.entries(args)) {
    const bytes = asBytes(value);
    if (bytes) parts.push([key, bytes]);
    else rest[key] = value;
  }
  const json = new TextEncoder().encode(JSON.stringify(rest));
  let total = json.byteLength;
  for (const [, bytes] of parts) total += bytes.byteLength;
  // One buffer: WebKitGTK's scheme handler crashes on a Blob body.
  const body = new Uint8Array(total);
  body.set(json, 0);
  let at = json.byteLength;
  const layout = [String(json.byteLength)];
  for (const [key, bytes] of parts) {
    body.set(bytes, at);
    at += bytes.byteLength;
    layout.push(`${encodeURIComponent(key)}:${bytes.byteLength}`);
  }
  return { body, layout: layout.join(',') };
}

/** String members of a call longer than this are written into its body a slice at a time. */
export const LONG_TEXT_CHARS = 1024 * 1024;
const TEXT_SLICE_CHARS = 256 * 1024;
const QUOTE = new Uint8Array([0x22]);
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function hasLongText(args: Record<string, unknown>): boolean {
  for (const value of Object.values(args)) if (typeof value === 'string' && value.length > LONG_TEXT_CHARS) return true;
  return false;
}

/**
 * `encodeBodyCall` for a call with string members of megabytes (an imported note's text): each
 * is escaped and encoded a slice at a time with the page's turn between, where the whole call at
 * once held the page for half a second. The bytes are the same.
 */
export async function encodeBodyCallInTurns(
  args: Record<string, unknown>,
  turn: () => Promise<void> = nextTurn,
): Promise<{ body: Uint8Array; layout: string }> {
  const nonce = `${Date.now()}-${Math.random()}`;
  const texts: string[] = [];
  const marks: string[] = [];
  const marked: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (typeof value === 'string' && value.length > LONG_TEXT_CHARS) {
      // A stand-in no other member is: the JSON text of the rest is written at once, and each
      // long text goes where its stand-in is.
      const mark = `\u0000velm-text-${texts.length}-${nonce}\u0000`;
      marked[key] = mark;
      marks.push(JSON.stringify(mark));
      texts.push(value);
    } else marked[key] = value;
  }
  const { body: small, layout: smallLayout } = encodeBodyCall(marked);
  const [smallJsonLength, ...byteParts] = smallLayout.split(',');
  const text = new TextDecoder().decode(small.subarray(0, Number(smallJsonLength)));
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (const [index, value] of texts.entries()) {
    const mark = marks[index];
    const at = text.indexOf(mark, from);
    pieces.push(encoder.encode(text.slice(from, at)), QUOTE);
    for (let start = 0; start < value.length; ) {
      let end = Math.min(start + TEXT_SLICE_CHARS, value.length);
      // A pair stays whole, so that no half of it is written as an escape of its own.
      const last = value.charCodeAt(end - 1);
      if (end < value.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      pieces.push(encoder.encode(JSON.stringify(value.slice(start, end)).slice(1, -1)));
      start = end;
      await turn();
    }
    pieces.push(QUOTE);
    from = at + mark.length;
  }
  pieces.push(encoder.encode(text.slice(from)));
  let jsonLength = 0;
  for (const piece of pieces) jsonLength += piece.byteLength;
  const bytesLength = small.byteLength - Number(smallJsonLength);
  const body = new Uint8Array(jsonLength + bytesLength);
  let at = 0;
  for (const piece of pieces) {
    body.set(piece, at);
    at += piece.byteLength;
  }
  body.set(small.subarray(Number(smallJsonLength)), at);
  return { body, layout: [String(jsonLength), ...byteParts].join(',') };
}

function hasBinary(args: Record<string, unknown>): boolean {
  for (const value of Object.values(args)) {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return true;
    if (Array.isArray(value) && value.length >= BYTE_LIST_MIN && isByteList(value)) return true;
  }
  return false;
}

function bytesAnswer<T>(bytes: Uint8Array, options: InvokeOptions): T {
  return (options.bytes === 'uint8array' ? bytes : Array.from(bytes)) as T;
}

/**
 * Calls a command with named arguments; rejects with the command's error value. Large calls and
 * answers take the large-payload path (see the top of this file); the caller sees no difference.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  const binary = hasBinary(args);
  if (bridge.postBody && (options.large || binary)) return invokeBody<T>(cmd, args, options);
  const message = JSON.stringify({ cmd, args: binary ? jsonFormOf(args) : args });
  if (bridge.postBody && message.length > LARGE_CALL_CHARS) return invokeBody<T>(cmd, args, options);
  const value = unwrap<T>(await bridge.post(message));
  if (options.bytes === 'uint8array' && Array.isArray(value)) return Uint8Array.from(value as number[]) as T;
  return value;
}

async function invokeBody<T>(cmd: string, args: Record<string, unknown>, options: InvokeOptions): Promise<T> {
  const { body, layout } = hasLongText(args) ? await encodeBodyCallInTurns(args) : encodeBodyCall(args);
  const answer = await bridge.postBody!(cmd, body, { 'x-velm-call': 'json', 'x-velm-parts': layout });
  if ('bytes' in answer) return bytesAnswer<T>(new Uint8Array(answer.bytes), options);
  const value = unwrap<T>('envelope' in answer ? answer.envelope : answer.text);
  if (options.bytes === 'uint8array' && Array.isArray(value)) return Uint8Array.from(value as number[]) as T;
  return value;
}

export type RawBody = ArrayBuffer | Uint8Array | Blob;

function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

/** Calls a raw-body command: the bytes travel as the request body, the metadata as headers. */
export async function invokeRaw<T = unknown>(
  cmd: string,
  bytes: RawBody,
  headers: Record<string, string> = {},
): Promise<T> {
  // WebKitGTK crashes in its scheme handler on a Blob or File body: send its bytes instead.
  const body = typeof Blob !== 'undefined' && bytes instanceof Blob ? await blobBytes(bytes) : bytes;
  const text = await bridge.postRaw(cmd, body as ArrayBuffer | Uint8Array, headers);
  return unwrap<T>(text);
}

// ---- Events ------------------------------------------------------------------------------------

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;
export interface ListenOptions {
  /**
   * Only events addressed to this window label; events sent to all windows still arrive. The core
   * hands an event sent to a label only to the windows bearing that label, so a filter naming
   * another window than the page's own sees only the events sent to all.
   */
  target?: string;
}

interface EventMessage {
  event: string;
  id?: number;
  payload: unknown;
  /** The label the event was addressed to; absent or null when it was sent to all windows. */
  target?: string | null;
}

interface Listener {
  id: number;
  event: string;
  target?: string;
  handler: EventCallback<unknown>;
}

const listeners = new Map<number, Listener>();
let nextListenerId = 1;
let nextEventId = 1;

function deliver(message: EventMessage): void {
  for (const listener of [...listeners.values()]) {
    if (listener.event !== message.event) continue;
    // An event to all windows reaches every listener, the label-filtered ones included.
    if (listener.target !== undefined && message.target != null && message.target !== listener.target) continue;
    try {
      listener.handler({ event: message.event, id: message.id ?? nextEventId++, payload: message.payload });
    } catch (error) {
      console.error(error);
    }
  }
}

globals.__VELM_IPC__ = { deliver, answer: answers.answer, answerValue: answers.answerValue };

/** Subscribes to an event; resolves with the function that ends the subscription. */
export async function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  const id = nextListenerId++;
  listeners.set(id, { id, event, target: options.target, handler: handler as EventCallback<unknown> });
  try {
    await invoke('plugin:event|listen', { event, target: options.target ?? null, handler: id });
  } catch (error) {
    listeners.delete(id);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    listeners.delete(id);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

/** Subscribes for one event: the subscription ends before the handler runs. */
export async function once<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  let fired = false;
  let stop: UnlistenFn | undefined;
  stop = await listen<T>(
    event,
    (e) => {
      if (fired) return;
      fired = true;
      // The event may come before the subscription is confirmed; it is ended right after then.
      stop?.();
      handler(e);
    },
    options,
  );
  if (fired) stop();
  return stop;
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the windows with this label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

// ---- Assets ------------------------------------------------------------------------------------

/** The address under which a page loads a local file (only inside the allowed folders). */
export function convertFileSrc(path: string, protocol = 'asset'): string {
  return `${protocol}://localhost/${encodeURIComponent(path)}`;
}
export const toAssetUrl = (path: string) => convertFileSrc(path);

// ---- Window ------------------------------------------------------------------------------------

export function currentWindowLabel(): string {
  return globals.__VELM_WINDOW__?.label ?? '';
}

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export type ResizeDirection =
  | 'North'
  | 'South'
  | 'East'
  | 'West'
  | 'NorthEast'
  | 'NorthWest'
  | 'SouthEast'
  | 'SouthWest';

export interface DragDropPayload {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: PhysicalPosition;
}

const win = <T = void>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, args);

function ownEvent<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  return listen<T>(event, handler, { target: currentWindowLabel() });
}

/** The page's own window. Positions and sizes are physical pixels. */
export class ShellWindow {
  get label(): string {
    return currentWindowLabel();
  }
  /** `activate: false` maps the window without taking the keyboard focus. */
  show = (options?: { activate?: boolean }) => win('show', options?.activate === false ? { activate: false } : {});
  hide = () => win('hide');
  close = () => win('close');
  minimize = () => win('minimize');
  toggleMaximize = () => win('toggle_maximize');
  isMaximized = () => win<boolean>('is_maximized');
  isVisible = () => win<boolean>('is_visible');
  isFocused = () => win<boolean>('is_focused');
  isAlwaysOnTop = () => win<boolean>('is_always_on_top');
  setFocus = () => win('set_focus');
  setAlwaysOnTop = (alwaysOnTop: boolean) => win('set_always_on_top', { value: alwaysOnTop });
  startDragging = () => win('start_dragging');
  startResizeDragging = (direction: ResizeDirection) => win('start_resize_dragging', { value: direction });
  title = () => win<string>('title');
  scaleFactor = () => win<number>('scale_factor');
  outerPosition = () => win<PhysicalPosition>('outer_position');
  innerPosition = () => win<PhysicalPosition>('inner_position');
  innerSize = () => win<PhysicalSize>('inner_size');
  outerSize = () => win<PhysicalSize>('outer_size');
  setPosition = (position: PhysicalPosition) => win('set_position', { value: position });
  setSize = (size: PhysicalSize) => win('set_size', { value: size });
  onResized = (handler: EventCallback<PhysicalSize>) => ownEvent('velm://resize', handler);
  onMoved = (handler: EventCallback<PhysicalPosition>) => ownEvent('velm://move', handler);
  onFocusChanged = (handler: EventCallback<boolean>) =>
    Promise.all([
      ownEvent<unknown>('velm://focus', (e) => handler({ ...e, payload: true })),
      ownEvent<unknown>('velm://blur', (e) => handler({ ...e, payload: false })),
    ]).then(([a, b]) => () => {
      a();
      b();
    });
  onDragDropEvent = (handler: EventCallback<DragDropPayload>) => ownEvent('velm://drag-drop', handler);
  /**
   * Where the application's always-on-top windows (pads, tiles) lie over this page, in CSS
   * pixels of its viewport; sent when one shows, moves, resizes or closes, and on subscribing.
   */
  onCovered = (handler: EventCallback<CoveredPayload>) => ownEvent('velm://covered', handler);
}

export interface CoveredPayload {
  windows: { x: number; y: number; width: number; height: number }[];
}

const current = new ShellWindow();
export const getCurrentWindow = () => current;
/** Asks the shell to close the page's own window (a close request the core may keep). */
export const closeCurrentWindow = () => current.close();

// ---- Dialogs -----------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: 'Ok' | 'OkCancel' | 'YesNo';
}

/** The native open dialog: one path, a list of paths (multiple), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}
/** The native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}
export const showSaveDialog = saveDialog;
/** A native message box; true when the user chose OK or Yes. */
export function message(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke('plugin:dialog|message', { message: text, ...options });
}
export const ask = (text: string, options: Omit<MessageDialogOptions, 'buttons'> = {}) =>
  message(text, { ...options, buttons: 'YesNo' });
export const confirm = (text: string, options: Omit<MessageDialogOptions, 'buttons'> = {}) =>
  message(text, { ...options, buttons: 'OkCancel' });

// ---- Images and clipboard ----------------------------------------------------------------------

/** A picture held by the shell; release it with close(). */
export class ShellImage {
  constructor(readonly rid: number) {}
  static async fromBytes(bytes: RawBody): Promise<ShellImage> {
    return new ShellImage(await invokeRaw<number>('plugin:image|from_bytes', bytes));
  }
  size(): Promise<PhysicalSize> {
    return invoke('plugin:image|size', { rid: this.rid });
  }
  close(): Promise<void> {
    return invoke('plugin:resources|close', { rid: this.rid });
  }
}
export const imageFromPngBytes = (bytes: RawBody) => ShellImage.fromBytes(bytes);

export const readText = () => invoke<string>('plugin:clipboard-manager|read_text');
export const writeText = (text: string) => invoke<void>('plugin:clipboard-manager|write_text', { text });
export const writeClipboardText = writeText;
/** Puts a picture on the clipboard: a shell image, or encoded image bytes (PNG, JPEG, …). */
export async function writeImage(image: ShellImage | RawBody): Promise<void> {
  if (image instanceof ShellImage) return invoke('plugin:clipboard-manager|write_image', { image: image.rid });
  const held = await ShellImage.fromBytes(image);
  try {
    await invoke('plugin:clipboard-manager|write_image', { image: held.rid });
  } finally {
    await held.close().catch(() => undefined);
  }
}
export const writeClipboardImage = writeImage;
/**
 * The picture on the system clipboard in the first of `types` it is offered as, its bytes as they
 * are; null when it offers none of them.
 */
export async function readImage(types: readonly string[]): Promise<{ type: string; bytes: Uint8Array } | null> {
  const type = await invoke<string | null>('plugin:clipboard-manager|image_type', { types });
  if (!type) return null;
  const bytes = await invoke<Uint8Array>('plugin:clipboard-manager|read_image', { type }, { large: true, bytes: 'uint8array' });
  return { type, bytes };
}
export const readClipboardImage = readImage;

// ---- Opener and app facts ----------------------------------------------------------------------

/** Opens an http, https, mailto or tel address with the system's default handler. */
export const openUrl = (url: string) => invoke<void>('plugin:opener|open_url', { url });
/** Shows a file in the system's file manager. */
export const revealItemInDir = (path: string) => invoke<void>('plugin:opener|reveal_item_in_dir', { path });

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
export const getIdentifier = () => invoke<string>('plugin:app|identifier');
export const getShellVersion = () => invoke<string>('plugin:app|shell_version');
