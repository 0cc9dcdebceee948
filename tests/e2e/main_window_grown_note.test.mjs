// A short note that grows large while open: a real Ctrl+V of thousands of lines from the X
// clipboard, and the quote button over a large selection. Ctrl+S must then write exactly the
// text, and one undo must take the whole edit back (a key typed after it first).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, noteFiles } from './main_window_helpers.mjs';

const pasted = Array.from({ length: 5000 }, (_, i) => `Pasted line ${i}: some words to fill the note.`).join('\n');
const UNDO = 'button[title="撤销（Ctrl+Z）"]';

describe('main window: a note that grows large while open', () => {
  let app;
  let xclip;

  const fileOf = (id) => {
    const name = noteFiles(app.dataDir).find((entry) => path.basename(entry).startsWith(`${id}_`));
    return name ? fs.readFileSync(path.join(app.dataDir, 'notes', name), 'utf8') : null;
  };
  /** Ctrl+S, then the note's file once it holds `text`. */
  const savedAs = async (id, text, what) => {
    await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true })); return true;`);
    const written = await pollUntil(() => (fileOf(id) === text ? text : null), { timeout: 15000, message: what }).catch(() => fileOf(id));
    assert.equal(written?.length, text.length, `${what}: length`);
    assert.ok(written === text, what);
  };
  const editorValue = () => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value ?? null;`);
  const open = async (title, content) => {
    const note = await app.invoke('notes_create', { request: { title, content, category: '' } });
    assert.equal(note.ok, true, JSON.stringify(note).slice(0, 300));
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${note.value.id}"]`);
    await pollUntil(async () => (await app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value ?? null;`)) === content, {
      message: 'the note did not open in the editor',
    });
    return note.value.id;
  };

  before(async () => {
    app = await startApp({ name: 'main_window_grown_note', files: configFile({ noteAutoSave: false, defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
  });

  after(async () => {
    xclip?.kill();
    await app?.stop();
  });

  it('a real Ctrl+V of thousands of lines is one undo step', async () => {
    const id = await open('Grows by a paste', 'short note\n');
    xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], env: { ...process.env, ...app.env } });
    xclip.stdin.end(pasted);
    // xclip owns the clipboard once another client reads the text back from it.
    await pollUntil(
      () =>
        spawnSync('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, ...app.env }, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 10000 })
          .stdout === pasted,
      { timeout: 15000, message: 'xclip did not take the clipboard' },
    );
    await app.execute(
      `const box = document.querySelector('[data-testid="note-editor"]');
       box.focus();
       box.setSelectionRange(box.value.length, box.value.length);
       return true;`,
    );
    await app.type('[data-testid="note-editor"]', '\uE009v\uE000');
    await pollUntil(async () => (await editorValue()) === `short note\n${pasted}`, { message: 'the paste did not arrive' });
    await app.screenshot('pasted');
    await savedAs(id, `short note\n${pasted}`, 'the file holds the note with the pasted text');

    // A key after the paste: the first undo takes the key back, the second the whole paste.
    await app.type('[data-testid="note-editor"]', 'K');
    await savedAs(id, `short note\n${pasted}K`, 'the file holds the key typed after the paste');
    await app.click(UNDO);
    await savedAs(id, `short note\n${pasted}`, 'one undo takes the key back');
    await app.click(UNDO);
    await savedAs(id, 'short note\n', 'a second undo takes the whole paste back');
    assert.equal(await editorValue(), 'short note\n');
    await app.screenshot('undone');
  });

  it('the quote button over a large selection is one undo step', async () => {
    const lines = pasted.split('\n').slice(0, 1500).join('\n');
    const content = `top\n${lines}`;
    const id = await open('Grows by quoting', content);
    await app.execute(
      `const box = document.querySelector('[data-testid="note-editor"]');
       box.focus();
       box.setSelectionRange(4, box.value.length);
       return true;`,
    );
    await app.click('button[title="引用"]');
    const quoted = lines.split('\n').map((line) => `> ${line}`).join('\n');
    await savedAs(id, `top\n${quoted}`, 'the file holds every selected line quoted');
    await app.click(UNDO);
    await savedAs(id, content, 'one undo takes the quoting back');
    await app.screenshot('quote-undone');
  });
});
