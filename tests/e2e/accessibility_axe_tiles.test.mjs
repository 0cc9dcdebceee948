// axe-core contrast on a pinned tile in custom colours that pick either ink (a pale and a
// saturated sticky yellow, a mid-tone blue, a dark green), showing Markdown (every ink of the
// preview), in each theme.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { NOTE_TEXT, THEMES, rgbOf, seriousViolations, showTile, switchToWindowWhere } from './accessibility_helpers.mjs';
import { startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const CUSTOM_TILE_COLOURS = ['#fff8c4', '#f7d154', '#6f9fd8', '#2f4a3a'];

describe('a pinned tile in custom colours', () => {
  let app;

  before(async () => {
    app = await startApp({
      name: 'accessibility_axe_tiles',
      files: configFile({ locale: 'en-US', theme: 'light', tileRenderMarkdown: true }),
    });
    await mainWindowReady(app);
    await app.switchToLabel('main');
    const created = await app.invoke('notes_create', { request: { title: 'Plan', content: NOTE_TEXT, category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    const noteId = created.value.id;
    const opened = await app.invoke('toggle_tile_window', { noteId, bounds: null });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await switchToWindowWhere(app, (label) => label === `tile-${noteId}`, '[data-testid="tile-body"]', 'no tile shown');
  });

  after(async () => {
    await app?.stop();
  });

  for (const theme of THEMES) {
    it(`reads at AA in every colour in the ${theme} theme`, async () => {
      for (const colour of CUSTOM_TILE_COLOURS) {
        await showTile(app, { theme, tileColorMode: 'custom', tileColor: colour, tileRenderMarkdown: true }, rgbOf(colour), theme);
        assert.deepEqual(await seriousViolations(app, { contrastOnly: true }), [], `tile in ${colour}`);
        await app.screenshot(`tile-${theme}-${colour.slice(1)}`);
      }
    });
  }
});
