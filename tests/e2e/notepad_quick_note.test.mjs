// Quick-note pads of the real application: the main window's button shows a pad, what is typed
// there is saved as a note file by itself, closing returns the pad to the pool and the next quick
// note starts empty, a pad opened for a note shows it, follows the theme and turns into a tile.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';
import { isVisible, ownLabel, switchToLabel, switchToWindowWhere } from './notepad_helpers.mjs';

/** Every Markdown file under the data folder's notes, with its text. */
function noteFiles(dataDir) {
  const root = path.join(dataDir, 'notes');
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.md')) found.push({ file: full, text: fs.readFileSync(full, 'utf8') });
    }
  };
  walk(root);
  return found;
}

/** Switches to a shown quick-note window; answers its label and handle. */
const switchToShownPad = (app) =>
  switchToWindowWhere(
    app,
    async (own, handle) => own?.startsWith('notepad-') && (await isVisible(app)) && { label: own, handle },
    'no quick-note window was shown',
  );

/**
 * Clicks the pad's close button and waits until one window fewer is on screen: a closed pad is
 * hidden in the pool, or closed when the pool is full.
 */
async function closePad(app) {
  const before = (await visibleWindowTitles()).length;
  await app.click('[data-testid="notepad-close"]');
  await pollUntil(async () => (await visibleWindowTitles()).length < before, {
    timeout: 15000,
    message: 'the pad stayed on screen',
  });
}

/** Ctrl+X as real key presses, to the focused element of the current window. */
function pressCtrlX(app) {
  const keys = [
    { type: 'keyDown', value: '\uE009' },
    { type: 'keyDown', value: 'x' },
    { type: 'keyUp', value: 'x' },
    { type: 'keyUp', value: '\uE009' },
  ];
  return app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
}

const padField = (app, testId) =>
  app.execute(`return document.querySelector('[data-testid="${testId}"]')?.value ?? null;`);
const padStatus = (app) =>
  app.execute(`return document.querySelector('[data-testid="notepad-status"]')?.textContent ?? null;`);

