import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => {
  const seed = JSON.parse(JSON.stringify((await import('../server.mjs')).loadSeed()));
  seed.users.push({ id: 9, username: 'deputy', password: 'x', role: 'super-admin' });
  ({ service, call, tokenOf, socketOf } = await startClient({ seed }));
});
after(() => service.close());

describe('member management rights', () => {
  test('the list: 401 without a token, 403 (plain text) below admin', async () => {
    assert.equal((await call('GET', '/api/admin/users')).status, 401);
    const refused = await call('GET', '/api/admin/users', { token: await tokenOf('moderator') });
    assert.deepEqual([refused.status, refused.text], [403, 'Недостаточно прав']);
    const list = (await call('GET', '/api/admin/users', { token: await tokenOf('admin') })).json;
    assert.ok(list.some((u) => u.username === 'owner' && u.wake_alarm_blocked_permanently === false));
  });

  // viewer, method, path (id of the target), body, expected status
  const cases = [
    ['admin', 'POST', '/api/admin/users/3/role', { role: 'member' }, 204],
    ['admin', 'POST', '/api/admin/users/3/role', { role: 'admin' }, 403],
    ['admin', 'POST', '/api/admin/users/2/role', { role: 'member' }, 403],
    ['admin', 'POST', '/api/admin/users/9/role', { role: 'member' }, 403],
    ['admin', 'PUT', '/api/admin/users/4/custom-title', { custom_title: 'Кэп' }, 403],
    ['admin', 'POST', '/api/admin/users/4/email', { email: 'x@y.test' }, 403],
    ['deputy', 'POST', '/api/admin/users/1/role', { role: 'admin' }, 403],
    ['deputy', 'POST', '/api/admin/users/9/role', { role: 'admin' }, 403],
    ['deputy', 'POST', '/api/admin/users/4/role', { role: 'super-admin' }, 403],
    ['deputy', 'POST', '/api/admin/users/4/role', { role: 'emperor' }, 422],
    ['deputy', 'PUT', '/api/admin/users/1/custom-title', { custom_title: 'x' }, 403],
    ['deputy', 'PUT', '/api/admin/users/9/custom-title', { custom_title: 'Зам' }, 204],
    ['deputy', 'POST', '/api/admin/users/1/real-name', { real_name: 'x' }, 403],
    ['deputy', 'POST', '/api/admin/users/1/email', { email: 'root@corvane.test' }, 204],
    ['deputy', 'POST', '/api/admin/users/9/email', { email: 'me@corvane.test' }, 403],
    ['deputy', 'POST', '/api/admin/users/4/gender', { gender: 'other' }, 422],
    ['owner', 'POST', '/api/admin/users/9/role', { role: 'admin' }, 204],
    ['owner', 'POST', '/api/admin/users/1/delete', { resolutions: [] }, 403],
    ['admin', 'PUT', '/api/admin/users/4/wake-alarm-block', { action: '6h' }, 204],
    ['admin', 'PUT', '/api/admin/users/4/wake-alarm-block', { action: 'forever' }, 422],
  ];
  for (const [viewer, method, path, body, status] of cases) {
    test(`${viewer} ${method} ${path} ${JSON.stringify(body)} → ${status}`, async () => {
      const r = await call(method, path, { token: await tokenOf(viewer), body });
      assert.equal(r.status, status, r.text);
      if (status >= 400) assert.equal(r.json, null, 'plain text body');
    });
  }
});

describe('deletion', () => {
  test('stops with a plan until every dependency has a valid action; then the tokens stop working', async () => {
    const owner = await tokenOf('owner');
    const memberToken = await tokenOf('member');
    const socket = await socketOf('member');
    socket.send({ content: 'прощайте', element_id: 1 });
    await socket.next((f) => f.content === 'прощайте');
    socket.ws.close();
    const plan = (await call('GET', '/api/admin/users/4/delete-plan', { token: owner })).json;
    const ids = plan.dependencies.map((d) => d.id).sort();
    assert.deepEqual(ids, ['chat_messages', 'infrastructure_posts']);
    const stopped = await call('POST', '/api/admin/users/4/delete', { token: owner, body: { resolutions: [{ dependency_id: 'chat_messages', action: 'transfer_to_actor' }, { dependency_id: 'infrastructure_posts', action: 'burn' }] } });
    assert.equal(stopped.json.deleted, false);
    assert.equal(stopped.json.plan.dependencies.length, 2);
    assert.equal((await call('GET', '/api/auth/profile', { token: memberToken })).status, 200);
    const resolutions = [{ dependency_id: 'chat_messages', action: 'transfer_to_actor' }, { dependency_id: 'infrastructure_posts', action: 'delete_related' }];
    assert.deepEqual((await call('POST', '/api/admin/users/4/delete', { token: owner, body: { resolutions } })).json, { deleted: true });
    assert.equal((await call('GET', '/api/auth/profile', { token: memberToken })).status, 401);
    const moved = service.state.chat.messages.filter((m) => m.content === 'прощайте');
    assert.deepEqual(moved.map((m) => m.user_id), [1]);
  });
});

