// The mesh and a broadcast's source share one watchdog and retry; each keeps its own log lines,
// and a broadcast listener never retries (it waits for the source's next offer).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VoiceBroadcastRuntime } from '../broadcast/runtime';
import { VoiceRoomP2pManager, normalizeVoiceRtcConfig } from './p2pManager';
import { fakeMediaEnv } from './testing/fakeMedia';

type Line = { event: string; data: Record<string, unknown> };
type Env = ReturnType<typeof fakeMediaEnv>['env'];

const rtc = async () => normalizeVoiceRtcConfig({ ice_servers: [] });
const common = { fetchRtcConfig: rtc, sendSignal: () => {}, applyRemoteOutput: async () => undefined };

const owners: Record<string, (env: Env) => void> = {
  mesh: (env) => {
    const m = new VoiceRoomP2pManager({ ...common, currentUserId: '1', elementId: 5, voiceSessionId: 'vs-1', apiUrl: 'http://127.0.0.1', onPeerState: () => {}, env });
    m.setPeers(['2']);
  },
  'broadcast source': (env) => {
    const r = new VoiceBroadcastRuntime({ ...common, currentUserId: '1', sessionId: 'b1', sourceUserId: '1', role: 'source', onPeerState: () => {}, env });
    r.setListeners(['2']);
  },
  'broadcast listener': (env) => {
    const r = new VoiceBroadcastRuntime({ ...common, currentUserId: '2', sessionId: 'b1', sourceUserId: '1', role: 'listener', onPeerState: () => {}, env });
    void r.handleSignalPayload({ type: 'voice_broadcast_offer', session_id: 'b1', sender_user_id: '1', target_user_id: '2', description: { type: 'offer', sdp: 'v=0\r\n' } });
  },
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});
afterEach(() => vi.useRealTimers());

describe('a link that never connects', () => {
  it.each([
    { owner: 'mesh', events: ['peer watchdog armed', 'peer watchdog timeout', 'peer retry scheduled'], timeout: { reason: 'peer-create', connection: expect.objectContaining({ connectionState: 'new', iceConnectionState: 'new' }) } },
    { owner: 'broadcast source', events: ['peer watchdog timeout', 'peer retry scheduled'], timeout: { reason: 'peer-create', connectionState: 'new', iceConnectionState: 'new' } },
    { owner: 'broadcast listener', events: [], timeout: null },
  ])('$owner: its watchdog and retry lines after 8000 ms', async ({ owner, events, timeout }) => {
    const media = fakeMediaEnv(() => Date.now());
    const lines: Line[] = [];
    const put = (_tag: string, event: string, data: Record<string, unknown>) => void lines.push({ event, data });
    owners[owner]({ ...media.env, log: { log: put, info: put, warn: put, error: put } });
    await vi.advanceTimersByTimeAsync(8000);
    const retryLines = lines.filter((l) => /^peer (watchdog|retry)/.test(l.event));
    expect(retryLines.map((l) => l.event)).toEqual(events);
    if (timeout) expect(retryLines.find((l) => l.event === 'peer watchdog timeout')?.data).toMatchObject({ remoteUserId: '2', ...timeout });
    expect(media.connections.map((c) => c.closed)).toEqual([timeout !== null]);
  });
});
