// The preview as a fresh session first draws it: formulas are never painted before their styles
// (the MathML copy hidden, the KaTeX faces in use), and a list nested under a task goes below its
// parent, indented, not beside it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady } from './main_window_helpers.mjs';

const NOTE = `# Release

- [ ] Review
  - check the migration
  - read the notes
- [x] Tag

Inline $a^2 + b^2 = c^2$ and a root:

$$
\\sqrt{x^2 + 1}
$$
`;

describe('the first preview of a session', () => {
  let app;
  let noteId;

  before(async () => {
    app = await startApp({ name: 'main_window_preview_first', files: configFile({ defaultViewMode: 'split', locale: 'en-US' }) });
    await mainWindowReady(app);
    await app.switchToLabel('main');
    const created = await app.invoke('notes_create', { request: { title: 'Release', content: NOTE, category: '' } });
    assert.equal(created.ok, true, JSON.stringify(created));
    noteId = created.value.id;
    await pollUntil(() => app.execute(`return !!document.querySelector('[data-note-id="${noteId}"]');`), {
      message: 'the note did not reach the list',
    });
  });

  after(async () => {
    await app?.stop();
  });

  it('styles every formula in the same turn as it is inserted', async () => {
    // Watched from before the preview is first shown: each formula is looked at as soon as it is
    // in the document, before the page can paint it.
    assert.equal(await app.execute(`return !!document.querySelector('.katex');`), false);
    await app.execute(
      `window.__mathSeen = [];
       new MutationObserver(() => {
         for (const el of document.querySelectorAll('.katex')) {
           if (el.dataset.seen) continue;
           el.dataset.seen = '1';
           const mathml = el.querySelector('.katex-mathml');
           const style = mathml ? getComputedStyle(mathml) : null;
           window.__mathSeen.push({
             hidden: !!style && style.position === 'absolute' && style.width === '1px',
             face: getComputedStyle(el).fontFamily.startsWith('KaTeX_Main'),
           });
         }
       }).observe(document.body, { childList: true, subtree: true });
       return true;`,
    );
    await app.click(`[data-note-id="${noteId}"]`);
    const seen = await pollUntil(
      async () => {
        const list = await app.execute('return window.__mathSeen;');
        return list.length >= 2 ? list : null;
      },
      { timeout: 60000, message: 'the formulas were not drawn' },
    ).catch(async (error) => {
      const shown = await app.execute(`return document.querySelector('[data-testid="preview-scroller"]')?.innerHTML.slice(0, 600) ?? 'no preview';`);
      throw new Error(`${error.message}: ${shown}`);
    });
    assert.deepEqual(seen, seen.map(() => ({ hidden: true, face: true })), 'a formula was inserted before its styles');
    await app.screenshot('math-first');
  });

  it('draws a list nested under a task below it, indented', async () => {
    await app.waitFor('[data-testid="note-preview"] .task-list-item ul', { timeout: 60000 });
    const box = await app.execute(
      `const item = document.querySelector('[data-testid="note-preview"] .task-list-item');
       const check = item.querySelector('input').getBoundingClientRect();
       const nested = item.querySelector('ul').getBoundingClientRect();
       const firstNested = item.querySelector('ul li').getBoundingClientRect();
       return { checkLeft: check.left, checkBottom: check.bottom, nestedTop: nested.top, nestedLeft: firstNested.left };`,
    );
    assert.ok(box.nestedTop >= box.checkBottom - 1, `the nested list is not below its task: ${JSON.stringify(box)}`);
    assert.ok(box.nestedLeft > box.checkLeft + 8, `the nested list is not indented: ${JSON.stringify(box)}`);
  });
});
