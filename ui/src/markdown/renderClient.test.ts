import { describe, expect, it } from 'vitest';
import type { RootContent } from 'hast';
import type { RenderRequest, RenderResult } from './protocol';
import {
  EDIT_KEEP_MS,
  HARD_LIMIT_MS,
  IDLE_END_MS,
  MarkdownRenderClient,
  PLAIN_TEXT_AFTER_MS,
  START_LIMIT_MS,
  isEditOf,
  type PreviewState,
  type Timers,
} from './renderClient';
import { SPLIT_FROM_CHARS } from './segments';
import { ScriptedWorker } from '../test-support/markdownFakes';

/** A clock the test moves by hand. */
class Clock implements Timers {
  time = 0;
  private timers: { at: number; callback: () => void; id: number }[] = [];
  private nextId = 1;
  setTimeout(callback: () => void, ms: number) {
    const id = this.nextId++;
    this.timers.push({ at: this.time + ms, callback, id });
    return id;
  }
  clearTimeout(handle: unknown) {
    this.timers = this.timers.filter((timer) => timer.id !== handle);
  }
  now() {
    return this.time;
  }
  /** Runs what falls due; a timer set during the call for its very end waits for the next call. */
  advance(ms: number) {
    const end = this.time + ms;
    const firstNew = this.nextId;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const due = this.timers.find((timer) => timer.at < end || (timer.at === end && timer.id < firstNew));
      if (!due) break;
      this.timers.splice(this.timers.indexOf(due), 1);
      this.time = Math.max(this.time, due.at);
      due.callback();
    }
    this.time = end;
  }
}

const paragraph = (text: string): RootContent[] => [
  { type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: text }] },
];

function result(request: RenderRequest, blocks: (string | null)[], fresh: [string, RootContent[]][], more: Partial<RenderResult> = {}): RenderResult {
  const bounds = blocks.map((_, index) => Math.floor((index * request.text.length) / blocks.length));
  bounds.push(request.text.length);
  return { type: 'result', channel: request.channel, rev: request.rev, final: true, blocks, bounds, fresh, math: false, limited: false, ...more };
}

function setup(pool = 1) {
  const clock = new Clock();
  const workers: ScriptedWorker[] = [];
  const heavy = new Set<string>();
  const client = new MarkdownRenderClient(
    () => {
      const worker = new ScriptedWorker();
      workers.push(worker);
      return worker;
    },
    clock,
    heavy,
    pool,
  );
  const states: PreviewState[] = [];
  const channel = client.open((state) => states.push(state));
  const last = () => states[states.length - 1];
  const worker = () => workers[workers.length - 1];
  const lastRequest = () => worker().renders().at(-1) as RenderRequest;
  return { clock, workers, heavy, client, channel, states, last, worker, lastRequest };
}

