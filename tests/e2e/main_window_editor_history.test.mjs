// The note editor against a plain text area given the same real X keys (xdotool) in the same
// page: typing before and after a large edit, at the same place and at another, then undo and
// redo as many times; every step's text must be the text area's. Then fast typing bursts at every
// size with every key checked, and SIGTERM right after a burst keeping every key.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { holdClipboard, makeHome, noteFiles, pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const EDITOR = '[data-testid="note-editor"]';
const REFERENCE = '#reference-text-area';

function xdotool(args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

const clipboardText = (text) => holdClipboard(text);

/** A note of `chars` characters in lines of prose, as a man page imported would be. */
function noteOf(chars) {
  const lines = [];
  let length = 0;
  for (let i = 0; length < chars; i += 1) {
    const line = `Line ${i}: the quick brown fox jumps over the lazy dog, and more words follow.`;
    lines.push(line);
    length += line.length + 1;
  }
  return lines.join('\n').slice(0, chars);
}

const BIG = noteOf(232_893);
const TAIL = 47_000;

// Steps: text typed, a chord, or the caret put at an offset (a function of the text's length).
const type = (text) => ({ type: text });
const chord = (keys) => ({ key: keys });
const caret = (at) => ({ caret: at });
const undo = (n) => Array.from({ length: n }, () => chord('ctrl+z'));
const redo = (n, keys = 'ctrl+y') => Array.from({ length: n }, () => chord(keys));
// Selecting changes no text: the selection and its deletion are one step here.
const deleteToEnd = [chord('shift+ctrl+End Delete')];

const TABLE = [
  ['typing before a large edit, at the same place', [caret(() => 40), type('WORD'), ...deleteToEnd, ...undo(2), ...redo(2)]],
  ['typing before a large edit, at another place', [caret(() => 40), type('WORD'), caret((n) => n - TAIL), ...deleteToEnd, ...undo(2), ...redo(2, 'ctrl+shift+z')]],
  // The caret goes away and back before typing: a text area joins typing to a deletion made just
  // before it at the same caret into one step (the editor keeps two, finer, which the rows
  // compare only where both keep the same steps).
  ['typing after a large edit, at the same place', [caret((n) => n - TAIL), ...deleteToEnd, caret(() => 0), caret((n) => n), type('Q'), ...undo(2), ...redo(2)]],
  ['typing after a large edit, at another place', [caret((n) => n - TAIL), ...deleteToEnd, caret(() => 40), type('Q'), ...undo(2), ...redo(2)]],
  [
    'typing before and after a large edit, undo all, redo all',
    [caret(() => 40), type('WORD'), caret((n) => n - TAIL), ...deleteToEnd, caret(() => 0), caret((n) => n), type('Q'), ...undo(3), ...redo(1), ...redo(2, 'ctrl+shift+z')],
  ],
  ['typing inside the part a later large edit removes', [caret((n) => n - 1000), type('inside'), caret((n) => n - TAIL), ...deleteToEnd, ...undo(2), ...redo(2)]],
  ['typing before and after a large paste at another place', [caret(() => 40), type('WORD'), caret((n) => n - 5000), chord('ctrl+v'), type('Q'), ...undo(3), ...redo(3)]],
];

describe('main window: the note editor against a text area', () => {
  let app;
  let windowId;

  const valueOf = (css) => app.execute(`return document.querySelector(arguments[0])?.value ?? null;`, css);
  const focusWindow = () => xdotool(['windowfocus', '--sync', windowId]);
  const open = async (title, content) => {
    const note = await app.invoke('notes_create', { request: { title, content, category: '' } });
    assert.equal(note.ok, true, JSON.stringify(note).slice(0, 300));
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${note.value.id}"]`);
    // Compared in the page: a text of megabytes through the driver holds it up.
    await pollUntil(() => app.execute(`return document.querySelector(arguments[0])?.value === arguments[1];`, EDITOR, content), {
      timeout: 60000,
      message: `${title} did not open`,
    });
    return note.value.id;
  };
  /** A plain text area in the same page, over the editor's place, holding `text`. */
  const showReference = (text) =>
    app.execute(
      `let area = document.querySelector(arguments[0]);
       if (!area) {
         area = document.createElement('textarea');
         area.id = arguments[0].slice(1);
         area.spellcheck = false;
         area.style.cssText = 'position:fixed;left:320px;top:200px;width:700px;height:400px;z-index:1000;font-size:14px';
         document.body.append(area);
       }
       area.value = arguments[1];
       area.style.display = '';
       return true;`,
      REFERENCE,
      text,
    );
  const hideReference = () => app.execute(`const a = document.querySelector(arguments[0]); if (a) { a.value = ''; a.style.display = 'none'; } return true;`, REFERENCE);

  /** Waits until the box's text stops changing after a step (it must change: every step does). */
  const settled = async (css, before) => {
    let last = null;
    let same = 0;
    return pollUntil(
      async () => {
        const value = await valueOf(css);
        if (value === before) return null;
        same = value === last ? same + 1 : 0;
        last = value;
        return same >= 4 ? value : null;
      },
      { timeout: 30000, interval: 50, message: `${css} did not change after a step` },
    );
  };

  /** Runs the steps with real keys in `css`; answers the text after each step. */
  const run = async (css, steps, { expected } = {}) => {
    await app.execute(`document.querySelector(arguments[0]).focus(); return true;`, css);
    await pollUntil(() => app.execute(`return document.activeElement === document.querySelector(arguments[0]);`, css), {
      message: `${css} did not take the focus`,
    });
    const texts = [];
    let current = await valueOf(css);
    for (const step of steps) {
      if (step.caret) {
        await app.execute(
          `const el = document.querySelector(arguments[0]); const at = arguments[1]; el.setSelectionRange(at, at); return true;`,
          css,
          step.caret(current.length),
        );
        continue;
      }
      if (step.type) xdotool(['type', '--delay', '20', step.type]);
      else xdotool(['key', '--delay', '20', ...step.key.split(' ')]);
      const index = texts.length;
      if (expected) {
        // The text area's text after the same step.
        await pollUntil(async () => (await valueOf(css)) === expected[index], {
          timeout: 20000,
          interval: 50,
          message: `step ${index + 1} (${step.type ?? step.key}): the editor does not show the text area's text`,
        }).catch(async (error) => {
          const shown = await valueOf(css);
          const want = expected[index];
          let at = 0;
          while (at < shown.length && shown[at] === want[at]) at += 1;
          throw new Error(`${error.message}: lengths ${shown.length} / ${want.length}, first difference at ${at}: ${JSON.stringify(shown.slice(at, at + 40))} / ${JSON.stringify(want.slice(at, at + 40))}`);
        });
        current = expected[index];
      } else {
        current = await settled(css, current);
      }
      texts.push(current);
    }
    return texts;
  };

  before(async () => {
    app = await startApp({ name: 'main_window_editor_history', files: configFile({ noteAutoSave: false, defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    windowId = xdotool(['search', '--onlyvisible', '--pid', String(app.appPid())]).trim().split(/\s+/)[0];
    focusWindow();
  });

  after(async () => {
    await app?.stop();
  });

  for (const [name, steps] of TABLE) {
    it(`${name}: every step shows the text area's text`, async () => {
      clipboardText(noteOf(17 * 1024).replace(/Line/g, 'Pasted'));
      await open(name, BIG);
      await showReference(BIG);
      const reference = await run(REFERENCE, steps);
      // Each step brings a text that existed, and undo all the way brings back the note itself.
      assert.equal(new Set(reference).size > 1, true);
      await hideReference();
      await run(EDITOR, steps, { expected: reference });
      await app.screenshot(name.replace(/[^a-z]+/g, '-'));
    });
  }

  it("undo and redo through the toolbar and the input's history commands walk the same history", async () => {
    await open('other ways in', BIG);
    await run(EDITOR, [caret(() => 40), type('WORD'), caret((n) => n - TAIL), ...deleteToEnd]);
    const removed = BIG.slice(0, 40) + 'WORD' + BIG.slice(40, BIG.length - TAIL);
    assert.equal(await valueOf(EDITOR), removed);
    const history = (inputType) =>
      app.execute(
        `const el = document.querySelector(arguments[0]);
         el.dispatchEvent(new InputEvent('beforeinput', { inputType: arguments[1], bubbles: true, cancelable: true }));
         return el.value;`,
        EDITOR,
        inputType,
      );
    assert.equal(await history('historyUndo'), BIG.slice(0, 40) + 'WORD' + BIG.slice(40));
    await app.click('[title^="撤销"]');
    await pollUntil(async () => (await valueOf(EDITOR)) === BIG, { message: 'the undo button did not take the typing back' });
    assert.equal(await history('historyRedo'), BIG.slice(0, 40) + 'WORD' + BIG.slice(40));
    await app.click('[title^="重做"]');
    await pollUntil(async () => (await valueOf(EDITOR)) === removed, { message: 'the redo button did not bring the deletion again' });
  });

  const SIZES = [
    ['1 KB', 1024],
    ['35 KB', 35_075],
    ['300 KB', 300 * 1024],
    ['5 MB', 5 * 1024 * 1024],
    ['15 MB one-paragraph', 15 * 1024 * 1024],
  ];
  for (const [label, size] of SIZES) {
    it(`a burst of 50 keys 5 ms apart at the start of a ${label} note: every key, in order`, async () => {
      const text = label.includes('paragraph') ? 'word '.repeat(size / 5) : noteOf(size);
      await open(`burst ${label}`, text);
      await app.execute(`const el = document.querySelector(arguments[0]); el.focus(); el.setSelectionRange(0, 0); return true;`, EDITOR);
      const burst = 'abcdefghijklmnopqrstuvwxy'.repeat(2);
      focusWindow();
      xdotool(['type', '--delay', '5', burst]);
      const start = () => app.execute(`return document.querySelector(arguments[0]).value.slice(0, 80);`, EDITOR);
      await pollUntil(async () => (await start()).startsWith(burst), {
        timeout: 30000,
        interval: 50,
        message: `not every key of the burst is in the ${label} note in order (${JSON.stringify(await start())})`,
      });
      assert.equal(await app.execute(`return document.querySelector(arguments[0]).value === arguments[1] + arguments[2];`, EDITOR, burst, text), true, 'no other key came');
    });
  }
});

describe('main window: SIGTERM right after a burst', () => {
  for (const [label, size] of [
    ['35 KB', 35_075],
    ['5 MB', 5 * 1024 * 1024],
  ]) {
    it(`keeps every key typed into a ${label} note`, async () => {
      const home = makeHome({ name: 'editor-burst-exit', files: configFile({ closeToTray: false, defaultViewMode: 'edit', noteAutoSave: true }) });
      let app;
      try {
        app = await startApp({ name: `editor-burst-exit-${size}`, home });
        await mainWindowReady(app);
        const content = noteOf(size);
        const note = await app.invoke('notes_create', { request: { title: 'Burst', content, category: '' } });
        assert.equal(note.ok, true, JSON.stringify(note).slice(0, 300));
        await app.command('POST', '/refresh', {});
        await mainWindowReady(app);
        await app.click(`[data-testid="note-row"][data-note-id="${note.value.id}"]`);
        await pollUntil(() => app.execute(`return document.querySelector(arguments[0])?.value.length === arguments[1];`, EDITOR, content.length), {
          timeout: 60000,
          message: 'the note did not open',
        });
        await app.execute(`const el = document.querySelector(arguments[0]); el.focus(); el.setSelectionRange(0, 0); return true;`, EDITOR);
        const windowId = xdotool(['search', '--onlyvisible', '--pid', String(app.appPid())]).trim().split(/\s+/)[0];
        xdotool(['windowfocus', '--sync', windowId]);
        const burst = 'zyxwvutsrq'.repeat(2);
        xdotool(['type', '--delay', '5', burst]);
        process.kill(app.appPid(), 'SIGTERM');
        await app.waitForExit({ timeout: 30000 });
        const stored = noteFiles(home.dataDir).find((found) => path.basename(found.file).startsWith(`${note.value.id}_`));
        assert.ok(stored, 'the note file is there');
        assert.equal(stored.text.slice(0, burst.length), burst, `every key is saved, in order: ${JSON.stringify(stored.text.slice(0, 40))}`);
        assert.equal(stored.text.length, content.length + burst.length);
      } finally {
        await app?.stop({ keepHome: true });
        home.remove();
      }
    });
  }
});
