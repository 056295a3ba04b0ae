// The local double of the outside spell-check service, on a loopback port of its own:
// POST /services/spellservice.json/checkText (form fields text, lang, options, format) answers a
// JSON list of {word, suggestions}, one finding per misspelt occurrence, checked by Hunspell with
// Debian's ru_RU and en_US dictionaries. Control paths for tests:
//   POST /__dev/spell/next {status?, body?, delay_ms?}  how the next check answers
//   GET  /__dev/spell/requests                          the checks received ({fields, contentType, origin})
//   POST /__dev/spell/reset                             forgets both
import { createServer } from 'node:http';
import { HunspellPool } from './hunspell.mjs';

export const SPELL_PATH = '/services/spellservice.json/checkText';
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '::1']);
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(Object.assign(new Error('too large'), { status: 413 }));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export async function startSpellService({ port = 0, host = '127.0.0.1', dictionaries } = {}) {
  if (!LOOPBACK.has(host)) throw new Error(`the spell double listens on loopback only, not ${host}`);
  const speller = new HunspellPool({ dictionaries });
  const requests = [];
  let next = null;

  const server = createServer(async (req, res) => {
    const origin = req.headers.origin;
    const cors = origin && LOOPBACK_ORIGIN.test(origin) ? { 'access-control-allow-origin': origin, vary: 'Origin' } : {};
    const send = (status, body, type = 'application/json; charset=utf-8') => {
      res.writeHead(status, { 'content-type': type, ...cors });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    try {
      const url = new URL(req.url, 'http://x');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, { ...cors, 'access-control-allow-methods': 'POST', 'access-control-allow-headers': 'Content-Type' });
        return res.end();
      }
      if (url.pathname === SPELL_PATH && req.method === 'POST') {
        const raw = await readBody(req);
        const form = new URLSearchParams(raw);
        requests.push({ fields: [...form.keys()], values: Object.fromEntries(form), contentType: req.headers['content-type'] ?? '', origin: origin ?? '', authorization: req.headers.authorization ?? null });
        const planned = next;
        next = null;
        if (planned?.delay_ms) await new Promise((r) => setTimeout(r, planned.delay_ms));
        if (planned && (planned.status !== undefined || planned.body !== undefined)) {
          return send(planned.status ?? 200, planned.body ?? '', 'application/json; charset=utf-8');
        }
        const text = form.get('text');
        if (text === null) return send(400, { error: 'text is required' });
        return send(200, await speller.check(text));
      }
      if (url.pathname === '/__dev/spell/next' && req.method === 'POST') {
        next = JSON.parse((await readBody(req)) || '{}');
        return send(200, { ok: true });
      }
      if (url.pathname === '/__dev/spell/requests' && req.method === 'GET') return send(200, requests);
      if (url.pathname === '/__dev/spell/reset' && req.method === 'POST') {
        requests.length = 0;
        next = null;
        return send(200, { ok: true });
      }
      send(404, { error: 'not found' });
    } catch (error) {
      send(error.status ?? 500, { error: String(error.message ?? error) });
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;
  return {
    url: `http://${host === '::1' ? '[::1]' : host}:${actual}`,
    port: actual,
    requests,
    close: () =>
      new Promise((resolve) => {
        speller.close();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
