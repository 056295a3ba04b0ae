import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startClient } from './helpers.mjs';

let service, call, tokenOf;
before(async () => ({ service, call, tokenOf } = await startClient()));
after(() => service.close());

/** A member's socket: every frame it receives, and a wait for the next one of a type. */
async function member(username) {
  const token = await tokenOf(username);
  const ws = new WebSocket(`${service.url.replace('http', 'ws')}/api/chat/ws?token=${token}`);
  const frames = [];
  ws.on('message', (data) => frames.push(JSON.parse(String(data))));
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const take = async (type, ms = 2000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const i = frames.findIndex((f) => f.type === type);
      if (i >= 0) return frames.splice(i, 1)[0];
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error(`${username}: no ${type}`);
  };
  const quiet = async (type) => {
    await new Promise((r) => setTimeout(r, 150));
    return frames.filter((f) => f.type === type);
  };
  return { token, ws, frames, take, quiet, send: (f) => ws.send(JSON.stringify(f)), close: () => ws.close() };
}

let seq = 0;
const send = (token, recipient, body = 'привет', extra = {}) =>
  call('POST', '/api/dm/send', {
    token,
    body: { recipient_user_id: recipient, body, local_temp_id: `t-${++seq}`, message_uuid: `u-${seq}-${Date.now()}`, ...extra },
  });

