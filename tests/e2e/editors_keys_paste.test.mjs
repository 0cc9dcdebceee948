// Undo and redo keys and pictures pasted from the system clipboard, in the editors of notes: the
// main window's, on a short and on a large note, and the quick-note pad's. The keys
// are real key presses; the clipboard is the X clipboard, owned by xclip as another program would.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { holdClipboard, makeHome, pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, waitForSaved } from './main_window_helpers.mjs';

const CONTROL = '\uE009';
const SHIFT = '\uE008';

/** Key presses in order: plain characters, or chords such as [CONTROL, SHIFT, 'z']. */
function keys(app, ...sequence) {
  const actions = sequence.flatMap((step) =>
    Array.isArray(step)
      ? [...step.map((value) => ({ type: 'keyDown', value })), ...[...step].reverse().map((value) => ({ type: 'keyUp', value }))]
      : [...step].flatMap((value) => [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ]),
  );
  return app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

/** Puts `file` on the X clipboard as `type`; xclip stays in the background serving it. */
const clipboardHolds = (type, file) => holdClipboard(fs.readFileSync(file), type);
const clipboardText = (text) => holdClipboard(text);

// Two small pictures as a user would copy them, made here by ImageMagick.
const pictures = makeHome({ name: 'editors-pictures' });
const PNG = pictures.path('red.png');
const JPEG = pictures.path('blue.jpg');
for (const [fill, file] of [
  ['xc:red', PNG],
  ['xc:blue', JPEG],
]) {
  const made = spawnSync('convert', ['-size', '24x16', fill, file]);
  assert.equal(made.status, 0, `convert ${file}`);
}

/** The attachment links in a text, each with the file it names under the data folder. */
function imageLinks(text, dataDir) {
  return [...text.matchAll(/!\[\]\((images\/[^)]+)\)/g)].map((m) => ({ link: m[1], file: path.join(dataDir, m[1]) }));
}

