import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_OFFER_GRACE_MS } from '$lib/rtcNegotiation';
import { VoiceRoomP2pManager, normalizeVoiceRtcConfig, voicePeerLinkId, type VoicePeerLinkState } from './p2pManager';
import { FakeStream, FakeTrack, fakeMediaEnv } from './testing/fakeMedia';

function mesh(currentUserId = '1', extra: { rtc?: () => Promise<never>; output?: () => Promise<unknown> } = {}) {
  const media = fakeMediaEnv(() => Date.now());
  const sent: Record<string, unknown>[] = [];
  const states: Array<[string, VoicePeerLinkState]> = [];
  const m = new VoiceRoomP2pManager({
    currentUserId,
    elementId: 5,
    voiceSessionId: 'vs-1',
    apiUrl: 'http://127.0.0.1',
    fetchRtcConfig: extra.rtc ?? (async () => normalizeVoiceRtcConfig({ ice_servers: [{ urls: ['stun:x'], username: '', credential: 'c' }] })),
    sendSignal: (f) => sent.push(f),
    applyRemoteOutput: extra.output ?? (async () => undefined),
    onPeerState: (u, s) => states.push([u, s]),
    env: media.env,
  });
  return { m, sent, states, ...media };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});
afterEach(() => vi.useRealTimers());

describe('links', () => {
  it('names a link the same on both sides, by character codes', () => {
    expect(voicePeerLinkId(5, '9', '10')).toBe('5:10:9');
    expect(voicePeerLinkId(5, '10', '9')).toBe('5:10:9');
  });

  it('normalises the ICE answer and hands only non-empty credentials to the connection', async () => {
    expect(normalizeVoiceRtcConfig({ ice_servers: [1, { urls: 'x' }, { urls: [3] }, { urls: ['turn:a', 4], username: 'u' }], ttl_seconds: '9' })).toEqual({
      ice_servers: [{ urls: ['turn:a'], username: 'u', credential: null }],
      ttl_seconds: 0,
      issued_at: '',
    });
    const { m, connections } = mesh();
    m.setPeers(['2']);
    await flush();
    expect(connections[0].config).toEqual({ iceServers: [{ urls: ['stun:x'], credential: 'c' }] });
  });

  it('creates links only for listed members and closes those who left with a leave', async () => {
    const { m, sent, states, connections } = mesh();
    m.setPeers(['2', ' 3 ', '1', '']);
    await flush();
    expect(connections).toHaveLength(2);
    expect(m.hasPeerForUser('2')).toBe(true);
    m.setPeers(['3']);
    expect(sent).toContainEqual(expect.objectContaining({ type: 'voice_rtc_leave', target_user_id: '2', reason: 'peer-left-room', peer_link_id: '5:1:2' }));
    expect(states).toContainEqual(['2', 'idle']);
    expect(connections[0].closed).toBe(true);
  });

  it('takes a signal only from a listed member of its element', async () => {
    const { m, connections } = mesh();
    m.setPeers(['2']);
    await flush();
    const offer = { type: 'voice_rtc_offer', element_id: 5, sender_user_id: '2', description: { type: 'offer', sdp: 'v=0' } };
    expect(await m.handleSignalPayload({ ...offer, element_id: 6 })).toBe(false);
    expect(await m.handleSignalPayload({ ...offer, target_user_id: '3' })).toBe(false);
    expect(await m.handleSignalPayload({ ...offer, sender_user_id: '1' })).toBe(true);
    expect(await m.handleSignalPayload({ ...offer, sender_user_id: '7' })).toBe(false);
    expect(connections).toHaveLength(1);
    expect(m.hasPeerForUser('7')).toBe(false);
  });
});

