import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const elementOf = async (token, folder, id) => (await call('GET', `/api/rooms/${folder}/elements`, { token })).json.find((e) => e.id === id);

describe('rights and access', () => {
  test('an admins-only element: members blocked with the reason (history 403), admins and the owner enter', async () => {
    const member = await tokenOf('member');
    const staff = await elementOf(member, 3, 7);
    assert.equal(staff.can_enter, false);
    assert.equal(staff.entry_block_reason, 'Только для админов');
    assert.equal((await call('GET', '/api/chat/history/runtime?element_id=7&limit=5', { token: member })).status, 403);
    assert.equal((await call('POST', '/api/elements/7/join', { token: member, body: {} })).status, 403);
    for (const name of ['admin', 'owner']) assert.equal((await elementOf(await tokenOf(name), 3, 7)).can_enter, true);
  });

  test('responsibles and the owner manage; others do not', async () => {
    const rights = (e) => [e.can_manage_room, e.can_manage_access, e.can_delete_messages];
    assert.deepEqual(rights(await elementOf(await tokenOf('moderator'), 3, 10)), [true, true, true]);
    assert.deepEqual(rights(await elementOf(await tokenOf('admin'), 3, 10)), [false, false, false]);
    assert.deepEqual(rights(await elementOf(await tokenOf('owner'), 2, 3)), [true, true, true]);
    assert.deepEqual((await elementOf(await tokenOf('moderator'), 3, 10)).responsibles.map((r) => r.username), ['moderator']);
  });

  test('chat frames reach only members who may enter', async () => {
    const admin = await socketOf('admin');
    const member = await socketOf('member');
    admin.send({ content: 'секрет', element_id: 7 });
    await admin.next((f) => f.content === 'секрет');
    admin.send({ content: 'для всех', element_id: 3 });
    await member.next((f) => f.content === 'для всех');
    assert.equal(member.frames.some((f) => f.content === 'секрет'), false);
    admin.ws.close();
    member.ws.close();
  });
});

describe('presence', () => {
  test('a full room: a member gets 409, an admin may bypass; one element per member', async () => {
    const member = await tokenOf('member');
    const check = await call('POST', '/api/elements/5/join-check', { token: member, body: {} });
    assert.deepEqual(check.json, { allowed: false, current_users: 2, max_users: 2, reason: null, can_bypass: false });
    const full = await call('POST', '/api/elements/5/join', { token: member, body: { bypass_participant_limit: true } });
    assert.equal(full.status, 409);
    assert.equal(full.json.max_users, 2);
    const admin = await tokenOf('admin');
    assert.equal((await call('POST', '/api/elements/5/join-check', { token: admin, body: {} })).json.can_bypass, true);
    assert.equal((await call('POST', '/api/elements/5/join', { token: admin, body: { bypass_participant_limit: true } })).status, 200);
    assert.equal((await call('POST', '/api/elements/3/join', { token: admin, body: {} })).status, 200);
    const members = (await call('GET', '/api/elements/members', { token: admin })).json.element_members;
    assert.deepEqual(members['5'].map((m) => m.username).sort(), ['moderator', 'novice']);
    assert.deepEqual(members['3'].map((m) => m.username), ['admin']);
  });

  test('a move by a moderator: refused above one\'s level and out of the AFK room; else the frames go out', async () => {
    const watcher = await socketOf('member');
    const moderator = await tokenOf('moderator');
    const member = await tokenOf('member');
    assert.equal((await call('POST', '/api/elements/3/move-member', { token: member, body: { user_id: '5' } })).status, 403);
    assert.equal((await call('POST', '/api/elements/3/move-member', { token: moderator, body: { user_id: '2' } })).status, 403);
    await call('POST', '/api/elements/8/join', { token: member, body: {} });
    assert.equal((await call('POST', '/api/elements/3/move-member', { token: moderator, body: { user_id: '4' } })).status, 403);
    await call('POST', '/api/elements/2/join', { token: member, body: {} });
    assert.equal((await call('POST', '/api/elements/3/move-member', { token: moderator, body: { user_id: '4' } })).status, 200);
    await watcher.next((f) => f.type === 'room_member_moved' && f.target_user_id === '4');
    await watcher.next((f) => f.type === 'element_members_updated' && f.element_id === 3);
    const members = (await call('GET', '/api/elements/members', { token: member })).json.element_members;
    assert.ok(members['3'].some((m) => m.user_id === '4'));
    watcher.ws.close();
  });

  test('presence ends with the member\'s last socket', async () => {
    const a = await socketOf('novice');
    const b = await socketOf('novice');
    const watcher = await socketOf('owner');
    await call('POST', '/api/elements/2/join', { token: a.token, body: {} });
    await watcher.next((f) => f.type === 'element_members_updated' && f.element_id === 2);
    const listed = async () => ((await call('GET', '/api/elements/members', { token: watcher.token })).json.element_members['2'] ?? []).some((m) => m.username === 'novice');
    a.ws.close();
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await listed(), true);
    b.ws.close();
    await watcher.next((f) => f.type === 'element_members_updated' && f.element_id === 2);
    assert.equal(await listed(), false);
    watcher.ws.close();
  });
});

describe('rules on chat frames', () => {
  test('text from a role outside the rules and a disabled picture answer errors; the owner overrides, nobody else', async () => {
    const owner = await socketOf('owner');
    const admin = await socketOf('admin');
    admin.send({ content: 'админ', element_id: 10 });
    await admin.next((f) => f.type === 'error' && /текста/.test(f.message));
    admin.send({ content: 'админ', element_id: 10, override_room_rules: true });
    await admin.next((f) => f.type === 'error');
    owner.send({ content: 'без подтверждения', element_id: 10 });
    await owner.next((f) => f.type === 'error');
    owner.send({ content: 'с подтверждением', element_id: 10, override_room_rules: true });
    await admin.next((f) => f.content === 'с подтверждением');
    owner.ws.close();
    admin.ws.close();
  });
});

test('the element control path pushes rooms_updated', async () => {
  const s = await socketOf('member');
  await call('POST', '/__dev/chat/element', { body: { id: 6, is_active: true } });
  await s.next((f) => f.type === 'rooms_updated');
  assert.equal((await elementOf(s.token, 3, 6)).is_active, true);
  await call('POST', '/__dev/chat/element', { body: { id: 6, is_active: false } });
  s.ws.close();
});
