// The settings panel in the real main window: theme and language take effect at once, edits reach
// config.json through one delayed save, and the data folder moves with the notes in it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function mainWindowShown(app) {
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 20000 });
  // A screenshot of a window that is not mapped yet never answers.
  await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签'), { message: 'main window not shown' });
}

async function openSettings(app) {
  await mainWindowShown(app);
  await app.click('[data-testid="settings-button"]');
  await app.waitFor('.settings-panel');
  // The panel slides in over 300 ms.
  await sleep(450);
}

function clickRadio(app, label) {
  return app.execute(
    `const radio = [...document.querySelectorAll('.settings-panel [role="radio"]')].find((el) => el.textContent === arguments[0]);
     if (!radio) return false;
     radio.click();
     return true;`,
    label,
  );
}

function readConfig(app) {
  return JSON.parse(fs.readFileSync(path.join(app.configDir, 'config.json'), 'utf8'));
}

/**
 * Saved versions of config.json from the start of `work` until the version that `marker` makes
 * (a later change through the same delayed save, begun once `reached` holds for the file), that
 * version not counted. Versions are told apart by content, since every settings load also
 * rewrites the file unchanged.
 */
async function countConfigWrites(app, { work, reached, marker, marked }) {
  const file = path.join(app.configDir, 'config.json');
  const version = () => fs.readFileSync(file, 'utf8');
  const seen = new Set([version()]);
  let watching = true;
  const watcher = (async () => {
    while (watching) {
      try {
        seen.add(version());
      } catch {
        // between the rename and the next look
      }
      await sleep(5);
    }
  })();
  try {
    await work();
    await pollUntil(() => reached(readConfig(app)), { timeout: 15000, interval: 10, message: 'the change was not saved' });
    await marker();
    await pollUntil(() => marked(readConfig(app)), { timeout: 15000, interval: 10, message: 'the marker change was not saved' });
  } finally {
    watching = false;
    await watcher;
  }
  return [...seen].slice(1).filter((text) => !marked(JSON.parse(text))).length;
}

// A user's move arrives as a task of its own. A script the driver runs can start while the answer
// to a save still waits as a microtask; that answer then renders inside the dispatch, sets the
// slider back before React's listener compares values, and the move is never seen. So the move
// waits for a task of its own first.
function setSlider(app, value) {
  return app.executeAsync(
    `await new Promise((resolve) => setTimeout(resolve, 0));
     const slider = document.querySelector('.settings-panel input[type="range"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, String(args[0]));
     slider.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    value,
  );
}

test('theme, sliders and language in the settings panel', async () => {
  const app = await startApp({ name: 'settings-theme' });
  try {
    await openSettings(app);
    await app.execute(`localStorage.setItem('theme-option', 'light'); return true;`);
    assert.ok(await clickRadio(app, '浅色'));
    await pollUntil(() => app.execute(`return document.documentElement.dataset.theme === 'light';`));
    await sleep(500);
    await app.screenshot('light-zh-CN');

    // The slider of the text settings marks the end of the theme's saves.
    await app.execute(
      `[...document.querySelectorAll('.collapsible-section > button')].find((b) => b.textContent.includes('文本设置')).click(); return true;`,
    );
    await app.waitFor('.settings-panel input[type="range"]');
    const markSize = readConfig(app).fontSize === 13 ? 14 : 13;

    // Dark at once, in config.json about 300 ms later.
    let clickedAt = 0;
    let savedAt = 0;
    const writes = await countConfigWrites(app, {
      work: async () => {
        clickedAt = Date.now();
        assert.ok(await clickRadio(app, '深色'));
        assert.equal(await app.execute(`return document.documentElement.dataset.theme;`), 'dark');
      },
      reached: (config) => config.theme === 'dark' && (savedAt = Date.now()) > 0,
      marker: () => setSlider(app, markSize),
      marked: (config) => config.fontSize === markSize,
    });
    assert.equal(writes, 1);
    // Saved after the delay, never at once (a busy machine only makes it later).
    assert.ok(savedAt - clickedAt >= 250, `saved ${savedAt - clickedAt} ms after the click`);
    assert.equal(await app.execute(`return localStorage.getItem('theme-option');`), 'dark');

    // A burst of slider moves is one save with the last position; the language is the marker.
    const burst = await countConfigWrites(app, {
      work: () =>
        app.executeAsync(`
          const slider = document.querySelector('.settings-panel input[type="range"]');
          const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          for (let size = 15; size <= 24; size += 1) {
            setValue.call(slider, String(size));
            slider.dispatchEvent(new Event('input', { bubbles: true }));
            await new Promise((resolve) => setTimeout(resolve, 60));
          }
          return true;`),
      reached: (config) => config.fontSize === 24,
      marker: async () => {
        await app.screenshot('dark-zh-CN');
        // English without a restart.
        assert.ok(await clickRadio(app, 'English'));
      },
      marked: (config) => config.locale === 'en-US',
    });
    assert.equal(burst, 1);
    assert.equal(readConfig(app).fontSize, 24);

    await pollUntil(
      () => app.execute(`return document.querySelector('.settings-panel h2')?.textContent === 'Settings';`),
      { message: 'panel did not switch to English' },
    );
    const labels = await app.execute(`return [...document.querySelectorAll('.settings-group h3')].map((h) => h.textContent);`);
    assert.deepEqual(labels.slice(0, 2), ['Appearance', 'Editing & Saving']);
    await pollUntil(() => readConfig(app).locale === 'en-US', { timeout: 3000, message: 'locale not saved' });
    await sleep(400);
    await app.screenshot('dark-en-US');

    assert.ok(await clickRadio(app, 'Light'));
    await pollUntil(() => app.execute(`return document.documentElement.dataset.theme === 'light';`));
    await sleep(500);
    await app.screenshot('light-en-US');
  } finally {
    await app.stop();
  }
});

// The folder dialog is the desktop's own and no page script can answer it, so the page's bridge
// answers that one call with the chosen folder; everything else goes to the core as usual.
function answerFolderDialog(app, folder) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     // Held from a global: an unreferenced wrapper may be collected and come back without the patch.
     window.__velmPatchedHandler = handler;
     const real = handler.postMessage.bind(handler);
     const folder = arguments[0];
     handler.postMessage = (message) =>
       JSON.parse(message).cmd === 'plugin:dialog|open'
         ? Promise.resolve(JSON.stringify({ ok: true, value: folder }))
         : real(message);
     return true;`,
    folder,
  );
}

