#!/usr/bin/env node
// Document figures in the real application, driven the way the end-to-end harness drives it, each
// with the core's peak resident memory during that step (VmHWM, reset before the step):
//   - import of a 100-page text PDF and of a 50-page DOCX with 20 pictures (through the import
//     button, from the click to the note stored);
//   - a legacy DOC conversion (document_convert_legacy_doc, LibreOffice included);
//   - a 20-page PDF export (document_export_pdf);
//   - a byte-list round trip of 16 and 64 MiB (document_write_file, then document_read_file),
//     on the large-payload path as the page sends and receives them;
//   - hostile documents through the import button (small files that inflate or decode to far
//     more than the import takes: pictures, soft masks, streams and shared page contents), each
//     with the peak resident memory of the core and of the web process beside their figures just
//     before, and the longest the main window's page went without running its timers; then the
//     heavy documents within the limits (a 12 MiB DOCX body, one 15.5 MB paragraph), to their note
//     and on to the pad that opens on it showing its start (the pads share the main window's web
//     process, so its timers see their work too).
// Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/documents_bench.mjs
// Options: --hostile-only (the hostile and heavy documents and the pictures), --heavy-only (the heavy
// documents alone), --bytes-only (the byte-list round trips alone). Environment: VELM_BINARY
// (default build/velm-jotleaf).
import fs from 'node:fs';
import path from 'node:path';
import { pollUntil, startApp } from '../tests/e2e/harness.mjs';
import { heavyDocuments, hostileDocuments, importedPadShows, libreOfficeConvert, solidPng } from '../tests/e2e/documents_fixtures.mjs';
import { configFile } from '../tests/e2e/main_window_helpers.mjs';
import { LINKED, icon, useBomb, wrappedPng } from '../tests/e2e/pictures_fixtures.mjs';
import { reportFigure } from './figures.mjs';

const GROUP = 'documents: import and export';

const mib = (kib) => (kib / 1024).toFixed(0);

function resetPeak(pid) {
  try {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  } catch {
    // Without the right to reset, the figure is the peak since start.
  }
}
function statusKib(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
}
const peakKib = (pid) => statusKib(pid, 'VmHWM');

// The web process of the application's windows: the WebKit web process below it.
function webProcessPid(root) {
  const below = (pid) =>
    fs
      .readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name))
      .filter((name) => {
        try {
          return fs.readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1] === String(pid);
        } catch {
          return false;
        }
      })
      .map(Number);
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    for (const child of below(pid)) {
      try {
        if (fs.readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) return child;
      } catch {
        // gone meanwhile
      }
      queue.push(child);
    }
  }
  return null;
}

function flatOdt(file, { pages, images }) {
  const NS =
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" ' +
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" ' +
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"';
  const para = '这是一段用于基准测试的正文。The quick brown fox jumps over the lazy dog. ';
  let body = '';
  const picture = solidPng(400, 300, [40, 120, 200]).toString('base64');
  for (let page = 0; page < pages; page += 1) {
    body += `<text:h text:outline-level="2">第 ${page + 1} 页</text:h>`;
    for (let p = 0; p < 6; p += 1) body += `<text:p>${para.repeat(4)}</text:p>`;
    if (page < images) {
      body += `<text:p><draw:frame draw:name="p${page}" text:anchor-type="as-char" svg:width="8cm" svg:height="6cm"><draw:image><office:binary-data>${picture}</office:binary-data></draw:image></draw:frame></text:p>`;
    }
    body += '<text:p text:style-name="Break"/>';
  }
  const styles =
    '<office:automatic-styles><style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-after="page"/></style:style></office:automatic-styles>';
  fs.writeFileSync(
    file,
    `<?xml version="1.0" encoding="UTF-8"?><office:document ${NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">${styles}<office:body><office:text>${body}</office:text></office:body></office:document>`,
  );
}

