// What the dictation tests share: a certificate authority made for the run, a websocket server
// over TLS that speaks just enough of the speech service, and gnome-keyring on the run's session
// bus for the speech account.

import crypto from 'node:crypto';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';

import { pollUntil } from './harness.mjs';

export const FINAL_TEXT = '语音输入测试';

export function makeCertificates() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-e2e-tls-'));
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=velm-e2e-ca', '-addext', 'basicConstraints=critical,CA:TRUE']);
  run(['req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost']);
  fs.writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n');
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-sha256', '-extfile', 'server.ext', '-out', 'server.pem']);
  return dir;
}

function resultMessage(text, status) {
  return JSON.stringify({ code: 0, data: { status, result: { sn: 0, ws: [{ cw: [{ w: text }] }], ls: status === 2 } } });
}

// A websocket server speaking just enough of the speech service: it records the frames, answers
// the first audio frame with a partial result and the last frame with the final one.
export function startSpeechServer(certDir) {
  const server = { frames: [], target: '', port: 0 };
  const sendText = (socket, text) => {
    const payload = Buffer.from(text);
    let header;
    if (payload.length < 126) header = Buffer.from([0x81, payload.length]);
    else {
      header = Buffer.alloc(4);
      header[0] = 0x81;
      header[1] = 126;
      header.writeUInt16BE(payload.length, 2);
    }
    socket.write(Buffer.concat([header, payload]));
  };
  server.tls = tls.createServer(
    { key: fs.readFileSync(path.join(certDir, 'server.key')), cert: fs.readFileSync(path.join(certDir, 'server.pem')) },
    (socket) => {
      let buffer = Buffer.alloc(0);
      let upgraded = false;
      socket.on('error', () => {});
      socket.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        if (!upgraded) {
          const end = buffer.indexOf('\r\n\r\n');
          if (end < 0) return;
          const head = buffer.subarray(0, end).toString();
          buffer = buffer.subarray(end + 4);
          server.target = head.split(' ')[1] ?? '';
          const key = /sec-websocket-key:\s*(\S+)/i.exec(head)?.[1] ?? '';
          const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
          socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
          upgraded = true;
        }
        for (;;) {
          if (buffer.length < 2) return;
          const opcode = buffer[0] & 0x0f;
          let length = buffer[1] & 0x7f;
          let offset = 2;
          if (length === 126) {
            if (buffer.length < 4) return;
            length = buffer.readUInt16BE(2);
            offset = 4;
          } else if (length === 127) {
            if (buffer.length < 10) return;
            length = Number(buffer.readBigUInt64BE(2));
            offset = 10;
          }
          const masked = (buffer[1] & 0x80) !== 0;
          const total = offset + (masked ? 4 : 0) + length;
          if (buffer.length < total) return;
          const mask = masked ? buffer.subarray(offset, offset + 4) : null;
          const payload = Buffer.from(buffer.subarray(offset + (masked ? 4 : 0), total));
          if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
          buffer = buffer.subarray(total);
          if (opcode !== 1) continue;
          const text = payload.toString();
          server.frames.push(text);
          const frame = JSON.parse(text);
          if (frame.data?.status === 0) sendText(socket, resultMessage('语音', 1));
          if (frame.data?.status === 2) sendText(socket, resultMessage(FINAL_TEXT, 2));
        }
      });
    },
  );
  return new Promise((resolve) => {
    server.tls.listen(0, '127.0.0.1', () => {
      server.port = server.tls.address().port;
      resolve(server);
    });
  });
}

// gnome-keyring on this run's session bus, unlocked with an empty password (a line feed on its
// standard input), its files in the test's home.
export async function startKeyring(home) {
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: home.env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('\n');
  await pollUntil(
    () => {
      const reply = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env: home.env, encoding: 'utf8' });
      return reply.stdout.includes('boolean true');
    },
    { timeout: 20000, message: 'gnome-keyring did not start' },
  );
  return daemon;
}

export function storedSecret(home) {
  const out = spawnSync('secret-tool', ['lookup', 'service', 'corvel-jotleaf', 'user', 'iflytek-dictation'], {
    env: home.env,
    encoding: 'utf8',
  });
  return out.status === 0 ? out.stdout : null;
}
