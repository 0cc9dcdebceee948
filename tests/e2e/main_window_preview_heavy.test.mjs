// Notes built to be costly to parse: the main window keeps answering while the preview's worker
// parses them, shows the note's plain text meanwhile, and then the rendering or a quiet notice.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, openNewNote, setField } from './main_window_helpers.mjs';

const nested = (depth) => Array.from({ length: depth }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n');

function largeNote(chars) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < chars; i += 1) {
    const part =
      `## Section ${i}\n\nSome **bold** words, a [link](https://example.com/${i}), \`code\` and *more* text ` +
      `to fill the line of section ${i}.\n\n- one\n- two with ~~strike~~\n\n\`\`\`js\nconst n = ${i};\n\`\`\`\n\n`;
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}

const NOTES = [
  ['30,000 backticks', '`\n'.repeat(30000)],
  ['80,000 "["', '['.repeat(80000)],
  ['a list nested 400 deep', nested(400)],
  ['a 2.4 MB note', largeNote(2_400_000)],
];

const PREVIEW = '[data-testid="note-preview"] .font-body';
const ended = (entry) => entry === 'state:done' || entry === 'state:failed';

describe('main window: preview of notes that are costly to parse', () => {
  let app;

  before(async () => {
    app = await startApp({
      name: 'main_window_preview_heavy',
      files: configFile({ noteAutoSave: true, defaultViewMode: 'split' }),
    });
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
  });

  for (const [index, [name, text]] of NOTES.entries()) {
    it(`keeps answering for ${name}, shows its plain text, then its preview or the notice`, async () => {
      const title = '[data-testid="note-title"]';
      await openNewNote(app);
      await setField(app, '[data-testid="note-title"]', `Heavy ${index}`);
      await app.waitFor(PREVIEW);
      // The page notes, in order, each state the preview shows and each answer of the round trips.
      await app.execute(
        `window.__heavyLog = [];
         const root = document.querySelector(arguments[0]);
         window.__heavyObserver?.disconnect();
         window.__heavyObserver = new MutationObserver(() => {
           const state = root.dataset.renderState;
           if (window.__heavyLog.at(-1) !== 'state:' + state) window.__heavyLog.push('state:' + state);
         });
         window.__heavyObserver.observe(root, { attributes: true, attributeFilter: ['data-render-state'] });
         document.querySelector(arguments[1]).addEventListener('input', () => window.__heavyLog.push('typed'), { once: true });`,
        PREVIEW,
        title,
      );
      await setField(app, '[data-testid="note-editor"]', text);

      // The text as written, from its start; a long one only as far as the first screens go.
      const plain = await pollUntil(
        () =>
          app.execute(
            `const root = document.querySelector(arguments[0]);
             if (root.dataset.renderState !== 'plain') return null;
             return [...root.querySelectorAll('.markdown-plain')].map((el) => el.textContent).join('');`,
            PREVIEW,
          ),
        { timeout: 20000, message: 'the plain text was not shown' },
      );
      assert.ok(plain.length >= Math.min(text.length, 50_000), `plain text shown: ${plain.length} characters`);
      assert.ok(plain.length <= 100_000, `plain text shown: ${plain.length} characters`);
      assert.equal(plain, text.slice(0, plain.length));

      // A command round trip through the core and a key typed into the title, while the parse runs.
      await app.executeAsync(
        `await window.webkit.messageHandlers.velm.postMessage(JSON.stringify({ cmd: 'config_get', args: {} }));
         window.__heavyLog.push('answer:config_get');`,
      );
      await app.type(title, '!');

      const log = await pollUntil(
        async () => {
          const entries = await app.execute('return window.__heavyLog;');
          const plainAt = entries.indexOf('state:plain');
          return plainAt >= 0 && entries.slice(plainAt).some(ended) ? entries : null;
        },
        { timeout: 240000, interval: 250, message: 'neither the preview nor the notice came' },
      );
      const at = (entry) => log.indexOf(entry);
      // The first end after the plain text (the note shown before may have ended before it).
      const finished = log.findIndex((entry, i) => i > at('state:plain') && ended(entry));
      assert.ok(at('state:plain') >= 0, `plain text shown: ${log}`);
      assert.ok(at('state:plain') < at('answer:config_get'), `round trip after the plain text: ${log}`);
      assert.ok(at('answer:config_get') < finished, `round trip before the parse ended: ${log}`);
      assert.ok(at('typed') >= 0 && at('typed') < finished, `key typed before the parse ended: ${log}`);
      assert.equal(await app.execute(`return document.querySelector(arguments[0]).value;`, title), `Heavy ${index}!`);

      const probe = () =>
        app.execute(
          `const root = document.querySelector(arguments[0]);
           return {
             state: root.dataset.renderState,
             notice: document.querySelector('[data-testid="preview-notice"]')?.textContent ?? null,
             plainChars: [...root.querySelectorAll('.markdown-plain:not([data-more])')].reduce((n, el) => n + el.textContent.length, 0),
             rendered: root.querySelectorAll(':scope > :not(.markdown-plain)').length,
             more: root.querySelector(':scope > [data-more]') !== null,
           };`,
          PREVIEW,
        );
      // What is mounted first is rendered in full once the worker is done.
      const shown = await pollUntil(
        async () => {
          const found = await probe();
          return found.notice !== null || (found.state === 'done' && found.plainChars === 0) ? found : null;
        },
        { timeout: 30000, message: 'the rendering was not mounted' },
      );
      if (shown.notice !== null) {
        assert.equal(shown.notice, '这篇笔记的部分内容过于复杂，无法预览，以纯文本显示');
        assert.ok(shown.plainChars > 0, 'the part too costly to render stays as plain text');
      } else {
        assert.equal(shown.state, 'done');
        assert.ok(shown.rendered > 0);
      }
      if (shown.more) {
        // The rest of a long rendering is mounted as the reader scrolls towards it.
        await app.execute(
          `const scroller = document.querySelector('[data-testid="preview-scroller"]');
           scroller.scrollTop = scroller.scrollHeight;`,
        );
        await pollUntil(
          async () => {
            const found = await probe();
            return found.rendered > shown.rendered && found.plainChars === 0 ? found : null;
          },
          { timeout: 30000, message: 'scrolling to the end mounted nothing more' },
        );
      }
      await app.screenshot(`heavy-${index}`);
    });
  }
});
