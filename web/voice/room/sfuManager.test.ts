import { describe, expect, it, vi } from 'vitest';
import { SFU_MALFORMED, SFU_UNAVAILABLE, VoiceRoomSfuError, VoiceRoomSfuManager, requestSfuToken, type VoiceSfuTokenResponse } from './sfuManager';
import { FakeStream, FakeTrack, fakeMediaEnv } from './testing/fakeMedia';
import { FakeSfuRoom } from './testing/fakeSfuRoom';

const quiet = { log() {}, info() {}, warn() {}, error() {} };
const answer = (over: Partial<VoiceSfuTokenResponse> = {}): VoiceSfuTokenResponse => ({
  server_url: 'wss://sfu.example.test',
  token: 'jwt',
  room_name: 'corvane-element-5',
  participant_identity: '1',
  ttl_seconds: 3600,
  issued_at: '',
  ...over,
});

function manager(fetchToken: () => Promise<VoiceSfuTokenResponse> = async () => answer()) {
  const media = fakeMediaEnv();
  const room = new FakeSfuRoom();
  const errors: Array<[string, unknown]> = [];
  const states: Array<[string, string]> = [];
  const events: string[] = [];
  const m = new VoiceRoomSfuManager({
    currentUserId: '1',
    elementId: 5,
    apiUrl: 'http://127.0.0.1:9',
    fetchToken,
    createRoom: async () => room,
    applyRemoteOutput: async () => undefined,
    onPeerState: (u, s) => states.push([u, s]),
    onError: (msg, e) => errors.push([msg, e]),
    onDiagnostic: (_l, e) => events.push(e),
    env: media.env,
    gestureTarget: null,
  });
  return { m, room, errors, states, events, ...media };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const jsonResponse = (status: number, body: unknown) =>
  (async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })) as unknown as typeof fetch;

describe('token request', () => {
  it.each([
    ['403 with a text message and code', 403, { message: 'Нет права', code: 'forbidden' }, 'Нет права', 'forbidden'],
    ['500 without a body', 500, 'oops', SFU_UNAVAILABLE, 'voice_sfu_token_failed'],
    ['200 without a token', 200, { server_url: 'x', room_name: 'r', participant_identity: '1' }, SFU_MALFORMED, 'voice_sfu_token_malformed'],
    ['200 that is not JSON', 200, 'not json', SFU_MALFORMED, 'voice_sfu_token_malformed'],
  ])('%s', async (_n, status, body, message, code) => {
    const err = await requestSfuToken('http://127.0.0.1:9', 't', 5, undefined, jsonResponse(status, body), quiet).catch((e) => e);
    expect(err).toMatchObject({ name: 'VoiceRoomSfuError', message, code, status });
  });

  it.each([
    ['http://api.example.test', ['token request http', 'token response', 'suspicious LiveKit URL for another PC']],
    ['http://127.0.0.1:9', ['token request http', 'token response']],
  ])('warns of a loopback SFU address with the service at %s', async (api, events) => {
    const seen: string[] = [];
    const ok = await requestSfuToken(api, 't', 5, (_l, e) => seen.push(e), jsonResponse(200, answer({ server_url: 'ws://[::1]:7880' })), quiet);
    expect(ok.server_url).toBe('ws://[::1]:7880');
    expect(seen).toEqual(events);
  });

  it('passes an empty server address on to the connection', async () => {
    const ok = await requestSfuToken('http://127.0.0.1:9', 't', 5, undefined, jsonResponse(200, answer({ server_url: '' })), quiet);
    expect(ok.server_url).toBe('');
  });
});

