import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, socketOf;
before(async () => ({ service, call, socketOf } = await startClient()));
after(() => service.close());

const join = (s, id) => call('POST', `/api/elements/${id}/join`, { token: s.token, body: {} });
const create = (s, fields = {}) => s.send({ type: 'voice_broadcast_session_create', session_id: 'b1', mode: 'solo', source_user_id: '2', source_element_id: 4, target_element_ids: [5], state: 'ready', ...fields });

describe('voice broadcasts', () => {
  test('only an administrator creates; changes reach everyone; targets stay with one session', async () => {
    const a = await socketOf('admin');
    const n = await socketOf('novice');
    const o = await socketOf('owner');
    create(n, { session_id: 'forged' });
    assert.deepEqual(await n.next((f) => f.type === 'voice_broadcast_error'), { type: 'voice_broadcast_error', session_id: 'forged', code: 'forbidden' });
    create(a, { source_element_id: 2 });
    assert.equal((await a.next((f) => f.type === 'voice_broadcast_error')).code, 'source-not-voice-chat');
    create(a);
    const up = await n.next((f) => f.type === 'voice_broadcast_session_upserted');
    assert.deepEqual({ ...up.session, created_at: 0, updated_at: 0, source_room: up.session.source_room.element_id }, {
      session_id: 'b1', mode: 'solo', source: { user_id: '2', username: 'admin', game_nickname: up.session.source.game_nickname, real_name: up.session.source.real_name, role: 'admin' },
      controller_user_id: '2', source_element_id: 4, source_room: 4, target_element_ids: [5], state: 'ready', created_at: 0, updated_at: 0,
    });
    o.send({ type: 'voice_broadcast_session_create', session_id: 'b2', mode: 'solo', source_user_id: '1', source_element_id: 13, target_element_ids: [5] });
    assert.equal((await o.next((f) => f.type === 'voice_broadcast_error')).code, 'target-occupied');
    o.send({ type: 'voice_broadcast_session_update', session_id: 'b1', state: 'active' });
    assert.equal((await o.next((f) => f.type === 'voice_broadcast_error')).code, 'forbidden');
    a.send({ type: 'voice_broadcast_session_update', session_id: 'b1', target_element_ids: [5], state: 'active' });
    assert.equal((await o.next((f) => f.type === 'voice_broadcast_session_upserted' && f.session.state === 'active')).session.session_id, 'b1');
    n.send({ type: 'voice_broadcast_sessions_request' });
    assert.equal((await n.next((f) => f.type === 'voice_broadcast_sessions_snapshot')).sessions.length, 1);
    a.send({ type: 'voice_broadcast_session_close', session_id: 'b1', reason: 'window-closed' });
    assert.deepEqual(await n.next((f) => f.type === 'voice_broadcast_session_closed'), { type: 'voice_broadcast_session_closed', session_id: 'b1', reason: 'window-closed' });
    for (const s of [a, n, o]) s.ws.close();
  });

  test('signalling goes between source and listener only; the source leaving his room closes the session', async () => {
    const a = await socketOf('admin');
    const m = await socketOf('member');
    const n = await socketOf('novice');
    await join(a, 4);
    create(a, { session_id: 'b3' });
    a.send({ type: 'voice_broadcast_session_update', session_id: 'b3', state: 'active' });
    await m.next((f) => f.type === 'voice_broadcast_session_upserted' && f.session.state === 'active');
    a.send({ type: 'voice_broadcast_offer', session_id: 'b3', source_user_id: '2', target_user_id: '4', description: { type: 'offer', sdp: 'x' } });
    assert.equal((await m.next((f) => f.type === 'voice_broadcast_offer')).sender_user_id, '2');
    n.send({ type: 'voice_broadcast_offer', session_id: 'b3', source_user_id: '2', target_user_id: '4' });
    m.send({ type: 'voice_broadcast_answer', session_id: 'b3', source_user_id: '2', target_user_id: '2', description: { type: 'answer', sdp: 'y' } });
    assert.equal((await a.next((f) => f.type === 'voice_broadcast_answer')).sender_user_id, '4');
    await join(a, 2);
    assert.equal((await m.next((f) => f.type === 'voice_broadcast_session_closed')).reason, 'source-left-room');
    assert.equal(m.frames.filter((f) => f.type === 'voice_broadcast_offer').length, 0);
    for (const s of [a, m, n]) s.ws.close();
  });
});
