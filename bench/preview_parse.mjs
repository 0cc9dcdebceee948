#!/usr/bin/env node
// The preview's Markdown worker engine run in-process on the 5 MB note (no page, no WebKit): what
// the parse itself costs, piece by piece. The engine's TypeScript is bundled once with the
// interface's own bundler (rolldown, from ui/node_modules) into a scratch folder.
//   - pieces, and ms per piece (median, p90, slowest) as the engine renders them;
//   - the first partial answer (the first screen rendered) and the final one, from the request;
//   - the same parse spread over the workers a page would start (each engine in its own thread
//     here), to the first and the last final answer.
// Environment: BENCH_NOTE_BYTES (default 5,000,000), BENCH_POOL (workers for the spread run,
// default the page's own count). For hot spots: node --cpu-prof bench/preview_parse.mjs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { reportFigure } from './figures.mjs';
import { largeNoteText } from './notes_generate.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const NOTE_BYTES = Number(process.env.BENCH_NOTE_BYTES ?? 5_000_000);
const GROUP = 'preview parse';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[sorted.length >> 1] : NaN;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
};

async function bundle() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-preview-parse-'));
  // The entry sits in ui/ so that its imports resolve against ui/node_modules.
  const entry = path.join(ui, `.bench-preview-parse-${process.pid}.ts`);
  fs.writeFileSync(
    entry,
    [
      "export { MarkdownEngine } from './src/markdown/workerEngine';",
      "export { piecesOf, katexOptions } from './src/markdown/pipeline';",
      "export { poolSize } from './src/markdown/pool';",
      "export { default as rehypeKatex } from 'rehype-katex';",
    ].join('\n'),
  );
  try {
    const { build } = await import(pathToFileURL(path.join(ui, 'node_modules/rolldown/dist/index.mjs')).href);
    const file = path.join(scratch, 'engine.mjs');
    await build({ input: entry, cwd: ui, platform: 'node', logLevel: 'warn', output: { file, format: 'esm' } });
    return { scratch, file };
  } finally {
    fs.rmSync(entry, { force: true });
  }
}

// One engine with a host as the worker's: pauses let queued messages in, the clock is real.
const ENGINE_RUN = `
  import { parentPort, workerData } from 'node:worker_threads';
  const E = await import(workerData.engine);
  const timings = [];
  let last = performance.now();
  const engine = new E.MarkdownEngine({
    post: (message) => {
      if (message.type === 'progress') return;
      parentPort.postMessage({ type: message.type, final: message.final, rendered: message.blocks.filter(Boolean).length, at: performance.now() });
    },
    loadKatex: async () => [E.rehypeKatex, E.katexOptions],
    now: () => performance.now(),
    pause: () => new Promise((resolve) => setImmediate(resolve)),
  });
  parentPort.on('message', (request) => engine.receive(request));
  parentPort.postMessage({ type: 'ready' });
`;

/** Runs `count` engines, each taking its share of the pieces; answers their messages in order. */
async function spread(engineFile, text, count) {
  const script = `data:text/javascript,${encodeURIComponent(ENGINE_RUN)}`;
  const workers = Array.from({ length: count }, () => new Worker(new URL(script), { workerData: { engine: pathToFileURL(engineFile).href } }));
  await Promise.all(workers.map((worker) => new Promise((resolve) => worker.once('message', resolve))));
  const started = performance.now();
  const firstPartial = [];
  const finals = [];
  await Promise.all(
    workers.map(
      (worker, index) =>
        new Promise((resolve) => {
          worker.on('message', (message) => {
            // Worker clocks start apart: the time the answer arrives here is the one that counts.
            const at = performance.now() - started;
            if (message.type !== 'result') return;
            if (firstPartial[index] === undefined) firstPartial[index] = at;
            if (message.final) {
              finals[index] = at;
              resolve();
            }
          });
          const share = count > 1 ? { index, count } : undefined;
          worker.postMessage({ type: 'render', channel: 1, rev: 1, text, html: false, heavy: [], share });
        }),
    ),
  );
  await Promise.all(workers.map((worker) => worker.terminate()));
  return { first: Math.min(...firstPartial), last: Math.max(...finals) };
}

const { scratch, file } = await bundle();
try {
  const E = await import(pathToFileURL(file).href);
  const text = largeNoteText(NOTE_BYTES);
  const pieces = E.piecesOf(text, false);
  console.log(`note: ${Buffer.byteLength(text)} bytes, ${text.length} characters, ${pieces.length} pieces (median ${median(pieces.map((p) => p.source.length))} characters)`);

  // One engine in this thread, each piece timed between the engine's looks at the clock.
  const perPiece = [];
  let mark = 0;
  let firstPartial = NaN;
  let started = 0;
  const done = new Promise((resolve) => {
    const engine = new E.MarkdownEngine({
      post: (message) => {
        if (message.type !== 'result') return;
        if (Number.isNaN(firstPartial)) firstPartial = performance.now() - started;
        if (message.final) resolve(performance.now() - started);
      },
      loadKatex: async () => [E.rehypeKatex, E.katexOptions],
      now: () => {
        const now = performance.now();
        if (mark) perPiece.push(now - mark);
        mark = now;
        return now;
      },
      pause: () => new Promise((resolve) => setImmediate(resolve)),
    });
    started = performance.now();
    engine.receive({ type: 'render', channel: 1, rev: 1, text, html: false, heavy: [] });
  });
  const total = await done;
  console.log(`one engine: first answer ${firstPartial.toFixed(0)} ms, complete ${total.toFixed(0)} ms (${((text.length / total) * 1000 / 1e6).toFixed(2)} million characters a second)`);
  // The engine reads its clock a few times per piece: the gaps between reads summed per piece.
  const per = (total / pieces.length);
  console.log(`  about ${per.toFixed(1)} ms per piece; clock gaps median ${median(perPiece).toFixed(2)} ms, p90 ${percentile(perPiece, 90).toFixed(2)} ms, slowest ${Math.max(...perPiece).toFixed(0)} ms`);
  reportFigure({ group: GROUP, figure: '5 MB note: one engine, first answer', value: firstPartial, unit: 'ms' });
  reportFigure({ group: GROUP, figure: '5 MB note: one engine, every piece rendered', value: total, unit: 'ms' });
  reportFigure({ group: GROUP, figure: '5 MB note: one engine, per piece', value: per, unit: 'ms' });

  const count = Number(process.env.BENCH_POOL ?? E.poolSize(os.cpus().length));
  if (count > 1) {
    const pooled = await spread(file, text, count);
    console.log(`${count} engines in threads, pieces shared: first answer ${pooled.first.toFixed(0)} ms, complete ${pooled.last.toFixed(0)} ms`);
    reportFigure({ group: GROUP, figure: `5 MB note: ${count} engines, first answer`, value: pooled.first, unit: 'ms' });
    reportFigure({ group: GROUP, figure: `5 MB note: ${count} engines, every piece rendered`, value: pooled.last, unit: 'ms' });
  }
  console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
