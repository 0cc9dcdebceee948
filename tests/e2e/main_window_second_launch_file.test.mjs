// A second launch hands the running application a file: one past the size a note may have (a
// sparse 4 GiB file) is refused before it is read, with the reason in the interface language, and
// the core does not grow; one of exactly that size opens in the editor.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { pollUntil, runBinary, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const LIMIT = 16 * 1024 * 1024;
const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('a second launch with a file', () => {
  let app;

  before(async () => {
    app = await startApp({ name: 'main_window_second_launch_file', files: configFile({ locale: 'en-US', defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('a file past 16 MiB is refused unread, in the interface language', async () => {
    const huge = app.home.path('huge.md');
    fs.writeFileSync(huge, '# huge\n');
    fs.truncateSync(huge, 4 * 1024 ** 3); // sparse: no disk taken
    const pid = await app.appPid();
    const before = peakKiB(pid);
    const handed = await runBinary([huge], { env: app.env });
    assert.equal(handed.status, 0, handed.stderr);
    const refused = await pollUntil(
      () => app.execute(`return document.querySelector('[role="alert"][data-toast-type="error"]')?.textContent ?? null;`),
      { timeout: 20000, message: 'the large file was not refused' },
    );
    assert.match(refused, /The file is larger than 16 MiB and cannot be opened/);
    // Read whole, the file would have taken the core past 4 GiB.
    assert.ok(peakKiB(pid) - before < 256 * 1024, `the core grew by ${peakKiB(pid) - before} KiB`);
    assert.equal(await app.execute(`return document.querySelectorAll('[data-testid="external-file-row"]').length;`), 0);
    await app.screenshot('refused');
  });

  it('a file of exactly 16 MiB opens', async () => {
    const full = app.home.path('full.md');
    const line = `${'z'.repeat(79)}\n`;
    const body = line.repeat(Math.floor(LIMIT / line.length));
    fs.writeFileSync(full, body + 'z'.repeat(LIMIT - body.length));
    assert.equal(fs.statSync(full).size, LIMIT);
    const handed = await runBinary([full], { env: app.env });
    assert.equal(handed.status, 0, handed.stderr);
    await pollUntil(
      () => app.execute(`return document.querySelector('[data-testid="note-title"]')?.value === 'full';`),
      { timeout: 60000, message: 'the file did not open' },
    );
    await pollUntil(() => app.execute(`return document.querySelector('[data-testid="note-editor"]')?.tagName === 'DIV';`), {
      timeout: 60000,
      message: 'the file did not open in the editor',
    });
    await app.screenshot('opened');
  });
});
