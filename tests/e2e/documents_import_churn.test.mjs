// A large real PDF (the bash manual as groff sets it) imported through the main window's import
// button again and again, while quick-note pads, pads for notes and pinned tiles open and close
// around it back to back: the application must stay up, the same process, and every import must
// land whole, however long the windows hold the pages' shared web process meanwhile.
// VELM_E2E_IMPORT_ROUNDS sets the number of imports (CI runs two, a round taking 20 to 45 s here;
// hundreds find rare faults, best in a build with AddressSanitizer or ThreadSanitizer).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, answerOpenDialog } from './main_window_helpers.mjs';

const ROUNDS = Number(process.env.VELM_E2E_IMPORT_ROUNDS ?? 2);
const NOTES = 6;

// The desktop's open dialog cannot be answered from a page: the page's bridge answers it with
// the file the test chose; everything else goes to the core as usual.

// Pads and tiles opened and closed from the main window's page until told to stop, the closes
// racing the pages' loads; failures are written down, the loop never waits on the test.
function startWindowChurn(app, ids) {
  return app.execute(
    `const ids = arguments[0];
     const churn = (window.__importChurn = { rounds: 0, failures: [], stop: false, done: false, error: null });
     const call = async (cmd, a) => {
       const answer = JSON.parse(String(await window.__velmReal(JSON.stringify({ cmd, args: a }))));
       if (!answer.ok && cmd !== 'recycle_notepad_window') churn.failures.push(cmd + ': ' + JSON.stringify(answer.error));
       return answer;
     };
     const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     const close = (label) => call('plugin:event|emit_to', { target: label, event: 'notepad:close-requested', payload: null });
     (async () => {
       for (let r = 0; !churn.stop; r += 1) {
         const note = ids[r % ids.length];
         const tileNote = ids[(r + 3) % ids.length];
         const quick = await call('open_notepad_window', { noteId: null, bounds: null });
         const pad = await call('open_notepad_window', { noteId: note, bounds: null });
         await call('toggle_tile_window', { noteId: tileNote, bounds: null });
         await wait([0, 20, 120, 400][r % 4]);
         for (const answer of [quick, pad]) {
           if (!answer.ok) continue;
           void close(answer.value);
           for (const later of [500, 1500]) setTimeout(() => void close(answer.value), later);
         }
         await call('toggle_tile_window', { noteId: tileNote, bounds: null });
         if (r % 3 === 0 && pad.ok) await call('recycle_notepad_window', { label: pad.value });
         churn.rounds = r + 1;
       }
     })().then(
       () => (churn.done = true),
       (error) => ((churn.error = String(error)), (churn.done = true)),
     );
     return true;`,
    ids,
  );
}

