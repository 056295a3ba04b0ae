// Stand-ins for the WebRTC and media objects a transport touches, for unit tests of the logic
// (negotiation flags, timers, layers). Real connections are tested in Chromium.
import type { MediaEnv, PlaybackMixer } from '../p2pManager';

export class FakeTrack {
  enabled = true;
  muted = false;
  readyState = 'live';
  kind = 'audio';
  label = 'fake';
  stopped = false;
  constructor(public id = `t${Math.random().toString(36).slice(2, 7)}`) {}
  stop() {
    this.stopped = true;
    this.readyState = 'ended';
  }
  getSettings() {
    return {};
  }
  getConstraints() {
    return {};
  }
}

export class FakeStream {
  active = true;
  constructor(public tracks: FakeTrack[] = [new FakeTrack()], public id = `s${Math.random().toString(36).slice(2, 7)}`) {}
  getAudioTracks() {
    return this.tracks;
  }
  getVideoTracks() {
    return [];
  }
  getTracks() {
    return this.tracks;
  }
}

export class FakePeerConnection {
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  iceGatheringState: RTCIceGatheringState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  added: RTCIceCandidateInit[] = [];
  senders: Array<{ track: unknown; replaceTrack: (t: unknown) => Promise<void> }> = [];
  closed = false;
  failOffer = false;
  onnegotiationneeded: (() => void) | null = null;
  onicecandidate: ((e: { candidate: unknown }) => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onicecandidateerror: unknown = null;
  onicegatheringstatechange: (() => void) | null = null;
  onsignalingstatechange: (() => void) | null = null;
  constructor(public config: RTCConfiguration) {}
  addTrack(track: unknown) {
    const sender = { track, replaceTrack: async (t: unknown) => void (sender.track = t) };
    this.senders.push(sender);
    queueMicrotask(() => this.onnegotiationneeded?.());
    return sender;
  }
  transceivers: Array<{ kind: string; direction: string; mid: string | null; sender: { track: unknown; replaceTrack: (t: unknown) => Promise<void> } }> = [];
  /** Like the engine: an own offer takes every line; an answer leaves an own added line out. */
  getTransceivers() {
    return this.transceivers;
  }
  /** Like the engine: a new line, and every change of its direction, asks for a negotiation. */
  addTransceiver(kind: string, init: { direction?: string } = {}) {
    const negotiate = () => queueMicrotask(() => this.onnegotiationneeded?.());
    const sender = { track: null as unknown, replaceTrack: async (t: unknown) => void (sender.track = t) };
    let direction = init.direction ?? 'sendrecv';
    const t = {
      kind,
      sender,
      mid: null as string | null,
      get direction() {
        return direction;
      },
      set direction(d: string) {
        if (d !== direction) negotiate();
        direction = d;
      },
    };
    this.transceivers.push(t);
    negotiate();
    return t;
  }
  async setLocalDescription() {
    if (this.failOffer) throw new Error('no offer');
    if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: 'v=0\r\na=ice-pwd:secret\r\n' };
      this.signalingState = 'stable';
    } else {
      this.localDescription = { type: 'offer', sdp: 'v=0\r\nm=audio 9 UDP 111\r\n' };
      this.transceivers.forEach((t, i) => (t.mid ??= String(i)));
      this.signalingState = 'have-local-offer';
    }
  }
  /** While set, applying a remote description waits for this promise (a busy engine). */
  remoteDescriptionGate: Promise<void> | null = null;
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (this.remoteDescriptionGate) await this.remoteDescriptionGate;
    this.remoteDescription = d;
    // The engine rolls a pending local offer back when the polite side takes the remote one.
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  /** Candidates the engine refuses (those of a description rolled back). */
  refuseCandidate: (c: RTCIceCandidateInit) => boolean = () => false;
  async addIceCandidate(c: RTCIceCandidateInit) {
    if (this.refuseCandidate(c)) throw new Error('the candidate matches no description');
    this.added.push(c);
  }
  close() {
    this.closed = true;
  }
  /** Moves the connection to a state and tells the handlers. */
  set(state: RTCPeerConnectionState, ice?: RTCIceConnectionState) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
    if (ice) {
      this.iceConnectionState = ice;
      this.oniceconnectionstatechange?.();
    }
  }
}

export class FakeAudioElement {
  muted = false;
  volume = 1;
  autoplay = true;
  controls = false;
  paused = true;
  readyState = 0;
  networkState = 0;
  srcObject: unknown = null;
  removed = false;
  attrs: Record<string, string> = {};
  async play() {
    if (this.removed) throw new Error('The play() request was interrupted because the media was removed from the document.');
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }
  remove() {
    this.removed = true;
  }
  setAttribute(k: string, v: string) {
    this.attrs[k] = v;
  }
}

export class FakeMixer implements PlaybackMixer {
  outputStream = new FakeStream() as unknown as MediaStream;
  contextState = 'running';
  boost = new Map<string, number>();
  mutedPeers = new Set<string>();
  master = 1;
  attached = new Map<string, string>();
  disposed = 0;
  requestResume() {}
  attachPeerStream(u: string, link: string) {
    this.attached.set(u, link);
  }
  setMasterVolume(f: number) {
    this.master = f;
  }
  setPeerBoostGain(u: string, f: number) {
    if (f === 0) this.boost.delete(u);
    else this.boost.set(u, f);
  }
  setPeerMuted(u: string, m: boolean) {
    if (m) this.mutedPeers.add(u);
    else this.mutedPeers.delete(u);
  }
  detachPeer(u: string) {
    this.attached.delete(u);
  }
  dispose() {
    this.disposed++;
  }
}

const quiet = { log() {}, info() {}, warn() {}, error() {} };

export function fakeMediaEnv(now: () => number = () => Date.now()) {
  const connections: FakePeerConnection[] = [];
  const elements: FakeAudioElement[] = [];
  const mixer = new FakeMixer();
  const env: Partial<MediaEnv> = {
    createPeerConnection: (c) => {
      const pc = new FakePeerConnection(c);
      connections.push(pc);
      return pc as unknown as RTCPeerConnection;
    },
    createAudioElement: () => {
      const el = new FakeAudioElement();
      elements.push(el);
      return el as unknown as HTMLAudioElement;
    },
    createMixer: () => mixer,
    newStream: (tracks) => new FakeStream(tracks as unknown as FakeTrack[]) as unknown as MediaStream,
    now,
    log: quiet,
    nextTask: () => Promise.resolve(),
  };
  return { env, connections, elements, mixer };
}
