// Pinned tiles driven from the main window: pinning opens an always-on-top tile window with the
// note's text, unpinning or closing the tile takes the pinned mark away again, and the tile follows
// the theme.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { centre, configFile, mainWindowReady, pointerDrag, setField } from './main_window_helpers.mjs';

/** Real X pointer input, for the presses a mouse makes. */
function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8' });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
}

const NOTE_TEXT = '# Shopping\n\n- [x] milk\n- [ ] eggs\n\n**Saturday** at the market';

describe('pinned tiles', () => {
  let app;
  let mainHandle;
  let noteId;

  before(async () => {
    app = await startApp({
      name: 'tile_pinning',
      files: configFile({ defaultViewMode: 'edit', noteAutoSave: false }),
      events: ['tile-window-closed', 'tile-window-unpinned'],
    });
    await mainWindowReady(app);
    mainHandle = await windowLabelled((label) => label === 'main');
    await app.switchToWindow(mainHandle);
    const created = await app.invoke('notes_create', {
      request: { title: 'Shopping', content: NOTE_TEXT, category: '' },
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    noteId = created.value.id;
    const row = `[data-testid="note-row"][data-note-id="${noteId}"]`;
    await app.waitFor(row, { timeout: 10000 });
    await app.click(row);
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.value ?? null;`),
      { timeout: 10000, message: 'the note did not open in the editor' },
    );
  });

  after(async () => {
    await app?.stop();
  });

  /**
   * The handle of the window whose label passes `match`. Every window of the session has a
   * handle, the hidden standby pads too, so windows are told apart by their labels.
   */
  async function windowLabelled(match) {
    for (const handle of await app.windowHandles()) {
      await app.switchToWindow(handle);
      const label = await app.execute('return window.__VELM_WINDOW__?.label ?? null;').catch(() => null);
      if (match(label)) return handle;
    }
    return null;
  }

  const tileHandles = async () => {
    const found = [];
    for (const handle of await app.windowHandles()) {
      await app.switchToWindow(handle);
      const label = await app.execute('return window.__VELM_WINDOW__?.label ?? null;').catch(() => null);
      if (typeof label === 'string' && label.startsWith('tile-')) found.push({ handle, label });
    }
    await app.switchToWindow(mainHandle);
    return found;
  };

  const pinState = () =>
    app.execute(`return document.querySelector('[data-testid="pin-button"]')?.getAttribute('aria-pressed') ?? null;`);

  /** Pins the selected note and switches the session to its tile window once it shows a card. */
  async function pinAndOpenTile() {
    await app.switchToWindow(mainHandle);
    assert.equal(await pinState(), 'false');
    await app.click('[data-testid="pin-button"]');
    await pollUntil(async () => (await pinState()) === 'true', { timeout: 10000, message: 'the pin button did not turn on' });
    const [tile] = await pollUntil(async () => {
      const tiles = await tileHandles();
      return tiles.length > 0 ? tiles : null;
    }, { timeout: 15000, message: 'no tile window appeared' });
    assert.equal(tile.label, `tile-${noteId}`);
    const tileHandle = tile.handle;
    await app.switchToWindow(tileHandle);
    // The body appears once the note is read; the window is shown once the card is drawn.
    await app.waitFor('[data-testid="tile-card"] [data-testid="tile-body"]', { timeout: 15000 });
    await pollUntil(async () => (await app.invoke('plugin:window|is_visible', {})).value === true, {
      timeout: 10000,
      message: 'the tile window was not shown',
    });
    return tileHandle;
  }

  const tileWindowGone = (message) =>
    pollUntil(async () => (await tileHandles()).length === 0, { timeout: 15000, message });

  it('pinning opens a tile with the note, shown once its page has loaded', async () => {
    await pinAndOpenTile();
    const card = await pollUntil(
      () =>
        app.execute(`
          const card = document.querySelector('[data-testid="tile-card"]');
          const body = card?.querySelector('[data-testid="tile-body"]');
          if (!card || !body) return null;
          return {
            noteId: card.dataset.noteId,
            mode: card.dataset.surfaceMode,
            title: card.querySelector('[data-testid="tile-title"]')?.textContent ?? null,
            body: body.textContent,
            view: new URLSearchParams(location.search).get('view'),
          };`),
      { timeout: 10000, message: 'the tile showed no text' },
    );
    assert.deepEqual(card, {
      noteId,
      mode: 'tile',
      title: 'Shopping',
      body: '✓ milk\n○ eggs\n\nSaturday at the market',
      view: 'tile',
    });
    // The window was made hidden; its page shows it once it has drawn the card.
    for (const query of ['is_visible', 'is_always_on_top']) {
      await pollUntil(async () => (await app.invoke(`plugin:window|${query}`, {})).value === true, {
        timeout: 10000,
        message: `${query} stayed false for the tile window`,
      });
    }
  });

  it('draws the light card, and the dark one once the theme changes', async () => {
    const colours = () =>
      app.execute(`
        const card = document.querySelector('[data-testid="tile-card"]');
        const style = getComputedStyle(card);
        return { theme: document.documentElement.dataset.theme, background: style.backgroundColor, ink: style.color };`);
    assert.deepEqual(await colours(), { theme: 'light', background: 'rgb(246, 243, 236)', ink: 'rgb(26, 26, 24)' });
    await app.screenshot('tile-light');

    const { value: config } = await app.invoke('config_get');
    const saved = await app.invoke('config_save', { config: { ...config, theme: 'dark' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: saved.value });
    // The theme change itself is animated; the card ends in the dark colours.
    const dark = { theme: 'dark', background: 'rgb(25, 25, 25)', ink: 'rgb(255, 255, 255)' };
    const seen = await pollUntil(
      async () => {
        const now = await colours();
        return JSON.stringify(now) === JSON.stringify(dark) ? now : null;
      },
      { timeout: 10000, message: 'the tile did not turn dark' },
    ).catch(async (error) => {
      assert.deepEqual(await colours(), dark, error.message);
    });
    assert.deepEqual(seen, dark);
    await app.screenshot('tile-dark');

    // Rendered Markdown draws with the card's ink, not the theme's.
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: { ...saved.value, tileRenderMarkdown: true } });
    const rendered = await pollUntil(
      () =>
        app.execute(`
          const body = document.querySelector('[data-testid="tile-body"]');
          const items = body ? [...body.querySelectorAll('li')] : [];
          if (items.length < 2) return null;
          return {
            boxes: body.querySelectorAll('input[type="checkbox"]').length,
            headings: body.querySelectorAll('h1').length,
            done: getComputedStyle(items[0]).color,
            open: getComputedStyle(items[1]).color,
            strong: getComputedStyle(body.querySelector('strong')).color,
          };`),
      { timeout: 10000, message: 'the tile did not render its Markdown' },
    );
    const white = 'rgb(255, 255, 255)';
    assert.deepEqual(rendered, { boxes: 2, headings: 0, done: white, open: white, strong: white });
    await app.screenshot('tile-dark-markdown');
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: { ...saved.value, tileRenderMarkdown: false } });
    await app.waitFor('[data-testid="tile-body"].tile-plain');

    const back = await app.invoke('config_save', { config: { ...saved.value, theme: 'light' } });
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: back.value });
    await pollUntil(async () => (await colours()).theme === 'light', { timeout: 10000, message: 'the tile kept the dark theme' });
  });

  it('follows the note when the main window stores a change', async () => {
    await app.switchToWindow(mainHandle);
    await setField(app, '[data-testid="note-editor"]', '# Shopping\n\n- [x] milk\n- [x] eggs\n- [ ] bread');
    await app.click('[data-testid="save-button"]');
    const [tile] = await tileHandles();
    await app.switchToWindow(tile.handle);
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="tile-body"]')?.textContent === '✓ milk\\n✓ eggs\\n○ bread';`),
      { timeout: 10000, message: 'the tile kept the old text' },
    );
  });

  it('unpinning from the main window closes the tile', async () => {
    await app.switchToWindow(mainHandle);
    await app.click('[data-testid="pin-button"]');
    await tileWindowGone('the tile window stayed open');
    await app.waitForEvent('tile-window-closed', (payload) => payload === noteId);
    assert.equal(await pinState(), 'false');
  });

  it("the tile's own close button closes it and the main window's pin follows", async () => {
    await pinAndOpenTile();
    await app.click('[data-testid="tile-close"]');
    await tileWindowGone('the tile window stayed open after its close button');
    await pollUntil(async () => (await pinState()) === 'false', { timeout: 10000, message: 'the note stayed marked pinned' });
  });

  it('Ctrl and a right click close the tile at once', async () => {
    await pinAndOpenTile();
    const target = await centre(app, '[data-testid="tile-body"]');
    const origin = await app.execute('return { x: window.screenX, y: window.screenY };');
    xdotool('mousemove', origin.x + target.x, origin.y + target.y);
    xdotool('keydown', 'ctrl');
    try {
      xdotool('click', 3);
    } finally {
      xdotool('keyup', 'ctrl');
    }
    await tileWindowGone('Ctrl and a right click left the tile open');
    await pollUntil(async () => (await pinState()) === 'false', { timeout: 10000, message: 'the note stayed marked pinned' });
  });

  it('turning the tile into a pad takes the pinned mark away and keeps the window', async () => {
    const tileHandle = await pinAndOpenTile();
    await app.click('[data-testid="tile-switch-to-pad"]');
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="tile-card"]') === null;`),
      { timeout: 10000, message: 'the tile card stayed' },
    );
    await app.screenshot('tile-as-pad');
    await app.switchToWindow(mainHandle);
    await app.waitForEvent('tile-window-unpinned', (payload) => payload === noteId);
    await pollUntil(async () => (await pinState()) === 'false', { timeout: 10000, message: 'the note stayed marked pinned' });
    assert.ok((await app.windowHandles()).includes(tileHandle), 'the window itself stays open as a pad');
    await app.switchToWindow(tileHandle);
    await app.invoke('plugin:window|close', {});
    await tileWindowGone('the pad that was a tile stayed open');
  });

  it('with double-click editing on, a drag moves the tile and a double click turns it into a pad', async () => {
    await pinAndOpenTile();
    const { value: config } = await app.invoke('config_get');
    await app.invoke('plugin:event|emit', { event: 'config-changed', payload: { ...config, tileDoubleClickToEdit: true } });
    const position = async () => (await app.invoke('plugin:window|outer_position', {})).value;
    const start = await position();
    const from = await centre(app, '[data-testid="tile-body"]');
    await pointerDrag(app, from, { x: from.x + 60, y: from.y + 40 }, { seen: false });
    const moved = await pollUntil(
      async () => {
        const now = await position();
        return now.x - start.x >= 30 && now.y - start.y >= 20 ? now : null;
      },
      { timeout: 10000, message: 'the tile did not follow the drag' },
    );
    await app.screenshot('tile-dragged');

    const target = await centre(app, '[data-testid="tile-body"]');
    const origin = await app.execute('return { x: window.screenX, y: window.screenY };');
    xdotool('mousemove', origin.x + target.x, origin.y + target.y);
    xdotool('click', '--repeat', 2, '--delay', 60, 1);
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="notepad-pad"]') !== null;`),
      { timeout: 10000, message: 'the double click did not turn the tile into a pad' },
    );
    assert.deepEqual(await position(), moved, 'turning into a pad keeps the window where it is');
    await app.invoke('plugin:window|close', {});
    await tileWindowGone('the pad that was a tile stayed open');
  });
});
