// Pictures that cost a page far more than they weigh, through the real paste path and through the
// asset scheme: an SVG whose <use> elements copy themselves a billion times, an SVG wrapping a
// 20000 x 20000 PNG, a header declaring 20000 x 20000, icon bytes under a .png name. Pasted, each
// is refused with the store's reason and leaves nothing behind that the next document step pays
// for; already in the data folder, each shows as a broken picture with its name while the note
// opens and edits as usual and the page stays up.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { handPdf } from './documents_fixtures.mjs';
import { pollUntil, startApp } from './harness.mjs';
import {
  answerOpenDialog,
  chooseMenuItem,
  configFile,
  firstToasts,
  mainWindowReady,
  openNewNote,
  selectedNoteId,
  setField,
  waitForSaved,
} from './main_window_helpers.mjs';
import { LINKED, icon, png, soundSvg, useBomb, wrappedPng } from './pictures_fixtures.mjs';

// Toasts as they appear.
function watchToasts(app) {
  return app.execute(
    `window.__velmToasts = [];
     const seen = new WeakSet();
     new MutationObserver(() => {
       for (const el of document.querySelectorAll('[role="alert"] .toast-message')) {
         if (!seen.has(el)) { seen.add(el); window.__velmToasts.push(el.textContent); }
       }
     }).observe(document.body, { childList: true, subtree: true, characterData: true });
     return true;`,
  );
}

function paste(app, bytes, type, name) {
  return app.execute(
    `window.__velmToasts.length = 0;
     const box = document.querySelector('[data-testid="note-editor"]');
     box.focus();
     box.setSelectionRange(box.value.length, box.value.length);
     const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], arguments[2], { type: arguments[1] }));
     box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
     return true;`,
    bytes.toString('base64'),
    type,
    name,
  );
}

