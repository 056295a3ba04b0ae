import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { jwtVerify } from 'jose';
import { startClient } from './helpers.mjs';

let service, call, tokenOf, socketOf;
before(async () => ({ service, call, tokenOf, socketOf } = await startClient()));
after(() => service.close());

const join = (s, id) => call('POST', `/api/elements/${id}/join`, { token: s.token, body: {} });
const noFrame = async (s, match, ms = 300) => {
  await new Promise((r) => setTimeout(r, ms));
  assert.equal(s.frames.some(match), false);
};

describe('voice states', () => {
  test('a state is stored, relayed to the element\'s members and removed when the member leaves', async () => {
    const a = await socketOf('admin');
    const m = await socketOf('member');
    await join(a, 4);
    await join(m, 4);
    a.send({ type: 'voice_member_state', element_id: 4, mic_level_percent: 55.4, output_volume_percent: 80, mic_activity_percent: 3, is_muted: false, input_mode: 'PTT', is_transmitting: true });
    const got = await m.next((f) => f.type === 'voice_member_state_updated');
    assert.equal(got.element_id, 4);
    assert.deepEqual({ ...got.state, updated_at: undefined }, {
      user_id: '2', element_id: 4, mic_level_percent: 55, output_volume_percent: 80, mic_activity_percent: 3, is_muted: false, input_mode: 'always', is_transmitting: true, updated_at: undefined,
    });
    const listing = await call('GET', '/api/elements/members', { token: m.token });
    assert.deepEqual(listing.json.voice_member_states['4'].map((s) => s.user_id), ['2']);
    await call('POST', '/api/elements/4/leave', { token: a.token });
    assert.deepEqual(await m.next((f) => f.type === 'voice_member_state_removed'), { type: 'voice_member_state_removed', element_id: 4, user_id: '2' });
    a.ws.close();
    m.ws.close();
  });

  test('a state for an element the member is not in is refused; the last socket closing removes the state', async () => {
    const a = await socketOf('admin');
    const m = await socketOf('member');
    await join(a, 4);
    await join(m, 4);
    m.send({ type: 'voice_member_state', element_id: 2, mic_level_percent: 1 });
    await m.next((f) => f.type === 'error');
    m.send({ type: 'voice_member_state', element_id: 4, mic_level_percent: 1 });
    await a.next((f) => f.type === 'voice_member_state_updated' && f.state.user_id === '4');
    m.ws.close();
    await a.next((f) => f.type === 'voice_member_state_removed' && f.user_id === '4');
    a.ws.close();
  });
});

describe('mesh signalling', () => {
  test('frames reach the target with the sender added, only between members of that element', async () => {
    const a = await socketOf('admin');
    const m = await socketOf('member');
    const o = await socketOf('owner');
    await join(a, 4);
    await join(m, 4);
    await join(o, 3);
    a.send({ type: 'voice_rtc_offer', element_id: 4, target_user_id: '4', description: { type: 'offer', sdp: 'v=0' } });
    const got = await m.next((f) => f.type === 'voice_rtc_offer');
    assert.equal(got.sender_user_id, '2');
    // A forged offer from someone outside the element reaches nobody.
    o.send({ type: 'voice_rtc_offer', element_id: 4, target_user_id: '4', sender_user_id: '2', description: { type: 'offer', sdp: 'v=0' } });
    await noFrame(m, (f) => f.type === 'voice_rtc_offer');
    // Without a target a frame goes to every other member of the element.
    m.send({ type: 'voice_rtc_leave', element_id: 4, reason: 'switch-room' });
    assert.equal((await a.next((f) => f.type === 'voice_rtc_leave')).sender_user_id, '4');
    const listed = await call('GET', '/__dev/voice/frames?type=voice_rtc_offer');
    assert.equal(listed.json.frames.length, 2);
    for (const s of [a, m, o]) s.ws.close();
  });

  test('the frame log is read on from a mark, and tells a member\'s connections apart', async () => {
    const first = await socketOf('member');
    await join(first, 4);
    first.send({ type: 'voice_rtc_leave', element_id: 4, reason: 'first' });
    let listed;
    while (!(listed = await call('GET', '/__dev/voice/frames?type=voice_rtc_leave')).json.frames.some((f) => f.frame.reason === 'first'));
    const mark = listed.json.last;
    const old = listed.json.frames.find((f) => f.frame.reason === 'first');
    first.ws.close();
    const second = await socketOf('member');
    second.send({ type: 'voice_rtc_leave', element_id: 4, reason: 'second' });
    while ((listed = await call('GET', `/__dev/voice/frames?since=${mark}`)).json.frames.length === 0);
    assert.deepEqual(listed.json.frames.map((f) => [f.user_id, f.frame.reason]), [['4', 'second']]);
    assert.notEqual(listed.json.frames[0].connection, old.connection);
    assert.ok(listed.json.frames[0].seq > mark && listed.json.last === listed.json.frames[0].seq);
    second.ws.close();
  });
});

