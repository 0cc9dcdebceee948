// The desktop application as a whole: start-up, the page, the command bridge, the settings
// commands, the console switches and the hand-over from a second launch.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { BINARY, SCREENSHOT_DIR, makeHome, noteFiles, pollUntil, runBinary, spawnBinary, startApp, visibleWindowTitles } from './harness.mjs';

test('console switches print their text and start nothing', async () => {
  const home = makeHome({ name: 'switches' });
  try {
    const help =
      'velm-jotleaf 1.2.0\nVelm 便签\n\nUSAGE:\n    velm-jotleaf [OPTIONS]\n\nOPTIONS:\n' +
      '    -V, --version\n            Print version\n    -h, --help\n            Print help\n';
    const cases = [
      { args: ['--version'], status: 0, stdout: 'velm-jotleaf 1.2.0\n' },
      { args: ['-V'], status: 0, stdout: 'velm-jotleaf 1.2.0\n' },
      { args: ['-h', '-V'], status: 0, stdout: 'velm-jotleaf 1.2.0\n' },
      { args: ['--silent', '--version'], status: 0, stdout: 'velm-jotleaf 1.2.0\n' },
      { args: ['note.md', '--help'], status: 0, stdout: help },
      { args: ['--mcp', '--help'], status: 1, stdout: '' },
      { args: ['--update-helper', '--version'], status: 2, stdout: '' },
    ];
    for (const c of cases) {
      const run = await runBinary(c.args, { env: home.env });
      assert.equal(run.status, c.status, `${c.args.join(' ')}: ${run.stderr}`);
      assert.equal(run.stdout, c.stdout, c.args.join(' '));
      if (c.status !== 0) assert.match(run.stderr, /\S/, `${c.args.join(' ')} explains itself on stderr`);
    }
    // None of them touched the settings.
    assert.equal(fs.existsSync(home.configDir), false);
  } finally {
    home.remove();
  }
});

// A settings file that a crash, a sync tool or a hand edit left damaged: the application starts
// with its window, the file is set aside byte for byte and the main window says where it went;
// what could be read is kept, the rest takes the defaults.
test('a damaged config.json is set aside and the application starts with its window and a notice', async () => {
  const required = '"globalShortcut": "Alt+N", "closeToTray": false, "autostart": false, "defaultViewMode": "edit"';
  const cases = [
    { name: 'empty', bytes: Buffer.alloc(0), setAside: false, leftEmpty: true },
    { name: 'cut short', bytes: Buffer.from('{"locale": "zh-CN", "theme": "dark", "globalSho'), setAside: true },
    {
      name: 'invalid UTF-8',
      bytes: Buffer.concat([Buffer.from('{"locale": "'), Buffer.from([0xc0, 0xaf]), Buffer.from('"}')]),
      setAside: true,
    },
    { name: 'a value of the wrong type', bytes: Buffer.from(`{${required}, "fontSize": "16", "theme": "dark"}`), setAside: true, theme: 'dark' },
    { name: 'a 200,000-character dataDir', bytes: Buffer.from(`{${required}, "dataDir": "/${'d'.repeat(200000)}"}`), setAside: true },
    { name: 'an empty object', bytes: Buffer.from('{}'), setAside: false },
    { name: 'an older version lacking fields', bytes: Buffer.from('{"locale": "zh-CN", "globalShortcut": "Alt+N"}'), setAside: false },
  ];
  for (const c of cases) {
    const app = await startApp({ name: 'bad-config', files: { 'config/velm-jotleaf/config.json': c.bytes } });
    try {
      await pollUntil(async () => (await visibleWindowTitles()).some((t) => t.includes('Velm')), { message: `${c.name}: no window` });
      await app.waitFor('[data-testid="note-search"]');
      const aside = fs.readdirSync(app.configDir).filter((name) => /^config\.corrupt-\d{14}\.json$/.test(name));
      if (c.setAside) {
        assert.equal(aside.length, 1, `${c.name}: ${aside}`);
        const kept = path.join(app.configDir, aside[0]);
        assert.deepEqual(fs.readFileSync(kept), c.bytes, `${c.name}: the bytes set aside are the file's own`);
        const notice = await app.waitFor('[role="alert"][data-toast-type="warning"]');
        const text = await app.execute(`return document.querySelector('[role="alert"][data-toast-type="warning"]').textContent;`);
        assert.ok(text.includes('设置文件已损坏') && text.includes(kept), `${c.name}: ${text}`);
        assert.ok(notice);
        await app.screenshot(`bad-config-${c.name.replace(/[^a-z0-9]+/gi, '-')}`);
      } else {
        assert.deepEqual(aside, [], c.name);
      }
      if (c.leftEmpty) {
        // Nothing to keep, and maybe another program's file between its truncation and its write.
        const text = await app.text('[role="alert"][data-toast-type="warning"]');
        assert.ok(text.includes('设置文件为空') && text.includes(app.home.dataDir), `${c.name}: ${text}`);
        assert.equal(fs.statSync(path.join(app.configDir, 'config.json')).size, 0, `${c.name}: written over`);
        continue;
      }
      const written = JSON.parse(fs.readFileSync(path.join(app.configDir, 'config.json'), 'utf8'));
      assert.equal(written.dataDir, app.home.dataDir, c.name);
      if (c.theme) assert.equal(written.theme, c.theme, `${c.name}: a readable value is kept`);
    } finally {
      await app.stop();
    }
  }
});

