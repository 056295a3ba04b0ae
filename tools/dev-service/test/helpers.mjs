// Requests, tokens and sockets against a started service double.
import WebSocket from 'ws';
import { startService } from '../server.mjs';

/** A service double on a free loopback port with its client; `options` go to startService. */
export async function startClient(options = {}) {
  const service = await startService({ port: 0, ...options });
  return { service, ...clientOf(service) };
}

export function clientOf(service) {
  /**
   * `body` goes as JSON (a string as it is), `form` as multipart, `raw` bytes as
   * application/octet-stream unless `headers` name the type.
   */
  async function call(method, path, { token, body, form, raw, headers = {} } = {}) {
    const init = { method, headers: { ...headers } };
    if (token) init.headers.Authorization = `Bearer ${token}`;
    if (form) init.body = form;
    else if (raw !== undefined) {
      init.headers['Content-Type'] ??= 'application/octet-stream';
      init.body = raw;
    } else if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
    }
    const res = await fetch(service.url + path, init);
    const buf = Buffer.from(await res.arrayBuffer());
    const text = buf.toString('utf8');
    let json = null;
    try { json = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, json, text, buf, headers: res.headers };
  }

  async function tokenOf(username) {
    return (await call('POST', '/__dev/tokens', { body: { username } })).json.token;
  }

  /** A socket with a queue of received frames and a waiter. */
  async function socketOf(username) {
    const token = await tokenOf(username);
    const ws = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=${token}`);
    const frames = [];
    const waiters = [];
    ws.on('message', (data) => {
      const frame = JSON.parse(String(data));
      frames.push(frame);
      for (const w of [...waiters]) if (w.match(frame)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(frame); }
    });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const next = (match) => {
      const found = frames.find(match);
      if (found) { frames.splice(frames.indexOf(found), 1); return Promise.resolve(found); }
      return new Promise((resolve, reject) => {
        const w = { match, resolve: (f) => { clearTimeout(timer); frames.splice(frames.indexOf(f), 1); resolve(f); } };
        const timer = setTimeout(() => reject(new Error('no such frame')), 3000);
        waiters.push(w);
      });
    };
    return { ws, token, frames, next, send: (f) => ws.send(JSON.stringify(f)) };
  }

  return { call, tokenOf, socketOf };
}
