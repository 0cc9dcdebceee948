// What the screen-capture tests share: keys typed through XTest, a window manager, the capture
// cache folders, and pointer gestures and field input as the capture page sees them.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BINARY } from './harness.mjs';

const KEYS = path.join(path.dirname(BINARY), 'velm-e2e-keys');

export function tap(...keysyms) {
  const run = spawnSync(KEYS, ['tap', ...keysyms], { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, `velm-e2e-keys tap ${keysyms.join(' ')}: ${run.stderr}`);
}

export function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  return { stop: () => wm.kill('SIGTERM') };
}

export function captureFolders(app) {
  const dir = app.home.path('share/com.velm.jotleaf/captures');
  return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
}

// Pointer gestures as the page sees them: pointer events on the element under the point.
export async function drag(app, from, to) {
  await app.execute(
    `const [from, to] = arguments;
     const layer = document.querySelector('[data-testid="capture-gesture-layer"]');
     const at = (p, type, buttons) => layer.dispatchEvent(new PointerEvent(type, {
       bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons, clientX: p.x, clientY: p.y }));
     at(from, 'pointerdown', 1);
     for (let i = 1; i <= 4; i += 1) at({ x: from.x + (to.x - from.x) * i / 4, y: from.y + (to.y - from.y) * i / 4 }, 'pointermove', 1);
     at(to, 'pointerup', 0);`,
    from,
    to,
  );
}

export async function setField(app, css, text) {
  await app.execute(
    `const [css, text] = arguments;
     const field = document.querySelector(css);
     const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
     setter.call(field, text);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    text,
  );
}
