// A soak of mixed use at a person's pace on a library of its own (2,000 notes by default), round
// after round for a given time: a quick note from the global shortcut (a few words, closed with the
// pad's own key), a pad of an existing note opened and closed, a tile pinned and unpinned, a
// paragraph typed into the main window's open note and saved, a search typed and cleared key by
// key, the view modes switched; a picture pasted from the X clipboard into the open note in most
// rounds (three of four), and at the pace a real document imported through the import
// button, its pad closed (a manual page printed by `man -Tpdf` and a DOCX that LibreOffice made, in
// turn, every 3 minutes), a note exported to PDF (every 4) and a screen capture opened from its
// shortcut and ended (every 10). After each round the PSS and private memory of the core (the
// application's own process) and of the web process are sampled; the figures are each process's
// growth per hour, a line through the samples after the first part of the run (ten minutes of an
// hour; the same share of a shorter run), beside the bare floor's: bench/window_churn_floor.c made,
// shown and destroyed a related view as many rounds, its growth a round put at the soak's pace.
// Quick notes alone are window_churn_memory.mjs's. Each action's own memory is sampled too, before
// and after it: what each kind of action adds on average to the core's and the web process's PSS,
// and the core's open file descriptors, are printed at the end.
// Run under a display (bench/all gives it one):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/soak_mixed_use.mjs
// Environment: BENCH_SOAK_MINUTES (default 60), BENCH_SOAK_NOTES (2000), BENCH_SOAK_PAUSE_MS (the
// pause between a person's steps, default 800), BENCH_SOAK_IMPORT_MIN / BENCH_SOAK_EXPORT_MIN /
// BENCH_SOAK_CAPTURE_MIN (3, 4, 10; 0 leaves the action out), BENCH_SOAK_PICTURES (1; 0 leaves the
// pasted pictures out).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { makeHome, pollUntil, startApp, tap } from '../tests/e2e/harness.mjs';
import { chooseMenuItem, configFile } from '../tests/e2e/main_window_helpers.mjs';
import { libreOfficeConvert } from '../tests/e2e/documents_fixtures.mjs';
import { reportFigure } from './figures.mjs';
import { generateLibrary } from './notes_generate.mjs';
import { processTreeMemory } from './process_memory.mjs';

const MINUTES = Number(process.env.BENCH_SOAK_MINUTES ?? 60);
const NOTES = Number(process.env.BENCH_SOAK_NOTES ?? 2000);
const PAUSE = Number(process.env.BENCH_SOAK_PAUSE_MS ?? 800);
const SETTLE_SHARE = 10 / 60;
const IMPORT_MIN = Number(process.env.BENCH_SOAK_IMPORT_MIN ?? 3);
const EXPORT_MIN = Number(process.env.BENCH_SOAK_EXPORT_MIN ?? 4);
const CAPTURE_MIN = Number(process.env.BENCH_SOAK_CAPTURE_MIN ?? 10);
const PICTURES = process.env.BENCH_SOAK_PICTURES !== '0';
const GROUP = 'memory over a soak of mixed use';
const here = path.dirname(fileURLToPath(import.meta.url));
let soakPicture = '';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (kib) => kib / 1024;

/** Least-squares slope of `key` over the samples' times, in MiB an hour. */
function perHour(samples, key) {
  const n = samples.length;
  if (n < 2) return NaN;
  const mx = samples.reduce((a, s) => a + s.hours, 0) / n;
  const my = samples.reduce((a, s) => a + s[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const s of samples) {
    num += (s.hours - mx) * (s[key] - my);
    den += (s.hours - mx) ** 2;
  }
  return den > 0 ? mib(num / den) : NaN;
}

/** The bare floor's growth a round over `rounds` rounds (after 20), from its own print. */
function floorPerRound(rounds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-soak-floor-'));
  try {
    const binary = path.join(dir, 'churn-floor');
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', binary, path.join(here, 'window_churn_floor.c'), ...flags.trim().split(/\s+/)], { stdio: 'inherit' });
    const out = execFileSync(binary, ['20', String(rounds), '1', '0'], {
      encoding: 'utf8',
      env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
      timeout: (20 + rounds) * 10000 + 60000,
    });
    const value = Number(/(-?[\d.]+) MiB a round/.exec(out)?.[1]);
    return Number.isFinite(value) ? value : null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function pageCall(app, cmd, args) {
  const answer = await app.invoke(cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

/** Presses the quick-note shortcut, types into the pad shown and closes it with its own key. */
async function quickNote(app, mainHandle, round) {
  const before = (await pageCall(app, 'notes_list', {})).length;
  const activations = (await app.events('notepad:activate')).length;
  tap('Control_L', 'Alt_L', 'n');
  const label = await pollUntil(
    async () => {
      const shown = await app.events('notepad:activate');
      return shown.length > activations ? shown.at(-1).payload : null;
    },
    { timeout: 20000, message: `round ${round}: no pad was shown` },
  );
  await app.switchToLabel(label);
  await app.type('[data-testid="notepad-content"]', `soak note ${round}, a few words`);
  await sleep(PAUSE);
  await app.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'x' },
      { type: 'keyUp', value: 'x' }, { type: 'keyUp', value: '\uE009' },
    ] }],
  });
  await app.switchToWindow(mainHandle);
  await pollUntil(async () => (await pageCall(app, 'notes_list', {})).length > before, {
    timeout: 20000,
    message: `round ${round}: the quick note was not saved`,
  });
}

