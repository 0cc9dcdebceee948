#!/usr/bin/env node
// Screen capture in the real application, on X screens of 1280x1024 and 3840x2160 that this
// program starts itself (Xvfb, no window manager), each painted with a synthetic UI-like and then
// photo-like desktop:
//   - bench_capture --display-only: the bare XShmGetImage of the screen (the floor) and the whole
//     grab with its PNG encoding, ms and bytes;
//   - the capture shortcut (Alt+Q) typed through XTest to the capture window mapped, median of
//     BENCH_RUNS (default 20), beside the bare grab of the same screen;
// and on the 3840x2160 screen, with the photo-like desktop:
//   - the core's peak resident memory over one whole 4K session (shortcut, stage, PNG export,
//     end) in an application that has done nothing else, beside its resident memory before it,
//     and over the sixth such session;
//   - the session's 4K screen.png read by the capture page through the asset scheme, beside
//     reading the file in this program;
//   - stage_capture_png of the session's 4K screen.png from the capture page (in 1 MiB pieces, as
//     the interface sends long raw bodies), and the longest
//     time the application's main loop took to answer a _NET_WM_PING meanwhile (GDK answers it on
//     the main thread), beside the longest answer while idle; the same body sent to a session
//     that does not exist shows what the way of the body alone costs;
//   - export_capture_html of 8 and 48 MiB from the main window's page on the large-payload path,
//     beside a plain write + fsync of the same bytes.
// Every figure goes to the one-run table (figures.mjs) as group "screen capture". Run it in a
// session bus of its own:
//   cmake --build build --target velm-jotleaf bench_capture bench_capture_x11
//   dbus-run-session -- node bench/capture_app_bench.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (20), BENCH_SIZES
// ("1280x1024,3840x2160").
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BINARY, pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';

