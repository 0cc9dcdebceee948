// Changes made by other windows (saves, new notes, deletes, moves, retitles, category changes)
// reach the main window as what they did to the list: after each, the rows the window shows are
// the list read whole from the core, in both sort modes, and the window never read the list again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

// Counts the page's own notes_list calls: every call of the page goes through this handler.
const COUNT_LISTS = `
  const handler = window.webkit.messageHandlers.velm;
  if (!handler.__counted) {
    const post = handler.postMessage;
    window.__listCalls = 0;
    handler.postMessage = function (message) {
      try {
        const cmd = JSON.parse(message).cmd;
        if (cmd === 'notes_list' || cmd === 'notes_initialize_order') window.__listCalls += 1;
      } catch {}
      return post.call(this, message);
    };
    handler.__counted = true;
  }`;

// The rows shown, per category block, every category expanded first.
const ROWS = `
  for (const header of document.querySelectorAll('[data-testid="category-header"][aria-expanded="false"]')) header.click();
  const out = {};
  for (const row of document.querySelectorAll('[data-testid="note-row"]')) {
    const category = row.dataset.noteCategory ?? '';
    (out[category] ??= []).push(row.dataset.noteId + ' ' + row.textContent);
  }
  return out;`;

describe('main window: changes of other windows applied to the list', () => {
  let app;
  const ids = [];

  before(async () => {
    app = await startApp({ name: 'main_window_list_changes', files: configFile({ noteAutoSave: false }) });
    await mainWindowReady(app);
    await app.execute(COUNT_LISTS);
  });

  after(async () => {
    await app?.stop();
  });

  const invoke = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.ok(answer.ok, `${cmd}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  // What the rows must show: the list read whole, each category's notes in the order shown.
  const expected = async (manual) => {
    const before = await app.execute('return window.__listCalls;');
    const list = await invoke('notes_list', {});
    await app.execute('window.__listCalls = arguments[0];', before);
    const ordered = manual ? list : [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
    const out = {};
    for (const note of ordered) (out[note.category] ??= []).push(note);
    return out;
  };
  const matches = (shown, want) => {
    const categories = new Set([...Object.keys(shown), ...Object.keys(want)]);
    for (const category of categories) {
      const rows = shown[category] ?? [];
      const notes = want[category] ?? [];
      if (rows.length !== notes.length) return false;
      for (let i = 0; i < rows.length; i += 1) {
        if (!rows[i].startsWith(`${notes[i].id} `) || !rows[i].includes(notes[i].title)) return false;
      }
    }
    return true;
  };
  const settlesTo = async (what, manual) => {
    const want = await expected(manual);
    let shown;
    await pollUntil(
      async () => {
        shown = await app.execute(ROWS);
        return matches(shown, want);
      },
      { timeout: 10000, message: `${what}: the rows never showed the list read whole: ${JSON.stringify({ shown, want })}` },
    );
  };
  const save = (i, title, content, category = '') => () =>
    invoke('notes_update', { id: ids[i], request: { title, content, category } });

  const steps = [
    ['a text saved', save(0, 'Alpha', 'new text')],
    ['a retitle', save(1, 'Beta two', 'Beta')],
    ['a save into a category', save(2, 'Gamma', 'Gamma', 'Work')],
    ['a new note', async () => ids.push((await invoke('notes_create', { request: { title: 'Eta', content: 'eta', category: '' } })).id)],
    ['a delete', () => invoke('notes_delete', { id: ids[3] })],
    ['a move between categories', () => invoke('notes_move_category', { id: ids[4], category: 'Work' })],
    ['a move before another', () => invoke('notes_move_position', { id: ids[5], category: 'Work', anchorId: ids[2], placement: 'before' })],
    ['a move out of a category', () => invoke('notes_move_position', { id: ids[2], category: '', anchorId: null, placement: 'after' })],
    ['a category made', () => invoke('categories_create', { name: 'Later' })],
    ['a save after the moves', save(1, 'Beta three', 'b')],
  ];

  it('applies each change of another window as the list read whole shows it, reading no list', async () => {
    await invoke('categories_create', { name: 'Work' });
    for (const title of ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon', 'Zeta']) {
      ids.push((await invoke('notes_create', { request: { title, content: title, category: '' } })).id);
    }
    await settlesTo('six new notes', false);
    for (const [what, run] of steps) {
      await run();
      await settlesTo(what, false);
    }
    assert.equal(await app.execute('return window.__listCalls;'), 0, 'the window read the list again');
    await app.screenshot('modified-order');
  });

  it('does the same in manual order', async () => {
    await app.execute(`document.querySelector('[data-testid="sort-switch"]').click();`);
    await app.waitFor('[data-testid="sort-switch"]:not([disabled])');
    await settlesTo('the switch to manual order', true);
    await app.execute('window.__listCalls = 0;');
    ids.splice(0, ids.length, ...(await invoke('notes_list', {})).map((note) => note.id));
    await app.execute('window.__listCalls = 0;');
    for (const [what, run] of steps) {
      await run();
      await settlesTo(`manual order, ${what}`, true);
    }
    assert.equal(await app.execute('return window.__listCalls;'), 0, 'the window read the list again');
    await app.screenshot('manual-order');
  });
});
