// The peer channel's rules with a scripted connection (the real one runs in the browser layer).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_OFFER_GRACE_MS } from '$lib/rtcNegotiation';
import { ACK_WAIT_MS, DmDirectPeer, IDLE_CLOSE_MS, normalizeUserDigest } from './dmDirectPeer';
import type { DmRtcConfig } from './dmClient';

class ScriptedChannel {
  readyState: RTCDataChannelState = 'connecting';
  sent: Array<Record<string, unknown>> = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  constructor(readonly label: string) {}
  send(data: string) {
    if (this.readyState !== 'open') throw new Error('not open');
    this.sent.push(JSON.parse(data));
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
  close() {
    this.readyState = 'closed';
    this.onclose?.();
  }
  receive(payload: unknown) {
    this.onmessage?.({ data: typeof payload === 'string' ? payload : JSON.stringify(payload) });
  }
}

let autoOpen = true;
class ScriptedPC {
  static all: ScriptedPC[] = [];
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  added: RTCIceCandidateInit[] = [];
  remoteApplied: RTCSessionDescriptionInit[] = [];
  channels: ScriptedChannel[] = [];
  /** Set once a description with the data section is in, as the engine's. */
  sctp: object | null = null;
  closed = false;
  onicecandidate: ((e: unknown) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((e: { channel: ScriptedChannel }) => void) | null = null;
  constructor(readonly config: RTCConfiguration) {
    ScriptedPC.all.push(this);
  }
  async setLocalDescription() {
    if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: 'answer-sdp' };
      this.signalingState = 'stable';
      if (this.remoteDescription?.sdp !== 'no-data') this.sctp = {};
    } else {
      this.localDescription = { type: 'offer', sdp: 'offer-sdp' };
      this.signalingState = 'have-local-offer';
    }
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    this.remoteApplied.push(d);
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
    if (d.type === 'answer') this.sctp = {};
  }
  async addIceCandidate(c: RTCIceCandidateInit) {
    this.added.push(c);
  }
  createDataChannel(label: string) {
    const channel = new ScriptedChannel(label);
    this.channels.push(channel);
    // The first channel needs a data section: the engine asks for an offer a turn later.
    if (!this.sctp && this.channels.length === 1) void Promise.resolve().then(() => this.onnegotiationneeded?.());
    if (autoOpen) void Promise.resolve().then(() => channel.open());
    return channel;
  }
  close() {
    this.closed = true;
  }
}

// A connection that, like the engine's, changes its signalling state only once a remote
// description has been applied, a few turns later.
class SlowApplyPC extends ScriptedPC {
  override async setRemoteDescription(d: RTCSessionDescriptionInit) {
    for (let i = 0; i < 3; i++) await Promise.resolve();
    return super.setRemoteDescription(d);
  }
}

function harness(options: { me?: string; config?: () => Promise<DmRtcConfig | null>; online?: boolean; pc?: typeof ScriptedPC } = {}) {
  const signals: Array<Record<string, unknown>> = [];
  const states: string[] = [];
  const incoming: unknown[] = [];
  const fetchRtcConfig = vi.fn(options.config ?? (async () => ({ ice_servers: [], ttl_seconds: 600 })));
  const peer = new DmDirectPeer({
    currentUserId: options.me ?? '2',
    getCurrentUserDigest: () => ({ user_id: options.me ?? '2', username: 'me', game_nickname: '', real_name: '', role: 'member' }),
    fetchRtcConfig,
    isPeerOnline: () => options.online ?? true,
    sendSignal: (f) => signals.push(f),
    onDirectIncoming: async (p, uuid, createdAt, body) => void incoming.push({ p, uuid, createdAt, body }),
    onDirectAck: () => {},
    onPeerState: (id, s) => states.push(`${id}:${s}`),
    createPeerConnection: (c) => new (options.pc ?? ScriptedPC)(c) as unknown as RTCPeerConnection,
    isSecureContext: () => true,
    now: () => Date.now(),
  });
  return { peer, signals, states, incoming, fetchRtcConfig };
}

const target = { user_id: '5', username: 'novice', game_nickname: '', real_name: '', role: 'member' };
const offerFrom = (sender: string, to = '2') => ({ type: 'dm_rtc_offer', target_user_id: to, sender_user_id: sender, peer_user_id: to, description: { type: 'offer', sdp: 'x' } });

