// Document import and export on the real executable: files chosen in the open dialog (answered by
// the test), converted in the page, stored by the core; notes exported through the save dialog.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp, tap } from './harness.mjs';
import { mainWindowReady, chooseMenuItem } from './main_window_helpers.mjs';
import {
  groffManualPdf,
  libreOfficeConvert,
  manualReadingOrder,
  pdfFixtureDir,
  scannedPdf,
  solidPng,
  twoColumnPdf,
  wordFixtureText,
  words,
  writeFlatOdt,
  writeManualOdt,
} from './documents_fixtures.mjs';

// The desktop's own dialogs cannot be answered from a page, so the page's bridge answers the
// dialog calls with what the test chose; everything else goes to the core as usual.
function answerDialogs(app, answers) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     window.__velmPatchedHandler = handler;
     window.__velmReal ??= handler.postMessage.bind(handler);
     const answers = arguments[0];
     handler.postMessage = (message) => {
       const cmd = JSON.parse(message).cmd;
       if (cmd === 'plugin:dialog|open' && 'open' in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers.open }));
       if (cmd === 'plugin:dialog|save' && 'save' in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers.save }));
       return window.__velmReal(message);
     };
     return true;`,
    answers,
  );
}

// Toasts leave after 5 s, so every one shown is written down as it appears.
function recordToasts(app) {
  return app.execute(
    `if (window.__velmToasts) return true;
     window.__velmToasts = [];
     const seen = new WeakSet();
     const note = () => {
       for (const el of document.querySelectorAll('[role="alert"] .toast-message')) {
         if (seen.has(el)) continue;
         seen.add(el);
         window.__velmToasts.push(el.textContent);
       }
     };
     new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
     return true;`,
  );
}

async function toastTexts(app) {
  return app.execute(`return window.__velmToasts ?? [];`);
}

async function notesList(app) {
  const listed = await app.invoke('notes_list');
  assert.ok(listed.ok, JSON.stringify(listed.error));
  return listed.value;
}

async function noteByTitle(app, title) {
  const entry = (await notesList(app)).find((n) => n.title === title);
  if (!entry) return null;
  const note = await app.invoke('notes_get', { id: entry.id });
  return note.value;
}

function stripImages(markdown) {
  return markdown.replace(/!\[[^\]]*\]\([^)]*\)/g, ' ');
}

describe('documents: import and export', () => {
  let app;
  let fixtures;

  before(async () => {
    app = await startApp({ name: 'documents_import_export' });
    await mainWindowReady(app);
    await recordToasts(app);
    fixtures = path.join(app.home.root, 'fixtures');
    fs.mkdirSync(fixtures);
  });

  after(async () => {
    await app?.stop();
  });

  async function importThroughButton(paths, expectedNotes) {
    const before = (await notesList(app)).length;
    assert.ok(await answerDialogs(app, { open: paths }));
    await app.click('[data-testid="import-files"]');
    await pollUntil(async () => (await notesList(app)).length >= before + expectedNotes, {
      timeout: 120000,
      message: 'imported notes did not appear',
    });
    await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="import-files"]').disabled;`), {
      timeout: 120000,
      message: 'the import did not finish',
    });
  }

  it('imports DOCX and legacy DOC with their pictures and table', async () => {
    const odt = path.join(fixtures, '季度报告.fodt');
    writeFlatOdt(odt);
    const docx = libreOfficeConvert(odt, 'docx', fixtures);
    const doc = libreOfficeConvert(odt, 'doc', fixtures);
    await importThroughButton([docx, doc], 2);
    const imported = (await notesList(app)).filter((n) => n.title === '季度报告 Quarterly report');
    assert.equal(imported.length, 2, JSON.stringify(await notesList(app)));
    const expected = words(wordFixtureText.join(' '));
    for (const entry of imported) {
      const note = (await app.invoke('notes_get', { id: entry.id })).value;
      assert.deepEqual(words(stripImages(note.content)), expected, note.content);
      const folder = path.join(app.dataDir, 'images', note.id);
      const files = fs.readdirSync(folder);
      assert.equal(files.length, 2, files.join(','));
      for (const file of files) assert.ok(note.content.includes(`](images/${note.id}/${file})`), note.content);
      assert.match(note.content, /\|\s*名称\s*\|\s*数量\s*\|\n\|\s*---\s*\|\s*---\s*\|/);
    }
    await app.screenshot('word-imported');
  });

  it('imports typeset PDFs in reading order and refuses scanned and two-column ones', async () => {
    const odt = path.join(fixtures, 'pdf-source.fodt');
    writeFlatOdt(odt, { images: false });
    const textPdf = libreOfficeConvert(odt, 'pdf', fixtures);
    const manualOdt = path.join(fixtures, 'libreoffice-manual.fodt');
    writeManualOdt(manualOdt);
    const officeManual = libreOfficeConvert(manualOdt, 'pdf', fixtures);
    const groffManual = groffManualPdf(path.join(fixtures, 'groff-manual.pdf'));
    const texManual = path.join(fixtures, 'tex-manual.pdf');
    fs.copyFileSync(path.join(pdfFixtureDir, 'tex-manual.pdf'), texManual);
    const texColumns = path.join(fixtures, 'tex-columns.pdf');
    fs.copyFileSync(path.join(pdfFixtureDir, 'tex-columns.pdf'), texColumns);
    const scan = path.join(fixtures, 'scan.pdf');
    fs.writeFileSync(scan, scannedPdf());
    const columns = path.join(fixtures, 'columns.pdf');
    fs.writeFileSync(columns, twoColumnPdf());
    const toastsBefore = (await toastTexts(app)).length;
    await importThroughButton([scan, textPdf, officeManual, columns, groffManual, texManual, texColumns], 4);

    const note = await noteByTitle(app, 'pdf-source');
    assert.ok(note, JSON.stringify(await notesList(app)));
    assert.deepEqual(words(note.content).join(''), words(wordFixtureText.join(' ')).join(''), note.content);
    // Running heads and feet aside, every paragraph, list item and table row stands whole and in
    // the order of the source; the office document's section in two columns reads column by column.
    const running = [/^Velm Manual Page \d+$/, /^Chapter one \d+$/, /^\d* ?[A-Z][A-Z ]+ \d+$/];
    for (const [title, order] of [
      ['libreoffice-manual', manualReadingOrder()],
      ['groff-manual', manualReadingOrder({ section: false })],
      ['tex-manual', manualReadingOrder({ section: false })],
    ]) {
      const imported = await noteByTitle(app, title);
      assert.ok(imported, `${title} was not imported: ${JSON.stringify(await toastTexts(app))}`);
      const body = imported.content
        .split('\n')
        .filter((line) => !running.some((r) => r.test(line)))
        .join(' ')
        .replace(/\S+ (?=\w+ bullet item)/g, '')
        .replace(/\s+/g, ' ');
      let at = 0;
      for (const passage of order) {
        const found = body.indexOf(passage, at);
        assert.ok(found >= 0, `${title}: "${passage}" missing or out of order in ${imported.content}`);
        at = found + passage.length;
      }
    }
    const toasts = await pollUntil(async () => {
      const texts = (await toastTexts(app)).slice(toastsBefore);
      return texts.length >= 3 ? texts : null;
    });
    for (const refused of ['scan.pdf', 'columns.pdf', 'tex-columns.pdf']) {
      assert.ok(toasts.includes(`${refused}：暂不支持扫描件PDF`), JSON.stringify(toasts));
    }
    assert.equal(toasts.length, 3, JSON.stringify(toasts));
    await app.screenshot('pdf-imports');
  });

  it('decodes UTF-16LE without a mark and GB18030 text', async () => {
    const utf16 = path.join(fixtures, 'utf16.txt');
    const text16 = 'Plain notes in UTF-16\nsecond line\n';
    fs.writeFileSync(utf16, Buffer.from(text16, 'utf16le'));
    const gb = path.join(fixtures, 'gb.txt');
    const textGb = '简体中文的笔记\n第二行文字\n';
    const iconv = spawnSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: textGb });
    assert.equal(iconv.status, 0);
    fs.writeFileSync(gb, iconv.stdout);
    await importThroughButton([utf16, gb], 2);
    assert.equal((await noteByTitle(app, 'utf16')).content, text16);
    assert.equal((await noteByTitle(app, 'gb')).content, textGb);
  });

  it('exports a note with a picture to Markdown, DOCX and PDF', async () => {
    const content = '# 导出测试\n\n中文文本里的文字 English words here\n\n![图](images/ID/pic.png)\n\n3. 第三项\n4. 第四项\n';
    const created = await app.invoke('notes_create', { request: { title: '导出测试', content: 'x', category: '' } });
    assert.ok(created.ok);
    const id = created.value.id;
    const body = content.replace('ID', id);
    fs.mkdirSync(path.join(app.dataDir, 'images', id), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'images', id, 'pic.png'), solidPng(40, 30, [0, 160, 0]));
    const updated = await app.invoke('notes_update', { id, request: { title: '导出测试', content: body, category: '' } });
    assert.ok(updated.ok);
    await pollUntil(() => app.execute(`return [...document.querySelectorAll('[data-testid="note-row"]')].some((r) => r.textContent.includes('导出测试'));`));

    const out = path.join(app.home.root, 'exports');
    fs.mkdirSync(out);
    const exportTo = async (file) => {
      assert.ok(await answerDialogs(app, { save: path.join(out, file) }));
      // The menu of the previous export closes with a short animation first.
      await pollUntil(() => app.execute(`return document.querySelectorAll('[role="menuitem"]').length === 0;`), {
        message: 'the previous menu stayed open',
      });
      await app.execute(
        `const row = [...document.querySelectorAll('[data-testid="note-row"]')].find((r) => r.textContent.includes('导出测试'));
         row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 200, clientY: 200 }));
         return true;`,
      );
      await chooseMenuItem(app, '导出其他格式', 'no export item in the note menu');
      await pollUntil(() => fs.existsSync(path.join(out, file)), { timeout: 60000, message: `${file} not written` });
    };

    await exportTo('note.md');
    assert.deepEqual(fs.readFileSync(path.join(out, 'note.md')), Buffer.from(body, 'utf8'));

    await exportTo('note.docx');
    assert.equal(fs.readFileSync(path.join(out, 'note.docx')).subarray(0, 2).toString(), 'PK');
    await importThroughButton([path.join(out, 'note.docx')], 1);
    const again = (await notesList(app)).find((n) => n.title === '导出测试' && n.id !== id);
    assert.ok(again);
    const reimported = (await app.invoke('notes_get', { id: again.id })).value;
    assert.deepEqual(words(stripImages(reimported.content)), words(stripImages(body)), reimported.content);
    assert.equal(fs.readdirSync(path.join(app.dataDir, 'images', again.id)).length, 1);

    await exportTo('note.pdf');
    const pdf = fs.readFileSync(path.join(out, 'note.pdf'));
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    const info = spawnSync('pdfinfo', [path.join(out, 'note.pdf')], { encoding: 'utf8' });
    assert.match(info.stdout, /Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)/, info.stdout);
    const text = spawnSync('pdftotext', [path.join(out, 'note.pdf'), '-'], { encoding: 'utf8' }).stdout;
    assert.ok(text.includes('中文文本里的文字 English words here'), JSON.stringify(text));
    assert.ok(text.includes('3.') && text.includes('4.'), JSON.stringify(text));
    assert.deepEqual(fs.readdirSync(out).filter((f) => f.startsWith('.velm-document-')), []);
  });

  it('the save dialog gives a name typed without extension the type chosen in its list', async () => {
    // The real GTK dialog, typed into through the X keyboard as a user would.
    await app.execute(`if (window.__velmReal) window.webkit.messageHandlers.velm.postMessage = window.__velmReal; return true;`);
    const created = await app.invoke('notes_create', { request: { title: '类型测试', content: '# 类型测试\n\n选择的类型 chosen type\n', category: '' } });
    assert.ok(created.ok, JSON.stringify(created.error));
    await pollUntil(() => app.execute(`return [...document.querySelectorAll('[data-testid="note-row"]')].some((r) => r.textContent.includes('类型测试'));`));
    const out = path.join(app.home.root, 'typed');
    fs.mkdirSync(out);
    const xdotool = (...args) => {
      const run = spawnSync('xdotool', args, { encoding: 'utf8', env: app.env, timeout: 30000 });
      assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
      return run.stdout.trim();
    };
    // A window that goes away while xdotool walks the tree fails its search with BadWindow; the
    // next search sees the tree as it is now.
    const windows = () => {
      for (let attempt = 1; ; attempt += 1) {
        const run = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { encoding: 'utf8', env: app.env, timeout: 30000 });
        if (run.status === 0) return run.stdout.trim().split('\n').filter(Boolean);
        assert.ok(attempt < 5 && /BadWindow/.test(run.stderr), `xdotool search: ${run.stderr}`);
      }
    };
    const newWindow = async (known, what) => {
      const id = await pollUntil(() => windows().find((w) => !known.includes(w)), { timeout: 20000, message: `no ${what}` });
      xdotool('windowfocus', '--sync', id);
      return id;
    };
    const gone = (id) => pollUntil(() => !windows().includes(id), { timeout: 20000, message: 'a dialog stayed open' });
    const openExport = async () => {
      const known = windows();
      await pollUntil(() => app.execute(`return document.querySelectorAll('[role="menuitem"]').length === 0;`));
      await app.execute(
        `const row = [...document.querySelectorAll('[data-testid="note-row"]')].find((r) => r.textContent.includes('类型测试'));
         row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 200, clientY: 200 }));
         return true;`,
      );
      await pollUntil(() =>
        app.execute(
          `const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === '导出其他格式');
           if (!item || item.disabled) return false;
           item.click();
           return true;`,
        ),
      );
      return { known, chooser: await newWindow(known, 'save dialog') };
    };
    // Name: the whole path, any inline completion dropped; then back from the name to the type
    // list (past Save and Cancel), down the list (Markdown, Word, PDF), and on to Save.
    const saveAs = (name, steps) => {
      tap('Control_L', 'a');
      xdotool('type', '--delay', '20', path.join(out, name));
      tap('Delete');
      for (let i = 0; i < 3; i += 1) tap('Shift_L', 'Tab');
      for (let i = 0; i < steps; i += 1) tap('Down');
      tap('Tab');
      tap('Tab');
      tap('Return');
    };

    for (const [name, steps, extension, magic] of [
      ['typed-pdf', 2, 'pdf', '%PDF-'],
      ['typed-word', 1, 'docx', 'PK'],
    ]) {
      const { chooser } = await openExport();
      saveAs(name, steps);
      await gone(chooser);
      const written = path.join(out, `${name}.${extension}`);
      await pollUntil(() => fs.existsSync(written) && fs.statSync(written).size > 0, { timeout: 60000, message: `${written} not written` });
      assert.equal(fs.readFileSync(written).subarray(0, magic.length).toString('latin1'), magic);
    }
    await app.screenshot('typed-exports');

    // A name that takes an extension may name a file that is there: it is asked about first.
    const kept = path.join(out, 'kept.pdf');
    fs.writeFileSync(kept, 'old');
    for (const answer of ['Escape', 'Return']) {
      const { known, chooser } = await openExport();
      // The export before this one ended (its menu item came back) without touching the file.
      assert.equal(fs.readFileSync(kept, 'utf8'), 'old');
      saveAs('kept', 2);
      await gone(chooser);
      const confirm = await newWindow(known, 'question whether to replace the file');
      if (answer === 'Return') await app.screenshot('replace-question');
      tap(answer);
      await gone(confirm);
    }
    await pollUntil(() => fs.readFileSync(kept).subarray(0, 5).toString('latin1') === '%PDF-', { timeout: 60000, message: 'kept.pdf not replaced' });
    assert.deepEqual(fs.readdirSync(out).sort(), ['kept.pdf', 'typed-pdf.pdf', 'typed-word.docx']);
  });

  it('prints no page script and refuses a broken picture', async () => {
    const out = path.join(app.home.root, 'exports-raw');
    fs.mkdirSync(out);
    const target = path.join(out, 'raw.pdf');
    const html =
      '<!doctype html><html><body><p>静态内容</p>' +
      "<script>document.body.textContent = 'SCRIPT RAN';</script></body></html>";
    const printed = await app.invoke('document_export_pdf', { path: target, html });
    assert.ok(printed.ok, JSON.stringify(printed.error));
    const text = spawnSync('pdftotext', [target, '-'], { encoding: 'utf8' }).stdout;
    assert.ok(text.includes('静态内容'), text);
    assert.ok(!text.includes('SCRIPT RAN'), text);

    fs.writeFileSync(path.join(out, 'keep.pdf'), 'old');
    const broken = await app.invoke('document_export_pdf', {
      path: path.join(out, 'keep.pdf'),
      html: '<img src="data:image/png;base64,AAAA">',
    });
    assert.equal(broken.ok, false);
    assert.equal(broken.error.message, '导出图片加载失败');
    assert.equal(fs.readFileSync(path.join(out, 'keep.pdf'), 'utf8'), 'old');
    assert.deepEqual(fs.readdirSync(out).sort(), ['keep.pdf', 'raw.pdf']);
  });

  it('imports a file dropped on a quick-note pad and opens it in another pad', async () => {
    const mainHandle = await app.switchToLabel('main');
    const opened = await app.invoke('open_notepad_window', { noteId: null, bounds: null });
    assert.ok(opened.ok, JSON.stringify(opened.error));
    try {
      await app.switchToLabel(opened.value);
      await app.waitFor('[data-testid="notepad-content"]', { timeout: 20000 });
      const dropped = await app.execute(
        `const file = new File(['拖入的文本\\n第二行\\n'], 'dropped.txt', { type: 'text/plain' });
         const data = new DataTransfer();
         data.items.add(file);
         document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
         return true;`,
      );
      assert.ok(dropped);
    } finally {
      await app.switchToWindow(mainHandle);
    }
    const note = await pollUntil(() => noteByTitle(app, 'dropped'), { timeout: 60000, message: 'the dropped file was not imported' });
    assert.equal(note.content, '拖入的文本\n第二行\n');
  });
});