/** The core's open file descriptors. */
function fdCount(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;
  }
}

/** What each kind of action adds, summed over the run: PSS of the core and web processes, core fds. */
const perAction = new Map();
async function measured(pid, kind, action) {
  const before = { ...processTreeMemory(pid), fds: fdCount(pid) };
  await action();
  const after = { ...processTreeMemory(pid), fds: fdCount(pid) };
  const sum = perAction.get(kind) ?? { count: 0, corePss: 0, webPss: 0, fds: 0 };
  sum.count += 1;
  sum.corePss += after.corePss - before.corePss;
  sum.webPss += after.webPss - before.webPss;
  sum.fds += after.fds - before.fds;
  perAction.set(kind, sum);
}

/** Answers the page's next open or save dialog with `answers` (the desktop's cannot be driven). */
function answerDialogs(app, answers) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     window.__velmReal ??= handler.postMessage.bind(handler);
     const answers = arguments[0];
     handler.postMessage = (message) => {
       const cmd = JSON.parse(message).cmd;
       if (cmd === 'plugin:dialog|open' && 'open' in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers.open }));
       if (cmd === 'plugin:dialog|save' && 'save' in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers.save }));
       return window.__velmReal(message);
     };
     return true;`,
    answers,
  );
}

/** The documents imported in turn: a manual page as PDF, a README as DOCX (made once). */
function importFiles(dir) {
  const pdf = path.join(dir, 'tar.pdf');
  fs.writeFileSync(pdf, execFileSync('man', ['-Tpdf', 'tar'], { maxBuffer: 64 << 20, env: { ...process.env, MANWIDTH: '80' } }));
  const source = path.join(dir, 'README-FHS.txt');
  fs.copyFileSync('/usr/share/doc/base-files/README.FHS', source);
  return [pdf, libreOfficeConvert(source, 'docx:MS Word 2007 XML', dir)];
}

/** A document imported through the main window's button; the pad it opens on the note closed. */
async function importDocument(app, mainHandle, file, round) {
  await app.switchToWindow(mainHandle);
  const before = new Set((await pageCall(app, 'notes_list', {})).map((note) => note.id));
  await answerDialogs(app, { open: [file] });
  await app.click('[data-testid="import-files"]');
  const note = await pollUntil(
    async () => (await pageCall(app, 'notes_list', {})).find((entry) => !before.has(entry.id)) ?? null,
    { timeout: 300000, interval: 200, message: `round ${round}: the import made no note` },
  );
  await app.waitFor('[data-testid="import-files"]:not([disabled])', { timeout: 300000 });
  // Asking for the note's pad again answers the one the import opened.
  const pad = await pageCall(app, 'open_notepad_window', { noteId: note.id, bounds: null });
  await sleep(PAUSE);
  await pageCall(app, 'plugin:event|emit_to', { target: pad, event: 'notepad:close-requested', payload: null });
  await sleep(PAUSE);
}

/** The first listed note exported to PDF through its menu; the file removed again. */
async function exportPdf(app, mainHandle, dir, round) {
  await app.switchToWindow(mainHandle);
  const file = path.join(dir, `export-${round}.pdf`);
  await answerDialogs(app, { save: file });
  await pollUntil(() => app.execute(`return document.querySelectorAll('[role="menuitem"]').length === 0;`), {
    message: `round ${round}: a menu stayed open`,
  });
  await app.execute(
    `const row = document.querySelector('[data-testid="note-row"]');
     row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 200, clientY: 200 }));
     return true;`,
  );
  await chooseMenuItem(app, '导出其他格式', `round ${round}: no export item in the note menu`);
  await pollUntil(() => fs.existsSync(file) && fs.statSync(file).size > 0, { timeout: 120000, message: `round ${round}: no PDF written` });
  await sleep(PAUSE);
  fs.rmSync(file, { force: true });
}

/** The capture shortcut pressed, the capture window waited for, and the session ended with Escape. */
async function capture(app, mainHandle, round) {
  tap('Alt_L', 'q');
  await app.switchToLabel('capture', { timeout: 30000 });
  await app.waitFor('.capture-selection-help', { timeout: 30000 });
  await sleep(PAUSE);
  // The window goes with the key, sometimes before the driver has answered for it.
  await app
    .command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
    })
    .catch((error) => {
      if (!/no such window/.test(String(error?.message))) throw error;
    });
  const captures = app.home.path('share/com.velm.jotleaf/captures');
  await pollUntil(() => !fs.existsSync(captures) || fs.readdirSync(captures).length === 0, {
    timeout: 15000,
    message: `round ${round}: the capture session stayed`,
  });
  await app.switchToWindow(mainHandle);
}

/** A small picture put on the X clipboard (xclip serves it) and pasted at the end of the open note. */
async function pastePicture(app, mainHandle, picture, round) {
  await app.switchToWindow(mainHandle);
  const run = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', picture], { stdio: 'ignore', timeout: 10000 });
  if (run.status !== 0) throw new Error(`round ${round}: xclip could not take the clipboard`);
  const links = () => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value.split('](images/').length - 1;`);
  const before = await links();
  await app.execute(`const box = document.querySelector('[data-testid="note-editor"]'); box.focus(); box.setSelectionRange(box.value.length, box.value.length); return true;`);
  await app.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'v' },
      { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: '\uE009' },
    ] }],
  });
  await pollUntil(async () => (await links()) > before, { timeout: 15000, message: `round ${round}: the pasted picture did not arrive` });
}