describe('negotiation', () => {
  it('the impolite side ignores a colliding offer; the polite side answers it', async () => {
    // "1" < "2": user 2 is polite towards 1.
    const a = mesh('1');
    const b = mesh('2');
    const track = new FakeTrack();
    a.m.updateLocalStream(new FakeStream([track]) as unknown as MediaStream);
    b.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
    a.m.setPeers(['2']);
    b.m.setPeers(['1']);
    await flush();
    // The polite side offers once the other side's first offer is overdue; both then cross.
    vi.advanceTimersByTime(FIRST_OFFER_GRACE_MS);
    await flush();
    const offerA = a.sent.find((f) => f.type === 'voice_rtc_offer')!;
    const offerB = b.sent.find((f) => f.type === 'voice_rtc_offer')!;
    expect(offerA && offerB).toBeTruthy();
    await a.m.handleSignalPayload({ ...offerB, sender_user_id: '2' });
    expect(a.sent.some((f) => f.type === 'voice_rtc_answer')).toBe(false);
    await b.m.handleSignalPayload({ ...offerA, sender_user_id: '1' });
    const answer = b.sent.find((f) => f.type === 'voice_rtc_answer')!;
    expect(answer).toMatchObject({ target_user_id: '1', element_id: 5, voice_session_id: 'vs-1' });
    await a.m.handleSignalPayload({ ...answer, sender_user_id: '2' });
    expect(a.connections[0].signalingState).toBe('stable');
    expect(b.connections[0].signalingState).toBe('stable');
  });

  it('on a new link only the impolite side offers first; the polite side offers only when that is overdue', async () => {
    // "1" < "2": user 2 is polite. Crossing first offers cost a rollback, after which the engine
    // may leave the answer without candidates.
    const cases: Array<{ name: string; politeMic: boolean; offerComes: boolean; politeOffers: number }> = [
      { name: 'with a microphone, the offer comes', politeMic: true, offerComes: true, politeOffers: 0 },
      { name: 'with a microphone, no offer comes', politeMic: true, offerComes: false, politeOffers: 1 },
      // Its own receive-only line is not part of the other side's offer: it is offered after the answer.
      { name: 'listen-only, the offer comes', politeMic: false, offerComes: true, politeOffers: 1 },
      { name: 'listen-only, no offer comes', politeMic: false, offerComes: false, politeOffers: 1 },
    ];
    for (const c of cases) {
      const a = mesh('1');
      const b = mesh('2');
      a.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
      if (c.politeMic) b.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
      a.m.setPeers(['2']);
      b.m.setPeers(['1']);
      await flush();
      expect(a.sent.filter((f) => f.type === 'voice_rtc_offer'), c.name).toHaveLength(1);
      expect(b.sent.filter((f) => f.type === 'voice_rtc_offer'), c.name).toHaveLength(0);
      if (c.offerComes) {
        await b.m.handleSignalPayload({ ...a.sent.find((f) => f.type === 'voice_rtc_offer')!, sender_user_id: '1' });
        expect(b.sent.filter((f) => f.type === 'voice_rtc_answer'), c.name).toHaveLength(1);
      }
      await flush();
      vi.advanceTimersByTime(FIRST_OFFER_GRACE_MS);
      await flush();
      expect(b.sent.filter((f) => f.type === 'voice_rtc_offer'), c.name).toHaveLength(c.politeOffers);
      a.m.closeAll('test', false);
      b.m.closeAll('test', false);
    }
  });

  it('answers an offer that comes while its own answer is still being applied', async () => {
    // The member answered without a microphone and offers his track right after; the socket
    // hands both frames over at once, and the answer takes a while to apply.
    const a = mesh('1');
    a.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
    a.m.setPeers(['2']);
    await flush();
    const pc = a.connections[0];
    expect(pc.signalingState).toBe('have-local-offer');
    let release = () => {};
    pc.remoteDescriptionGate = new Promise<void>((r) => (release = r));
    const from2 = { element_id: 5, sender_user_id: '2', target_user_id: '1' };
    const answered = a.m.handleSignalPayload({ ...from2, type: 'voice_rtc_answer', description: { type: 'answer', sdp: 'v=0' } });
    const offered = a.m.handleSignalPayload({ ...from2, type: 'voice_rtc_offer', description: { type: 'offer', sdp: 'v=0\r\nm=audio' } });
    await flush();
    release();
    expect(await answered).toBe(true);
    expect(await offered).toBe(true);
    expect(a.sent.filter((f) => f.type === 'voice_rtc_answer')).toHaveLength(1);
    expect(pc.remoteDescription?.type).toBe('offer');
    expect(pc.signalingState).toBe('stable');
  });

  it('a link closed while its voice starts does not report "error" over its successor', async () => {
    let routed = () => {};
    const t = mesh('1', { output: () => new Promise<void>((r) => (routed = r)) });
    t.m.setPeers(['2']);
    await flush();
    const first = t.connections[0];
    const track = new FakeTrack();
    first.ontrack?.({ track, streams: [new FakeStream([track])] });
    // The member leaves and comes back before the element started playing.
    await t.m.handleSignalPayload({ type: 'voice_rtc_leave', element_id: 5, sender_user_id: '2' });
    t.m.setPeers(['2'], 'again');
    await flush();
    routed();
    await flush();
    expect(t.states.at(-1)).toEqual(['2', 'connecting']);
  });

  it('queues candidates that come before the offer and adds them after it', async () => {
    const { m, connections } = mesh('2');
    m.setPeers(['1']);
    await flush();
    const ice = (n: number) => ({ type: 'voice_rtc_ice', element_id: 5, sender_user_id: '1', candidate: { candidate: `candidate:${n} 1 udp 1 198.18.0.1 ${n} typ host` } });
    await m.handleSignalPayload(ice(1));
    await m.handleSignalPayload(ice(2));
    expect(connections[0].added).toEqual([]);
    await m.handleSignalPayload({ type: 'voice_rtc_offer', element_id: 5, sender_user_id: '1', description: { type: 'offer', sdp: 'v=0' } });
    expect(connections[0].added.map((c) => c.candidate)).toEqual([ice(1).candidate.candidate, ice(2).candidate.candidate]);
  });

  it('a queued candidate the engine refuses does not take those behind it nor the answer along', async () => {
    const { m, sent, connections } = mesh('2');
    m.setPeers(['1']);
    await flush();
    connections[0].refuseCandidate = (c) => c.candidate === 'stale';
    for (const candidate of ['stale', 'fresh']) await m.handleSignalPayload({ type: 'voice_rtc_ice', element_id: 5, sender_user_id: '1', candidate: { candidate } });
    await m.handleSignalPayload({ type: 'voice_rtc_offer', element_id: 5, sender_user_id: '1', description: { type: 'offer', sdp: 'v=0' } });
    expect(connections[0].added.map((c) => c.candidate)).toEqual(['fresh']);
    expect(sent.filter((f) => f.type === 'voice_rtc_answer')).toHaveLength(1);
  });

  it('keeps at most 200 queued candidates', async () => {
    const { m, connections } = mesh('2');
    m.setPeers(['1']);
    await flush();
    for (let n = 0; n < 205; n++) await m.handleSignalPayload({ type: 'voice_rtc_ice', element_id: 5, sender_user_id: '1', candidate: { candidate: `c${n}` } });
    await m.handleSignalPayload({ type: 'voice_rtc_offer', element_id: 5, sender_user_id: '1', description: { type: 'offer', sdp: 'v=0' } });
    expect(connections[0].added).toHaveLength(200);
    expect(connections[0].added[0].candidate).toBe('c5');
  });

  it('a leave closes the link without a leave going back', async () => {
    const { m, sent, states } = mesh();
    m.setPeers(['2']);
    await flush();
    expect(await m.handleSignalPayload({ type: 'voice_rtc_leave', element_id: 5, sender_user_id: '2', reason: 'switch-room' })).toBe(true);
    expect(sent.filter((f) => f.type === 'voice_rtc_leave')).toEqual([]);
    expect(states.at(-1)).toEqual(['2', 'idle']);
    expect(m.hasPeerForUser('2')).toBe(false);
  });

  it('replaces a link when the member offers from a new voice session', async () => {
    const { m, connections } = mesh('2');
    m.setPeers(['1']);
    await flush();
    const offer = (vs: string) => ({ type: 'voice_rtc_offer', element_id: 5, sender_user_id: '1', voice_session_id: vs, description: { type: 'offer', sdp: 'v=0' } });
    await m.handleSignalPayload(offer('old'));
    await m.handleSignalPayload(offer('new'));
    expect(connections).toHaveLength(2);
    expect(connections[0].closed).toBe(true);
  });
});

