// The bridge's exit statuses and error lines, and the MCP section of the settings panel in the real
// main window, with AI clients reaching the notes it switched on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makeHome, pollUntil, runBinary, startApp } from './harness.mjs';
import { BridgeClient, reducedEnv } from './mcp_helpers.mjs';

const USAGE = 'mcpArguments: 用法：velm-jotleaf --mcp [--mcp-config-dir <目录>]\n';
const NO_FOLDER = 'mcpUnavailable: 未找到便签配置目录，请先运行便签并启用 MCP\n';
const NO_SERVER = 'mcpUnavailable: 无法连接便签，请确认程序正在运行且已启用 MCP\n';

test('bridge usage and unreachable servers', async () => {
  const home = makeHome({ name: 'mcp-bridge', files: { 'config/velm-jotleaf/.keep': '' } });
  try {
    fs.writeFileSync(home.path('plain-file'), 'x');
    const cases = [
      { args: ['--mcp-config-dir'], stderr: USAGE },
      { args: ['--mcp-config-dir', ''], stderr: USAGE },
      { args: [`--mcp-config-dir=${home.configDir}`], stderr: USAGE },
      { args: ['--mcp-config-dir', home.configDir, 'extra'], stderr: USAGE },
      { args: ['--help'], stderr: USAGE },
      { args: ['--mcp-config-dir', home.path('missing')], stderr: NO_FOLDER },
      { args: ['--mcp-config-dir', home.path('plain-file')], stderr: NO_FOLDER },
      { args: ['--mcp-config-dir', home.configDir], stderr: NO_SERVER },
      { args: [], stderr: NO_SERVER }, // the application's own folder, from the environment
    ];
    for (const c of cases) {
      const run = await runBinary(['--mcp', ...c.args], { env: home.env });
      assert.equal(run.status, 1, JSON.stringify(c.args));
      assert.equal(run.stderr, c.stderr, JSON.stringify(c.args));
      assert.equal(run.stdout, '');
    }
  } finally {
    home.remove();
  }
});

test('bridge relays to a running server and ends with its streams', async () => {
  const app = await startApp({ name: 'mcp-bridge-run', files: { 'config/velm-jotleaf/mcp-settings.json': { enabled: true } } });
  try {
    // Standard input closed at once: status 0, nothing written, even with an answer on its way.
    const closed = await runBinary(['--mcp', '--mcp-config-dir', app.configDir], {
      env: reducedEnv(app.env),
      input: '{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
    });
    assert.equal(closed.status, 0, closed.stderr);
    assert.equal(closed.stderr, '');

    // A link to the folder reaches the same socket; bytes pass unchanged, non-ASCII included.
    fs.symlinkSync(app.configDir, app.home.path('config-link'));
    const client = new BridgeClient(['--mcp-config-dir', app.home.path('config-link')], reducedEnv(app.env));
    await client.initialize();
    const created = await client.call('create_category', { name: '  想法  ' });
    assert.deepEqual(created.structuredContent, { name: '想法' });
    // The application switches MCP off: the socket closes and the bridge ends normally.
    const off = await app.invoke('mcp_set_enabled', { enabled: false });
    assert.equal(off.ok, true, JSON.stringify(off));
    assert.deepEqual((await client.exited), { status: 0, signal: null });
    assert.equal(client.stderr, '');
  } finally {
    await app.stop();
  }
});

// Lines the server cannot take end their session, as before; the bridge relays bytes and frames
// nothing, so it ends as at any end of the connection (status 0, nothing written) and the reason is
// in the application's own log. A ninth client is closed at once without any answer.
test('a session the server ended is in its log; a ninth bridge ends without writing anything', async () => {
  const app = await startApp({ name: 'mcp-bridge-why', files: { 'config/velm-jotleaf/mcp-settings.json': { enabled: true } } });
  const open = [];
  try {
    const env = reducedEnv(app.env);
    const args = ['--mcp-config-dir', app.configDir];
    const ping = (pad) => `{"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":"${pad}"}}`;
    const overLong = ping('x'.repeat(4 * 1024 * 1024));
    const notJsonRpc = 'MCP session ended: a line that is not a JSON-RPC message';
    const tooLong = 'MCP session ended: a line longer than 4194304 bytes';
    const cases = [
      { name: 'malformed JSON', bytes: Buffer.from('{"jsonrpc":"2.0","id":9,\n'), log: notJsonRpc },
      { name: 'not JSON-RPC', bytes: Buffer.from('[1,2,3]\n'), log: notJsonRpc },
      { name: 'a lone surrogate', bytes: Buffer.from(`${ping('\\ud800')}\n`), log: notJsonRpc },
      {
        name: 'invalid UTF-8',
        bytes: Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":9,"method":"ping","params":{"t":"'), Buffer.from([0xff, 0xfe]), Buffer.from('"}}\n')]),
        log: 'MCP session ended: a line that is not UTF-8',
      },
      { name: 'a line over 4 MiB', bytes: Buffer.from(`${overLong}\n`), log: tooLong },
      // The same long line still streaming in when the server gives up on it.
      { name: 'a line over 4 MiB, unfinished', bytes: Buffer.from(overLong + overLong), log: tooLong },
    ];
    const logged = (text) => app.output().split('\n').filter((line) => line === text).length;
    for (const c of cases) {
      const before = logged(c.log);
      const client = new BridgeClient(args, env);
      client.child.stdin.on('error', () => {});
      await client.initialize();
      client.write(c.bytes);
      const { status } = await client.exited;
      assert.equal(status, 0, `${c.name}: ${client.stderr}`);
      assert.equal(client.stderr, '', c.name);
      assert.equal(client.lines.length, 0, `${c.name}: no answer to the refused line`);
      await pollUntil(() => logged(c.log) === before + 1, { message: `${c.name}: not in the log` });
    }

    for (let i = 0; i < 8; i++) {
      const client = new BridgeClient(args, env);
      open.push(client);
      await client.initialize();
    }
    const ninth = new BridgeClient(args, env);
    ninth.child.stdin.on('error', () => {});
    ninth.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } });
    const { status } = await ninth.exited;
    assert.equal(status, 0, ninth.stderr);
    assert.equal(ninth.stderr, '');
    assert.deepEqual(ninth.lines, []);
    // Every open session is still served, and a free place is taken again.
    await open[0].close();
    await pollUntil(async () => {
      // Until the server has seen the first session end, a new bridge is still closed at once.
      const attempt = new BridgeClient(args, env);
      attempt.child.stdin.on('error', () => {});
      open.push(attempt);
      try {
        return (await attempt.initialize()).result?.serverInfo?.name === 'velm-jotleaf';
      } catch {
        return false;
      }
    }, { message: 'no place after a session ended' });
    const listed = await open[1].call('list_notes', {});
    assert.equal(listed.isError, false);
  } finally {
    for (const client of open) await client.kill();
    await app.stop();
  }
});

