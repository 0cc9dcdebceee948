// End-to-end harness: the real velm-jotleaf executable driven through WebKitWebDriver, every run in
// a fresh temporary home. Plain Node (fetch, child_process); no npm packages.
//
// Environment (set by CTest through run-e2e.sh): VELM_BINARY (the executable), VELM_E2E_SCREENSHOTS
// (folder for screenshots), VELM_E2E_KEEP=1 keeps the temporary folders for a look afterwards,
// VELM_E2E_VERBOSE=1 shows the driver's and the application's standard error, VELM_E2E_TRACE=1
// logs every WebDriver command, VELM_E2E_EXIT_BY_SIGNAL=1 (scripts/sanitize) ends the application
// with SIGTERM, as a session logout does, and waits for it to leave main, so that LeakSanitizer's
// check at exit runs.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const BINARY = process.env.VELM_BINARY ?? path.resolve('build/velm-jotleaf');
export const SCREENSHOT_DIR = process.env.VELM_E2E_SCREENSHOTS ?? path.resolve('build/e2e-screenshots');
const DRIVER = process.env.VELM_WEBDRIVER ?? 'WebKitWebDriver';
const TRACE = process.env.VELM_E2E_TRACE === '1';
const VERBOSE = process.env.VELM_E2E_VERBOSE === '1';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Calls `probe` until it returns a value other than undefined/false/null (or stops throwing),
 * at most `timeout` ms; returns that value. On time-out throws with `message` and the last error.
 */
// A loaded machine stretches every wait alike: VELM_E2E_WAIT_SCALE (e.g. 3) multiplies each
// time limit of pollUntil, which only ever matters when the condition does not come.
const WAIT_SCALE = Math.max(1, Number(process.env.VELM_E2E_WAIT_SCALE) || 1);
// A sanitizer build's page answers slowly alike: the limit for one WebDriver answer stretches too.
const COMMAND_TIMEOUT = 30000 * WAIT_SCALE;

export async function pollUntil(probe, { timeout = 10000, interval = 100, message = 'condition not met' } = {}) {
  timeout *= WAIT_SCALE;
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      const detail = lastError ? `: ${lastError.message ?? lastError}` : '';
      throw new Error(`timed out after ${timeout} ms: ${message}${detail}`);
    }
    await sleep(interval);
  }
}

/**
 * Puts `data` (text or bytes) on the X clipboard, as `type` when given, and returns once the
 * clipboard hands it back: xclip serves the selection from a child it forks, so for a moment after
 * xclip has returned the previous owner can still answer a paste.
 */
