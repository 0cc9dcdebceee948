// A quick-note pad whose note grows large while open: a real Ctrl+V of about 100 KB of lines from
// the X clipboard into the pad's editor. The note file must then hold
// exactly the text, Ctrl+Z must take a key typed after the paste back first and then the whole
// paste, Ctrl+Y must bring the paste again, and closing the pad must save the last key typed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, noteFiles } from './main_window_helpers.mjs';
import { isVisible, switchToLabel } from './notepad_helpers.mjs';

const pasted = Array.from({ length: 2000 }, (_, i) => `Pasted line ${i}: some words to fill the quick note.`).join('\n');
const BOX = '[data-testid="notepad-content"]';

describe('quick-note pad: a note that grows large by a paste', () => {
  let app;
  let xclip;

  const fileOf = (id) => {
    const name = noteFiles(app.dataDir).find((entry) => path.basename(entry).startsWith(`${id}_`));
    return name ? fs.readFileSync(path.join(app.dataDir, 'notes', name), 'utf8') : null;
  };
  /** Real key presses into the pad's text box. */
  const keys = (text) => app.type(BOX, text);
  /** Ctrl+S, then the note's file once it holds `text`. */
  const savedAs = async (id, text, what) => {
    await keys('\uE009s\uE000');
    const written = await pollUntil(() => (fileOf(id) === text ? text : null), { timeout: 15000, message: what }).catch(() => fileOf(id));
    assert.equal(written?.length, text.length, `${what}: length`);
    assert.ok(written === text, what);
  };
  const boxValue = () => app.execute(`return document.querySelector('${BOX}')?.value ?? null;`);

  before(async () => {
    app = await startApp({ name: 'notepad_grown_note', files: configFile({ noteSurfaceAutoSave: false }) });
    await mainWindowReady(app);
  });

  after(async () => {
    xclip?.kill();
    await app?.stop();
  });

  it('a real Ctrl+V of 100 KB of lines into the pad is one undo step', async () => {
    assert.ok(pasted.length > 100_000, `${pasted.length} characters`);
    const note = await app.invoke('notes_create', { request: { title: 'Pad grows', content: 'short note\n', category: '' } });
    assert.equal(note.ok, true, JSON.stringify(note).slice(0, 300));
    const id = note.value.id;
    const opened = await app.invoke('open_notepad_window', { noteId: id, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await switchToLabel(app, opened.value);
    await pollUntil(() => isVisible(app), { timeout: 15000, message: 'the pad was not shown' });
    await pollUntil(async () => (await app.execute(`return document.querySelector('${BOX}')?.value ?? null;`)) === 'short note\n', {
      timeout: 15000,
      message: 'the pad did not show the note in its text area',
    });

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
      `const box = document.querySelector('${BOX}');
       box.focus();
       box.setSelectionRange(box.value.length, box.value.length);
       return true;`,
    );
    await keys('\uE009v\uE000');
    await pollUntil(async () => (await boxValue()) === `short note\n${pasted}`, { message: 'the paste did not arrive in the pad' });
    const look = await app.execute(
      `const box = document.querySelector('${BOX}');
       const host = box.closest('[data-note-editor]');
       const style = getComputedStyle(box);
       return { role: box.getAttribute('role'), multiline: box.getAttribute('aria-multiline'), label: box.getAttribute('aria-label'),
                className: host.className, fontSize: style.fontSize, lineHeight: style.lineHeight,
                overflowY: getComputedStyle(host.querySelector('.cm-scroller')).overflowY, focused: document.activeElement === box };`,
    );
    assert.deepEqual(
      { role: look.role, multiline: look.multiline, label: look.label, focused: look.focused, overflowY: look.overflowY },
      { role: 'textbox', multiline: 'true', label: '写点什么……', focused: true, overflowY: 'auto' },
    );
    assert.match(look.className, /notepad-content/);
    assert.equal(look.fontSize, '14px');
    await app.screenshot('pad-pasted');
    await savedAs(id, `short note\n${pasted}`, 'the file holds the note with the pasted text');

    // A key after the paste: the first undo takes the key back, the second the whole paste.
    await keys('K');
    await savedAs(id, `short note\n${pasted}K`, 'the file holds the key typed after the paste');
    await keys('\uE009z\uE000');
    await savedAs(id, `short note\n${pasted}`, 'Ctrl+Z takes the key back');
    await keys('\uE009z\uE000');
    await savedAs(id, 'short note\n', 'a second Ctrl+Z takes the whole paste back');
    assert.equal(await boxValue(), 'short note\n');
    await keys('\uE009y\uE000');
    await savedAs(id, `short note\n${pasted}`, 'Ctrl+Y brings the paste again');
    await app.screenshot('pad-redone');

    // Closing right after a key saves it: the pad takes what the editor holds before it saves.
    await app.execute(
      `const box = document.querySelector('${BOX}');
       box.focus();
       box.setSelectionRange(box.value.length, box.value.length);
       return true;`,
    );
    await keys('Z');
    await app.click('[data-testid="notepad-close"]');
    await pollUntil(() => (fileOf(id) === `short note\n${pasted}Z` ? true : null), {
      timeout: 15000,
      message: 'closing the pad did not save the last key',
    }).catch(() => assert.equal(fileOf(id)?.slice(-40), `short note\n${pasted}Z`.slice(-40)));
  });
});
