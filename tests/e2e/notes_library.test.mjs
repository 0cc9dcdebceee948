// The note library through the real application: a page's calls reach the store, the files on
// disk follow, and every window hears of each change.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, pollUntil } from './harness.mjs';

test('notes and categories round-trip through the commands and the files', async () => {
  const app = await startApp({ name: 'notes-library', events: ['notes-changed', 'categories-renamed'] });
  try {
    const notesDir = path.join(app.dataDir, 'notes');
    assert.equal((await app.invoke('categories_create', { name: '  Work  ' })).ok, true);
    assert.deepEqual((await app.invoke('categories_list')).value, ['Work']);

    const created = await app.invoke('notes_create', {
      request: { title: '周计划 draft', content: '# 周计划\n\n买菜', category: 'work' },
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    const note = created.value;
    assert.equal(note.category, 'Work');
    assert.equal(note.fileName, `${note.id}_周计划_draft.md`);
    assert.equal(fs.readFileSync(path.join(notesDir, 'Work', note.fileName), 'utf8'), '# 周计划\n\n买菜');
    // The event says what the create changed: the new note, first in the list.
    await app.waitForEvent(
      'notes-changed',
      (payload) => payload?.changed?.some((entry) => entry.note?.id === note.id && entry.place === 'first') === true,
    );

    const link = await app.invokeRaw('images_save', [137, 80, 78, 71], { 'x-note-id': note.id, 'x-image-ext': 'PNG' });
    assert.equal(link.ok, true, JSON.stringify(link));
    assert.match(link.value, new RegExp(`^images/${note.id}/[0-9a-f-]{36}\\.png$`));
    assert.equal(fs.existsSync(path.join(app.dataDir, link.value)), true);

    const renamed = await app.invoke('categories_rename', { oldName: 'Work', newName: ' Home ' });
    assert.equal(renamed.ok, true, JSON.stringify(renamed));
    await app.waitForEvent('categories-renamed', (p) => p && p.oldName === 'Work' && p.newName === 'Home');
    assert.equal(fs.existsSync(path.join(notesDir, 'Home', note.fileName)), true);

    const moved = await app.invoke('notes_move_category', { id: note.id, category: '' });
    assert.equal(moved.ok, true, JSON.stringify(moved));
    assert.equal(moved.value.category, '');
    assert.equal(fs.existsSync(path.join(notesDir, note.fileName)), true);

    const same = await app.invoke('categories_rename', { oldName: 'Home', newName: 'Home' });
    assert.equal(same.ok, true);
    const missing = await app.invoke('notes_move_category', { id: note.id });
    assert.equal(missing.ok, false);
    assert.equal(typeof missing.error, 'string');

    const listed = await app.invoke('notes_list');
    assert.equal(listed.value.length, 1);
    assert.equal(listed.value[0].preview, '# 周计划 买菜');
    const index = app.home.readJson(path.relative(app.home.root, path.join(app.dataDir, 'metadata.json')));
    assert.equal(index.notes[0].id, note.id);
    await app.screenshot('after-notes');
  } finally {
    await app.stop();
  }
});

test('a damaged index is set aside and rebuilt from the note files', async () => {
  const app = await startApp({ name: 'notes-repair' });
  try {
    const notesDir = path.join(app.dataDir, 'notes');
    fs.mkdirSync(path.join(notesDir, 'Ideas'), { recursive: true });
    fs.writeFileSync(path.join(notesDir, 'Ideas', 'abc_Shopping_list.md'), 'milk');
    fs.writeFileSync(path.join(app.dataDir, 'metadata.json'), '{ "notes": [ {');
    const listed = await app.invoke('notes_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.deepEqual(
      listed.value.map((n) => [n.id, n.title, n.category]),
      [['abc', 'Shopping list', 'Ideas']],
    );
    const backups = await pollUntil(() => {
      const found = fs.readdirSync(app.dataDir).filter((f) => /^metadata\.corrupt-\d{14}\.json$/.test(f));
      return found.length ? found : null;
    }, { message: 'no backup of the damaged index' });
    assert.equal(fs.readFileSync(path.join(app.dataDir, backups[0]), 'utf8'), '{ "notes": [ {');
  } finally {
    await app.stop();
  }
});

test('a large note list and a large note text reach the page whole as values of the answer script, the text in parts', async () => {
  const app = await startApp({ name: 'notes-large-answers' });
  try {
    // A list well over 64 KiB: long titles, one WebDriver command per note.
    for (let i = 0; i < 200; i++) {
      const made = await app.invoke('notes_create', {
        request: { title: `Note ${i} ${'长'.repeat(20)} ${'t'.repeat(80)}`, content: `# 标题 ${i}\n\n${'内容 '.repeat(40)}`, category: '' },
      });
      assert.equal(made.ok, true, JSON.stringify(made));
    }
    // Calls as the interface's client makes them: tagged with an answer id, so that the core may
    // hand an answer of 64 KiB or more to window.__VELM_IPC__.answerValue (as a value, by a script
    // that is data only) instead of the reply.
    const result = await app.executeAsync(`
      const handler = window.webkit.messageHandlers.velm;
      const own = new Map();
      const pageAnswer = window.__VELM_IPC__.answer;
      const pageAnswerValue = window.__VELM_IPC__.answerValue;
      window.__VELM_IPC__.answer = (id, text) => (own.has(id) ? own.get(id)(text) : pageAnswer(id, text));
      // A record holding a text of megabytes comes as that text's parts, then the record with the
      // text left empty and its key named.
      const parts = new Map();
      window.__VELM_IPC__.answerValue = (m) => {
        if (!own.has(m.id)) return pageAnswerValue(m);
        if ('chunk' in m) {
          const texts = parts.get(m.id) ?? [];
          (texts[m.text] ??= []).push(m.chunk);
          parts.set(m.id, texts);
          return;
        }
        if (m.texts) m.texts.forEach((key, k) => (m.envelope.value[key] = parts.get(m.id)[k].join('')));
        own.get(m.id)(m.envelope, parts.has(m.id));
      };
      let next = 1e9;
      const call = async (cmd, args) => {
        const id = next++;
        let inParts = false;
        const arrived = new Promise((resolve) => own.set(id, (value, split) => ((inParts = split === true), resolve(value))));
        const reply = String(await handler.postMessage(JSON.stringify({ answer: id, cmd, args })));
        const byCall = reply === '{"ok":true,"byCall":true}';
        const got = byCall ? await arrived : reply;
        own.delete(id);
        return { byCall, inParts, asValue: typeof got !== 'string', envelope: typeof got === 'string' ? JSON.parse(got) : got };
      };
      const line = '便签 large note — ' + 'x'.repeat(60) + ' 😀\\n';
      const content = line.repeat(Math.ceil(3 * 1024 * 1024 / line.length));
      const big = await call('notes_create', { request: { title: '大便签', content, category: '' } });
      const listed = await call('notes_list', {});
      const got = await call('notes_get', { id: big.envelope.value.id });
      window.__VELM_IPC__.answer = pageAnswer;
      window.__VELM_IPC__.answerValue = pageAnswerValue;
      return {
        listByCall: listed.byCall && listed.asValue, count: listed.envelope.value.length,
        titles: listed.envelope.value.filter((n) => n.title.startsWith('Note 7 长') || n.title === '大便签').length,
        textByCall: got.byCall && got.asValue, textInParts: got.inParts, same: got.envelope.value.content === content, length: got.envelope.value.content.length,
        expected: content.length,
      };`);
    assert.equal(result.count, 201);
    assert.equal(result.titles, 2);
    assert.equal(result.listByCall, true);
    assert.equal(result.textByCall, true);
    assert.equal(result.textInParts, true);
    assert.equal(result.length, result.expected);
    assert.equal(result.same, true);
  } finally {
    await app.stop();
  }
});
