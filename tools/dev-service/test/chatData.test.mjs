import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const tree = (token, query) => call('GET', `/api/admin/chat-data/tree?${new URLSearchParams(query)}`, { token });
const seed = (body) => call('POST', '/__dev/chat-data/messages', { body });

describe('the history tree', () => {
  test('401 without a token, 403 (plain text) below admin; admins read it level by level', async () => {
    assert.equal((await tree(null, { node_type: 'root' })).status, 401);
    const refused = await tree(await tokenOf('moderator'), { node_type: 'root' });
    assert.deepEqual([refused.status, refused.text], [403, 'Недостаточно прав']);

    // Element 9 lies in folder 3; two messages in March 2019, one in May.
    await seed({ element_id: 9, count: 2, start_at: '2019-03-10T10:00:00Z', prefix: '<b>Март</b>' });
    await seed({ element_id: 9, count: 1, start_at: '2019-05-01T08:00:00Z', prefix: 'Май' });
    const admin = await tokenOf('admin');
    const roots = (await tree(admin, { node_type: 'root' })).json;
    const folder = roots.find((n) => n.node_key === 'folder:3');
    assert.deepEqual([folder.node_type, folder.label, folder.message_count, folder.has_children], ['folder', 'Полигон', 3, true]);
    const [room] = (await tree(admin, { node_type: 'folder', room_id: 3 })).json;
    assert.deepEqual([room.node_key, room.element_id, room.room_id, room.last_message_at], ['room:9', 9, 3, '2019-05-01T08:00:00.000Z']);
    const [year] = (await tree(admin, { node_type: 'room', room_id: 3, element_id: 9 })).json;
    assert.deepEqual([year.node_key, year.label, year.message_count], ['year:9:2019', '2019', 3]);
    const months = (await tree(admin, { node_type: 'year', room_id: 3, element_id: 9, year: 2019 })).json;
    assert.deepEqual(months.map((m) => [m.node_key, m.label, m.message_count]), [['month:9:2019:05', 'Май 2019', 1], ['month:9:2019:03', 'Март 2019', 2]]);
    const messages = (await tree(admin, { node_type: 'month', room_id: 3, element_id: 9, year: 2019, month: 3 })).json;
    // Newest first, markup stripped from the preview.
    assert.deepEqual(messages.map((m) => [m.preview, m.has_children, m.message_count]), [['Март 2', false, 1], ['Март 1', false, 1]]);
    assert.ok(messages[0].author && messages[0].created_at === '2019-03-10T10:01:00.000Z');
    assert.ok(messages[0].message_id > 0 && messages[0].year === 2019 && messages[0].month === 3);

    for (const [query, status] of [[{ node_type: 'galaxy' }, 400], [{ node_type: 'room', element_id: 999 }, 404], [{ node_type: 'folder', room_id: 999 }, 404]]) {
      const res = await tree(admin, query);
      assert.equal(res.status, status, JSON.stringify(query));
      assert.equal(res.json, null, 'plain text');
    }
  });
});

describe('deletion', () => {
  test('owner only; overlapping targets count a message once; the members are told which elements changed', async () => {
    const { first_id } = (await seed({ element_id: 12, count: 3, start_at: '2018-01-05T10:00:00Z' })).json;
    await seed({ element_id: 12, count: 2, start_at: '2018-02-05T10:00:00Z' });
    const target = [{ node_type: 'month', room_id: 2, element_id: 12, year: 2018, month: 1 }, { node_type: 'message', message_id: first_id }];
    const admin = await call('POST', '/api/admin/chat-data/delete', { token: await tokenOf('admin'), body: { targets: target } });
    assert.equal(admin.status, 403);

    const owner = await tokenOf('owner');
    for (const body of [{}, { targets: [] }, { targets: [{ node_type: 'month', element_id: 12 }] }, { targets: ['x'] }]) {
      assert.equal((await call('POST', '/api/admin/chat-data/delete', { token: owner, body })).status, 400, JSON.stringify(body));
    }
    const socket = await socketOf('member');
    const done = await call('POST', '/api/admin/chat-data/delete', { token: owner, body: { targets: target } });
    assert.deepEqual(done.json, { deleted_messages: 3 });
    const frame = await socket.next((f) => f.type === 'chat_history_invalidated');
    assert.deepEqual(frame.affected_element_ids, [12]);
    const left = (await tree(owner, { node_type: 'year', element_id: 12, year: 2018 })).json;
    assert.deepEqual(left.map((m) => [m.node_key, m.message_count]), [['month:12:2018:02', 2]]);

    const all = await call('POST', '/api/admin/chat-data/delete', { token: owner, body: { targets: [{ node_type: 'folder', room_id: 2 }] } });
    assert.ok(all.json.deleted_messages >= 2);
    assert.ok(!(await tree(owner, { node_type: 'root' })).json.some((n) => n.node_key === 'folder:2'));
    socket.ws.close();
  });
});
