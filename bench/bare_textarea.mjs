#!/usr/bin/env node
// What WebKit's own <textarea> costs per key with a 5 MB note in it, with no script of ours: a page
// holding only a text area styled as the main window's editor (its fonts, size, line height and
// padding), in MiniBrowser under WebKitWebDriver, for each style variant that might spare WebKit
// the layout of the whole text. Per variant, with the caret in the middle of the note:
//   - insertText: one `document.execCommand('insertText')` and the layout it forces, timed in the
//     page, then to the end of the next frame;
//   - key to paint: keys typed through WebDriver's element send-keys (real key events), from the
//     keydown to the end of the first frame after its input event.
// Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/bare_textarea.mjs
// Environment: BENCH_NOTE_BYTES (default 5,000,000), BENCH_KEYS (default 6), BENCH_VARIANTS (a
// comma-separated subset of the names below).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pollUntil, startBrowser } from '../tests/e2e/harness.mjs';
import { reportFigure } from './figures.mjs';
import { largeNoteText } from './notes_generate.mjs';

const NOTE_BYTES = Number(process.env.BENCH_NOTE_BYTES ?? 5_000_000);
const KEYS = Number(process.env.BENCH_KEYS ?? 6);
const LONG = 900000;
const fonts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../ui/node_modules/@fontsource');

const VARIANTS = {
  editor: {},
  'wrap off': { wrap: 'off' },
  'white-space pre': { css: 'white-space:pre' },
  'contain strict': { css: 'contain:strict' },
  'fixed height': { css: 'field-sizing:fixed;height:900px;flex:none' },
  'font features off': { css: 'font-kerning:none;font-variant-ligatures:none;text-rendering:optimizeSpeed' },
  'wrap off, contain strict, features off': {
    wrap: 'off',
    css: 'contain:strict;font-kerning:none;font-variant-ligatures:none;text-rendering:optimizeSpeed',
  },
  monospaced: { css: 'font-family:monospace' },
};

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>
@font-face { font-family: 'Nunito'; font-weight: 500; src: url(${fonts}/nunito/files/nunito-latin-500-normal.woff2) format('woff2'); unicode-range: U+0000-00FF,U+2000-206F; }
@font-face { font-family: 'Noto Sans SC'; font-weight: 400; src: url(${fonts}/noto-sans-sc/files/noto-sans-sc-chinese-simplified-400-normal.woff2) format('woff2'); }
html, body { margin: 0; height: 100%; }
body { display: flex; font-family: 'Nunito', 'Noto Sans SC', sans-serif; }
textarea { font: inherit; font-size: 14px; line-height: 1.85; tab-size: 2; padding: 0 24px 40px; border: 0; outline: 0;
  resize: none; width: 824px; height: 100%; overflow-y: auto; box-sizing: border-box; }
</style></head><body><textarea id="box" spellcheck="false"></textarea></body></html>`;

const SETUP = `
  const box = document.getElementById('box');
  const variant = arguments[1];
  if (variant.wrap) box.setAttribute('wrap', variant.wrap);
  if (variant.css) box.style.cssText += ';' + variant.css;
  box.value = arguments[0];
  const keys = (window.__keys = []);
  box.addEventListener('keydown', (event) => {
    const now = performance.now();
    keys.push({ down: event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now, painted: null });
  }, true);
  box.addEventListener('input', () => {
    const entry = keys[keys.length - 1];
    if (!entry) return;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { entry.painted = performance.now(); };
      channel.port2.postMessage(0);
    });
  }, true);
  box.focus();
  const at = box.value.indexOf('\\n', box.value.length >> 1) + 1;
  box.setSelectionRange(at, at);
  return true;`;

const INSERT = `
  const done = arguments[arguments.length - 1];
  const box = document.getElementById('box');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
  (async () => {
    const layout = [];
    const painted = [];
    for (let i = 0; i < arguments[0]; i += 1) {
      await frame();
      const start = performance.now();
      document.execCommand('insertText', false, 'k');
      void box.scrollHeight;
      layout.push(performance.now() - start);
      await frame();
      painted.push(performance.now() - start);
    }
    done({ layout, painted });
  })();`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

const chosen = process.env.BENCH_VARIANTS ? process.env.BENCH_VARIANTS.split(',') : Object.keys(VARIANTS);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'bare-textarea-'));
const page = path.join(folder, 'page.html');
fs.writeFileSync(page, PAGE);
const note = largeNoteText(NOTE_BYTES);
console.log(`note: ${Buffer.byteLength(note)} bytes, ${note.length} characters`);
const browser = await startBrowser({ name: 'bench-bare-textarea' });
try {
  await browser.command('POST', '/timeouts', { script: LONG });
  for (const name of chosen) {
    const variant = VARIANTS[name];
    if (!variant) throw new Error(`no variant "${name}"`);
    await browser.command('POST', '/url', { url: `file://${page}` }, { timeout: 60000 });
    await browser.command('POST', '/execute/sync', { script: SETUP, args: [note, variant] }, { timeout: LONG });
    const inserted = await browser.command('POST', '/execute/async', { script: INSERT, args: [KEYS] }, { timeout: LONG });
    const box = Object.values(await browser.command('POST', '/element', { using: 'css selector', value: '#box' }))[0];
    // The first keys scroll the caret into view.
    for (let i = 0; i < 3 + KEYS; i += 1) {
      await browser.command('POST', `/element/${box}/value`, { text: 'k' }, { timeout: LONG });
      await sleep(120);
    }
    const entries = await pollUntil(
      async () => {
        const found = await browser.command('POST', '/execute/sync', { script: 'return window.__keys;', args: [] }, { timeout: LONG });
        return found.every((entry) => entry.painted !== null) ? found : null;
      },
      { timeout: LONG, interval: 200, message: 'typed keys were not painted' },
    );
    const keys = entries.slice(3).map((entry) => entry.painted - entry.down);
    const figures = [
      [`bare textarea (${name}): insertText and its layout, median`, median(inserted.layout)],
      [`bare textarea (${name}): insertText to the end of its frame, median`, median(inserted.painted)],
      [`bare textarea (${name}): key to paint, median`, median(keys)],
    ];
    for (const [figure, value] of figures) {
      console.log(`${figure}: ${value.toFixed(1)} ms (load ${load()})`);
      reportFigure({ group: 'main window', figure, value, unit: 'ms', goalMax: figure.includes('key to paint') ? 50 : null });
    }
  }
} finally {
  await browser.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
