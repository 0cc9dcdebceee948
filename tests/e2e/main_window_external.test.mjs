// An outside Markdown file given on the command line: it opens in the main window, and edits are
// written back to that file byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { makeHome, pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, pageValue, setField, sleep } from './main_window_helpers.mjs';

const ORIGINAL = '# 旅行计划\r\n\r\nTabs\tand CRLF line ends stay.\r\nEmoji 🚄 and a trailing blank line\r\n\r\n';
// The text box holds line feeds only; the file keeps its CRLF line ends when written back.
const SHOWN = ORIGINAL.replace(/\r\n/g, '\n');

describe('main window: outside file', () => {
  let app;
  let file;

  before(async () => {
    const home = makeHome({ name: 'main_window_external', files: configFile({ defaultViewMode: 'edit' }) });
    file = home.path('Documents/plans/trip.md');
    home.writeFile('Documents/plans/trip.md', ORIGINAL);
    app = await startApp({ name: 'main_window_external', home, args: [file] });
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('opens the file given on the command line', async () => {
    await pollUntil(async () => (await pageValue(app, '[data-testid="note-editor"]')) === SHOWN, {
      timeout: 10000,
      message: 'the outside file did not open',
    });
    assert.equal(await pageValue(app, '[data-testid="note-title"]'), 'trip');
    const row = await app.execute(`return document.querySelector('[data-testid="external-file-row"]').textContent;`);
    assert.match(row, /trip/);
    assert.equal(
      await app.execute(`return document.querySelector('[data-testid="delete-button"]').disabled;`),
      true,
      'delete is disabled for an outside file',
    );
    const meta = await app.execute(`return document.querySelector('[data-testid="note-meta"]').textContent;`);
    assert.ok(meta.includes(file), `the path shows: ${meta}`);
  });

  it('writes edits back exactly', async () => {
    const edited = `${SHOWN}追加一行\n\tEnd without newline`;
    await setField(app, '[data-testid="note-editor"]', edited);
    const expected = Buffer.from(`${ORIGINAL}追加一行\r\n\tEnd without newline`, 'utf8');
    await pollUntil(() => fs.readFileSync(file).equals(expected), {
      timeout: 6000,
      message: 'the file does not hold the edit byte for byte',
    });
  });

  it('asks before a change on disk replaces unsaved edits', async () => {
    const mine = 'my unsaved words';
    await setField(app, '[data-testid="note-editor"]', mine);
    // Another program writes before the autosave runs: either the watch or the save's own check
    // sees the newer file, and the user is asked instead of one side silently winning.
    fs.writeFileSync(file, 'written by another program\n');
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="edit-conflict"]')?.dataset.kind === 'external';`),
      { timeout: 5000, message: 'no conflict notice' },
    );
    assert.equal(await pageValue(app, '[data-testid="note-editor"]'), mine);
    assert.equal(fs.readFileSync(file, 'utf8'), 'written by another program\n');
    await app.screenshot('external-conflict');
    // Every version of the file from here on, until an edit made after the choice is saved: a
    // save of the discarded words would come before that one.
    const versions = new Set();
    let watching = true;
    const watcher = (async () => {
      while (watching) {
        versions.add(fs.readFileSync(file, 'utf8'));
        await sleep(5);
      }
    })();
    try {
      await app.click('[data-testid="conflict-take-theirs"]');
      await pollUntil(async () => (await pageValue(app, '[data-testid="note-editor"]')) === 'written by another program\n', {
        message: 'the disk version was not loaded',
      });
      const later = 'written by another program\nand a line typed after the choice\n';
      await setField(app, '[data-testid="note-editor"]', later);
      await pollUntil(() => fs.readFileSync(file, 'utf8') === later, { timeout: 15000, message: 'the later edit was not saved' });
    } finally {
      watching = false;
      await watcher;
    }
    assert.ok(![...versions].some((text) => text.includes(mine)), `the discarded words reached the file: ${[...versions].join(' | ')}`);
  });
});
