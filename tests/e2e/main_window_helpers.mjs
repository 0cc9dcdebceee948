// Shared steps of the main-window end-to-end tests: waiting for the view, filling fields the way
// the page's own input handling sees them, pointer drags, and reading the data folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pollUntil } from './harness.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits until the main window finished its start-up load. */
export async function mainWindowReady(app) {
  await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 60000 });
}

/** Types text into a field through WebDriver keys (real keyboard input). */
export async function typeKeys(app, css, text) {
  const id = await app.waitFor(css);
  await app.command('POST', `/element/${id}/click`, {});
  await app.command('POST', `/element/${id}/value`, { text });
}

/** Replaces a field's whole value as one input event. */
export function setField(app, css, value) {
  return app.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.focus();
     if (el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement) {
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));
     } else {
       // The note editor takes a whole text as one edit.
       el.value = arguments[1];
     }
     return true;`,
    css,
    value,
  );
}

export function pageValue(app, css) {
  return app.execute(`const el = document.querySelector(arguments[0]); return el ? el.value : null;`, css);
}

/** Texts of all elements matching css, in document order. */
export function texts(app, css) {
  return app.execute(`return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());`, css);
}

export function attrs(app, css, name) {
  return app.execute(
    `return [...document.querySelectorAll(arguments[0])].map((el) => el.getAttribute(arguments[1]));`,
    css,
    name,
  );
}

/** Centre of an element in viewport coordinates. */
export async function centre(app, css, { index = 0, dy = 0 } = {}) {
  const point = await app.execute(
    `const el = document.querySelectorAll(arguments[0])[arguments[1]];
     if (!el) return null;
     el.scrollIntoView({ block: 'nearest' });
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2 + arguments[2] * r.height) };`,
    css,
    index,
    dy,
  );
  if (!point) throw new Error(`no element ${css} #${index}`);
  return point;
}

/**
 * Presses the primary button at `from`, moves in small steps to `to` and releases, with real X
 * pointer input (xdotool), so the page sees the pointer events a mouse produces.
 */
export async function pointerDrag(app, from, to, { seen = true } = {}) {
  const origin = await app.execute('return { x: window.screenX, y: window.screenY };');
  const screen = (point) => [String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y))];
  // What the page was handed of the gesture: a busy page takes the X events late, so each step
  // waits until the page has it rather than for a fixed time (a drag that moves the window itself
  // hands the page nothing after the press: `seen: false`).
  await app.execute(`const p = (window.__velmPointer = { down: 0, up: 0, x: -1, y: -1 });
    for (const [type, key] of [['mousedown', 'down'], ['mouseup', 'up']]) window.addEventListener(type, () => { p[key] += 1; }, true);
    window.addEventListener('mousemove', (e) => { p.x = e.clientX; p.y = e.clientY; }, true);
    return true;`);
  const pointer = () => app.execute('return window.__velmPointer;');
  const near = (p, point) => Math.abs(p.x - point.x) <= 1.5 && Math.abs(p.y - point.y) <= 1.5;
  await xdotool(['mousemove', ...screen(from)]);
  if (seen) await pollUntil(async () => near(await pointer(), from), { message: 'the page did not see the pointer at the start' });
  else await sleep(50);
  await xdotool(['mousedown', '1']);
  if (seen) await pollUntil(async () => (await pointer()).down > 0, { message: 'the page did not see the press' });
  const steps = 10;
  for (let i = 1; i <= steps; i += 1) {
    await xdotool([
      'mousemove',
      ...screen({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }),
    ]);
    await sleep(30);
  }
  if (seen) await pollUntil(async () => near(await pointer(), to), { message: 'the page did not see the pointer at the end' });
  else await sleep(80);
  await xdotool(['mouseup', '1']);
  if (seen) await pollUntil(async () => (await pointer()).up > 0, { message: 'the page did not see the release' });
}

function xdotool(args) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (status) => (status === 0 ? resolve() : reject(new Error(`xdotool ${args.join(' ')}: ${err}`))));
  });
}

export function pressKeys(app, keys) {
  const actions = [];
  for (const key of keys) actions.push({ type: 'keyDown', value: key });
  for (const key of [...keys].reverse()) actions.push({ type: 'keyUp', value: key });
  return app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

export const CONTROL = '\uE009';

/** Note files under the data folder's "notes" (relative paths, forward slashes). */
export function noteFiles(dataDir) {
  const root = path.join(dataDir, 'notes');
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else found.push(path.relative(root, full).split(path.sep).join('/'));
    }
  };
  walk(root);
  return found.sort();
}

export function readMetadata(dataDir) {
  const file = path.join(dataDir, 'metadata.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** The note id of the selected row. */
export async function selectedNoteId(app) {
  return pollUntil(
    () => app.execute(`return document.querySelector('[data-testid="note-row"][data-selected]')?.dataset.noteId ?? null;`),
    { timeout: 10000, message: 'no selected note row' },
  );
}

/**
 * Clicks "new note" and gives the new note's id once its row is the selected one. The row selected
 * before stays selected until the core has made the note, so the selection alone does not tell.
 */
export async function openNewNote(app) {
  const before = await app.execute(`return document.querySelector('[data-testid="note-row"][data-selected]')?.dataset.noteId ?? null;`);
  await app.click('[data-testid="new-note"]');
  return pollUntil(
    async () => {
      const id = await app.execute(`return document.querySelector('[data-testid="note-row"][data-selected]')?.dataset.noteId ?? null;`);
      return id !== null && id !== before ? id : null;
    },
    { timeout: 10000, message: 'the new note was not selected' },
  );
}

export function waitForSaved(app, timeout = 5000) {
  return pollUntil(
    () => app.execute(`return document.querySelector('[data-testid="save-state"]')?.dataset.state === 'saved';`),
    { timeout, message: 'the note was not saved' },
  );
}

/** The toasts the page has shown, once there is at least one. */
export function firstToasts(app, { timeout = 10000, message = 'no toast' } = {}) {
  return pollUntil(
    async () => {
      const texts = await app.execute(`return window.__velmToasts;`);
      return texts.length > 0 ? texts : null;
    },
    { timeout, message },
  );
}

/** Clicks the item of the open menu whose text is `label`, once the menu shows it. */
export function chooseMenuItem(app, label, message = `no menu item ${label}`) {
  return pollUntil(
    () =>
      app.execute(
        `const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === arguments[0]);
         if (!item) return false;
         item.click();
         return true;`,
        label,
      ),
    { message },
  );
}

/** A settings file for a fresh home: the four keys the core requires, plus the given ones. */
export function configFile(patch = {}) {
  return {
    'config/velm-jotleaf/config.json': {
      globalShortcut: '',
      closeToTray: false,
      autostart: false,
      defaultViewMode: 'split',
      locale: 'zh-CN',
      theme: 'light',
      ...patch,
    },
  };
}

/** Answers the page's next open dialogs with `paths`, as if the user had chosen those files. */
export function answerOpenDialog(app, paths) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     window.__velmReal ??= handler.postMessage.bind(handler);
     const paths = arguments[0];
     handler.postMessage = (message) =>
       JSON.parse(message).cmd === 'plugin:dialog|open'
         ? Promise.resolve(JSON.stringify({ ok: true, value: paths }))
         : window.__velmReal(message);
     return true;`,
    paths,
  );
}