describe('quick-note pads', () => {
  let app;
  let mainHandle;
  let firstPad;
  let savedId;

  before(async () => {
    app = await startApp({ name: 'notepad_quick_note', files: configFile({ noteSurfaceAutoSave: true }) });
    await mainWindowReady(app);
    mainHandle = await switchToLabel(app, 'main');
  });

  after(async () => {
    await app?.stop();
  });

  it("the main window's button shows a pad; what is typed there becomes a note file", async () => {
    await app.click('[data-testid="quick-note-button"]');
    firstPad = await switchToShownPad(app);
    await switchToLabel(app, firstPad.label);
    await app.waitFor('[data-testid="notepad-content"]', { timeout: 15000 });
    await pollUntil(
      () => app.execute(`return document.activeElement?.dataset.testid === 'notepad-content';`),
      { timeout: 10000, message: 'the text box did not get the focus' },
    );
    const onTop = await app.invoke('plugin:window|is_always_on_top', {});
    assert.equal(onTop.value, true, JSON.stringify(onTop));

    await app.type('[data-testid="notepad-title"]', 'Market');
    await app.type('[data-testid="notepad-content"]', 'Buy milk\uE007and bread');
    const stored = await pollUntil(
      () => noteFiles(app.dataDir).find((entry) => entry.text.includes('Buy milk\nand bread')),
      { timeout: 15000, message: 'no note file holds the typed text' },
    );
    assert.match(path.basename(stored.file), /^[0-9a-f-]{36}_/);
    await pollUntil(async () => (await padStatus(app))?.endsWith('已保存'), {
      timeout: 10000,
      message: 'the pad never said it saved',
    });
    assert.equal(await padStatus(app), '15 字 · 已保存');
    const index = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'metadata.json'), 'utf8'));
    const entry = (index.notes ?? index).find?.((note) => note.title === 'Market');
    assert.ok(entry, `metadata.json lists the note: ${JSON.stringify(index).slice(0, 300)}`);
    savedId = entry.id;
    await app.screenshot('pad-light');
  });

  it('closing hides the pad and keeps the note; the next quick note starts empty', async () => {
    await switchToLabel(app, firstPad.label);
    await closePad(app);
    assert.ok(noteFiles(app.dataDir).some((entry) => entry.text.includes('Buy milk')), 'the note file stays');

    await app.switchToWindow(mainHandle);
    const opened = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await switchToLabel(app, opened.value);
    await pollUntil(() => isVisible(app), { timeout: 15000, message: 'the next pad was not shown' });
    await pollUntil(async () => (await padStatus(app)) === '0 字 · 空', {
      timeout: 10000,
      message: 'the next pad did not start empty',
    });
    assert.equal(await padField(app, 'notepad-title'), '');
    assert.equal(await padField(app, 'notepad-content'), '');
    const tab = await app.execute(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent;`);
    assert.equal(tab, '新建');

    await closePad(app);
    assert.equal(noteFiles(app.dataDir).length, 1, 'closing an empty pad writes no note');
  });

  it('the close shortcut cuts a selection; with nothing selected it saves and closes the pad', async () => {
    await app.switchToWindow(mainHandle);
    const opened = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await switchToLabel(app, opened.value);
    await pollUntil(() => isVisible(app), { timeout: 15000, message: 'the pad was not shown' });
    await app.type('[data-testid="notepad-content"]', 'cut me');
    await app.execute(`const box = document.querySelector('[data-testid="notepad-content"]'); box.focus(); box.select(); return true;`);
    await pressCtrlX(app);
    await pollUntil(async () => (await padField(app, 'notepad-content')) === '', {
      timeout: 10000,
      message: 'Ctrl+X did not cut the selection',
    });
    assert.equal(await isVisible(app), true, 'cutting leaves the pad open');

    await app.type('[data-testid="notepad-content"]', 'closed by key');
    const before = (await visibleWindowTitles()).length;
    await pressCtrlX(app);
    await pollUntil(async () => (await visibleWindowTitles()).length < before, {
      timeout: 15000,
      message: 'Ctrl+X with nothing selected did not close the pad',
    });
    await pollUntil(() => noteFiles(app.dataDir).some((entry) => entry.text === 'closed by key'), {
      timeout: 10000,
      message: 'the pad was not saved on its way out',
    });
  });

  it('a pad opened for a note shows it, follows the dark theme and turns into a tile', async () => {
    await app.switchToWindow(mainHandle);
    const opened = await app.invoke('open_notepad_window', { noteId: savedId, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    assert.equal(opened.value, `notepad-${savedId}`);
    await switchToLabel(app, opened.value);
    await pollUntil(async () => (await padField(app, 'notepad-content')) === 'Buy milk\nand bread', {
      timeout: 15000,
      message: 'the pad did not load the note',
    });
    assert.equal(await padField(app, 'notepad-title'), 'Market');
    assert.equal(await padStatus(app), '15 字 · 已打开');

    const { value: config } = await app.invoke('config_get');
    const saved = await app.invoke('config_save', { config: { ...config, theme: 'dark' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: saved.value });
    const card = () =>
      app.execute(`
        const card = document.querySelector('[data-testid="notepad-pad"]');
        return { theme: document.documentElement.dataset.theme, background: card && getComputedStyle(card).backgroundColor };`);
    // The theme change fades the colours in, so the final one is waited for.
    const dark = { theme: 'dark', background: 'rgb(38, 42, 33)' };
    await pollUntil(async () => JSON.stringify(await card()) === JSON.stringify(dark), {
      timeout: 10000,
      message: 'the pad kept the light colours',
    });
    await app.screenshot('pad-dark');

    await app.click('[role="tab"]:nth-child(2)');
    await app.waitFor(`[data-testid="notepad-row"][data-note-id="${savedId}"]`, { timeout: 10000 });
    await app.screenshot('pad-open-tab');
    await app.click('[role="tab"]:nth-child(1)');
    await app.waitFor('[data-testid="notepad-content"]', { timeout: 10000 });

    await app.click('[data-testid="notepad-pin"]');
    await app.waitFor('[data-testid="tile-card"]', { timeout: 10000 });
    const tile = await app.execute(`
      const card = document.querySelector('[data-testid="tile-card"]');
      return { noteId: card.dataset.noteId, title: card.querySelector('[data-testid="tile-title"]')?.textContent };`);
    assert.deepEqual(tile, { noteId: savedId, title: 'Market' });
    assert.equal(await ownLabel(app), `notepad-${savedId}`, 'the tile stays in the pad window');
    await app.screenshot('pad-as-tile');
  });
});
