// Every view of the main window at its minimum size (900 x 620), in each of the three languages:
// no label is cut short or ends in an ellipsis, the data folder's field shows the end of its path,
// and monospaced places are drawn in a monospaced face. Screenshots of each view are written.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeHome, pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const LOCALES = [
  { locale: 'zh-CN', settings: '应用设置', newNote: '新建笔记' },
  { locale: 'en-US', settings: 'Settings', newNote: 'New note' },
  { locale: 'zh-HK', settings: '應用程式設定', newNote: '新增筆記' },
];

// Texts laid out narrower than they are: clipped without a scroller, or ended with an ellipsis.
const CUT_TEXTS = `
  const cut = [];
  for (const el of document.querySelectorAll(arguments[0] + ' *')) {
    if (el.closest('[aria-hidden="true"], .markdown-selectable, textarea, input[type="range"]')) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (!own || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    // Clipped by its own box, or a line that cannot wrap running out of it.
    const clips =
      style.textOverflow === 'ellipsis' || style.overflowX === 'hidden' || style.overflowX === 'clip' || style.whiteSpace === 'nowrap';
    if (clips && el.scrollWidth > el.clientWidth + 1) cut.push(el.textContent.trim().slice(0, 60) + ' (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
  }
  return cut;`;

describe('the main window at its minimum size', () => {
  let app;
  let noteId;

  before(async () => {
    const home = makeHome({ name: 'main_window_min_size' });
    const dataDir = home.path('a folder with a rather long name/and another level below it/Velm notes');
    for (const [file, content] of Object.entries(configFile({ locale: 'zh-CN', defaultViewMode: 'split', dataDir }))) {
      home.writeFile(file, content);
    }
    app = await startApp({ name: 'main_window_min_size', home });
    await mainWindowReady(app);
    await app.switchToLabel('main');
    const sized = await app.invoke('plugin:window|set_size', { value: { width: 900, height: 620 } });
    assert.equal(sized.ok, true, JSON.stringify(sized));
    await pollUntil(() => app.execute('return innerWidth <= 900 && innerHeight <= 620;'), {
      timeout: 15000,
      message: 'the window did not shrink to its minimum size',
    });
    const created = await app.invoke('notes_create', {
      request: { title: 'Sizes', content: '# Sizes\n\n`inline code` and\n\n```\nfixed  width  code\n```\n', category: '' },
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    noteId = created.value.id;
    await pollUntil(() => app.execute(`return !!document.querySelector('[data-note-id="${noteId}"]');`), {
      message: 'the note did not reach the list',
    });
    await app.click(`[data-note-id="${noteId}"]`);
    await app.waitFor('[data-testid="note-preview"] pre', { timeout: 60000 });
  });

  after(async () => {
    await app?.stop();
  });

  it('draws code in a monospaced face', async () => {
    // The preview's code, and the status bar, which draws with the shared monospaced stack.
    for (const css of ['[data-testid="note-preview"] pre', '[data-testid="status-bar"]']) {
      const widths = await app.execute(
        `const code = document.querySelector(arguments[0]);
         const probe = document.createElement('span');
         code.append(probe);
         probe.textContent = 'iiiiiiiiii';
         const narrow = probe.getBoundingClientRect().width;
         probe.textContent = 'MMMMMMMMMM';
         const wide = probe.getBoundingClientRect().width;
         probe.remove();
         return { narrow, wide, family: getComputedStyle(code).fontFamily };`,
        css,
      );
      assert.ok(Math.abs(widths.narrow - widths.wide) < 0.5, `${css} draws proportional text: ${JSON.stringify(widths)}`);
    }
  });

  for (const { locale, settings, newNote } of LOCALES) {
    it(`in ${locale}: the editor, the settings with every section open and the About panel`, async () => {
      const { value: config } = await app.invoke('config_get');
      const saved = await app.invoke('config_save', { config: { ...config, locale } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      await pollUntil(() => app.execute(`return document.querySelector('[data-testid="new-note"]')?.textContent.trim() === arguments[0];`, newNote), {
        timeout: 20000,
        message: `the page did not switch to ${locale}`,
      });
      assert.deepEqual(await app.execute(CUT_TEXTS, '[data-testid="main-window"]'), [], 'the main window');
      await app.screenshot(`editor-${locale}`);

      await app.click('[data-testid="settings-button"]');
      await pollUntil(() => app.execute(`return document.querySelector('.settings-panel h2')?.textContent === arguments[0];`, settings), {
        message: 'the settings did not open',
      });
      await app.execute(`for (const b of document.querySelectorAll('.settings-panel [aria-expanded="false"]')) b.click(); return true;`);
      // Once the panel has slid in and laid out its sections.
      await pollUntil(() => app.execute(`return document.getAnimations().every((a) => a.playState !== 'running');`), {
        message: 'the panel did not come to rest',
      });
      assert.deepEqual(await app.execute(CUT_TEXTS, '.settings-panel'), [], 'the settings panel');
      const folder = await app.execute(
        `const field = [...document.querySelectorAll('.settings-panel input')].find((i) => i.value.includes('and another level below it'));
         return field ? { end: field.scrollLeft + field.clientWidth >= field.scrollWidth - 2, scrolls: field.scrollWidth > field.clientWidth } : null;`,
      );
      assert.deepEqual(folder, { end: true, scrolls: true }, 'the data folder field shows the end of its path');
      await app.screenshot(`settings-${locale}`);
      for (const part of ['.settings-panel input[type="range"]', '.settings-panel .font-mono']) {
        await app.execute(`document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' }); return true;`, part);
        await app.screenshot(`settings-${locale}-${part.includes('range') ? 'text' : 'folder'}`);
      }
      await app.execute(`for (const b of document.querySelectorAll('.settings-panel [aria-expanded="true"]')) b.click(); return true;`);
      await app.click('[data-testid="settings-button"]');

      await app.click('[data-testid="about-button"]');
      await pollUntil(() => app.execute(`return document.querySelector('[data-testid="about-button"]').getAttribute('aria-pressed') === 'true';`), {
        message: 'the About panel did not open',
      });
      await pollUntil(() => app.execute(`return document.getAnimations().every((a) => a.playState !== 'running');`), {
        message: 'the About panel did not come to rest',
      });
      assert.deepEqual(await app.execute(CUT_TEXTS, '[data-testid="main-window"]'), [], 'the About panel');
      await app.screenshot(`about-${locale}`);
      await app.click('[data-testid="about-button"]');
    });
  }
});
