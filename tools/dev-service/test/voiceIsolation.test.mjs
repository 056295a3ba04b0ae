import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startClient } from './helpers.mjs';

let service, call, socketOf;
before(async () => {
  ({ service, call, socketOf } = await startClient());
  await call('POST', '/__dev/chat/element', { body: { id: 21, room_id: 2, element_type: 'isolation_voice', name: 'Комната отдыха' } });
});
after(() => service.close());

const join = (s, id) => call('POST', `/api/elements/${id}/join`, { token: s.token, body: {} });
const create = (s, fields = {}) => s.send({ type: 'voice_isolation_vote_create', source_element_id: 4, target_user_id: '4', destination_element_id: 21, duration_minutes: 30, ...fields });

describe('rest-room votes', () => {
  test('refusals name the rule: novice, too few members, a rest room that is none', async () => {
    const a = await socketOf('admin');
    const n = await socketOf('novice');
    const m = await socketOf('member');
    await join(a, 4);
    await join(m, 4);
    create(n);
    assert.equal((await n.next((f) => f.type === 'voice_isolation_error')).message, 'Начать голосование может участник и выше.');
    create(a);
    assert.match((await a.next((f) => f.type === 'voice_isolation_error')).message, /минимум 3/);
    await join(n, 4);
    create(a, { destination_element_id: 2 });
    assert.equal((await a.next((f) => f.type === 'voice_isolation_error')).message, 'Комната отдыха не найдена.');
    for (const s of [a, n, m]) {
      await call('POST', '/api/elements/4/leave', { token: s.token });
      s.ws.close();
    }
  });

  test('a yes majority locks the target in the rest room until the lock ends', async () => {
    const a = await socketOf('admin');
    const o = await socketOf('moderator');
    const m = await socketOf('member');
    for (const s of [a, o, m]) await join(s, 4);
    create(a);
    const opened = await m.next((f) => f.type === 'voice_isolation_vote_opened');
    assert.deepEqual(opened.vote.eligible_user_ids.sort(), ['2', '3']);
    assert.ok(Date.parse(opened.vote.expires_at) > Date.now());
    // The target has no vote.
    m.send({ type: 'voice_isolation_vote_cast', vote_id: opened.vote.vote_id, vote: 'no' });
    await m.next((f) => f.type === 'voice_isolation_error');
    a.send({ type: 'voice_isolation_vote_cast', vote_id: opened.vote.vote_id, vote: 'yes' });
    const fresh = await o.next((f) => f.type === 'voice_isolation_state_snapshot');
    assert.equal(fresh.votes[0].votes_by_user['2'], 'yes');
    assert.equal(fresh.lock, null);
    o.send({ type: 'voice_isolation_vote_cast', vote_id: opened.vote.vote_id, vote: 'yes' });
    assert.equal((await a.next((f) => f.type === 'voice_isolation_vote_closed')).outcome, 'approved');
    const applied = await m.next((f) => f.type === 'voice_isolation_lock_applied');
    assert.equal(applied.lock.destination_element_id, 21);
    const refused = await call('POST', '/api/elements/2/join', { token: m.token, body: {} });
    assert.equal(refused.status, 403);
    assert.equal((await call('POST', '/api/elements/21/join', { token: m.token, body: {} })).status, 200);
    m.send({ type: 'voice_isolation_state_request' });
    assert.equal((await m.next((f) => f.type === 'voice_isolation_state_snapshot')).lock.target_user_id, '4');
    await call('POST', '/__dev/isolation/expire', { body: { username: 'member' } });
    assert.equal((await m.next((f) => f.type === 'voice_isolation_lock_released')).reason, 'expired');
    assert.equal((await call('POST', '/api/elements/2/join', { token: m.token, body: {} })).status, 200);
    for (const s of [a, o, m]) s.ws.close();
  });

  test('a locked administrator may still enter other elements; a no majority closes with a message', async () => {
    await call('POST', '/__dev/isolation/lock', { body: { username: 'admin', destination_element_id: 21 } });
    const a = await socketOf('admin');
    assert.equal((await call('POST', '/api/elements/2/join', { token: a.token, body: {} })).status, 200);
    await call('POST', '/__dev/isolation/expire', { body: {} });
    const o = await socketOf('moderator');
    const m = await socketOf('member');
    for (const s of [a, o, m]) await join(s, 4);
    create(o);
    const opened = await a.next((f) => f.type === 'voice_isolation_vote_opened');
    a.send({ type: 'voice_isolation_vote_cast', vote_id: opened.vote.vote_id, vote: 'no' });
    const closed = await o.next((f) => f.type === 'voice_isolation_vote_closed');
    assert.equal(closed.outcome, 'rejected');
    assert.ok(closed.message);
    for (const s of [a, o, m]) s.ws.close();
  });
});
