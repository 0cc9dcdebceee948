// Files put in the notes folder by someone else, on the real executable: a sync tool's placeholder
// of 1 GiB of zero bytes, and a note in GBK. The library lists both; opening the large one is
// refused with a translated message before it is read, the GBK one names its encoding; the
// application stays up and nothing changes on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makeHome, pollUntil, startApp } from './harness.mjs';

const PLACEHOLDER = '1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e';
const GBK = '4e5f6a7b-8c9d-4e0f-9a1b-3c4d5e6f7a8b';
const SMALL = '5f6a7b8c-9d0e-4f1a-8b2c-4d5e6f7a8b9c';

test('a 1 GiB placeholder and a GBK note list, refuse to open with a clear message, and stay as they are', async () => {
  const home = makeHome({ name: 'note-files' });
  const notes = path.join(home.dataDir, 'notes');
  fs.mkdirSync(notes, { recursive: true });
  const placeholder = path.join(notes, `${PLACEHOLDER}_Placeholder.md`);
  fs.closeSync(fs.openSync(placeholder, 'w'));
  fs.truncateSync(placeholder, 1024 ** 3); // sparse: no disk space taken
  const gbk = path.join(notes, `${GBK}_GBK.md`);
  fs.writeFileSync(gbk, Buffer.from([0xc4, 0xe3, 0xba, 0xc3]));
  fs.writeFileSync(path.join(notes, `${SMALL}_Small.md`), '# Small\nfine text\n');
  const stamp = (file) => {
    const st = fs.statSync(file);
    return [st.size, st.mtimeMs, st.ino];
  };
  const before = [stamp(placeholder), stamp(gbk)];
  const app = await startApp({ home });
  try {
    await pollUntil(
      () => app.execute(`return document.querySelectorAll('[data-note-id]').length === 3;`),
      { message: 'the library does not list the three notes' },
    );
    const cases = [
      { id: PLACEHOLDER, text: '笔记文件超过 16 MiB，无法打开' },
      { id: GBK, text: '文件不是 UTF-8 编码的文本（可能是 GBK 或 UTF-16），无法打开' },
    ];
    for (const c of cases) {
      await app.click(`[data-note-id="${c.id}"]`);
      await pollUntil(
        () => app.execute(`return [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes(${JSON.stringify(c.text)}));`),
        { message: `no message "${c.text}"` },
      );
    }
    await app.screenshot('refused-note-files');
    // Still up and serving: the ordinary note opens (its title in the editor's title field).
    await app.click(`[data-note-id="${SMALL}"]`);
    await pollUntil(() => app.execute(`return document.body.textContent.includes('fine text');`), {
      message: 'the ordinary note does not open',
    });
    assert.deepEqual([stamp(placeholder), stamp(gbk)], before);
  } finally {
    await app.stop();
  }
});