describe('listen-only links', () => {
  it('two members without microphones still negotiate a link; a normal join adds no extra line', async () => {
    const a = mesh('1');
    const b = mesh('2');
    a.m.setPeers(['2']);
    b.m.setPeers(['1']);
    await flush();
    expect(a.connections[0].transceivers.map((t) => t.direction)).toEqual(['recvonly']);
    const offerA = a.sent.find((f) => f.type === 'voice_rtc_offer')!;
    expect(offerA).toBeTruthy();
    // "1" < "2": user 2 is polite and answers the colliding offer.
    await b.m.handleSignalPayload({ ...offerA, sender_user_id: '1' });
    const answer = b.sent.find((f) => f.type === 'voice_rtc_answer')!;
    await a.m.handleSignalPayload({ ...answer, sender_user_id: '2' });
    expect(a.connections[0].signalingState).toBe('stable');

    const c = mesh('1');
    c.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
    c.m.setPeers(['2']);
    await flush();
    expect(c.connections[0].transceivers).toHaveLength(0);
    expect(c.connections[0].senders).toHaveLength(1);
  });

  it('a microphone opened later sends on the listen-only line and renegotiates', async () => {
    const a = mesh('1');
    a.m.setPeers(['2']);
    await flush();
    const pc = a.connections[0];
    await a.m.handleSignalPayload({ element_id: 5, sender_user_id: '2', type: 'voice_rtc_answer', description: { type: 'answer', sdp: 'v=0' } });
    const offers = a.sent.filter((f) => f.type === 'voice_rtc_offer').length;
    const track = new FakeTrack();
    a.m.updateLocalStream(new FakeStream([track]) as unknown as MediaStream);
    await flush();
    expect(pc.transceivers).toHaveLength(1);
    expect(pc.transceivers[0]).toMatchObject({ direction: 'sendrecv', sender: { track } });
    expect(pc.senders).toHaveLength(0);
    expect(a.sent.filter((f) => f.type === 'voice_rtc_offer').length).toBe(offers + 1);
    // A second capture (the microphone re-opened) replaces the track on the same line.
    const next = new FakeTrack();
    a.m.updateLocalStream(new FakeStream([next]) as unknown as MediaStream);
    await flush();
    expect(pc.transceivers[0].sender.track).toBe(next);
  });
});