describe('pictures: hostile pictures pasted and linked', () => {
  let app;

  before(async () => {
    app = await startApp({ name: 'pictures_hostile', files: configFile({ noteAutoSave: true, defaultViewMode: 'split' }) });
    await mainWindowReady(app);
    await watchToasts(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('refuses a pasted picture the page must not draw, saying why, and stores a sound one under the name its bytes say', async () => {
    const noteId = await openNewNote(app);
    await setField(app, '[data-testid="note-title"]', 'Pasted pictures');
    await setField(app, '[data-testid="note-editor"]', 'Pictures below.');
    await waitForSaved(app, 5000);
    const folder = path.join(app.dataDir, 'images', noteId);
    const stored = () => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    const cases = [
      { what: 'an SVG of a billion uses', bytes: useBomb(), type: 'image/svg+xml', file: 'bomb.svg', toast: 'SVG 图片过于复杂或引用了外部内容' },
      { what: 'an SVG wrapping 20000 x 20000', bytes: wrappedPng(), type: 'image/svg+xml', file: 'wrapped.svg', toast: '图片尺寸无效或过大' },
      { what: 'a PNG declaring 20000 x 20000', bytes: png(20000, 20000, false), type: 'image/png', file: 'huge.png', toast: '图片尺寸无效或过大' },
      { what: 'icon bytes as a PNG', bytes: icon(), type: 'image/png', file: 'icon.png', toast: '不支持的图片格式: ico' },
    ];
    for (const c of cases) {
      await paste(app, c.bytes, c.type, c.file);
      const toasts = await firstToasts(app, { timeout: 10000, message: `no toast for ${c.what}` });
      assert.deepEqual(toasts, [c.toast], c.what);
      assert.deepEqual(stored(), [], `${c.what} left nothing on disk`);
    }
    await app.screenshot('pictures-hostile-paste-refused');
    // A sound SVG sent as a PNG is stored, and named, as the SVG it is.
    await paste(app, soundSvg(), 'image/png', 'drawing.png');
    const name = await pollUntil(() => stored().find((n) => n.endsWith('.svg')), { timeout: 10000, message: 'the sound SVG was not stored' });
    assert.deepEqual(fs.readFileSync(path.join(folder, name)), soundSvg());
    assert.deepEqual(await app.execute(`return window.__velmToasts;`), []);
  });

  it('opens a note linking hostile pictures of the data folder: each shows broken by its name, the note edits as usual', async () => {
    const previous = await selectedNoteId(app);
    await app.click('[data-testid="new-note"]');
    // The new note, once the selection has moved to it.
    const noteId = await pollUntil(async () => {
      const id = await selectedNoteId(app);
      return id !== previous ? id : null;
    }, { timeout: 10000, message: 'the new note was not selected' });
    // Beside them, a sound picture's header before a sparse placeholder of 4 GiB: streamed whole,
    // it took the web process to 5 GB and the page stopped answering.
    const padded = { name: 'padded.png', shown: false };
    const linked = [...LINKED, padded];
    const text = `Linked pictures\n\n${linked.map((p) => `![](images/${noteId}/${p.name})`).join('\n\n')}\n`;
    await setField(app, '[data-testid="note-title"]', 'Linked pictures');
    await setField(app, '[data-testid="note-editor"]', text);
    await waitForSaved(app, 5000);
    // The pictures arrive as a sync brings them, and the note is opened again.
    const folder = path.join(app.dataDir, 'images', noteId);
    fs.mkdirSync(folder, { recursive: true });
    for (const picture of LINKED) fs.writeFileSync(path.join(folder, picture.name), picture.bytes());
    fs.writeFileSync(path.join(folder, padded.name), png(48, 32));
    fs.truncateSync(path.join(folder, padded.name), 4 * 1024 ** 3);
    await app.click('[data-testid="new-note"]');
    await pollUntil(async () => (await selectedNoteId(app)) !== noteId, { timeout: 5000, message: 'no other note opened' });
    await app.click(`[data-note-id="${noteId}"]`);
    await pollUntil(async () => (await selectedNoteId(app)) === noteId, { timeout: 5000, message: 'the note did not open again' });
    await app.screenshot('pictures-hostile-linked-opened');
    const seen = await pollUntil(
      () =>
        app.execute(
          `const preview = document.querySelector('[data-testid="note-preview"]');
           if (!preview) return null;
           // Pictures load lazily: each one still waiting is brought into view.
           for (const img of preview.querySelectorAll('img')) if (!img.complete || img.naturalWidth === 0) img.scrollIntoView();
           const shown = [...preview.querySelectorAll('img')].filter((i) => i.complete && i.naturalWidth > 0).map((i) => decodeURIComponent(i.src).split('/').pop());
           const broken = [...preview.querySelectorAll('.markdown-img-broken')].map((s) => s.getAttribute('aria-label'));
           return shown.length + broken.length === arguments[0] ? { shown: shown.sort(), broken: broken.sort() } : null;`,
          linked.length,
        ),
      { timeout: 20000, message: 'the preview did not settle every picture' },
    );
    assert.deepEqual(seen.shown, linked.filter((p) => p.shown).map((p) => p.name).sort());
    assert.deepEqual(seen.broken, linked.filter((p) => !p.shown).map((p) => `图片无法显示：${p.name}`).sort());
    await app.screenshot('pictures-hostile-linked');
    // The note edits and saves as usual, and every linked file is still there, unchanged.
    await setField(app, '[data-testid="note-editor"]', `${text}\nOne more line.\n`);
    await waitForSaved(app, 5000);
    const saved = (await app.invoke('notes_get', { id: noteId })).value;
    assert.ok(saved.content.endsWith('One more line.\n'));
    for (const picture of LINKED) assert.deepEqual(fs.readFileSync(path.join(folder, picture.name)), picture.bytes(), picture.name);
    assert.equal(fs.statSync(path.join(folder, padded.name)).size, 4 * 1024 ** 3);
    // Exported, the note's pictures would be drawn in a page: the first refused one is named and
    // the export stops before any page gets its bytes.
    const out = path.join(app.home.root, 'linked.pdf');
    await app.execute(
      `window.__velmToasts.length = 0;
       const handler = window.webkit.messageHandlers.velm;
       window.__velmReal ??= handler.postMessage.bind(handler);
       handler.postMessage = (message) =>
         JSON.parse(message).cmd === 'plugin:dialog|save' ? Promise.resolve(JSON.stringify({ ok: true, value: arguments[0] })) : window.__velmReal(message);
       const row = document.querySelector('[data-note-id="' + arguments[1] + '"]');
       row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 200, clientY: 200 }));
       return true;`,
      out,
      noteId,
    );
    await chooseMenuItem(app, '导出其他格式', 'no export item in the note menu');
    const toasts = await firstToasts(app, { timeout: 30000, message: 'no toast for the export of hostile pictures' });
    assert.equal(toasts.length, 1, JSON.stringify(toasts));
    assert.match(toasts[0], /无法导出图片 bomb\.svg：SVG 图片过于复杂或引用了外部内容/);
    assert.equal(fs.existsSync(out), false);
  });

  it('after a refused picture bomb, a document import and a sound picture go through as usual', async () => {
    const noteId = await openNewNote(app);
    await paste(app, useBomb(), 'image/svg+xml', 'bomb.svg');
    const toasts = await firstToasts(app, { timeout: 10000, message: 'no toast for the picture bomb' });
    assert.deepEqual(toasts, ['SVG 图片过于复杂或引用了外部内容']);
    // The next step of the user's: a small PDF through the import button becomes its note.
    const pdf = path.join(app.home.root, 'after-bomb.pdf');
    fs.writeFileSync(pdf, handPdf([{ content: 'BT /F1 14 Tf 72 760 Td (Imported after the bomb) Tj ET' }]));
    const before = new Set((await app.invoke('notes_list')).value.map((n) => n.id));
    assert.ok(await answerOpenDialog(app, [pdf]));
    await app.click('[data-testid="import-files"]');
    const imported = await pollUntil(
      async () => (await app.invoke('notes_list')).value.find((n) => !before.has(n.id)) ?? null,
      { timeout: 60000, message: 'the PDF imported after the bomb did not become a note' },
    );
    const content = (await app.invoke('notes_get', { id: imported.id })).value.content;
    assert.match(content, /Imported after the bomb/);
    assert.deepEqual(await app.execute(`return window.__velmToasts;`), ['SVG 图片过于复杂或引用了外部内容']);
    // And a sound picture pasted into the note of the bomb is stored and linked.
    await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="import-files"]').disabled;`), {
      timeout: 60000,
      message: 'the import did not finish',
    });
    if ((await selectedNoteId(app)) !== noteId) await app.click(`[data-note-id="${noteId}"]`);
    await pollUntil(async () => (await selectedNoteId(app)) === noteId, { timeout: 10000, message: 'the note of the bomb did not open again' });
    await paste(app, png(48, 32), 'image/png', 'fine.png');
    const folder = path.join(app.dataDir, 'images', noteId);
    const name = await pollUntil(() => (fs.existsSync(folder) ? fs.readdirSync(folder).find((n) => n.endsWith('.png')) : null), {
      timeout: 10000,
      message: 'the sound picture after the bomb was not stored',
    });
    await pollUntil(async () => (await app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`)).includes(`images/${noteId}/${name}`), {
      timeout: 10000,
      message: 'the sound picture was not linked in the note',
    });
    assert.deepEqual(await app.execute(`return window.__velmToasts;`), []);
  });
});
