// Hostile peers against the real application, each refused while the rightful user goes on being
// served: a process of another user on the single-instance socket and on the MCP socket, TLS
// servers with a wrong certificate in front of the speech and chat clients, and MCP clients that
// send an oversize line, dribble their bytes or say nothing at all.
//
// Pages of another origin (navigated into a window, framed, calling the core) are the other
// hostile peer; they have their own file, security_hostile_pages.test.mjs.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { test } from 'node:test';

import { makeHome, pollUntil, runBinary, startApp } from './harness.mjs';
import { BridgeClient, reducedEnv } from './mcp_helpers.mjs';

const MCP_ON = { 'config/velm-jotleaf/mcp-settings.json': { enabled: true } };
const OTHER_UID = 65534;
const MAX_LINE = 4 * 1024 * 1024;
const notRoot = typeof process.getuid === 'function' && process.getuid() !== 0;

// Where the application listens for MCP clients: a digest of the user and the canonical
// configuration folder, in the user's runtime folder or else in /tmp.
function mcpSocketPath(configDir) {
  const uid = process.getuid();
  const root = fs.realpathSync(configDir);
  const digest = crypto.createHash('sha256').update(`velm-jotleaf-mcp-v1\0${uid}\0${root}`).digest('hex');
  const runtime = `/run/user/${uid}`;
  let dir = `/tmp/velm-jotleaf-${uid}`;
  try {
    const st = fs.lstatSync(runtime);
    if (st.isDirectory() && st.uid === uid) dir = path.join(runtime, 'velm-jotleaf');
  } catch {
    // no runtime folder: the /tmp one
  }
  return path.join(dir, `mcp-v1-${digest}`);
}

const instanceSocketPath = (app) => path.join(app.env.XDG_RUNTIME_DIR, 'velm-jotleaf', 'instance.sock');

// The frame of a second launch: little-endian counts, the working folder, then the arguments.
function instanceFrame(cwd, args) {
  const parts = [];
  const u32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n);
    return b;
  };
  parts.push(u32(args.length + 1), u32(Buffer.byteLength(cwd)), Buffer.from(cwd));
  for (const arg of args) parts.push(u32(Buffer.byteLength(arg)), Buffer.from(arg));
  return Buffer.concat(parts);
}

// Runs a client as uid 65534 (or as the owner, for comparison) that connects, sends `bytes`,
// half-closes and reports what came back. With `around` the socket is reached through an O_PATH
// descriptor that root opened for it, so the 0700 folders in front of the socket do not stop it
// and only the socket's mode and the server's peer check remain.
function otherUserSends(socketPath, bytes, { around = false, uid = OTHER_UID, untilAnswer = false } = {}) {
  const O_PATH = 0o10000000;
  const fd = around ? fs.openSync(socketPath, O_PATH) : null;
  const script = `
    const net = require('node:net');
    const target = process.argv[1];
    const out = { connected: false, received: '', error: null, uid: process.getuid() };
    const socket = net.createConnection(target);
    const timer = setTimeout(() => { out.error = 'no close within 20 s'; socket.destroy(); }, 20000);
    const untilAnswer = process.argv[3] === 'until-answer';
    socket.on('connect', () => {
      out.connected = true;
      const bytes = Buffer.from(process.argv[2], 'base64');
      if (untilAnswer) socket.write(bytes);
      else socket.end(bytes);
    });
    socket.on('data', (d) => {
      out.received += d.toString('latin1');
      if (untilAnswer && out.received.includes('\\n')) socket.destroy();
    });
    socket.on('error', (e) => { out.error = e.code; });
    socket.on('close', () => { clearTimeout(timer); process.stdout.write(JSON.stringify(out)); });
  `;
  const target = around ? '/proc/self/fd/3' : socketPath;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script, target, bytes.toString('base64'), untilAnswer ? 'until-answer' : 'half-close'], {
      uid,
      gid: uid,
      cwd: '/',
      stdio: ['ignore', 'pipe', 'inherit', ...(around ? [fd] : [])],
    });
    let stdout = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.on('error', reject);
    child.on('close', () => {
      if (fd !== null) fs.closeSync(fd);
      try {
        resolve(JSON.parse(stdout));
      } catch {
        reject(new Error(`the other user's client said: ${stdout}`));
      }
    });
  });
}

