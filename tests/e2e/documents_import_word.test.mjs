// Word files whose text mammoth reads across paragraphs, a web page converted by LibreOffice with
// its picture linked rather than embedded, and one paragraph of 15 MiB, imported through the main
// window's import button on the real executable: each note holds the whole text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { mainWindowReady } from './main_window_helpers.mjs';
import { libreOfficeConvert, wordOneParagraph, wordPackage } from './documents_fixtures.mjs';

const paragraph = (text) => `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`;

// A hyperlink field opened in the first paragraph whose end a reviewer deleted: mammoth never reads
// a deleted end, so the link runs on to the end of the body.
const trackedBody =
  '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "https://example.test/" </w:instrText></w:r>' +
  '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>Linked title</w:t></w:r></w:p>' +
  paragraph('First plain paragraph') +
  paragraph('Second plain paragraph') +
  '<w:p><w:del w:id="1" w:author="Editor" w:date="2024-01-01T00:00:00Z"><w:r><w:fldChar w:fldCharType="end"/></w:r></w:del><w:r><w:t>After the deleted field end</w:t></w:r></w:p>' +
  paragraph('Third plain paragraph') +
  paragraph('Last plain paragraph');
const trackedMarkdown = ['Linked title', 'First plain paragraph', 'Second plain paragraph', 'After the deleted field end', 'Third plain paragraph', 'Last plain paragraph']
  .map((text) => `[${text}](https://example.test/)`)
  .join('\n\n');

function answerOpenDialog(app, paths) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     window.__velmPatchedHandler = handler;
     window.__velmReal ??= handler.postMessage.bind(handler);
     const paths = arguments[0];
     handler.postMessage = (message) =>
       JSON.parse(message).cmd === 'plugin:dialog|open' ? Promise.resolve(JSON.stringify({ ok: true, value: paths })) : window.__velmReal(message);
     return true;`,
    paths,
  );
}

function recordToasts(app) {
  return app.execute(
    `window.__velmToasts = [];
     const seen = new WeakSet();
     new MutationObserver(() => {
       for (const el of document.querySelectorAll('[role="alert"] .toast-message')) {
         if (seen.has(el)) continue;
         seen.add(el);
         window.__velmToasts.push(el.textContent);
       }
     }).observe(document.body, { childList: true, subtree: true, characterData: true });
     return true;`,
  );
}

describe('documents: Word import keeps every paragraph', () => {
  let app;
  let fixtures;

  before(async () => {
    app = await startApp({ name: 'documents_import_word' });
    await mainWindowReady(app);
    await recordToasts(app);
    fixtures = path.join(app.home.root, 'fixtures');
    fs.mkdirSync(fixtures);
  });

  after(async () => {
    await app?.stop();
  });

  async function importOne(file) {
    const listed = async () => (await app.invoke('notes_list')).value;
    const before = new Set((await listed()).map((note) => note.id));
    const toastsBefore = (await app.execute('return window.__velmToasts.length;')) ?? 0;
    assert.ok(await answerOpenDialog(app, [file]));
    await app.click('[data-testid="import-files"]');
    // The import is over when its note is listed or it has told why not.
    const outcome = await pollUntil(
      async () => {
        const created = (await listed()).find((note) => !before.has(note.id));
        if (created) return { note: (await app.invoke('notes_get', { id: created.id })).value };
        const toasts = (await app.execute('return window.__velmToasts;')).slice(toastsBefore);
        return toasts.length > 0 ? { toasts } : null;
      },
      { timeout: 180000, interval: 100, message: `${path.basename(file)} was neither imported nor refused` },
    );
    assert.ok(outcome.note, `${path.basename(file)} was refused: ${JSON.stringify(outcome.toasts)}`);
    return outcome.note;
  }

  it('imports tracked changes whose field end was deleted with every paragraph', async () => {
    const file = path.join(fixtures, 'tracked.docx');
    fs.writeFileSync(file, await wordPackage({ body: trackedBody }));
    const note = await importOne(file);
    assert.equal(note.content, trackedMarkdown);
    await app.screenshot('word-tracked-imported');
  });

  it('imports a web page LibreOffice converted with its picture linked, leaving the picture out', async () => {
    const html = path.join(fixtures, 'linked-page.html');
    fs.writeFileSync(
      html,
      '<html><body><h1>Linked picture page</h1><p>Text before the picture.</p>' +
        `<p><img src="file://${fixtures}/not-there.png" width="40" height="30" alt="gone"></p><p>Text after the picture.</p></body></html>`,
    );
    const docx = libreOfficeConvert(html, 'docx:MS Word 2007 XML', fixtures);
    const note = await importOne(docx);
    assert.equal(note.content, '# Linked picture page\n\nText before the picture.\n\nText after the picture.');
    assert.deepEqual(fs.existsSync(path.join(app.dataDir, 'images', note.id)) ? fs.readdirSync(path.join(app.dataDir, 'images', note.id)) : [], []);
  });

  it('imports one paragraph of 15 MiB', async () => {
    const file = path.join(fixtures, 'paragraph-15MiB.docx');
    const size = 15 * 1024 * 1024;
    fs.writeFileSync(file, await wordOneParagraph(size));
    const note = await importOne(file);
    const words = 'words of one long paragraph ';
    const expected = words.repeat(Math.floor(size / words.length)).trimEnd();
    assert.equal(note.content.length, expected.length);
    assert.ok(note.content === expected, 'the paragraph differs from its source');
  });
});
