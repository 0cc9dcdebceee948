// Voice dictation in the capture window: a long press in the text beside the picture and one in a
// region's annotation record from WebKit's mock microphone, stream through our own TLS speech
// server and put its final text at the caret, and the toolbar stays disabled while either runs.
// The capture is started by its shortcut as a user would, with openbox giving focus.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { captureFolders, drag, setField, startWindowManager, tap } from './capture_helpers.mjs';
import { FINAL_TEXT, makeCertificates, startKeyring, startSpeechServer } from './dictation_helpers.mjs';
import { makeHome, pollUntil, startApp, visibleWindowTitles } from './harness.mjs';

// Whether every control of the capture toolbar is disabled, and how many there are.
const toolbarState = (app) =>
  app.execute(
    `const controls = [...document.querySelectorAll('.capture-toolbar button, .capture-toolbar input')];
     return { count: controls.length, disabled: controls.filter((c) => c.disabled).length };`,
  );

describe('dictation in the capture editor', () => {
  let certDir;
  let speech;
  let home;
  let keyring;
  let wm;
  let app;

  before(async () => {
    certDir = makeCertificates();
    speech = await startSpeechServer(certDir);
    home = makeHome({
      name: 'capture_dictation',
      files: {
        'config/velm-jotleaf/config.json': {
          globalShortcut: 'Ctrl+Alt+N',
          captureShortcut: 'Alt+Q',
          toggleVisibilityShortcut: 'Ctrl+Alt+H',
          closeToTray: true,
          autostart: false,
          defaultViewMode: 'split',
          locale: 'zh-CN',
        },
      },
    });
    Object.assign(home.env, {
      VELM_DICTATION_HOST: `localhost:${speech.port}`,
      SSL_CERT_FILE: path.join(certDir, 'ca.pem'),
      VELM_MOCK_MICROPHONE: '1',
    });
    keyring = await startKeyring(home);
    wm = startWindowManager();
    app = await startApp({ name: 'capture_dictation', home });
    const saved = await app.invoke('save_dictation_config', { appId: 'A1b2', apiKey: 'KeyOfTest1', apiSecret: 'SecretOfTest2' });
    assert.equal(saved.ok, true, JSON.stringify(saved));
  });

  after(async () => {
    await app?.stop();
    wm?.stop();
    keyring?.kill('SIGTERM');
    speech?.tls.close();
    if (certDir) fs.rmSync(certDir, { recursive: true, force: true });
  });

  // Holds the primary button at the end of the field's first line until the bubble says it is
  // recording and audio reached the server, checks the page meanwhile, then lets go and waits for
  // the final text; returns the field's value and caret after it.
  async function dictateInto(css, whileRecording) {
    const framesBefore = speech.frames.length;
    const point = await app.execute(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return { x: Math.round(r.right - 12), y: Math.round(r.top + 12) };`,
      css,
    );
    const pointer = (actions) =>
      app.command('POST', '/actions', {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
    await pointer([
      { type: 'pointerMove', duration: 0, origin: 'viewport', x: point.x, y: point.y },
      { type: 'pointerDown', button: 0 },
    ]);
    await pollUntil(
      async () => (await app.execute(`return document.querySelector('[data-dictation-bubble]')?.textContent ?? '';`)).includes('松开结束'),
      { timeout: 20000, message: `${css}: the bubble never said 松开结束` },
    );
    await pollUntil(() => speech.frames.length >= framesBefore + 2, { timeout: 20000, message: `${css}: no audio reached the server` });
    await whileRecording();
    await pointer([{ type: 'pointerUp', button: 0 }]);
    await app.command('DELETE', '/actions').catch(() => undefined);
    const inserted = await pollUntil(
      () =>
        app.execute(
          `const el = document.querySelector(arguments[0]);
           return el.value.includes(arguments[1])
             ? { value: el.value, caret: [el.selectionStart, el.selectionEnd], focused: document.activeElement === el }
             : null;`,
          css,
          FINAL_TEXT,
        ),
      { timeout: 20000, message: `${css}: the final text was not inserted` },
    );
    assert.equal(speech.frames.at(-1), '{"data":{"status":2}}');
    return inserted;
  }

  it('a long press in the body and in a region text inserts at the caret, with the toolbar disabled meanwhile', async () => {
    await app.switchToLabel('main');
    tap('Alt_L', 'q');
    await app.switchToLabel('capture', { timeout: 30000 });
    await app.waitFor('.capture-selection-help');
    await pollUntil(async () => (await visibleWindowTitles()).includes('截图'), { timeout: 20000, message: 'the capture window was not shown' });
    const session = await app.execute(`return new URLSearchParams(location.search).get('sessionId');`);
    const view = await app.invoke('load_capture_session', { sessionId: session });
    const win = view.value.windows.find((w) => w.width > 300 && w.height > 300);
    assert.ok(win, JSON.stringify(view.value.windows));
    const centre = { x: win.x + win.width / 2, y: win.y + win.height / 2 };
    await drag(app, centre, centre);
    await app.waitFor('.capture-toolbar');

    // The text beside the picture, through the hold-to-speak field itself.
    await app.waitFor('.capture-body-editor .dictation-button');
    await setField(app, '#capture-body', 'ab');
    const idle = await toolbarState(app);
    const body = await dictateInto('#capture-body', async () => {
      const toolbar = await toolbarState(app);
      assert.ok(toolbar.count > 10 && idle.disabled < toolbar.count - 10, JSON.stringify({ idle, toolbar }));
      assert.equal(toolbar.disabled, toolbar.count, 'the toolbar stays usable during a dictation');
      const others = await app.execute(
        `return [document.querySelector('[data-capture-export-title]').disabled,
                 document.querySelector('.capture-body-editor .dictation-button').disabled,
                 document.querySelector('#capture-body').disabled];`,
      );
      assert.deepEqual(others, [true, true, false]);
      await app.screenshot('body-recording');
    });
    assert.deepEqual(body, { value: `ab${FINAL_TEXT}`, caret: [2 + FINAL_TEXT.length, 2 + FINAL_TEXT.length], focused: true });
    await pollUntil(async () => (await toolbarState(app)).disabled === idle.disabled, { message: 'the toolbar stayed disabled' });
    await app.screenshot('body-inserted');

    // A region's annotation.
    await app.click('[data-tool="region"]');
    await drag(app, { x: win.x + 40, y: win.y + 40 }, { x: win.x + 160, y: win.y + 120 });
    await app.waitFor('.capture-region-popup textarea');
    await setField(app, '.capture-region-popup textarea', 'xy');
    const idleAgain = await toolbarState(app);
    const region = await dictateInto('.capture-region-popup textarea', async () => {
      const toolbar = await toolbarState(app);
      assert.equal(toolbar.disabled, toolbar.count, 'the toolbar stays usable during a dictation');
      const fields = await app.execute(
        `return [document.querySelector('#capture-body').disabled, document.querySelector('.capture-region').disabled];`,
      );
      assert.deepEqual(fields, [true, true]);
      await app.screenshot('region-recording');
    });
    assert.deepEqual(region, { value: `xy${FINAL_TEXT}`, caret: [2 + FINAL_TEXT.length, 2 + FINAL_TEXT.length], focused: true });
    await pollUntil(async () => (await toolbarState(app)).disabled === idleAgain.disabled, { message: 'the toolbar stayed disabled' });
    await app.screenshot('region-inserted');

    assert.equal((await app.invoke('cancel_capture', { sessionId: session })).ok, true);
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'cancel left the folder' });
  });
});
