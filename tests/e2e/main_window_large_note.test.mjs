// A note of about 1 MB in the main window's editor, edited with real keys: typing in the middle,
// Enter, Backspace and Delete, a pasted block, undo, Tab indentation, Ctrl+End and Ctrl+Home; Ctrl+S must write exactly the text typed, and switching notes right after a key
// must lose nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, noteFiles, waitForSaved } from './main_window_helpers.mjs';
import { seriousViolations } from './accessibility_helpers.mjs';

const LINES = 14000;
const bigText = Array.from(
  { length: LINES },
  (_, i) => `Line ${i}: the quick brown fox jumps over the lazy dog, and the note goes on.`,
).join('\n');

const KEY = { enter: '\uE007', backspace: '\uE003', delete: '\uE017', tab: '\uE004', control: '\uE009', home: '\uE011', end: '\uE010' };

/** Equal texts, or a failure that shows where they part. */
function assertSameText(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) at += 1;
  const around = (text) => JSON.stringify(text.slice(Math.max(0, at - 60), at + 60));
  assert.fail(`${what}: first difference at ${at} of ${expected.length}\n  actual:   ${around(actual)}\n  expected: ${around(expected)}`);
}

describe('main window: a large note', () => {
  let app;
  let bigId;
  let smallId;
  let expected = bigText;

  const keys = (...sequence) =>
    app.command('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: sequence.flatMap((key) =>
            key.startsWith('ctrl+')
              ? [
                  { type: 'keyDown', value: KEY.control },
                  { type: 'keyDown', value: key.slice(5) },
                  { type: 'keyUp', value: key.slice(5) },
                  { type: 'keyUp', value: KEY.control },
                ]
              : [...key].flatMap((value) => [
                  { type: 'keyDown', value },
                  { type: 'keyUp', value },
                ]),
          ),
        },
      ],
    });

  /** Puts the caret at a text offset and brings it into view, as a click there would. */
  const placeCaret = (offset) =>
    app.execute(
      `const box = document.querySelector('[data-testid="note-editor"]');
       box.focus();
       box.setSelectionRange(arguments[0], arguments[0]);
       return box.selectionStart === arguments[0];`,
      offset,
    );
  const caretAt = (offset) => pollUntil(() => placeCaret(offset), { timeout: 20000, interval: 50, message: `no caret at ${offset}` });

  const edit = (at, removed, inserted) => {
    expected = expected.slice(0, at) + inserted + expected.slice(at + removed);
  };
  const lineStart = (line) => {
    let at = 0;
    for (let i = 0; i < line; i += 1) at = expected.indexOf('\n', at) + 1;
    return at;
  };
  const fileOf = (id) => {
    const name = noteFiles(app.dataDir).find((entry) => path.basename(entry).startsWith(`${id}_`));
    return name ? fs.readFileSync(path.join(app.dataDir, 'notes', name), 'utf8') : null;
  };

  before(async () => {
    app = await startApp({ name: 'main_window_large_note', files: configFile({ noteAutoSave: false, defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    const small = await app.invoke('notes_create', { request: { title: 'Small', content: 'small note', category: '' } });
    assert.equal(small.ok, true, JSON.stringify(small));
    smallId = small.value.id;
    const big = await app.invoke('notes_create', { request: { title: 'Large', content: bigText, category: '' } });
    assert.equal(big.ok, true, JSON.stringify(big).slice(0, 300));
    bigId = big.value.id;
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${bigId}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value === arguments[0];`, bigText), {
      message: 'the large note did not open',
    });
  });

  after(async () => {
    await app?.stop();
  });

  it('opens drawn only where it is seen, named and marked as a multi-line text box', async () => {
    const shape = await app.execute(
      `const box = document.querySelector('[data-testid="note-editor"]');
       return { role: box.getAttribute('role'), multi: box.getAttribute('aria-multiline'),
                name: box.getAttribute('aria-label'), editable: box.contentEditable,
                lines: box.querySelectorAll('.cm-line').length, font: getComputedStyle(box).fontSize,
                tab: getComputedStyle(box).tabSize, body: box.hasAttribute('data-capture-export-body') };`,
    );
    assert.deepEqual(
      { role: shape.role, multi: shape.multi, editable: shape.editable, body: shape.body },
      { role: 'textbox', multi: 'true', editable: 'true', body: true },
    );
    // Only the lines in view (and a margin) are in the page.
    assert.ok(shape.lines > 5 && shape.lines < 1000, `${shape.lines} lines in the page`);
    assert.ok(shape.name, 'the editor has an accessible name');
    assert.equal(shape.font, '14px');
    // The tab's width is the setting's (2 when none is saved), and follows it.
    assert.equal(shape.tab, '2');
    const saved = await app.invoke('config_get');
    const changed = await app.invoke('config_save', { config: { ...saved.value, tabIndentSize: 5 } });
    assert.equal(changed.ok, true, JSON.stringify(changed));
    await pollUntil(() => app.execute(`return getComputedStyle(document.querySelector('[data-testid="note-editor"]')).tabSize === '5';`), {
      message: 'the tab width did not follow the setting',
    });
    assert.deepEqual(await seriousViolations(app), []);
    await app.screenshot('opened');
  });

  it('types in the middle, Enter, Backspace and Delete across blocks, a paste, undo and Tab; Ctrl+S writes exactly that', async () => {
    // Typing in the middle of a line, then Enter there.
    let at = lineStart(5000) + 5;
    await caretAt(at);
    await keys('typed', KEY.enter, 'next');
    edit(at, 0, 'typed\nnext');

    // Enter at the end of a line, then a key on the new line.
    at = lineStart(3200) - 1;
    await caretAt(at);
    await keys(KEY.enter, 'e');
    edit(at, 0, '\ne');

    // Backspace at the start of a line joins it to the line before.
    at = lineStart(4000);
    await caretAt(at);
    await keys(KEY.backspace);
    edit(at - 1, 1, '');

    // Delete at the end of a line joins the next line to it.
    at = lineStart(6200) - 1;
    await caretAt(at);
    await keys(KEY.delete);
    edit(at, 1, '');

    // A pasted block of lines, through the page's paste handling.
    at = lineStart(7000);
    await caretAt(at);
    const pasted = 'pasted one\npasted two\n';
    await app.execute(
      `const data = new DataTransfer();
       data.setData('text/plain', arguments[0]);
       const box = document.querySelector('[data-testid="note-editor"]');
       box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
       return true;`,
      pasted,
    );
    edit(at, 0, pasted);

    // A second key, then the toolbar's undo takes it back.
    at = lineStart(100);
    await caretAt(at);
    await keys('U');
    await app.click('button[title="撤销（Ctrl+Z）"]');

    // Tab at a line start indents it.
    at = lineStart(9000);
    await caretAt(at);
    await keys(KEY.tab);
    edit(at, 0, '\t');

    // Ctrl+End goes to the very end of the note, and Ctrl+Home back to its start, from far from
    // both.
    await keys(`ctrl+${KEY.end}`, 'E');
    edit(expected.length, 0, 'E');
    at = lineStart(7000);
    await caretAt(at);
    await keys(`ctrl+${KEY.home}`, 'H');
    edit(0, 0, 'H');

    await keys('ctrl+s');
    await waitForSaved(app, 15000);
    const written = await pollUntil(() => {
      const text = fileOf(bigId);
      return text !== null && text.includes('pasted one') ? text : null;
    }, { timeout: 10000, message: 'the note file was not written' });
    assertSameText(written, expected, 'the file holds exactly the typed text');
    await app.screenshot('edited');
  });

  it('a switch of note right after a key keeps the key', async () => {
    await caretAt(0);
    await keys('Z');
    edit(0, 0, 'Z');
    await app.click(`[data-testid="note-row"][data-note-id="${smallId}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value === 'small note';`), {
      message: 'the small note did not open',
    });
    const written = await pollUntil(() => (fileOf(bigId)?.startsWith('Z') ? fileOf(bigId) : null), {
      timeout: 10000,
      message: 'the key typed before the switch was not saved',
    });
    assertSameText(written, expected, 'the file holds the key typed just before the switch');
  });

  it('select-all and Delete, a cut and their undo act on the whole text, the lines not drawn too', async () => {
    await app.click(`[data-testid="note-row"][data-note-id="${bigId}"]`);
    const shown = () => app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`);
    await pollUntil(async () => (await shown()) === expected, { timeout: 20000, message: 'the note is not the text typed so far' });
    await caretAt(0);
    await keys('ctrl+a', KEY.delete);
    await pollUntil(async () => (await shown()) === '', { message: 'select-all and Delete left text behind' });
    await keys('ctrl+z');
    await pollUntil(async () => (await shown()) === expected, { timeout: 20000, message: 'Ctrl+Z did not bring the whole text back' });
    await keys('ctrl+a', 'ctrl+x');
    await pollUntil(async () => (await shown()) === '', { message: 'the cut left text behind' });
    const clipboard = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
    if (clipboard.status === 0) assertSameText(clipboard.stdout, expected, 'the cut put the whole text on the clipboard');
    await keys('ctrl+z');
    await pollUntil(async () => (await shown()) === expected, { timeout: 20000, message: 'Ctrl+Z did not bring the cut text back' });
    await keys('ctrl+s');
    await waitForSaved(app, 15000);
    assertSameText(fileOf(bigId), expected, 'the file holds the whole text');
  });

  it('in split mode the preview follows the scrolled editor', async () => {
    await app.click(`[data-testid="note-row"][data-note-id="${bigId}"]`);
    await app.execute(
      `[...document.querySelectorAll('.view-switch [role="radio"]')].find((el) => el.textContent.includes('分栏')).click();
       return true;`,
    );
    await app.waitFor('[data-testid="note-preview"] .font-body > *', { timeout: 20000 });
    // The scroll map is built once the preview is in; scrolls before it are not followed.
    const followed = await pollUntil(
      () =>
        app.execute(
          `const scroller = document.querySelector('[data-testid="note-editor"]').closest('.cm-scroller');
           scroller.scrollTop = scroller.scrollTop === 3000 ? 3001 : 3000;
           const top = document.querySelector('[data-testid="preview-scroller"]').scrollTop;
           return top > 0 ? top : null;`,
        ),
      { timeout: 15000, interval: 300, message: 'the preview did not follow the editor' },
    );
    assert.ok(followed > 0);
    await app.screenshot('split');
  });
});