describe('direct messages', () => {
  test('every path needs a token; a blocked member is refused', async () => {
    for (const [method, path] of [['GET', '/api/dm/users'], ['GET', '/api/dm/bootstrap'], ['GET', '/api/dm/rtc-config'], ['POST', '/api/dm/send'], ['POST', '/api/dm/ack-ingested'], ['POST', '/api/dm/read']]) {
      assert.equal((await call(method, path, { body: method === 'POST' ? {} : undefined })).status, 401, path);
      assert.equal((await call(method, path, { token: 'nope', body: method === 'POST' ? {} : undefined })).status, 401, path);
    }
    const blocked = service.state.issueToken(service.state.findByUsername('blocked'));
    assert.equal((await call('GET', '/api/dm/users', { token: blocked })).status, 403);
  });

  test('the writable members include the caller, leave out the blocked one and carry text ids', async () => {
    const users = (await call('GET', '/api/dm/users', { token: await tokenOf('member') })).json;
    assert.ok(users.some((u) => u.user_id === '4' && u.username === 'member'));
    assert.ok(!users.some((u) => u.username === 'blocked'));
    assert.ok(users.every((u) => typeof u.user_id === 'string'));
  });

  test('send refusals', async () => {
    const token = await tokenOf('admin');
    const cases = [
      [{ body: '   ' }, 422],
      [{ message_uuid: '' }, 422],
      [{ local_temp_id: '' }, 422],
      [{ recipient_user_id: '2' }, 422],
      [{ recipient_user_id: '999' }, 404],
      [{ recipient_user_id: '6' }, 404],
      [{ recipient_user_id: 'abc' }, 404],
    ];
    for (const [patch, status] of cases) {
      const r = await send(token, patch.recipient_user_id ?? '4', patch.body ?? 'x', patch);
      assert.equal(r.status, status, JSON.stringify(patch));
      assert.equal(typeof r.json.message, 'string');
    }
  });

  test('a send is relayed to the recipient once, with each side seeing the other as peer', async () => {
    const b = await member('novice');
    const a = await tokenOf('admin');
    const uuid = `relay-${Date.now()}`;
    const first = await send(a, '5', 'первое', { message_uuid: uuid });
    assert.equal(first.status, 200);
    assert.equal(first.json.message.delivery_state, 'server_received');
    assert.equal(first.json.message.direction, 'outgoing');
    assert.equal(first.json.message.peer_user_id, '5');
    const frame = await b.take('dm_message');
    assert.equal(frame.target_user_id, '5');
    assert.equal(frame.peer.user_id, '2');
    assert.equal(frame.message.direction, 'incoming');
    assert.equal(frame.message.peer_user_id, '2');
    assert.equal(frame.message.local_temp_id, null);
    const summary = await b.take('dm_summary_changed');
    assert.ok(summary.unread_total >= 1);
    assert.equal(summary.conversation.peer.user_id, '2');

    const again = await send(a, '5', 'первое', { message_uuid: uuid });
    assert.equal(again.json.message.server_message_id, first.json.message.server_message_id);
    assert.deepEqual(await b.quiet('dm_message'), []);
    const log = (await call('GET', '/__dev/dm/messages')).json.messages.find((m) => m.message_uuid === uuid);
    assert.equal(log.sends, 2);

    const later = await send(a, '5', 'второе');
    assert.ok(later.json.message.server_message_id > first.json.message.server_message_id);
    b.close();
  });

  test('acknowledgements and reads move the state and tell the sender; the snapshot follows', async () => {
    const sender = await member('moderator');
    const reader = await tokenOf('member');
    const one = (await send(sender.token, '4', 'раз')).json.message;
    const two = (await send(sender.token, '4', 'два')).json.message;

    let snap = (await call('GET', '/api/dm/bootstrap', { token: reader })).json;
    assert.deepEqual(Object.keys(snap).sort(), ['conversations', 'pending_incoming', 'status_updates', 'unread_total']);
    assert.deepEqual(snap.pending_incoming.map((m) => m.message_uuid).filter((u) => [one.message_uuid, two.message_uuid].includes(u)), [one.message_uuid, two.message_uuid]);

    await call('POST', '/api/dm/ack-ingested', { token: reader, body: { message_ids: [], message_uuids: [one.message_uuid], transport_kind: 'direct' } });
    let status = await sender.take('dm_message_status');
    assert.equal(status.updates[0].delivery_state, 'delivered');
    assert.equal(status.updates[0].transport_kind, 'hybrid');
    await call('POST', '/api/dm/ack-ingested', { token: reader, body: { message_ids: [two.server_message_id], message_uuids: [], transport_kind: 'server' } });
    status = await sender.take('dm_message_status');
    assert.equal(status.updates[0].transport_kind, 'server');

    snap = (await call('GET', '/api/dm/bootstrap', { token: reader })).json;
    assert.ok(!snap.pending_incoming.some((m) => m.message_uuid === one.message_uuid || m.message_uuid === two.message_uuid));

    const readerSocket = await member('member');
    await call('POST', '/api/dm/read', { token: reader, body: { peer_user_id: '3', message_uuids: [], last_message_id: null } });
    status = await sender.take('dm_message_status');
    assert.deepEqual(status.updates.map((u) => u.delivery_state), ['read', 'read']);
    const summary = await readerSocket.take('dm_summary_changed');
    assert.equal(summary.conversation.unread_count, 0);
    const senderSnap = (await call('GET', '/api/dm/bootstrap', { token: sender.token })).json;
    assert.ok(senderSnap.status_updates.some((u) => u.message_uuid === two.message_uuid && u.delivery_state === 'read'));
    sender.close();
    readerSocket.close();
  });

  test('signalling reaches only the target, stamped with the real sender', async () => {
    const a = await member('admin');
    const b = await member('novice');
    const c = await member('member');
    a.send({ type: 'dm_rtc_offer', target_user_id: '5', sender_user_id: '1', peer_user_id: '5', description: { type: 'offer', sdp: 'x' } });
    const got = await b.take('dm_rtc_offer');
    assert.equal(got.sender_user_id, '2');
    assert.deepEqual(await c.quiet('dm_rtc_offer'), []);
    assert.deepEqual(await a.quiet('dm_rtc_offer'), []);
    [a, b, c].forEach((s) => s.close());
  });

  test('control: held frames wait for release; the configuration switches to 204; say relays', async () => {
    const b = await member('novice');
    await call('POST', '/__dev/dm/hold', { body: { username: 'novice', types: ['dm_message'] } });
    await call('POST', '/__dev/dm/say', { body: { from: 'owner', to: 'novice', body: 'тихо' } });
    await b.take('dm_summary_changed');
    assert.deepEqual(await b.quiet('dm_message'), []);
    await call('POST', '/__dev/dm/hold', { body: { username: 'novice', release: true } });
    assert.equal((await b.take('dm_message')).message.body, 'тихо');

    const token = await tokenOf('novice');
    assert.deepEqual((await call('GET', '/api/dm/rtc-config', { token })).json, { ice_servers: [], ttl_seconds: 600 });
    await call('POST', '/__dev/dm/rtc', { body: { enabled: false } });
    assert.equal((await call('GET', '/api/dm/rtc-config', { token })).status, 204);
    await call('POST', '/__dev/dm/rtc', { body: { enabled: true } });
    b.close();
  });
});