export function holdClipboard(data, type) {
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
  const target = type ? ['-t', type] : [];
  const put = spawnSync('xclip', ['-selection', 'clipboard', ...target, '-i'], { input: bytes, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  if (put.status !== 0) throw new Error(`xclip could not take the clipboard (${put.error ?? put.status})`);
  const deadline = Date.now() + 20000 * WAIT_SCALE;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (;;) {
    const back = spawnSync('xclip', ['-selection', 'clipboard', ...target, '-o'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      timeout: 10000,
      maxBuffer: bytes.length + 1024 * 1024,
    });
    if (back.status === 0 && back.stdout.equals(bytes)) return;
    if (Date.now() > deadline) throw new Error(`the clipboard never held what xclip was given (${type ?? 'text'})`);
    Atomics.wait(pause, 0, 0, 20);
  }
}

/**
 * A fresh temporary home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR
 * (0700) and the Documents folder inside it. `files` maps paths relative to the home to contents
 * (strings or objects, written as JSON) to lay out before the app starts.
 */
export function makeHome({ name = 'e2e', files = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `velm-${name}-`));
  const dirs = {
    root,
    home: root,
    configHome: path.join(root, 'config'),
    dataHome: path.join(root, 'share'),
    cacheHome: path.join(root, 'cache'),
    runtimeDir: path.join(root, 'runtime'),
    documents: path.join(root, 'Documents'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  fs.chmodSync(dirs.runtimeDir, 0o700);
  const env = {
    ...process.env,
    HOME: root,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    XDG_RUNTIME_DIR: dirs.runtimeDir,
    XDG_DOCUMENTS_DIR: dirs.documents,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    LANG: process.env.LANG ?? 'C.UTF-8',
  };
  for (const key of ['VELM_JOTLEAF_CONFIG_DIR', 'VELM_JOTLEAF_DATA_DIR', 'CORVEL_JOTLEAF_CONFIG_DIR', 'CORVEL_JOTLEAF_DATA_DIR'])
    delete env[key];
  const home = {
    ...dirs,
    env,
    // The folders the application resolves with no settings and no overrides.
    configDir: path.join(dirs.configHome, 'velm-jotleaf'),
    dataDir: path.join(dirs.documents, 'Velm'),
    path: (rel) => path.join(root, rel),
    readFile: (rel) => fs.readFileSync(path.join(root, rel), 'utf8'),
    readJson: (rel) => JSON.parse(fs.readFileSync(path.join(root, rel), 'utf8')),
    exists: (rel) => fs.existsSync(path.join(root, rel)),
    writeFile(rel, content) {
      const target = path.join(root, rel);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content, null, 2));
    },
    remove() {
      if (process.env.VELM_E2E_KEEP === '1') console.error(`# kept ${root}`);
      else fs.rmSync(root, { recursive: true, force: true });
    },
  };
  for (const [rel, content] of Object.entries(files)) home.writeFile(rel, content);
  return home;
}

/**
 * Runs the executable directly (no driver) and waits for it to end.
 * Resolves {status, signal, stdout, stderr}; kills it after `timeout` ms (status null then).
 */
export function runBinary(args, { env = process.env, cwd, timeout = 30000, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

/**
 * Starts the executable directly and leaves it running; for runs that need no page access
 * (for instance "--silent"). Returns {child, output(), stop()}.
 */
export function spawnBinary(args, { env = process.env, cwd } = {}) {
  const child = spawn(BINARY, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  return {
    child,
    exited,
    output: () => ({ stdout, stderr }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

/** Every Markdown file under a data folder's notes, with its text: [{file, text}]. */
export function noteFiles(dataDir) {
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.md')) found.push({ file: full, text: fs.readFileSync(full, 'utf8') });
    }
  };
  walk(path.join(dataDir, 'notes'));
  return found;
}

// ---- the X display as other programs and the user's hands reach it ---------------------------

/** The keyboard and stand-ins for other programs (tests/e2e/desktop_shortcuts_keys.cpp). */
export const KEYS = path.join(path.dirname(BINARY), 'velm-e2e-keys');

/** Presses X keysyms in order and lets go in reverse, through XTest: tap('Control_L', 'Alt_L', 'n'). */
export function tap(...keysyms) {
  const run = spawnSync(KEYS, ['tap', ...keysyms], { encoding: 'utf8', timeout: 30000 });
  if (run.status !== 0) throw new Error(`velm-e2e-keys tap ${keysyms.join(' ')}: ${run.stderr}`);
}

// A velm-e2e-keys run that stays up until its standard input closes; resolves once `ready`
// appears in its output.
async function keysProgram(args, ready, what) {
  const child = spawn(KEYS, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('close', resolve));
  await pollUntil(() => output.includes(ready) || child.exitCode !== null, { timeout: 15000, message: what });
  if (!output.includes(ready)) throw new Error(`${what}: ${output}`);
  return {
    output: () => output,
    release: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

/** Another program holding a key combination (X keysyms, modifiers first) until release(). */
export function holdElsewhere(...keysyms) {
  return keysProgram(['grab', ...keysyms], 'grabbed', 'the other program did not take its grab');
}

/**
 * A small window of another program with the keyboard focus; presses() lists the keysyms of the
 * key presses it has received so far. release() closes it.
 */
export async function focusedClient(title = 'velm-e2e-focus') {
  const client = await keysProgram(['focus', title], 'focused', 'the other program did not get the focus');
  return { ...client, presses: () => [...client.output().matchAll(/^press (\S+)$/gm)].map((m) => m[1]) };
}

/**
 * Starts openbox on the display of this run (Alt+F4 closes the focused window, frames have close
 * buttons); stop() ends it. Start it before the application, as a desktop session would.
 */
export async function startWindowManager(env = process.env) {
  // openbox has been seen to end at once on a loaded machine, silently and before it took the
  // screen; a second start then works. Each attempt's ending is kept for the message.
  const endings = [];
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const child = spawn('openbox', ['--sm-disable', ...(attempt > 0 ? ['--replace'] : [])], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((resolve) => child.on('close', resolve));
    // A window manager owns the screen's WM_S0 selection once it runs.
    const took = await pollUntil(async () => {
      if (child.exitCode !== null || child.signalCode !== null) return 'ended';
      const probe = await capture('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return probe.status === 0 && /window id/.test(probe.stdout) ? 'took' : false;
    }, { timeout: 15000, message: 'openbox did not take the screen' });
    if (took === 'took') {
      return {
        async stop() {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          await exited;
        },
      };
    }
    await exited;
    endings.push(`exit ${child.exitCode ?? child.signalCode}: ${stderr.trim()}`);
    await sleep(500);
  }
  throw new Error(`openbox did not start: ${endings.join(' / ')}`);
}

// ---- the tray icon, driven over D-Bus the way a panel drives a StatusNotifierItem ---------------

/** Menu item ids of the tray menu on the bus, in menu order. */
export const TRAY_ITEM = { showMain: 1, quickNote: 2, closeToTray: 3, autostart: 4, quit: 6 };

export const trayName = (pid) => `org.kde.StatusNotifierItem-${pid}-1`;

/** `gdbus call --session …` in the run's session: {ok, stdout, stderr}. */
export async function gdbus(env, args) {
  const reply = await capture('gdbus', ['call', '--session', ...args], { env });
  return { ok: reply.status === 0, stdout: reply.stdout, stderr: reply.stderr };
}

/** Clicks a tray menu item of the application with this pid. */
export async function clickTrayItem(env, pid, id) {
  const reply = await gdbus(env, [
    '--dest', trayName(pid), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '--', String(id), 'clicked', '<0>', '0',
  ]);
  if (!reply.ok) throw new Error(`tray item ${id}: ${reply.stderr}`);
}

/** Titles of the mapped (visible) top-level windows on the X display, by xdotool. */
export async function visibleWindowTitles() {
  const ids = await capture('xdotool', ['search', '--onlyvisible', '--name', '.*']);
  const titles = [];
  for (const id of ids.stdout.split('\n').filter(Boolean)) {
    const name = await capture('xdotool', ['getwindowname', id]);
    if (name.status === 0) titles.push(name.stdout.trim());
  }
  return titles;
}

function capture(cmd, args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', (e) => resolve({ status: -1, stdout, stderr: String(e) }));
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function childPids(pid) {
  const pids = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      for (const child of text.split(/\s+/).filter(Boolean)) {
        pids.push(Number(child), ...childPids(Number(child)));
      }
    }
  } catch {
    // the process is gone already
  }
  return pids;
}

class WebDriverError extends Error {}

/** One running application under WebKitWebDriver. Create it with startApp(). */
export class App {
  constructor(home, driver, port, sessionId, name) {
    this.home = home;
    this.driver = driver;
    this.base = `http://127.0.0.1:${port}`;
    this.sessionId = sessionId;
    this.name = name;
    this.shots = 0;
    this.subscriptions = 0;
  }

  get env() {
    return this.home.env;
  }
  get configDir() {
    return this.home.configDir;
  }
  get dataDir() {
    return this.home.dataDir;
  }

  /**
   * Any WebDriver endpoint of the session. A command that gets no answer within `timeout` ms
   * fails (WebKit never answers some, such as a screenshot of a window that is not mapped).
   */
  async command(method, suffix, body, { timeout = COMMAND_TIMEOUT } = {}) {
    if (TRACE) console.error(`# webdriver ${method} ${suffix} ${body === undefined ? '' : JSON.stringify(body).slice(0, 200)}`);
    let response;
    try {
      response = await fetch(`${this.base}/session/${this.sessionId}${suffix}`, {
        method,
        headers: { 'content-type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeout),
      });
    } catch (err) {
      if (err.name === 'TimeoutError') throw new WebDriverError(`${method} ${suffix}: no answer within ${timeout} ms`);
      throw err;
    }
    const data = await response.json();
    if (!response.ok || (data.value && data.value.error)) {
      const v = data.value ?? {};
      throw new WebDriverError(`${method} ${suffix}: ${v.error ?? response.status}: ${v.message ?? ''}`);
    }
    return data.value;
  }

  /** Runs `script` (a function body; `arguments` holds args) in the page; returns its value. */
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body in the page and returns what it resolves to. */
  executeAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.stack || error) }));`;
    return this.command('POST', '/execute/async', { script, args }).then((result) => {
      if (!result.ok) throw new Error(`page script failed: ${result.error}`);
      return result.value;
    });
  }

  /**
   * Calls a command through the page's bridge, as the page's invoke() does.
   * Resolves {ok: true, value} or {ok: false, error} (the rejection value).
   */
  async invoke(cmd, args = {}) {
    const text = await this.executeAsync(
      `const handler = window.webkit.messageHandlers.velm;
       return String(await handler.postMessage(JSON.stringify({ cmd: args[0], args: args[1] })));`,
      cmd,
      args,
    );
    return JSON.parse(text);
  }

  /** Sends a raw-body call (bytes as an array of numbers) with headers; resolves like invoke(). */
  async invokeRaw(cmd, bytes, headers = {}) {
    const text = await this.executeAsync(
      `const response = await fetch('app://localhost/ipc/' + encodeURIComponent(args[0]), {
         method: 'POST', body: new Uint8Array(args[1]),
         headers: { 'content-type': 'application/octet-stream', ...args[2] } });
       return await response.text();`,
      cmd,
      Array.from(bytes),
      headers,
    );
    return JSON.parse(text);
  }

  /**
   * Records every event delivered to the page from now on. The shell delivers only events that
   * the page subscribed to, so the `names` given here are subscribed as well (those the page
   * itself listens to arrive anyway). Call again to add names.
   */
  async recordEvents(names = []) {
    const installed = await this.execute(`
      const ipc = window.__VELM_IPC__;
      if (!ipc) return false;
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        const deliver = ipc.deliver.bind(ipc);
        ipc.deliver = (message) => { window.__e2eEvents.push(message); return deliver(message); };
      }
      return true;`);
    for (const event of names) {
      const answer = await this.invoke('plugin:event|listen', { event, target: null, handler: 900000 + this.subscriptions++ });
      if (!answer.ok) throw new Error(`cannot subscribe to ${event}: ${JSON.stringify(answer.error)}`);
    }
    return installed;
  }

  /** Waits for a recorded event of this name whose payload satisfies `match`; returns it. */
  waitForEvent(name, match = () => true, { timeout = 10000 } = {}) {
    return pollUntil(async () => (await this.events(name)).find((m) => match(m.payload)), {
      timeout,
      message: `no ${name} event`,
    });
  }

  /** The recorded events, optionally only those of one name: [{event, payload, target}]. */
  events(name) {
    return this.execute(`return (window.__e2eEvents || []).filter((m) => !arguments[0] || m.event === arguments[0]);`, name ?? null);
  }

  /**
   * Waits until the page of the current window is loaded from the app scheme. A machine loaded by
   * parallel builds has been seen to take over 15 s for the first page of a start.
   */
  waitForPage({ timeout = 60000 } = {}) {
    return pollUntil(
      async () => {
        const state = await this.execute('return [location.href, document.readyState, !!window.__VELM_IPC__];');
        return state[0].startsWith('app://localhost/') && state[1] === 'complete' && state[2] ? state[0] : false;
      },
      { timeout, message: 'the page did not load from app://localhost' },
    );
  }

  async find(css) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }
  async findAll(css) {
    const found = await this.command('POST', '/elements', { using: 'css selector', value: css });
    return found.map((f) => Object.values(f)[0]);
  }
  /** Waits for an element matching `css` and returns its id. */
  waitFor(css, { timeout = 10000 } = {}) {
    return pollUntil(() => this.find(css), { timeout, message: `no element ${css}` });
  }
  async click(css) {
    const id = await this.waitFor(css);
    await this.command('POST', `/element/${id}/click`, {});
  }
  async type(css, text) {
    const id = await this.waitFor(css);
    await this.command('POST', `/element/${id}/value`, { text });
  }
  async text(css) {
    const id = await this.waitFor(css);
    return this.command('GET', `/element/${id}/text`);
  }

  /** What the driver and the application wrote to standard error so far. */
  output() {
    return (this.log ?? []).join('');
  }

  /** The pid of the application process the driver started (null when it has ended). */
  appPid() {
    for (const pid of childPids(this.driver.pid)) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(BINARY)) return pid;
      } catch {
        // gone meanwhile
      }
    }
    return null;
  }

  /** Waits until the application process has ended (after a quit from the page, say). */
  waitForExit({ timeout = 10000 } = {}) {
    const pid = this.appPid();
    if (pid === null) return Promise.resolve(true);
    return pollUntil(() => !fs.existsSync(`/proc/${pid}`) || fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', {
      timeout,
      message: `application ${pid} still running`,
    });
  }

  /** Window handles of the session and switching between them (one per window). */
  windowHandles() {
    return this.command('GET', '/window/handles');
  }
  switchToWindow(handle) {
    return this.command('POST', '/window', { handle });
  }

  /** Switches the session to the window with this label (its page knows its own label). */
  switchToLabel(label, { timeout = 15000 } = {}) {
    // A window may close between the listing and the switch.
    const labelAt = (handle) =>
      this.switchToWindow(handle)
        .then(() => this.execute('return window.__VELM_WINDOW__ ? window.__VELM_WINDOW__.label : null;'))
        .catch(() => null);
    // The handle a label was last seen at is tried first: a look at every window costs two
    // driver trips each, and files that poll a pad's state did thousands of them. A web view
    // handed on to another window answers with its new label, so a stale entry is only a miss.
    this.labelHandles ??= new Map();
    return pollUntil(
      async () => {
        const known = this.labelHandles.get(label);
        if (known !== undefined && (await labelAt(known)) === label) return known;
        for (const handle of await this.windowHandles()) {
          if (handle === known) continue;
          const own = await labelAt(handle);
          if (own) this.labelHandles.set(own, handle);
          if (own === label) return handle;
        }
        return null;
      },
      { timeout, message: `no window ${label} in the session` },
    );
  }

  /**
   * Saves a PNG of the current window to <build>/e2e-screenshots/<test>-<n>-<label>.png. When the
   * web view does not deliver one in time (WebKit sometimes never answers), the whole X screen is
   * grabbed instead, so a screenshot never fails a test.
   */
  async screenshot(label) {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const file = path.join(SCREENSHOT_DIR, `${this.name}-${String(++this.shots).padStart(2, '0')}-${label}.png`);
    // A view that once let a screenshot go unanswered does so again (seen with tiles and with the
    // main window beside them); its later shots go straight to the screen grab instead of each
    // waiting out the limit.
    this.unansweredShots ??= new Set();
    const handle = await this.command('GET', '/window').catch(() => null);
    try {
      if (handle !== null && this.unansweredShots.has(handle)) throw new Error('this view leaves screenshots unanswered');
      const data = await this.command('GET', '/screenshot', undefined, { timeout: 8000 });
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
    } catch (err) {
      if (handle !== null && err instanceof WebDriverError) this.unansweredShots.add(handle);
      const grab = await capture('import', ['-window', 'root', file]);
      if (grab.status !== 0) throw new Error(`no screenshot: ${err.message}; import: ${grab.stderr}`);
    }
    return file;
  }

  /** Ends the session, the application and the driver, and removes the temporary home. */
  async stop({ keepHome = false } = {}) {
    if (process.env.VELM_E2E_EXIT_BY_SIGNAL === '1') {
      const pid = this.appPid();
      if (pid !== null) {
        process.kill(pid, 'SIGTERM');
        // The leak check at exit walks the whole heap: a minute or more for an instrumented build.
        await this.waitForExit({ timeout: 180000 }).catch(() => null);
      }
    }
    const pids = childPids(this.driver.pid);
    try {
      await Promise.race([this.command('DELETE', ''), sleep(5000)]);
    } catch {
      // the application may be gone already
    }
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended by the driver
      }
    }
    this.driver.kill('SIGTERM');
    await new Promise((resolve) => (this.driver.exitCode !== null ? resolve() : this.driver.on('close', resolve)));
    if (!keepHome) this.home.remove();
  }
}

// Starts WebKitWebDriver on a free port. Another run may take the port between the probe and the
// driver's bind: then the driver ends at once and another port is tried.
async function startDriver(env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driverLog = [];
    const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    driver.stdout.on('data', (d) => driverLog.push(String(d)));
    driver.stderr.on('data', (d) => {
      driverLog.push(String(d));
      if (VERBOSE) process.stderr.write(d);
    });
    let ended = false;
    driver.on('close', () => (ended = true));
    try {
      await pollUntil(
        async () => {
          if (ended) throw new Error('driver ended');
          return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
        },
        { timeout: 10000, interval: 50, message: 'WebKitWebDriver did not start' },
      );
      return { driver, port, driverLog };
    } catch (err) {
      driver.kill('SIGKILL');
      if (attempt >= 3) throw new Error(`${err.message}\n${driverLog.join('')}`);
    }
  }
}

/** WebKitGTK's own sample browser, the stand-in for "any browser" that opens a saved page. */
export function miniBrowserPath() {
  if (process.env.VELM_E2E_MINIBROWSER) return process.env.VELM_E2E_MINIBROWSER;
  const lib = '/usr/lib';
  for (const dir of fs.existsSync(lib) ? fs.readdirSync(lib) : []) {
    const candidate = path.join(lib, dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

/**
 * A browser with nothing of the application: MiniBrowser (or `binary`, another bare WebKitGTK
 * program that takes "--automation") under its own WebKitWebDriver, in a fresh
 * temporary home (a profile that has seen nothing). `proxy` ("host:port") sends every http and
 * https request of the browser there, so a local server stands in for the whole network. Returns
 * an App over that session (execute, find, command, screenshot, stop); it has no core to invoke.
 */
export async function startBrowser({ name = 'browser', proxy, binary = miniBrowserPath() } = {}) {
  if (!binary) throw new Error('MiniBrowser (libwebkit2gtk-4.1-0) is not installed');
  const home = makeHome({ name });
  const { driver, port, driverLog } = await startDriver(home.env);
  const capabilities = { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } };
  if (proxy) capabilities.proxy = { proxyType: 'manual', httpProxy: proxy, sslProxy: proxy };
  let created;
  try {
    const response = await fetch(`http://127.0.0.1:${port}/session`, {
      method: 'POST',
      signal: AbortSignal.timeout(60000),
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
    });
    created = await response.json();
    if (!response.ok || !created.value?.sessionId) throw new Error(JSON.stringify(created.value));
  } catch (err) {
    for (const pid of childPids(driver.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    driver.kill('SIGKILL');
    home.remove();
    throw new Error(`no browser session: ${err.message}\n${driverLog.join('')}`);
  }
  return new App(home, driver, port, created.value.sessionId, name);
}

/**
 * Starts the application under WebKitWebDriver in a fresh home (or `home` from makeHome()).
 * `args` are extra arguments for the executable ("--automation" is put first by the harness).
 * `name` prefixes screenshots; `events` names events to record from the start (see recordEvents).
 * Returns an App whose page has loaded (unless waitForPage is false).
 */
export async function startApp({ name = 'e2e', args = [], files = {}, home, waitForPage = true, events = [] } = {}) {
  home ??= makeHome({ name, files });
  const { driver, port, driverLog } = await startDriver(home.env);
  const base = `http://127.0.0.1:${port}`;
  if (TRACE) console.error(`# webdriver POST /session ${BINARY} ${args.join(' ')}`);
  const giveUp = (message) => {
    for (const pid of childPids(driver.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    driver.kill('SIGKILL');
    return new Error(`${message}\n${driverLog.join('')}`);
  };
  let response;
  try {
    response = await fetch(`${base}/session`, {
      method: 'POST',
      signal: AbortSignal.timeout(60000),
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      // Given arguments replace the driver's default list, so "--automation" goes first here.
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation', ...args] } } },
      }),
    });
  } catch (err) {
    throw giveUp(`no WebDriver session: ${err.message}`);
  }
  const created = await response.json();
  if (!response.ok || !created.value?.sessionId) throw giveUp(`no WebDriver session: ${JSON.stringify(created.value)}`);
  const app = new App(home, driver, port, created.value.sessionId, name);
  app.log = driverLog;
  if (waitForPage) {
    try {
      await app.waitForPage();
      await app.recordEvents(events);
    } catch (err) {
      // The caller has no App to stop yet: end everything here.
      await app.stop({ keepHome: process.env.VELM_E2E_KEEP === '1' });
      throw err;
    }
  }
  return app;
}
