#!/usr/bin/env node
// The preview of a 5 MB note in the main window's split mode, in the real application driven the
// way the end-to-end harness drives it, the text put in as a user does: a real Ctrl+V of it (on the
// X clipboard through xclip) into a new note:
//   - preview shown: from the Ctrl+V keydown to the first frame whose preview shows rendered
//     blocks (the rest may still be plain text then, filled in as the worker goes);
//   - preview complete: to the frame where every piece mounted is rendered (the first screens
//     are mounted and rendered, the rest as the reader scrolls near it);
//   - what comes before: the clipboard handing the text over (keydown to the paste event, which no
//     page can make faster: the floor), and the editor's own hold before the preview is given the
//     text; both figures also from the moment the preview is given it;
//   - a key typed meanwhile: from a key typed into the title while the preview is being built to
//     the frame that shows it.
// Prints medians. Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/main_window_preview.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (default 3), BENCH_CHARS
// (default 5,000,000).
import { spawn, spawnSync } from 'node:child_process';
import { reportFigure } from './figures.mjs';
import { pollUntil, startApp } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const CHARS = Number(process.env.BENCH_CHARS ?? 5_000_000);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function largeNote(chars, seed) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < chars; i += 1) {
    const part =
      `## Section ${seed}.${i}\n\nSome **bold** words, a [link](https://example.com/${i}), \`code\` and *more* text ` +
      `to fill the line of section ${i}, with a little more to read.\n\n- one\n- two with ~~strike~~\n- [ ] a task\n\n` +
      `| a | b |\n| --- | --- |\n| ${i} | ${i * 2} |\n\n\`\`\`js\nconst n = ${i};\n\`\`\`\n\n`;
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}

const app = await startApp({
  name: 'bench_main_window_preview',
  files: {
    'config/velm-jotleaf/config.json': JSON.stringify({ noteAutoSave: false, defaultViewMode: 'split', locale: 'zh-CN', globalShortcut: '', closeToTray: false, autostart: false }),
  },
});
await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 30000 });

