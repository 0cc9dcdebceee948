// Hostile documents through the real import button: small files that inflate or decode to far
// more than the import takes are refused with the import's own message, nothing is stored, and the
// main window keeps answering while they are looked at: a page whose timers stop for seconds fails
// here; how long they are held up is a figure of bench/documents_bench.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { mainWindowReady, answerOpenDialog, firstToasts } from './main_window_helpers.mjs';
import { heavyDocuments, hostileDocuments, importedPadShows, sharedStreamPdf, wordPackage, wordPicture, solidPng } from './documents_fixtures.mjs';


// A page whose timers wait this long is frozen, not slow: far past what a loaded machine does to
// a page that answers (VELM_E2E_WAIT_SCALE stretches it with every other wait).
const FROZEN_MS = 5000 * Math.max(1, Number(process.env.VELM_E2E_WAIT_SCALE) || 1);

// Toasts as they appear, and the longest time the page's timers were held up since the last reset.
function watchPage(app) {
  return app.execute(
    `if (!window.__velmToasts) {
       window.__velmToasts = [];
       const seen = new WeakSet();
       new MutationObserver(() => {
         for (const el of document.querySelectorAll('[role="alert"] .toast-message')) {
           if (!seen.has(el)) { seen.add(el); window.__velmToasts.push(el.textContent); }
         }
       }).observe(document.body, { childList: true, subtree: true, characterData: true });
       window.__velmLag = { last: performance.now(), longest: 0 };
       setInterval(() => {
         const now = performance.now();
         window.__velmLag.longest = Math.max(window.__velmLag.longest, now - window.__velmLag.last);
         window.__velmLag.last = now;
       }, 10);
     }
     return true;`,
  );
}

