import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const obligation = { title: 'IPv4', type: 'ipv4', amount_kopecks: 15000, next_due_at: '2027-02-01T00:00:00Z', recurrence: 'month', active: true, criticality: 'normal', note: '' };
const form = (name, type, bytes) => {
  const f = new FormData();
  f.append('file', new Blob([bytes], { type }), name);
  return f;
};

describe('infrastructure rights', () => {
  test('401 without a token, plain-text 403 for members on manager paths, managers pass', async () => {
    const none = await call('GET', '/api/infrastructure/status');
    assert.equal(none.status, 401);
    assert.equal(none.text, 'Требуется вход');
    const member = await tokenOf('member');
    const status = await call('GET', '/api/infrastructure/status', { token: member });
    assert.equal(status.json.can_manage, false);
    const paths = [
      ['PUT', '/api/admin/infrastructure/state', {}],
      ['POST', '/api/admin/infrastructure/obligations', obligation],
      ['PUT', '/api/admin/infrastructure/obligations/1', obligation],
      ['DELETE', '/api/admin/infrastructure/obligations/1'],
      ['POST', '/api/admin/infrastructure/owner-posts', { content: 'x' }],
      ['PUT', '/api/admin/infrastructure/posts/4', { is_pinned: false }],
      ['DELETE', '/api/admin/infrastructure/posts/4'],
      ['DELETE', '/api/admin/infrastructure/attachments/5'],
      ['PUT', '/api/admin/infrastructure/creator-thanks', { title: 'x' }],
    ];
    for (const [method, path, body] of paths) {
      const r = await call(method, path, { token: member, body });
      assert.equal(r.status, 403, `${method} ${path}`);
      assert.equal(r.json, null, 'plain text');
    }
    for (const name of ['moderator', 'owner']) {
      assert.equal((await call('GET', '/api/infrastructure/status', { token: await tokenOf(name) })).json.can_manage, true, name);
    }
    assert.equal((await call('GET', '/api/infrastructure/status', { token: await tokenOf('admin') })).json.can_manage, false);
  });

  test('obligations: unknown type, recurrence or criticality is 422; changes push the status frame', async () => {
    const token = await tokenOf('moderator');
    for (const bad of [{ type: 'gold' }, { recurrence: 'week' }, { criticality: 'meh' }]) {
      assert.equal((await call('POST', '/api/admin/infrastructure/obligations', { token, body: { ...obligation, ...bad } })).status, 422);
    }
    const socket = await socketOf('member');
    const created = await call('POST', '/api/admin/infrastructure/obligations', { token, body: obligation });
    assert.equal(created.status, 200);
    assert.ok(created.json.obligations.some((o) => o.title === 'IPv4'));
    await socket.next((f) => f.type === 'infrastructure_status_updated');
    socket.ws.close();
  });
});

describe('posts and attachments', () => {
  test('comments: any member while enabled, hidden ones only to managers and the author', async () => {
    const member = await tokenOf('member');
    const novice = await tokenOf('novice');
    const list = async (t) => (await call('GET', '/api/infrastructure/posts', { token: t })).json.support_comments.map((p) => p.content);
    assert.ok(!(await list(member)).includes('Реклама'));
    assert.ok((await list(novice)).includes('Реклама'), 'author sees own hidden comment');
    assert.ok((await list(await tokenOf('moderator'))).includes('Реклама'));
    const created = await call('POST', '/api/infrastructure/support-comments', { token: member, body: { title: '', content: 'Держитесь!', amount_kopecks: null, show_amount: true } });
    assert.equal(created.status, 200);
    assert.equal((await call('PUT', `/api/infrastructure/support-comments/${created.json.id}`, { token: novice, body: { content: 'чужое' } })).status, 403);
    const owner = await tokenOf('owner');
    await call('PUT', '/api/admin/infrastructure/state', { token: owner, body: { support_comments_enabled: false } });
    assert.equal((await call('POST', '/api/infrastructure/support-comments', { token: member, body: { content: 'ещё' } })).status, 403);
    await call('PUT', '/api/admin/infrastructure/state', { token: owner, body: { support_comments_enabled: true } });
  });

  test('uploads: types, size, and a download only with the token', async () => {
    const owner = await tokenOf('owner');
    const reports = (await call('GET', '/api/infrastructure/posts', { token: owner })).json.owner_reports;
    const id = reports[0].id;
    assert.equal((await call('POST', `/api/infrastructure/posts/${id}/attachments`, { token: owner, form: form('a.gif', 'image/gif', 'GIF89a') })).status, 415);
    assert.equal((await call('POST', `/api/infrastructure/posts/${id}/attachments`, { token: owner, form: form('big.png', 'image/png', new Uint8Array(10 * 1024 * 1024 + 1)) })).status, 413);
    assert.equal((await call('POST', `/api/infrastructure/posts/${id}/attachments`, { token: await tokenOf('member'), form: form('a.png', 'image/png', 'x') })).status, 403);
    const ok = await call('POST', `/api/infrastructure/posts/${id}/attachments`, { token: owner, form: form('чек.pdf', 'application/pdf', '%PDF-1.4') });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.original_name, 'чек.pdf');
    assert.equal((await call('GET', ok.json.download_url)).status, 401);
    const got = await call('GET', ok.json.download_url, { token: await tokenOf('member') });
    assert.equal(got.text, '%PDF-1.4');
  });
});