beforeEach(() => {
  vi.useFakeTimers();
  ScriptedPC.all = [];
  autoOpen = true;
});
afterEach(() => vi.useRealTimers());

describe('configuration reuse', () => {
  it.each([
    [600, 590_000],
    [5, 20_000],
    [undefined, 20_000],
  ])('ttl %s is reused for %d ms', async (ttl, ms) => {
    const { peer, fetchRtcConfig } = harness({ config: async () => ({ ice_servers: [], ttl_seconds: ttl }) });
    await peer.ensureRtcConfig();
    await vi.advanceTimersByTimeAsync(ms - 1);
    await peer.ensureRtcConfig();
    expect(fetchRtcConfig).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await peer.ensureRtcConfig();
    expect(fetchRtcConfig).toHaveBeenCalledTimes(2);
  });

  it('204 makes no connection, reports "server" for a send and a signal, and is asked again after 20 s', async () => {
    const { peer, fetchRtcConfig, states, signals } = harness({ config: async () => null });
    expect(await peer.sendDirectMessage(target, 'u1', 't', 'b')).toBe(false);
    expect(await peer.handleSignalPayload(offerFrom('5'))).toBe(true);
    expect(ScriptedPC.all).toHaveLength(0);
    expect(states.at(-1)).toBe('5:server');
    expect(signals).toEqual([]);
    expect(fetchRtcConfig).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    await peer.ensureRtcConfig();
    expect(fetchRtcConfig).toHaveBeenCalledTimes(2);
  });

  it('concurrent first needs of one peer share one request and one connection', async () => {
    const { peer, fetchRtcConfig } = harness();
    const [a, b] = await Promise.all([peer.ensurePeer('5'), peer.ensurePeer('5'), peer.handleSignalPayload(offerFrom('5'))]);
    expect(a).toBe(b);
    expect(fetchRtcConfig).toHaveBeenCalledTimes(1);
    expect(ScriptedPC.all).toHaveLength(1);
  });

  it('a failed request is asked again at the next need', async () => {
    let fail = true;
    const { peer, fetchRtcConfig } = harness({
      config: async () => {
        if (fail) throw new Error('DM RTC config failed with status 500');
        return { ice_servers: [], ttl_seconds: 600 };
      },
    });
    await expect(peer.ensureRtcConfig()).rejects.toThrow('500');
    fail = false;
    expect(await peer.ensureRtcConfig()).toEqual({ ice_servers: [], ttl_seconds: 600 });
    expect(fetchRtcConfig).toHaveBeenCalledTimes(2);
  });
});