// An editor or a sync tool rewrites config.json in place (truncate, pause, write) just as the
// application starts: the application waits for the file instead of taking it for damaged, keeps
// its settings and stays on the user's data folder.
test('a config.json rewritten in place during start-up is waited for and the data folder stays', async () => {
  const home = makeHome({ name: 'slow-writer' });
  const custom = home.path('My notes');
  const file = path.join(home.configDir, 'config.json');
  home.writeFile('config/velm-jotleaf/config.json', {
    locale: 'zh-CN', globalShortcut: 'Alt+N', closeToTray: false, autostart: false, defaultViewMode: 'edit',
    theme: 'dark', dataDir: custom,
  });
  let app = await startApp({ name: 'slow-writer', home });
  try {
    await app.invoke('notes_create', { request: { title: 'Kept', content: 'kept text', category: '' } });
  } finally {
    await app.stop({ keepHome: true });
  }
  const bytes = fs.readFileSync(file);
  try {
    for (const pauseMs of [900, 2500]) {
      // The writer empties the file, and writes it only after the application has read it empty.
      fs.truncateSync(file, 0);
      const emptiedAt = fs.statSync(file).mtimeMs;
      const writer = pollUntil(() => fs.statSync(file).atimeMs > emptiedAt, { timeout: 60000, message: 'never read' }).then(
        () => new Promise((resolve) => setTimeout(resolve, pauseMs)).then(() => fs.writeFileSync(file, bytes)),
      );
      app = await startApp({ name: 'slow-writer', home });
      try {
        await writer;
        await app.waitFor('[data-testid="note-search"]');
        const aside = fs.readdirSync(home.configDir).filter((name) => name.startsWith('config.corrupt-'));
        assert.deepEqual(aside, [], `${pauseMs} ms: the file was set aside`);
        const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.equal(stored.dataDir, custom, `${pauseMs} ms: the data folder switched`);
        assert.equal(stored.theme, 'dark', `${pauseMs} ms: the settings were reset`);
        const list = await app.invoke('notes_list');
        assert.ok(list.ok, JSON.stringify(list));
        assert.ok(JSON.stringify(list.value).includes('Kept'), `${pauseMs} ms: the note list lost the user's note`);
        assert.equal(fs.existsSync(path.join(home.dataDir, 'notes')), false, `${pauseMs} ms: a second data folder was made`);
      } finally {
        await app.stop({ keepHome: true });
      }
    }
  } finally {
    home.remove();
  }
});

