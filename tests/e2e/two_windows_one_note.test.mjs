// The main window and a quick-note pad open on one note, both typing: whichever saves second
// names the version it held, so the first one's text is never written over in silence. It is
// kept in the trash, the window that saved second says so, and the window whose text was replaced
// says so too and lets the user choose; with nothing typed in it, a window shows the other's save
// at once and its next save replaces nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { noteFiles, pollUntil, startApp } from './harness.mjs';
import { CONTROL, configFile, mainWindowReady, pressKeys } from './main_window_helpers.mjs';

describe('two windows on one note', () => {
  let app;
  let mainHandle;
  let padLabel;
  let id;

  const trashed = () => {
    const folder = path.join(app.home.root, 'share', 'Trash', 'files');
    return fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => fs.readFileSync(path.join(folder, name), 'utf8')) : [];
  };
  const stored = () => noteFiles(app.dataDir).find((found) => path.basename(found.file).startsWith(`${id}_`))?.text ?? null;
  const mainState = () => app.execute(`return document.querySelector('[data-testid="save-state"]')?.dataset.state ?? null;`);

  before(async () => {
    app = await startApp({
      name: 'two_windows_one_note',
      files: configFile({ noteAutoSave: false, noteSurfaceAutoSave: false, defaultViewMode: 'edit' }),
    });
    mainHandle = await app.switchToLabel('main');
    await mainWindowReady(app);
    const created = await app.invoke('notes_create', { request: { title: 'Shared', content: 'start', category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    id = created.value.id;
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${id}"]`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value === 'start';`), {
      timeout: 15000,
      message: 'the note did not open in the main window',
    });
    const opened = await app.invoke('open_notepad_window', { noteId: id });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    padLabel = opened.value;
    await app.switchToLabel(padLabel);
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="notepad-content"]')?.value === 'start';`), {
      timeout: 15000,
      message: 'the note did not open in the pad',
    });
  });

  after(async () => {
    await app?.stop();
  });

  it('both type, the pad saves first, then the main window: both texts are kept and the main window says where', async () => {
    await app.switchToLabel(padLabel);
    await app.type('[data-testid="notepad-content"]', ' pad words');
    await app.switchToWindow(mainHandle);
    await app.type('[data-testid="note-editor"]', ' main words');
    assert.equal(await mainState(), 'dirty');

    await app.switchToLabel(padLabel);
    await app.click('[data-testid="notepad-save"]');
    await pollUntil(() => stored() === 'start pad words', { timeout: 15000, message: 'the pad did not save' });

    // The main window's unsaved text stays where it was, whatever the pad's save announced.
    await app.switchToWindow(mainHandle);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`), 'start main words');
    await pressKeys(app, [CONTROL, 's']);
    await pollUntil(() => stored() === 'start main words', { timeout: 15000, message: 'the main window did not save' });
    await pollUntil(() => trashed().includes('start pad words'), {
      timeout: 15000,
      message: `the pad's text was not kept: ${JSON.stringify(trashed())}`,
    });
    const warning = await pollUntil(
      () => app.execute(`return document.querySelector('[role="alert"][data-toast-type="warning"]')?.textContent ?? null;`),
      { timeout: 10000, message: 'the main window did not say where the other text went' },
    );
    assert.match(warning, /另一个窗口/);
    await app.screenshot('main-told');
  });

  it('the pad whose text was replaced says so; taking the other version shows it, and its next save replaces nothing', async () => {
    const before = trashed().length;
    await app.switchToLabel(padLabel);
    const told = await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="notepad-replaced"]')?.textContent ?? null;`),
      { timeout: 15000, message: 'the pad was not told its text was replaced' },
    );
    assert.match(told, /回收站/);
    await app.click('[data-testid="notepad-take-theirs"]');
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="notepad-content"]')?.value === 'start main words';`),
      { timeout: 15000, message: 'the pad did not show the main window save' },
    );
    // The choice gives the editor back the caret it had (here inside the new text); the user goes
    // on at the end of it.
    await app.execute(`const box = document.querySelector('[data-testid="notepad-content"]'); box.setSelectionRange(box.value.length, box.value.length); return true;`);
    await app.type('[data-testid="notepad-content"]', ' then pad');
    await app.click('[data-testid="notepad-save"]');
    await pollUntil(() => stored() === 'start main words then pad', { timeout: 15000, message: 'the pad did not save' });
    assert.equal(trashed().length, before, 'nothing was replaced unseen');
    await app.screenshot('pad-saved');
  });
});
