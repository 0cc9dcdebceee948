// The commands that only the running shell serves (note windows, the main editor, the data-folder
// move, the PDF export), called from the main page with note ids and paths that try to reach
// outside the data folder: each is refused with its own error (the main editor only ever gets an
// event), and nothing around the data folder changes.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startApp } from './harness.mjs';

// Path -> what stands there, links and pipes never followed or opened.
function treeOf(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const st = fs.lstatSync(full);
      let what = `${st.mode}`;
      if (st.isFile()) what += ` ${crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex')} ${st.mtimeMs}`;
      else if (st.isSymbolicLink()) what += ` -> ${fs.readlinkSync(full)}`;
      out[path.relative(root, full)] = what;
      if (st.isDirectory()) walk(full);
    }
  };
  walk(root);
  return out;
}

test('note windows, the data-folder move and the PDF export refuse hostile ids and paths', async () => {
  const app = await startApp({
    name: 'hostile-paths',
    files: { 'victims/victim.md': '# Victim\nkeep me', 'victims/outside/secret.md': 'secret', 'victims/old-bg.png': 'old' },
  });
  try {
    const victims = app.home.path('victims');
    execFileSync('mkfifo', [path.join(victims, 'pipe.pdf')]);
    fs.symlinkSync(app.dataDir, path.join(victims, 'to-data'));
    const before = treeOf(victims);
    const configBefore = app.home.readFile('config/velm-jotleaf/config.json');

    const badId = { code: 'unsafePath', message: '便签编号无效' };
    for (const noteId of ['../victims/victim', '..', 'a/b', 'a\\b', 'x\u0000y', 'line\nfeed', 'a'.repeat(300)]) {
      for (const cmd of ['open_tile_window', 'toggle_tile_window', 'open_notepad_window']) {
        const answer = await app.invoke(cmd, { noteId });
        assert.equal(answer.ok, false, `${cmd} ${JSON.stringify(noteId)}: ${JSON.stringify(answer)}`);
        assert.deepEqual({ code: answer.error.code, message: answer.error.message }, badId, `${cmd} ${JSON.stringify(noteId)}`);
      }
      // Only an event for the main page, which finds no such note in its list and says so.
      const shown = await app.invoke('open_note_in_editor', { noteId });
      assert.deepEqual(shown, { ok: true, value: null }, `open_note_in_editor ${JSON.stringify(noteId)}`);
    }
    const listed = await app.invoke('notes_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));

    const inside = { code: 'unsafePath', message: '新数据目录不能位于当前数据目录内部，请选择其他位置' };
    const moves = [
      [`${victims}/newhome\u0000x`, { code: 'unsafePath', message: '数据目录路径不合法，请选择一个具体的文件夹' }],
      [path.join(app.dataDir, 'sub'), inside],
      [path.join(victims, 'to-data'), inside],
      [`${victims}/outside/../../Documents/Velm`, inside],
    ];
    for (const [newDataDir, want] of moves) {
      const answer = await app.invoke('config_migrate_data_dir', { newDataDir });
      assert.equal(answer.ok, false, `${JSON.stringify(newDataDir)}: ${JSON.stringify(answer)}`);
      assert.deepEqual({ code: answer.error.code, message: answer.error.message }, want, JSON.stringify(newDataDir));
    }

    const html = '<!doctype html><meta charset="utf-8"><p>x</p>';
    const badExport = { code: 'invalidInput', message: '导出路径或格式无效' };
    for (const target of [path.join(victims, 'pipe.pdf'), `${victims}/victim.md\u0000.pdf`, 'relative.pdf']) {
      const answer = await app.invoke('document_export_pdf', { path: target, html });
      assert.equal(answer.ok, false, `${JSON.stringify(target)}: ${JSON.stringify(answer)}`);
      assert.deepEqual({ code: answer.error.code, message: answer.error.message }, badExport, JSON.stringify(target));
    }

    // A previous background that the settings name outside the backgrounds folder is left alone.
    const { value: config } = await app.invoke('config_get');
    const saved = await app.invoke('config_save', {
      config: { ...config, backgroundImagePath: `${app.dataDir}/backgrounds/../../../victims/old-bg.png` },
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const copied = await app.invoke('copy_background_image', { sourcePath: path.join(victims, 'victim.md') });
    assert.equal(copied.ok, true, JSON.stringify(copied));
    assert.ok(copied.value.startsWith(path.join(app.dataDir, 'backgrounds')), copied.value);

    assert.deepEqual(treeOf(victims), before, 'something outside the data folder changed');
    const configAfter = JSON.parse(app.home.readFile('config/velm-jotleaf/config.json'));
    assert.equal(configAfter.dataDir, JSON.parse(configBefore).dataDir, 'the data folder moved');
    await app.screenshot('after');
  } finally {
    await app.stop();
  }
});