describe('large PDFs imported while pads and tiles come and go', () => {
  let app;
  let pid;
  let pdf;
  const ids = [];

  const alive = () => fs.existsSync(`/proc/${pid}`) && fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] !== 'Z';
  const notes = async () => {
    const listed = await app.invoke('notes_list');
    assert.equal(listed.ok, true, JSON.stringify(listed.error));
    return listed.value;
  };

  before(async () => {
    app = await startApp({ name: 'documents_import_churn', files: configFile({ noteSurfaceAutoSave: true }) });
    await mainWindowReady(app);
    pid = app.appPid();
    pdf = path.join(app.home.root, 'bash.pdf');
    const made = spawnSync('man', ['-Tpdf', 'bash'], { maxBuffer: 1 << 26, timeout: 120000, env: { ...process.env, MANPAGER: 'cat' } });
    assert.equal(made.status, 0, `man -Tpdf bash failed: ${made.stderr}`);
    fs.writeFileSync(pdf, made.stdout);
    assert.ok(made.stdout.length > 100000, `the manual is only ${made.stdout.length} bytes`);
    for (let i = 0; i < NOTES; i += 1) {
      const note = await app.invoke('notes_create', { request: { title: `Churn ${i}`, content: `note ${i}`, category: '' } });
      assert.equal(note.ok, true, JSON.stringify(note));
      ids.push(note.value.id);
    }
    assert.ok(await answerOpenDialog(app, [pdf]));
    await app.execute(
      `window.__velmToasts = [];
       new MutationObserver(() => {
         for (const el of document.querySelectorAll('[role="alert"] .toast-message')) if (!window.__velmToasts.includes(el.textContent)) window.__velmToasts.push(el.textContent);
       }).observe(document.body, { childList: true, subtree: true, characterData: true });
       return true;`,
    );
  });

  after(async () => {
    await app?.stop();
  });

  it(`${ROUNDS} imports of the bash manual while windows open and close`, async () => {
    await startWindowChurn(app, ids);
    try {
      const seen = new Set(ids);
      for (let round = 0; round < ROUNDS; round += 1) {
        await pollUntil(() => app.execute(`return !document.querySelector('[data-testid="import-files"]').disabled;`), {
          timeout: 60000,
          message: `round ${round}: the import button stayed busy`,
        });
        const windowRounds = (await app.execute('return window.__importChurn;')).rounds;
        await app.click('[data-testid="import-files"]');
        let entry;
        try {
          entry = await pollUntil(async () => (await notes()).find((n) => !seen.has(n.id)), { timeout: 120000, interval: 500 });
        } catch (error) {
          await app.screenshot(`round-${round}-stuck`);
          const state = await app
            .execute(
              `return { toasts: window.__velmToasts, progress: document.querySelector('[data-testid="import-progress"]')?.textContent ?? null, busy: document.querySelector('[data-testid="import-files"]').disabled, churn: window.__importChurn };`,
            )
            .catch((e) => String(e));
          throw new Error(`round ${round}: the imported note did not appear (alive: ${alive()}): ${JSON.stringify(state)} ${error.message}`);
        }
        seen.add(entry.id);
        assert.ok(alive(), `the application vanished in round ${round}`);
        assert.equal(app.appPid(), pid, `round ${round}: another application process answers`);
        const note = await app.invoke('notes_get', { id: entry.id });
        assert.equal(note.ok, true, JSON.stringify(note.error));
        assert.equal(note.value.title, 'bash', `round ${round}`);
        for (const passage of ['Bourne-Again SHell', 'SHELL GRAMMAR', 'READLINE']) {
          assert.ok(note.value.content.includes(passage), `round ${round}: "${passage}" missing`);
        }
        const churn = await app.execute('return window.__importChurn;');
        assert.equal(churn.error, null, `round ${round}: ${churn.error}`);
        assert.deepEqual(churn.failures, [], `round ${round}`);
        assert.ok(churn.rounds > windowRounds, `round ${round}: no window opened or closed during the import`);
        // The import opened a pad for its note; closed again, so the windows stay as many each round.
        const pad = await app.invoke('open_notepad_window', { noteId: entry.id, bounds: null });
        assert.equal(pad.ok, true, JSON.stringify(pad.error));
        await app.invoke('plugin:event|emit_to', { target: pad.value, event: 'notepad:close-requested', payload: null });
      }
    } finally {
      await app.execute('window.__importChurn.stop = true; return true;').catch(() => null);
    }
    await pollUntil(() => app.execute('return window.__importChurn.done;'), { timeout: 60000, message: 'the window churn did not stop' });
    const churn = await app.execute('return window.__importChurn;');
    assert.ok(churn.rounds > 0, 'no window opened or closed during the imports');
    // Every import is a whole manual.
    const imported = (await notes()).filter((n) => !n.title.startsWith('Churn '));
    assert.equal(imported.length, ROUNDS, JSON.stringify(imported.map((n) => n.title)));
    for (const entry of imported) {
      const note = await app.invoke('notes_get', { id: entry.id });
      assert.equal(note.ok, true, JSON.stringify(note.error));
      for (const passage of ['Bourne-Again SHell', 'SHELL GRAMMAR', 'READLINE']) {
        assert.ok(note.value.content.includes(passage), `${entry.title}: "${passage}" missing`);
      }
    }
    await app.screenshot('after-imports');
    assert.ok(alive(), 'the application vanished after the last import');
  });
});