describe('watchdogs and retries', () => {
  it('retries a stuck link three times, then reports "error"; "connected" resets the count', async () => {
    const { m, states, connections, sent } = mesh();
    m.setPeers(['2']);
    await flush();
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(8000);
      expect(states.at(-1)).toEqual(['2', 'retrying']);
      await vi.advanceTimersByTimeAsync(450);
      await flush();
    }
    expect(connections).toHaveLength(4);
    expect(sent.filter((f) => f.type === 'voice_rtc_leave').map((f) => f.reason)).toEqual(Array(3).fill('peer-watchdog-timeout:peer-create'));
    await vi.advanceTimersByTimeAsync(8000);
    expect(states.at(-1)).toEqual(['2', 'error']);
    expect(connections).toHaveLength(4);
    // The exhausted link stays; once it connects the count starts again.
    connections[3].set('connected', 'connected');
    expect(states.at(-1)).toEqual(['2', 'connected']);
    connections[3].set('failed');
    expect(states.at(-1)).toEqual(['2', 'retrying']);
  });

  it('makes one attempt of a connection and ICE failure together (cooldown)', async () => {
    const { m, connections, sent } = mesh();
    m.setPeers(['2']);
    await flush();
    connections[0].set('failed');
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    connections[1].set('failed');
    expect(sent.filter((f) => f.type === 'voice_rtc_leave')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300);
    connections[1].set('failed');
    expect(sent.filter((f) => f.type === 'voice_rtc_leave')).toHaveLength(2);
  });

  it('a disconnect reports "retrying" and waits 4000 ms before a retry', async () => {
    const { m, connections, states } = mesh();
    m.setPeers(['2']);
    await flush();
    connections[0].set('connected', 'connected');
    connections[0].set('disconnected', 'disconnected');
    expect(states.at(-1)).toEqual(['2', 'retrying']);
    await vi.advanceTimersByTimeAsync(3999);
    expect(connections[0].closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(connections[0].closed).toBe(true);
  });

  it('reports "error" when the offer cannot be made', async () => {
    const media = mesh();
    media.m.setPeers(['2']);
    await flush();
    media.connections[0].failOffer = true;
    media.m.updateLocalStream(new FakeStream() as unknown as MediaStream);
    await flush();
    expect(media.states.at(-1)).toEqual(['2', 'error']);
  });
});