// Split view with autosave, so that the picture steps see the preview of what they type.
const app = await startApp({ name: 'documents-bench', files: configFile({ noteAutoSave: true, defaultViewMode: 'split' }) });
const pid = app.appPid();
const fixtures = path.join(app.home.root, 'bench');
fs.mkdirSync(fixtures);
const rows = [];
// `payloadMib` names a step that carries a byte list: its peak is judged against the payload.
// The peak is the whole process's (GTK, WebKit's side of every window, the note library): what the
// step holds of a payload is its rise over the resident memory the step started with.
async function step(label, run, { payloadMib = null } = {}) {
  resetPeak(pid);
  const start = statusKib(pid, 'VmRSS');
  const started = performance.now();
  await run();
  const ms = performance.now() - started;
  const peak = peakKib(pid);
  rows.push({ label, ms, peak });
  console.log(`${label}: ${ms.toFixed(0)} ms, core peak RSS ${mib(peak)} MiB (${mib(peak - start)} MiB over its start)`);
  reportFigure({ group: GROUP, figure: label, value: ms, unit: 'ms' });
  reportFigure({
    group: GROUP,
    figure: `${label}, core peak RSS`,
    value: peak / 1024,
    unit: 'MiB',
    ...(payloadMib ? { floor: start / 1024, floorName: 'core RSS at the start of the step' } : {}),
  });
  if (payloadMib) {
    reportFigure({
      group: GROUP,
      figure: `${label}, core peak RSS over its start`,
      value: Math.max(0, peak - start) / 1024,
      unit: 'MiB',
      floor: payloadMib,
      floorName: 'the payload',
      goalRatio: 3,
    });
  }
}

async function importThroughButton(file) {
  const before = (await app.invoke('notes_list')).value.length;
  await app.execute(
    `const h = window.webkit.messageHandlers.velm; window.__velmPatchedHandler = h;
     window.__velmReal ??= h.postMessage.bind(h); const p = arguments[0];
     h.postMessage = (m) => JSON.parse(m).cmd === 'plugin:dialog|open' ? Promise.resolve(JSON.stringify({ ok: true, value: [p] })) : window.__velmReal(m);
     return true;`,
    file,
  );
  await app.click('[data-testid="import-files"]');
  await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, { timeout: 300000, interval: 50 });
}

// A large-payload call as the page's bridge sends it (`postBody` in ui/src/shell/ipc.ts): the JSON
// text, then the byte list, in POSTs of 1 MiB marked as pieces of one upload, with an answer id, so
// that a bytes answer comes back as base64 parts in data-only scripts, decoded into one buffer. One
// POST of 64 MiB, or a 64 MiB response body, is WebKit's slow path, which the page never takes.
async function bodyCall(cmd, args, bytesKey, size) {
  return app.executeAsync(
    `const [cmd, callArgs, key, size] = args;
     const PIECE = 1024 * 1024;
     const bytes = new Uint8Array(size); for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
     const json = new TextEncoder().encode(JSON.stringify(callArgs));
     const body = new Uint8Array(json.length + (key ? size : 0)); body.set(json, 0); if (key) body.set(bytes, json.length);
     const parts = key ? json.length + ',' + key + ':' + size : String(json.length);
     window.__benchAnswers ??= new Map();
     window.__benchUpload = (window.__benchUpload ?? 0) + 1;
     const id = 2 ** 52 + window.__benchUpload;
     const ipc = window.__VELM_IPC__;
     if (!ipc.__benchWrapped) {
       const pageAnswerValue = ipc.answerValue;
       ipc.answerValue = (message) => {
         const slot = window.__benchAnswers.get(message.id);
         if (!slot) return pageAnswerValue(message);
         if ('envelope' in message) return slot.resolve(JSON.stringify(message.envelope));
         slot.bytes ??= new Uint8Array(message.total);
         const target = slot.bytes.subarray(message.at);
         if (typeof target.setFromBase64 === 'function') slot.filled = (slot.filled ?? 0) + target.setFromBase64(message.base64).written;
         else { const b = atob(message.base64); for (let i = 0; i < b.length; i++) target[i] = b.charCodeAt(i); slot.filled = (slot.filled ?? 0) + b.length; }
         if (slot.filled >= message.total) slot.resolve(slot.bytes);
       };
       ipc.__benchWrapped = true;
     }
     const byCall = new Promise((resolve) => window.__benchAnswers.set(id, { resolve }));
     const headers = { 'content-type': 'application/octet-stream', 'x-velm-call': 'json', 'x-velm-parts': parts, 'x-velm-answer': String(id) };
     const post = (piece, extra) => fetch('app://localhost/ipc/' + cmd, { method: 'POST', body: piece, headers: { ...headers, ...extra } });
     let response;
     if (body.length <= PIECE) response = await post(body, {});
     else for (let at = 0; ; at += PIECE) {
       const end = Math.min(at + PIECE, body.length);
       response = await post(body.subarray(at, end), { 'x-velm-piece': window.__benchUpload + ':' + at });
       if (end === body.length) break;
       const text = await response.text();
       if (text !== '{"ok":true,"piece":true}') return 'piece answered ' + text.slice(0, 200);
     }
     const type = response.headers.get('content-type') || '';
     if (type.startsWith('application/octet-stream')) return type + ' ' + (await response.arrayBuffer()).byteLength;
     const text = await response.text();
     if (text !== '{"ok":true,"byCall":true}') { window.__benchAnswers.delete(id); return type + ' ' + text.slice(0, 200); }
     const answer = await byCall;
     window.__benchAnswers.delete(id);
     return typeof answer === 'string' ? 'application/json ' + answer.slice(0, 200) : 'application/octet-stream ' + answer.byteLength;`,
    cmd,
    args,
    bytesKey,
    size,
  );
}

