// Voice dictation in the real main window: the speech account saved into and cleared from a real
// Secret Service (gnome-keyring unlocked on this run's session bus), and a long press in the search
// box that records from WebKit's mock microphone, streams through our own TLS websocket server
// (a certificate authority made for this run) and inserts the server's final text at the caret.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { FINAL_TEXT, makeCertificates, startKeyring, startSpeechServer, storedSecret } from './dictation_helpers.mjs';
import { makeHome, pollUntil, startApp, visibleWindowTitles } from './harness.mjs';
import { mainWindowReady } from './main_window_helpers.mjs';

const sectionStatus = (app) =>
  app.execute(`return document.querySelector('[data-dictation-status]')?.textContent ?? null;`);
const toastTexts = (app) => app.execute(`return [...document.querySelectorAll('.toast-message')].map((el) => el.textContent);`);

async function fillAndSave(app, appId) {
  await app.type('[data-dictation-settings] input[name="appId"]', appId);
  await app.type('[data-dictation-settings] input[name="apiKey"]', 'KeyOfTest1');
  await app.type('[data-dictation-settings] input[name="apiSecret"]', 'SecretOfTest2');
  await app.execute(`document.querySelector('[data-dictation-settings] button[type="submit"]').click(); return true;`);
}

test('save and clear the speech account; a long press in the search box dictates into it', async () => {
  const certDir = makeCertificates();
  const speech = await startSpeechServer(certDir);
  const home = makeHome({ name: 'dictation' });
  Object.assign(home.env, {
    VELM_DICTATION_HOST: `localhost:${speech.port}`,
    SSL_CERT_FILE: path.join(certDir, 'ca.pem'),
    VELM_MOCK_MICROPHONE: '1',
  });
  const keyring = await startKeyring(home);
  const app = await startApp({ name: 'dictation', home, events: ['dictation-update'] });
  try {
    await mainWindowReady(app);
    await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签'), { message: 'main window not shown' });

    // The section, right after the shortcut item.
    await app.click('[data-testid="settings-button"]');
    await app.waitFor('.settings-panel');
    const order = await app.execute(
      `return [...document.querySelectorAll('.settings-panel .collapsible-section > button')].map((b) => b.textContent);`,
    );
    assert.equal(order[order.indexOf('快捷键配置') + 1], '讯飞输入法配置', JSON.stringify(order));
    await app.execute(
      `[...document.querySelectorAll('.settings-panel .collapsible-section > button')].find((b) => b.textContent === '讯飞输入法配置').click(); return true;`,
    );
    await pollUntil(async () => (await sectionStatus(app)) === '未配置', { message: 'section did not load' });

    await fillAndSave(app, ' 5f3a9c21 ');
    await pollUntil(async () => (await sectionStatus(app)) === '已配置', { message: 'not saved' });
    await pollUntil(async () => (await toastTexts(app)).includes('语音配置已保存'), { message: 'no saved toast' });
    assert.equal(storedSecret(home), '{"app_id":"5f3a9c21","api_key":"KeyOfTest1","api_secret":"SecretOfTest2"}');
    const shown = await app.execute(
      `return [...document.querySelectorAll('[data-dictation-settings] input')].map((el) => [el.name, el.value, el.placeholder]);`,
    );
    assert.deepEqual(shown, [
      ['appId', '5f3a9c21', ''],
      ['apiKey', '', '重新填写以替换'],
      ['apiSecret', '', '重新填写以替换'],
    ]);
    await app.screenshot('saved');

    await app.execute(
      `[...document.querySelectorAll('[data-dictation-settings] button')].find((b) => b.textContent === '清除').click(); return true;`,
    );
    await pollUntil(async () => (await sectionStatus(app)) === '未配置', { message: 'not cleared' });
    await pollUntil(async () => (await toastTexts(app)).includes('语音配置已清除'), { message: 'no cleared toast' });
    assert.equal(storedSecret(home), null);

    await fillAndSave(app, 'A1b2');
    await pollUntil(async () => (await sectionStatus(app)) === '已配置', { message: 'not saved again' });
    await app.execute(`document.querySelector('button[aria-label="关闭设置"]').click(); return true;`);
    await pollUntil(async () => (await app.execute(`return !document.querySelector('.settings-panel');`)), {
      message: 'settings panel stayed open',
    });

    // The long press: hold in the search box until recording and audio reaches the server, then let go.
    await app.execute(
      `const el = document.querySelector('[data-testid="note-search"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'ab');
       el.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
    );
    const box = await app.execute(
      `const r = document.querySelector('[data-testid="note-search"]').getBoundingClientRect();
       return { x: Math.round(r.right - 4), y: Math.round(r.top + r.height / 2) };`,
    );
    const pointer = (actions) =>
      app.command('POST', '/actions', {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
    await pointer([
      { type: 'pointerMove', duration: 0, origin: 'viewport', x: box.x, y: box.y },
      { type: 'pointerDown', button: 0 },
    ]);
    await pollUntil(
      async () => (await app.execute(`return document.querySelector('[data-dictation-bubble]')?.textContent ?? '';`)).includes('松开结束'),
      { timeout: 20000, message: 'the bubble never said 松开结束' },
    );
    await pollUntil(() => speech.frames.length >= 3, { timeout: 20000, message: 'no audio reached the server' });
    await app.screenshot('recording');
    await pointer([{ type: 'pointerUp', button: 0 }]);
    await app.command('DELETE', '/actions').catch(() => undefined);

    await app.waitForEvent('dictation-update', (payload) => payload.status === 'final', { timeout: 20000 });
    await pollUntil(
      async () => (await app.execute(`return document.querySelector('[data-testid="note-search"]').value;`)) === `ab${FINAL_TEXT}`,
      { timeout: 10000, message: 'the final text was not inserted' },
    );
    const caret = await app.execute(
      `const el = document.querySelector('[data-testid="note-search"]'); return [el.selectionStart, el.selectionEnd, document.activeElement === el];`,
    );
    assert.deepEqual(caret, [2 + FINAL_TEXT.length, 2 + FINAL_TEXT.length, true]);
    await app.screenshot('inserted');

    // What the server got: the first frame names the app, then audio frames, then the last frame.
    const first = JSON.parse(speech.frames[0]);
    assert.equal(first.common.app_id, 'A1b2');
    assert.equal(first.data.status, 0);
    assert.ok(Buffer.from(first.data.audio, 'base64').length > 0);
    assert.equal(speech.frames.at(-1), '{"data":{"status":2}}');
    assert.ok(speech.target.startsWith('/v2/iat?authorization='), speech.target);
    assert.ok(speech.target.endsWith(`&host=localhost%3A${speech.port}`), speech.target);
    const updates = (await app.events('dictation-update')).map((e) => e.payload.status);
    assert.deepEqual([updates[0], updates.at(-1)], ['recording', 'final']);
  } finally {
    await app.stop();
    keyring.kill('SIGTERM');
    speech.tls.close();
    fs.rmSync(certDir, { recursive: true, force: true });
  }
});