describe('negotiation', () => {
  it('the impolite side drops a colliding offer; the polite side takes it and answers', async () => {
    const impolite = harness({ me: '2' });
    const rec = (await impolite.peer.ensurePeer('5'))!;
    await rec.peerConnection.setLocalDescription();
    await impolite.peer.handleSignalPayload(offerFrom('5'));
    expect((ScriptedPC.all[0] as ScriptedPC).remoteApplied).toEqual([]);

    const polite = harness({ me: '5' });
    const rec2 = (await polite.peer.ensurePeer('2'))!;
    await rec2.peerConnection.setLocalDescription();
    await polite.peer.handleSignalPayload(offerFrom('2', '5'));
    expect((ScriptedPC.all[1] as ScriptedPC).remoteApplied).toEqual([{ type: 'offer', sdp: 'x' }]);
    expect(polite.signals.at(-1)).toMatchObject({ type: 'dm_rtc_answer', target_user_id: '2', sender_user_id: '5', peer_user_id: '2' });
  });

  it('on a new connection only the impolite side offers first; the polite side offers only when that is overdue', async () => {
    // "2" < "5": "5" is polite. Crossing first offers make the engine roll the polite one back,
    // and an answer made right after that rollback gathers no candidates.
    const offers = (h: ReturnType<typeof harness>) => h.signals.filter((f) => f.type === 'dm_rtc_offer');
    for (const c of [
      { name: 'the other offer comes', offerComes: true, politeOffers: 0 },
      { name: 'no other offer comes', offerComes: false, politeOffers: 1 },
      // The engine asked for the offer once, before the answer; the channel still needs one.
      { name: 'the other offer has no data section', offerComes: true, sdp: 'no-data', politeOffers: 1 },
    ]) {
      ScriptedPC.all = [];
      const impolite = harness({ me: '2' });
      const polite = harness({ me: '5' });
      void impolite.peer.sendDirectMessage(target, 'u-a', 't', 'a');
      void polite.peer.sendDirectMessage({ ...target, user_id: '2' }, 'u-b', 't', 'b');
      await vi.advanceTimersByTimeAsync(0);
      expect(offers(impolite), c.name).toHaveLength(1);
      expect(offers(polite), c.name).toHaveLength(0);
      if (c.offerComes) {
        const offer = offers(impolite)[0];
        await polite.peer.handleSignalPayload({ ...offer, sender_user_id: '2', description: { type: 'offer', sdp: c.sdp ?? 'x' } });
        expect(polite.signals.filter((f) => f.type === 'dm_rtc_answer'), c.name).toHaveLength(1);
      }
      await vi.advanceTimersByTimeAsync(FIRST_OFFER_GRACE_MS);
      expect(offers(polite), c.name).toHaveLength(c.politeOffers);
      impolite.peer.closeAll();
      polite.peer.closeAll();
    }
  });

  it('an offer right behind the answer to our own offer is taken once the answer is in, not dropped as a collision', async () => {
    const { peer, signals } = harness({ me: '2', pc: SlowApplyPC });
    const rec = (await peer.ensurePeer('5'))!;
    await rec.peerConnection.setLocalDescription();
    const answer = { type: 'dm_rtc_answer', target_user_id: '2', sender_user_id: '5', description: { type: 'answer', sdp: 'y' } };
    // The socket hands frames over without waiting for the one before.
    await Promise.all([peer.handleSignalPayload(answer), peer.handleSignalPayload(offerFrom('5'))]);
    expect(ScriptedPC.all[0].remoteApplied.map((d) => d.type)).toEqual(['answer', 'offer']);
    expect(signals.at(-1)).toMatchObject({ type: 'dm_rtc_answer', target_user_id: '5' });
  });

  it('candidates before the remote description wait and are applied in order; a stable answer is ignored', async () => {
    const { peer } = harness();
    const ice = (c: string) => ({ type: 'dm_rtc_ice', target_user_id: '2', sender_user_id: '5', candidate: { candidate: c, sdpMid: '0', sdpMLineIndex: 0 } });
    await peer.handleSignalPayload(ice('c1'));
    await peer.handleSignalPayload(ice('c2'));
    const pc = ScriptedPC.all[0];
    expect(pc.added).toEqual([]);
    await peer.handleSignalPayload(offerFrom('5'));
    expect(pc.added.map((c) => c.candidate)).toEqual(['c1', 'c2']);
    await peer.handleSignalPayload({ type: 'dm_rtc_answer', target_user_id: '2', sender_user_id: '5', description: { type: 'answer', sdp: 'y' } });
    expect(pc.remoteApplied).toHaveLength(1);
  });

  it('frames for another member are taken and ignored; a hang-up closes without one back', async () => {
    const { peer, signals, states } = harness();
    expect(await peer.handleSignalPayload(offerFrom('5', '3'))).toBe(true);
    expect(await peer.handleSignalPayload({ type: 'chat' })).toBe(false);
    expect(ScriptedPC.all).toHaveLength(0);
    await peer.handleSignalPayload(offerFrom('5'));
    await peer.handleSignalPayload({ type: 'dm_rtc_hangup', target_user_id: '2', sender_user_id: '5', peer_user_id: '2' });
    expect(ScriptedPC.all[0].closed).toBe(true);
    expect(peer.peers.size).toBe(0);
    expect(signals.some((s) => s.type === 'dm_rtc_hangup')).toBe(false);
    expect(states.at(-1)).toBe('5:server');
  });
});

