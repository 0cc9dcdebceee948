// The main window and a pad on one note, both typing, saved one after the other in each order: the
// window whose text the later save replaced keeps it in view with a bar that names the copy in the
// trash (a visible name that says what it is) and offers to keep it or to load the other version.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { noteFiles, pollUntil, startApp } from './harness.mjs';
import { CONTROL, configFile, mainWindowReady, pressKeys } from './main_window_helpers.mjs';

describe('two windows on one note: the replaced text', () => {
  let app;
  let mainHandle;
  let padLabel;
  let id;

  const trash = () => {
    const folder = path.join(app.home.root, 'share', 'Trash', 'files');
    return fs.existsSync(folder)
      ? fs.readdirSync(folder).map((name) => ({ name, text: fs.readFileSync(path.join(folder, name), 'utf8') }))
      : [];
  };
  const stored = () => noteFiles(app.dataDir).find((found) => path.basename(found.file).startsWith(`${id}_`))?.text ?? null;
  const mainText = () => app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`);
  const padText = () => app.execute(`return document.querySelector('[data-testid="notepad-content"]').value;`);
  const mainBar = () =>
    app.execute(
      `const bar = document.querySelector('[data-testid="edit-conflict"][data-kind="replaced"]'); return bar ? bar.textContent : null;`,
    );
  const padBar = () => app.execute(`return document.querySelector('[data-testid="notepad-replaced"]')?.textContent ?? null;`);

  /** Both windows type; `first` saves, then the other. */
  async function bothType(first, main, pad) {
    await app.switchToLabel(padLabel);
    await app.type('[data-testid="notepad-content"]', pad);
    await app.switchToWindow(mainHandle);
    // The user comes back to the main window, which takes the desktop's focus (keys the driver
    // sends to a window without it land at the start of the editor, wherever its caret is), and
    // types where the caret is: after the text, also when a choice in a bar loaded another text.
    await app.invoke('plugin:window|set_focus', {});
    await pollUntil(() => app.execute('return document.hasFocus();'), { message: 'the main window did not take the focus' });
    await app.type('[data-testid="note-editor"]', main);
    const saveMain = async () => {
      await app.switchToWindow(mainHandle);
      await pressKeys(app, [CONTROL, 's']);
      await pollUntil(async () => stored() === (await mainText()), { timeout: 15000, message: 'the main window did not save' });
    };
    const savePad = async () => {
      await app.switchToLabel(padLabel);
      await app.click('[data-testid="notepad-save"]');
      await pollUntil(async () => stored() === (await padText()), { timeout: 15000, message: 'the pad did not save' });
    };
    if (first === 'main') {
      await saveMain();
      await savePad();
    } else {
      await savePad();
      await saveMain();
    }
  }

  /** The trash holds `text` under a visible name that says it is a replaced version of the note. */
  function keptVisibly(text, name) {
    const found = trash().find((entry) => entry.text === text);
    assert.ok(found, `not in the trash: ${JSON.stringify(trash().map((entry) => entry.name))}`);
    assert.ok(!found.name.startsWith('.'), found.name);
    // A second copy of the same second is numbered by us, never renamed by the trash.
    assert.match(found.name, /^Cheat_sheet（被替换的版本 \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d( \(\d+\))?）\.md$/);
    assert.ok(name.includes(found.name), `the bar names ${name}, the trash holds ${found.name}`);
  }

  before(async () => {
    app = await startApp({
      name: 'two_windows_replaced_text',
      files: configFile({ noteAutoSave: false, noteSurfaceAutoSave: false, defaultViewMode: 'edit' }),
    });
    mainHandle = await app.switchToLabel('main');
    await mainWindowReady(app);
    const created = await app.invoke('notes_create', { request: { title: 'Cheat sheet', content: 'start', category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    id = created.value.id;
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${id}"]`);
    await pollUntil(async () => (await mainText()) === 'start', { timeout: 15000, message: 'the note did not open in the main window' });
    const opened = await app.invoke('open_notepad_window', { noteId: id });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    padLabel = opened.value;
    await app.switchToLabel(padLabel);
    await pollUntil(async () => (await padText()) === 'start', { timeout: 15000, message: 'the note did not open in the pad' });
  });

  after(async () => {
    await app?.stop();
  });

  it('main window first, then the pad: the main window keeps its text in view, names the copy, and loads the other', async () => {
    await bothType('main', ' main first', ' pad second');
    assert.equal(stored(), 'start pad second');
    await app.switchToWindow(mainHandle);
    const told = await pollUntil(mainBar, { timeout: 15000, message: 'the main window was not told' });
    assert.equal(await mainText(), 'start main first');
    keptVisibly('start main first', told);
    await app.screenshot('main-told');
    const caret = await app.execute(`return document.querySelector('[data-testid="note-editor"]').selectionStart;`);
    await app.click('[data-testid="conflict-take-theirs"]');
    await pollUntil(async () => (await mainText()) === 'start pad second', { timeout: 15000, message: 'the other version did not load' });
    assert.equal(await mainBar(), null);
    // The caret stays where it was (within the text now shown) and the editor keeps the keys.
    const after = await pollUntil(
      () =>
        app.execute(
          `const el = document.querySelector('[data-testid="note-editor"]');
           return el.contains(document.activeElement) ? { at: el.selectionStart, end: el.selectionEnd } : null;`,
        ),
      { message: 'the editor does not have the keys after the choice' },
    );
    const expected = Math.min(caret, 'start pad second'.length);
    assert.deepEqual(after, { at: expected, end: expected });
  });

  it('pad first, then the main window: the pad is told, and keeping its text stores it and tells the main window in turn', async () => {
    await bothType('pad', ' main later', ' pad earlier');
    assert.equal(stored(), 'start pad second main later');
    await app.switchToLabel(padLabel);
    const told = await pollUntil(padBar, { timeout: 15000, message: 'the pad was not told' });
    assert.equal(await padText(), 'start pad second pad earlier');
    keptVisibly('start pad second pad earlier', told);
    await app.screenshot('pad-told');
    await app.click('[data-testid="notepad-keep-mine"]');
    await pollUntil(() => stored() === 'start pad second pad earlier', { timeout: 15000, message: 'the pad did not store its text' });
    assert.equal(await padBar(), null);
    await app.switchToWindow(mainHandle);
    const mainTold = await pollUntil(mainBar, { timeout: 15000, message: 'the main window was not told in turn' });
    keptVisibly('start pad second main later', mainTold);
    await app.screenshot('main-told-in-turn');
  });
});