test('a second user\'s process reaches neither the single-instance nor the MCP socket, and the owner is served',
  { skip: notRoot && 'acting as uid 65534 needs root' }, async () => {
    const app = await startApp({ name: 'hostile-other-user', files: MCP_ON, events: ['open-external-file'] });
    const mcpSocket = mcpSocketPath(app.configDir);
    const instanceSocket = instanceSocketPath(app);
    let own;
    try {
      await pollUntil(() => fs.existsSync(mcpSocket) && fs.existsSync(instanceSocket), { message: 'sockets not made' });
      const evil = instanceFrame('/tmp', ['velm-jotleaf', '/tmp/evil.md']);
      const ping = Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');

      // As set up: the owner-only folders keep the other user away from both sockets.
      for (const socket of [instanceSocket, mcpSocket]) {
        const reached = await otherUserSends(socket, socket === mcpSocket ? ping : evil);
        assert.equal(reached.uid, OTHER_UID);
        assert.deepEqual([reached.connected, reached.error], [false, 'EACCES'], socket);
      }

      // With the socket files opened to everybody and the folders gone around, the connection is
      // made and the peer's uid is what refuses it: closed without the hand-over receipt, closed
      // without any answer.
      for (const socket of [instanceSocket, mcpSocket]) fs.chmodSync(socket, 0o666);
      const handedOver = await otherUserSends(instanceSocket, evil, { around: true });
      assert.equal(handedOver.connected, true, JSON.stringify(handedOver));
      assert.equal(handedOver.received, '', 'the running instance confirmed a stranger\'s hand-over');
      const answered = await otherUserSends(mcpSocket, ping, { around: true });
      assert.equal(answered.connected, true, JSON.stringify(answered));
      assert.equal(answered.received, '', 'the MCP server answered a stranger');

      // The same way in, taken by the owner, is served: it is the uid that was refused.
      const ownFrame = await otherUserSends(instanceSocket, instanceFrame('/tmp', ['velm-jotleaf', '/tmp/own-around.md']),
        { around: true, uid: process.getuid() });
      assert.equal(ownFrame.received, 'k', JSON.stringify(ownFrame));
      const ownInit = await otherUserSends(mcpSocket, Buffer.from(initializeLine(1)),
        { around: true, uid: process.getuid(), untilAnswer: true });
      assert.match(ownInit.received, /"serverInfo"/, JSON.stringify(ownInit));

      // The owner: a second launch hands its file over, and its bridge gets the tools.
      const launch = await runBinary(['/tmp/own.md'], { env: app.env });
      assert.equal(launch.status, 0, launch.stderr);
      const opened = await app.waitForEvent('open-external-file', (payload) => payload === '/tmp/own.md');
      assert.ok(opened);
      // The stranger's frame came first; had it been taken, its event would stand before ours.
      assert.deepEqual((await app.events('open-external-file')).map((e) => e.payload), ['/tmp/own-around.md', '/tmp/own.md']);
      // A bridge connects as it starts and has 10 s to initialize, so it starts only now.
      own = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
      const init = await own.initialize();
      assert.equal(init.result.serverInfo.name, 'velm-jotleaf');
      const listed = await own.call('list_notes', {});
      assert.equal(listed.isError, false, JSON.stringify(listed));
    } finally {
      for (const socket of [instanceSocket, mcpSocket]) {
        try {
          fs.chmodSync(socket, 0o600);
        } catch {
          // gone with the application
        }
      }
      await own?.kill();
      await app.stop();
    }
  });

