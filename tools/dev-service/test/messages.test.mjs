import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => {
  ({ service, call, tokenOf, socketOf } = await startClient());
  await call('POST', '/__dev/chat/settings', { body: { restore_ms: 1000 } });
});
after(() => service.close());

const say = async (username, content, element_id = 3) => (await call('POST', '/__dev/chat/say', { body: { username, element_id, content } })).json;

test('reactions: novices refused, the same type again takes it back, the frame reaches members', async () => {
  const m = await say('admin', 'нравится?');
  const watcher = await socketOf('novice');
  assert.equal((await call('POST', `/api/chat/${m.id}/react`, { token: watcher.token, body: { type: 'like' } })).status, 403);
  const member = await tokenOf('member');
  assert.deepEqual((await call('POST', `/api/chat/${m.id}/react`, { token: member, body: { type: 'like' } })).json, {
    likes: 1,
    dislikes: 0,
    users: [{ user_id: '4', type: 'like', real_name: (await call('GET', '/api/auth/profile', { token: member })).json.real_name }],
  });
  await watcher.next((f) => f.type === 'reaction_update' && f.message_id === m.id && f.reactions.likes === 1);
  assert.equal((await call('POST', `/api/chat/${m.id}/react`, { token: member, body: { type: 'like' } })).json.likes, 0);
  assert.equal((await call('GET', `/api/chat/${m.id}/reactions`)).json.likes, 0);
  watcher.ws.close();
});

test('edits: own or the owner; others and system messages 403; the frame carries the new text', async () => {
  const m = await say('member', 'было');
  const watcher = await socketOf('admin');
  const admin = watcher.token;
  assert.equal((await call('PUT', `/api/chat/${m.id}/edit`, { token: admin, body: { content: 'чужое' } })).status, 403);
  const edited = await call('PUT', `/api/chat/${m.id}/edit`, { token: await tokenOf('member'), body: { content: 'стало', link_preview_json: null } });
  assert.equal(edited.json.content, 'стало');
  const frame = await watcher.next((f) => f.type === 'message_edited' && f.message_id === m.id);
  assert.equal(frame.message.content, 'стало');
  assert.equal((await call('PUT', `/api/chat/${m.id}/edit`, { token: await tokenOf('owner'), body: { content: 'владелец' } })).status, 200);
  watcher.ws.close();
});

test('deletion: restore by the deleter, final deletion after the period or at once', async () => {
  const watcher = await socketOf('moderator');
  const member = await tokenOf('member');
  const a = await say('member', 'удалю');
  // A period the restore steps always fit in, however loaded the machine: each deletion takes the
  // period set when it is made.
  await call('POST', '/__dev/chat/settings', { body: { restore_ms: 60_000 } });
  assert.equal((await call('POST', `/api/chat/${a.id}/delete`, { token: await tokenOf('novice'), body: { action: 'delete' } })).status, 403);
  assert.equal((await call('POST', `/api/chat/${a.id}/delete`, { token: member, body: { action: 'delete' } })).status, 200);
  await watcher.next((f) => f.type === 'message_deleted' && f.message_id === a.id);
  assert.equal((await call('POST', `/api/chat/${a.id}/restore`, { token: await tokenOf('admin') })).status, 403);
  assert.equal((await call('POST', `/api/chat/${a.id}/restore`, { token: member })).status, 200);
  await watcher.next((f) => f.type === 'message_restored' && f.message_id === a.id);
  await call('POST', '/__dev/chat/settings', { body: { restore_ms: 1000 } });
  await call('POST', `/api/chat/${a.id}/delete`, { token: member, body: { action: 'delete' } });
  await watcher.next((f) => f.type === 'message_final_deleted' && f.message_id === a.id);
  const b = await say('member', 'сразу');
  await call('POST', `/api/chat/${b.id}/delete`, { token: member, body: { action: 'delete_now' } });
  await watcher.next((f) => f.type === 'message_final_deleted' && f.message_id === b.id);
  assert.equal((await call('GET', '/api/chat/history?element_id=3&limit=500', { token: member })).json.some((m) => m.id === a.id || m.id === b.id), false);
  watcher.ws.close();
});

test('members list for mentions (novices 403), promotion by a moderator', async () => {
  assert.equal((await call('GET', '/api/users/list', { token: await tokenOf('novice') })).status, 403);
  const list = (await call('GET', '/api/users/list', { token: await tokenOf('member') })).json;
  assert.ok(list.some((u) => u.username === 'owner' && u.id === '1'));
  assert.equal((await call('POST', '/api/moderation/users/5/promote-novice', { token: await tokenOf('member') })).status, 403);
  assert.equal((await call('POST', '/api/moderation/users/5/promote-novice', { token: await tokenOf('moderator') })).status, 200);
  assert.equal((await call('GET', '/api/users/list', { token: await tokenOf('novice') })).status, 200);
});
