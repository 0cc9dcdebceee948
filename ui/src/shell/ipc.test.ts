import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  ANSWERED_BY_CALL,
  BODY_PIECE_BYTES,
  BROKEN_ROWS_ERROR,
  LONG_TEXT_CHARS,
  PIECE_ANSWER,
  answerChannel,
  encodeBodyCall,
  encodeBodyCallInTurns,
  decodeBase64Into,
  postPieces,
  convertFileSrc,
  currentWindowLabel,
  emit,
  emitTo,
  getCurrentWindow,
  invoke,
  invokeRaw,
  listen,
  once,
  setBridge,
  writeImage,
  type Bridge,
  type ScriptAnswer,
} from './ipc';

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}
interface SentRaw {
  cmd: string;
  body: ArrayBuffer | Uint8Array;
  headers: Record<string, string>;
}

// A core stand-in: answers by command name and records what the page sent.
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const sent: Sent[] = [];
  const raw: SentRaw[] = [];
  let nextRid = 1;
  const bridge: Bridge = {
    async post(message) {
      const { cmd, args } = JSON.parse(message) as Sent;
      sent.push({ cmd, args });
      if (cmd.startsWith('plugin:event|') || cmd === 'plugin:resources|close' || cmd.startsWith('plugin:clipboard-manager|'))
        return JSON.stringify({ ok: true, value: args.handler ?? null });
      const answer = answers[cmd];
      if (!answer) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
      try {
        return JSON.stringify({ ok: true, value: answer(args) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error });
      }
    },
    async postRaw(cmd, body, headers) {
      raw.push({ cmd, body, headers });
      if (cmd === 'plugin:image|from_bytes') return JSON.stringify({ ok: true, value: nextRid++ });
      return JSON.stringify({ ok: true, value: { size: (body as ArrayBuffer).byteLength } });
    },
  };
  return { bridge, sent, raw };
}

type Deliver = (message: { event: string; id?: number; payload: unknown; target?: string | null }) => void;
const deliver: Deliver = (message) =>
  (globalThis as unknown as { __VELM_IPC__: { deliver: Deliver } }).__VELM_IPC__.deliver(message);

afterEach(() => setBridge(null));

describe('invoke', () => {
  it('resolves with the value and rejects with the error value unchanged', async () => {
    const { bridge, sent } = fakeBridge({
      echo: (args) => args,
      fail: () => {
        throw { code: 'noteNotFound', message: '笔记不存在' };
      },
    });
    setBridge(bridge);
    await expect(invoke('echo', { id: 'a' })).resolves.toEqual({ id: 'a' });
    await expect(invoke('fail')).rejects.toEqual({ code: 'noteNotFound', message: '笔记不存在' });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(sent.map((s) => s.cmd)).toEqual(['echo', 'fail', 'nope']);
    expect(sent[1].args).toEqual({});
  });

  it('rejects on an answer that is no envelope', async () => {
    setBridge({ post: async () => 'garbage', postRaw: async () => 'garbage' });
    await expect(invoke('x')).rejects.toMatch(/malformed answer/);
  });
});

describe('invokeRaw', () => {
  it('sends a Blob as its bytes, never as a Blob', async () => {
    const { bridge, raw } = fakeBridge();
    setBridge(bridge);
    const blob = new Blob([new Uint8Array([1, 2, 3, 4])]);
    await expect(invokeRaw('images_save', blob, { 'x-note-id': 'n1', 'x-image-ext': 'png' })).resolves.toEqual({
      size: 4,
    });
    expect(raw[0].body).toBeInstanceOf(ArrayBuffer);
    expect(raw[0].body).not.toBeInstanceOf(Blob);
    expect(raw[0].headers).toEqual({ 'x-note-id': 'n1', 'x-image-ext': 'png' });

    const bytes = new Uint8Array([9, 9]);
    await invokeRaw('dictation_audio', bytes, { 'x-dictation-session': 's' });
    expect(raw[1].body).toBe(bytes);
  });
});

