// What was typed last into the main window's editor survives every way the run ends: the tray's
// Quit, the close of main with close-to-tray off and SIGTERM (a session's logout, the update
// helper's request to exit), for a note with autosave on and off, a large note and an outside
// file. An ending with nothing typed writes nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { TRAY_ITEM, clickTrayItem, makeHome, noteFiles, pollUntil, startApp, startWindowManager } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const LARGE = Array.from({ length: 3000 }, (_, i) => `Line ${i}: a long note of many lines of text.`).join('\n');

const ENDINGS = {
  tray: async (app) => clickTrayItem(app.env, app.appPid(), TRAY_ITEM.quit),
  closeMain: async (app) => {
    // The page may go before its answer does; only the ending matters.
    await app.invoke('plugin:window|close', {}).catch(() => undefined);
  },
  sigterm: async (app) => process.kill(app.appPid(), 'SIGTERM'),
};

const cases = [
  { name: 'Quit from the tray, autosave on', end: 'tray', autosave: true, item: 'note' },
  { name: 'closing main with close-to-tray off, autosave on', end: 'closeMain', autosave: true, item: 'note' },
  { name: 'SIGTERM, autosave off', end: 'sigterm', autosave: false, item: 'note' },
  { name: 'Quit from the tray, autosave off', end: 'tray', autosave: false, item: 'note' },
  { name: 'SIGTERM on a large note', end: 'sigterm', autosave: true, item: 'large' },
  { name: 'closing main with an outside file', end: 'closeMain', autosave: false, item: 'file' },
];

/** The note's file in the data folder: {file, text}. */
const noteFileOf = (dataDir, id) => noteFiles(dataDir).find((found) => path.basename(found.file).startsWith(`${id}_`)) ?? null;

async function openItem(app, home, item) {
  if (item === 'file') {
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value === arguments[0];`, 'outside text\n'),
      { timeout: 20000, message: 'the outside file did not open in the editor' },
    );
    return null;
  }
  const content = item === 'large' ? LARGE : 'stored text';
  const created = await app.invoke('notes_create', { request: { title: 'Exit', content, category: '' } });
  assert.equal(created.ok, true, JSON.stringify(created).slice(0, 300));
  await app.command('POST', '/refresh', {});
  await mainWindowReady(app);
  await app.click(`[data-testid="note-row"][data-note-id="${created.value.id}"]`);
  await pollUntil(
    () =>
      app.execute(
        `const el = document.querySelector('[data-testid="note-editor"]');
         return el?.value === arguments[0] && document.querySelector('[data-testid="save-state"]')?.dataset.state === 'saved';`,
        content,
      ),
    { timeout: 20000, message: 'the note did not open in the editor' },
  );
  return created.value.id;
}

function storedText(home, item, id, file) {
  if (item === 'file') return fs.readFileSync(file, 'utf8');
  return noteFileOf(home.dataDir, id)?.text ?? null;
}

for (const c of cases) {
  test(`what was just typed into the main window is saved by ${c.name}`, async () => {
    const home = makeHome({
      name: 'main-exit',
      files: configFile({ closeToTray: false, defaultViewMode: 'edit', noteAutoSave: c.autosave, externalFileAutoSave: c.autosave }),
    });
    const file = home.path('Documents/outside.md');
    if (c.item === 'file') home.writeFile('Documents/outside.md', 'outside text\n');
    const wm = await startWindowManager(home.env);
    let app;
    try {
      app = await startApp({ name: `main-exit-${cases.indexOf(c)}`, home, args: c.item === 'file' ? [file] : [] });
      await app.switchToLabel('main');
      await mainWindowReady(app);
      const id = await openItem(app, home, c.item);
      const typed = ` 最后几个字 ${cases.indexOf(c)}`;
      await app.type('[data-testid="note-editor"]', typed);
      await ENDINGS[c.end](app);
      await app.waitForExit({ timeout: 15000 });
      const text = storedText(home, c.item, id, file);
      assert.ok(text !== null && text.includes(typed), `the stored text holds every key typed: ${JSON.stringify(text?.slice(-200))}`);
    } finally {
      await app?.stop({ keepHome: true });
      await wm.stop();
      home.remove();
    }
  });
}

test('an ending with nothing typed writes neither the note nor the index', async () => {
  const home = makeHome({ name: 'main-exit-idle', files: configFile({ closeToTray: false, defaultViewMode: 'edit' }) });
  const wm = await startWindowManager(home.env);
  let app;
  try {
    app = await startApp({ name: 'main-exit-idle', home });
    await mainWindowReady(app);
    const id = await openItem(app, home, 'note');
    const notePath = noteFileOf(home.dataDir, id).file;
    const indexPath = path.join(home.dataDir, 'metadata.json');
    const before = { note: fs.statSync(notePath, { bigint: true }), index: fs.statSync(indexPath, { bigint: true }) };
    await ENDINGS.tray(app);
    await app.waitForExit({ timeout: 15000 });
    const after = { note: fs.statSync(notePath, { bigint: true }), index: fs.statSync(indexPath, { bigint: true }) };
    assert.deepEqual(
      { note: [after.note.ino, after.note.mtimeNs], index: [after.index.ino, after.index.mtimeNs] },
      { note: [before.note.ino, before.note.mtimeNs], index: [before.index.ino, before.index.mtimeNs] },
    );
  } finally {
    await app?.stop({ keepHome: true });
    await wm.stop();
    home.remove();
  }
});