// The bundled faces' cache is only a cache: whatever stands in a file's place there, the window
// shows and the file is made again.
test('odd entries in the bundled-font cache neither hang, swell nor stop the start', async () => {
  const cases = [
    { name: 'a pipe for the configuration', file: 'velm-fonts.conf', make: (at) => spawnSync('mkfifo', [at]) },
    { name: 'a pipe for a face', file: 'nunito-latin-500-normal.woff2', make: (at) => spawnSync('mkfifo', [at]) },
    { name: 'a link to /dev/zero for a face', file: 'nunito-latin-700-normal.woff2', make: (at) => fs.symlinkSync('/dev/zero', at) },
    {
      name: 'a sparse 4 GiB face',
      file: 'nunito-latin-900-normal.woff2',
      make: (at) => {
        fs.writeFileSync(at, 'x');
        fs.truncateSync(at, 4 * 1024 ** 3);
      },
    },
    { name: 'a folder for a face', file: 'nunito-latin-500-normal.woff2', make: (at) => fs.mkdirSync(path.join(at, 'inside'), { recursive: true }) },
  ];
  for (const c of cases) {
    const home = makeHome({ name: 'font-cache' });
    const fonts = path.join(home.cacheHome, 'com.velm.jotleaf', 'fonts');
    fs.mkdirSync(fonts, { recursive: true });
    const at = path.join(fonts, c.file);
    c.make(at);
    const app = await startApp({ name: 'font-cache', home });
    try {
      await pollUntil(async () => (await visibleWindowTitles()).some((t) => t.includes('Velm')), { message: `${c.name}: no window` });
      await app.waitFor('[data-testid="note-search"]');
      const stat = fs.lstatSync(at);
      assert.ok(stat.isFile() && stat.size < 1024 * 1024, `${c.name}: the cache file was not made again`);
    } finally {
      await app.stop();
    }
  }
});

// Settings that cannot be read at all, or a data folder that cannot be made (a notes drive not
// plugged in): the start-up ends with 101, and first says why in a dialog a user who started it from
// a menu sees, in the interface language.
test('a start-up that cannot go on shows why in a dialog before it ends with 101', async () => {
  const cases = [
    { name: 'config.json is a pipe', make: (file) => spawnSync('mkfifo', [file]) },
    { name: 'config.json is a folder', make: (file) => fs.mkdirSync(file, { recursive: true }) },
    {
      name: 'the data folder cannot be made',
      make: (file, home) => {
        fs.writeFileSync(home.path('not-a-folder'), 'a file');
        fs.writeFileSync(file, JSON.stringify({ locale: 'en-US', globalShortcut: '', closeToTray: false, autostart: false,
          defaultViewMode: 'edit', dataDir: home.path('not-a-folder/notes-drive') }));
      },
    },
  ];
  for (const c of cases) {
    const home = makeHome({ name: 'exit-101' });
    fs.mkdirSync(home.configDir, { recursive: true });
    c.make(path.join(home.configDir, 'config.json'), home);
    const app = spawnBinary([], { env: home.env });
    try {
      let dialog = '';
      await pollUntil(
        () => {
          const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.child.pid), '--name', 'Velm'], { encoding: 'utf8' });
          dialog = found.stdout.split('\n').filter(Boolean)[0] ?? '';
          return dialog !== '' || app.child.exitCode !== null;
        },
        { timeout: 60000, message: `${c.name}: no dialog` },
      );
      assert.notEqual(dialog, '', `${c.name}: ended without a dialog: ${app.output().stderr}`);
      assert.equal(app.child.exitCode, null, `${c.name}: ended before the dialog was closed`);
      const info = spawnSync('xwininfo', ['-id', dialog], { encoding: 'utf8' }).stdout;
      assert.match(info, /Map State: IsViewable/, `${c.name}: ${info}`);
      fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
      spawnSync('import', ['-window', 'root', path.join(SCREENSHOT_DIR, `exit-101-${c.name.replace(/[^a-z0-9]+/gi, '-')}.png`)]);
      // No window manager here: the dialog is given the keyboard directly, and a real key closes it.
      spawnSync('xdotool', ['windowfocus', '--sync', dialog], { timeout: 10000 });
      spawnSync('xdotool', ['key', 'Return'], { timeout: 10000 });
      const { status } = await app.exited;
      assert.equal(status, 101, `${c.name}: ${app.output().stderr}`);
      assert.match(app.output().stderr, /Failed to setup app/, c.name);
    } finally {
      await app.stop();
      home.remove();
    }
  }
});