const shown = [];
const complete = [];
const givenShown = [];
const givenComplete = [];
const editorHold = [];
const delivery = [];
const typed = [];
const xclipEnv = { ...process.env, ...app.env };
/** Puts `text` on the X clipboard; resolves once xclip owns it (another client reads it back). */
async function onClipboard(text) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], env: xclipEnv });
  child.stdin.end(text);
  await pollUntil(
    () => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { env: xclipEnv, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 30000 }).stdout === text,
    { timeout: 60000, interval: 200, message: 'xclip did not take the clipboard' },
  );
  return child;
}
try {
  for (let run = 0; run < RUNS; run += 1) {
    await app.click('[data-testid="new-note"]');
    await app.waitFor('[data-testid="note-preview"] .font-body');
    // The view starts in preview mode until the settings arrive; split mode brings the editor.
    await app.waitFor('[data-testid="note-editor"]');
    // The new note is the one shown: an empty editor and a preview without the last run's text.
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value === '' && !document.querySelector('[data-testid="note-preview"] h2');`),
      { timeout: 60000, interval: 50, message: 'the new note was never shown' },
    );
    const text = largeNote(CHARS, run);
    const xclip = await onClipboard(text);
    try {
      await app.execute(
        `const preview = document.querySelector('[data-testid="note-preview"]');
         const editor = document.querySelector('[data-testid="note-editor"]');
         const marks = (window.__benchMarks = {});
         const frame = (name) => requestAnimationFrame(() => { marks[name] ??= performance.now(); });
         window.__benchObserver?.disconnect();
         // The rendered note's root may be made anew when the text comes, so it is looked up each time.
         // The first change of the preview after the paste is the preview being given the text
         // (its state may pass through 'waiting' within one task, unseen here).
         window.__benchObserver = new MutationObserver(() => {
           if (marks.paste === undefined) return;
           marks.given ??= performance.now();
           const root = preview.querySelector('.font-body');
           const state = root?.dataset.renderState;
           // Headings of this run's text: another note's rendering kept for a moment is not it.
           const heading = root?.querySelector(':scope > h2')?.textContent ?? '';
           if (heading && !heading.startsWith(arguments[0])) marks.stale ??= performance.now();
           if ((state === 'partial' || state === 'done') && heading.startsWith(arguments[0])) frame('shown');
           if (state === 'done' && marks.shown !== undefined) frame('complete');
         });
         window.__benchObserver.observe(preview, { attributes: true, attributeFilter: ['data-render-state'], childList: true, subtree: true });
         window.addEventListener('keydown', (event) => {
           if (event.key === "v" && event.ctrlKey) window.__benchMarks.down ??= performance.now();
         }, { capture: true });
         document.addEventListener("paste", () => { window.__benchMarks.paste ??= performance.now(); }, { capture: true });
         editor.focus();
         return true;`,
        `Section ${run}.`,
      );
      await app.type('[data-testid="note-editor"]', '\uE009v\uE000');
      // A key into the title once the preview has the text, while it is being built: how long
      // until it is painted.
      await pollUntil(() => app.execute('return window.__benchMarks.given !== undefined;'), { timeout: 120000, interval: 10, message: 'the preview was never given the text' });
      await app.execute(
        `const title = document.querySelector('[data-testid="note-title"]');
         title.addEventListener('input', () => requestAnimationFrame(() => { window.__benchMarks.typedPainted = performance.now(); }), { once: true });
         window.__benchMarks.typedAt = performance.now();
         title.focus();
         return true;`,
      );
      await app.type('[data-testid="note-title"]', 'x');
      const marks = await pollUntil(
        async () => {
          const m = await app.execute('return window.__benchMarks;');
          return m.complete && m.typedPainted ? m : null;
        },
        { timeout: 120000, interval: 200, message: 'the preview did not complete' },
      );
      const length = await app.execute('return document.querySelector(\'[data-testid="note-editor"]\').value.length;');
      if (length !== text.length) throw new Error(`the editor holds ${length} characters, not the ${text.length} pasted`);
      const given = marks.given;
      shown.push(marks.shown - marks.down);
      complete.push(marks.complete - marks.down);
      givenShown.push(marks.shown - given);
      givenComplete.push(marks.complete - given);
      editorHold.push(given - marks.paste);
      delivery.push(marks.paste - marks.down);
      typed.push(marks.typedPainted - marks.typedAt);
      console.log(
        `run ${run + 1}: shown ${Math.round(marks.shown - marks.down)} ms, complete ${Math.round(marks.complete - marks.down)} ms after the Ctrl+V ` +
          `(the paste event at ${Math.round(marks.paste - marks.down)} ms, the preview's first change at ${Math.round(given - marks.down)} ms` +
          `${marks.stale !== undefined ? `, another note's headings shown at ${Math.round(marks.stale - marks.down)} ms` : ''}), ` +
          `title key to paint ${Math.round(marks.typedPainted - marks.typedAt)} ms (includes the WebDriver call)`,
      );
    } finally {
      xclip.kill();
    }
  }
} finally {
  await app.stop();
}

const chars = `${(CHARS / 1e6).toFixed(1)} MB`;
console.log(`preview of a ${chars} note pasted (Ctrl+V) shown: median ${Math.round(median(shown))} ms (goal 1000 ms); complete: median ${Math.round(median(complete))} ms (goal 5000 ms)`);
console.log(`the clipboard's delivery (key to paste event) ${Math.round(median(delivery))} ms; the editor held the text ${Math.round(median(editorHold))} ms; the preview given the text to shown ${Math.round(median(givenShown))} ms, to complete ${Math.round(median(givenComplete))} ms`);
console.log(`title key painted while it is built: median ${Math.round(median(typed))} ms`);
const floor = { floor: median(delivery), floorName: "the clipboard handing the text over (key to the paste event)" };
reportFigure({ group: 'main window', figure: `preview of a ${chars} note pasted (Ctrl+V), key to shown`, value: median(shown), unit: 'ms', goalMax: 1000, ...floor });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note pasted (Ctrl+V), key to complete`, value: median(complete), unit: 'ms', goalMax: 5000, ...floor });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note pasted, the editor's hold (paste to the preview given the text)`, value: median(editorHold), unit: 'ms' });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note, given the text to shown`, value: median(givenShown), unit: 'ms', goalMax: 1000 });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note, given the text to complete`, value: median(givenComplete), unit: 'ms', goalMax: 5000 });
reportFigure({ group: 'main window', figure: `title key painted while a ${chars} preview is built`, value: median(typed), unit: 'ms' });