describe('playback layers', () => {
  const remote = async (factorOffset: number, volume: number) => {
    const t = mesh();
    t.m.setPeers(['2']);
    await flush();
    t.m.setPlaybackVolumePercent(volume);
    t.m.setPeerPlaybackVolumeOffset('2', factorOffset);
    const track = new FakeTrack();
    t.connections[0].ontrack?.({ track, streams: [new FakeStream([track])] });
    await flush();
    return t;
  };

  it.each([
    [30, 100, 1, 0.3],
    [-30, 100, 0.7, 0],
    [50, 60, 0.6, 0.5],
  ])('offset %d at %d %% plays direct %d and boosts %d', async (offset, volume, direct, boost) => {
    const { elements, mixer } = await remote(offset, volume);
    expect(elements[0].volume).toBeCloseTo(direct, 5);
    expect(mixer.boost.get('2') ?? 0).toBeCloseTo(boost, 5);
    expect(mixer.master).toBeCloseTo(volume / 100, 5);
    expect(elements[1].srcObject).toBe(mixer.outputStream);
  });

  it('mutes a peer locally in both layers and ignores the own id', async () => {
    const { m, elements, mixer } = await remote(20, 100);
    m.setPeerPlaybackMuted('2', true);
    m.setPeerPlaybackMuted('1', true);
    expect(elements[0].muted).toBe(true);
    expect(mixer.mutedPeers).toEqual(new Set(['2']));
    m.setPeerPlaybackMuted('2', false);
    expect(elements[0].muted).toBe(false);
  });

  it('disables the local track while muted and lists remote streams', async () => {
    const { m } = await remote(0, 100);
    const track = new FakeTrack();
    m.setMuted(true);
    m.updateLocalStream(new FakeStream([track]) as unknown as MediaStream);
    expect(track.enabled).toBe(false);
    m.setMuted(false);
    expect(track.enabled).toBe(true);
    expect(m.getRemoteStreams().map((r) => [r.remoteUserId, r.peerLinkId])).toEqual([['2', '5:1:2']]);
  });
});

describe('closing', () => {
  it('closes once; without leave signals none is sent', async () => {
    const { m, sent, mixer, elements } = mesh();
    m.setPeers(['2', '3']);
    await flush();
    m.closeAll('websocket-close', false);
    m.closeAll('again');
    expect(sent.filter((f) => f.type === 'voice_rtc_leave')).toEqual([]);
    expect(mixer.disposed).toBe(1);
    m.setPeers(['2']);
    expect(m.hasPeerForUser('2')).toBe(false);
    expect(elements.every((e) => e.removed)).toBe(true);
  });

  it('goes on without ICE servers when the configuration fails', async () => {
    const { m, connections } = mesh('1', { rtc: () => Promise.reject(new Error('voice rtc-config failed: 500')) });
    m.setPeers(['2']);
    await flush();
    expect(connections[0].config).toEqual({ iceServers: [] });
  });
});
