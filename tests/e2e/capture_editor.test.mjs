// Screen capture on a real X display with a window manager: the capture shortcut freezes the
// monitor in the capture window, Escape ends the session, and the editor saves a capture note and
// a PNG. Keys are typed through XTest by velm-e2e-keys; openbox gives focus and keep-above. The
// exported HTML page is opened in a browser of its own whose only network is a trap server.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { captureFolders, drag, setField, startWindowManager, tap } from './capture_helpers.mjs';
import { pollUntil, startApp, startBrowser, visibleWindowTitles } from './harness.mjs';

const CONFIG = 'config/velm-jotleaf/config.json';

function pngHeader(file) {
  const bytes = fs.readFileSync(file);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colourType: bytes[25] };
}

// The desktop's save dialog cannot be answered from a page, so the page's bridge answers it with
// the path the test chose and notes the options it was opened with; everything else goes to the
// core as usual.
function answerSaveDialog(app, filePath) {
  return app.execute(
    `const handler = window.webkit.messageHandlers.velm;
     window.__velmReal ??= handler.postMessage.bind(handler);
     window.__velmDialogs ??= [];
     const chosen = arguments[0];
     handler.postMessage = (message) => {
       const call = JSON.parse(message);
       if (call.cmd !== 'plugin:dialog|save') return window.__velmReal(message);
       window.__velmDialogs.push(call.args.options);
       return Promise.resolve(JSON.stringify({ ok: true, value: chosen }));
     };
     return true;`,
    filePath,
  );
}

// Every raw body the page sends to stage_capture_png, kept as Base64.
function recordStagedBodies(app) {
  return app.execute(
    `if (window.__velmStaged) return true;
     window.__velmStaged = [];
     const real = window.fetch.bind(window);
     window.fetch = (input, init) => {
       if (String(input).endsWith('/ipc/stage_capture_png') && init && init.body instanceof Uint8Array) {
         let text = '';
         for (let i = 0; i < init.body.length; i += 32768) text += String.fromCharCode(...init.body.subarray(i, i + 32768));
         window.__velmStaged.push(btoa(text));
       }
       return real(input, init);
     };
     return true;`,
  );
}

