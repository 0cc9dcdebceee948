// Moving the data folder while the main window saves as typing makes it (a save every 15 ms from
// the page's own bridge): every save answers success, the move answers success only with the data
// and config.json both in the new folder, nothing goes back, and the page's follow-up reads the
// new folder. A folder that already holds another data set is refused and left as it was.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const walk = (dir) =>
  fs.existsSync(dir)
    ? fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        const full = path.join(dir, entry.name);
        return entry.isDirectory() ? walk(full) : [full];
      })
    : [];

describe('moving the data folder', () => {
  let app;
  let id;

  before(async () => {
    app = await startApp({ name: 'settings_data_dir_move', files: configFile({ noteAutoSave: true }) });
    await mainWindowReady(app);
    const created = await app.invoke('notes_create', { request: { title: 'Typing', content: 'start', category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    id = created.value.id;
    for (let i = 0; i < 60; i += 1) {
      const filler = await app.invoke('notes_create', { request: { title: `filler ${i}`, content: 'x'.repeat(4000), category: '' } });
      assert.equal(filler.ok, true);
    }
  });

  after(async () => {
    await app?.stop();
  });

  it('under a save every 15 ms, every save and the move succeed and nothing moves back', async () => {
    const oldDir = app.dataDir;
    const chosen = app.home.path('Synced');
    const target = path.join(chosen, 'velm');
    await app.execute(
      `const handler = window.webkit.messageHandlers.velm;
       const noteId = arguments[0];
       const saves = (window.__saves = { ok: 0, failed: [], last: null, stop: false, done: false });
       (async () => {
         for (let i = 0; !saves.stop; i += 1) {
           const text = 'typed ' + i;
           const answer = JSON.parse(String(await handler.postMessage(JSON.stringify({
             cmd: 'notes_update', args: { id: noteId, request: { title: 'Typing', content: text, category: '' } } }))));
           if (answer.ok) { saves.ok += 1; saves.last = text; } else saves.failed.push(answer.error);
           await new Promise((resolve) => setTimeout(resolve, 15));
         }
         saves.done = true;
       })();
       return true;`,
      id,
    );
    await pollUntil(() => app.execute('return window.__saves.ok >= 3;'), { message: 'the saves did not start' });
    const moved = await app.invoke('config_migrate_data_dir', { newDataDir: chosen });
    const atMove = await app.execute('return window.__saves.ok;');
    await pollUntil(() => app.execute('return window.__saves.ok >= arguments[0] + 5;', atMove), {
      message: 'the saves stopped after the move',
    });
    await app.execute('window.__saves.stop = true; return true;');
    await pollUntil(() => app.execute('return window.__saves.done;'), { message: 'the saves did not end' });
    const saves = await app.execute('return window.__saves;');

    assert.equal(moved.ok, true, JSON.stringify(moved));
    assert.equal(moved.value.dataDir, target);
    assert.deepEqual(saves.failed, []);
    assert.equal(app.home.readJson('config/velm-jotleaf/config.json').dataDir, target);
    for (const item of ['metadata.json', 'notes']) assert.equal(fs.existsSync(path.join(oldDir, item)), false, item);
    assert.deepEqual(walk(target).filter((file) => file.includes('.tmp')), []);
    // What the page asks next comes from the new folder, and the last save is there.
    const list = await app.invoke('notes_list');
    assert.equal(list.ok, true);
    assert.equal(list.value.length, 61);
    const note = await app.invoke('notes_get', { id });
    assert.equal(note.value.content, saves.last);
    const file = walk(path.join(target, 'notes')).find((name) => path.basename(name).startsWith(`${id}_`));
    assert.equal(fs.readFileSync(file, 'utf8'), saves.last);
    // A settings read after the move leaves everything where it is.
    assert.equal((await app.invoke('config_get')).value.dataDir, target);
    assert.equal(fs.existsSync(path.join(oldDir, 'notes')), false);
    assert.equal(app.home.readJson('config/velm-jotleaf/config.json').dataDir, target);
  });

  it('refuses a folder that holds another data set, and a relative one, changing nothing', async () => {
    const current = app.home.readJson('config/velm-jotleaf/config.json').dataDir;
    app.home.writeFile('Other/velm/metadata.json', JSON.stringify({ notes: [] }));
    app.home.writeFile('Other/velm/notes/theirs.md', 'their note');
    for (const [newDataDir, code] of [
      [app.home.path('Other'), 'dataDirOccupied'],
      ['relative/folder', 'dataDirNotAbsolute'],
      ['', 'dataDirNotAbsolute'],
    ]) {
      const refused = await app.invoke('config_migrate_data_dir', { newDataDir });
      assert.equal(refused.ok, false, newDataDir);
      assert.equal(refused.error.code, code, newDataDir);
    }
    assert.equal(app.home.readFile('Other/velm/metadata.json'), JSON.stringify({ notes: [] }));
    assert.equal(fs.existsSync(app.home.path('Other/velm/notes/theirs.md')), true);
    assert.equal(app.home.readJson('config/velm-jotleaf/config.json').dataDir, current);
    assert.equal((await app.invoke('notes_list')).value.length, 61);
  });
});

// A move killed part way (the power, the OOM killer, kill -9) leaves a copy in the target; the
// same move made again after a restart is not refused for it, and ends with the whole data there.
describe('a data-folder move killed part way', () => {
  it('is made again after a restart and ends with the whole data in the target', async () => {
    let app = await startApp({ name: 'settings_data_dir_move_killed', files: configFile({}) });
    const home = app.home;
    const old = home.dataDir;
    const chosen = path.join(home.root, 'chosen');
    const target = path.join(chosen, 'velm');
    const mark = path.join(target, '.velm-move-unfinished.json');
    try {
      await mainWindowReady(app);
      const created = await app.invoke('notes_create', { request: { title: 'Kept', content: 'kept text', category: '' } });
      assert.equal(created.ok, true, JSON.stringify(created));
      // Enough to copy that the kill lands while the copy runs.
      const bulk = path.join(old, 'backgrounds', 'bulk');
      fs.mkdirSync(bulk, { recursive: true });
      for (let i = 0; i < 3000; i += 1) fs.writeFileSync(path.join(bulk, `b${i}.bin`), Buffer.alloc(16384, i % 251));
      const pid = app.appPid();
      void app.invoke('config_migrate_data_dir', { newDataDir: chosen }).catch(() => undefined);
      const copiedBulk = () => (fs.existsSync(path.join(target, 'backgrounds', 'bulk')) ? fs.readdirSync(path.join(target, 'backgrounds', 'bulk')).length : 0);
      await pollUntil(() => copiedBulk() > 0, { interval: 5, message: 'the move never started copying' });
      process.kill(pid, 'SIGKILL');
      await pollUntil(() => app.appPid() === null, { message: 'the application outlived SIGKILL' });
      assert.ok(copiedBulk() < 3000, 'the copy had ended before the kill; the test needs a bigger copy');
      assert.ok(fs.existsSync(path.join(target, 'metadata.json')), 'the index is copied first');
      await app.stop({ keepHome: true });

      app = await startApp({ name: 'settings_data_dir_move_killed', home });
      await mainWindowReady(app);
      const moved = await app.invoke('config_migrate_data_dir', { newDataDir: chosen });
      assert.equal(moved.ok, true, JSON.stringify(moved));
      assert.equal(moved.value.dataDir, target);
      assert.equal(fs.existsSync(mark), false, 'the mark stays after the move');
      assert.equal(fs.readdirSync(path.join(target, 'backgrounds', 'bulk')).length, 3000);
      assert.equal(fs.existsSync(path.join(old, 'notes')), false, 'the old folder was not cleaned up');
      const list = await app.invoke('notes_list');
      assert.ok(JSON.stringify(list.value).includes('Kept'), JSON.stringify(list));
    } finally {
      await app.stop();
    }
  });
});
