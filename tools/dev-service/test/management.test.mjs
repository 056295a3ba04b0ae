import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const element = (name, extra = {}) => ({ name, element_type: 'text_chat', is_active: true, sort_order: 100, metadata_json: null, max_users: null, access_roles: ['member'], access_user_ids: [], responsible_user_ids: [], ...extra });

describe('folders and elements', () => {
  test('folders: the owner only; a folder with elements is refused (400); every change pushes rooms_updated', async () => {
    const owner = await tokenOf('owner');
    assert.equal((await call('POST', '/api/rooms', { body: { name: 'x' } })).status, 401);
    assert.equal((await call('POST', '/api/rooms', { token: await tokenOf('admin'), body: { name: 'x' } })).status, 403);
    const watcher = await socketOf('novice');
    const folder = (await call('POST', '/api/rooms', { token: owner, body: { name: 'Склад', is_folder: true } })).json;
    await watcher.next((f) => f.type === 'rooms_updated');
    const made = await call('POST', `/api/rooms/${folder.id}/elements`, { token: owner, body: element('Ящик') });
    assert.equal(made.status, 200);
    assert.equal((await call('DELETE', `/api/rooms/${folder.id}`, { token: owner })).status, 400);
    assert.equal((await call('DELETE', `/api/rooms/${folder.id}/elements/${made.json.id}`, { token: owner })).status, 204);
    assert.equal((await call('DELETE', `/api/rooms/${folder.id}`, { token: owner })).status, 204);
    watcher.ws.close();
  });

  test('elements: the system folder is the owner\'s, elsewhere moderators and up; bridges the owner; access needed', async () => {
    const moderator = await tokenOf('moderator');
    const cases = [
      ['member', 2, element('a'), 403],
      ['moderator', 1, element('a'), 403],
      ['moderator', 2, element('a', { access_roles: [] }), 400],
      ['moderator', 2, element('a', { element_type: 'external_bridge', access_roles: [] }), 403],
      ['owner', 2, element('a', { element_type: 'external_bridge', access_roles: [] }), 400],
      ['owner', 2, element('a', { element_type: 'external_bridge', access_roles: [], metadata_json: JSON.stringify({ start_url: 'https://a.example.com/', allowed_domain: 'example.com' }) }), 200],
      ['moderator', 2, element('a', { max_users: 1000 }), 400],
      ['moderator', 2, element('Новая'), 200],
    ];
    for (const [who, folder, body, status] of cases) {
      const res = await call('POST', `/api/rooms/${folder}/elements`, { token: who === 'moderator' ? moderator : await tokenOf(who), body });
      assert.equal(res.status, status, `${who} ${folder} ${JSON.stringify(body).slice(0, 60)}`);
    }
  });

  test('settings: responsibles and the owner; limits 2..999; the start page only by the owner in the system folder, clearing the old one', async () => {
    assert.equal((await call('GET', '/api/elements/10/settings', { token: await tokenOf('admin') })).status, 403);
    const moderator = await tokenOf('moderator');
    const got = (await call('GET', '/api/elements/10/settings', { token: moderator })).json;
    assert.deepEqual(got.responsible_user_ids, ['3']);
    const body = { name: 'Строгий чат', max_users: 1, access_roles: ['member'], access_user_ids: [], responsible_user_ids: ['3'], room_rules: got.room_rules };
    assert.equal((await call('PUT', '/api/elements/10/settings', { token: moderator, body })).status, 400);
    assert.equal((await call('PUT', '/api/elements/10/settings', { token: moderator, body: { ...body, max_users: 12 } })).status, 200);
    assert.equal((await call('PUT', '/api/elements/1/settings', { token: moderator, body: { ...body, is_start_page: true } })).status, 403);
    const owner = await tokenOf('owner');
    assert.equal((await call('PUT', '/api/elements/1/settings', { token: owner, body: { ...body, max_users: null, name: 'Системный чат', is_start_page: true } })).status, 200);
    const all = [...(await call('GET', '/api/rooms/1/elements', { token: owner })).json, ...(await call('GET', '/api/rooms/2/elements', { token: owner })).json];
    assert.deepEqual(all.filter((e) => e.is_start_page).map((e) => e.id), [1]);
    // A chat outside the system folder is never the start page.
    assert.equal((await call('PUT', '/api/elements/2', { token: owner, body: { name: 'Общий чат', is_start_page: true } })).status, 400);
  });

  test('moves, renames and the order: the owner only', async () => {
    const owner = await tokenOf('owner');
    const moderator = await tokenOf('moderator');
    assert.equal((await call('PUT', '/api/rooms/3/elements/3/move', { token: moderator, body: { old_room_id: 2 } })).status, 403);
    assert.equal((await call('PUT', '/api/rooms/3/elements/3/move', { token: owner, body: { old_room_id: 2 } })).status, 200);
    assert.equal((await call('GET', '/api/rooms/3/elements', { token: owner })).json.some((e) => e.id === 3), true);
    assert.equal((await call('PUT', '/api/elements/3', { token: moderator, body: { name: 'x' } })).status, 403);
    assert.equal((await call('PUT', '/api/elements/3', { token: owner, body: { name: 'Флуд' } })).status, 200);
    const order = { folders: [{ id: 3, order: 0 }, { id: 2, order: 1 }], elements: [{ id: 3, room_id: 2, order: 1 }] };
    assert.equal((await call('PUT', '/api/environment/reorder', { token: moderator, body: order })).status, 403);
    assert.equal((await call('PUT', '/api/environment/reorder', { token: owner, body: order })).status, 200);
    const rooms = (await call('GET', '/api/rooms', { token: owner })).json;
    assert.equal(rooms.find((r) => r.id === 3).sort_order, 0);
    assert.equal((await call('GET', '/api/rooms/2/elements', { token: owner })).json.find((e) => e.id === 3).sort_order, 1);
  });
});