describe('MarkdownRenderClient', () => {
  it('shows the plain text once the budget passes without an answer, then the rendering', () => {
    const t = setup();
    t.channel.render('# Title\n\nbody', false);
    t.worker().answer({ type: 'ready' });
    t.clock.advance(PLAIN_TEXT_AFTER_MS - 1);
    expect(t.states).toEqual([]);
    t.clock.advance(1);
    expect(t.last()).toMatchObject({ status: 'plain', text: '# Title\n\nbody', limited: false });
    expect(t.last().items).toEqual([{ type: 'plain', reactKey: 'plain:0', start: 0, end: 13 }]);
    const request = t.lastRequest();
    t.worker().answer(result(request, ['a'], [['a', paragraph('body')]]));
    expect(t.last().status).toBe('done');
    expect(t.last().items.map((item) => item.type)).toEqual(['block']);
  });

  it('drops an answer for an older text and keeps its blocks for the next one', () => {
    const t = setup();
    t.channel.render('one', false);
    const first = t.lastRequest();
    t.channel.render('two', false);
    const second = t.lastRequest();
    expect(second.rev).toBeGreaterThan(first.rev);
    t.worker().answer({ type: 'ready' });
    t.worker().answer(result(first, ['a'], [['a', paragraph('one')]]));
    expect(t.states.filter((state) => state.status !== 'plain')).toEqual([]);
    // The worker counts "a" as held by the page: the next answer refers to it without its nodes.
    t.worker().answer(result(second, ['a', 'b'], [['b', paragraph('two')]]));
    const shown = t.last();
    expect(shown.status).toBe('done');
    expect(shown.items.map((item) => (item.type === 'block' ? item.key : null))).toEqual(['a', 'b']);
  });

  it('asks again from nothing when an answer names a block the page does not hold', () => {
    const t = setup();
    t.channel.render('text', false);
    t.worker().answer({ type: 'ready' });
    const request = t.lastRequest();
    t.worker().answer(result(request, ['gone', 'b'], [['b', paragraph('b')]]));
    expect(t.last().status).toBe('partial');
    expect(t.last().items[0]).toMatchObject({ type: 'plain' });
    const again = t.lastRequest();
    expect(again.rev).toBeGreaterThan(request.rev);
    expect(again.reset).toBe(true);
  });

  it('keeps the last rendering longer for an edit of it than for another text', () => {
    const t = setup();
    const text = 'a long enough paragraph of text';
    t.channel.render(text, false);
    t.worker().answer({ type: 'ready' });
    t.worker().answer(result(t.lastRequest(), ['a'], [['a', paragraph(text)]]));
    t.channel.render(`${text}!`, false);
    t.clock.advance(EDIT_KEEP_MS - 1);
    expect(t.last().status).toBe('done');
    t.clock.advance(1);
    expect(t.last().status).toBe('plain');
    t.worker().answer(result(t.lastRequest(), ['b'], [['b', paragraph('x')]]));
    t.channel.render('something else entirely', false);
    t.clock.advance(PLAIN_TEXT_AFTER_MS);
    expect(t.last()).toMatchObject({ status: 'plain', text: 'something else entirely' });
    expect(isEditOf('abc', 'xyz')).toBe(false);
    expect(isEditOf('abcdef', 'abXdef')).toBe(true);
  });

  it('ends a worker idle for a while, never one at work, and renders the next text whole in a new one', () => {
    const t = setup();
    t.channel.render('# One\n\nbody', false);
    t.worker().answer({ type: 'ready' });
    // At work past the idle time (a long note, announcing its pieces), it is not ended.
    const first = t.lastRequest();
    for (let at = 0; at <= IDLE_END_MS; at += HARD_LIMIT_MS / 2) {
      t.worker().answer({ type: 'progress', channel: first.channel, rev: first.rev, piece: `piece-${at}` });
      t.clock.advance(HARD_LIMIT_MS / 2);
    }
    expect(t.workers).toHaveLength(1);
    expect(t.workers[0].terminated).toBe(false);
    t.worker().answer(result(first, ['h', 'p'], [['h', paragraph('One')], ['p', paragraph('body')]]));
    expect(t.last().status).toBe('done');
    t.clock.advance(IDLE_END_MS - 1);
    expect(t.workers[0].terminated).toBe(false);
    t.clock.advance(1);
    expect(t.workers[0].terminated).toBe(true);
    // The preview stays as it was; an edit starts a new worker, sent the text whole.
    expect(t.last().status).toBe('done');
    t.channel.render('# One\n\nbody, edited', false);
    expect(t.workers).toHaveLength(2);
    const next = t.lastRequest();
    expect(next).toMatchObject({ reset: true, text: '# One\n\nbody, edited' });
    t.worker().answer({ type: 'ready' });
    t.worker().answer(result(next, ['h', 'q'], [['h', paragraph('One')], ['q', paragraph('body, edited')]]));
    expect(t.last().status).toBe('done');
    expect(t.workers[1].terminated).toBe(false);
  });

  it('ends a worker silent past the hard limit, blames the piece it announced and renders the rest', () => {
    const t = setup();
    t.channel.render('fine\n\nhostile', false);
    t.worker().answer({ type: 'ready' });
    const request = t.lastRequest();
    t.worker().answer({ type: 'progress', channel: request.channel, rev: request.rev, piece: 'hostile-key' });
    t.clock.advance(HARD_LIMIT_MS - 1);
    expect(t.workers).toHaveLength(1);
    expect(t.last().status).toBe('plain');
    t.clock.advance(1);
    // A last look lets in what was queued before the worker is ended.
    expect(t.workers[0].terminated).toBe(false);
    t.clock.advance(0);
    expect(t.workers[0].terminated).toBe(true);
    expect(t.workers).toHaveLength(2);
    expect(t.heavy.has('hostile-key')).toBe(true);
    const retry = t.lastRequest();
    expect(retry).toMatchObject({ rev: request.rev, reset: true, heavy: ['hostile-key'], text: request.text });
    // The plain text stays meanwhile and typing (a new render) never waits for the worker.
    expect(t.last().status).toBe('plain');
    t.worker().answer({ type: 'ready' });
    t.worker().answer(result(retry, ['a', 'p'], [['a', paragraph('fine')], ['p', paragraph('hostile')]], { limited: true }));
    expect(t.last()).toMatchObject({ status: 'done', limited: true });
  });

  it('does not take a stall of the page itself for a hang of the worker', () => {
    const t = setup();
    t.channel.render('text', false);
    t.worker().answer({ type: 'ready' });
    const request = t.lastRequest();
    t.worker().answer({ type: 'progress', channel: request.channel, rev: request.rev, piece: 'long-piece' });
    // The page held for six seconds: the watchdog runs two seconds late.
    t.clock.time += HARD_LIMIT_MS + 2_000;
    t.clock.advance(0);
    t.clock.advance(0);
    expect(t.workers).toHaveLength(1);
    expect(t.workers[0].terminated).toBe(false);
    // Silent for the whole limit after that, it is ended.
    t.clock.advance(HARD_LIMIT_MS);
    t.clock.advance(0);
    expect(t.workers[0].terminated).toBe(true);
    expect(t.heavy.has('long-piece')).toBe(true);
  });

  it('does not end a worker whose answer was queued behind the page', () => {
    const t = setup();
    t.channel.render('text', false);
    t.worker().answer({ type: 'ready' });
    const request = t.lastRequest();
    t.clock.advance(HARD_LIMIT_MS);
    t.worker().answer(result(request, ['a'], [['a', paragraph('text')]]));
    t.clock.advance(0);
    expect(t.workers).toHaveLength(1);
    expect(t.last().status).toBe('done');
  });

  it('gives a text up after a second hang, or a hang with no piece named, until the text changes', () => {
    const t = setup();
    t.channel.render('bad', false);
    t.worker().answer({ type: 'ready' });
    let request = t.lastRequest();
    t.worker().answer({ type: 'progress', channel: request.channel, rev: request.rev, piece: 'k1' });
    t.clock.advance(HARD_LIMIT_MS);
    t.clock.advance(0);
    expect(t.workers).toHaveLength(2);
    t.worker().answer({ type: 'ready' });
    request = t.lastRequest();
    t.worker().answer({ type: 'progress', channel: request.channel, rev: request.rev, piece: 'k2' });
    t.clock.advance(HARD_LIMIT_MS);
    t.clock.advance(0);
    expect(t.last()).toMatchObject({ status: 'failed', text: 'bad', limited: true });
    // Nothing is asked for the given-up text, so no worker is started for it.
    t.clock.advance(10 * HARD_LIMIT_MS);
    expect(t.workers).toHaveLength(2);
    t.channel.render('bad, edited', false);
    expect(t.workers).toHaveLength(3);
    expect(t.worker().renders()).toHaveLength(1);

    const u = setup();
    u.channel.render('silent', false);
    u.worker().answer({ type: 'ready' });
    u.clock.advance(HARD_LIMIT_MS);
    u.clock.advance(0);
    expect(u.last()).toMatchObject({ status: 'failed', limited: true });
  });

  it('allows the first start longer, and shows every text as written when no worker can start', () => {
    const t = setup();
    t.channel.render('text', false);
    t.clock.advance(HARD_LIMIT_MS + 1);
    expect(t.workers).toHaveLength(1);
    t.clock.advance(START_LIMIT_MS);
    expect(t.workers[0].terminated).toBe(true);

    const u = setup();
    u.channel.render('text', false);
    u.worker().onerror?.(new Event('error'));
    expect(u.last()).toMatchObject({ status: 'failed', text: 'text', limited: true });
    u.channel.render('more', false);
    expect(u.last()).toMatchObject({ status: 'failed', text: 'more' });
    expect(u.workers).toHaveLength(1);
  });

  it('asks nothing again for the same text, and tells the worker when a preview closes', () => {
    const t = setup();
    t.channel.render('same', false);
    t.channel.render('same', false);
    expect(t.worker().renders()).toHaveLength(1);
    t.channel.render('same', true);
    expect(t.worker().renders()).toHaveLength(2);
    t.channel.close();
    expect(t.worker().received.at(-1)).toEqual({ type: 'close', channel: 1 });
  });

  describe('with a pool of workers', () => {
    const long = 'x'.repeat(SPLIT_FROM_CHARS);
    const heading = (text: string): RootContent[] => [
      { type: 'element', tagName: 'h2', properties: {}, children: [{ type: 'text', value: text }] },
    ];
    // An answer of worker `index` of three for a text of six pieces: its own pieces' keys.
    const share = (request: RenderRequest, fresh: [string, RootContent[]][], more: Partial<RenderResult> = {}) => {
      const index = request.share!.index;
      const blocks = Array.from({ length: 6 }, (_, i) => (i % 3 === index ? `k${i}` : null));
      return result(request, blocks, fresh, { headings: {}, ...more });
    };

    it('shares a long text among the workers, started when it comes, and a short one goes to the first alone', () => {
      const t = setup(3);
      t.channel.render('short', false);
      expect(t.workers).toHaveLength(1);
      expect(t.lastRequest().share).toBeUndefined();
      t.channel.render(long, false);
      expect(t.workers).toHaveLength(3);
      expect(t.workers.map((worker) => worker.renders().at(-1)!.share)).toEqual([
        { index: 0, count: 3 },
        { index: 1, count: 3 },
        { index: 2, count: 3 },
      ]);
      // A newer revision replaces the one being parsed on every worker; a short text frees the others.
      t.channel.render(`${long}y`, false);
      expect(t.workers.map((worker) => worker.renders().at(-1)!.rev)).toEqual([3, 3, 3]);
      t.channel.render('short again', false);
      expect(t.workers).toHaveLength(3);
      expect(t.workers[0].renders().at(-1)).toMatchObject({ rev: 4, text: 'short again' });
      expect(t.workers[0].renders().at(-1)!.share).toBeUndefined();
      expect(t.workers[1].received.at(-1)).toEqual({ type: 'close', channel: 1 });
      expect(t.workers[2].received.at(-1)).toEqual({ type: 'close', channel: 1 });
    });

    it('merges the answers in text order, numbers repeated heading ids across workers, and is done when all are', () => {
      const t = setup(3);
      t.channel.render(long, false);
      t.workers.forEach((worker) => worker.answer({ type: 'ready' }));
      const asked = t.workers.map((worker) => worker.renders().at(-1)!);
      const places = { k0: [{ path: [0], text: 'Plan' }], k1: [{ path: [0], text: 'Plan' }], k4: [{ path: [0], text: 'Plan' }] };
      const ids = () =>
        t.last().items.flatMap((item) => (item.type === 'block' ? [String((item.nodes[0] as { properties: { id?: string } }).properties.id)] : ['plain']));
      // Shown once every worker has answered: before, the others' pieces would show as written.
      t.workers[1].answer(share(asked[1], [['k1', heading('Plan')], ['k4', heading('Plan')]], { final: false, headings: { k1: places.k1, k4: places.k4 } }));
      t.workers[2].answer(share(asked[2], [['k2', paragraph('two')]], { final: false, blocks: [null, null, 'k2', null, null, null] }));
      expect(t.states).toEqual([]);
      t.workers[0].answer(share(asked[0], [['k0', heading('Plan')], ['k3', paragraph('three')]], { headings: { k0: places.k0 } }));
      expect(t.last().status).toBe('partial');
      expect(ids()).toEqual(['plan', 'plan-1', 'undefined', 'undefined', 'plan-2', 'plain']);
      t.workers[2].answer(share(asked[2], [['k5', paragraph('five')]]));
      expect(t.last().status).toBe('partial');
      // The second worker's final answer names the blocks the page holds from its partial one.
      t.workers[1].answer(share(asked[1], []));
      expect(t.last().status).toBe('done');
      expect(ids()).toEqual(['plan', 'plan-1', 'undefined', 'undefined', 'plan-2', 'undefined']);
      // An edit keeps what is shown until every worker has answered for it.
      const shown = t.states.length;
      t.channel.render(`${long}!`, false);
      const edited = t.workers.map((worker) => worker.renders().at(-1)!);
      t.workers[0].answer(share(edited[0], []));
      expect(t.states).toHaveLength(shown);
      t.workers[1].answer(share(edited[1], []));
      t.workers[2].answer(share(edited[2], []));
      expect(t.states).toHaveLength(shown + 1);
      expect(t.last().status).toBe('done');
      // The worker's own copy keeps no id: the next answer may place it elsewhere.
      expect(t.last().items.map((item) => item.type === 'block' && item.key)).toEqual([
        'k0#plan',
        'k1#plan-1',
        'k2',
        'k3',
        'k4#plan-2',
        'k5',
      ]);
    });

    it('shows the plain text in time while the workers holding no rendered piece answer first', () => {
      const t = setup(3);
      // One piece only (no place to cut): the first worker has it, the others nothing to do.
      t.channel.render(long, false);
      t.workers.forEach((worker) => worker.answer({ type: 'ready' }));
      const asked = t.workers.map((worker) => worker.renders().at(-1)!);
      const one = (request: RenderRequest, fresh: [string, RootContent[]][]) =>
        result(request, [request.share!.index === 0 && fresh.length ? 'k0' : null], fresh, { headings: {} });
      t.workers[1].answer(one(asked[1], []));
      t.workers[2].answer(one(asked[2], []));
      expect(t.states).toEqual([]);
      t.clock.advance(PLAIN_TEXT_AFTER_MS);
      expect(t.last().status).toBe('plain');
      t.workers[0].answer(one(asked[0], [['k0', paragraph('all of it')]]));
      expect(t.last().status).toBe('done');
    });

    it('ends only the worker that went silent, and gives its share to the next one with the piece blamed', () => {
      const t = setup(3);
      t.channel.render(long, false);
      t.workers.forEach((worker) => worker.answer({ type: 'ready' }));
      const asked = t.workers.map((worker) => worker.renders().at(-1)!);
      t.workers[1].answer({ type: 'progress', channel: 1, rev: asked[1].rev, piece: 'hostile' });
      t.clock.advance(HARD_LIMIT_MS / 2);
      t.workers[0].answer(share(asked[0], [['k0', paragraph('zero')], ['k3', paragraph('three')]]));
      t.workers[2].answer({ type: 'progress', channel: 1, rev: asked[2].rev, piece: 'long-but-fine' });
      t.clock.advance(HARD_LIMIT_MS / 2);
      t.clock.advance(0);
      expect(t.workers.map((worker) => worker.terminated)).toEqual([false, true, false, false]);
      expect(t.heavy.has('hostile')).toBe(true);
      expect(t.workers[3].renders()).toMatchObject([{ rev: asked[1].rev, reset: true, heavy: ['hostile'], share: { index: 1, count: 3 } }]);
      // The third worker, at work on a long piece, is not blamed for the second one's hang.
      expect(t.workers[2].terminated).toBe(false);
      expect(t.last().status).not.toBe('failed');
      t.workers[3].answer({ type: 'ready' });
      t.workers[3].answer(share(t.workers[3].renders()[0], [['k1', paragraph('one')], ['k4', paragraph('four')]], { limited: true }));
      t.workers[2].answer(share(asked[2], [['k2', paragraph('two')], ['k5', paragraph('five')]]));
      expect(t.last()).toMatchObject({ status: 'done', limited: true });
      expect(t.last().items).toHaveLength(6);
    });
  });
});
