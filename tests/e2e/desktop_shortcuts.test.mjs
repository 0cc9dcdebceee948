// Global shortcuts on a real X display: a press of the quick-note shortcut shows a quick-note
// window, the conflict check tells held, free and taken combinations apart, a recording reports
// typed keys while the shortcuts are let go, a settings change that cannot be had keeps the old
// shortcuts whole, and a combination another program holds at start-up is shown as a warning.
// Keys are typed through XTest by velm-e2e-keys, built beside the executable.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { holdElsewhere, pollUntil, startApp, tap } from './harness.mjs';

const CONFIG = 'config/velm-jotleaf/config.json';

describe('global shortcuts', () => {
  let app;
  let mainHandle;

  before(async () => {
    app = await startApp({
      name: 'desktop_shortcuts',
      events: ['shortcut-hook-key', 'notepad:activate', 'shortcut-register-failed'],
      files: {
        [CONFIG]: {
          globalShortcut: 'Ctrl+Alt+N',
          closeToTray: false,
          autostart: false,
          defaultViewMode: 'split',
          captureShortcut: 'Alt+Shift+F9',
          toggleVisibilityShortcut: 'Ctrl+Alt+H',
        },
      },
    });
    mainHandle = await app.switchToLabel('main');
  });

  after(async () => {
    await app?.stop();
  });


  async function onMain(cmd, args = {}) {
    await app.switchToWindow(mainHandle);
    return app.invoke(cmd, args);
  }

  async function check(shortcut) {
    const answer = await onMain('global_shortcut_check', { shortcut });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value;
  }

  /** The recorded "shortcut-hook-key" payloads as the page received them, member order kept. */
  async function hookKeys() {
    await app.switchToWindow(mainHandle);
    return app.execute(`return (window.__e2eEvents || [])
      .filter((m) => m.event === 'shortcut-hook-key').map((m) => JSON.stringify(m.payload));`);
  }

  async function visibleNotepads() {
    const all = await onMain('plugin:window|get_all_windows');
    assert.equal(all.ok, true, JSON.stringify(all));
    const visible = [];
    for (const label of all.value.filter((l) => l.startsWith('notepad-'))) {
      await app.switchToLabel(label);
      const shown = await app.invoke('plugin:window|is_visible', {});
      if (shown.ok && shown.value) visible.push(label);
    }
    await app.switchToWindow(mainHandle);
    return visible;
  }

  it('registers the shortcuts of config.json at start', async () => {
    assert.deepEqual(await app.events('shortcut-register-failed'), []);
    const held = await check('Ctrl+Alt+N');
    assert.equal(JSON.stringify(held), JSON.stringify({
      available: true,
      conflictType: 'current',
      message: '快捷键 Ctrl+Alt+N 当前正在使用',
    }));
    assert.equal((await check('alt+shift+f9')).conflictType, 'current');
    assert.equal((await check('Control+Alt+h')).conflictType, 'current');
  });

  it('tells free, unsupported and taken combinations apart', async () => {
    assert.deepEqual(await check('Ctrl+!'), {
      available: false,
      conflictType: 'invalid',
      message: '快捷键 Ctrl+! 不受支持',
    });
    assert.deepEqual(await check('Ctrl+Alt+J'), {
      available: true,
      conflictType: 'none',
      message: '快捷键 Ctrl+Alt+J 未检测到冲突',
    });
    // The check let go of it again: another program can take it.
    const other = await holdElsewhere('Control_L', 'Alt_L', 'j');
    await other.release();

    const taken = await holdElsewhere('Control_L', 'Alt_L', 'g');
    try {
      const answer = await check('Ctrl+Alt+G');
      assert.equal(answer.available, false);
      assert.equal(answer.conflictType, 'registered');
      assert.equal(
        answer.message,
        '快捷键 Ctrl+Alt+G 注册失败，可能已被系统或其他应用占用：' +
          'unable to register hot key Control+Alt+KeyG: it is already registered by another application',
      );
    } finally {
      await taken.release();
    }
  });

  it('a press of the quick-note shortcut shows a quick-note window', async () => {
    assert.deepEqual(await visibleNotepads(), []);
    tap('Control_L', 'Alt_L', 'n');
    const shown = await pollUntil(async () => {
      const visible = await visibleNotepads();
      return visible.length === 1 ? visible : null;
    }, { timeout: 20000, message: 'no quick-note window was shown' });
    await app.switchToLabel(shown[0]);
    await app.screenshot('quick-note-from-shortcut');
    await app.switchToWindow(mainHandle);
  });

  it('the toggle-visibility shortcut hides the windows and brings them back', async () => {
    const mainVisible = async () => {
      const answer = await onMain('plugin:window|is_visible');
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.value;
    };
    assert.equal(await mainVisible(), true);
    tap('Control_L', 'Alt_L', 'h');
    await pollUntil(async () => (await mainVisible()) === false, { timeout: 20000, message: 'main was not hidden' });
    assert.deepEqual(await visibleNotepads(), []);
    tap('Control_L', 'Alt_L', 'h');
    await pollUntil(async () => (await mainVisible()) === true, { timeout: 20000, message: 'main did not come back' });
  });

  it('a recording reports typed keys and lets the shortcuts go until it stops', async () => {
    const started = await onMain('start_shortcut_recording');
    assert.deepEqual(started, { ok: true, value: null });
    // Let go of: the combination is free now.
    assert.equal((await check('Ctrl+Alt+N')).conflictType, 'none');

    tap('Control_L');
    tap('Control_L', 'Shift_L', 'k');
    tap('KP_1');
    // Control alone sent nothing.
    const keys = await pollUntil(async () => {
      const seen = await hookKeys();
      return seen.length >= 2 ? seen : null;
    }, { timeout: 20000, message: 'no shortcut-hook-key events' });
    assert.deepEqual(keys, [
      '{"key":"K","ctrl":true,"alt":false,"shift":true,"meta":false}',
      '{"key":"Numpad1","ctrl":false,"alt":false,"shift":false,"meta":false}',
    ]);

    const stopped = await onMain('stop_shortcut_recording');
    assert.deepEqual(stopped, { ok: true, value: null });
    assert.equal((await check('Ctrl+Alt+N')).conflictType, 'current');
    tap('a');
    // Nothing is recorded any more: the next recording's first key is the first one seen.
    assert.deepEqual(await onMain('start_shortcut_recording'), { ok: true, value: null });
    tap('b');
    const after = await pollUntil(async () => {
      const seen = await hookKeys();
      return seen.length >= 3 ? seen : null;
    }, { timeout: 20000, message: 'no shortcut-hook-key event for B' });
    assert.equal(after.length, 3, after.join(' '));
    assert.equal(JSON.parse(after[2]).key, 'B');
    assert.deepEqual(await onMain('stop_shortcut_recording'), { ok: true, value: null });
  });

  it('a recording that cannot read the settings at its end registers nothing', async () => {
    const file = app.home.path(CONFIG);
    const kept = fs.readFileSync(file);
    assert.deepEqual(await onMain('start_shortcut_recording'), { ok: true, value: null });
    fs.rmSync(file);
    fs.mkdirSync(file); // a folder where the settings file belongs cannot be read
    try {
      const stopped = await onMain('stop_shortcut_recording');
      assert.equal(stopped.ok, false, JSON.stringify(stopped));
      assert.equal(stopped.error.code, 'shortcutRecording');
      assert.match(stopped.error.message, /^io: /);
      assert.equal((await check('Ctrl+Alt+N')).conflictType, 'none');
    } finally {
      fs.rmSync(file, { recursive: true });
      fs.writeFileSync(file, kept);
    }
    assert.deepEqual(await onMain('stop_shortcut_recording'), { ok: true, value: null });
    assert.equal((await check('Ctrl+Alt+N')).conflictType, 'current');
  });

  it('a settings save to a combination another program holds fails and keeps the old shortcuts whole', async () => {
    const { value: config } = await onMain('config_get');
    const before = fs.readFileSync(app.home.path(CONFIG), 'utf8');
    const taken = await holdElsewhere('Control_L', 'Alt_L', 'g');
    try {
      // The quick-note key is new and free, the visibility key is held elsewhere: nothing of the
      // new set may stay.
      const refused = await onMain('config_save', {
        config: { ...config, globalShortcut: 'Ctrl+Alt+K', toggleVisibilityShortcut: 'Ctrl+Alt+G' },
      });
      assert.equal(refused.ok, false, JSON.stringify(refused));
      assert.deepEqual(refused.error, {
        code: 'desktopConfig',
        message: 'unable to register hot key Control+Alt+KeyG: it is already registered by another application',
      });
    } finally {
      await taken.release();
    }
    assert.equal(fs.readFileSync(app.home.path(CONFIG), 'utf8'), before, 'config.json is unchanged');
    // The keys held and config.json agree: the old three are ours, the new free one is not.
    assert.equal((await check('Ctrl+Alt+N')).conflictType, 'current');
    assert.equal((await check('Ctrl+Alt+H')).conflictType, 'current');
    assert.equal((await check('Alt+Shift+F9')).conflictType, 'current');
    assert.equal((await check('Ctrl+Alt+K')).conflictType, 'none');
    // And the old quick-note key still opens a pad.
    const shownBefore = (await visibleNotepads()).length;
    tap('Control_L', 'Alt_L', 'n');
    await pollUntil(async () => (await visibleNotepads()).length > shownBefore, {
      timeout: 20000,
      message: 'the old quick-note shortcut opened no pad',
    });

    const saved = await onMain('config_save', { config: { ...config, toggleVisibilityShortcut: 'Ctrl+Alt+T' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal((await check('Ctrl+Alt+T')).conflictType, 'current');
    assert.equal((await check('Alt+Shift+F9')).conflictType, 'current');
    assert.equal((await check('Ctrl+Alt+H')).conflictType, 'none');
  });
});

describe('a configured shortcut another program holds at start-up', () => {
  let app;
  let taken;

  before(async () => {
    taken = await holdElsewhere('Control_L', 'Alt_L', 'n');
    app = await startApp({
      name: 'desktop_shortcuts_held',
      files: {
        [CONFIG]: {
          globalShortcut: 'Ctrl+Alt+N',
          toggleVisibilityShortcut: 'Ctrl+Alt+H',
          closeToTray: false,
          autostart: false,
          defaultViewMode: 'split',
        },
      },
    });
  });

  after(async () => {
    await app?.stop();
    await taken?.release();
  });

  it('is shown to the user as a warning once the main page is up', async () => {
    await app.switchToLabel('main');
    const toast = await pollUntil(
      () =>
        app.execute(`const toast = document.querySelector('[role="alert"][data-toast-type="warning"]');
          return toast ? toast.textContent : null;`),
      { timeout: 20000, message: 'no warning toast for the refused shortcut' },
    );
    assert.equal(
      toast,
      '快捷键注册失败：unable to register hot key Control+Alt+KeyN: it is already registered by another application',
    );
    await app.screenshot('shortcut-warning-toast');
    // It is delivered once: a page that listens again later hears nothing more (the round trip of
    // a command after the subscription lets anything sent on it arrive first). The page can hear
    // the first delivery before the harness's recorder is in, so only what comes after counts.
    const before = await app.events('shortcut-register-failed');
    assert.ok(before.length <= 1, JSON.stringify(before));
    for (const message of before) assert.equal(message.payload, toast);
    await app.recordEvents(['shortcut-register-failed']);
    assert.equal((await app.invoke('config_get')).ok, true);
    const delivered = await app.events('shortcut-register-failed');
    assert.deepEqual(delivered, before, 'the refusal was delivered again to a later listener');
    const shown = await app.execute(`return document.querySelectorAll('[role="alert"][data-toast-type="warning"]').length;`);
    assert.ok(shown <= 1, `${shown} warning toasts`);
  });
});