describe('documents: hostile imports', () => {
  let app;
  let folder;

  before(async () => {
    app = await startApp({ name: 'documents_import_hostile' });
    await mainWindowReady(app);
    await watchPage(app);
    folder = path.join(app.home.root, 'hostile');
    fs.mkdirSync(folder);
  });

  after(async () => {
    await app?.stop();
  });

  async function importOne(file) {
    await app.execute(`window.__velmToasts.length = 0; window.__velmLag.longest = 0; window.__velmLag.last = performance.now(); return true;`);
    assert.ok(await answerOpenDialog(app, [file]));
    await app.click('[data-testid="import-files"]');
    const toasts = await firstToasts(app, { timeout: 120000, message: `no toast for ${path.basename(file)}` });
    await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="import-files"]').disabled;`), {
      timeout: 120000,
      message: 'the import did not finish',
    });
    const longest = await app.execute(`return window.__velmLag.longest;`);
    return { toasts, longest };
  }

  // The documents are written once, before the cases that import them one by one.
  let documents;
  let heavy;
  const hostile = async (name) => {
    documents ??= await hostileDocuments(folder);
    return documents.find((d) => d.name === name);
  };

  for (const name of [
    'body-100MB.docx',
    'body-lying.docx',
    'picture-1GiB.docx',
    'pictures-5000.docx',
    'picture-20000.pdf',
    'softmask-20000.pdf',
    'softmask-40000.pdf',
    'inflate-128MB.pdf',
    'shared-stream-500.pdf',
  ]) {
    it(`refuses ${name} with its limit, keeping the main window answering`, async () => {
      const document = await hostile(name);
      const notesBefore = (await app.invoke('notes_list')).value.length;
      const { toasts, longest } = await importOne(document.file);
      assert.deepEqual(toasts, [`${document.name}：${document.message}`]);
      assert.ok(longest < FROZEN_MS, `the page's timers were held up ${longest.toFixed(0)} ms`);
      assert.equal((await app.invoke('notes_list')).value.length, notesBefore);
      const images = path.join(app.dataDir, 'images');
      assert.deepEqual(fs.existsSync(images) ? fs.readdirSync(images) : [], []);
      if (name === 'picture-20000.pdf') await app.screenshot('hostile-refused');
    });
  }

  it('still imports a hand-written package at the picture limit', async () => {
    const png = solidPng(1, 1, [200, 0, 0]);
    const count = 200;
    const file = path.join(folder, 'pictures-200.docx');
    fs.writeFileSync(
      file,
      await wordPackage({
        body: `<w:p><w:r><w:t>two hundred pictures</w:t></w:r></w:p>${Array.from({ length: count }, (_, i) => wordPicture(`rIdP${i}`)).join('')}`,
        pictures: Array.from({ length: count }, () => ({ data: png })),
      }),
    );
    const before = (await app.invoke('notes_list')).value.length;
    assert.ok(await answerOpenDialog(app, [file]));
    await app.click('[data-testid="import-files"]');
    await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, {
      timeout: 120000,
      message: 'the package at the limit was not imported',
    });
    const entry = (await app.invoke('notes_list')).value.find((n) => n.title === 'pictures-200');
    assert.ok(entry);
    assert.equal(fs.readdirSync(path.join(app.dataDir, 'images', entry.id)).length, count);
  });

  // Bodies within the limits that froze the page for seconds or were refused: each imports whole.
  for (const name of ['body-12MiB.docx', 'paragraph-15MB.docx']) {
    it(`imports ${name} whole`, async () => {
      heavy ??= await heavyDocuments(folder);
      const document = heavy.find((d) => d.name === name);
      const before = (await app.invoke('notes_list')).value.length;
      await app.execute(`window.__velmToasts.length = 0; return true;`);
      assert.ok(await answerOpenDialog(app, [document.file]));
      await app.click('[data-testid="import-files"]');
      await pollUntil(async () => (await app.invoke('notes_list')).value.length > before, {
        timeout: 180000,
        message: `${name} was not imported: ${JSON.stringify(await app.execute('return window.__velmToasts;'))}`,
      });
      const entry = (await app.invoke('notes_list')).value.find((n) => n.title === name.replace(/\.docx$/, ''));
      assert.ok(entry, 'the note is listed under the file name');
      // The note is stored whole, as the converters write it.
      const expected = document.markdown();
      const stored = fs.readFileSync(path.join(app.dataDir, 'notes', entry.category ?? '', entry.fileName), 'utf8');
      assert.equal(stored.length, expected.length);
      assert.ok(stored === expected, 'the stored note is the Markdown of the document');
      // Its pad opens on it drawing only what is seen, showing its start, and holds the whole text.
      const shown = await importedPadShows(app, expected.slice(0, 32), { screenshot: `pad-${name.replace(/\.docx$/, '')}` });
      assert.ok(shown.lines >= 1 && shown.lines < 2000, `${shown.lines} lines drawn`);
      assert.deepEqual(shown, { start: expected.slice(0, 64), end: expected.slice(-64), length: expected.length, lines: shown.lines });
      // Only the note's start comes back through the driver: a whole body of megabytes in one
      // driver answer holds the driver itself for longer than its own limit.
      const start = await app.executeAsync(
        `const answer = JSON.parse(String(await window.webkit.messageHandlers.velm.postMessage(
           JSON.stringify({ cmd: 'notes_get', args: { id: args[0] } }))));
         return answer.ok ? answer.value.content.slice(0, 64) : 'refused: ' + JSON.stringify(answer.error);`,
        entry.id,
      );
      assert.ok(start.startsWith(name === 'paragraph-15MB.docx' ? 'words of one long paragraph' : '正文 words of the body'), start);
      assert.deepEqual(await app.execute('return window.__velmToasts;'), []);
    });
  }

  it('shows a long PDF import page by page and stops it on cancel, storing nothing', async () => {
    const file = path.join(folder, 'long-500.pdf');
    // Within every limit, but long enough to read that the cancel comes while it runs.
    fs.writeFileSync(file, sharedStreamPdf(500, 60_000));
    const before = (await app.invoke('notes_list')).value.length;
    await app.execute(`window.__velmToasts.length = 0; return true;`);
    assert.ok(await answerOpenDialog(app, [file]));
    await app.click('[data-testid="import-files"]');
    const progress = await pollUntil(
      () =>
        app.execute(`const s = document.querySelector('[data-testid="import-progress"]');
                     return s && /第 [2-9]\\d* \\/ 500 页/.test(s.textContent) ? s.textContent : null;`),
      { timeout: 60000, message: 'no page-by-page progress' },
    );
    assert.match(progress, /^正在导入 long-500\.pdf：第 \d+ \/ 500 页/);
    await app.screenshot('import-progress');
    await app.click('[data-testid="import-cancel"]');
    const toasts = await firstToasts(app, { timeout: 10000, message: 'no toast after the cancel' });
    assert.deepEqual(toasts, ['long-500.pdf：已取消导入']);
    await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="import-progress"]');`), {
      timeout: 10000,
      message: 'the progress stayed after the cancel',
    });
    assert.equal((await app.invoke('notes_list')).value.length, before);
  });
});
