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

test('a pipe at metadata.json: the list says it could not be read, and lists the notes once it can', async () => {
  const home = makeHome({ name: 'start-index-pipe' });
  fs.mkdirSync(path.join(home.dataDir, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(home.dataDir, 'notes', `${NOTE}_Kept.md`), '# Kept\nstill here\n');
  const index = path.join(home.dataDir, 'metadata.json');
  mkfifo(index);
  const app = await startApp({ home });
  try {
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="list-unread"]') !== null;`), {
      message: 'the main window does not say that the list could not be read',
    });
    const shown = await app.execute(`return {
      unread: document.querySelector('[data-testid="list-unread"]').textContent,
      empty: document.querySelector('[data-testid="list-empty"]') !== null,
    };`);
    assert.match(shown.unread, /无法读取笔记列表/);
    assert.equal(shown.empty, false, 'the library is not said to be empty');
    await app.screenshot('list-unread');
    assert.ok(fs.lstatSync(index).isFIFO(), 'the pipe stays as it was');
    // Once the pipe is gone the next focus reads the library.
    fs.unlinkSync(index);
    await app.execute(`window.dispatchEvent(new Event('focus')); return true;`);
    await pollUntil(() => app.execute(`return document.querySelector('[data-note-id="${NOTE}"]') !== null;`), {
      message: 'the note is not listed after the pipe is gone',
    });
    assert.equal(await app.execute(`return document.querySelector('[data-testid="list-unread"]') === null;`), true);
  } finally {
    await app.stop();
  }
});
