import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage, type MemoryStorage } from '$shell/testing/memoryStorage';
import {
  PEER_VOLUME_KEY,
  loadPeerVolumeSettings,
  normalizePeerVolumeOffset,
  normalizePeerVolumeSettings,
  peerGainFactorFromOffset,
  savePeerVolumeOffset,
} from './peerVolume';
import { VoiceRoomMixer } from './mixer';
import { VoiceRoomP2pManager, browserMediaEnv, normalizeVoiceRtcConfig } from './p2pManager';
import { VoiceRoomSfuManager } from './sfuManager';
import { fakeMediaEnv } from './testing/fakeMedia';

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installStorage());
});

describe('offsets', () => {
  it.each([
    ['12.4', 12],
    [12.5, 13],
    [-12.5, -12],
    [51, 50],
    [-70, -50],
    ['abc', 0],
    [null, 0],
  ])('%s normalises to %d', (value, offset) => {
    expect(normalizePeerVolumeOffset(value)).toBe(offset);
  });

  it.each([
    [-50, 0.5],
    [-1, 0.99],
    [0, 1],
    [50, 1.5],
  ])('offset %d gives the gain factor %d', (offset, factor) => {
    expect(peerGainFactorFromOffset(offset)).toBeCloseTo(factor, 10);
  });

  it('reads a stored record leniently', () => {
    expect(normalizePeerVolumeSettings({ version: 7, volumeOffsetByUserId: [1], updatedAt: 'then' })).toEqual({ version: 1, volumeOffsetByUserId: {}, updatedAt: 'then' });
    expect(normalizePeerVolumeSettings({ volumeOffsetByUserId: { ' 7 ': '20', '': 5, '8': 0 } }).volumeOffsetByUserId).toEqual({ '7': 20 });
    local.setItem(PEER_VOLUME_KEY, '{bad');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(loadPeerVolumeSettings().volumeOffsetByUserId).toEqual({});
    expect(warn).toHaveBeenCalledWith('[voice-room-peer-volume] load failed', expect.anything());
    warn.mockRestore();
  });

  it('saves per user id, dropping zero, and stores trimmed keys', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    savePeerVolumeOffset(' 7 ', 20);
    savePeerVolumeOffset('8', -10);
    expect(savePeerVolumeOffset('7', 'x').volumeOffsetByUserId).toEqual({ '8': -10 });
    const before = JSON.parse(local.getItem(PEER_VOLUME_KEY)!);
    const again = savePeerVolumeOffset('', 30);
    expect(again.volumeOffsetByUserId).toEqual(before.volumeOffsetByUserId);
  });
});

describe('mixer', () => {
  class FakeGain {
    gain = { value: 1 };
    connected: unknown[] = [];
    connect(n: unknown) {
      this.connected.push(n);
      return n;
    }
    disconnect() {
      this.connected = [];
    }
  }
  class FakeContext {
    state = 'suspended';
    closed = 0;
    createGain() {
      return new FakeGain();
    }
    createMediaStreamDestination() {
      return { stream: { id: 'out' } };
    }
    createMediaStreamSource() {
      return new FakeGain();
    }
    async resume() {
      this.state = 'running';
    }
    async close() {
      this.closed++;
      this.state = 'closed';
    }
  }
  beforeEach(() => {
    (globalThis as Record<string, unknown>).AudioContext = FakeContext;
  });
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).AudioContext;
  });
  const quiet = { log() {}, warn() {} };
  const stream = { getAudioTracks: () => [{}] } as unknown as MediaStream;

  it('keeps boost and mute per user before and after attach, and replaces a second attach', () => {
    const mixer = new VoiceRoomMixer({ elementId: 5, localUserId: '1', voiceSessionId: 'v', log: quiet, target: null });
    mixer.setPeerBoostGain('2', 0.3);
    mixer.setPeerMuted('2', true);
    expect(mixer.getEffectivePeerBoostGain('2')).toBe(0);
    mixer.attachPeerStream('2', 'l1', stream);
    mixer.setPeerMuted('2', false);
    expect(mixer.getEffectivePeerBoostGain('2')).toBe(0.3);
    const log = vi.fn();
    const logged = new VoiceRoomMixer({ elementId: 5, localUserId: '1', voiceSessionId: 'v', log: { log, warn: log }, target: null });
    logged.attachPeerStream('2', 'l1', stream);
    logged.attachPeerStream('2', 'l2', stream);
    expect(log).toHaveBeenCalledWith('[voice-room-mixer]', 'detach peer', expect.objectContaining({ reason: 'replace-peer-stream', peerLinkId: 'l1' }));
  });

  it('makes its audio context only for the first voice, with the room volume set before it', () => {
    let made = 0;
    (globalThis as Record<string, unknown>).AudioContext = class extends FakeContext {
      constructor() {
        super();
        made++;
      }
    };
    const mixer = new VoiceRoomMixer({ elementId: 5, localUserId: '1', voiceSessionId: 'v', log: quiet, target: null });
    mixer.setMasterVolume(0.6);
    mixer.requestResume('user-gesture');
    expect(made).toBe(0);
    mixer.attachPeerStream('2', 'l1', stream);
    expect(made).toBe(1);
    expect((mixer.masterGain as unknown as FakeGain).gain.value).toBe(0.6);
  });

  it('disposes once and ignores attaches afterwards', () => {
    const mixer = new VoiceRoomMixer({ elementId: 5, localUserId: '1', voiceSessionId: 'v', log: quiet, target: null });
    const ctx = mixer.audioContext as unknown as FakeContext;
    mixer.dispose('x');
    mixer.dispose('y');
    mixer.attachPeerStream('2', 'l', stream);
    expect(ctx.closed).toBe(1);
    expect(mixer.getEffectivePeerBoostGain('2')).toBe(0);
  });

  // A page that silences a transport's log (or sends it elsewhere) would otherwise still get
  // every mixer line of every link on its console.
  it.each([
    ['mesh', (env: object) => new VoiceRoomP2pManager({ currentUserId: '1', elementId: 5, voiceSessionId: 'v', apiUrl: '', fetchRtcConfig: async () => normalizeVoiceRtcConfig({}), sendSignal() {}, applyRemoteOutput: async () => undefined, onPeerState() {}, env })],
    ['SFU session', (env: object) => new VoiceRoomSfuManager({ currentUserId: '1', elementId: 5, apiUrl: '', fetchToken: async () => { throw new Error('unused'); }, createRoom: async () => { throw new Error('unused'); }, applyRemoteOutput: async () => undefined, onPeerState() {}, onError() {}, env, gestureTarget: null })],
  ])('the %s writes its mixer lines to its own log', (_name, make) => {
    const log = vi.fn();
    const shown = vi.spyOn(console, 'log').mockImplementation(() => {});
    try {
      const { env } = fakeMediaEnv();
      make({ ...env, createMixer: browserMediaEnv().createMixer, log: { log, info: log, warn: log, error: log } });
      expect(log).toHaveBeenCalledWith('[voice-room-mixer]', 'create', expect.objectContaining({ elementId: '5' }));
      expect(shown.mock.calls.filter((c) => c[0] === '[voice-room-mixer]')).toEqual([]);
    } finally {
      shown.mockRestore();
    }
  });

  it('fails without an audio context', () => {
    delete (globalThis as Record<string, unknown>).AudioContext;
    expect(() => new VoiceRoomMixer({ elementId: 5, localUserId: '1', voiceSessionId: 'v', log: quiet, target: null })).toThrow('AudioContext is not available');
  });
});
