// axe-core in the real pages, in every theme the settings offer and every tile colour that changes
// the inks: the main window (split view, a note open, the library with a category and notes), the
// settings and About panels, a quick-note pad and a pinned tile carry no serious or critical
// violation, contrast included, and the view switch and the toggles expose their state.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

// The pinned copy of the interface's own dependencies, so every run checks the same rules.
const uiRequire = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const axeSource = fs.readFileSync(uiRequire.resolve('axe-core/axe.min.js'), 'utf8');

// A note that puts every ink of the preview on screen: headings, tasks, emphasis, a link, inline
// and fenced code, a quotation, a table and a rule.
const NOTE_TEXT = [
  '# Plan',
  '',
  '- [x] milk',
  '- [ ] eggs',
  '- bread',
  '',
  'Some **bold**, *leaning* and ~~struck~~ text with `code` and a [link](https://example.com).',
  '',
  '> A quoted line.',
  '',
  '> [!NOTE]',
  '> A note alert.',
  '',
  '> [!WARNING]',
  '> A warning alert.',
  '',
  '```js',
  'const answer = 42; // the reason',
  '```',
  '',
  '| Item | Count |',
  '| ---- | ----- |',
  '| pens | 3 |',
  '',
  '---',
  '',
  '## Later',
].join('\n');

/**
 * Serious and critical violations axe finds in the current page, one line per element; contrast
 * failures carry their colours and ratio, so a failing run says which ink to retune.
 */
async function seriousViolations(app) {
  await app.execute(`if (!window.axe) { ${axeSource}\n } return typeof window.axe;`);
  // Colours are judged as they rest: wait out theme fades and enter animations first.
  await pollUntil(
    () =>
      app.execute(
        `return !document.documentElement.classList.contains('theme-transition') &&
           document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`,
      ),
    { timeout: 10000, message: 'the page did not come to rest' },
  );
  return app.executeAsync(`
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((node) => {
        const data = node.any.find((check) => check.data && check.data.contrastRatio !== undefined)?.data;
        const colours = data ? ' [' + data.fgColor + ' on ' + data.bgColor + ' = ' + data.contrastRatio + ', needs ' + data.expectedContrastRatio + ']' : '';
        return v.impact + ' ' + v.id + colours + ': ' + node.target.join(' ') + ' ' + node.html.slice(0, 160);
      }));`);
}

/** The role and accessible state of every switch and of the view switch's options. */
const stateOf = (app, css) =>
  app.execute(
    `return [...document.querySelectorAll(arguments[0])].map((el) => [el.getAttribute('role'), el.getAttribute('aria-checked') ?? el.getAttribute('aria-pressed')]);`,
    css,
  );

/** Switches to the first window whose own label passes `accept` and shows `css`. */
function switchToWindowWhere(app, accept, css, message) {
  return pollUntil(
    async () => {
      for (const handle of await app.windowHandles()) {
        try {
          await app.switchToWindow(handle);
          const label = await app.execute('return window.__VELM_WINDOW__ ? window.__VELM_WINDOW__.label : null;');
          if (accept(label) && (await app.execute('return !!document.querySelector(arguments[0]);', css))) return handle;
        } catch {
          // a pooled window went away under the search
        }
      }
      return null;
    },
    { timeout: 20000, message },
  );
}

/** Saves the settings with `patch` and waits until the current window shows `theme`. */
async function saveSettings(app, patch, theme) {
  const { value: config } = await app.invoke('config_get');
  const saved = await app.invoke('config_save', { config: { ...config, ...patch } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await pollUntil(() => app.execute(`return document.documentElement.getAttribute('data-theme') === arguments[0];`, theme), {
    timeout: 10000,
    message: `the window did not turn ${theme}`,
  });
}

// The themes the settings offer; "system" shows one of these two.
const THEMES = ['light', 'dark'];
// Tile colours of the custom mode that pick either ink: a pale and a saturated sticky yellow, a
// mid-tone blue and a dark green. "system" gives each theme's own tile colour.
const CUSTOM_TILE_COLOURS = ['#fff8c4', '#f7d154', '#6f9fd8', '#2f4a3a'];

describe('accessibility of every page', () => {
  let app;
  let mainHandle;
  let noteId;
  let padHandle;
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
        if (!padHandle) {
          await app.switchToWindow(mainHandle);
          await app.click('[data-testid="quick-note-button"]');
          padHandle = await switchToWindowWhere(app, (label) => label?.startsWith('notepad-'), '[data-testid="notepad-content"]', 'no pad shown');
        }
        await app.switchToWindow(padHandle);
        await pollUntil(() => app.execute(`return document.documentElement.getAttribute('data-theme') === arguments[0];`, theme), {
          message: `the pad did not turn ${theme}`,
        });
        assert.deepEqual(await seriousViolations(app), []);
        await app.screenshot(`pad-${theme}`);
      });

      /** Shows the tile in `patch`'s colour and render mode, then checks it in both modes. */
      async function checkTile(patch, background, label) {
        for (const markdown of [false, true]) {
          await saveSettings(app, { ...patch, tileRenderMarkdown: markdown }, theme);
          await pollUntil(
            () =>
              app.execute(
                `const card = document.querySelector('.tile-card');
                 return !!card && getComputedStyle(card).backgroundColor === arguments[0] &&
                   !!document.querySelector(arguments[1] ? '.tile-markdown .markdown-selectable' : '.tile-plain');`,
                background,
                markdown,
              ),
            { message: `the tile did not show ${label} (${markdown ? 'Markdown' : 'plain text'})` },
          );
          assert.deepEqual(await seriousViolations(app), [], `tile in ${label}, ${markdown ? 'Markdown' : 'plain text'}`);
          await app.screenshot(`tile-${theme}-${label.replace(/\W+/g, '')}-${markdown ? 'markdown' : 'plain'}`);
        }
      }

      it('a pinned tile in the colour of the theme, as text and as Markdown', async () => {
        if (!tileHandle) {
          await app.switchToWindow(mainHandle);
          const opened = await app.invoke('toggle_tile_window', { noteId, bounds: null });
          assert.equal(opened.ok, true, JSON.stringify(opened));
          tileHandle = await switchToWindowWhere(app, (label) => label === `tile-${noteId}`, '[data-testid="tile-body"]', 'no tile shown');
        }
        await app.switchToWindow(tileHandle);
        await checkTile({ tileColorMode: 'system' }, theme === 'dark' ? 'rgb(25, 25, 25)' : 'rgb(246, 243, 236)', 'system');
      });

      it('a pinned tile in custom colours, as text and as Markdown', async () => {
        await app.switchToWindow(tileHandle);
        for (const colour of CUSTOM_TILE_COLOURS) {
          const rgb = `rgb(${[1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16)).join(', ')})`;
          await checkTile({ tileColorMode: 'custom', tileColor: colour }, rgb, colour);
        }
        await saveSettings(app, { tileColorMode: 'system', tileRenderMarkdown: false }, theme);
      });
    });
  }
});
