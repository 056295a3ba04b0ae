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

interface MixerGraph {
  context: AudioContext;
  masterGain: GainNode;
  destinationNode: MediaStreamAudioDestinationNode;
}

export class VoiceRoomMixer {
  // Made when first needed (the first voice, or the boost element asking for the output stream):
  // making an audio context blocks the page for tens of milliseconds, and a room starts with a
  // panel to draw, not with voices.
  private graph: MixerGraph | null = null;
  private readonly Ctor: new () => AudioContext;
  private masterVolume = 1;
  private readonly peers = new Map<string, PeerLayer>();
  private readonly boost = new Map<string, number>();
  private readonly muted = new Set<string>();
  private disposed = false;
  private readonly gestureTarget: VoiceRoomMixerOptions['target'];
  readonly resumeFromUserGesture = () => this.requestResume('user-gesture');

  constructor(private readonly options: VoiceRoomMixerOptions) {
    const Ctor = audioContextClass();
    if (!Ctor) throw new Error('AudioContext is not available');
    this.Ctor = Ctor;
    this.gestureTarget = options.target === undefined ? (typeof window !== 'undefined' ? window : null) : options.target;
    for (const t of ['click', 'keydown', 'pointerdown']) this.gestureTarget?.addEventListener(t, this.resumeFromUserGesture, true);
    this.log('create');
  }

  private ensureGraph(): MixerGraph {
    if (this.graph) return this.graph;
    const context = new this.Ctor();
    const masterGain = context.createGain();
    masterGain.gain.value = this.masterVolume;
    const destinationNode = context.createMediaStreamDestination();
    masterGain.connect(destinationNode);
    this.graph = { context, masterGain, destinationNode };
    this.log('context create');
    this.requestResume('create');
    return this.graph;
  }

  get audioContext(): AudioContext {
    return this.ensureGraph().context;
  }

  get masterGain(): GainNode {
    return this.ensureGraph().masterGain;
  }

  get outputStream(): MediaStream {
    return this.ensureGraph().destinationNode.stream;
  }

  get contextState(): string {
    return this.graph?.context.state ?? 'not-created';
  }

  private log(event: string, data: Record<string, unknown> = {}, level: 'log' | 'warn' = 'log'): void {
    const o = this.options;
    (o.log ?? console)[level]('[voice-room-mixer]', event, {
      elementId: String(o.elementId),
      localUserId: o.localUserId,
      voiceSessionId: o.voiceSessionId,
      contextState: this.contextState,
      ...data,
    });
  }

  requestResume(reason: string): void {
    const context = this.graph?.context;
    if (this.disposed || !context || context.state === 'closed' || context.state === 'running') return;
    this.log('resume requested', { reason });
    context.resume().then(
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
    const { context, masterGain } = this.ensureGraph();
    const source = context.createMediaStreamSource(stream);
    const gain = context.createGain();
    gain.gain.value = this.getEffectivePeerBoostGain(userId);
    source.connect(gain);
    gain.connect(masterGain);
    this.peers.set(userId, { peerLinkId, source, gain });
    this.log('attach peer', { peerUserId: userId, peerLinkId, audioTracks: stream.getAudioTracks().length });
    this.requestResume('attach-peer');
  }

  setMasterVolume(factor: unknown): void {
    const f = clamp01(factor, 1);
    this.masterVolume = f;
    if (this.graph) this.graph.masterGain.gain.value = f;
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
    const graph = this.graph;
    try {
      graph?.masterGain.disconnect();
    } catch {
      /* already disconnected */
    }
    this.log('dispose', { reason });
    if (graph && graph.context.state !== 'closed') {
      graph.context.close().catch((error) => this.log('close error', { reason, error: String(error?.message ?? error) }, 'warn'));
    }
  }
}