// Each hostile document alone: toasts and the page's longest timer gap are watched in the page.
// A heavy document within the limits (`imports`) is timed to its note in the list instead.
async function hostileStep(document, { imports = false } = {}) {
  const web = webProcessPid(pid);
  await app.execute(
    `if (!window.__benchLag) {
       window.__benchLag = { last: performance.now(), longest: 0, gaps: [] };
       setInterval(() => {
         const lag = window.__benchLag; const now = performance.now(); const gap = now - lag.last;
         lag.longest = Math.max(lag.longest, gap); if (gap > 50) lag.gaps.push([lag.last, gap]); lag.last = now;
       }, 10);
       window.__benchToasts = [];
       new MutationObserver(() => { for (const el of document.querySelectorAll('[role="alert"] .toast-message')) if (!el.dataset.benchSeen) { el.dataset.benchSeen = '1'; window.__benchToasts.push(el.textContent); } })
         .observe(document.body, { childList: true, subtree: true, characterData: true });
     }
     return true;`,
  );
  // Idle: the windows settled, nothing imported yet; the page's longest timer gap at rest meanwhile.
  await app.execute(`window.__benchLag.longest = 0; window.__benchLag.last = performance.now(); return true;`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const idleGap = await app.execute('return window.__benchLag.longest;');
  const idleCore = statusKib(pid, 'VmRSS');
  const idleWeb = web ? statusKib(web, 'VmRSS') : 0;
  resetPeak(pid);
  if (web) resetPeak(web);
  const pageStart = await app.execute(
    `window.__benchToasts.length = 0; window.__benchLag.longest = 0; window.__benchLag.gaps = []; window.__benchLag.last = performance.now(); return performance.now();`,
  );
  let pageStored = NaN;
  await app.execute(
    `const h = window.webkit.messageHandlers.velm; window.__velmReal ??= h.postMessage.bind(h); const p = arguments[0];
     h.postMessage = (m) => JSON.parse(m).cmd === 'plugin:dialog|open' ? Promise.resolve(JSON.stringify({ ok: true, value: [p] })) : window.__velmReal(m);
     return true;`,
    document.file,
  );
  const notesBefore = imports ? (await app.invoke('notes_list')).value.length : 0;
  const started = performance.now();
  await app.click('[data-testid="import-files"]');
  const toasts = await pollUntil(
    async () => {
      const texts = await app.execute('return window.__benchToasts;');
      if (texts.length) return texts;
      if (imports && (await app.invoke('notes_list')).value.length > notesBefore) {
        pageStored = await app.execute('return performance.now();');
        return [];
      }
      return null;
    },
    { timeout: 300000, interval: 50 },
  );
  const ms = performance.now() - started;
  let padMs = NaN;
  if (imports && toasts.length === 0) {
    await importedPadShows(app, document.markdown().slice(0, 32), { timeout: 300000 });
    padMs = performance.now() - started;
  }
  const longest = await app.execute('return window.__benchLag.longest;');
  // The import's own stalls are those begun before its pad is asked to open (the page marks it); the
  // pad's first render, in the same web process, comes after.
  const padAsked = imports
    ? await app.execute(`const marks = performance.getEntriesByName('import-note-pad-asked'); performance.clearMarks('import-note-pad-asked'); return marks.length ? marks[marks.length - 1].startTime : null;`)
    : null;
  const gapList = await app.execute('return window.__benchLag.gaps;');
  const importLongest = padAsked === null ? NaN : Math.max(0, ...gapList.filter(([at]) => at < padAsked).map(([, gap]) => gap));
  const gaps = gapList.map(([at, gap]) => `${(at - pageStart).toFixed(0)}+${gap.toFixed(0)}`);
  if (imports) {
    console.log(
      `  ${document.name}: gaps over 50 ms (ms from the click + gap): ${gaps.join(', ') || 'none'}; ` +
        `note seen stored at ${(pageStored - pageStart).toFixed(0)}, pad asked to open at ${padAsked === null ? '?' : (padAsked - pageStart).toFixed(0)}`,
    );
  }
  const core = peakKib(pid);
  const webPeak = web ? peakKib(web) : 0;
  const refused = imports ? toasts.length === 0 : toasts.includes(`${document.name}：${document.message}`);
  const kib = (document.bytes / 1024).toFixed(0);
  const verdict = imports ? (refused ? 'imported' : `NOT imported: ${JSON.stringify(toasts)}`) : refused ? 'refused' : `NOT refused as expected: ${JSON.stringify(toasts)}`;
  console.log(
    `${imports ? 'heavy' : 'hostile'} ${document.name} (${kib} KiB): ${verdict} in ${ms.toFixed(0)} ms; ` +
      `core peak ${mib(core)} MiB (idle ${mib(idleCore)}), web process peak ${mib(webPeak)} MiB (idle ${mib(idleWeb)}), ` +
      `${imports ? `its pad showing it at ${padMs.toFixed(0)} ms, ` : ''}longest page timer gap ${longest.toFixed(0)} ms` +
      `${imports ? ` (${importLongest.toFixed(0)} ms until its pad is asked to open)` : ''}; at rest ${idleGap.toFixed(0)} ms`,
  );
  const label = `${imports ? 'heavy' : 'hostile'} ${document.name}`;
  reportFigure({
    group: GROUP,
    figure: `${label}, time to the ${imports ? 'note' : 'refusal'}`,
    value: refused ? ms : NaN,
    unit: 'ms',
    goalMax: imports ? null : 2000,
  });
  if (imports) reportFigure({ group: GROUP, figure: `${label}, time to its pad showing it`, value: padMs, unit: 'ms' });
  for (const [who, peak, idle] of [
    ['core', core, idleCore],
    ['web process', webPeak, idleWeb],
  ]) {
    reportFigure({
      group: GROUP,
      figure: `${label}, ${who} peak RSS`,
      value: peak / 1024,
      unit: 'MiB',
      floor: idle / 1024,
      floorName: `${who} idle RSS`,
      goalMax: idle / 1024 + 512,
    });
  }
  const atRest = { floor: idleGap, floorName: 'the page at rest' };
  reportFigure({ group: GROUP, figure: `${label}, longest main-window timer gap`, value: longest, unit: 'ms', goalMax: 100, ...atRest });
  if (imports) {
    reportFigure({ group: GROUP, figure: `${label}, longest main-window timer gap until its pad opens`, value: importLongest, unit: 'ms', goalMax: 100, ...atRest });
  }
}

// One measured step of the picture cases: peaks of the core and of the web process from just before.
async function pictureStep(label, run) {
  const web = webProcessPid(pid);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const idleCore = statusKib(pid, 'VmRSS');
  const idleWeb = web ? statusKib(web, 'VmRSS') : 0;
  resetPeak(pid);
  if (web) resetPeak(web);
  const started = performance.now();
  const outcome = await run();
  const ms = performance.now() - started;
  const core = peakKib(pid);
  const webPeak = web ? peakKib(web) : 0;
  console.log(`picture ${label}: ${outcome} in ${ms.toFixed(0)} ms; core peak ${mib(core)} MiB (idle ${mib(idleCore)}), web process peak ${mib(webPeak)} MiB (idle ${mib(idleWeb)})`);
  reportFigure({ group: GROUP, figure: `picture ${label}, time`, value: outcome.startsWith('NOT') ? NaN : ms, unit: 'ms', goalMax: 2000 });
  for (const [who, peak, idle] of [
    ['core', core, idleCore],
    ['web process', webPeak, idleWeb],
  ]) {
    reportFigure({ group: GROUP, figure: `picture ${label}, ${who} peak RSS`, value: peak / 1024, unit: 'MiB', floor: idle / 1024, floorName: `${who} idle RSS`, goalMax: idle / 1024 + 512 });
  }
}

// Hostile pictures pasted into a note, then linked from the data folder and the note opened again.
async function pictureSteps() {
  await app.click('[data-testid="new-note"]');
  const selected = () => app.execute(`return document.querySelector('[data-testid="note-row"][data-selected]')?.dataset.noteId ?? null;`);
  const noteId = await pollUntil(selected, { timeout: 10000 });
  await app.execute(
    `window.__benchToasts ??= [];
     if (!window.__benchToastsWatched) {
       window.__benchToastsWatched = true;
       new MutationObserver(() => { for (const el of document.querySelectorAll('[role="alert"] .toast-message')) if (!el.dataset.benchSeen) { el.dataset.benchSeen = '1'; window.__benchToasts.push(el.textContent); } })
         .observe(document.body, { childList: true, subtree: true, characterData: true });
     }
     return true;`,
  );
  const pastes = [
    ['pasted SVG of a billion uses', useBomb(), 'image/svg+xml'],
    ['pasted SVG wrapping 20000 x 20000', wrappedPng(), 'image/svg+xml'],
    ['pasted icon bytes as PNG', icon(), 'image/png'],
  ];
  for (const [label, bytes, type] of pastes) {
    await pictureStep(label, async () => {
      await app.execute(
        `window.__benchToasts.length = 0;
         const box = document.querySelector('[data-testid="note-editor"]');
         box.focus();
         const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
         const data = new DataTransfer();
         data.items.add(new File([bytes], 'picture', { type: arguments[1] }));
         box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
         return true;`,
        bytes.toString('base64'),
        type,
      );
      const toasts = await pollUntil(async () => {
        const texts = await app.execute('return window.__benchToasts;');
        return texts.length ? texts : null;
      }, { timeout: 120000, interval: 50 });
      return toasts.length === 1 ? `refused "${toasts[0]}"` : `NOT refused: ${JSON.stringify(toasts)}`;
    });
  }
  const folder = path.join(app.dataDir, 'images', noteId);
  const text = LINKED.map((p) => `![](images/${noteId}/${p.name})`).join('\n\n');
  await app.execute(
    `const box = document.querySelector('[data-testid="note-editor"]');
     const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
     set.call(box, arguments[0]); box.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    text,
  );
  await pollUntil(async () => (await app.invoke('notes_get', { id: noteId })).value.content === text, { timeout: 20000 });
  fs.mkdirSync(folder, { recursive: true });
  for (const picture of LINKED) fs.writeFileSync(path.join(folder, picture.name), picture.bytes());
  await app.click('[data-testid="new-note"]');
  await pollUntil(async () => (await selected()) !== noteId, { timeout: 10000 });
  await pictureStep('note linking hostile pictures opened', async () => {
    await app.click(`[data-note-id="${noteId}"]`);
    const settled = await pollUntil(
      () =>
        app.execute(
          `const preview = document.querySelector('[data-testid="note-preview"]');
           if (!preview) return null;
           for (const img of preview.querySelectorAll('img')) if (!img.complete || img.naturalWidth === 0) img.scrollIntoView();
           const shown = [...preview.querySelectorAll('img')].filter((i) => i.complete && i.naturalWidth > 0).length;
           const broken = preview.querySelectorAll('.markdown-img-broken').length;
           return shown + broken === arguments[0] ? { shown, broken } : null;`,
          LINKED.length,
        ),
      { timeout: 120000, interval: 50 },
    );
    return `${settled.shown} shown, ${settled.broken} refused`;
  });
}

try {
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 20000 });
  const hostile = path.join(fixtures, 'hostile');
  fs.mkdirSync(hostile);
  // `--bytes-only` runs the byte-list round trips alone, `--heavy-only` the heavy documents within
  // the limits alone.
  const bytesOnly = process.argv.includes('--bytes-only');
  const heavyOnly = process.argv.includes('--heavy-only');
  if (!bytesOnly) {
    if (!heavyOnly) for (const document of await hostileDocuments(hostile, { full: true })) await hostileStep(document);
    for (const document of await heavyDocuments(hostile)) await hostileStep(document, { imports: true });
    if (!heavyOnly) await pictureSteps();
  }
  // `--hostile-only` runs the hostile documents alone.
  if (!process.argv.includes('--hostile-only') && !heavyOnly) {
    if (!bytesOnly) {
      flatOdt(path.join(fixtures, 'pdf100.fodt'), { pages: 100, images: 0 });
      const pdf100 = libreOfficeConvert(path.join(fixtures, 'pdf100.fodt'), 'pdf', fixtures);
      flatOdt(path.join(fixtures, 'docx50.fodt'), { pages: 50, images: 20 });
      const docx50 = libreOfficeConvert(path.join(fixtures, 'docx50.fodt'), 'docx', fixtures);
      const doc = libreOfficeConvert(path.join(fixtures, 'docx50.fodt'), 'doc', fixtures);
      flatOdt(path.join(fixtures, 'pdf20.fodt'), { pages: 20, images: 0 });
      const html20 = fs
        .readFileSync(path.join(fixtures, 'pdf20.fodt'), 'utf8')
        .replace(/<[^>]+>/g, (tag) => (tag.startsWith('<text:p') || tag.startsWith('<text:h') ? '<p>' : ''));

      await step('import 100-page PDF', () => importThroughButton(pdf100));
      await step('import 50-page DOCX with 20 pictures', () => importThroughButton(docx50));
      await step('convert legacy DOC (LibreOffice)', async () => {
        const bytes = fs.readFileSync(doc);
        const answer = await app.executeAsync(
          `const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
           const json = new TextEncoder().encode(JSON.stringify({ name: 'bench.doc' }));
           const body = new Uint8Array(json.length + bytes.length); body.set(json, 0); body.set(bytes, json.length);
           const response = await fetch('app://localhost/ipc/document_convert_legacy_doc', { method: 'POST', body,
             headers: { 'x-velm-call': 'json', 'x-velm-parts': json.length + ',bytes:' + bytes.length } });
           return (response.headers.get('content-type') || '') + ' ' + (await response.arrayBuffer()).byteLength;`,
          bytes.toString('base64'),
        );
        if (!String(answer).startsWith('application/octet-stream')) throw new Error(`conversion failed: ${answer}`);
      });
      await step('export 20-page PDF', async () => {
        const result = await app.invoke('document_export_pdf', {
          path: path.join(fixtures, 'export20.pdf'),
          html: `<!doctype html><html lang="zh-CN"><body>${html20}</body></html>`,
        });
        if (!result.ok) throw new Error(JSON.stringify(result.error));
      });
    }
    for (const size of [16, 64]) {
      const target = path.join(fixtures, `bytes${size}.md`);
      const label = `byte list round trip ${size} MiB`;
      await step(
        label,
        async () => {
          // Each way is timed on its own: the goal is per direction, page work included.
          let started = performance.now();
          const wrote = await bodyCall('document_write_file', { path: target }, 'bytes', size * 1024 * 1024);
          if (!String(wrote).includes('"ok":true')) throw new Error(String(wrote));
          const there = performance.now() - started;
          started = performance.now();
          const read = await bodyCall('document_read_file', { path: target, answerAs: 'bytes' }, null, 0);
          if (!String(read).startsWith(`application/octet-stream ${size * 1024 * 1024}`)) throw new Error(String(read));
          const back = performance.now() - started;
          console.log(`  ${size} MiB to the core ${there.toFixed(0)} ms, back to the page ${back.toFixed(0)} ms`);
          const goalMax = size === 64 ? 2000 : null;
          reportFigure({ group: GROUP, figure: `byte list ${size} MiB, page to core`, value: there, unit: 'ms', goalMax });
          reportFigure({ group: GROUP, figure: `byte list ${size} MiB, core to page`, value: back, unit: 'ms', goalMax });
        },
        { payloadMib: size },
      );
    }
  }
} finally {
  await app.stop();
}