describe('REST', () => {
  test('the ICE configuration needs a token', async () => {
    assert.equal((await call('GET', '/api/voice/rtc-config')).status, 401);
    const answer = await call('GET', '/api/voice/rtc-config', { token: await tokenOf('member') });
    assert.deepEqual(answer.json.ice_servers, []);
    assert.equal(typeof answer.json.issued_at, 'string');
  });

  test('SFU tokens: 404 unknown, 409 for a mesh room, a signed token for the SFU room', async () => {
    const token = await tokenOf('member');
    assert.equal((await call('POST', '/api/voice/sfu/token', { body: { element_id: 13 } })).status, 401);
    assert.equal((await call('POST', '/api/voice/sfu/token', { token, body: { element_id: 999 } })).status, 404);
    const p2p = await call('POST', '/api/voice/sfu/token', { token, body: { element_id: 4 } });
    assert.equal(p2p.status, 409);
    assert.equal(p2p.json.code, 'voice_sfu_not_enabled');
    const ok = await call('POST', '/api/voice/sfu/token', { token, body: { element_id: 13 } });
    assert.equal(ok.status, 200);
    assert.deepEqual(Object.keys(ok.json).sort(), ['issued_at', 'participant_identity', 'room_name', 'server_url', 'token', 'ttl_seconds']);
    assert.equal(ok.json.participant_identity, '4');
    assert.match(ok.json.server_url, /^ws:\/\/127\.0\.0\.1:\d+\/sfu$/);
    const { payload } = await jwtVerify(ok.json.token, new TextEncoder().encode(service.state.voice.apiSecret));
    assert.equal(payload.sub, '4');
    assert.equal(payload.video.room, 'corvane-element-13');
    assert.equal((await call('GET', '/sfu/rtc/validate?access_token=x')).status, 503);
  });

  test('a transport change is pushed to the pages', async () => {
    const m = await socketOf('member');
    await call('POST', '/__dev/voice/transport', { body: { element_id: 4, voice_transport: 'sfu', message: 'Комната переехала' } });
    assert.deepEqual(await m.next((f) => f.type === 'voice_room_transport_changed'), { type: 'voice_room_transport_changed', element_id: 4, message: 'Комната переехала' });
    await call('POST', '/__dev/voice/transport', { body: { element_id: 4, voice_transport: 'p2p' } });
    m.ws.close();
  });

  test('a seed switch leaves the voice states out of the members listing', async () => {
    const c = await startClient({ seed: { ...JSON.parse(JSON.stringify((await import('../server.mjs')).loadSeed())), voice: { member_states: false } } });
    try {
      const listing = await c.call('GET', '/api/elements/members', { token: await c.tokenOf('member') });
      assert.equal('voice_member_states' in listing.json, false);
    } finally {
      await c.service.close();
    }
  });
});
