// The visibility toggle of the toggle-visibility shortcut (pressed with xdotool on the test's own
// X server) and how the tray's "Open Main Window" ends the hidden state it leaves.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';

import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';

const MAIN = 'Velm 便签';
const PAD = 'Velm 便签 Quick Note';
const config = {
  globalShortcut: 'Ctrl+Space',
  toggleVisibilityShortcut: 'Ctrl+Alt+H',
  closeToTray: true,
  autostart: false,
  defaultViewMode: 'preview',
  locale: 'en',
};

function run(cmd, args, env) {
  return new Promise((resolve) => {
    execFile(cmd, args, { env, timeout: 10000 }, (err, stdout, stderr) => resolve({ ok: !err, stdout, stderr }));
  });
}

const trayCall = (env, pid, path, method, args) =>
  run('gdbus', ['call', '--session', '--dest', `org.kde.StatusNotifierItem-${pid}-1`, '--object-path', path, '--method', method, '--', ...args], env);

const countOf = (titles, title) => titles.filter((t) => t === title).length;

async function waitForTitles(expected, message) {
  return pollUntil(async () => {
    const titles = await visibleWindowTitles();
    return countOf(titles, MAIN) === expected.main && countOf(titles, PAD) === expected.pads ? titles : false;
  }, { timeout: 15000, message });
}

test('the toggle hides the visible windows and brings the same ones back; showing main from the tray ends the hidden state', async () => {
  const app = await startApp({ name: 'visibility-toggle', files: { 'config/velm-jotleaf/config.json': config } });
  try {
    const pid = app.appPid();
    await pollUntil(async () => (await trayCall(app.env, pid, '/MenuBar', 'com.canonical.dbusmenu.AboutToShow', ['0'])).ok, {
      timeout: 20000,
      message: 'no tray',
    });
    await waitForTitles({ main: 1, pads: 0 }, 'main window not shown');

    // "Quick Note" from the tray opens a pad.
    assert.equal((await trayCall(app.env, pid, '/MenuBar', 'com.canonical.dbusmenu.Event', ['2', 'clicked', '<0>', '0'])).ok, true);
    await waitForTitles({ main: 1, pads: 1 }, 'no quick-note window from the tray');

    const press = () => run('xdotool', ['key', 'ctrl+alt+h'], app.env);
    await press();
    await waitForTitles({ main: 0, pads: 0 }, 'the toggle did not hide the windows');
    await press();
    await waitForTitles({ main: 1, pads: 1 }, 'the toggle did not bring the windows back');
    await app.screenshot('restored');

    // Hidden again, then main is opened from the tray: the hidden pad is closed, not kept.
    await press();
    await waitForTitles({ main: 0, pads: 0 }, 'the toggle did not hide the windows again');
    assert.equal((await trayCall(app.env, pid, '/MenuBar', 'com.canonical.dbusmenu.Event', ['1', 'clicked', '<0>', '0'])).ok, true);
    await waitForTitles({ main: 1, pads: 0 }, 'main not shown from the tray');
    // The next press hides again rather than restoring the old list.
    await press();
    await waitForTitles({ main: 0, pads: 0 }, 'the toggle did not hide main');
    await press();
    await waitForTitles({ main: 1, pads: 0 }, 'the pad came back although it was closed');
  } finally {
    await app.stop();
  }
});
