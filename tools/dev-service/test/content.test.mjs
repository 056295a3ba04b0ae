import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
before(async () => ({ service, call, tokenOf } = await startClient()));
after(() => service.close());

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

describe('guides and text pages', () => {
  test('guides: reads for anyone, writes for moderators, one per element', async () => {
    const [member, moderator] = [await tokenOf('member'), await tokenOf('moderator')];
    const list = await call('GET', '/api/guides');
    assert.equal(list.status, 200);
    assert.ok(list.json.some((g) => g.id === 11 && g.content_html.includes('data-cv-article-html-embed')));
    assert.equal((await call('GET', '/api/guides/11')).json.title, 'Гайд гавани');
    assert.equal((await call('GET', '/api/guides/11', { token: 'bad' })).status, 401);
    assert.equal((await call('GET', '/api/guides/999')).status, 404);
    const create = (token, body) => call('POST', '/api/guides', { token, body });
    const cases = [
      [undefined, { element_id: 3, title: 'x' }, 401],
      [member, { element_id: 3, title: 'x' }, 403],
      [moderator, { element_id: 3, title: '  ' }, 400],
      [moderator, { element_id: 999, title: 'x' }, 404],
      [moderator, { element_id: 11, title: 'второй' }, 409],
    ];
    for (const [token, body, status] of cases) assert.equal((await create(token, body)).status, status, JSON.stringify(body));
    assert.equal((await call('GET', '/api/guides/11')).json.title, 'Гайд гавани');
    const made = await create(moderator, { element_id: 3, title: 'Новый', content_html: '<p>x</p>' });
    assert.deepEqual([made.status, made.json.id, made.json.author_username], [200, 3, 'moderator']);
    const saved = await call('PUT', '/api/guides/3', { token: moderator, body: { title: 'Правка', content_html: '<p>y</p>' } });
    assert.equal(saved.json.title, 'Правка');
    assert.ok(saved.json.updated_at);
    assert.equal((await call('PUT', '/api/guides/3', { token: member, body: { title: 'z' } })).status, 403);
    assert.equal((await call('DELETE', '/api/guides/3', { token: member })).status, 403);
    assert.equal((await call('DELETE', '/api/guides/3', { token: moderator })).status, 200);
    assert.equal((await call('GET', '/api/guides/3')).status, 404);
  });

  test('text pages: administrators create once and save; others read', async () => {
    const [moderator, admin] = [await tokenOf('moderator'), await tokenOf('admin')];
    assert.equal((await call('GET', '/api/text/12')).status, 404);
    const body = { element_id: 12, title: 'Правила', content_html: '<p>a</p>' };
    assert.equal((await call('POST', '/api/text/12', { token: moderator, body })).status, 403);
    assert.equal((await call('PUT', '/api/text/12', { token: admin, body })).status, 404);
    const made = await call('POST', '/api/text/12', { token: admin, body });
    assert.deepEqual([made.status, made.json.element_id, made.json.title], [200, 12, 'Правила']);
    assert.equal((await call('POST', '/api/text/12', { token: admin, body })).status, 409);
    assert.equal((await call('PUT', '/api/text/12', { token: admin, body: { ...body, title: 'Новые' } })).json.title, 'Новые');
    assert.equal((await call('GET', '/api/text/12', { token: 'bad' })).status, 401);
    assert.equal((await call('GET', '/api/text/12')).json.title, 'Новые');
  });
});