// A CA trusted through SSL_CERT_FILE, a certificate from it for localhost (the rightful server), one
// from it for another name, and a self-signed one for localhost.
function makeCertificates(dir) {
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Velm E2E CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  const issued = (name, san) => {
    fs.writeFileSync(path.join(dir, `${name}.ext`), `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
    run(['req', ...ec, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', '/CN=localhost']);
    run(['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', `${name}.pem`,
      '-days', '2', '-extfile', `${name}.ext`]);
  };
  issued('rightful', 'DNS:localhost,IP:127.0.0.1');
  issued('misnamed', 'DNS:other.example');
  run(['req', '-x509', ...ec, '-keyout', 'self.key', '-out', 'self.pem', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1']);
  const pair = (name) => ({ cert: fs.readFileSync(path.join(dir, `${name}.pem`)), key: fs.readFileSync(path.join(dir, `${name}.key`)) });
  return { ca: path.join(dir, 'ca.pem'), rightful: pair('rightful'), misnamed: pair('misnamed'), self: pair('self') };
}

// One port in front of three TLS servers; `use(name)` picks the one the next connections reach, so
// the application (whose speech host is fixed at start) meets each of them in turn. Every server
// records its handshakes and every byte that came through one.
async function tlsRouter(certs, handler) {
  const servers = {};
  for (const name of ['self', 'misnamed', 'rightful']) {
    const record = { name, handshakeErrors: 0, secure: 0, bytes: '', requests: [] };
    const server = handler(certs[name], record);
    server.on('tlsClientError', () => record.handshakeErrors++);
    server.on('secureConnection', (socket) => {
      record.secure++;
      socket.on('data', (d) => (record.bytes += d.toString('latin1')));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    servers[name] = { server, record };
  }
  let current = 'self';
  const connections = { self: 0, misnamed: 0, rightful: 0 };
  const front = net.createServer((client) => {
    const name = current;
    connections[name]++;
    const back = net.createConnection(servers[name].server.address().port, '127.0.0.1');
    client.pipe(back).pipe(client);
    client.on('error', () => back.destroy());
    back.on('error', () => client.destroy());
  });
  await new Promise((resolve) => front.listen(0, '127.0.0.1', resolve));
  return {
    port: front.address().port,
    connections,
    use: (name) => (current = name),
    record: (name) => servers[name].record,
    close: () => Promise.all([front, ...Object.values(servers).map((s) => s.server)].map((s) => new Promise((r) => s.close(r)))),
  };
}

async function startKeyring(env) {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  child.stdin.end('\n');
  await pollUntil(() => {
    const reply = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' });
    return reply.stdout.includes('boolean true');
  }, { timeout: 20000, message: 'the Secret Service did not come up' });
  return child;
}

test('TLS servers with a wrong certificate get neither the speech account nor the API key', async () => {
  const home = makeHome({ name: 'hostile-tls' });
  const certDir = home.path('tls');
  fs.mkdirSync(certDir);
  const certs = makeCertificates(certDir);

  // The chat service: an HTTPS server per certificate that records every request it is sent.
  const chat = await tlsRouter(certs, (pair, record) => https.createServer(pair, (req, res) => {
    record.requests.push({ url: req.url, authorization: req.headers.authorization });
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: 'c1', choices: [{ index: 0, message: { role: 'assistant', content: '# 标题\n\n正文\n' }, finish_reason: 'stop' }] }));
    });
  }));
  // The speech service: TLS servers that only need to see the websocket request arrive.
  const speech = await tlsRouter(certs, (pair, record) => tls.createServer(pair, (socket) => {
    socket.on('error', () => {});
    socket.on('data', (d) => {
      const head = d.toString('latin1');
      if (head.startsWith('GET ')) record.requests.push({ target: head.split(' ')[1] });
    });
  }));

  Object.assign(home.env, { SSL_CERT_FILE: certs.ca, VELM_DICTATION_HOST: `localhost:${speech.port}` });
  const keyring = await startKeyring(home.env);
  const app = await startApp({ name: 'hostile-tls', home, events: ['dictation-update'] });
  try {
    const apiKey = 'sk-hostile-peer-key';
    const saved = await app.invoke('save_llm_config', { baseUrl: `https://localhost:${chat.port}/v1`, model: 'm', apiKey });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const account = await app.invoke('save_dictation_config', { appId: 'A1b2', apiKey: 'KeyOfHostileTest', apiSecret: 'SecretOfHostileTest' });
    assert.equal(account.ok, true, JSON.stringify(account));

    for (const wrong of ['self', 'misnamed']) {
      chat.use(wrong);
      const refused = await app.invoke('format_markdown', { content: '标题\n正文' });
      assert.equal(refused.ok, false, wrong);
      assert.deepEqual([refused.error.code, refused.error.message], ['llmNetwork', '无法连接排版服务，请检查 API 地址和网络'], wrong);
      const server = chat.record(wrong);
      assert.ok(chat.connections[wrong] >= 1, `${wrong}: the chat client never tried`);
      assert.deepEqual([server.requests, server.bytes], [[], ''], `${wrong}: bytes went out over an untrusted connection`);

      speech.use(wrong);
      const started = await app.invoke('dictation_start', {});
      assert.equal(started.ok, true, JSON.stringify(started));
      const update = await pollUntil(async () => (await app.events('dictation-update'))
        .find((e) => e.payload.sessionId === started.value && e.payload.status === 'error'),
      { timeout: 20000, message: `${wrong}: the speech session did not fail` });
      assert.equal(update.payload.message, '语音连接失败，请检查讯飞配置和网络');
      const listener = speech.record(wrong);
      assert.ok(speech.connections[wrong] >= 1, `${wrong}: the speech client never tried`);
      assert.deepEqual([listener.requests, listener.bytes], [[], ''], `${wrong}: the signed request went to an untrusted server`);
      // The session is over: the next one can start.
      await pollUntil(async () => {
        const again = await app.invoke('dictation_start', {});
        if (!again.ok) return false;
        await app.invoke('dictation_cancel', { sessionId: again.value });
        return true;
      }, { timeout: 20000, message: 'the failed speech session never ended' });
    }

    // The rightful servers get what they are owed, from the same running application.
    chat.use('rightful');
    const formatted = await app.invoke('format_markdown', { content: '标题\n正文' });
    assert.deepEqual(formatted, { ok: true, value: '# 标题\n\n正文\n' });
    assert.deepEqual(chat.record('rightful').requests.map((r) => r.authorization), [`Bearer ${apiKey}`]);
    speech.use('rightful');
    const session = await app.invoke('dictation_start', {});
    assert.equal(session.ok, true, JSON.stringify(session));
    const upgrade = await pollUntil(() => speech.record('rightful').requests[0], { timeout: 20000, message: 'no speech request' });
    assert.ok(upgrade.target.startsWith('/v2/iat?authorization='), upgrade.target);
    await app.invoke('dictation_cancel', { sessionId: session.value });
  } finally {
    await app.stop({ keepHome: true });
    keyring.kill('SIGTERM');
    await chat.close();
    await speech.close();
    home.remove();
  }
});