describe('session', () => {
  it('reports a refused token once and closes with "connect-error"', async () => {
    const { m, room, errors, events } = manager(async () => Promise.reject(new VoiceRoomSfuError('Нет права', 403, 'forbidden')));
    m.connect();
    m.connect();
    await flush();
    expect(errors.map((e) => e[0])).toEqual(['Нет права']);
    expect(m.closed).toBe(true);
    expect(room.connects).toEqual([]);
    expect(events).toContain('connect error');
  });

  it('warns when the SFU is on this machine and reports a failed join', async () => {
    const t = manager(async () => answer({ server_url: 'ws://127.0.0.1:7880' }));
    t.room.connectError = new Error('could not establish signal connection');
    t.m.connect();
    await flush();
    expect(t.events).toEqual(expect.arrayContaining(['LiveKit URL is loopback on this client', 'livekit connect failed', 'connect error']));
    expect(t.errors.map((e) => e[0])).toEqual([SFU_UNAVAILABLE]);
  });

  it('mutes before the connection only disables the track; the first publication is muted', async () => {
    const t = manager();
    const track = new FakeTrack();
    t.m.setMuted(true);
    t.m.updateLocalStream(new FakeStream([track]) as unknown as MediaStream);
    expect(track.enabled).toBe(false);
    t.m.connect();
    await flush();
    await t.m.settled();
    expect(t.room.published).toHaveLength(1);
    expect(t.room.published[0].options).toEqual({ name: 'corvane-voice', source: 'microphone', stream: 'corvane-voice-5' });
    expect(t.room.published[0].publication.isMuted).toBe(true);
  });

  it('replaces the published track without stopping it, and unpublishes a stream without audio', async () => {
    const t = manager();
    const first = new FakeTrack();
    t.m.updateLocalStream(new FakeStream([first]) as unknown as MediaStream);
    t.m.connect();
    await flush();
    const second = new FakeTrack();
    t.m.updateLocalStream(new FakeStream([second]) as unknown as MediaStream);
    await t.m.settled();
    expect(t.room.unpublished).toEqual([first]);
    expect(first.stopped).toBe(false);
    expect(t.room.published.map((p) => p.track)).toEqual([first, second]);
    t.m.updateLocalStream(new FakeStream([]) as unknown as MediaStream);
    await t.m.settled();
    expect(t.room.unpublished).toEqual([first, second]);
  });

  it('plays remote audio in both layers, never the own identity, and closes peers as they go', async () => {
    const t = manager();
    t.m.connect();
    await flush();
    t.m.setPlaybackVolumePercent(60);
    t.m.setPeerPlaybackVolumeOffset('2', 50);
    t.room.addRemoteAudio('1', new FakeTrack() as unknown as MediaStreamTrack);
    const { participant, publication } = t.room.addRemoteAudio('2', new FakeTrack() as unknown as MediaStreamTrack, true);
    await flush();
    expect(t.m.getRemoteStreams().map((r) => r.remoteUserId)).toEqual(['2']);
    expect(t.states.at(-1)).toEqual(['2', 'muted']);
    expect(t.elements[0].volume).toBeCloseTo(0.6);
    expect(t.mixer.master * (t.mixer.boost.get('2') ?? 0)).toBeCloseTo(0.3);
    t.room.emit('trackUnsubscribed', publication.track, publication, participant);
    expect(t.m.getRemoteStreams()).toEqual([]);
    expect(t.states.at(-1)).toEqual(['2', 'idle']);
    expect(t.elements[0].removed).toBe(true);
  });

  it('reports a disconnect it did not cause once, and states the peers again after a reconnect', async () => {
    const t = manager();
    t.m.connect();
    await flush();
    t.room.addRemoteAudio('2', new FakeTrack() as unknown as MediaStreamTrack);
    await flush();
    t.room.emit('connectionStateChanged', 'reconnecting');
    expect(t.states.at(-1)).toEqual(['2', 'connecting']);
    t.room.emit('reconnected');
    expect(t.states.at(-1)).toEqual(['2', 'connected']);
    t.room.emit('disconnected', 'SIGNAL_CLOSE');
    t.room.emit('disconnected', 'SIGNAL_CLOSE');
    expect(t.errors).toHaveLength(1);
    t.m.closeAll('leave');
    t.m.closeAll('again');
    expect(t.room.disconnects).toBe(1);
    expect(t.errors).toHaveLength(1);
  });

  it('a failed publication is reported and the queue goes on', async () => {
    const t = manager();
    const publish = vi.spyOn(t.room, 'publishTrack').mockRejectedValueOnce(new Error('publish refused'));
    t.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
    t.m.connect();
    await flush();
    await t.m.settled();
    expect(t.errors.map((e) => e[0])).toEqual(['Не удалось опубликовать микрофон в серверную голосовую комнату.']);
    t.m.updateLocalStream(new FakeStream([new FakeTrack()]) as unknown as MediaStream);
    await t.m.settled();
    expect(publish).toHaveBeenCalledTimes(2);
    expect(t.m.closed).toBe(false);
  });
});
