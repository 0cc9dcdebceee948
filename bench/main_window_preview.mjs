#!/usr/bin/env node
// The preview of a 5 MB note in the main window's split mode, in the real application driven the
// way the end-to-end harness drives it:
//   - preview shown: from the text reaching the editor to the first frame whose preview shows
//     rendered blocks (the rest may still be plain text then, filled in as the worker goes);
//   - preview complete: to the frame where every piece mounted is rendered (the first screens
//     are mounted and rendered, the rest as the reader scrolls near it);
//   - both also from the moment the preview is given the text (its state leaves what it showed
//     for the new text): what comes before is the editor's own handling of 5 MB put into it;
//   - a key typed meanwhile: from a key typed into the title while the preview is being built to
//     the frame that shows it.
// Prints medians. Run inside an X server, e.g.
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/main_window_preview.mjs
// Environment: VELM_BINARY (default build/velm-jotleaf), BENCH_RUNS (default 3), BENCH_CHARS
// (default 5,000,000).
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
const typed = [];
try {
  for (let run = 0; run < RUNS; run += 1) {
    await app.click('[data-testid="new-note"]');
    await app.waitFor('[data-testid="note-preview"] .font-body');
    // The view starts in preview mode until the settings arrive; split mode brings the editor.
    await app.waitFor('[data-testid="note-editor"]');
    const text = largeNote(CHARS, run);
    await app.execute(
      `const preview = document.querySelector('[data-testid="note-preview"]');
       const marks = (window.__benchMarks = {});
       const frame = (name) => requestAnimationFrame(() => { marks[name] ??= performance.now(); });
       window.__benchObserver?.disconnect();
       // The rendered note's root may be made anew when the text comes, so it is looked up each time.
       window.__benchObserver = new MutationObserver(() => {
         const root = preview.querySelector('.font-body');
         const state = root?.dataset.renderState;
         if (state === 'waiting' || state === 'plain') marks.given ??= performance.now();
         if ((state === 'partial' || state === 'done') && root.querySelector(':scope > h2')) frame('shown');
         if (state === 'done') frame('complete');
       });
       window.__benchObserver.observe(preview, { attributes: true, attributeFilter: ['data-render-state'], childList: true, subtree: true });
       const editor = document.querySelector('[data-testid="note-editor"]');
       editor.focus();
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(editor, arguments[0]);
       marks.start = performance.now();
       editor.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      text,
    );
    // A key into the title while the preview is being built: how long until it is painted.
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
      { timeout: 300000, interval: 200, message: 'the preview did not complete' },
    );
    shown.push(marks.shown - marks.start);
    complete.push(marks.complete - marks.start);
    const given = marks.given ?? marks.start;
    givenShown.push(marks.shown - given);
    givenComplete.push(marks.complete - given);
    editorHold.push(given - marks.start);
    typed.push(marks.typedPainted - marks.typedAt);
    console.log(
      `run ${run + 1}: shown ${Math.round(marks.shown - marks.start)} ms, complete ${Math.round(marks.complete - marks.start)} ms ` +
        `(the preview given the text at ${Math.round((marks.given ?? marks.start) - marks.start)} ms), ` +
        `title key to paint ${Math.round(marks.typedPainted - marks.typedAt)} ms (includes the WebDriver call)`,
    );
  }
} finally {
  await app.stop();
}

const chars = `${(CHARS / 1e6).toFixed(1)} MB`;
console.log(`preview of a ${chars} note shown: median ${Math.round(median(shown))} ms (goal 1000 ms)`);
console.log(`the preview given the text to shown: median ${Math.round(median(givenShown))} ms, to complete ${Math.round(median(givenComplete))} ms; the editor held it ${Math.round(median(editorHold))} ms first`);
console.log(`preview of a ${chars} note complete: median ${Math.round(median(complete))} ms`);
console.log(`title key painted while it is built: median ${Math.round(median(typed))} ms`);
const held = { floor: median(editorHold), floorName: 'the editor holding the text before the preview is given it' };
reportFigure({ group: 'main window', figure: `preview of a ${chars} note shown`, value: median(shown), unit: 'ms', goalMax: 1000, ...held });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note complete`, value: median(complete), unit: 'ms', goalMax: 5000, ...held });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note, given the text to shown`, value: median(givenShown), unit: 'ms', goalMax: 1000 });
reportFigure({ group: 'main window', figure: `preview of a ${chars} note, given the text to complete`, value: median(givenComplete), unit: 'ms', goalMax: 5000 });
reportFigure({ group: 'main window', figure: `title key painted while a ${chars} preview is built`, value: median(typed), unit: 'ms' });
