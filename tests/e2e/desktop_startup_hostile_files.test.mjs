// Files the start reads that are not the application's own, as another program or a sync tool may
// leave them: a pipe no one writes, a link to /dev/zero, a sparse placeholder of 4 GiB. The start
// takes as long as usual, with the memory it always takes, and the main window lists the library.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makeHome, pollUntil, startApp } from './harness.mjs';

const NOTE = '2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const mkfifo = (file) => execFileSync('mkfifo', [file]);
const placeholder = (file, text) => {
  fs.writeFileSync(file, text);
  fs.truncateSync(file, 4 * 1024 ** 3); // sparse: no disk space taken
};
// The core's peak resident memory in MiB.
const peakMiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;

// A first start with no settings looks the Documents folder up in user-dirs.dirs.
function withoutDocumentsOverride(home) {
  delete home.env.XDG_DOCUMENTS_DIR;
  home.dataDir = path.join(home.home, 'Documents', 'Velm');
  fs.mkdirSync(path.join(home.dataDir, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(home.dataDir, 'notes', `${NOTE}_Kept.md`), '# Kept\nstill here\n');
  return home;
}

async function startsAndLists(home, check) {
  // A start that blocks never gets its WebDriver session: the harness gives up after 60 s.
  const app = await startApp({ home });
  try {
    await pollUntil(() => app.execute(`return document.querySelector('[data-note-id="${NOTE}"]') !== null;`), {
      message: 'the main window does not list the note of ~/Documents/Velm',
    });
    await check(app);
  } finally {
    await app.stop();
  }
}

test('pipes at user-dirs.dirs and at the login entry hold up no start', async () => {
  const home = withoutDocumentsOverride(makeHome({ name: 'start-pipes' }));
  mkfifo(path.join(home.configHome, 'user-dirs.dirs'));
  const entry = path.join(home.configHome, 'autostart', 'velm-jotleaf.desktop');
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  mkfifo(entry);
  home.writeFile('config/velm-jotleaf/config.json', {
    globalShortcut: 'Ctrl+Space', closeToTray: true, autostart: true, defaultViewMode: 'preview',
  });
  await startsAndLists(home, async () => {
    // Launch at login is on: the pipe gives way to the application's own entry.
    await pollUntil(() => fs.lstatSync(entry).isFile() && fs.readFileSync(entry, 'utf8').includes('Exec='), {
      message: 'the login entry is not the application\'s own',
    });
  });
});

test('endless and sparse settings files fill no memory at start', async () => {
  const home = withoutDocumentsOverride(makeHome({ name: 'start-endless' }));
  fs.symlinkSync('/dev/zero', path.join(home.configHome, 'user-dirs.dirs'));
  fs.mkdirSync(home.configDir, { recursive: true });
  placeholder(path.join(home.configDir, 'mcp-settings.json'), '{"enabled": false}');
  placeholder(path.join(home.configDir, 'note-preferences.json'), '{"lastNoteCategory": ""}');
  await startsAndLists(home, async (app) => {
    // The page has asked for the last category and the MCP status by now; both read their file.
    const status = await app.invoke('mcp_get_status', {});
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.running, false);
    const peak = peakMiB(app.appPid());
    assert.ok(peak < 1024, `the core peaked at ${peak.toFixed(0)} MiB`);
    for (const name of ['mcp-settings.json', 'note-preferences.json'])
      assert.equal(fs.statSync(path.join(home.configDir, name)).size, 4 * 1024 ** 3, `${name} stays as it was`);
  });
});
