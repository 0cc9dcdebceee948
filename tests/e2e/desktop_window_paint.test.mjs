// What a window shows from the moment it is mapped: on this X server, which runs no compositing
// manager, a transparent window could only show black where its page has not painted yet, so the
// windows are opaque in the theme's paper from the start, in the light and in the dark theme.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { SCREENSHOT_DIR, pollUntil, startApp } from './harness.mjs';

const MAIN = 'Velm 便签';
const PAD = 'Velm 便签 Quick Note';

function run(cmd, args) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.on('error', () => resolve({ status: -1, stdout: Buffer.alloc(0) }));
    child.on('close', (status) => resolve({ status, stdout: Buffer.concat(chunks) }));
  });
}

async function visibleWindow(title) {
  const found = await run('xdotool', ['search', '--onlyvisible', '--name', '.*']);
  for (const id of found.stdout.toString().split('\n').filter(Boolean)) {
    const name = await run('xdotool', ['getwindowname', id]);
    if (name.status === 0 && name.stdout.toString().trim() === title) return id;
  }
  return null;
}

/** The share of the window's pixels that are pure black, from the X server's own copy. */
async function blackShare(id, shot) {
  const grab = await run('import', ['-window', id, '-depth', '8', 'rgb:-']);
  if (grab.status !== 0 || grab.stdout.length < 3) return null;
  const px = grab.stdout;
  let black = 0;
  for (let i = 0; i + 2 < px.length; i += 3) if (px[i] === 0 && px[i + 1] === 0 && px[i + 2] === 0) black++;
  if (shot) await run('import', ['-window', id, path.join(SCREENSHOT_DIR, `${shot}.png`)]);
  return black / (px.length / 3);
}

/**
 * Waits for the window titled `title` to be mapped, then grabs it again and again for `span` ms
 * (its page paints meanwhile); returns the largest black share seen.
 */
async function watchMapping(title, { span = 1500, timeout = 60000, shot } = {}) {
  // The main window's watch also covers the whole start of the application, which a loaded
  // machine stretches: the limit grows with the harness's wait scale like every other wait.
  const id = await pollUntil(() => visibleWindow(title), { timeout, interval: 20, message: `${title} was never mapped` });
  const mapped = Date.now();
  let worst = 0;
  let grabs = 0;
  let keptBlack = false;
  while (Date.now() - mapped < span) {
    const share = await blackShare(id, grabs === 0 ? shot : undefined);
    if (share !== null) {
      worst = Math.max(worst, share);
      grabs++;
      // The first frame with black is kept beside the first grab, for whoever reads the failure.
      if (share >= 0.02 && !keptBlack && shot) {
        keptBlack = true;
        await run('import', ['-window', id, path.join(SCREENSHOT_DIR, `${shot}-black.png`)]);
        await run('xwininfo', ['-id', id]).then((info) => fs.writeFileSync(path.join(SCREENSHOT_DIR, `${shot}-black.txt`), `${Date.now() - mapped} ms after mapping, ${(share * 100).toFixed(1)}% black\n${info.stdout}`));
      }
    }
  }
  assert.ok(grabs > 0, `${title}: no grab`);
  return worst;
}

for (const theme of ['light', 'dark']) {
  test(`the main window and a quick-note pad show no black from their mapping on (${theme} theme)`, async () => {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const config = { globalShortcut: 'Ctrl+Space', closeToTray: true, autostart: false, defaultViewMode: 'preview', locale: 'en', theme };
    // The watch starts before the application, so it sees the main window's first frames.
    const mainWatch = watchMapping(MAIN, { shot: `desktop_window_paint-main-${theme}` });
    // Its failure is reported where it is awaited, not as a stray rejection while the start runs.
    mainWatch.catch(() => {});
    const app = await startApp({ name: `paint-${theme}`, files: { 'config/velm-jotleaf/config.json': config } });
    try {
      const mainBlack = await mainWatch;
      assert.ok(mainBlack < 0.02, `the main window was ${(mainBlack * 100).toFixed(1)}% black`);

      const padWatch = watchMapping(PAD, { shot: `desktop_window_paint-pad-${theme}` });
      const opened = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
      assert.equal(opened.ok, true, JSON.stringify(opened));
      const padBlack = await padWatch;
      assert.ok(padBlack < 0.02, `the pad was ${(padBlack * 100).toFixed(1)}% black`);
    } finally {
      await app.stop();
    }
  });
}
