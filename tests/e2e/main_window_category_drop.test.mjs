// A note dragged onto a category's header lands in that category wherever on the header it is
// let go, its top edge too, with real pointer input.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, pointerDrag } from './main_window_helpers.mjs';

describe('dropping a note on a category header', () => {
  let app;

  before(async () => {
    app = await startApp({ name: 'main_window_category_drop', files: configFile({ defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    for (const name of ['Alpha', 'Beta', 'Gamma']) assert.equal((await app.invoke('categories_create', { name })).ok, true);
    for (const [title, category] of [['In alpha', 'Alpha'], ['In beta', 'Beta'], ['In gamma', 'Gamma']]) {
      assert.equal((await app.invoke('notes_create', { request: { title, content: title, category } })).ok, true);
    }
    // The old page answers until the new one replaces it: wait for the new one, not for a page.
    await app.execute('window.__velmBeforeReload = true; location.reload(); return true;');
    await pollUntil(() => app.execute('return window.__velmBeforeReload === undefined;'), { message: 'the page did not load again' });
    await mainWindowReady(app);
    await pollUntil(() => app.execute(`return document.querySelectorAll('[data-testid="category-header"]').length === 3;`), {
      message: 'the three categories are not shown',
    });
    await pollUntil(() => app.execute(`return [...document.querySelectorAll('[data-testid="note-row"]')].some((r) => r.textContent.includes('In gamma'));`), {
      timeout: 20000,
      message: 'the notes are not shown',
    });
  });

  after(async () => {
    await app?.stop();
  });

  // The library takes no drag while a move it made is still being read back (its sort switch is
  // disabled meanwhile, by the same rule): a drag is started only once it is idle, as a user's is.
  const libraryIdle = () =>
    pollUntil(() => app.execute(`return document.querySelector('[data-testid="sort-switch"]')?.disabled === false;`), {
      message: 'the library stayed busy',
    });

  const categoryOf = async (title) => (await app.invoke('notes_list')).value.find((n) => n.title === title)?.category ?? '';

  /** The centre of the row of `title`, and the point `dy` px below the top edge of `category`'s header (or of the empty directory below the blocks). */
  const points = (title, category, dy) =>
    app.execute(
      `const [title, category, dy] = arguments;
       const row = [...document.querySelectorAll('[data-testid="note-row"]')].find((r) => r.textContent.includes(title));
       const a = row.getBoundingClientRect();
       const header = category === null
         ? null
         : document.querySelector('[data-note-category="' + category + '"] > [data-testid="category-header"]');
       const blocks = [...document.querySelectorAll('[data-testid="note-directory"] > [data-note-category]')];
       const top = header ? header.getBoundingClientRect().top : blocks[blocks.length - 1].getBoundingClientRect().bottom;
       const x = (header ?? row).getBoundingClientRect().left + 60;
       return { from: { x: a.left + a.width / 2, y: a.top + a.height / 2 }, to: { x, y: Math.floor(top) + dy } };`,
      title,
      category,
      dy,
    );

  // [where the note is let go, the header it is let go on (null: the empty directory below the
  // blocks), how far below that top edge, the category it must land in]
  const cases = [
    ['in the gap just above the header', 'Beta', -1, 'Beta'],
    ['on the top edge', 'Beta', 0, 'Beta'],
    ['a pixel below the top edge', 'Beta', 1, 'Beta'],
    ['in the middle of the header', 'Beta', 16, 'Beta'],
    ['on the directory below the last block', null, 40, ''],
  ];
  for (const [where, header, dy, expected] of cases) {
    it(`a note let go ${where} lands in ${expected || 'no category'}`, async () => {
      await libraryIdle();
      const { from, to } = await points('In gamma', header, dy);
      await pointerDrag(app, from, to);
      await pollUntil(async () => (await categoryOf('In gamma')) !== 'Gamma', { timeout: 8000, message: `${where}: the note stayed in Gamma` });
      assert.equal(await categoryOf('In gamma'), expected, where);
      // Back where it came from, for the next case.
      await libraryIdle();
      const back = await points('In gamma', 'Gamma', 16);
      await pointerDrag(app, back.from, back.to);
      await pollUntil(async () => (await categoryOf('In gamma')) === 'Gamma', { timeout: 8000, message: 'the note did not go back to Gamma' });
    });
  }
});