describe('editors: undo keys and pasted pictures', () => {
  let app;
  let smallId;
  let largeId;
  const large = Array.from({ length: 2000 }, (_, i) => `Line ${i}: a long note of many lines of text.`).join('\n');

  const noteFile = (id) => {
    const dir = path.join(app.dataDir, 'notes');
    const name = fs
      .readdirSync(dir, { recursive: true })
      .find((entry) => [`${id}_`, `${id}.`].some((start) => path.basename(String(entry)).startsWith(start)));
    return name ? fs.readFileSync(path.join(dir, String(name)), 'utf8') : null;
  };
  const save = async () => {
    await keys(app, [CONTROL, 's']);
    await waitForSaved(app, 15000);
  };
  const editorValue = () => app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`);
  const open = async (id, title) => {
    await app.click(`[data-testid="note-row"][data-note-id="${id}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-title"]')?.value === arguments[0];`, title), {
      message: `note ${id} did not open`,
    });
  };

  before(async () => {
    app = await startApp({
      name: 'editors_keys_paste',
      files: configFile({ noteAutoSave: false, noteSurfaceAutoSave: true, defaultViewMode: 'edit' }),
    });
    await mainWindowReady(app);
    const small = await app.invoke('notes_create', { request: { title: 'Small', content: 'start', category: '' } });
    assert.equal(small.ok, true, JSON.stringify(small));
    smallId = small.value.id;
    const big = await app.invoke('notes_create', { request: { title: 'Large', content: large, category: '' } });
    assert.equal(big.ok, true, JSON.stringify(big).slice(0, 300));
    largeId = big.value.id;
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
    pictures.remove();
  });

  it('Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z walk the main editor history, and the note saves what shows', async () => {
    await open(smallId, 'Small');
    await app.execute(`const box = document.querySelector('[data-testid="note-editor"]'); box.focus(); box.setSelectionRange(5, 5); return true;`);
    await keys(app, ' typed');
    await pollUntil(async () => (await editorValue()) === 'start typed', { message: 'the keys did not type' });
    const steps = [
      [[CONTROL, 'z'], 'start'],
      [[CONTROL, 'y'], 'start typed'],
      [[CONTROL, 'z'], 'start'],
      [[CONTROL, SHIFT, 'z'], 'start typed'],
      [[CONTROL, 'z'], 'start'],
    ];
    for (const [chord, expected] of steps) {
      await keys(app, chord);
      await pollUntil(async () => (await editorValue()) === expected, {
        message: `after ${chord.join('+')} the editor does not show ${JSON.stringify(expected)} (${JSON.stringify(await editorValue())})`,
      });
    }
    await keys(app, '!');
    await save();
    assert.equal(noteFile(smallId).trimEnd().endsWith('start!'), true, noteFile(smallId));
  });

  it('the same keys walk the editor of a large note', async () => {
    await open(largeId, 'Large');
    await app.execute(`const box = document.querySelector('[data-testid="note-editor"]'); box.focus(); box.setSelectionRange(4, 4); return true;`);
    const firstLine = () => app.execute(`return document.querySelector('[data-testid="note-editor"]').value.split('\\n')[0];`);
    await keys(app, 'XY');
    await pollUntil(async () => (await firstLine()) === 'LineXY 0: a long note of many lines of text.', {
      message: 'the keys did not type in the large note',
    });
    for (const [chord, expected] of [
      [[CONTROL, 'z'], 'Line 0'],
      [[CONTROL, 'y'], 'LineXY 0'],
      [[CONTROL, 'z'], 'Line 0'],
      [[CONTROL, SHIFT, 'z'], 'LineXY 0'],
    ]) {
      await keys(app, chord);
      await pollUntil(async () => (await firstLine()).startsWith(expected + ':'), {
        message: `after ${chord.join('+')} the editor does not start with ${expected} (${await firstLine()})`,
      });
    }
    await save();
    const text = noteFile(largeId);
    assert.ok(text.includes('LineXY 0: a long note'), text.slice(0, 200));
    assert.ok(text.includes('Line 1999: a long note'), 'the rest of the note is kept');
  });

  it('a PNG and then a JPEG pasted from the clipboard into the main editor are stored and linked at the caret', async () => {
    await open(smallId, 'Small');
    await app.execute(`const box = document.querySelector('[data-testid="note-editor"]'); box.focus(); box.setSelectionRange(0, 0); return true;`);
    clipboardHolds('image/png', PNG);
    await keys(app, [CONTROL, 'v']);
    await pollUntil(async () => imageLinks(await editorValue(), app.dataDir).length === 1, {
      timeout: 15000,
      message: 'no picture link after pasting a PNG',
    });
    clipboardHolds('image/jpeg', JPEG);
    await app.execute(`const box = document.querySelector('[data-testid="note-editor"]'); box.setSelectionRange(box.value.length, box.value.length); return true;`);
    await keys(app, [CONTROL, 'v']);
    await pollUntil(async () => imageLinks(await editorValue(), app.dataDir).length === 2, {
      timeout: 15000,
      message: 'no second picture link after pasting a JPEG',
    });
    const value = await editorValue();
    const [png, jpeg] = imageLinks(value, app.dataDir);
    assert.match(png.link, new RegExp(`^images/${smallId}/[0-9a-f-]{36}\\.png$`));
    assert.match(jpeg.link, new RegExp(`^images/${smallId}/[0-9a-f-]{36}\\.jpg$`));
    assert.deepEqual(fs.readFileSync(png.file), fs.readFileSync(PNG));
    assert.deepEqual(fs.readFileSync(jpeg.file), fs.readFileSync(JPEG));
    // Each picture on a line of its own: the first before the old text, the second after it.
    assert.equal(value, `![](${png.link})\nstart!\n![](${jpeg.link})\n`);
    await app.screenshot('main-pasted');

    // Text on the clipboard still pastes as text; undo takes the picture link back as one step.
    clipboardText('plain words');
    await keys(app, [CONTROL, 'v']);
    await pollUntil(async () => (await editorValue()).endsWith('plain words'), {
      message: `a text paste did not arrive (${JSON.stringify(await editorValue())})`,
    });
    await keys(app, [CONTROL, 'z']);
    await pollUntil(async () => (await editorValue()) === value, { message: 'undo did not take the pasted text back' });
    await keys(app, [CONTROL, 'z']);
    await pollUntil(async () => (await editorValue()) === `![](${png.link})\nstart!`, {
      message: `undo did not take the second picture back (${JSON.stringify(await editorValue())})`,
    });
  });

  it('in a pad, the keys walk the text box and pasted pictures are stored with the new note', async () => {
    const opened = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    const handle = await pollUntil(
      async () => {
        for (const candidate of await app.windowHandles()) {
          await app.switchToWindow(candidate);
          const label = await app.execute('return window.__VELM_WINDOW__?.label ?? null;').catch(() => null);
          if (label === opened.value) return candidate;
        }
        return null;
      },
      { timeout: 20000, message: 'no pad window' },
    );
    assert.ok(handle);
    const box = '[data-testid="notepad-content"]';
    const padValue = () => app.execute(`return document.querySelector(arguments[0]).value;`, box);
    await app.waitFor(box, { timeout: 15000 });
    await app.click(box);
    await keys(app, 'pad text');
    await pollUntil(async () => (await padValue()) === 'pad text', { message: 'the pad did not take the keys' });
    for (const [chord, expected] of [
      [[CONTROL, 'z'], ''],
      [[CONTROL, 'y'], 'pad text'],
      [[CONTROL, 'z'], ''],
      [[CONTROL, SHIFT, 'z'], 'pad text'],
    ]) {
      await keys(app, chord);
      await pollUntil(async () => (await padValue()) === expected, {
        message: `after ${chord.join('+')} the pad does not show ${JSON.stringify(expected)} (${JSON.stringify(await padValue())})`,
      });
    }

    clipboardHolds('image/png', PNG);
    await keys(app, [CONTROL, 'v']);
    await pollUntil(async () => imageLinks(await padValue(), app.dataDir).length === 1, {
      timeout: 15000,
      message: 'no picture link in the pad after pasting a PNG',
    });
    clipboardHolds('image/jpeg', JPEG);
    await keys(app, [CONTROL, 'v']);
    await pollUntil(async () => imageLinks(await padValue(), app.dataDir).length === 2, {
      timeout: 15000,
      message: 'no second picture link in the pad after pasting a JPEG',
    });
    const [png, jpeg] = imageLinks(await padValue(), app.dataDir);
    assert.match(png.link, /\.png$/);
    assert.match(jpeg.link, /\.jpg$/);
    assert.deepEqual(fs.readFileSync(png.file), fs.readFileSync(PNG));
    assert.deepEqual(fs.readFileSync(jpeg.file), fs.readFileSync(JPEG));
    const id = png.link.split('/')[1];
    await pollUntil(() => noteFile(id)?.includes(jpeg.link), {
      timeout: 15000,
      message: `the pad did not save the links (${noteFile(id)}; ${fs.readdirSync(path.join(app.dataDir, 'notes'), { recursive: true })}; ${await app.text('[data-testid="notepad-status"]')})`,
    });
    await app.screenshot('pad-pasted');
  });
});
