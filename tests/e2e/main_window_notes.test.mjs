// The note library in the main window, driven as a user would: creating, saving, renaming,
// searching, categories, drag and drop and manual order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import {
  attrs,
  centre,
  configFile,
  mainWindowReady,
  noteFiles,
  openNewNote,
  pageValue,
  pointerDrag,
  readMetadata,
  setField,
  texts,
  typeKeys,
  waitForSaved,
} from './main_window_helpers.mjs';

const config = { noteAutoSave: true, defaultViewMode: 'split' };

describe('main window: note library', () => {
  let app;
  let dataDir;

  before(async () => {
    app = await startApp({
      name: 'main_window_notes',
      files: configFile(config),
    });
    dataDir = app.dataDir;
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('shows the empty library', async () => {
    await app.waitFor('[data-testid="list-empty"]');
    assert.equal(await app.text('[data-testid="list-empty"]'), '还没有笔记');
    await app.waitFor('[data-testid="editor-empty"]');
    await app.screenshot('empty-library');
  });

  let firstId;
  it('creates a note and saves title and body 900 ms after typing', async () => {
    firstId = await openNewNote(app);
    await typeKeys(app, '[data-testid="note-title"]', 'Groceries');
    await typeKeys(app, '[data-testid="note-editor"]', 'milk and eggs');
    assert.equal(await app.execute(`return document.querySelector('[data-testid="save-state"]').dataset.state;`), 'dirty');
    await waitForSaved(app, 5000);
    const files = noteFiles(dataDir).filter((name) => name.startsWith(`${firstId}_`));
    assert.equal(files.length, 1, `one file for the note: ${files}`);
    assert.match(files[0], /\.md$/);
    assert.match(fs.readFileSync(path.join(dataDir, 'notes', files[0]), 'utf8'), /milk and eggs/);
    const entry = readMetadata(dataDir).notes.find((note) => note.id === firstId);
    assert.equal(entry.title, 'Groceries');
    assert.equal(entry.fileName, path.basename(files[0]));
  });

  it('renaming by title moves the old file to the trash', async () => {
    const before = noteFiles(dataDir).find((name) => name.startsWith(`${firstId}_`));
    await setField(app, '[data-testid="note-title"]', 'Weekly shopping');
    await pollUntil(() => {
      const now = noteFiles(dataDir).filter((name) => name.startsWith(`${firstId}_`));
      return now.length === 1 && now[0] !== before;
    }, { timeout: 6000, message: 'the note file was not renamed' });
    const trash = path.join(app.home.root, 'share', 'Trash', 'files');
    await pollUntil(() => fs.existsSync(trash) && fs.readdirSync(trash).some((name) => name.startsWith(`${firstId}_`)), {
      timeout: 4000,
      message: 'the old file is not in the trash',
    });
  });

  it('search narrows the list', async () => {
    for (const [title, body] of [
      ['Travel plan', 'train tickets to Hangzhou'],
      ['Reading list', 'books for the winter'],
      ['Recipes', 'dumplings and noodles'],
    ]) {
      await app.click('[data-testid="new-note"]');
      await pollUntil(async () => (await pageValue(app, '[data-testid="note-title"]')) === '', { message: 'new note not selected' });
      await setField(app, '[data-testid="note-title"]', title);
      await setField(app, '[data-testid="note-editor"]', body);
      await waitForSaved(app, 5000);
    }
    await pollUntil(async () => (await texts(app, '[data-testid="note-row"]')).length === 4, { message: 'four rows' });
    await typeKeys(app, '[data-testid="note-search"]', 'winter');
    await pollUntil(async () => (await texts(app, '[data-testid="note-row"]')).length === 1, { message: 'search did not narrow' });
    assert.match((await texts(app, '[data-testid="note-row"]'))[0], /Reading list/);
    await setField(app, '[data-testid="note-search"]', 'no such words');
    await app.waitFor('[data-testid="list-empty"]');
    assert.equal(await app.text('[data-testid="list-empty"]'), '没有匹配的笔记');
    await setField(app, '[data-testid="note-search"]', '');
    await pollUntil(async () => (await texts(app, '[data-testid="note-row"]')).length === 4, { message: 'rows back' });
  });

  it('creates, renames and deletes a category', async () => {
    await app.click('[data-testid="new-category"]');
    await setField(app, '[data-testid="new-category-input"]', 'Work');
    await typeKeys(app, '[data-testid="new-category-input"]', '\uE007');
    await pollUntil(() => fs.existsSync(path.join(dataDir, 'notes', 'Work')), { message: 'no Work folder' });
    await pollUntil(async () => (await attrs(app, '[data-testid="category-block"]', 'data-note-category')).includes('Work'), {
      message: 'no Work block',
    });

    const header = await centre(app, '[data-testid="category-header"]');
    await app.command('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, origin: 'viewport', x: header.x, y: header.y },
            { type: 'pointerDown', button: 2 },
            { type: 'pointerUp', button: 2 },
          ],
        },
      ],
    });
    await app.command('DELETE', '/actions').catch(() => undefined);
    await app.waitFor('[role="menu"]');
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === '重命名').click();`);
    await setField(app, '[data-testid="category-rename-input"]', 'Projects');
    await typeKeys(app, '[data-testid="category-rename-input"]', '\uE007');
    await pollUntil(() => fs.existsSync(path.join(dataDir, 'notes', 'Projects')) && !fs.existsSync(path.join(dataDir, 'notes', 'Work')), {
      message: 'category not renamed on disk',
    });
    await pollUntil(async () => (await attrs(app, '[data-testid="category-block"]', 'data-note-category')).includes('Projects'), {
      message: 'renamed block not shown',
    });

    // A throw-away category to delete through the menu's confirmation.
    await app.click('[data-testid="new-category"]');
    await setField(app, '[data-testid="new-category-input"]', 'Scratch');
    await typeKeys(app, '[data-testid="new-category-input"]', '\uE007');
    await pollUntil(() => fs.existsSync(path.join(dataDir, 'notes', 'Scratch')), { message: 'no Scratch folder' });
    // The folder is made before the page hears of it: wait for its block.
    const index = await pollUntil(
      async () => {
        const at = (await attrs(app, '[data-testid="category-block"]', 'data-note-category')).indexOf('Scratch');
        return at >= 0 ? at : null;
      },
      { message: 'no Scratch block' },
    );
    const scratch = await centre(app, '[data-testid="category-header"]', { index });
    await app.command('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, origin: 'viewport', x: scratch.x, y: scratch.y },
            { type: 'pointerDown', button: 2 },
            { type: 'pointerUp', button: 2 },
          ],
        },
      ],
    });
    await app.command('DELETE', '/actions').catch(() => undefined);
    await app.waitFor('[role="menu"]');
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === '删除分类').click();`);
    await pollUntil(() => app.execute(`return document.querySelector('[role="menu"]')?.textContent.includes('确认删除「Scratch」？');`), {
      message: 'no delete confirmation',
    });
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === '确认删除').click();`);
    await pollUntil(() => !fs.existsSync(path.join(dataDir, 'notes', 'Scratch')), { message: 'Scratch folder still there' });
    await pollUntil(async () => !(await attrs(app, '[data-testid="category-block"]', 'data-note-category')).includes('Scratch'), {
      message: 'Scratch block still shown',
    });
  });

  it('drags a note into another category', async () => {
    const rowIndex = (await texts(app, '[data-testid="note-row"]')).findIndex((text) => text.includes('Recipes'));
    const from = await centre(app, '[data-testid="note-row"]', { index: rowIndex });
    const to = await centre(app, '[data-testid="category-header"]');
    await pointerDrag(app, from, to);
    await pollUntil(() => {
      const entry = readMetadata(dataDir).notes.find((note) => note.title === 'Recipes');
      return entry?.category === 'Projects';
    }, { timeout: 6000, message: 'the note did not move to Projects' });
    await pollUntil(() => noteFiles(dataDir).some((name) => name.startsWith('Projects/')), { message: 'file not in Projects' });
    await pollUntil(async () => {
      const categories = await attrs(app, '[data-testid="category-block"] [data-testid="note-row"]', 'data-note-category');
      return categories.includes('Projects');
    }, { message: 'row not shown under Projects' });
  });

  it('a search that reorders the categories shows each block with its own name, count and rows', async () => {
    await app.click('[data-testid="new-category"]');
    await setField(app, '[data-testid="new-category-input"]', 'Zeta');
    await typeKeys(app, '[data-testid="new-category-input"]', '\uE007');
    // Each block as shown: its name, the count in its header, and the titles of its rows.
    const blocks = () =>
      app.execute(`return [...document.querySelectorAll('[data-testid="category-block"]')].map((block) =>
        [block.dataset.noteCategory, block.querySelector('[data-testid="category-header"] span.tabular-nums').textContent,
         [...block.querySelectorAll('[data-testid="note-row"] .truncate')].map((title) => title.textContent).join(',')].join(':'));`);
    const shows = async (expected, message) => {
      let last;
      await pollUntil(async () => JSON.stringify((last = await blocks())) === JSON.stringify(expected), { message }).catch((error) => {
        throw new Error(`${error.message}; shown ${JSON.stringify(last)}`);
      });
    };
    // Groups without notes come first, then by name.
    await shows(['Zeta:0:', 'Projects:1:Recipes'], 'the empty category first');
    await typeKeys(app, '[data-testid="note-search"]', 'winter');
    await shows(['Projects:0:', 'Zeta:0:'], 'both empty, by name');
    await setField(app, '[data-testid="note-search"]', 'dumplings');
    await shows(['Zeta:0:', 'Projects:1:Recipes'], 'the match under its own category');
    await app.screenshot('search-categories');
    await setField(app, '[data-testid="note-search"]', '');
    await pollUntil(async () => (await texts(app, '[data-testid="note-row"]')).length === 4, { message: 'rows back' });
  });

  it('switches to manual order and reorders by dragging', async () => {
    await app.click('[data-testid="sort-switch"]');
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="sort-switch"]').title.includes('手动排序');`), {
      message: 'not in manual order',
    });
    const uncategorised = '[data-note-category=""] > [data-row-list] > [data-testid="note-row"]';
    const order = async () => texts(app, `${uncategorised} .truncate`);
    const before = await order();
    assert.ok(before.length >= 3, `rows: ${before}`);
    // Move the last uncategorised note above the first one.
    const from = await centre(app, uncategorised, { index: before.length - 1 });
    const to = await centre(app, uncategorised, { index: 0, dy: -0.3 });
    await pointerDrag(app, from, to);
    await pollUntil(async () => (await order())[0] === before[before.length - 1], {
      timeout: 6000,
      message: `order did not change: ${before}`,
    });
    const stored = await app.execute(`return localStorage.getItem('note-directory-sort-mode');`);
    assert.equal(stored, 'manual');
    await app.screenshot('full-list');
  });

  it('shows the settings and the About panel in the side slot, one at a time', async () => {
    await app.click('[data-testid="settings-button"]');
    await pollUntil(() => app.execute(`return (document.querySelector('[data-testid="side-panel"]')?.textContent ?? '').includes('数据目录');`), {
      message: 'the settings panel did not open',
    });
    assert.equal(await app.execute(`return document.querySelector('[data-testid="settings-button"]').getAttribute('aria-pressed');`), 'true');
    await app.screenshot('settings-panel');
    await app.click('[data-testid="about-button"]');
    await pollUntil(
      () =>
        app.execute(`const panel = document.querySelector('[data-testid="side-panel"]');
          return !!panel && !panel.textContent.includes('数据目录') && document.querySelector('[data-testid="settings-button"]').getAttribute('aria-pressed') === 'false';`),
      { message: 'About did not replace the settings' },
    );
    await app.click('[data-testid="about-button"]');
    await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="side-panel"]');`), { message: 'the side panel did not close' });
  });

  it('shows the dark theme', async () => {
    await app.execute(`document.documentElement.dataset.theme = 'dark';`);
    // The theme cross-fades; wait until the page colour is the dark one.
    await pollUntil(
      () => app.execute(`return getComputedStyle(document.querySelector('[data-testid="main-window"]')).backgroundColor === 'rgb(38, 42, 33)';`),
      { message: 'the dark theme did not apply' },
    );
    await app.screenshot('dark-theme');
    await app.execute(`document.documentElement.dataset.theme = 'light';`);
  });
});