// A raw client on the application's MCP socket, for what no well-behaved bridge would send.
function rawMcpClient(socketPath) {
  const client = { received: '', closed: false, socket: net.createConnection(socketPath) };
  client.socket.on('data', (d) => (client.received += d.toString('utf8')));
  client.socket.on('error', () => {});
  client.whenClosed = new Promise((resolve) => client.socket.on('close', () => {
    client.closed = true;
    resolve();
  }));
  client.connected = new Promise((resolve, reject) => {
    client.socket.once('connect', resolve);
    client.socket.once('error', reject);
  });
  return client;
}

function initializeLine(id) {
  return `${JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } })}\n`;
}

// A ping padded with spaces to exactly `length` bytes before its line feed.
function paddedPing(id, length) {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"ping"`;
  return `${head}${' '.repeat(length - head.length - 1)}}\n`;
}

test('oversize, dribbling and silent MCP clients are dropped while another client is served', async () => {
  const app = await startApp({ name: 'hostile-mcp-clients', files: MCP_ON });
  const socketPath = mcpSocketPath(app.configDir);
  const hostile = [];
  const bridges = [];
  let own;
  let dribble;
  try {
    await pollUntil(() => fs.existsSync(socketPath), { message: 'no MCP socket' });
    own = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    assert.equal((await own.initialize()).result.serverInfo.name, 'velm-jotleaf');

    // Silent: connects and never says anything.
    const silent = rawMcpClient(socketPath);
    // Dribbling: an initialize request at one byte every 100 ms, far slower than the 10 s the
    // initialization may take.
    const slow = rawMcpClient(socketPath);
    hostile.push(silent, slow);
    await Promise.all([silent.connected, slow.connected]);
    const slowLine = initializeLine(1);
    let sent = 0;
    dribble = setInterval(() => {
      if (sent < slowLine.length && !slow.closed) slow.socket.write(slowLine[sent++]);
    }, 100);

    // Served while the slow ones hang on.
    const created = await own.call('create_note', { title: 'Served meanwhile', content: 'x' });
    assert.equal(created.isError, false, JSON.stringify(created));
    assert.equal(silent.closed || slow.closed, false, 'a slow client was dropped before its 10 s were up');

    // Oversize, through a bridge of its own as an AI client would send it: a session under way,
    // then one line at the limit (answered) and one a byte over it (the session ends unanswered,
    // and with it the bridge).
    const big = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    bridges.push(big);
    await big.initialize();
    big.write(paddedPing(100, MAX_LINE));
    await big.waitFor((m) => m.id === 100, { timeout: 30000 });
    // The rightful client is served while the oversize line streams in.
    const during = own.call('list_notes', {});
    big.write(paddedPing(101, MAX_LINE + 1));
    assert.equal((await during).isError, false);
    assert.deepEqual(await big.exited, { status: 0, signal: null }, big.stderr);
    await assert.rejects(big.waitFor((m) => m.id === 101, { timeout: 1 }), /bridge ended/);
    assert.equal(big.stderr, '');
    await pollUntil(() => app.output().includes('MCP session ended: a line longer than 4194304 bytes\n'), { message: 'the oversize line is not in the log' });

    // Both slow ones are dropped unanswered once their time for the initialization is up.
    await Promise.all([silent.whenClosed, slow.whenClosed]);
    assert.ok(sent < slowLine.length, 'the dribbling client got to finish its request');
    assert.deepEqual([silent.received, slow.received], ['', '']);

    // And still afterwards.
    const listed = await own.call('list_notes', { query: 'served meanwhile' });
    assert.equal(listed.structuredContent.total, 1);
  } finally {
    clearInterval(dribble);
    for (const client of hostile) client.socket.destroy();
    for (const bridge of bridges) await bridge.kill();
    await own?.kill();
    await app.stop();
  }
});

// A ping whose params nest 150,000 arrays (about 300 KB, far under the line limit): before any
// initialization on the socket, and through a bridge of its own after it. Each ends its own session
// unanswered; the application lives on, serves the client it already had and the next one.
test('a line nested 150,000 deep ends its own session and nothing else', async () => {
  const app = await startApp({ name: 'hostile-mcp-deep-line', files: MCP_ON });
  const socketPath = mcpSocketPath(app.configDir);
  const deepPing = (id) => `{"jsonrpc":"2.0","id":${id},"method":"ping","params":${'['.repeat(150000)}${']'.repeat(150000)}}\n`;
  const bridges = [];
  let own;
  let raw;
  try {
    await pollUntil(() => fs.existsSync(socketPath), { message: 'no MCP socket' });
    own = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    await own.initialize();

    raw = rawMcpClient(socketPath);
    await raw.connected;
    const pid = app.appPid();
    assert.ok(pid, 'no application process');
    raw.socket.write(deepPing(1));
    await raw.whenClosed;
    assert.equal(raw.received, '', 'the deep line was answered');

    const bridged = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    bridges.push(bridged);
    await bridged.initialize();
    bridged.write(deepPing(2));
    const ended = await bridged.exited;
    // The bridge ends as at any end of the connection; why is in the application's log.
    assert.equal(ended.status, 0, bridged.stderr);
    assert.equal(bridged.stderr, '');
    // Twice: the raw client's deep line, then the bridged one.
    await pollUntil(() => app.output().split('MCP session ended: a line that is not a JSON-RPC message\n').length === 3, { message: 'the deep lines are not in the log' });
    await assert.rejects(bridged.waitFor((m) => m.id === 2, { timeout: 1 }), /bridge ended/);

    assert.equal(app.appPid(), pid, 'the application ended');
    const created = await own.call('create_note', { title: 'After the deep line', content: 'x' });
    assert.equal(created.isError, false, JSON.stringify(created));
    const next = new BridgeClient(['--mcp-config-dir', app.configDir], reducedEnv(app.env));
    bridges.push(next);
    await next.initialize();
    const listed = await next.call('list_notes', { query: 'after the deep line' });
    assert.equal(listed.structuredContent.total, 1);
    await app.screenshot('after-deep-line');
  } finally {
    raw?.socket.destroy();
    for (const bridge of bridges) await bridge.kill();
    await own?.kill();
    await app.stop();
  }
});