// A stand-in for the whole network: every request that reaches it is written down.
async function startTrap() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(`${req.method} ${req.url}`);
    res.writeHead(404).end();
  });
  server.on('connect', (req, socket) => {
    hits.push(`CONNECT ${req.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { proxy: `127.0.0.1:${server.address().port}`, hits, stop: () => new Promise((resolve) => server.close(resolve)) };
}

async function keptAbove(title) {
  const found = spawnSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' });
  const states = found.stdout.split('\n').filter(Boolean).map((id) => spawnSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' }).stdout);
  return states.some((state) => state.includes('_NET_WM_STATE_ABOVE'));
}

describe('screen capture', () => {
  let app;
  let wm;

  before(async () => {
    wm = startWindowManager();
    app = await startApp({
      name: 'capture_editor',
      events: ['capture-failed', 'notes-changed'],
      files: {
        [CONFIG]: {
          globalShortcut: 'Ctrl+Alt+N',
          closeToTray: true,
          autostart: false,
          defaultViewMode: 'split',
          captureShortcut: 'Alt+Q',
          toggleVisibilityShortcut: 'Ctrl+Alt+H',
          locale: 'en-US',
        },
      },
    });
  });

  after(async () => {
    await app?.stop();
    wm?.stop();
  });

  async function openByShortcut() {
    await app.switchToLabel('main');
    const before = captureFolders(app).length;
    tap('Alt_L', 'q');
    const handle = await app.switchToLabel('capture', { timeout: 30000 });
    await app.waitFor('.capture-selection-help');
    await pollUntil(async () => (await visibleWindowTitles()).includes('Screen capture'), {
      timeout: 20000,
      message: 'the capture window was not shown',
    });
    assert.equal(captureFolders(app).length, before + 1);
    return handle;
  }

  /** A capture opened by the shortcut, and a window of its session with both sides over `side`. */
  async function openWithWindow(side) {
    await openByShortcut();
    const session = await app.execute(`return new URLSearchParams(location.search).get('sessionId');`);
    const view = await app.invoke('load_capture_session', { sessionId: session });
    assert.equal(view.ok, true, JSON.stringify(view));
    const main = view.value.windows.find((w) => w.width > side && w.height > side);
    assert.ok(main, `a window to pick among ${JSON.stringify(view.value.windows)}`);
    return { session, main };
  }

  it('Alt+Q covers the monitor with one window; a second press starts nothing; Escape ends it', async () => {
    await openByShortcut();
    const [id] = captureFolders(app);
    const shot = app.home.path(`share/com.velm.jotleaf/captures/${id}/screen.png`);
    assert.deepEqual(pngHeader(shot), { width: 1280, height: 1024, depth: 8, colourType: 6 });
    const shots = process.env.VELM_E2E_SCREENSHOTS;
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      fs.copyFileSync(shot, path.join(shots, 'capture_editor-00-screen.png'));
    }
    const page = await app.execute(
      `const stage = document.querySelector('.capture-stage').getBoundingClientRect();
       return { w: innerWidth, h: innerHeight, dpr: devicePixelRatio, stageW: stage.width, title: document.title };`,
    );
    assert.equal(page.w, 1280);
    assert.equal(page.h, 1024);
    assert.equal(page.stageW, 1280);
    await app.screenshot('selecting');

    tap('Alt_L', 'q');
    await app.execute('return 1');
    assert.equal(captureFolders(app).length, 1, 'the second press brought the window forward only');

    tap('Escape');
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'the session folder stayed' });
    await pollUntil(async () => !(await visibleWindowTitles()).includes('Screen capture'), {
      timeout: 15000,
      message: 'the capture window stayed',
    });
    await app.switchToLabel('main');
    assert.equal((await app.events('capture-failed')).length, 0, 'Escape shows no toast');
  });

  it('the capture window waits loaded and hidden, and each capture reaches that same page', async () => {
    for (const round of [1, 2]) {
      // The last session's window may still be going while its successor loads.
      await pollUntil(
        () =>
          app
            .switchToLabel('capture', { timeout: 2000 })
            .then(() =>
              app.execute(
                "return location.search.includes('standby=1') && performance.getEntriesByName('capture-retarget-ready').length > 0;",
              ),
            )
            .catch(() => false),
        { timeout: 30000, message: `round ${round}: no standby capture page listening` },
      );
      assert.ok(!(await visibleWindowTitles()).includes('Screen capture'), 'the waiting window is not shown');
      await app.execute('window.__loadedBeforeCapture = true; return 1;');
      await app.switchToLabel('main');
      await openByShortcut();
      const page = await app.execute(
        'return { same: window.__loadedBeforeCapture === true, search: location.search };',
      );
      assert.equal(page.same, true, `round ${round}: the capture loaded a new document`);
      assert.match(page.search, /^\?view=capture&sessionId=[0-9a-f-]{36}(&captureTiming=1)?$/);
      tap('Escape');
      await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'the session folder stayed' });
    }
    await app.switchToLabel('main');
    assert.equal((await app.events('capture-failed')).length, 0);
  });

  it('the editor selects a window, draws, annotates and saves a capture note', async () => {
    const { main } = await openWithWindow(100);

    // A click on a window selects exactly its rectangle.
    const centre = { x: main.x + main.width / 2, y: main.y + main.height / 2 };
    await drag(app, centre, centre);
    await app.waitFor('.capture-toolbar');
    assert.equal(await app.text('.capture-status'), `${main.width} × ${main.height}`);

    await drag(app, { x: main.x + 20, y: main.y + 20 }, { x: main.x + 120, y: main.y + 80 });
    await app.click('[data-tool="region"]');
    await drag(app, { x: main.x + 40, y: main.y + 100 }, { x: main.x + 90, y: main.y + 140 });
    await app.waitFor('.capture-region-popup textarea');
    await setField(app, '.capture-region-popup textarea', 'the first annotation');
    await setField(app, '[data-capture-export-title]', 'Captured window');
    await setField(app, '#capture-body', 'outside text');
    await app.screenshot('annotated');

    await app.click('[data-testid="capture-save-note"]');
    // Saving closes the capture window, and the session ends with it.
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'the session stayed after saving' });
    await app.switchToLabel('main');
    await app.waitForEvent('notes-changed');
    const notes = await app.invoke('notes_list');
    const note = notes.value.find((n) => n.title === 'Captured window');
    assert.ok(note, JSON.stringify(notes.value));
    const full = await app.invoke('notes_get', { id: note.id });
    assert.equal(full.value.content, `outside text\n\n![截图](images/${note.id}/capture.png)`);
    const doc = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'images', note.id, 'capture.json'), 'utf8'));
    assert.equal(doc.revision, 1);
    assert.deepEqual(doc.image, { path: `images/${note.id}/capture.png`, width: main.width, height: main.height });
    assert.equal(doc.regions.length, 1);
    assert.equal(doc.regions[0].text, 'the first annotation');
    assert.deepEqual([doc.regions[0].x, doc.regions[0].y, doc.regions[0].width, doc.regions[0].height], [40, 100, 50, 40]);
    const picture = pngHeader(path.join(app.dataDir, 'images', note.id, 'capture.png'));
    assert.deepEqual([picture.width, picture.height], [main.width, main.height]);

    // The main window's preview shows the picture with its numbered region.
    await app.click(`[data-note-id="${note.id}"]`).catch(() => undefined);
    await app.waitFor('[data-testid="capture-viewer"] .capture-region', { timeout: 20000 });
    await app.screenshot('main-after-save');
  });

  it('the preview keeps its own edits when another window saved meanwhile, and merges them', async () => {
    await app.switchToLabel('main');
    const notes = await app.invoke('notes_list');
    const note = notes.value.find((n) => n.title === 'Captured window');
    await app.waitFor('[data-testid="capture-viewer"] .capture-region');
    const before = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'images', note.id, 'capture.json'), 'utf8'));

    // Here: a new region, not saved yet.
    await app.click('[data-testid="capture-viewer"] .capture-viewer-toolbar button');
    await app.waitFor('[data-testid="capture-viewer"] .capture-gesture-layer');
    await app.execute(
      `const layer = document.querySelector('[data-testid="capture-viewer"] .capture-gesture-layer');
       const box = layer.getBoundingClientRect();
       const at = (fx, fy, type, buttons) => layer.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true,
         pointerId: 2, button: 0, buttons, clientX: box.left + box.width * fx, clientY: box.top + box.height * fy }));
       at(0.5, 0.5, 'pointerdown', 1); at(0.6, 0.6, 'pointermove', 1); at(0.7, 0.7, 'pointermove', 1); at(0.7, 0.7, 'pointerup', 0);`,
    );
    await pollUntil(async () => (await app.findAll('[data-testid="capture-viewer"] .capture-region')).length === 2, {
      message: 'the new region did not appear',
    });

    // There: another window changes the first region's text.
    const remote = await app.invoke('save_capture_regions', {
      noteId: note.id,
      expectedRevision: before.revision,
      regions: [{ ...before.regions[0], text: 'edited elsewhere' }],
    });
    assert.equal(remote.ok, true, JSON.stringify(remote));
    await app.waitFor('.capture-conflict', { timeout: 15000 });
    await app.screenshot('conflict-banner');
    await app.click('.capture-conflict button');
    await pollUntil(async () => (await app.findAll('.capture-conflict')).length === 0, { message: 'the banner stayed after merging' });
    await app.click('[data-testid="capture-viewer"] .capture-viewer-toolbar .capture-primary');
    await pollUntil(
      () => JSON.parse(fs.readFileSync(path.join(app.dataDir, 'images', note.id, 'capture.json'), 'utf8')).revision === before.revision + 2,
      { timeout: 15000, message: 'the merged regions were not saved' },
    );
    const merged = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'images', note.id, 'capture.json'), 'utf8'));
    assert.equal(merged.regions.length, 2);
    assert.equal(merged.regions[0].text, 'edited elsewhere');
    assert.equal(merged.regions[0].id, before.regions[0].id);
  });

  it('Save PNG writes exactly the staged picture', async () => {
    await openByShortcut();
    const session = await app.execute(`return new URLSearchParams(location.search).get('sessionId');`);
    const target = app.home.path('exported.PNG');
    const early = await app.invoke('export_capture_png', { sessionId: session, filePath: target });
    assert.equal(early.error.code, 'captureNotStaged');
    const staged = fs.readFileSync(app.home.path(`share/com.velm.jotleaf/captures/${session}/screen.png`));
    const answer = await app.invokeRaw('stage_capture_png', staged, { 'x-capture-session': session });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const exported = await app.invoke('export_capture_png', { sessionId: session, filePath: target });
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.ok(fs.readFileSync(target).equals(staged));
    const cancelled = await app.invoke('cancel_capture', { sessionId: session });
    assert.equal(cancelled.ok, true);
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'cancel left the folder' });
  });

  it('Save PNG and Export HTML go through the save dialog, and the page works offline in another browser', async () => {
    const { session, main } = await openWithWindow(100);
    await recordStagedBodies(app);
    const centre = { x: main.x + main.width / 2, y: main.y + main.height / 2 };
    await drag(app, centre, centre);
    await app.waitFor('.capture-toolbar');
    await app.click('[data-tool="region"]');
    await drag(app, { x: main.x + 30, y: main.y + 40 }, { x: main.x + 150, y: main.y + 110 });
    await app.waitFor('.capture-region-popup textarea');
    // Markup in a region's text must stay text in the page, and never reach the network.
    const regionText = 'Check the totals </textarea><script>fetch("http://velm-trap.invalid/script")</script><img src="http://velm-trap.invalid/img.png">';
    await setField(app, '.capture-region-popup textarea', regionText);
    await setField(app, '[data-capture-export-title]', 'Release plan: web/desktop');
    await setField(app, '#capture-body', 'Text beside the picture');

    const pngTarget = app.home.path('exports/capture.PNG');
    fs.mkdirSync(path.dirname(pngTarget), { recursive: true });
    await answerSaveDialog(app, pngTarget);
    await app.click('[data-testid="capture-save-png"]');
    await pollUntil(async () => (await app.text('.capture-status')) === 'PNG saved', { timeout: 20000, message: 'Save PNG did not finish' });
    const stagedBodies = (await app.execute('return window.__velmStaged;')).map((b) => Buffer.from(b, 'base64'));
    assert.equal(stagedBodies.length, 1);
    const stagedFile = fs.readFileSync(app.home.path(`share/com.velm.jotleaf/captures/${session}/edited.png`));
    const exportedPng = fs.readFileSync(pngTarget);
    assert.ok(stagedBodies[0].equals(stagedFile), 'the core keeps what the page staged');
    assert.ok(exportedPng.equals(stagedBodies[0]), 'the exported PNG is the staged picture, byte for byte');
    assert.deepEqual([pngHeader(pngTarget).width, pngHeader(pngTarget).height], [main.width, main.height]);

    const htmlTarget = app.home.path('exports/release plan.html');
    await answerSaveDialog(app, htmlTarget);
    await app.click('[data-testid="capture-export-html"]');
    const status = await pollUntil(
      async () => {
        const text = await app.text('.capture-status');
        return text === 'HTML exported' || text.startsWith('HTML saved to') ? text : null;
      },
      { timeout: 30000, message: 'Export HTML did not finish' },
    );
    const dialogs = await app.execute('return window.__velmDialogs;');
    assert.deepEqual(dialogs.at(-1), { defaultPath: 'Release plan_ web_desktop.html', filters: [{ name: 'HTML', extensions: ['html'] }] });
    if (status !== 'HTML exported') {
      // No file manager on the test bus: the file is written, the path shown, keep-above back on.
      assert.equal(status, `HTML saved to ${htmlTarget}. Automatic opening failed; open the file manually`);
      await pollUntil(() => keptAbove('Screen capture'), { message: 'the capture window is no longer kept above' });
    } else {
      await pollUntil(async () => !(await keptAbove('Screen capture')), { message: 'the capture window is still kept above' });
    }
    await app.screenshot('exported');
    const html = fs.readFileSync(htmlTarget, 'utf8');
    assert.ok(html.startsWith('<!doctype html>\n'));
    assert.ok(!html.includes('</textarea><script>'), 'the region text is escaped');
    assert.ok(html.includes('&lt;/textarea&gt;&lt;script&gt;'));

    assert.equal((await app.invoke('cancel_capture', { sessionId: session })).ok, true);
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'cancel left the folder' });
    await app.switchToLabel('main');

    const trap = await startTrap();
    const browser = await startBrowser({ name: 'capture_editor-browser', proxy: trap.proxy });
    try {
      // The trap is live: a page of this browser that asks the network for a picture reaches it.
      const control = browser.home.path('control.html');
      fs.writeFileSync(control, '<!doctype html><img src="http://velm-trap.invalid/control.png">');
      await browser.command('POST', '/url', { url: `file://${control}` });
      await pollUntil(() => trap.hits.length > 0, { timeout: 20000, message: 'the browser does not use the trap as its network' });
      trap.hits.length = 0;

      await browser.command('POST', '/url', { url: `file://${encodeURI(htmlTarget)}` });
      const page = await pollUntil(
        () =>
          browser.execute(
            `const img = document.getElementById('capture-image');
             if (document.readyState !== 'complete' || !img.complete) return null;
             return { interactive: document.documentElement.classList.contains('capture-html-interactive'),
                      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
                      title: document.title, heading: document.querySelector('h1')?.textContent,
                      picture: [img.naturalWidth, img.naturalHeight], imageError: document.getElementById('image-error').hidden,
                      markers: document.querySelectorAll('[data-region]').length,
                      resources: performance.getEntriesByType('resource').map((e) => e.name) };`,
          ),
        { timeout: 20000, message: 'the exported page did not load' },
      );
      assert.deepEqual(page, {
        interactive: true,
        csp: "default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'none'; base-uri 'none'; form-action 'none'; object-src 'none'",
        title: 'Release plan: web/desktop',
        heading: 'Release plan: web/desktop',
        picture: [main.width, main.height],
        imageError: true,
        markers: 1,
        resources: [],
      });

      // The page's policy refuses what a script in it might ask of the network.
      await browser.execute(
        `window.__violations = [];
         document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective));
         fetch('http://velm-trap.invalid/fetch').catch(() => {});
         new Image().src = 'http://velm-trap.invalid/probe.png';`,
      );
      const refused = await pollUntil(async () => {
        const list = await browser.execute('return window.__violations;');
        return list.length >= 2 ? list.sort() : null;
      }, { message: 'the page policy did not refuse the requests' });
      assert.deepEqual(refused, ['connect-src', 'img-src']);

      // A long press on the marked area opens its annotation.
      const marker = await browser.find('[data-region="0"]');
      await browser.command('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': marker }, x: 0, y: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pause', duration: 700 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
      const popup = await pollUntil(
        () =>
          browser.execute(
            `const popup = document.querySelector('body > .capture-region-popup');
             if (!popup) return null;
             const box = popup.getBoundingClientRect();
             return { text: popup.querySelector('textarea').value, readOnly: popup.querySelector('textarea').readOnly,
                      inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
                      scripts: document.scripts.length };`,
          ),
        { message: 'no annotation popup after a long press' },
      );
      assert.deepEqual(popup, { text: regionText, readOnly: true, inside: true, scripts: 1 });
      await browser.screenshot('exported-page-popup');
      assert.deepEqual(trap.hits, [], 'the exported page asked the network for something');
    } finally {
      await browser.stop();
      await trap.stop();
    }
  });

  it('each new selection draws rectangles, and at 200 regions even a plain click says why no more are marked', async () => {
    const { session, main } = await openWithWindow(300);
    const pressed = () => app.execute(`return document.querySelector('.capture-tool[aria-pressed="true"]')?.dataset.tool ?? null;`);
    const area = [{ x: main.x + 10, y: main.y + 10 }, { x: main.x + 290, y: main.y + 290 }];

    await drag(app, ...area);
    await app.waitFor('.capture-toolbar');
    assert.equal(await pressed(), 'rectangle');
    // Each label of the toolbar on one line.
    const wrapped = await app.execute(
      `const wrapped = [];
       for (const button of document.querySelectorAll('.capture-toolbar button')) {
         const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
         for (let node = walker.nextNode(); node; node = walker.nextNode()) {
           if (!node.textContent.trim()) continue;
           const range = document.createRange();
           range.selectNodeContents(node);
           if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) wrapped.push(node.textContent);
         }
       }
       return wrapped;`,
    );
    await app.screenshot('toolbar-en');
    // Another tool, then the selection undone: the next selection starts with rectangles again.
    await app.click('[data-tool="ellipse"]');
    assert.equal(await pressed(), 'ellipse');
    await app.click('.capture-icon-btn[aria-label="Undo"]');
    await app.waitFor('.capture-selection-help');
    await drag(app, ...area);
    await app.waitFor('.capture-toolbar');
    assert.equal(await pressed(), 'rectangle', 'the new selection kept the tool chosen before it');

    await app.click('[data-tool="region"]');
    // 200 regions, each drag in its own task so that the page takes it before the next. Each region
    // costs the page a frame with a new popup (a few hundred ms on a busy machine), so they are made
    // ten per driver call, each call answering for its own ten.
    let made = 0;
    for (let first = 0; first < 200; first += 10) {
      made = await app.executeAsync(
        `const [x0, y0, first] = args;
         const layer = document.querySelector('[data-testid="capture-gesture-layer"]');
         const at = (x, y, type, buttons) => layer.dispatchEvent(new PointerEvent(type, {
           bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons, clientX: x, clientY: y }));
         for (let i = first; i < first + 10; i += 1) {
           const x = x0 + 20 + (i % 20) * 12;
           const y = y0 + 20 + Math.floor(i / 20) * 24;
           at(x, y, 'pointerdown', 1); at(x + 10, y + 10, 'pointermove', 1); at(x + 10, y + 10, 'pointerup', 0);
           await new Promise((resolve) => setTimeout(resolve, 0));
         }
         await new Promise((resolve) => requestAnimationFrame(() => resolve()));
         return document.querySelectorAll('.capture-region').length;`,
        main.x,
        main.y,
        first,
      );
      assert.equal(made, first + 10, `regions ${first + 1} to ${first + 10} were not all made`);
    }
    assert.equal(made, 200);
    const statusNow = await app.text('.capture-status').catch(() => '');
    assert.notEqual(statusNow, 'You can save up to 200 annotations');
    const spot = { x: main.x + 150, y: main.y + 270 };
    await drag(app, spot, spot);
    await pollUntil(async () => (await app.text('.capture-status')) === 'You can save up to 200 annotations', {
      message: 'a click at the limit showed nothing',
    });
    assert.equal((await app.findAll('.capture-region')).length, 200);
    await app.screenshot('region-limit');
    assert.deepEqual(wrapped, [], 'toolbar labels wrapped onto two lines');
    assert.equal((await app.invoke('cancel_capture', { sessionId: session })).ok, true);
    await pollUntil(() => captureFolders(app).length === 0, { timeout: 15000, message: 'cancel left the folder' });
    await app.switchToLabel('main');
  });
});
