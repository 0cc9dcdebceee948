// The desktop start-up as a user meets it: the tray icon and its menu (driven over D-Bus the way a
// panel drives a StatusNotifierItem), close-to-tray, launch at login and the "--silent" start.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  BINARY,
  TRAY_ITEM,
  clickTrayItem,
  gdbus,
  makeHome,
  pollUntil,
  runBinary,
  spawnBinary,
  startApp,
  trayName,
  visibleWindowTitles,
} from './harness.mjs';

const MAIN_TITLE = 'Velm 便签';
const baseConfig = { globalShortcut: 'Ctrl+Space', closeToTray: true, autostart: false, defaultViewMode: 'preview' };
const configFile = (config) => ({ 'config/velm-jotleaf/config.json': config });

const ITEM = TRAY_ITEM;

// The menu as a panel reads it: [{id, label, separator, checked}] from GetLayout's text form.
async function readTrayMenu(env, pid) {
  const reply = await gdbus(env, [
    '--dest', trayName(pid), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '@as []',
  ]);
  if (!reply.ok) return null;
  const items = [];
  for (const match of reply.stdout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)) {
    const props = match[2];
    items.push({
      id: Number(match[1]),
      label: props.match(/'label': <'([^']*)'>/)?.[1] ?? '',
      separator: props.includes("'type': <'separator'>"),
      checked: props.includes("'toggle-state'") ? props.includes("'toggle-state': <1>") : null,
    });
  }
  return items;
}

function waitForTrayMenu(env, pid, accept = () => true) {
  return pollUntil(async () => {
    const menu = await readTrayMenu(env, pid);
    return menu && menu.length > 0 && accept(menu) ? menu : false;
  }, { timeout: 20000, message: 'tray menu not as expected' });
}

async function clickTrayIcon(env, pid, method) {
  const reply = await gdbus(env, [
    '--dest', trayName(pid), '--object-path', '/StatusNotifierItem', '--method', `org.kde.StatusNotifierItem.${method}`,
    '--', '10', '10',
  ]);
  assert.equal(reply.ok, true, reply.stderr);
}

// Titles of every top-level window of the display, mapped or not.
async function allWindowTitles(env) {
  const ids = await new Promise((resolve) =>
    execFile('xdotool', ['search', '--name', '.*'], { env }, (err, stdout) => resolve(err ? '' : stdout)),
  );
  const titles = [];
  for (const id of ids.split('\n').filter(Boolean)) {
    const name = await new Promise((resolve) =>
      execFile('xdotool', ['getwindowname', id], { env }, (err, stdout) => resolve(err ? null : stdout.trim())),
    );
    if (name !== null) titles.push(name);
  }
  return titles;
}

const mainVisible = async () => (await visibleWindowTitles()).includes(MAIN_TITLE);

