// The boost layer of a voice room: the part of each remote peer's personal gain above 100 %,
// for all peers together, as one stream that the transport plays through one hidden element.
import { audioContextClass } from '$voice/audio/capture';

interface PeerLayer {
  peerLinkId: string;
  source: MediaStreamAudioSourceNode;
  gain: GainNode;
}

export interface VoiceRoomMixerOptions {
  elementId: string | number;
  localUserId: string;
  voiceSessionId: string;
  log?: Pick<Console, 'log' | 'warn'>;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

const clamp01 = (v: unknown, fallback: number) => {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : fallback;
};

export class VoiceRoomMixer {
  readonly audioContext: AudioContext;
  private readonly masterGain: GainNode;
  private readonly destinationNode: MediaStreamAudioDestinationNode;
  private readonly peers = new Map<string, PeerLayer>();
  private readonly boost = new Map<string, number>();
  private readonly muted = new Set<string>();
  private disposed = false;
  private readonly gestureTarget: VoiceRoomMixerOptions['target'];
  readonly resumeFromUserGesture = () => this.requestResume('user-gesture');

  constructor(private readonly options: VoiceRoomMixerOptions) {
    const Ctor = audioContextClass();
    if (!Ctor) throw new Error('AudioContext is not available');
    this.audioContext = new Ctor();
    this.masterGain = this.audioContext.createGain();
    this.destinationNode = this.audioContext.createMediaStreamDestination();
    this.masterGain.connect(this.destinationNode);
    this.gestureTarget = options.target === undefined ? (typeof window !== 'undefined' ? window : null) : options.target;
    for (const t of ['click', 'keydown', 'pointerdown']) this.gestureTarget?.addEventListener(t, this.resumeFromUserGesture, true);
    this.log('create');
    this.requestResume('create');
  }

  get outputStream(): MediaStream {
    return this.destinationNode.stream;
  }

  get contextState(): string {
    return this.audioContext.state;
  }

  private log(event: string, data: Record<string, unknown> = {}, level: 'log' | 'warn' = 'log'): void {
    const o = this.options;
    (o.log ?? console)[level]('[voice-room-mixer]', event, {
      elementId: String(o.elementId),
      localUserId: o.localUserId,
      voiceSessionId: o.voiceSessionId,
      contextState: this.audioContext.state,
      ...data,
    });
  }

  requestResume(reason: string): void {
    if (this.disposed || this.audioContext.state === 'closed' || this.audioContext.state === 'running') return;
    this.log('resume requested', { reason });
    this.audioContext.resume().then(
      () => this.log('resume ok', { reason }),
      (error) => this.log('resume error', { reason, error: String(error?.message ?? error) }, 'warn'),
    );
  }

  getEffectivePeerBoostGain(userId: string): number {
    return this.muted.has(userId) ? 0 : (this.boost.get(userId) ?? 0);
  }

  attachPeerStream(userId: string, peerLinkId: string, stream: MediaStream): void {
    if (this.disposed) return;
    this.detachPeer(userId, 'replace-peer-stream');
    const source = this.audioContext.createMediaStreamSource(stream);
    const gain = this.audioContext.createGain();
    gain.gain.value = this.getEffectivePeerBoostGain(userId);
    source.connect(gain);
    gain.connect(this.masterGain);
    this.peers.set(userId, { peerLinkId, source, gain });
    this.log('attach peer', { peerUserId: userId, peerLinkId, audioTracks: stream.getAudioTracks().length });
    this.requestResume('attach-peer');
  }

  setMasterVolume(factor: unknown): void {
    const f = clamp01(factor, 1);
    this.masterGain.gain.value = f;
    this.log('master volume', { volumePercent: Math.round(f * 100) });
  }

  setPeerBoostGain(userId: string, factor: unknown): void {
    const f = clamp01(factor, 0);
    if (f === 0) this.boost.delete(userId);
    else this.boost.set(userId, f);
    const layer = this.peers.get(userId);
    if (layer) layer.gain.gain.value = this.getEffectivePeerBoostGain(userId);
    this.log('peer boost gain', { peerUserId: userId, peerLinkId: layer?.peerLinkId ?? '', boostPercent: Math.round(f * 100) });
  }

  setPeerMuted(userId: string, muted: boolean): void {
    if (muted) this.muted.add(userId);
    else this.muted.delete(userId);
    const layer = this.peers.get(userId);
    if (layer) layer.gain.gain.value = this.getEffectivePeerBoostGain(userId);
    this.log(muted ? 'peer mute' : 'peer unmute', { peerUserId: userId, peerLinkId: layer?.peerLinkId ?? '' });
  }

  detachPeer(userId: string, reason = 'detach-peer'): void {
    const layer = this.peers.get(userId);
    if (!layer) return;
    this.peers.delete(userId);
    for (const n of [layer.source, layer.gain]) {
      try {
        n.disconnect();
      } catch {
        /* already disconnected */
      }
    }
    this.log('detach peer', { peerUserId: userId, peerLinkId: layer.peerLinkId, reason });
  }

  dispose(reason = 'dispose'): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const t of ['click', 'keydown', 'pointerdown']) this.gestureTarget?.removeEventListener(t, this.resumeFromUserGesture, true);
    for (const id of [...this.peers.keys()]) this.detachPeer(id, reason);
    try {
      this.masterGain.disconnect();
    } catch {
      /* already disconnected */
    }
    this.log('dispose', { reason });
    if (this.audioContext.state !== 'closed') {
      this.audioContext.close().catch((error) => this.log('close error', { reason, error: String(error?.message ?? error) }, 'warn'));
    }
  }
}