test('"--silent" starts with no visible window', async () => {
  const home = makeHome({ name: 'silent' });
  const app = spawnBinary(['--silent'], { env: home.env });
  try {
    // The first launch has written its settings once start-up is through.
    await pollUntil(() => fs.existsSync(path.join(home.configDir, 'config.json')), { message: 'no config.json' });
    // No window of ours is mapped until the standby pads, made after the set-up step, exist
    // (hidden) beside the main window: a window shown by start-up would be shown by then.
    const ours = () => {
      const found = spawnSync('xdotool', ['search', '--name', 'Velm'], { encoding: 'utf8' });
      return found.stdout.split('\n').filter(Boolean).length;
    };
    let shown = [];
    await pollUntil(
      async () => {
        shown = (await visibleWindowTitles()).filter((t) => t.includes('Velm'));
        return shown.length > 0 || ours() >= 3;
      },
      { timeout: 30000, message: 'the main window and two standby pads were not made' },
    );
    assert.deepEqual(shown, [], 'a window is visible');
    assert.deepEqual((await visibleWindowTitles()).filter((t) => t.includes('Velm')), [], 'a window is visible');
  } finally {
    const { status } = await app.stop();
    assert.equal(status, 0, app.output().stderr);
    home.remove();
  }
});

// The head's elements in document order, each as its tag and attributes (and an inline script's
// text), read from the built page.
function headElements(html) {
  const head = /<head>([\s\S]*)<\/head>/.exec(html)?.[1];
  assert.ok(head, 'the page has a head');
  const elements = [];
  for (const m of head.matchAll(/<(meta|title|script|style|link)\b([^>]*)>(?:([\s\S]*?)<\/\1>)?/g)) {
    const attributes = Object.fromEntries(
      [...m[2].matchAll(/([a-z-]+)(?:="([^"]*)")?/g)].map((a) => [a[1], a[2] ?? '']),
    );
    elements.push({ tag: m[1], attributes, text: m[3] ?? '' });
  }
  return elements;
}

test('the built entry page: two scripts, four module preloads in order, absolute asset paths', () => {
  const dist = path.join(path.dirname(BINARY), 'ui-dist');
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  assert.match(html, /^<!doctype html>\s*<html lang="zh-CN">/i);
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  assert.doesNotMatch(html, /<base\b|Content-Security-Policy|rel="icon"/i);
  const head = headElements(html);
  const shape = head.map((e) => (e.tag === 'link' ? `link:${e.attributes.rel}` : e.tag === 'script' ? `script:${e.attributes.type ?? 'inline'}` : e.tag));
  assert.deepEqual(shape, [
    'meta', 'meta', 'title', 'script:inline', 'style', 'script:module',
    'link:modulepreload', 'link:modulepreload', 'link:modulepreload', 'link:modulepreload', 'link:stylesheet',
  ]);
  const [charset, viewport, title, theme, style, entry, ...links] = head;
  assert.equal(charset.attributes.charset, 'UTF-8');
  assert.equal(viewport.attributes.content, 'width=device-width, initial-scale=1.0');
  assert.equal(title.text, 'Velm 便签');
  assert.match(theme.text, /localStorage\.getItem\('theme-option'\)/);
  // The main view's chunk is asked for by the theme script, by absolute path.
  assert.match(theme.text, /"\/assets\/MainWindow-[\w-]+\.js"/);
  assert.match(style.text, /overflow:hidden/);
  const roles = [/^index-[\w-]+\.js$/, /^rolldown-runtime-[\w-]+\.js$/, /^core-[\w-]+\.js$/, /^vendor-i18n-[\w-]+\.js$/, /^vendor-react-[\w-]+\.js$/, /^index-[\w-]+\.css$/];
  [entry, ...links].forEach((element, i) => {
    const url = element.attributes.src ?? element.attributes.href;
    assert.ok(url.startsWith('/assets/'), `${url} is absolute`);
    assert.match(url.slice('/assets/'.length), roles[i]);
    assert.ok(fs.existsSync(path.join(dist, url)), `${url} is built`);
    assert.equal(element.attributes.crossorigin, '', `${url} asks anonymously`);
  });
});

test('the main window shows the embedded page and its commands answer', async () => {
  const app = await startApp({ name: 'main-window' });
  try {
    const url = await app.waitForPage();
    assert.match(url, /^app:\/\/localhost\/index\.html/);
    assert.equal(await app.execute('return document.title'), 'Velm 便签');
    // Exactly the page's two scripts, every file named by its absolute address; the theme script
    // has added the main view's preloads.
    assert.equal(await app.execute('return document.scripts.length'), 2);
    const named = await app.execute("return [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href)");
    for (const role of ['index-', 'rolldown-runtime-', 'core-', 'vendor-i18n-', 'vendor-react-', 'MainWindow-'])
      assert.ok(named.some((url) => url.startsWith(`app://localhost/assets/${role}`)), `${role}: ${named.join(', ')}`);
    await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签'), { message: 'main window not shown' });
    await app.screenshot('loaded');

    // config_get answers with the settings, which the load has also written out.
    const got = await app.invoke('config_get');
    assert.equal(got.ok, true, JSON.stringify(got));
    assert.equal(got.value.dataDir, app.dataDir);
    assert.equal(typeof got.value.globalShortcut, 'string');
    const onDisk = JSON.parse(fs.readFileSync(path.join(app.configDir, 'config.json'), 'utf8'));
    assert.equal(onDisk.dataDir, app.dataDir);

    // config_save of a changed theme writes config.json, answers the normalised record and tells
    // every window.
    const changed = { ...got.value, theme: got.value.theme === 'dark' ? 'light' : 'dark', tabIndentSize: 0, dataDir: '/elsewhere' };
    const saved = await app.invoke('config_save', { config: changed });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.value.theme, changed.theme);
    assert.equal(saved.value.tabIndentSize, 1);
    assert.equal(saved.value.dataDir, app.dataDir);
    const written = JSON.parse(fs.readFileSync(path.join(app.configDir, 'config.json'), 'utf8'));
    assert.equal(written.theme, changed.theme);
    assert.equal(written.tabIndentSize, 1);
    const events = await pollUntil(async () => {
      const list = await app.events('config-changed');
      return list.length > 0 ? list : false;
    }, { message: 'no config-changed event' });
    assert.deepEqual(events.at(-1).payload, saved.value);
    await app.screenshot('theme-saved');

    // Refusals: an unknown name, a missing argument, a record that is not a whole AppConfig.
    const refusals = [
      ['x', {}, 'Command x not found'],
      ['CONFIG_GET', {}, 'Command CONFIG_GET not found'],
      ['config_save', {}, 'invalid args `config` for command `config_save`: command config_save missing required key config'],
      ['config_save', { config: { locale: 'en' } }, 'invalid args `config` for command `config_save`: missing field `globalShortcut`'],
    ];
    for (const [cmd, args, text] of refusals) {
      const answer = await app.invoke(cmd, args);
      assert.deepEqual(answer, { ok: false, error: text }, cmd);
    }
    // A refused save left the file alone.
    assert.equal(JSON.parse(fs.readFileSync(path.join(app.configDir, 'config.json'), 'utf8')).theme, changed.theme);
  } finally {
    await app.stop();
  }
});

