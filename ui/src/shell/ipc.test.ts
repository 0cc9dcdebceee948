import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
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
