// axe-core in the real pages, in every theme the settings offer: the main window (split view, a
// note open, the library with a category and notes), the settings and About panels, a quick-note
// pad and a pinned tile in the theme's colour carry no serious or critical violation, contrast
// included, and the view switch and the toggles expose their state. Tiles in custom colours are
// checked by accessibility_axe_tiles.test.mjs.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  NOTE_TEXT,
  THEMES,
  saveSettings,
  seriousViolations,
  showTile,
  stateOf,
  switchToWindowWhere,
} from './accessibility_helpers.mjs';
import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

describe('accessibility of every page', () => {
  let app;
  let mainHandle;
  let noteId;
  let tileHandle;

  before(async () => {
    app = await startApp({
      name: 'accessibility_axe',
      files: configFile({ locale: 'en-US', defaultViewMode: 'split', theme: 'light' }),
    });
    await mainWindowReady(app);
    mainHandle = await app.switchToLabel('main');
    await app.invoke('categories_create', { name: 'Work' });
    const created = await app.invoke('notes_create', { request: { title: 'Plan', content: NOTE_TEXT, category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    noteId = created.value.id;
    await app.invoke('notes_create', { request: { title: 'Second', content: 'Two', category: 'Work' } });
    // The page reloads its list on focus and on notes-changed; wait for both notes.
    await pollUntil(
      () => app.execute(`return document.querySelectorAll('[data-note-id]').length >= 2;`),
      { timeout: 15000, message: 'the new notes did not reach the list' },
    );
    await app.click(`[data-note-id="${noteId}"]`);
    await app.waitFor('[data-testid="note-editor"]');
    await pollUntil(async () => (await visibleWindowTitles()).length > 0, { message: 'no window shown' });
  });

  after(async () => {
    await app?.stop();
  });

  for (const theme of THEMES) {
    describe(`in the ${theme} theme`, () => {
      before(async () => {
        await app.switchToWindow(mainHandle);
        await saveSettings(app, { theme, tileColorMode: 'system' }, theme);
      });

      it('the main window, with a note open in split view', async () => {
        await app.switchToWindow(mainHandle);
        assert.deepEqual(await seriousViolations(app), []);
        const view = await stateOf(app, '.view-switch [role="radio"]');
        assert.deepEqual(
          view.map(([, checked]) => checked),
          ['false', 'true', 'false'],
          'the view switch exposes split as the chosen view',
        );
        await app.screenshot(`main-${theme}`);
      });

      it('the settings panel with every section open, whose toggles expose their state', async () => {
        await app.switchToWindow(mainHandle);
        await app.click('[data-testid="settings-button"]');
        await app.waitFor('.settings-panel');
        await pollUntil(() => app.execute(`return document.querySelector('[data-testid="settings-button"]').getAttribute('aria-pressed') === 'true';`), {
          message: 'the settings button does not show it is on',
        });
        const switches = await stateOf(app, '.settings-panel [role="switch"]');
        assert.ok(switches.length > 0, 'no toggle in the settings');
        for (const [, checked] of switches) assert.ok(checked === 'true' || checked === 'false', JSON.stringify(switches));
        await app.execute(`for (const b of document.querySelectorAll('.settings-panel [aria-expanded="false"]')) b.click(); return true;`);
        assert.deepEqual(await seriousViolations(app), []);
        await app.screenshot(`settings-${theme}`);
        await app.execute(`for (const b of document.querySelectorAll('.settings-panel [aria-expanded="true"]')) b.click(); return true;`);
      });

      it('the About panel', async () => {
        await app.switchToWindow(mainHandle);
        await app.click('[data-testid="about-button"]');
        await pollUntil(() => app.execute(`return document.querySelector('[data-testid="about-button"]').getAttribute('aria-pressed') === 'true';`), {
          message: 'the About panel did not open',
        });
        assert.deepEqual(await seriousViolations(app), []);
        await app.screenshot(`about-${theme}`);
        await app.click('[data-testid="about-button"]');
      });

      it('a quick-note pad', async () => {
        // A pad hides once it loses focus, and a hidden page holds its theme fade still: open one
        // for every theme, as a user would, and judge the one on screen.
        await app.switchToWindow(mainHandle);
        await app.click('[data-testid="quick-note-button"]');
        const padHandle = await switchToWindowWhere(
          app,
          (label) => label?.startsWith('notepad-'),
          '[data-testid="notepad-content"]',
          'no pad shown',
          { visible: true },
        );
        await app.switchToWindow(padHandle);
        await pollUntil(() => app.execute(`return document.documentElement.getAttribute('data-theme') === arguments[0];`, theme), {
          message: `the pad did not turn ${theme}`,
        });
        assert.deepEqual(await seriousViolations(app), []);
        await app.screenshot(`pad-${theme}`);
      });

      it('a pinned tile in the colour of the theme, as text and as Markdown', async () => {
        if (!tileHandle) {
          await app.switchToWindow(mainHandle);
          const opened = await app.invoke('toggle_tile_window', { noteId, bounds: null });
          assert.equal(opened.ok, true, JSON.stringify(opened));
          tileHandle = await switchToWindowWhere(app, (label) => label === `tile-${noteId}`, '[data-testid="tile-body"]', 'no tile shown');
        }
        await app.switchToWindow(tileHandle);
        const background = theme === 'dark' ? 'rgb(25, 25, 25)' : 'rgb(246, 243, 236)';
        for (const markdown of [false, true]) {
          await showTile(app, { tileColorMode: 'system', tileRenderMarkdown: markdown }, background, theme);
          assert.deepEqual(await seriousViolations(app), [], markdown ? 'Markdown' : 'plain text');
          await app.screenshot(`tile-${theme}-${markdown ? 'markdown' : 'plain'}`);
        }
        await saveSettings(app, { tileRenderMarkdown: false }, theme);
      });
    });
  }

  it('a preview that scrolls takes the keyboard focus, shows its ring, has a name and scrolls by key', async () => {
    await app.switchToWindow(mainHandle);
    const long = Array.from({ length: 12 }, (_, i) => `${NOTE_TEXT}\n\nPart ${i + 1}.`).join('\n\n');
    const created = await app.invoke('notes_create', { request: { title: 'Long plan', content: long, category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    await pollUntil(() => app.execute(`return !!document.querySelector('[data-note-id="${created.value.id}"]');`), {
      message: 'the long note did not reach the list',
    });
    await app.click(`[data-note-id="${created.value.id}"]`);
    const scroller = '[data-testid="preview-scroller"]';
    await pollUntil(
      () =>
        app.execute(
          `const s = document.querySelector('${scroller}');
           return !!s && s.textContent.includes('Part 12.') && s.scrollHeight > s.clientHeight + 200;`,
        ),
      { timeout: 15000, message: 'the preview of the long note does not scroll' },
    );
    assert.deepEqual(await seriousViolations(app), []);
    assert.equal(await app.execute(`return document.querySelector('${scroller}').getAttribute('aria-label');`), 'Preview');
    await app.execute(`document.querySelector('${scroller}').focus(); return true;`);
    assert.equal(await app.execute(`return document.activeElement?.dataset.testid ?? null;`), 'preview-scroller');
    // A key through the driver: Page Down scrolls the focused pane, and a key makes the ring show.
    await app.type('[data-testid="preview-scroller"]', '\uE00F');
    await pollUntil(() => app.execute(`return document.querySelector('${scroller}').scrollTop > 0;`), {
      message: 'Page Down did not scroll the focused preview',
    });
    // The ring the keyboard's focus shows (WebKit keeps :focus-visible off after the driver's
    // mouse clicks, so the rule is read from the page's styles).
    const ring = await app.execute(
      `for (const sheet of document.styleSheets) {
         for (const rule of sheet.cssRules ?? []) {
           // The colour is a variable, so the shorthand stays whole: read it as written.
           if (rule.selectorText === '.preview-scroller:focus-visible') return { ring: /2px solid/.test(rule.style.outline || rule.cssText) };
         }
       }
       return null;`,
    );
    assert.deepEqual(ring, { ring: true });
    await app.screenshot('preview-focused');
  });
});