/** One round of a person's use, from the main window. */
async function round(app, mainHandle, ids, r, pid) {
  await measured(pid, 'quick note', () => quickNote(app, mainHandle, r));
  await sleep(PAUSE);
  await measured(pid, 'pad of a note', async () => {
    const pad = await pageCall(app, 'open_notepad_window', { noteId: ids[r % ids.length], bounds: null });
    await sleep(PAUSE);
    await pageCall(app, 'plugin:event|emit_to', { target: pad, event: 'notepad:close-requested', payload: null });
  });
  await sleep(PAUSE);
  const tile = ids[(r * 7 + 3) % ids.length];
  await measured(pid, 'tile', async () => {
    await pageCall(app, 'toggle_tile_window', { noteId: tile, bounds: null });
    await sleep(PAUSE);
    await pageCall(app, 'toggle_tile_window', { noteId: tile, bounds: null });
  });
  await sleep(PAUSE);
  await app.switchToWindow(mainHandle);
  await measured(pid, 'paragraph typed and saved', async () => {
    await app.type('[data-testid="note-editor"]', ` A paragraph typed in round ${r}.`);
    await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }));`);
  });
  await sleep(PAUSE);
  if (PICTURES && r % 4 !== 3) {
    await measured(pid, 'picture pasted', () => pastePicture(app, mainHandle, soakPicture, r));
    await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }));`);
    await sleep(PAUSE);
  }
  await app.type('[data-testid="note-search"]', 'winter');
  await sleep(PAUSE);
  const search = await app.waitFor('[data-testid="note-search"]');
  await app.command('POST', `/element/${search}/value`, { text: '\uE003'.repeat(6) });
  for (const mode of ['预览', '分栏', '编辑']) {
    await app.execute(
      `for (const b of document.querySelectorAll('button')) if (b.textContent.trim() === arguments[0]) { b.click(); break; }`,
      mode,
    );
    await sleep(PAUSE / 2);
  }
}