test('settings: switch on shows 运行中, writes the file, copies configurations that work', async () => {
  const app = await startApp({ name: 'mcp-settings' });
  try {
    await app.click('[data-testid="settings-button"]');
    await app.waitFor('.settings-panel');
    await app.execute(
      `[...document.querySelectorAll('.collapsible-section > button')].find((b) => b.textContent.trim() === 'MCP').click(); return true;`,
    );
    await app.waitFor('[data-mcp-settings] [role="switch"]');
    const statusText = () => app.execute(`return document.querySelector('[data-mcp-status]')?.textContent;`);
    await pollUntil(async () => (await statusText()) === '未启用', { message: 'status 未启用' });
    await app.execute(`document.querySelector('.settings-body').scrollTop = 1e6; return true;`);
    await app.screenshot('off');

    await app.click('[data-mcp-settings] [role="switch"]');
    await pollUntil(async () => (await statusText()) === '运行中', { message: 'status 运行中', timeout: 15000 });
    assert.equal(app.home.readFile('config/velm-jotleaf/mcp-settings.json'), '{\n  "enabled": true\n}\n');
    assert.equal(
      await app.execute(`return document.querySelector('[data-mcp-settings] [role="switch"]').getAttribute('aria-checked');`),
      'true',
    );

    // Copy the Codex configuration and start the bridge exactly as it says.
    await app.execute(
      `[...document.querySelectorAll('[data-mcp-settings] button')].find((b) => b.textContent === '复制 Codex 配置').click(); return true;`,
    );
    await pollUntil(() => app.execute(`return document.querySelector('[data-mcp-settings]').textContent.includes('已复制 Codex 配置');`),
      { message: 'copied message' });
    await app.execute(
      `[...document.querySelectorAll('[data-mcp-settings] button')].find((b) => b.textContent === '查看配置').click(); return true;`,
    );
    const codex = await app.execute(`return document.querySelector('textarea[aria-label="Codex 配置"]').value;`);
    const lines = codex.split('\n');
    assert.equal(lines.length, 4); // three lines, each ended by a line feed
    assert.equal(lines[0], '[mcp_servers.velm_jotleaf]');
    const command = JSON.parse(lines[1].replace(/^command = /, ''));
    const args = JSON.parse(lines[2].replace(/^args = /, ''));
    assert.deepEqual(args.slice(0, 2), ['--mcp', '--mcp-config-dir']);
    assert.equal(fs.realpathSync(args[2]), fs.realpathSync(app.configDir));
    assert.equal(path.basename(command), 'velm-jotleaf');
    const workbuddy = JSON.parse(await app.execute(`return document.querySelector('textarea[aria-label="WorkBuddy 配置"]').value;`));
    assert.deepEqual(workbuddy.mcpServers.velm_jotleaf.args, args);
    await app.execute(`document.querySelector('.settings-body').scrollTop = 1e6; return true;`);
    await app.screenshot('running');

    // A note created by a client shows in the main window's list at once.
    const client = new BridgeClient(args.slice(1), reducedEnv(app.env));
    await client.initialize();
    const made = await client.call('create_note', { title: 'Written by an AI client', content: 'hello' });
    assert.equal(made.isError, false, JSON.stringify(made));
    await client.kill();
    await app.execute(`document.querySelector('[data-testid="settings-button"]')?.click(); return true;`);
    await pollUntil(() => app.execute(`return document.body.textContent.includes('Written by an AI client');`),
      { message: 'the new note in the main window', timeout: 15000 });
    await app.screenshot('note-listed');

    // Errors of the switch show in the user's language; the status is read back.
    fs.rmSync(app.home.path('config/velm-jotleaf/mcp-settings.json'));
    fs.mkdirSync(app.home.path('config/velm-jotleaf/mcp-settings.json.tmp/x'), { recursive: true });
    const refused = await app.invoke('mcp_set_enabled', { enabled: false });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.code, 'io');
    const still = await app.invoke('mcp_get_status');
    assert.equal(still.value.running, true);
  } finally {
    await app.stop();
  }
});