describe('sending', () => {
  it('a peer that is not online gets no attempt', async () => {
    const { peer, fetchRtcConfig, states } = harness({ online: false });
    expect(await peer.sendDirectMessage(target, 'u', 't', 'b')).toBe(false);
    expect(fetchRtcConfig).not.toHaveBeenCalled();
    expect(states).toEqual(['5:server']);
  });

  it('an acknowledged copy answers true', async () => {
    const { peer, states } = harness();
    const sending = peer.sendDirectMessage(target, 'u-ok', '2026-01-01T00:00:00.000Z', 'привет');
    await vi.advanceTimersByTimeAsync(0);
    const channel = ScriptedPC.all[0].channels[0];
    expect(channel.label).toBe('corvane-dm');
    expect(channel.sent[0]).toMatchObject({ type: 'dm_direct_message', message_uuid: 'u-ok', sender_user_id: '2', recipient_user_id: '5', body: 'привет' });
    expect((channel.sent[0].sender_peer as { user_id: string }).user_id).toBe('2');
    channel.receive({ type: 'dm_direct_ack', message_uuid: 'u-ok', peer_user_id: '5' });
    expect(await sending).toBe(true);
    expect(states.at(-1)).toBe('5:direct');
  });

  it('three acknowledgement time-outs: a fresh connection each time, a hang-up for each, then false and "server"', async () => {
    const { peer, signals, states } = harness();
    const sending = peer.sendDirectMessage(target, 'u-lost', 't', 'b');
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(ACK_WAIT_MS);
    expect(await sending).toBe(false);
    expect(ScriptedPC.all).toHaveLength(3);
    expect(ScriptedPC.all.every((pc) => pc.closed)).toBe(true);
    expect(signals.filter((s) => s.type === 'dm_rtc_hangup')).toHaveLength(3);
    expect(states.at(-1)).toBe('5:server');
  });

  it('a channel that never opens gives up after the open waits', async () => {
    autoOpen = false;
    const { peer } = harness();
    const sending = peer.sendDirectMessage(target, 'u', 't', 'b');
    await vi.advanceTimersByTimeAsync(3 * 2_500);
    expect(await sending).toBe(false);
  });
});

describe('receiving', () => {
  async function openedFromRemote(h: ReturnType<typeof harness>) {
    await h.peer.handleSignalPayload(offerFrom('5'));
    const pc = ScriptedPC.all[0];
    const channel = new ScriptedChannel('corvane-dm');
    pc.ondatachannel?.({ channel });
    channel.open();
    return { pc, channel };
  }

  it('stores a message with the sender\'s digest and acknowledges it; without one it acknowledges and stores nothing', async () => {
    const h = harness();
    const { channel } = await openedFromRemote(h);
    channel.receive({ type: 'dm_direct_message', message_uuid: 'm1', created_at: 't', body: 'hi', peer: { user_id: '2' }, sender_peer: { user_id: 5, username: 'novice' } });
    await vi.advanceTimersByTimeAsync(0);
    channel.receive({ type: 'dm_direct_message', message_uuid: 'm2', body: 'self', peer: { user_id: '2', username: 'me' } });
    channel.receive({ type: 'dm_direct_message', message_uuid: 'm3', body: 'other', sender_peer: { user_id: '7' } });
    channel.receive('not json');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.incoming).toEqual([{ p: expect.objectContaining({ user_id: '5', username: 'novice', role: 'member' }), uuid: 'm1', createdAt: 't', body: 'hi' }]);
    expect(channel.sent.map((s) => s.message_uuid)).toEqual(['m1', 'm2', 'm3']);
    expect(channel.sent.every((s) => s.type === 'dm_direct_ack' && s.peer_user_id === '2')).toBe(true);
  });

  it('a connection used only to receive is closed with a hang-up 90 s after its last look-up', async () => {
    const h = harness();
    const { pc, channel } = await openedFromRemote(h);
    for (let i = 0; i < 8; i++) {
      await vi.advanceTimersByTimeAsync(IDLE_CLOSE_MS / 10);
      channel.receive({ type: 'dm_direct_message', message_uuid: `k${i}`, body: 'x', sender_peer: { user_id: '5' } });
    }
    expect(pc.closed).toBe(false);
    await vi.advanceTimersByTimeAsync((IDLE_CLOSE_MS / 10) * 2);
    expect(pc.closed).toBe(true);
    expect(h.signals.filter((s) => s.type === 'dm_rtc_hangup')).toHaveLength(1);
  });
});

describe('digests', () => {
  it.each([
    [null, null],
    [{ user_id: ' ' }, null],
    [{ user_id: 4, username: ' a ' }, { user_id: '4', username: 'a', game_nickname: '', real_name: '', role: 'member', avatar_url: null, custom_title: null }],
  ])('%o → %o', (v, d) => expect(normalizeUserDigest(v)).toEqual(d));
});