test('the tray menu speaks the configured language; closing main hides it and the tray or a second launch brings it back', async () => {
  const app = await startApp({ name: 'tray-close', files: configFile({ ...baseConfig, locale: 'en' }), events: ['config-changed'] });
  try {
    const pid = app.appPid();
    const menu = await waitForTrayMenu(app.env, pid);
    assert.deepEqual(
      menu.map((item) => (item.separator ? '-' : `${item.label}${item.checked === null ? '' : item.checked ? ' [x]' : ' [ ]'}`)),
      ['Open Main Window', 'Quick Note', 'Close to Tray [x]', 'Launch on Startup [ ]', '-', 'Quit'],
    );
    const tooltip = await gdbus(app.env, [
      '--dest', trayName(pid), '--object-path', '/StatusNotifierItem', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', 'ToolTip',
    ]);
    assert.match(tooltip.stdout, /'Velm 便签'/);
    await pollUntil(mainVisible, { message: 'main window not shown at start' });

    // Close to tray is on: the close hides main and the application keeps running.
    await app.invoke('plugin:window|close', {});
    await pollUntil(async () => !(await mainVisible()), { message: 'main window not hidden by its close' });
    assert.deepEqual(await app.invoke('plugin:window|is_visible', {}), { ok: true, value: false });
    assert.equal((await app.invoke('config_get')).ok, true, 'the hidden main page still answers');

    // A second launch brings it back.
    assert.equal((await runBinary([], { env: app.env })).status, 0);
    await pollUntil(mainVisible, { message: 'main window not shown by a second launch' });

    // The right button only opens the panel's menu; the left one shows main.
    await app.invoke('plugin:window|close', {});
    await pollUntil(async () => !(await mainVisible()), { message: 'main window not hidden again' });
    await clickTrayIcon(app.env, pid, 'ContextMenu');
    await clickTrayIcon(app.env, pid, 'SecondaryActivate');
    assert.deepEqual(await app.invoke('plugin:window|is_visible', {}), { ok: true, value: false });
    await clickTrayIcon(app.env, pid, 'Activate');
    await pollUntil(mainVisible, { message: 'main window not shown by a left click on the tray icon' });
    await app.screenshot('shown-from-tray');

    // "Close to Tray" switched off: stored, announced, the menu rebuilt unchecked ...
    await clickTrayItem(app.env, pid, ITEM.closeToTray);
    await pollUntil(() => app.home.readJson('config/velm-jotleaf/config.json').closeToTray === false, {
      message: 'closeToTray not stored',
    });
    const changed = await app.waitForEvent('config-changed', (payload) => payload.closeToTray === false);
    assert.equal(changed.payload.locale, 'en');
    await waitForTrayMenu(app.env, pid, (items) => items[ITEM.closeToTray - 1].checked === false);

    // ... and the next close of main ends the application.
    await app.invoke('plugin:window|close', {}).catch(() => undefined);
    await app.waitForExit();
  } finally {
    await app.stop();
  }
});

test('settings that cannot be read at the close of main keep the application in the tray', async () => {
  const app = await startApp({ name: 'close-unreadable', files: configFile({ ...baseConfig, closeToTray: false }) });
  try {
    await pollUntil(mainVisible, { message: 'main window not shown at start' });
    app.home.writeFile('config/velm-jotleaf/config.json', '{ not json');
    await app.invoke('plugin:window|close', {});
    await pollUntil(async () => !(await mainVisible()), { message: 'main window not hidden' });
    assert.deepEqual(await app.invoke('plugin:window|is_visible', {}), { ok: true, value: false });
    assert.notEqual(app.appPid(), null);

    // Readable again and still off: the next close ends the application.
    app.home.writeFile('config/velm-jotleaf/config.json', { ...baseConfig, closeToTray: false });
    await app.invoke('plugin:window|close', {}).catch(() => undefined);
    await app.waitForExit();
  } finally {
    await app.stop();
  }
});