test('moving the data folder takes the notes, images and backgrounds along', async () => {
  const app = await startApp({ name: 'settings-move' });
  try {
    await mainWindowShown(app);
    const ids = [];
    for (const title of ['第一篇', 'Second note', '第三篇']) {
      const created = await app.invoke('notes_create', { request: { title, content: `# ${title}\n正文`, category: '' } });
      assert.ok(created.ok, JSON.stringify(created.error));
      ids.push(created.value.id);
    }
    fs.mkdirSync(path.join(app.dataDir, 'images', ids[0]), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'images', ids[0], 'pic.png'), 'png');
    fs.mkdirSync(path.join(app.dataDir, 'backgrounds'), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'backgrounds', 'bg-1.png'), 'bg');
    await pollUntil(async () => (await app.findAll('[data-testid="note-row"]')).length === 3, { message: 'notes not listed' });

    const chosen = path.join(app.home.root, 'U盘 <备份>');
    fs.mkdirSync(chosen);
    await openSettings(app);
    assert.ok(await answerFolderDialog(app, chosen));
    await app.execute(
      `[...document.querySelectorAll('.settings-panel button')].find((b) => b.textContent.includes('选择文件夹')).click(); return true;`,
    );
    // The question fades in, and the driver reads no text of an element it cannot see yet.
    const asked = `数据将存放在「${chosen}」下的 velm 子文件夹中，是否继续？`;
    await pollUntil(async () => (await app.text('[role="alertdialog"]')).includes(asked), {
      timeout: 10000,
      message: 'the move question did not show',
    });
    await app.screenshot('move-confirm');
    await app.click('[data-testid="confirm-accept"]');

    const target = path.join(chosen, 'velm');
    // The panel shows the new folder once the move has answered, clean-up included.
    await pollUntil(
      () => app.execute(`return document.querySelector('.settings-panel input[aria-label="数据目录"]')?.value;`).then((v) => v === target),
      { timeout: 20000, message: 'panel does not show the new folder' },
    );
    assert.equal(readConfig(app).dataDir, target);
    for (const item of ['metadata.json', 'notes', path.join('images', ids[0], 'pic.png'), path.join('backgrounds', 'bg-1.png')]) {
      assert.ok(fs.existsSync(path.join(target, item)), `${item} in the new folder`);
      assert.ok(!fs.existsSync(path.join(app.dataDir, item)), `${item} gone from the old folder`);
    }
    const metadata = JSON.parse(fs.readFileSync(path.join(target, 'metadata.json'), 'utf8'));
    assert.deepEqual(metadata.notes.map((n) => n.id).sort(), [...ids].sort());

    await pollUntil(async () => (await app.findAll('[data-testid="note-row"]')).length === 3, { message: 'list lost notes' });
    await app.execute(`document.querySelector('.settings-body').scrollTop = 1e6; return true;`);
    await sleep(300);
    await app.screenshot('moved');
  } finally {
    await app.stop();
  }
});

test('a change made elsewhere is kept by the next edit in the panel', async () => {
  const app = await startApp({ name: 'settings-follow' });
  try {
    await openSettings(app);
    const switchState = (label) =>
      app.execute(
        `const row = [...document.querySelectorAll('.settings-panel .toggle-row')].find((r) => r.textContent === arguments[0]);
         return row ? row.getAttribute('aria-checked') : null;`,
        label,
      );
    assert.equal(await switchState('关闭到托盘'), 'true');

    // What the tray's toggle does: a save from outside the panel.
    const { value: current } = await app.invoke('config_get');
    const saved = await app.invoke('config_save', { config: { ...current, closeToTray: false } });
    assert.ok(saved.ok, JSON.stringify(saved.error));
    await pollUntil(async () => (await switchState('关闭到托盘')) === 'false', { message: 'panel kept the old value' });

    assert.ok(await clickRadio(app, '深色'));
    await pollUntil(() => readConfig(app).theme === 'dark', { timeout: 3000, message: 'theme not saved' });
    assert.equal(readConfig(app).closeToTray, false, 'the edit wrote back the stale value');
  } finally {
    await app.stop();
  }
});
