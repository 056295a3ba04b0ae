// The room mix of a room-mix broadcast on the source's client: his microphone and every remote
// voice of the source room summed at unity gain into one stream for the listeners.
import type { RemoteStreamRecord } from '../room/rtcCommon';

interface MixInput {
  source: MediaStreamAudioSourceNode;
  gain: GainNode;
}

type ContextClass = typeof AudioContext;

export interface RoomMixOptions {
  sessionId: string;
  sourceElementId: number;
  operatorUserId: string;
  contextClass?: ContextClass | null;
  win?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  log?: Pick<Console, 'log' | 'warn'>;
}

function defaultContextClass(): ContextClass | null {
  const g = globalThis as unknown as { AudioContext?: ContextClass; webkitAudioContext?: ContextClass };
  return g.AudioContext ?? g.webkitAudioContext ?? null;
}

export class VoiceRoomMix {
  private readonly context: AudioContext;
  private readonly master: GainNode;
  private readonly destination: MediaStreamAudioDestinationNode;
  private readonly inputs = new Map<string, MixInput>();
  private disposed = false;
  private readonly win: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  private readonly log: Pick<Console, 'log' | 'warn'>;
  private readonly onGesture = () => this.resume('user-gesture');

  constructor(private readonly o: RoomMixOptions) {
    const Ctx = o.contextClass === undefined ? defaultContextClass() : o.contextClass;
    if (!Ctx) throw new Error('AudioContext is not available');
    this.log = o.log ?? console;
    this.context = new Ctx();
    this.master = this.context.createGain();
    this.master.gain.value = 1;
    this.destination = this.context.createMediaStreamDestination();
    this.master.connect(this.destination);
    this.win = o.win === undefined ? (typeof window !== 'undefined' ? window : null) : o.win;
    for (const t of ['click', 'keydown', 'pointerdown']) this.win?.addEventListener(t, this.onGesture, true);
    this.line('create');
    this.log.log('[voice-room-mix] create', { sessionId: o.sessionId, sourceElementId: o.sourceElementId });
    this.resume('create');
  }

  get outputStream(): MediaStream {
    return this.destination.stream;
  }

  private line(message: string, details: Record<string, unknown> = {}): void {
    this.log.log('[voice-room-mix-mixer]', message, { sessionId: this.o.sessionId, sourceElementId: this.o.sourceElementId, operatorUserId: this.o.operatorUserId, contextState: this.context.state, ...details });
  }

  resume(reason: string): void {
    if (this.disposed || this.context.state === 'closed' || this.context.state === 'running') return;
    this.line('resume requested', { reason });
    this.context.resume().then(
      () => this.line('resume ok', { reason }),
      (error) => this.line('resume error', { reason, error: String(error) }),
    );
  }

  private setInput(id: string, stream: MediaStream | null, details: Record<string, unknown>): void {
    if (this.disposed) return;
    this.removeInput(id, 'replace-input');
    const tracks = stream?.getAudioTracks() ?? [];
    if (!stream || tracks.length === 0) {
      this.line('input missing', { inputId: id, ...details });
      return;
    }
    const source = this.context.createMediaStreamSource(stream);
    const gain = this.context.createGain();
    gain.gain.value = 1;
    source.connect(gain);
    gain.connect(this.master);
    this.inputs.set(id, { source, gain });
    this.line('input attach', { inputId: id, audioTracks: tracks.length, ...details });
    this.resume('input-attach');
  }

  private removeInput(id: string, reason: string): void {
    const input = this.inputs.get(id);
    if (!input) return;
    this.inputs.delete(id);
    input.source.disconnect();
    input.gain.disconnect();
    this.line('input detach', { inputId: id, reason });
  }

  inputIds(): string[] {
    return [...this.inputs.keys()];
  }

  setOperatorStream(stream: MediaStream | null): void {
    this.setInput('operator', stream, { inputKind: 'operator', peerLinkId: 'operator', remoteUserId: this.o.operatorUserId });
  }

  setRemoteStream(r: Pick<RemoteStreamRecord, 'elementId' | 'remoteUserId' | 'peerLinkId' | 'stream' | 'track'>): void {
    if (r.elementId !== this.o.sourceElementId) return;
    this.setInput(`remote:${r.remoteUserId}`, r.stream, { inputKind: 'remote', peerLinkId: r.peerLinkId, remoteUserId: r.remoteUserId, trackId: r.track?.id ?? null });
  }

  removeRemoteStream(userId: string, reason = 'remote-closed'): void {
    this.removeInput(`remote:${userId}`, reason);
  }

  dispose(reason = 'dispose'): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const t of ['click', 'keydown', 'pointerdown']) this.win?.removeEventListener(t, this.onGesture, true);
    for (const id of [...this.inputs.keys()]) this.removeInput(id, reason);
    this.master.disconnect();
    this.line('dispose', { reason });
    this.log.log('[voice-room-mix] dispose', { sessionId: this.o.sessionId, reason });
    this.context.close().catch((error) => this.line('close error', { error: String(error) }));
  }
}