test('"Launch on Startup" and a settings save switch the autostart entry that starts this executable with --silent', async () => {
  const app = await startApp({ name: 'tray-autostart', files: configFile(baseConfig) });
  const entry = app.home.path('config/autostart/velm-jotleaf.desktop');
  try {
    const pid = app.appPid();
    const menu = await waitForTrayMenu(app.env, pid);
    assert.deepEqual(menu.map((item) => item.label), ['打开主窗口', '快速记录', '关闭到托盘', '开机自启动', '', '退出']);
    assert.equal(fs.existsSync(entry), false);

    await clickTrayItem(app.env, pid, ITEM.autostart);
    await pollUntil(() => fs.existsSync(entry), { message: 'no autostart entry' });
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${fs.realpathSync(BINARY)}" --silent\n`), text);
    await pollUntil(() => app.home.readJson('config/velm-jotleaf/config.json').autostart === true, { message: 'autostart not stored' });
    await waitForTrayMenu(app.env, pid, (items) => items[ITEM.autostart - 1].checked === true);

    // A settings save that changes only the theme leaves the entry alone; one that switches
    // autostart off removes it.
    const { value: config } = await app.invoke('config_get');
    fs.appendFileSync(entry, '# kept\n');
    assert.equal((await app.invoke('config_save', { config: { ...config, theme: 'dark' } })).ok, true);
    assert.ok(fs.readFileSync(entry, 'utf8').endsWith('# kept\n'));
    const saved = await app.invoke('config_save', { config: { ...config, theme: 'dark', autostart: false } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(fs.existsSync(entry), false);
    await waitForTrayMenu(app.env, pid, (items) => items[ITEM.autostart - 1].checked === false);

    // A new language rebuilds the menu; the main window keeps its title.
    assert.equal((await app.invoke('config_save', { config: { ...config, autostart: false, locale: 'zh-HK' } })).ok, true);
    await waitForTrayMenu(app.env, pid, (items) => items[0].label === '打開主視窗');
    assert.deepEqual((await readTrayMenu(app.env, pid)).map((item) => item.label), ['打開主視窗', '快速便箋', '關閉到系統匣', '開機自啟', '', '退出']);
    assert.equal(await app.execute('return document.title'), MAIN_TITLE);
    // English retitles the quick-note windows, the hidden standby ones too.
    assert.equal((await app.invoke('config_save', { config: { ...config, autostart: false, locale: 'en' } })).ok, true);
    await pollUntil(async () => (await allWindowTitles(app.env)).includes('Velm 便签 Quick Note'), {
      timeout: 20000,
      message: 'standby quick-note window not retitled',
    });
    await waitForTrayMenu(app.env, pid, (items) => items[0].label === 'Open Main Window');

    // An entry that cannot be written: the save is refused with the facility's reason and the
    // file keeps the previous setting.
    fs.mkdirSync(path.dirname(entry), { recursive: true });
    fs.mkdirSync(entry);
    const refused = await app.invoke('config_save', { config: { ...config, autostart: true } });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.code, 'desktopConfig', JSON.stringify(refused));
    assert.equal(app.home.readJson('config/velm-jotleaf/config.json').autostart, false);
  } finally {
    await app.stop();
  }
});

test('"--silent" starts into the tray with no window shown; the tray shows main and quits with status 0', async () => {
  // The capture shortcut repeats the quick-note one: reported, and start-up goes on.
  const home = makeHome({ name: 'silent-tray', files: configFile({ ...baseConfig, autostart: true, captureShortcut: 'Ctrl+Space' }) });
  const run = spawnBinary(['--silent'], { env: home.env });
  try {
    // Start-up re-applies the setting to the login entry.
    await pollUntil(() => home.exists('config/autostart/velm-jotleaf.desktop'), { message: 'autostart entry not made at start' });
    const menu = await waitForTrayMenu(home.env, run.child.pid);
    assert.equal(menu[ITEM.autostart - 1].checked, true);
    assert.deepEqual((await visibleWindowTitles()).filter((title) => title.includes('Velm')), []);
    assert.match(run.output().stderr, /^快捷键注册失败：duplicateShortcut: /m);

    await clickTrayIcon(home.env, run.child.pid, 'Activate');
    await pollUntil(mainVisible, { message: 'main window not shown from the tray' });

    await clickTrayItem(home.env, run.child.pid, ITEM.quit);
    const { status } = await run.exited;
    assert.equal(status, 0, run.output().stderr);
  } finally {
    await run.stop();
    home.remove();
  }
});

test('an unreadable config.json is set aside whole, start-up goes on and the login entry is left as it is', async () => {
  const home = makeHome({ name: 'bad-config-autostart' });
  home.writeFile('config/autostart/velm-jotleaf.desktop', '[Desktop Entry]\nExec=elsewhere --silent\n');
  home.writeFile('config/velm-jotleaf/config.json', '{ not json');
  const run = spawnBinary(['--silent'], { env: home.env });
  try {
    // The tray menu shows once start-up has passed the login step.
    await waitForTrayMenu(home.env, run.child.pid);
    const setAside = fs.readdirSync(path.join(home.root, 'config/velm-jotleaf')).filter((name) => name.startsWith('config.corrupt-'));
    assert.equal(setAside.length, 1, run.output().stderr);
    assert.equal(home.readFile(`config/velm-jotleaf/${setAside[0]}`), '{ not json');
    assert.equal(home.readFile('config/autostart/velm-jotleaf.desktop'), '[Desktop Entry]\nExec=elsewhere --silent\n');
    await clickTrayItem(home.env, run.child.pid, ITEM.quit);
    const { status } = await run.exited;
    assert.equal(status, 0, run.output().stderr);
  } finally {
    await run.stop();
    home.remove();
  }
});