test('a second launch hands its file over to the running instance and ends 0', async () => {
  const app = await startApp({ name: 'second-launch', events: ['open-external-file'] });
  try {
    const elsewhere = path.join(app.home.root, 'work');
    fs.mkdirSync(elsewhere);
    const cases = [
      // A relative name means the second launch's folder; capitals in the extension count.
      { args: ['Draft.MD', 'other.txt'], cwd: elsewhere, expected: path.join(elsewhere, 'Draft.MD') },
      { args: ['/abs/notes.markdown'], cwd: elsewhere, expected: '/abs/notes.markdown' },
      { args: ['--silent'], cwd: elsewhere, expected: null },
    ];
    for (const c of cases) {
      const before = (await app.events('open-external-file')).length;
      const run = await runBinary(c.args, { env: app.env, cwd: c.cwd });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, '');
      if (c.expected === null) {
        // Nothing to open: a launch with a file after it is the marker, and its event must be
        // the only one since this launch (the running instance takes launches in order).
        const marker = path.join(elsewhere, 'marker.md');
        assert.equal((await runBinary([marker], { env: app.env, cwd: c.cwd })).status, 0);
        const events = await pollUntil(async () => {
          const list = await app.events('open-external-file');
          return list.length > before ? list : false;
        }, { message: 'no open-external-file for the marker launch' });
        assert.deepEqual(events.slice(before).map((e) => e.payload), [marker]);
      } else {
        const events = await pollUntil(async () => {
          const list = await app.events('open-external-file');
          return list.length > before ? list : false;
        }, { message: `no open-external-file for ${c.args}` });
        assert.equal(events.length, before + 1);
        assert.equal(events.at(-1).payload, c.expected);
      }
    }
    // A hidden main window comes back with the next launch.
    assert.equal((await app.invoke('plugin:window|hide', {})).ok, true);
    await pollUntil(async () => !(await visibleWindowTitles()).includes('Velm 便签'), { message: 'main window not hidden' });
    assert.equal((await runBinary([], { env: app.env })).status, 0);
    await pollUntil(async () => (await visibleWindowTitles()).includes('Velm 便签'), { message: 'main window not shown again' });
    assert.deepEqual(await app.invoke('plugin:window|is_visible', {}), { ok: true, value: true });
    // The running instance still serves its page.
    assert.equal((await app.invoke('config_get')).ok, true);
  } finally {
    await app.stop();
  }
});