describe('events', () => {
  beforeEach(() => setBridge(fakeBridge().bridge));

  it('delivers by name and by target, and stops after unlisten', async () => {
    const all: unknown[] = [];
    const mine: unknown[] = [];
    const stopAll = await listen('notes-changed', (e) => all.push(e.payload));
    const stopMine = await listen('notepad:activate', (e) => mine.push(e.payload), { target: 'notepad-1' });

    deliver({ event: 'notes-changed', payload: 1, target: null });
    deliver({ event: 'notes-changed', payload: 2, target: 'main' });
    deliver({ event: 'notepad:activate', payload: 'other', target: 'notepad-2' });
    deliver({ event: 'notepad:activate', payload: 'mine', target: 'notepad-1' });
    deliver({ event: 'notepad:activate', payload: 'everyone', target: null });
    deliver({ event: 'unrelated', payload: 0 });
    expect(all).toEqual([1, 2]);
    expect(mine).toEqual(['mine', 'everyone']);

    stopAll();
    stopAll();
    stopMine();
    deliver({ event: 'notes-changed', payload: 3 });
    deliver({ event: 'notepad:activate', payload: 'late', target: 'notepad-1' });
    expect(all).toEqual([1, 2]);
    expect(mine).toEqual(['mine', 'everyone']);
  });

  it('tells the core what it listens to, and once ends before the handler runs', async () => {
    const { bridge, sent } = fakeBridge();
    setBridge(bridge);
    const seen: unknown[] = [];
    await once('config-changed', (e) => seen.push(e.payload));
    expect(sent[0]).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'config-changed', target: null } });
    deliver({ event: 'config-changed', payload: { theme: 'dark' } });
    deliver({ event: 'config-changed', payload: { theme: 'light' } });
    expect(seen).toEqual([{ theme: 'dark' }]);
    expect(sent.some((s) => s.cmd === 'plugin:event|unlisten')).toBe(true);
  });

  it('once takes an event that arrives before the subscription is confirmed', async () => {
    const { bridge } = fakeBridge();
    const post = bridge.post;
    bridge.post = async (message) => {
      if (message.includes('plugin:event|listen')) deliver({ event: 'early', payload: 'first' });
      return post(message);
    };
    setBridge(bridge);
    const seen: unknown[] = [];
    await once('early', (e) => seen.push(e.payload));
    deliver({ event: 'early', payload: 'second' });
    expect(seen).toEqual(['first']);
  });

  it('a throwing handler does not keep the others from their event', async () => {
    const seen: string[] = [];
    const origError = console.error;
    console.error = () => undefined;
    await listen('x', () => {
      throw new Error('boom');
    });
    await listen('x', () => seen.push('second'));
    deliver({ event: 'x', payload: null });
    console.error = origError;
    expect(seen).toEqual(['second']);
  });

  it('emits to all and to a label through the core', async () => {
    const { bridge, sent } = fakeBridge();
    setBridge(bridge);
    await emit('config-changed', { a: 1 });
    await emitTo('tile-1', 'tile-window-unpinned', 'n');
    await emit('ping');
    expect(sent).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'config-changed', payload: { a: 1 } } },
      { cmd: 'plugin:event|emit_to', args: { target: 'tile-1', event: 'tile-window-unpinned', payload: 'n' } },
      { cmd: 'plugin:event|emit', args: { event: 'ping', payload: null } },
    ]);
  });
});

