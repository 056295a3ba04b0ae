import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const MIB = 1024 * 1024;
const create = (token, attachments, extra = {}) =>
  call('POST', '/api/chat/smart-attachments/create', { token, body: { element_id: 3, content: 'файлы', retention_days: 30, is_permanent: false, attachments, ...extra } });
const upload = (token, id, bytes) =>
  fetch(`${service.url}/api/chat/smart-attachments/${id}/payload`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream' }, body: bytes });

describe('smart attachments', () => {
  test('limits by role, retention rules and permanent keeping', async () => {
    const member = await tokenOf('member');
    const cases = [
      [member, [{ file_name: 'p.png', category: 'image', file_size_bytes: 5 * MIB }], {}, 200],
      [member, [{ file_name: 'p.png', category: 'image', file_size_bytes: 5 * MIB + 1 }], {}, 413],
      [await tokenOf('admin'), [{ file_name: 'v.mp4', category: 'video', file_size_bytes: 200 * MIB }], {}, 200],
      [member, [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }], { retention_days: 32 }, 400],
      [await tokenOf('moderator'), [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }], { retention_days: 365 }, 200],
      [member, [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }], { retention_days: 0 }, 400],
      [member, [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }], { retention_days: null, is_permanent: true }, 403],
      [member, [{ file_name: 'n.txt', category: 'text', file_size_bytes: 10 }], { retention_days: null, is_permanent: true }, 200],
      [await tokenOf('owner'), [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }], { retention_days: null, is_permanent: true }, 200],
    ];
    for (const [token, list, extra, status] of cases) assert.equal((await create(token, list, extra)).status, status, JSON.stringify([list, extra]));
    assert.equal((await create(undefined, [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }])).status, 401);
    const staff = await call('POST', '/api/chat/smart-attachments/create', { token: member, body: { element_id: 7, retention_days: 30, attachments: [{ file_name: 'p.png', category: 'image', file_size_bytes: 10 }] } });
    assert.equal(staff.status, 403);
  });

  test('create, upload by the creator only with the declared size, the frame, download, receipts per instance', async () => {
    const member = await tokenOf('member');
    const other = await socketOf('admin');
    const created = await create(member, [{ file_name: 'a.bin', category: 'other', file_size_bytes: 4, mime_type: null }, { file_name: 'b.png', category: 'image', file_size_bytes: 3 }]);
    assert.equal(created.status, 200);
    const [a, b] = created.json.attachments;
    assert.deepEqual([a.storage_state, b.storage_state, b.id - a.id], ['pending', 'pending', 1]);
    await other.next((f) => f.id === created.json.message_id && typeof f.smart_attachments_json === 'string');
    assert.equal((await call('GET', `/api/chat/smart-attachments/${a.id}/download`, { token: member })).status, 404);
    assert.equal((await upload(await tokenOf('admin'), a.id, new Uint8Array(4))).status, 403);
    assert.equal((await upload(member, a.id, new Uint8Array(5))).status, 400);
    assert.equal((await upload(member, a.id, new Uint8Array([1, 2, 3, 4]))).status, 200);
    const frame = await other.next((f) => f.type === 'smart_attachment_payload_ready');
    assert.deepEqual([frame.message_id, frame.attachment.id, frame.attachment.storage_state], [created.json.message_id, a.id, 'ready']);
    const got = await fetch(`${service.url}/api/chat/smart-attachments/${a.id}/download`, { headers: { Authorization: `Bearer ${member}` } });
    assert.equal(got.headers.get('x-corvane-file-size'), '4');
    assert.deepEqual([...new Uint8Array(await got.arrayBuffer())], [1, 2, 3, 4]);
    assert.equal((await call('GET', '/api/chat/smart-attachments/9999/download', { token: member })).status, 404);

    const query = (instance) => call('POST', '/api/chat/smart-attachments/auto-download-receipts/query', { token: member, body: { attachment_ids: [a.id, b.id], client_instance_id: instance } });
    assert.deepEqual((await query('cv-one')).json, { downloaded_attachment_ids: [] });
    assert.equal((await call('POST', `/api/chat/smart-attachments/${a.id}/auto-download-receipt`, { token: member, body: { client_instance_id: 'cv-one' } })).status, 200);
    assert.deepEqual((await query('cv-one')).json, { downloaded_attachment_ids: [a.id] });
    assert.deepEqual((await query('cv-two')).json, { downloaded_attachment_ids: [] });

    await call('POST', `/__dev/smart/${b.id}/deleted`);
    const deleted = await other.next((f) => f.type === 'smart_attachment_payload_ready' && f.attachment.id === b.id);
    assert.equal(deleted.attachment.storage_state, 'deleted');
    const seen = (await call('GET', '/__dev/smart')).json;
    assert.equal(seen.attachments.find((x) => x.id === a.id).size_on_disk, 4);
    assert.deepEqual(seen.receipts[a.id], ['cv-one']);
    assert.deepEqual(seen.downloads[a.id], { member: 1 });
    other.ws.close();
  });
});
