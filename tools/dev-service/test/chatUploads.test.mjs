import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
before(async () => ({ service, call, tokenOf } = await startClient()));
after(() => service.close());

const list = async (token, category) => (await call('GET', `/api/admin/chat-data/uploads/list?category=${category}`, { token })).json;
const action = (token, name, relative_paths) => call('POST', `/api/admin/chat-data/uploads/${name}`, { token, body: { relative_paths } });

describe('files kept for the chats', () => {
  test('admins read the totals and lists; an "s3" file is served only to a bearer token, a local one to anyone', async () => {
    assert.equal((await call('GET', '/api/admin/chat-data/uploads/summary')).status, 401);
    const refused = await call('GET', '/api/admin/chat-data/uploads/summary', { token: await tokenOf('moderator') });
    assert.deepEqual([refused.status, refused.text], [403, 'Недостаточно прав']);
    const admin = await tokenOf('admin');
    const summary = (await call('GET', '/api/admin/chat-data/uploads/summary', { token: admin })).json;
    assert.equal(summary.total_files, summary.categories.reduce((s, c) => s + c.file_count, 0));
    assert.ok(summary.categories.some((c) => c.key === 'voice' && c.label === 'Голосовые сообщения' && c.file_count === 2));

    const voices = await list(admin, 'voice');
    const cloud = voices.find((f) => f.storage_backend === 's3');
    const disk = voices.find((f) => f.storage_backend === 'local');
    assert.equal((await fetch(service.url + cloud.public_url)).status, 401);
    const served = await fetch(service.url + cloud.public_url, { headers: { Authorization: `Bearer ${await tokenOf('member')}` } });
    assert.equal(await served.text(), 'OggS voice 102 in the cloud');
    assert.equal(await (await fetch(service.url + disk.public_url)).text(), 'OggS voice 101');
  });

  test('owner only; moves only for voice messages and smart attachments, through the object store and back', async () => {
    const owner = await tokenOf('owner');
    const voice = 'voice/voice-101.webm';
    assert.equal((await action(await tokenOf('admin'), 'move-to-s3', [voice])).status, 403);
    // a chat picture is not relocatable; a file cannot move to where it already is
    assert.equal((await action(owner, 'move-to-s3', ['chat/harbour.png'])).status, 409);
    assert.equal((await action(owner, 'move-from-s3', [voice])).status, 409);

    assert.deepEqual((await action(owner, 'move-to-s3', [voice])).json, { moved_files: 1, moved_bytes: 14 });
    let files = (await call('GET', '/__dev/chat-uploads')).json.files;
    assert.deepEqual(files.filter((f) => f.relative_path === voice).map((f) => [f.storage_backend, f.in_object_store]), [['s3', true]]);
    assert.equal((await fetch(`${service.url}/uploads/${voice}`)).status, 404);

    assert.deepEqual((await action(owner, 'move-from-s3', [voice])).json, { restored_files: 1, restored_bytes: 14 });
    files = (await call('GET', '/__dev/chat-uploads')).json.files;
    assert.deepEqual(files.filter((f) => f.relative_path === voice).map((f) => [f.storage_backend, f.in_object_store]), [['local', false]]);
    assert.equal(await (await fetch(`${service.url}/uploads/${voice}`)).text(), 'OggS voice 101');
  });

  test('deletion frees the file; paths that could leave the uploads folder answer 400', async () => {
    const owner = await tokenOf('owner');
    for (const path of ['../seed.json', 'voice/../../x', '/etc/passwd', 'voice\\x.webm', '']) {
      assert.equal((await action(owner, 'delete', [path])).status, 400, path);
    }
    assert.equal((await action(owner, 'delete', [])).status, 400);
    assert.equal((await action(owner, 'delete', ['voice/nothing.webm'])).status, 404);
    assert.deepEqual((await action(owner, 'delete', ['chat/harbour.png', 'smart/plan.txt'])).json, { deleted_files: 2, deleted_bytes: 70 + Buffer.byteLength('План на неделю') });
    assert.equal((await fetch(`${service.url}/uploads/chat/harbour.png`)).status, 404);
    assert.deepEqual(await list(owner, 'image'), []);
    const files = (await call('GET', '/__dev/chat-uploads')).json.files;
    assert.equal(files.some((f) => f.relative_path === 'smart/plan.txt'), false);
  });

  test('without S3 keys the cloud answers 502 with the reason', async () => {
    const c = await startClient({ seed: { ...(await import('../server.mjs')).loadSeed(), storage: { s3_keys: 'missing' } } });
    try {
      const res = await c.call('POST', '/api/admin/chat-data/uploads/move-to-s3', { token: await c.tokenOf('owner'), body: { relative_paths: ['smart/report.pdf'] } });
      assert.deepEqual([res.status, res.text], [502, 'Ключи S3 не заданы на сервере']);
    } finally {
      c.service.close();
    }
  });
});
