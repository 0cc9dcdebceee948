// A rich note in split mode, and a pasted picture stored with the note and shown in the preview.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { configFile, mainWindowReady, openNewNote, selectedNoteId, setField, sleep, waitForSaved } from './main_window_helpers.mjs';

const RICH = `# Trip checklist

Packing for the **weekend** trip, with a budget of $x^2$ yuan and a ~~detour~~.

| Item | Count |
| --- | --- |
| Socks | 3 |
| Tickets | 2 |

- [x] Book the train
- [ ] Pack the charger

> [!WARNING]
> The last train leaves at 22:10.

\`\`\`js
const total = items.reduce((sum, item) => sum + item.count, 0);
console.log(total);
\`\`\`

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$
`;

// A small opaque teal PNG, built here so the test carries no binary fixture.
function makePng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type: RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [25, 200, 185]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
const PNG = makePng(48, 32);

describe('main window: preview', () => {
  let app;

  before(async () => {
    app = await startApp({
      name: 'main_window_preview',
      files: configFile({ noteAutoSave: true, defaultViewMode: 'split' }),
    });
    await mainWindowReady(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('renders a table, a task list, math, an alert and a code block with its copy button', async () => {
    await openNewNote(app);
    await setField(app, '[data-testid="note-title"]', 'Trip checklist');
    await setField(app, '[data-testid="note-editor"]', RICH);
    await waitForSaved(app, 5000);
    const preview = '[data-testid="note-preview"] .font-body';
    const found = await pollUntil(
      () =>
        app.execute(
          `const root = document.querySelector(arguments[0]);
           if (!root || !root.querySelector('table')) return null;
           return {
             headers: [...root.querySelectorAll('th')].map((th) => th.textContent),
             boxes: [...root.querySelectorAll('input[type=checkbox]')].map((b) => [b.checked, b.disabled]),
             inlineMath: !!root.querySelector('p .katex'),
             displayMath: !!root.querySelector('.katex-display'),
             alert: root.querySelector('.markdown-alert-warning .markdown-alert-title')?.textContent ?? null,
             codeLabel: root.querySelector('.markdown-code-block span')?.textContent ?? null,
             copy: root.querySelector('.markdown-code-block button')?.textContent ?? null,
             struck: root.querySelector('del')?.textContent ?? null,
           };`,
          preview,
        ),
      { timeout: 10000, message: 'the preview did not render' },
    );
    assert.deepEqual(found.headers, ['Item', 'Count']);
    assert.deepEqual(found.boxes, [
      [true, true],
      [false, true],
    ]);
    assert.equal(found.inlineMath, true);
    assert.equal(found.displayMath, true);
    assert.equal(found.alert, '警告');
    assert.equal(found.codeLabel, 'js');
    assert.equal(found.copy, '复制');
    assert.equal(found.struck, 'detour');

    await app.execute(`document.querySelector('.markdown-code-block button').click();`);
    await pollUntil(() => app.execute(`return document.querySelector('.markdown-code-block button').textContent === '已复制';`), {
      timeout: 3000,
      message: 'the copy button did not confirm',
    });
    await sleep(300);
    await app.screenshot('split-rich-note');
  });

  it('stores a pasted PNG with the note and shows it in the preview', async () => {
    const noteId = await selectedNoteId(app);
    await app.execute(
      `const box = document.querySelector('[data-testid="note-editor"]');
       box.focus();
       box.setSelectionRange(box.value.length, box.value.length);
       const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const data = new DataTransfer();
       data.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
       box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
       return true;`,
      PNG.toString('base64'),
    );
    const folder = path.join(app.dataDir, 'images', noteId);
    const stored = await pollUntil(
      () => fs.existsSync(folder) && fs.readdirSync(folder).find((name) => /^[0-9a-f-]{36}\.png$/.test(name)),
      { timeout: 6000, message: 'no image stored under images/<id>/' },
    );
    assert.deepEqual(fs.readFileSync(path.join(folder, stored)), PNG);
    // The file is written before the core answers the page, which then puts the line in the text.
    await pollUntil(
      async () => (await app.execute(`return document.querySelector('[data-testid="note-editor"]').value;`)).includes(`![](images/${noteId}/${stored})`),
      { timeout: 6000, message: 'the image line is not in the text' },
    );
    const loaded = await pollUntil(
      () =>
        app.execute(
          `const img = [...document.querySelectorAll('[data-testid="note-preview"] img')].find((i) => i.src.includes(arguments[0]));
           if (img) img.scrollIntoView();
           return img && img.complete && img.naturalWidth > 0 ? img.src : null;`,
          stored,
        ),
      { timeout: 8000, message: 'the picture did not load in the preview' },
    );
    assert.match(loaded, /^asset:\/\//);
    await waitForSaved(app, 5000);
    await app.screenshot('pasted-image');
  });
});
