// Where windows open and what holds the focus, under openbox: a pad opened for an imported file
// shows beside the main window, never over its buttons, and leaves the keyboard with it; a new
// note puts the caret in its title.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, startWindowManager } from './harness.mjs';
import { configFile, mainWindowReady, answerOpenDialog } from './main_window_helpers.mjs';


const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('placement and focus', () => {
  let app;
  let wm;
  let mainHandle;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ name: 'desktop_windows_placement', files: configFile({ locale: 'en-US', defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    mainHandle = await app.switchToLabel('main');
    await pollUntil(async () => (await app.invoke('plugin:window|is_focused', {})).value === true, {
      timeout: 15000,
      message: 'the main window never had the focus',
    });
  });

  after(async () => {
    await app?.stop();
    wm?.stop();
  });

  /** Outer rectangle (physical pixels) and focus of the window whose page is current. */
  async function frame() {
    const at = (await app.invoke('plugin:window|outer_position', {})).value;
    const size = (await app.invoke('plugin:window|outer_size', {})).value;
    const focused = (await app.invoke('plugin:window|is_focused', {})).value;
    return { x: at.x, y: at.y, width: size.width, height: size.height, focused };
  }

  it('each imported file opens its pad beside the main window and leaves the focus there', async () => {
    const folder = path.join(app.home.root, 'imports');
    fs.mkdirSync(folder);
    const files = ['first.md', 'second.md'].map((name, i) => {
      const file = path.join(folder, name);
      fs.writeFileSync(file, `# Imported ${i + 1}\n\nbody ${i + 1}\n`);
      return file;
    });
    await app.switchToWindow(mainHandle);
    const main = await frame();
    assert.equal(main.focused, true);
    assert.ok(await answerOpenDialog(app, files));
    await app.click('[data-testid="import-files"]');
    const notes = await pollUntil(
      async () => {
        const list = (await app.invoke('notes_list')).value;
        const imported = list.filter((n) => n.title.startsWith('Imported'));
        return imported.length === 2 ? imported : null;
      },
      { timeout: 30000, message: 'the files were not imported' },
    );
    const pads = [];
    for (const note of notes) {
      await app.switchToLabel(`notepad-${note.id}`, { timeout: 20000 });
      await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {})).value === true, {
        timeout: 20000,
        message: `the pad of ${note.title} was not shown`,
      });
      // Shown and painted: the page has run its first show by now.
      await app.waitFor('[data-testid="notepad-content"]');
      pads.push({ title: note.title, ...(await frame()) });
    }
    await app.switchToWindow(mainHandle);
    const mainAfter = await frame();
    // The buttons of the library's top and the window's toolbar, on the screen (physical pixels).
    const inner = (await app.invoke('plugin:window|inner_position', {})).value;
    const buttons = await app.execute(
      `const scale = devicePixelRatio;
       return ['note-search', 'new-note', 'import-files', 'settings-button', 'about-button']
         .map((id) => document.querySelector('[data-testid="' + id + '"]') ?? document.querySelector('[data-testid^="' + id + '"]'))
         .filter(Boolean)
         .map((el) => { const r = el.getBoundingClientRect(); return { id: el.dataset.testid, x: r.left * scale, y: r.top * scale, width: r.width * scale, height: r.height * scale }; });`,
    );
    assert.ok(buttons.length >= 3, JSON.stringify(buttons));
    await app.screenshot('imported-pads');
    // Beside the main window where the screen has room; else never over its buttons.
    const room = mainAfter.x >= 260 + 16 || mainAfter.x + mainAfter.width + 16 + 260 <= 1280;
    for (const pad of pads) {
      if (room) assert.ok(!overlaps(pad, mainAfter), `${pad.title}'s pad ${JSON.stringify(pad)} lies over the main window ${JSON.stringify(mainAfter)}`);
      for (const b of buttons) {
        const onScreen = { ...b, x: b.x + inner.x, y: b.y + inner.y };
        assert.ok(!overlaps(pad, onScreen), `${pad.title}'s pad ${JSON.stringify(pad)} lies over ${b.id} ${JSON.stringify(onScreen)}`);
      }
      assert.equal(pad.focused, false, `${pad.title}'s pad took the focus`);
    }
    assert.notDeepEqual([pads[0].x, pads[0].y], [pads[1].x, pads[1].y], 'the two pads lie exactly on each other');
    assert.equal(mainAfter.focused, true, 'the main window lost the focus to an imported pad');
    // The import button takes the next click, not the pad.
    assert.equal(await app.execute(`return document.querySelector('[data-testid="import-files"]').disabled;`), false);
  });

  it('"New note" puts the caret in the new note\'s title', async () => {
    await app.switchToWindow(mainHandle);
    const before = (await app.invoke('notes_list')).value.length;
    await app.click('[data-testid="new-note"]');
    await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, { message: 'no new note' });
    await pollUntil(() => app.execute(`return document.activeElement?.dataset.testid === 'note-title';`), {
      message: 'the focus did not go to the title',
    });
    await app.screenshot('new-note');
  });
});