async function main() {
  const home = makeHome({
    name: 'bench-soak',
    files: configFile({ globalShortcut: 'Ctrl+Alt+N', captureShortcut: 'Alt+Q', defaultViewMode: 'edit', noteAutoSave: true }),
  });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-soak-files-'));
  const documents = IMPORT_MIN > 0 ? importFiles(work) : [];
  soakPicture = path.join(work, 'picture.png');
  execFileSync('convert', ['-size', '96x64', 'gradient:red-blue', soakPicture]);
  const due = { import: IMPORT_MIN, export: EXPORT_MIN, capture: CAPTURE_MIN };
  let imports = 0;
  await generateLibrary(home.dataDir, NOTES);
  const app = await startApp({ name: 'bench_soak_mixed_use', home, events: ['notepad:activate'] });
  const samples = [];
  let rounds = 0;
  try {
    await app.command('POST', '/timeouts', { script: 600000 });
    const mainHandle = await app.switchToLabel('main');
    await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 60000 });
    await pollUntil(() => app.execute(`return !!document.querySelector('[data-testid="note-editor"]');`), { timeout: 60000, message: 'no note opened' });
    const ids = (await pageCall(app, 'notes_list', {})).slice(0, 200).map((note) => note.id);
    const pid = app.appPid();
    const started = Date.now();
    while (Date.now() - started < MINUTES * 60000) {
      await round(app, mainHandle, ids, rounds, pid);
      const minutes = (Date.now() - started) / 60000;
      if (IMPORT_MIN > 0 && minutes >= due.import) {
        due.import += IMPORT_MIN;
        await measured(pid, 'document imported, its pad closed', () => importDocument(app, mainHandle, documents[imports++ % documents.length], rounds));
      }
      if (EXPORT_MIN > 0 && minutes >= due.export) {
        due.export += EXPORT_MIN;
        await measured(pid, 'note exported to PDF', () => exportPdf(app, mainHandle, work, rounds));
      }
      if (CAPTURE_MIN > 0 && minutes >= due.capture) {
        due.capture += CAPTURE_MIN;
        await measured(pid, 'screen capture opened and ended', () => capture(app, mainHandle, rounds));
      }
      rounds += 1;
      const sample = { hours: (Date.now() - started) / 3600000, ...processTreeMemory(pid) };
      samples.push(sample);
      if (rounds % 10 === 0) {
        console.log(
          `round ${rounds} at ${(sample.hours * 60).toFixed(1)} min: core PSS ${mib(sample.corePss).toFixed(1)} MiB, ` +
            `web process PSS ${mib(sample.webPss).toFixed(1)} MiB (private ${mib(sample.webPriv).toFixed(1)}), all ${mib(sample.pss).toFixed(1)} MiB, ` +
            `core fds ${fdCount(pid)}`,
        );
      }
    }
  } finally {
    await app.stop();
    home.remove();
    fs.rmSync(work, { recursive: true, force: true });
  }
  for (const [kind, sum] of perAction) {
    const each = (key) => (key === 'fds' ? sum[key] / sum.count : mib(sum[key]) / sum.count);
    console.log(
      `${kind}: ${sum.count} times; each adds core PSS ${each('corePss').toFixed(2)} MiB, web processes' PSS ` +
        `${each('webPss').toFixed(2)} MiB, core fds ${each('fds').toFixed(2)} (measured right before and after it)`,
    );
    reportFigure({ group: GROUP, figure: `web processes' PSS an action adds, ${kind}`, value: each('webPss'), unit: 'MiB' });
    reportFigure({ group: GROUP, figure: `core PSS an action adds, ${kind}`, value: each('corePss'), unit: 'MiB' });
  }
  const later = samples.filter((s) => s.hours >= (MINUTES / 60) * SETTLE_SHARE);
  const roundsPerHour = rounds / (MINUTES / 60);
  const floor = floorPerRound(Math.min(rounds, 200));
  const floorPerHour = floor === null ? null : floor * roundsPerHour;
  const first = samples[0];
  const last = samples.at(-1);
  console.log(`${rounds} rounds in ${MINUTES} minutes (${roundsPerHour.toFixed(0)} an hour), ${NOTES} notes`);
  const rows = [
    ['core PSS', 'corePss'],
    ['core private', 'corePriv'],
    ['web process PSS', 'webPss'],
    ['web process private', 'webPriv'],
    ['all processes PSS', 'pss'],
  ];
  for (const [name, key] of rows) {
    const value = perHour(later, key);
    const floorText = floorPerHour === null ? '' : `, bare floor ${floorPerHour.toFixed(1)} MiB an hour (all its processes' PSS)`;
    console.log(`${name}: ${mib(first[key]).toFixed(1)} -> ${mib(last[key]).toFixed(1)} MiB; growth after the first ${(SETTLE_SHARE * 100).toFixed(0)} % of the run ${value.toFixed(1)} MiB an hour${floorText}`);
    reportFigure({
      group: GROUP,
      figure: `${name} growth an hour, mixed use, ${NOTES} notes`,
      value,
      unit: 'MiB',
      floor: floorPerHour,
      floorName: 'bare GTK + WebKitGTK, a related view made, shown and destroyed as often, all its processes',
      goalMax: 20,
    });
  }
  reportFigure({ group: GROUP, figure: 'rounds of mixed use an hour', value: roundsPerHour, unit: 'rounds' });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