test('pictures of the data folder are served, the data folder can move, closing main quits', async () => {
  // Closing main ends the application only while close-to-tray is off.
  const config = { globalShortcut: 'Ctrl+Space', closeToTray: false, autostart: false, defaultViewMode: 'preview' };
  const app = await startApp({ name: 'data-folder', files: { 'config/velm-jotleaf/config.json': config } });
  try {
    // A whole picture: the asset scheme serves only what the picture check passes.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
    const picture = path.join(app.dataDir, 'images', 'n1', 'a.png');
    fs.mkdirSync(path.dirname(picture), { recursive: true });
    fs.writeFileSync(picture, png);
    const status = (file) =>
      app.executeAsync(`return (await fetch('asset://localhost/' + encodeURIComponent(args[0]))).status;`, file);
    assert.equal(await status(picture), 200);
    assert.equal(await status(path.join(app.configDir, 'config.json')), 403);

    // The move answers from the task pool, announces the new settings and opens the new folders.
    await app.recordEvents(['config-changed']);
    const before = (await app.events('config-changed')).length;
    const chosen = path.join(app.home.root, 'chosen');
    fs.mkdirSync(chosen);
    const moved = await app.invoke('config_migrate_data_dir', { newDataDir: chosen });
    assert.equal(moved.ok, true, JSON.stringify(moved));
    const target = path.join(chosen, 'velm');
    assert.equal(moved.value.dataDir, target);
    assert.equal(fs.existsSync(picture), false);
    const event = await app.waitForEvent('config-changed', (payload) => payload.dataDir === target);
    assert.deepEqual(event.payload, moved.value);
    assert.equal((await app.events('config-changed')).length, before + 1);
    assert.equal(app.home.readJson('config/velm-jotleaf/config.json').dataDir, target);
    await pollUntil(async () => (await status(path.join(target, 'images', 'n1', 'a.png'))) === 200, {
      message: 'the moved picture is not served',
    });
    const refused = await app.invoke('config_migrate_data_dir', {});
    assert.deepEqual(refused, {
      ok: false,
      error: 'invalid args `newDataDir` for command `config_migrate_data_dir`: command config_migrate_data_dir missing required key newDataDir',
    });

    // With close-to-tray off, closing the main window ends the application.
    assert.notEqual(app.appPid(), null);
    // The page may go before its answer does; only the ending matters here.
    await app.invoke('plugin:window|close', {}).catch(() => undefined);
    await app.waitForExit();
  } finally {
    await app.stop();
  }
});