describe('window and assets', () => {
  it('converts paths into asset addresses', () => {
    expect(convertFileSrc('/home/u/data/images/n 1/a#b.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2Fdata%2Fimages%2Fn%201%2Fa%23b.png',
    );
    expect(convertFileSrc('/x/便.png', 'other')).toBe('other://localhost/%2Fx%2F%E4%BE%BF.png');
  });

  it('reads the label the shell set and sends window calls by key', async () => {
    (globalThis as unknown as { __VELM_WINDOW__: { label: string } }).__VELM_WINDOW__ = { label: 'tile-7' };
    expect(currentWindowLabel()).toBe('tile-7');
    const { bridge, sent } = fakeBridge({
      'plugin:window|set_always_on_top': () => null,
      'plugin:window|set_size': () => null,
      'plugin:window|inner_size': () => ({ width: 300, height: 200 }),
    });
    setBridge(bridge);
    const win = getCurrentWindow();
    expect(win.label).toBe('tile-7');
    await win.setAlwaysOnTop(true);
    await win.setSize({ width: 10, height: 20 });
    await expect(win.innerSize()).resolves.toEqual({ width: 300, height: 200 });
    expect(sent.slice(0, 2)).toEqual([
      { cmd: 'plugin:window|set_always_on_top', args: { value: true } },
      { cmd: 'plugin:window|set_size', args: { value: { width: 10, height: 20 } } },
    ]);
    const sizes: unknown[] = [];
    await win.onResized((e) => sizes.push(e.payload));
    deliver({ event: 'velm://resize', payload: { width: 1, height: 2 }, target: 'tile-7' });
    deliver({ event: 'velm://resize', payload: { width: 3, height: 4 }, target: 'tile-8' });
    expect(sizes).toEqual([{ width: 1, height: 2 }]);
  });

  it('puts image bytes on the clipboard through a held image it then releases', async () => {
    const { bridge, sent, raw } = fakeBridge();
    setBridge(bridge);
    await writeImage(new Uint8Array([137, 80, 78, 71]));
    expect(raw[0].cmd).toBe('plugin:image|from_bytes');
    expect(sent.map((s) => s.cmd)).toEqual(['plugin:clipboard-manager|write_image', 'plugin:resources|close']);
    expect(sent[0].args).toEqual({ image: 1 });
    expect(sent[1].args).toEqual({ rid: 1 });
  });
});

describe('large payloads', () => {
  interface BodySent {
    cmd: string;
    headers: Record<string, string>;
    args: Record<string, unknown>;
    parts: Record<string, number[]>;
  }
  // Decodes what the page sent the way the core does: the JSON text, then the parts by the layout.
  function bodyBridge(answer: (sent: BodySent) => BodyAnswerLike) {
    const posted: string[] = [];
    const bodies: BodySent[] = [];
    const bridge: Bridge = {
      post: async (message) => {
        posted.push(message);
        return JSON.stringify({ ok: true, value: 'script' });
      },
      postRaw: async () => JSON.stringify({ ok: true, value: null }),
      postBody: async (cmd, body, headers) => {
        const [jsonLength, ...layout] = headers['x-velm-parts'].split(',');
        let at = Number(jsonLength);
        const args = JSON.parse(new TextDecoder().decode(body.subarray(0, at))) as Record<string, unknown>;
        const parts: Record<string, number[]> = {};
        for (const item of layout) {
          const [key, length] = item.split(':');
          parts[decodeURIComponent(key)] = Array.from(body.subarray(at, at + Number(length)));
          at += Number(length);
        }
        expect(at).toBe(body.byteLength);
        const sent = { cmd, headers, args, parts };
        bodies.push(sent);
        return answer(sent);
      },
    };
    return { bridge, posted, bodies };
  }
  type BodyAnswerLike = { text: string } | { bytes: ArrayBuffer };

  it('sends byte lists as bytes beside the JSON and gives bytes answers back in the JSON form', async () => {
    const { bridge, bodies, posted } = bodyBridge(() => ({ bytes: new Uint8Array([5, 0, 255]).buffer }));
    setBridge(bridge);
    const list = Array.from({ length: 2000 }, (_, i) => i % 256);
    await expect(invoke('document_write_file', { path: '/a', bytes: list })).resolves.toEqual([5, 0, 255]);
    await expect(
      invoke('document_convert_legacy_doc', { bytes: new Uint8Array([1, 2]), name: 'x' }, { bytes: 'uint8array' }),
    ).resolves.toEqual(new Uint8Array([5, 0, 255]));
    expect(posted).toEqual([]);
    expect(bodies[0].headers['x-velm-call']).toBe('json');
    expect(bodies[0].args).toEqual({ path: '/a' });
    expect(bodies[0].parts.bytes).toEqual(list);
    expect(bodies[1].args).toEqual({ name: 'x' });
    expect(bodies[1].parts).toEqual({ bytes: [1, 2] });
  });

  it('leaves lists that are not all bytes in the JSON, so the core words the rejection', async () => {
    const { bridge, bodies } = bodyBridge((sent) => ({ text: JSON.stringify({ ok: true, value: sent.args }) }));
    setBridge(bridge);
    const list = Array.from({ length: 70000 }, () => 7);
    list[100] = 256;
    const answer = await invoke<Record<string, number[]>>('document_write_file', { bytes: list });
    expect(bodies[0].parts).toEqual({});
    expect(answer.bytes[100]).toBe(256);
  });

  it('uses the script path for small calls and the body for large ones and large answers', async () => {
    const { bridge, bodies, posted } = bodyBridge((sent) => ({
      text: JSON.stringify({ ok: false, error: { code: 'noteNotFound', message: String(sent.args.id) } }),
    }));
    setBridge(bridge);
    await expect(invoke('notes_get', { id: 'a' })).resolves.toBe('script');
    await expect(invoke('notes_get', { id: 'b' }, { large: true })).rejects.toEqual({ code: 'noteNotFound', message: 'b' });
    await expect(invoke('notes_get', { id: 'x'.repeat(70 * 1024) })).rejects.toMatchObject({ code: 'noteNotFound' });
    expect(posted).toHaveLength(1);
    expect(bodies.map((b) => b.parts)).toEqual([{}, {}]);
  });

  it('carries bytes in their JSON form over a bridge without bodies', async () => {
    const { bridge, sent } = fakeBridge({ echo: (args) => args });
    setBridge(bridge);
    await expect(invoke('echo', { bytes: new Uint8Array([1, 2]) }, { large: true })).resolves.toEqual({ bytes: [1, 2] });
    await expect(invoke<Uint8Array>('echo', { b: [3] }, { bytes: 'uint8array' })).resolves.toEqual({ b: [3] });
    expect(sent[0].args).toEqual({ bytes: [1, 2] });
  });
});

describe('long texts written into a body a slice at a time', () => {
  // Quotes, back slashes, control characters, a lone half of a pair and pairs at every slice edge.
  const awkward = `"\\\n\t\u0001\ud800x${'汉😀'.repeat(8)}`;
  const long = (LONG_TEXT_CHARS + 7) * 1;
  const text = (awkward + 'a😀'.repeat(long)).slice(0, long + 3);

  it.each([
    ['one long text', { title: 't', content: text, category: '' }],
    ['two long texts beside bytes', { a: text, images: [{ key: 'k' }], 'images/0': new Uint8Array([1, 2, 3]), b: `${text}z` }],
    ['a short member equal to the stand-in of another call', { title: '\u0000velm-text-0-1-0.5\u0000', content: text }],
  ])('%s gives the bytes the whole call gives at once, the page getting its turns', async (_name, args) => {
    let turns = 0;
    const stepped = await encodeBodyCallInTurns(args, async () => void (turns += 1));
    const whole = encodeBodyCall(args);
    expect(stepped.layout).toBe(whole.layout);
    expect(Buffer.from(stepped.body).equals(Buffer.from(whole.body))).toBe(true);
    expect(turns).toBeGreaterThan(3);
  });
});

describe('bodies in pieces', () => {
  // Records each piece and answers as the core does: a piece answer until the last.
  function pieceSink(failAt = -1) {
    const pieces: { bytes: number[]; piece?: string }[] = [];
    const send = async (body: Uint8Array, headers: Record<string, string>) => {
      pieces.push({ bytes: Array.from(body), piece: headers['x-velm-piece'] });
      if (pieces.length - 1 === failAt) return new Response('{"ok":false,"error":"malformed command call: piece out of order"}');
      const last = !headers['x-velm-piece'] || Number(headers['x-velm-piece'].split(':')[1]) + body.byteLength === 10;
      return new Response(last ? '{"ok":true,"value":"done"}' : PIECE_ANSWER);
    };
    return { pieces, send };
  }
  const body = Uint8Array.from({ length: 10 }, (_, i) => i);
  it.each([
    { name: 'a body of exactly one piece goes whole', piece: 10, sizes: [10] },
    { name: 'one byte over goes in two', piece: 9, sizes: [9, 1] },
    { name: 'pieces all of a size but the last', piece: 4, sizes: [4, 4, 2] },
  ])('$name', async ({ piece, sizes }) => {
    const { pieces, send } = pieceSink();
    const response = await postPieces(send, body, { 'x-velm-call': 'json' }, piece);
    await expect(response.text()).resolves.toBe('{"ok":true,"value":"done"}');
    expect(pieces.map((p) => p.bytes.length)).toEqual(sizes);
    expect(pieces.flatMap((p) => p.bytes)).toEqual(Array.from(body));
    if (sizes.length > 1) {
      const [upload] = pieces[0].piece!.split(':');
      expect(pieces.map((p) => p.piece)).toEqual(sizes.map((_, i) => `${upload}:${i * piece}`));
    } else {
      expect(pieces[0].piece).toBeUndefined();
    }
  });

  it('sends a long raw body in pieces as a body call, its headers on each', async () => {
    const calls: { body: number; headers: Record<string, string> }[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (_url: string, init: RequestInit) => {
      const headers = init.headers as Record<string, string>;
      calls.push({ body: (init.body as Uint8Array).byteLength, headers });
      const [, at] = (headers['x-velm-piece'] ?? '').split(':');
      const last = !headers['x-velm-piece'] || Number(at) + (init.body as Uint8Array).byteLength === BODY_PIECE_BYTES + 3;
      return new Response(last ? '{"ok":true,"value":7}' : PIECE_ANSWER);
    }) as typeof fetch;
    try {
      setBridge(null);
      await expect(invokeRaw('stage_capture_png', new Uint8Array(BODY_PIECE_BYTES + 1), { 'x-capture-session': 's' })).resolves.toBe(7);
      await expect(invokeRaw('images_save', new Uint8Array(BODY_PIECE_BYTES), { 'x-note-id': 'n' })).resolves.toBe(7);
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(calls.map((c) => c.body)).toEqual([BODY_PIECE_BYTES, 3, BODY_PIECE_BYTES]);
    expect(calls[0].headers).toMatchObject({ 'x-velm-call': 'raw', 'x-velm-parts': `2,body:${BODY_PIECE_BYTES + 1}`, 'x-capture-session': 's' });
    expect(calls[1].headers['x-velm-piece']).toBe(`${calls[0].headers['x-velm-piece'].split(':')[0]}:${BODY_PIECE_BYTES}`);
    expect(calls[2].headers['x-velm-call']).toBeUndefined();
  });

  it('stops at the first refused piece and answers with its refusal', async () => {
    const { pieces, send } = pieceSink(1);
    const response = await postPieces(send, body, {}, 3);
    await expect(response.text()).resolves.toContain('piece out of order');
    expect(pieces).toHaveLength(2);
  });
});

describe('answers that come as a function call', () => {
  // Each case: the core's replies and answer calls in the order they happen.
  type Step = { reply: number; text?: string } | { answer: number; text: string };
  const cases: { name: string; calls: number; steps: Step[]; expected: string[] }[] = [
    { name: 'small answer as the reply', calls: 1, steps: [{ reply: 1, text: '{"ok":true,"value":1}' }], expected: ['{"ok":true,"value":1}'] },
    { name: 'answer before the reply', calls: 1, steps: [{ answer: 1, text: '{"ok":true,"value":"便签"}' }, { reply: 1 }], expected: ['{"ok":true,"value":"便签"}'] },
    { name: 'reply before the answer', calls: 1, steps: [{ reply: 1 }, { answer: 1, text: '{"ok":false,"error":"x"}' }], expected: ['{"ok":false,"error":"x"}'] },
    {
      name: 'concurrent calls answered out of order',
      calls: 3,
      steps: [{ reply: 3 }, { answer: 3, text: 'c' }, { answer: 2, text: 'b' }, { reply: 1, text: 'a' }, { reply: 2 }],
      expected: ['a', 'b', 'c'],
    },
    { name: 'unknown answer ids are ignored', calls: 1, steps: [{ answer: 99, text: 'stray' }, { reply: 1, text: 'own' }], expected: ['own'] },
  ];
  it.each(cases)('$name', async ({ calls, steps, expected }) => {
    const channel = answerChannel();
    const replies = new Map<number, (text: string) => void>();
    const sent: string[] = [];
    const results = Array.from({ length: calls }, (_, i) =>
      channel.send(JSON.stringify({ cmd: 'notes_list', args: { i } }), (tagged) => {
        sent.push(tagged);
        return new Promise<string>((resolve) => replies.set(i + 1, resolve));
      }),
    );
    for (const step of steps) {
      if ('answer' in step) channel.answer(step.answer, step.text);
      else replies.get(step.reply)!(step.text ?? ANSWERED_BY_CALL);
      await Promise.resolve();
    }
    await expect(Promise.all(results)).resolves.toEqual(expected);
    expect(channel.waiting).toBe(0);
    // The tag goes in front of the call's own members, which stay as they were.
    expect(JSON.parse(sent[0])).toEqual({ answer: 1, cmd: 'notes_list', args: { i: 0 } });
  });

  it('takes large answers as values and bytes answers from base64 parts in any order', async () => {
    const channel = answerChannel();
    const replies: ((text: string) => void)[] = [];
    const run = () => channel.exchange<string>(() => new Promise<string>((resolve) => replies.push(resolve)));
    const value = run();
    const bytes = run();
    const empty = run();
    // Parts before the reply, last part first; the value after it.
    channel.answerValue({ id: 2, total: 5, at: 3, base64: btoa('\x04\xff') });
    channel.answerValue({ id: 2, total: 5, at: 0, base64: btoa('\x00\x01\x02') });
    replies[1](ANSWERED_BY_CALL);
    replies[0](ANSWERED_BY_CALL);
    await Promise.resolve();
    channel.answerValue({ id: 1, envelope: { ok: true, value: ['便签'] } });
    channel.answerValue({ id: 3, total: 0, at: 0, base64: '' });
    replies[2](ANSWERED_BY_CALL);
    await expect(value).resolves.toEqual({ ok: true, value: ['便签'] });
    await expect(bytes).resolves.toEqual(new Uint8Array([0, 1, 2, 4, 255]));
    await expect(empty).resolves.toEqual(new Uint8Array(0));
    expect(channel.waiting).toBe(0);
  });

  it('joins runs of rows into the one array, before or after the reply', async () => {
    const channel = answerChannel();
    const replies: ((text: string) => void)[] = [];
    const run = () => channel.exchange<string>(() => new Promise<string>((resolve) => replies.push(resolve)));
    const before = run();
    const after = run();
    const rows = [{ id: 'a', title: '] , "' }, { id: 'b', title: '便签' }, 3, ['x'], null];
    channel.answerValue({ id: 1, part: 0, parts: 3, rows: rows.slice(0, 2) });
    channel.answerValue({ id: 1, part: 1, parts: 3, rows: [] });
    channel.answerValue({ id: 1, part: 2, parts: 3, rows: rows.slice(2) });
    replies[0](ANSWERED_BY_CALL);
    replies[1](ANSWERED_BY_CALL);
    await Promise.resolve();
    channel.answerValue({ id: 2, part: 0, parts: 2, rows: [1] });
    channel.answerValue({ id: 2, part: 1, parts: 2, rows: [2] });
    await expect(before).resolves.toEqual({ ok: true, value: rows });
    await expect(after).resolves.toEqual({ ok: true, value: [1, 2] });
    expect(channel.waiting).toBe(0);
  });

  // Each case: the runs the core sends for call 1; every broken sequence rejects the call once,
  // and what comes for it after is ignored.
  const broken: { name: string; messages: ScriptAnswer[] }[] = [
    { name: 'a run skipped', messages: [{ id: 1, part: 0, parts: 3, rows: [1] }, { id: 1, part: 2, parts: 3, rows: [3] }] },
    { name: 'a run again', messages: [{ id: 1, part: 0, parts: 2, rows: [1] }, { id: 1, part: 0, parts: 2, rows: [1] }] },
    { name: 'the count changed', messages: [{ id: 1, part: 0, parts: 2, rows: [1] }, { id: 1, part: 1, parts: 3, rows: [2] }] },
    { name: 'a part past the count', messages: [{ id: 1, part: 0, parts: 0, rows: [1] }] },
    { name: 'rows that are no list', messages: [{ id: 1, part: 0, parts: 1, rows: 'x' as unknown as unknown[] }] },
    { name: 'bytes among the rows', messages: [{ id: 1, part: 0, parts: 2, rows: [1] }, { id: 1, total: 1, at: 0, base64: 'AA==' }] },
  ];
  it('puts the long texts of a record back under their keys, before or after the reply', async () => {
    const channel = answerChannel();
    const replies: ((text: string) => void)[] = [];
    const run = () => channel.exchange<string>(() => new Promise<string>((resolve) => replies.push(resolve)));
    const before = run();
    const after = run();
    const content = '便签 \ud83d\ude00 "x"';
    channel.answerValue({ id: 1, text: 0, part: 0, parts: 2, chunk: content.slice(0, 4) });
    channel.answerValue({ id: 1, text: 0, part: 1, parts: 2, chunk: content.slice(4) });
    channel.answerValue({ id: 1, text: 1, part: 0, parts: 1, chunk: 'tail' });
    channel.answerValue({ id: 1, envelope: { ok: true, value: { id: 'n', content: '', other: '', title: 't' } }, texts: ['content', 'other'] });
    replies[0](ANSWERED_BY_CALL);
    replies[1](ANSWERED_BY_CALL);
    await Promise.resolve();
    channel.answerValue({ id: 2, text: 0, part: 0, parts: 1, chunk: 'only' });
    channel.answerValue({ id: 2, envelope: { ok: true, value: { content: '' } }, texts: ['content'] });
    await expect(before).resolves.toEqual({ ok: true, value: { id: 'n', content, other: 'tail', title: 't' } });
    await expect(after).resolves.toEqual({ ok: true, value: { content: 'only' } });
    expect(channel.waiting).toBe(0);
  });

  const brokenTexts: { name: string; messages: ScriptAnswer[] }[] = [
    {
      name: 'a part missing',
      messages: [
        { id: 1, text: 0, part: 0, parts: 2, chunk: 'a' },
        { id: 1, envelope: { ok: true, value: { content: '' } }, texts: ['content'] },
      ],
    },
    { name: 'a part again', messages: [{ id: 1, text: 0, part: 0, parts: 2, chunk: 'a' }, { id: 1, text: 0, part: 0, parts: 2, chunk: 'a' }] },
    {
      name: 'more keys than texts',
      messages: [
        { id: 1, text: 0, part: 0, parts: 1, chunk: 'a' },
        { id: 1, envelope: { ok: true, value: { content: '' } }, texts: ['content', 'title'] },
      ],
    },
    { name: 'rows among the parts', messages: [{ id: 1, text: 0, part: 0, parts: 2, chunk: 'a' }, { id: 1, part: 0, parts: 2, rows: [1] }] },
  ];
  // Whatever comes for a broken call after it was rejected changes nothing.
  const brokenAnswers = [
    ...broken.map((c) => ({ ...c, command: 'notes_list', late: { id: 1, part: c.messages.length, parts: 9, rows: [9] } })),
    ...brokenTexts.map((c) => ({
      ...c,
      command: 'notes_get',
      late: { id: 1, envelope: { ok: true, value: { content: '' } }, texts: ['content'] },
    })),
  ];
  it.each(brokenAnswers)('rejects a broken answer in parts to $command: $name', async ({ command, messages, late }) => {
    const channel = answerChannel();
    setBridge({
      post: (message) => channel.send(message, async () => ANSWERED_BY_CALL),
      postRaw: async () => '',
    });
    const call = invoke(command);
    await Promise.resolve();
    for (const message of messages) channel.answerValue(message);
    channel.answerValue(late as ScriptAnswer);
    await expect(call).rejects.toBe(BROKEN_ROWS_ERROR);
    expect(channel.waiting).toBe(0);
  });

  it('decodes base64 without the native decoder too', () => {
    const target = new Uint8Array(4);
    expect(decodeBase64Into(target.subarray(1), btoa('\x09\x80\xff'))).toBe(3);
    expect(target).toEqual(new Uint8Array([0, 9, 128, 255]));
  });

  it('forgets a call whose message failed', async () => {
    const channel = answerChannel();
    await expect(channel.send('{"cmd":"x"}', () => Promise.reject(new Error('gone')))).rejects.toThrow('gone');
    expect(channel.waiting).toBe(0);
  });
});
