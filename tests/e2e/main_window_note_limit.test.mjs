// A note two bytes below the size a note file may have, edited with real keys in the main window
// with autosave on: keys typed past the size are kept in the editor and never written, the window
// says why, Ctrl+S is refused with the reason, and one key taken back saves a file of exactly the
// size, which opens again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { CONTROL, configFile, mainWindowReady, pressKeys } from './main_window_helpers.mjs';

const LIMIT = 16 * 1024 * 1024;
const ID = '6a1f7c52-3b0e-4d2a-9c71-5e8f0a2b4c6d';
const FILE = `${ID}_Big.md`;
const BACKSPACE = '\uE003';

/** "# Big" and lines of 79 letters, `bytes` long in all. */
function textOf(bytes) {
  const head = '# Big\n';
  const line = `${'x'.repeat(79)}\n`;
  const body = line.repeat(Math.floor((bytes - head.length) / line.length));
  return head + body + 'y'.repeat(bytes - head.length - body.length);
}

describe('main window: a note at the size limit', () => {
  let app;
  const file = () => path.join(app.dataDir, 'notes', FILE);
  const size = () => fs.statSync(file()).size;
  const typeAtStart = async (keys) => {
    await pollUntil(
      () =>
        app.execute(
          `const editor = document.querySelector('[data-testid="note-editor"]');
           if (!editor || !(editor.value?.length > 0)) return false;
           editor.focus();
           editor.setSelectionRange(0, 0);
           return editor.selectionStart === 0;`,
        ),
      { timeout: 30000, message: 'no caret at the start of the note' },
    );
    await app.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...keys].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
    });
  };
  const bar = () => app.execute(`return document.querySelector('[data-testid="note-too-large"]')?.textContent ?? null;`);

  before(async () => {
    app = await startApp({
      name: 'main_window_note_limit',
      files: {
        ...configFile({ noteAutoSave: true, defaultViewMode: 'edit' }),
        [`Documents/Velm/notes/${FILE}`]: textOf(LIMIT - 2),
      },
    });
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${ID}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value?.length > 0;`), {
      timeout: 60000,
      message: 'the note did not open',
    });
  });

  after(async () => {
    await app?.stop();
  });

  it('keys typed past 16 MiB stay in the editor, are never written, and the window says why', async () => {
    assert.equal(size(), LIMIT - 2);
    await typeAtStart('abc');
    const told = await pollUntil(bar, { timeout: 30000, message: 'the window did not say the note is too large' });
    assert.match(told, /16 MiB/);
    await app.screenshot('past-the-limit');
    await pressKeys(app, [CONTROL, 's']);
    const refused = await pollUntil(
      () => app.execute(`return document.querySelector('[role="alert"][data-toast-type="error"]')?.textContent ?? null;`),
      { timeout: 15000, message: 'Ctrl+S was not refused with its reason' },
    );
    assert.match(refused, /16 MiB/);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="save-state"]').dataset.state;`), 'error');
    // Nothing was written past the size (a pause between keys may have saved a text within it).
    assert.ok(size() <= LIMIT, `${size()} bytes written`);
    assert.ok(!fs.readFileSync(file(), 'utf8').startsWith('abc'));
  });

  it('one key taken back saves a file of exactly the size, which opens again', async () => {
    await app.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: BACKSPACE }, { type: 'keyUp', value: BACKSPACE }] }],
    });
    await pollUntil(async () => (await bar()) === null, { timeout: 30000, message: 'the bar stayed' });
    await pollUntil(() => size() === LIMIT, { timeout: 30000, message: `autosave did not write the note (${size()} bytes)` });
    assert.ok(fs.readFileSync(file(), 'utf8').startsWith('ab# Big\n'));
    const got = await app.invoke('notes_get', { id: ID });
    assert.equal(got.ok, true, JSON.stringify(got).slice(0, 300));
    assert.equal(Buffer.byteLength(got.value.content), LIMIT);
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${ID}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value?.length > 0;`), {
      timeout: 60000,
      message: 'the note did not open again',
    });
    assert.equal(await app.execute(`return document.querySelector('[data-testid="note-too-large"]');`), null);
    await app.screenshot('reopened');
  });
});
