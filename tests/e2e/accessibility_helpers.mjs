// What the axe-core end-to-end files share: the pinned axe build injected into a page, a note
// that shows every ink of the preview, and the settings and window steps between checks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { pollUntil } from './harness.mjs';

// The pinned copy of the interface's own dependencies, so every run checks the same rules.
const uiRequire = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const axeSource = fs.readFileSync(uiRequire.resolve('axe-core/axe.min.js'), 'utf8');

// A note that puts every ink of the preview on screen: headings, tasks, emphasis, a link, inline
// and fenced code, a quotation, a table and a rule.
export const NOTE_TEXT = [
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
export async function seriousViolations(app, { contrastOnly = false } = {}) {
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
    const options = { resultTypes: ['violations'] };
    // A colour change moves nothing but colours: contrast is then the only rule to judge again.
    if (args[0]) options.runOnly = { type: 'rule', values: ['color-contrast'] };
    const result = await window.axe.run(document, options);
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((node) => {
        const data = node.any.find((check) => check.data && check.data.contrastRatio !== undefined)?.data;
        const colours = data ? ' [' + data.fgColor + ' on ' + data.bgColor + ' = ' + data.contrastRatio + ', needs ' + data.expectedContrastRatio + ']' : '';
        return v.impact + ' ' + v.id + colours + ': ' + node.target.join(' ') + ' ' + node.html.slice(0, 160);
      }));`, contrastOnly);
}

/** The role and accessible state of every switch and of the view switch's options. */
export const stateOf = (app, css) =>
  app.execute(
    `return [...document.querySelectorAll(arguments[0])].map((el) => [el.getAttribute('role'), el.getAttribute('aria-checked') ?? el.getAttribute('aria-pressed')]);`,
    css,
  );

/**
 * Switches to the first window whose own label passes `accept` and shows `css`; with `visible`,
 * only a window whose page is on screen counts.
 */
export function switchToWindowWhere(app, accept, css, message, { visible = false } = {}) {
  return pollUntil(
    async () => {
      for (const handle of await app.windowHandles()) {
        try {
          await app.switchToWindow(handle);
          const label = await app.execute('return window.__VELM_WINDOW__ ? window.__VELM_WINDOW__.label : null;');
          const shown = await app.execute(
            `return !!document.querySelector(arguments[0]) && (!arguments[1] || document.visibilityState === 'visible');`,
            css,
            visible,
          );
          if (accept(label) && shown) return handle;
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
export async function saveSettings(app, patch, theme) {
  const { value: config } = await app.invoke('config_get');
  const saved = await app.invoke('config_save', { config: { ...config, ...patch } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await pollUntil(() => app.execute(`return document.documentElement.getAttribute('data-theme') === arguments[0];`, theme), {
    timeout: 10000,
    message: `the window did not turn ${theme}`,
  });
}

// The themes the settings offer; "system" shows one of these two.
export const THEMES = ['light', 'dark'];

/** The computed form of a "#rrggbb" colour. */
export const rgbOf = (colour) => `rgb(${[1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16)).join(', ')})`;

/** Saves the tile settings in `patch` and waits until the tile shows `background` in that mode. */
export async function showTile(app, patch, background, theme) {
  await saveSettings(app, patch, theme);
  const markdown = !!patch.tileRenderMarkdown;
  await pollUntil(
    () =>
      app.execute(
        `const card = document.querySelector('.tile-card');
         return !!card && getComputedStyle(card).backgroundColor === arguments[0] &&
           !!document.querySelector(arguments[1] ? '.tile-markdown .markdown-selectable' : '.tile-plain');`,
        background,
        markdown,
      ),
    { message: `the tile did not show ${background} (${markdown ? 'Markdown' : 'plain text'})` },
  );
}