const BUILD = path.dirname(BINARY);
const PROBE = path.join(BUILD, 'bench', 'bench_capture_x11');
const CORE_BENCH = path.join(BUILD, 'bench', 'bench_capture');
const RUNS = Number(process.env.BENCH_RUNS ?? 20);
const SIZES = (process.env.BENCH_SIZES ?? '1280x1024,3840x2160').split(',');
const GOALS = { '1280x1024': 400, '3840x2160': 1000 };
const GROUP = 'screen capture';
const TITLE = 'Screen capture';
const CONFIG = {
  globalShortcut: 'Ctrl+Alt+N',
  closeToTray: false,
  autostart: false,
  defaultViewMode: 'split',
  captureShortcut: 'Alt+Q',
  toggleVisibilityShortcut: 'Ctrl+Alt+H',
  locale: 'en-US',
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function figure(name, value, unit, extra = {}) {
  reportFigure({ group: GROUP, figure: name, value, unit, ...extra });
}

function probe(...args) {
  const run = spawnSync(PROBE, args, { encoding: 'utf8', timeout: 60000 });
  if (run.status !== 0) throw new Error(`bench_capture_x11 ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

/** An X server of this size, no window manager; DISPLAY points at it until stop(). */
async function startScreen(size) {
  const [width, height] = size.split('x').map(Number);
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let number = '';
  server.stdio[3].on('data', (d) => (number += d));
  await pollUntil(() => number.includes('\n') || server.exitCode !== null, { timeout: 20000, message: 'Xvfb did not start' });
  if (server.exitCode !== null) throw new Error('Xvfb ended');
  process.env.DISPLAY = `:${number.trim()}`;
  return {
    width,
    height,
    stop: () =>
      new Promise((resolve) => {
        server.on('close', resolve);
        server.kill('SIGTERM');
      }),
  };
}

const capturesDir = (app) => app.home.path('share/com.velm.jotleaf/captures');
const sessions = (app) => (fs.existsSync(capturesDir(app)) ? fs.readdirSync(capturesDir(app)) : []);

function kib(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
}

/**
 * The capture shortcut, then the capture window's page once it shows the session's picture. The
 * window waits loaded before a capture, so it is found at once: what is measured in it must wait
 * until the page has its session and is shown, as a user's own actions do.
 */
async function openCaptureWindow(app) {
  probe('press', TITLE, 'Alt_L', 'q');
  await app.switchToLabel('capture', { timeout: 30000 });
  await pollUntil(
    () =>
      app.execute(
        "return !!document.querySelector('.capture-selection-help') && !!new URLSearchParams(location.search).get('sessionId');",
      ),
    { timeout: 30000, message: 'the capture page did not show its session' },
  );
}

/** The shortcut to the window mapped, once; the session is ended again before it answers. */
async function shortcutOnce(app) {
  const out = probe('press', TITLE, 'Alt_L', 'q');
  const ms = Number(out.match(/mapped (\S+)/)[1]);
  const [id] = sessions(app);
  const ended = await app.invoke('cancel_capture', { sessionId: id });
  if (!ended.ok) throw new Error(JSON.stringify(ended.error));
  await pollUntil(() => sessions(app).length === 0, { timeout: 15000, message: 'the session stayed' });
  return { ms, id };
}

// The core's timing lines ("stage: 12.345 ms") and the capture page's marks ("page mark=12ms",
// written to the console, which VELM_WEB_CONSOLE sends to standard output).
function timingLines(text) {
  const stages = {};
  for (const [, stage, ms] of text.matchAll(/\[capture-timing\] (\S+): (\S+) ms/g)) (stages[stage] ??= []).push(Number(ms));
  for (const [, mark, ms] of text.matchAll(/\[capture-timing\] (\S+)=(\d+)ms/g)) (stages[`page ${mark}`] ??= []).push(Number(ms));
  return stages;
}

/** Pings the main loop until stop(); answers {pings, longest, median} in ms. */
async function pingMainLoop(pid) {
  const child = spawn(PROBE, ['ping', String(pid)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => child.on('close', resolve));
  await pollUntil(() => out.includes('ready') || child.exitCode !== null, { timeout: 15000, message: 'the main loop never answered a ping' });
  if (!out.includes('ready')) throw new Error(out);
  return {
    async stop() {
      child.stdin.end();
      await exited;
      const m = out.match(/pings (\d+) longest (\S+) median (\S+)/);
      if (!m) throw new Error(out);
      return { pings: Number(m[1]), longest: Number(m[2]), median: Number(m[3]) };
    },
  };
}

// In the capture page: the session's own screen.png read back and staged, timed to the answer.
const STAGE_SCRIPT = `
  const session = new URLSearchParams(location.search).get('sessionId');
  const handler = window.webkit.messageHandlers.velm;
  const view = JSON.parse(await handler.postMessage(JSON.stringify({ cmd: 'load_capture_session', args: { sessionId: session } }))).value;
  const bytes = new Uint8Array(await (await fetch('asset://localhost/' + encodeURIComponent(view.imagePath))).arrayBuffer());
  const start = performance.now();
  // As the interface sends a long raw body: the body call "{}" + the bytes, in 1 MiB pieces.
  const body = new Uint8Array(2 + bytes.length);
  body.set([123, 125]);
  body.set(bytes, 2);
  const headers = { 'content-type': 'application/octet-stream', 'x-capture-session': args[0] ?? session,
    'x-velm-call': 'raw', 'x-velm-parts': '2,body:' + bytes.length };
  const upload = Math.floor(Math.random() * 1e9);
  let answer = '';
  for (let at = 0; at < body.length; at += 1 << 20) {
    answer = await (await fetch('app://localhost/ipc/stage_capture_png', { method: 'POST', body: body.subarray(at, at + (1 << 20)),
      headers: { ...headers, 'x-velm-piece': upload + ':' + at } })).text();
    if (answer !== '{"ok":true,"piece":true}') break;
  }
  return { ms: performance.now() - start, bytes: bytes.length, answer, session };`;

// In the capture page: the session's screen.png read through the asset scheme, as the page reads
// its picture, timed from the request to the last byte.
const FETCH_SCRIPT = `
  const session = new URLSearchParams(location.search).get('sessionId');
  const handler = window.webkit.messageHandlers.velm;
  const view = JSON.parse(await handler.postMessage(JSON.stringify({ cmd: 'load_capture_session', args: { sessionId: session } }))).value;
  const times = [];
  let bytes = 0;
  for (let i = 0; i < 5; i += 1) {
    const start = performance.now();
    bytes = (await (await fetch('asset://localhost/' + encodeURIComponent(view.imagePath) + '?read=' + i)).arrayBuffer()).byteLength;
    times.push(performance.now() - start);
  }
  return { times, bytes, imagePath: view.imagePath, session };`;

async function assetRead(app) {
  await openCaptureWindow(app);
  const read = await app.executeAsync(FETCH_SCRIPT);
  const floor = median(
    [0, 1, 2, 3, 4].map(() => {
      const start = performance.now();
      fs.readFileSync(read.imagePath);
      return performance.now() - start;
    }),
  );
  await app.switchToLabel('main');
  await app.invoke('cancel_capture', { sessionId: read.session });
  await pollUntil(() => sessions(app).length === 0, { timeout: 15000, message: 'the session stayed' });
  return { ms: median(read.times), times: read.times, bytes: read.bytes, floor };
}

// In the main page: a page of the given size sent the way the page sends large calls.
const EXPORT_SCRIPT = `
  const [filePath, size] = args;
  const html = '<!doctype html>' + 'x'.repeat(size - 15);
  const start = performance.now();
  const json = new TextEncoder().encode(JSON.stringify({ filePath, html }));
  const answer = await (await fetch('app://localhost/ipc/export_capture_html', { method: 'POST', body: json,
    headers: { 'content-type': 'application/octet-stream', 'x-velm-call': 'json', 'x-velm-parts': String(json.byteLength) } })).text();
  return { ms: performance.now() - start, answer };`;

function plainWriteMs(file, size) {
  const bytes = Buffer.alloc(size, 'x');
  const start = performance.now();
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  return performance.now() - start;
}

async function stageAndPause(app) {
  const pid = app.appPid();
  const idle = await pingMainLoop(pid);
  await pause(1500);
  const quiet = await idle.stop();
  const runs = [];
  const refusedRuns = [];
  for (let i = 0; i < 5; i += 1) {
    // As a user's captures are seconds apart: the waiting capture window has been built again.
    await pause(3000);
    await openCaptureWindow(app);
    // The same body to a session that does not exist: the core refuses it before any check, so
    // what remains is the way of the body from the page to the core.
    const carried = await pingMainLoop(pid);
    const refused = await app.executeAsync(STAGE_SCRIPT, '00000000-0000-4000-8000-000000000000');
    refusedRuns.push({ ms: refused.ms, pause: (await carried.stop()).longest });
    const ping = await pingMainLoop(pid);
    const staged = await app.executeAsync(STAGE_SCRIPT, null);
    const busy = await ping.stop();
    if (!JSON.parse(staged.answer).ok) throw new Error(staged.answer);
    runs.push({ ...staged, pause: busy.longest, pings: busy.pings });
    await app.switchToLabel('main');
    await app.invoke('cancel_capture', { sessionId: staged.session });
    await pollUntil(() => sessions(app).length === 0, { timeout: 15000, message: 'the session stayed' });
  }
  return { quiet, runs, refusedRuns };
}

async function exportHtml(app) {
  const folder = app.home.path('exports');
  fs.mkdirSync(folder, { recursive: true });
  const results = [];
  for (const mib of [8, 48]) {
    const size = mib * 1024 * 1024;
    const ms = [];
    for (let i = 0; i < 3; i += 1) {
      const done = await app.executeAsync(EXPORT_SCRIPT, path.join(folder, `page-${mib}.html`), size);
      if (!JSON.parse(done.answer).ok) throw new Error(done.answer.slice(0, 300));
      ms.push(done.ms);
    }
    const floor = median([0, 1, 2].map(() => plainWriteMs(path.join(folder, `plain-${mib}.html`), size)));
    results.push({ mib, ms: median(ms), floor });
  }
  return results;
}

async function sessionMemory(app) {
  const pid = app.appPid();
  const before = kib(pid, 'VmRSS');
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak starts again from here
  await openCaptureWindow(app);
  const staged = await app.executeAsync(STAGE_SCRIPT);
  const target = app.home.path('exports/session.png');
  await app.invoke('export_capture_png', { sessionId: staged.session, filePath: target });
  await app.switchToLabel('main');
  await app.invoke('cancel_capture', { sessionId: staged.session });
  await pollUntil(() => sessions(app).length === 0, { timeout: 15000, message: 'the session stayed' });
  return { before, peak: kib(pid, 'VmHWM') };
}

async function onScreen(size) {
  const screen = await startScreen(size);
  try {
    const core = spawnSync(CORE_BENCH, ['--display-only'], { encoding: 'utf8', timeout: 300000, env: process.env });
    process.stdout.write(core.stdout);
    const floorMs = Number(probe('floor', '9').match(/floor (\S+)/)[1]);
    console.log(`${size}: bare XShmGetImage of the screen ${floorMs.toFixed(1)} ms (floor)`);
    if (size === '3840x2160') {
      // Memory first, in an application that has done nothing else yet.
      probe('paint', 'photo');
      const app = await startApp({ name: 'bench_capture_memory', files: { 'config/velm-jotleaf/config.json': CONFIG } });
      try {
        await app.switchToLabel('main');
        const memory = await sessionMemory(app);
        const later = [];
        for (let i = 0; i < 5; i += 1) later.push((await sessionMemory(app)).peak);
        console.log(
          `core peak RSS over the first 4K session: ${(memory.peak / 1024).toFixed(1)} MiB (before it ` +
            `${(memory.before / 1024).toFixed(1)} MiB; the raw picture alone is ${((screen.width * screen.height * 4) / 1048576).toFixed(1)} MiB); ` +
            `over the next five: ${later.map((k) => (k / 1024).toFixed(1)).join(', ')} MiB`,
        );
        figure('core peak RSS of a 4K session', memory.peak / 1024, 'MiB', { floor: memory.before / 1024, floorName: 'core RSS before the session' });
        figure('core peak RSS of the sixth 4K session', later.at(-1) / 1024, 'MiB', { floor: memory.before / 1024, floorName: 'core RSS before the first session' });
      } finally {
        await app.stop();
      }
    }
    for (const kind of ['ui', 'photo']) {
      probe('paint', kind);
      process.env.VELM_CAPTURE_TIMING = '1';
      process.env.VELM_WEB_CONSOLE = '1';
      const app = await startApp({ name: `bench_capture_${size}`, files: { 'config/velm-jotleaf/config.json': CONFIG } });
      try {
        await app.switchToLabel('main');
        // The first session may come before the capture window waits loaded (a few seconds after
        // start-up); it is not counted.
        await shortcutOnce(app);
        await pause(4500);
        const shown = [];
        const logBefore = app.output().length;
        for (let run = 0; run < RUNS; run += 1) {
          // A capture window waits loaded for the next capture: its page is given the time to load
          // again after the last session closed its window, as a user's captures are seconds apart.
          await pause(2500);
          shown.push((await shortcutOnce(app)).ms);
        }
        const stages = timingLines(app.output().slice(logBefore));
        const ms = median(shown);
        const goal = GOALS[size];
        console.log(
          `${size} ${kind}-like: shortcut to capture window mapped ${ms.toFixed(1)} ms (median of ${RUNS}, ` +
            `range ${Math.min(...shown).toFixed(0)}-${Math.max(...shown).toFixed(0)}; goal ${goal} ms${ms <= goal ? '' : ', MISSED'})`,
        );
        for (const [stage, values] of Object.entries(stages)) console.log(`    ${stage}: median ${median(values).toFixed(1)} ms`);
        figure(`shortcut to capture window shown, ${size} ${kind}-like (median of ${RUNS})`, ms, 'ms', {
          floor: floorMs,
          floorName: 'bare XShmGetImage of the screen',
          goalMax: goal,
        });

        if (size === '3840x2160' && kind === 'photo') {
          const read = await assetRead(app);
          console.log(
            `the 4K screen.png (${read.bytes} bytes) read by the capture page through the asset scheme: ${read.ms.toFixed(1)} ms ` +
              `(median of 5: ${read.times.map((t) => t.toFixed(0)).join(', ')}; reading the file here ${read.floor.toFixed(1)} ms)`,
          );
          figure('4K screen.png read by the capture page through the asset scheme', read.ms, 'ms', { floor: read.floor, floorName: 'reading the file in the bench' });

          const { quiet, runs, refusedRuns } = await stageAndPause(app);
          const stageMs = median(runs.map((r) => r.ms));
          const longest = Math.max(...runs.map((r) => r.pause));
          console.log(
            `stage_capture_png of the 4K screen.png (${runs[0].bytes} bytes) from the capture page: ${stageMs.toFixed(1)} ms ` +
              `(median of ${runs.length}); main loop's longest answer meanwhile ${longest.toFixed(1)} ms ` +
              `(${runs.map((r) => r.pause.toFixed(1)).join(', ')}; goal 50 ms), idle ${quiet.longest.toFixed(1)} ms`,
          );
          figure('stage_capture_png of a 4K PNG, page to answer', stageMs, 'ms', { floor: floorMs, floorName: 'bare XShmGetImage of the screen' });
          figure('main thread longest pause during stage_capture_png of a 4K PNG', longest, 'ms', {
            floor: quiet.longest,
            floorName: 'longest ping answer while idle',
            goalMax: 50,
          });
          const carriedMs = median(refusedRuns.map((r) => r.ms));
          const carriedPause = Math.max(...refusedRuns.map((r) => r.pause));
          console.log(
            `the same body to a session that does not exist (refused at once): ${carriedMs.toFixed(1)} ms, ` +
              `main loop's longest answer ${carriedPause.toFixed(1)} ms (${refusedRuns.map((r) => r.pause.toFixed(1)).join(', ')})`,
          );
          figure('main thread longest pause while a 4K PNG body reaches a refusing stage_capture_png', carriedPause, 'ms', {
            floor: quiet.longest,
            floorName: 'longest ping answer while idle',
          });

          for (const { mib, ms: exportMs, floor } of await exportHtml(app)) {
            console.log(`export_capture_html of ${mib} MiB from the page: ${exportMs.toFixed(1)} ms (plain write + fsync ${floor.toFixed(1)} ms)`);
            figure(`export_capture_html of ${mib} MiB, page to answer`, exportMs, 'ms', { floor, floorName: 'write + fsync of the same bytes' });
          }

        }
      } finally {
        await app.stop();
      }
    }
  } finally {
    await screen.stop();
  }
}

async function main() {
  if (!fs.existsSync(PROBE) || !fs.existsSync(CORE_BENCH)) throw new Error('build bench_capture and bench_capture_x11 first');
  console.log(`screen capture in the application (${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)})`);
  for (const size of SIZES) await onScreen(size);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