describe('emojis', () => {
  const form = (name, type, bytes = 'x') => {
    const f = new FormData();
    if (name !== null) f.append('name', name);
    f.append('file', new Blob([bytes], { type }), 'pic');
    return f;
  };
  test('admins list, the owner changes; names are unique; frames follow', async () => {
    const admin = await tokenOf('admin');
    const owner = await tokenOf('owner');
    assert.equal((await call('GET', '/api/admin/emojis', { token: admin })).status, 200);
    assert.equal((await call('POST', '/api/admin/emojis', { token: admin, form: form('cat', 'image/png') })).status, 403);
    assert.equal((await call('POST', '/api/admin/emojis', { token: owner, form: form('cat', 'text/html') })).status, 415);
    assert.equal((await call('POST', '/api/admin/emojis', { token: owner, form: form('Corvin', 'image/png') })).status, 409);
    const socket = await socketOf('novice');
    const added = await call('POST', '/api/admin/emojis', { token: owner, form: form('cat', 'image/png', 'PNGDATA') });
    assert.equal(added.status, 200);
    await socket.next((f) => f.type === 'emoji_update' && f.action === 'added' && f.emoji.name === 'cat');
    assert.equal((await call('GET', added.json.file_url)).text, 'PNGDATA');
    assert.equal((await call('PUT', `/api/admin/emojis/${added.json.id}`, { token: owner, body: { name: 'wave' } })).status, 409);
    assert.equal((await call('PUT', `/api/admin/emojis/${added.json.id}`, { token: owner, body: { name: 'kitty' } })).status, 200);
    await socket.next((f) => f.type === 'emoji_update' && f.action === 'removed' && f.emoji.name === 'cat');
    await socket.next((f) => f.type === 'emoji_update' && f.action === 'added' && f.emoji.name === 'kitty');
    assert.equal((await call('DELETE', `/api/admin/emojis/${added.json.id}`, { token: owner })).status, 204);
    assert.ok(!(await call('GET', '/api/emojis')).json.some((e) => e.name === 'kitty'));
    socket.ws.close();
  });

  test('server resources: owner only; a missing watched folder', async () => {
    assert.equal((await call('GET', '/api/admin/server-resources', { token: await tokenOf('admin') })).status, 403);
    const r = (await call('GET', '/api/admin/server-resources', { token: await tokenOf('owner') })).json;
    assert.ok(r.memory.total_bytes > 0);
    assert.deepEqual(r.resource_paths.map((p) => p.exists), [true, false]);
  });
});

describe('mail settings', () => {
  test('owner only; the flag drives the registration confirmation', async () => {
    assert.equal((await call('GET', '/api/admin/mail-settings', { token: await tokenOf('admin') })).status, 403);
    const owner = await tokenOf('owner');
    assert.deepEqual((await call('GET', '/api/admin/mail-settings', { token: owner })).json, { mail_mode: 'log', registration_email_verification: true });
    assert.equal((await call('PUT', '/api/admin/mail-settings', { token: owner, body: { registration_email_verification: 'yes' } })).status, 422);
    const off = await call('PUT', '/api/admin/mail-settings', { token: owner, body: { registration_email_verification: false } });
    assert.equal(off.json.registration_email_verification, false);
    const reg = await call('POST', '/api/auth/register', { body: { username: 'newbie7', password: 'newbie-pass-7', email: 'newbie7@corvane.test', real_name: 'Новый', game_nickname: 'Новый', gender: 'male' } });
    assert.ok(reg.json?.token, reg.text);
    await call('PUT', '/api/admin/mail-settings', { token: owner, body: { registration_email_verification: true } });
  });
});

describe('storage settings', () => {
  test('owner only; known members only; the self-test passes; no key material in any answer', async () => {
    assert.equal((await call('GET', '/api/admin/storage-settings', { token: await tokenOf('admin') })).status, 403);
    const owner = await tokenOf('owner');
    const got = await call('GET', '/api/admin/storage-settings', { token: owner });
    assert.equal(got.json.s3_configured, true);
    for (const body of [{ s3_secret_access_key: 'x' }, { local_chat_files_limit_bytes: 5 }, { chat_images_s3_enabled: 'yes' }, { local_chat_files_s3_threshold_percent: 50 }]) {
      assert.equal((await call('PUT', '/api/admin/storage-settings', { token: owner, body })).status, 422, JSON.stringify(body));
    }
    const put = await call('PUT', '/api/admin/storage-settings', { token: owner, body: { chat_images_s3_enabled: true, local_chat_files_limit_bytes: 8 * 1024 ** 3 } });
    assert.equal(put.json.chat_images_s3_enabled, true);
    const smoke = await call('POST', '/api/admin/storage/s3-smoke', { token: owner });
    assert.equal(smoke.status, 200);
    const { secret, accessKeyId } = service.state.objectStore.keys;
    for (const text of [got.text, put.text, smoke.text]) {
      assert.ok(!text.includes(secret) && !text.includes(accessKeyId), 'no key material');
    }
  });

  test('the self-test fails with a text when the seed has no keys', async () => {
    const seed = (await import('../server.mjs')).loadSeed();
    const c = await startClient({ seed: { ...seed, storage: { s3_keys: 'missing' } } });
    try {
      const owner = await c.tokenOf('owner');
      const r = await c.call('POST', '/api/admin/storage/s3-smoke', { token: owner });
      assert.deepEqual([r.status, r.text], [502, 'Ключи S3 не заданы на сервере']);
      assert.equal((await c.call('GET', '/api/admin/storage-settings', { token: owner })).json.s3_configured, false);
    } finally {
      await c.service.close();
    }
  });
});
