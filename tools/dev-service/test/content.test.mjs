import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from '../server.mjs';

let service;
before(async () => {
  service = await startService({ port: 0 });
});
after(() => service.close());

async function call(method, path, { token, body } = {}) {
  const init = { method, headers: {} };
  if (token) init.headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(service.url + path, init);
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, text };
}

const tokenOf = async (username) => (await call('POST', '/__dev/tokens', { body: { username } })).json.token;
const preview = (url, token) => call('GET', `/api/chat/link-preview?url=${encodeURIComponent(url)}`, { token });

describe('link previews', () => {
  test('members only, absolute http(s) only, seeded or set previews, else 204', async () => {
    const token = await tokenOf('member');
    assert.equal((await preview('https://example.org/article')).status, 401);
    assert.equal((await preview('https://example.org/article', 'bad-token')).status, 401);
    for (const bad of ['', '/relative', 'javascript:alert(1)', 'ftp://example.org/']) {
      const r = await preview(bad, token);
      assert.equal(r.status, 400, bad);
      assert.equal(typeof r.json.message, 'string');
    }
    const seeded = await preview('https://example.org/article', token);
    assert.equal(seeded.status, 200);
    assert.equal(seeded.json.title, 'Гайд по осаде');
    assert.equal(seeded.json.url, 'https://example.org/article');
    assert.equal((await preview('https://unknown.example/', token)).status, 204);

    await call('POST', '/__dev/link-previews', { body: { url: 'https://unknown.example/', preview: { title: 'Теперь есть' } } });
    assert.equal((await preview('https://unknown.example/', token)).json.title, 'Теперь есть');
    await call('POST', '/__dev/link-previews', { body: { url: 'https://unknown.example/', preview: null } });
    assert.equal((await preview('https://unknown.example/', token)).status, 204);
  });
});