test('a start with the data folder overridden to a new folder moves the data there; app_name answers', async () => {
  const config = { globalShortcut: '', closeToTray: false, autostart: false, defaultViewMode: 'split' };
  const home = makeHome({ name: 'relocate', files: { 'config/velm-jotleaf/config.json': config } });
  const oldDir = home.dataDir;
  const newDir = path.join(home.root, 'moved-data');
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  // A first run in the default folder leaves notes, a picture and a background behind.
  const first = await startApp({ name: 'relocate-first', home });
  const titles = ['Moved one', 'Moved two', 'Moved three'];
  try {
    for (const title of titles) {
      const created = await first.invoke('notes_create', { request: { title, content: `${title} text`, category: '' } });
      assert.equal(created.ok, true, JSON.stringify(created));
    }
    fs.mkdirSync(path.join(oldDir, 'images', 'n1'), { recursive: true });
    fs.writeFileSync(path.join(oldDir, 'images', 'n1', 'a.png'), png);
    fs.mkdirSync(path.join(oldDir, 'backgrounds'), { recursive: true });
    fs.writeFileSync(path.join(oldDir, 'backgrounds', 'wall.png'), png);
    const { value: current } = await first.invoke('config_get');
    const saved = await first.invoke('config_save', {
      config: { ...current, backgroundImagePath: path.join(oldDir, 'backgrounds', 'wall.png') },
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(home.readJson('config/velm-jotleaf/config.json').dataDir, oldDir);
  } finally {
    await first.stop({ keepHome: true });
  }

  home.env.VELM_JOTLEAF_DATA_DIR = newDir;
  const app = await startApp({ name: 'relocate', home });
  try {
    for (const item of ['metadata.json', 'notes', 'images', 'backgrounds']) {
      assert.equal(fs.existsSync(path.join(newDir, item)), true, `${item} moved into the new folder`);
      assert.equal(fs.existsSync(path.join(oldDir, item)), false, `${item} left the old folder`);
    }
    assert.equal(fs.existsSync(path.join(newDir, 'images', 'n1', 'a.png')), true);
    const stored = home.readJson('config/velm-jotleaf/config.json');
    assert.equal(stored.dataDir, newDir);
    assert.equal(stored.backgroundImagePath, path.join(newDir, 'backgrounds', 'wall.png'));
    assert.equal(noteFiles(newDir).length, titles.length);

    await app.waitFor('[data-testid="main-window"]:not([data-loading])', { timeout: 20000 });
    const listed = await pollUntil(async () => {
      const rows = await app.execute(`return [...document.querySelectorAll('[data-testid="note-row"]')].map((row) => row.textContent);`);
      return rows.length === titles.length ? rows : null;
    }, { timeout: 15000, message: 'the list does not show every moved note' });
    for (const title of titles) assert.ok(listed.some((row) => row.includes(title)), `${title} in ${listed}`);
    await app.screenshot('relocated-library');

    assert.deepEqual(await app.invoke('app_name'), { ok: true, value: 'Velm 便签' });
  } finally {
    await app.stop();
  }
});
