// One voice broadcast on one client: the source keeps a link to every listener and sends one
// track; a listener answers the source's offer and plays what arrives. Only the source offers,
// so offers never collide, and only the source retries.
import { summarizeError } from '../room/diagnostics';
import { PeerRetries } from '../room/peerRetries';
import { CONNECTING_WATCHDOG_MS, DISCONNECTED_WATCHDOG_MS, browserMediaEnv, detachPeerHandlers, type MediaEnv, type VoiceRtcConfig } from '../room/rtcCommon';

export type BroadcastRole = 'source' | 'listener';
export type BroadcastPeerState = 'connecting' | 'connected' | 'retrying' | 'error' | 'idle';
export const BROADCAST_SIGNAL_TYPES = new Set(['voice_broadcast_offer', 'voice_broadcast_answer', 'voice_broadcast_ice', 'voice_broadcast_leave']);

export function broadcastPeerLinkId(sessionId: string, sourceUserId: string, listenerUserId: string): string {
  return `broadcast:${sessionId}:${sourceUserId}:${listenerUserId}`;
}

export interface BroadcastRuntimeOptions {
  currentUserId: string;
  sessionId: string;
  sourceUserId: string;
  role: BroadcastRole;
  fetchRtcConfig: () => Promise<VoiceRtcConfig>;
  sendSignal: (frame: Record<string, unknown>) => void;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  onPeerState: (sessionId: string, remoteUserId: string, state: BroadcastPeerState) => void;
  env?: Partial<Pick<MediaEnv, 'createPeerConnection' | 'createAudioElement' | 'newStream' | 'now' | 'log'>>;
}

interface VoiceBroadcastPeer {
  remoteUserId: string;
  peerLinkId: string;
  connection: RTCPeerConnection;
  sender: RTCRtpSender | null;
  pendingIce: RTCIceCandidateInit[];
  audioElement: HTMLAudioElement | null;
  hasRemoteDescription: boolean;
}

const ERRORS = new Set(['description error', 'peer retry exhausted', 'peer retry create error']);
const WARNINGS = new Set(['remote ice error', 'ice candidate error', 'peer watchdog timeout', 'peer retry scheduled']);

export class VoiceBroadcastRuntime {
  private readonly env: Pick<MediaEnv, 'createPeerConnection' | 'createAudioElement' | 'newStream' | 'now' | 'log'>;
  private readonly peers = new Map<string, VoiceBroadcastPeer>();
  private readonly creating = new Map<string, Promise<VoiceBroadcastPeer>>();
  intendedListeners = new Set<string>();
  private readonly retries = new PeerRetries({
    wanted: (id) => this.o.role === 'source' && !this.closed && this.intendedListeners.has(id),
    connection: (id) => this.peers.get(id)?.connection,
    now: () => this.env.now(),
    log: (event, data) => this.log(event, data),
    emitPeerState: (id, state) => this.state(id, state),
    closePeer: (id, reason, sendLeave) => this.closePeer(id, reason, sendLeave),
    ensurePeer: (id) => this.ensurePeer(id),
    timeoutDetails: (pc) => ({ connectionState: pc.connectionState, iceConnectionState: pc.iceConnectionState }),
    errorDetail: summarizeError,
    logArmed: false,
  });
  private rtcConfigPromise: Promise<VoiceRtcConfig | null> | null = null;
  private localStream: MediaStream | null = null;
  private localTrack: MediaStreamTrack | null = null;
  private playbackVolumeFactor = 1;
  closed = false;

  constructor(private readonly o: BroadcastRuntimeOptions) {
    this.env = { ...browserMediaEnv(), ...(o.env ?? {}) };
    this.log('create runtime');
  }

  get role(): BroadcastRole {
    return this.o.role;
  }

  private log(message: string, details: Record<string, unknown> = {}): void {
    const data = { sessionId: this.o.sessionId, role: this.o.role, sourceUserId: this.o.sourceUserId, localUserId: this.o.currentUserId, ...details };
    const level = ERRORS.has(message) ? 'error' : WARNINGS.has(message) ? 'warn' : 'log';
    this.env.log[level]('[voice-broadcast-runtime]', message, data);
  }

  private state(userId: string, s: BroadcastPeerState): void {
    this.o.onPeerState(this.o.sessionId, userId, s);
  }

  setListeners(ids: string[]): void {
    if (this.o.role !== 'source' || this.closed) return;
    const next = new Set(ids.map((i) => String(i ?? '').trim()).filter((i) => i !== '' && i !== this.o.currentUserId));
    this.intendedListeners = next;
    for (const id of [...this.peers.keys()]) if (!next.has(id)) this.closePeer(id, 'listener-left-target', true);
    for (const id of next) void this.ensurePeer(id).catch(() => {});
  }

  updateLocalStream(stream: MediaStream | null): void {
    if (this.o.role !== 'source' || this.closed) return;
    this.localStream = stream;
    this.localTrack = stream?.getAudioTracks()[0] ?? null;
    this.log(this.localTrack ? 'source track ready' : 'source track missing', { trackId: this.localTrack?.id ?? null });
    for (const peer of this.peers.values()) this.attachLocalTrack(peer);
  }

  setPlaybackVolumePercent(percent: unknown): void {
    const n = typeof percent === 'number' && Number.isFinite(percent) ? Math.min(100, Math.max(0, Math.round(percent))) : 100;
    this.playbackVolumeFactor = n / 100;
    for (const peer of this.peers.values()) if (peer.audioElement) peer.audioElement.volume = this.playbackVolumeFactor;
  }

  hasPeer(userId: string): boolean {
    return this.peers.has(userId);
  }

  // ---- peers ------------------------------------------------------------------------------

  private ensureRtcConfig(): Promise<VoiceRtcConfig | null> {
    this.rtcConfigPromise ??= this.o.fetchRtcConfig().then(
      (c) => {
        this.log('rtc-config', { iceServers: c.ice_servers.length, ttlSeconds: c.ttl_seconds });
        return c;
      },
      (error) => {
        this.log('rtc-config error, direct attempt only', { error: summarizeError(error) });
        return null;
      },
    );
    return this.rtcConfigPromise;
  }

  private ensurePeer(userId: string): Promise<VoiceBroadcastPeer> {
    const existing = this.peers.get(userId);
    if (existing) return Promise.resolve(existing);
    const pending = this.creating.get(userId);
    if (pending) return pending;
    const made = this.createPeer(userId).finally(() => this.creating.delete(userId));
    this.creating.set(userId, made);
    return made;
  }

  private async createPeer(userId: string): Promise<VoiceBroadcastPeer> {
    const config = await this.ensureRtcConfig();
    if (this.closed) throw new Error('voice broadcast runtime is closed');
    const again = this.peers.get(userId);
    if (again) return again;
    const iceServers = (config?.ice_servers ?? []).map((s) => ({ urls: s.urls, ...(s.username ? { username: s.username } : {}), ...(s.credential ? { credential: s.credential } : {}) }));
    const connection = this.env.createPeerConnection({ iceServers });
    const listener = this.o.role === 'source' ? userId : this.o.currentUserId;
    const peer: VoiceBroadcastPeer = { remoteUserId: userId, peerLinkId: broadcastPeerLinkId(this.o.sessionId, this.o.sourceUserId, listener), connection, sender: null, pendingIce: [], audioElement: null, hasRemoteDescription: false };
    this.peers.set(userId, peer);
    this.state(userId, 'connecting');
    this.log('peer create', { remoteUserId: userId, peerLinkId: peer.peerLinkId });
    this.retries.schedulePeerWatchdog(userId, 'peer-create', CONNECTING_WATCHDOG_MS);
    this.installHandlers(peer);
    if (this.o.role === 'source') this.attachLocalTrack(peer);
    return peer;
  }

  private installHandlers(peer: VoiceBroadcastPeer): void {
    const pc = peer.connection;
    const id = peer.remoteUserId;
    const source = this.o.role === 'source';
    const live = () => this.peers.get(id) === peer && !this.closed;
    pc.onnegotiationneeded = () => {
      if (source && live()) void this.negotiate(peer);
    };
    pc.onicecandidate = (e) => {
      if (!live()) return;
      if (!e.candidate) {
        this.log('ice candidate complete', { remoteUserId: id });
        return;
      }
      const c = e.candidate;
      this.log('ice candidate local', { remoteUserId: id, type: c.type, protocol: c.protocol, address: c.address, port: c.port });
      this.send(peer, 'voice_broadcast_ice', { candidate: c.toJSON() });
    };
    pc.onicecandidateerror = (e) => {
      const ev = e as RTCPeerConnectionIceErrorEvent;
      if (live()) this.log('ice candidate error', { remoteUserId: id, address: ev.address, port: ev.port, url: ev.url, errorCode: ev.errorCode, errorText: ev.errorText });
    };
    pc.ontrack = (e) => {
      if (!source && live()) void this.playRemoteTrack(peer, e);
    };
    pc.onconnectionstatechange = () => {
      if (!live()) return;
      const s = pc.connectionState;
      this.log('connection state', { remoteUserId: id, state: s });
      if (s === 'connected') {
        this.retries.clearPeerWatchdog(id);
        this.retries.resetCount(id);
        this.state(id, 'connected');
      } else if (s === 'failed') {
        if (source) this.retries.retryPeer(id, 'connection-failed');
        else this.state(id, 'error');
      } else if (s === 'disconnected') {
        if (source) {
          this.state(id, 'retrying');
          this.retries.schedulePeerWatchdog(id, 'connection-disconnected', DISCONNECTED_WATCHDOG_MS);
        } else this.state(id, 'connecting');
      } else if (s === 'new' || s === 'connecting') {
        this.state(id, 'connecting');
        if (source) this.retries.schedulePeerWatchdog(id, `connection-${s}`, CONNECTING_WATCHDOG_MS);
      }
    };
    pc.oniceconnectionstatechange = () => {
      if (!live()) return;
      const s = pc.iceConnectionState;
      this.log('ice state', { remoteUserId: id, state: s });
      if (s === 'connected' || s === 'completed') {
        if (source) this.retries.clearPeerWatchdog(id);
      } else if (s === 'failed') {
        if (source) this.retries.retryPeer(id, 'ice-failed');
        else this.state(id, 'error');
      } else if (s === 'disconnected') {
        if (source) {
          this.state(id, 'retrying');
          this.retries.schedulePeerWatchdog(id, 'ice-disconnected', DISCONNECTED_WATCHDOG_MS);
        } else this.state(id, 'connecting');
      } else if ((s === 'new' || s === 'checking') && source) {
        this.retries.schedulePeerWatchdog(id, `ice-${s}`, CONNECTING_WATCHDOG_MS);
      }
    };
    pc.onicegatheringstatechange = () => live() && this.log('ice gathering state', { remoteUserId: id, state: pc.iceGatheringState });
    pc.onsignalingstatechange = () => live() && this.log('signaling state', { remoteUserId: id, state: pc.signalingState });
  }

  private async negotiate(peer: VoiceBroadcastPeer): Promise<void> {
    if (!this.localTrack) return;
    try {
      await peer.connection.setLocalDescription();
      const d = peer.connection.localDescription;
      if (d && this.peers.get(peer.remoteUserId) === peer) this.send(peer, 'voice_broadcast_offer', { description: { type: d.type, sdp: d.sdp } });
    } catch (error) {
      this.state(peer.remoteUserId, 'error');
      this.log('offer error', { remoteUserId: peer.remoteUserId, error: summarizeError(error) });
    }
  }

  private attachLocalTrack(peer: VoiceBroadcastPeer): void {
    if (!this.localTrack || !this.localStream) return;
    if (peer.sender) {
      void peer.sender.replaceTrack(this.localTrack).catch(() => {});
      return;
    }
    peer.sender = peer.connection.addTrack(this.localTrack, this.localStream);
  }

  private async handleRemoteDescription(peer: VoiceBroadcastPeer, d: RTCSessionDescriptionInit): Promise<void> {
    if ((this.o.role === 'source' && d.type === 'offer') || (this.o.role === 'listener' && d.type === 'answer')) return;
    await peer.connection.setRemoteDescription(d);
    peer.hasRemoteDescription = true;
    for (const c of peer.pendingIce.splice(0)) await peer.connection.addIceCandidate(c).catch((error) => this.log('remote ice error', { remoteUserId: peer.remoteUserId, error: summarizeError(error) }));
    this.log('description accepted', { remoteUserId: peer.remoteUserId, type: d.type });
    if (d.type === 'offer') {
      await peer.connection.setLocalDescription();
      const a = peer.connection.localDescription;
      if (a) this.send(peer, 'voice_broadcast_answer', { description: { type: a.type, sdp: a.sdp } });
    }
  }

  async handleSignalPayload(frame: Record<string, unknown>): Promise<boolean> {
    if (this.closed || String(frame.session_id ?? '') !== this.o.sessionId) return false;
    const target = frame.target_user_id === undefined || frame.target_user_id === null ? '' : String(frame.target_user_id).trim();
    if (target && target !== this.o.currentUserId) return false;
    const sourceId = frame.source_user_id === undefined || frame.source_user_id === null ? '' : String(frame.source_user_id).trim();
    if (sourceId && sourceId !== this.o.sourceUserId) return false;
    const sender = String(frame.sender_user_id ?? '').trim();
    if (!sender || sender === this.o.currentUserId) return true;
    if (this.o.role === 'listener' && sender !== this.o.sourceUserId) return false;
    if (this.o.role === 'source' && sender === this.o.sourceUserId) return false;
    this.log('signal receive', { type: frame.type, remoteUserId: sender });
    if (frame.type === 'voice_broadcast_leave') {
      this.closePeer(sender, typeof frame.reason === 'string' && frame.reason ? frame.reason : 'remote-leave', false);
      return true;
    }
    let peer: VoiceBroadcastPeer;
    try {
      peer = await this.ensurePeer(sender);
    } catch {
      return true;
    }
    if ((frame.type === 'voice_broadcast_offer' || frame.type === 'voice_broadcast_answer') && frame.description && typeof frame.description === 'object') {
      try {
        await this.handleRemoteDescription(peer, frame.description as RTCSessionDescriptionInit);
      } catch (error) {
        this.log('description error', { remoteUserId: sender, error: summarizeError(error) });
        if (this.o.role === 'source') this.retries.retryPeer(sender, 'description-error');
        else this.state(sender, 'error');
      }
    } else if (frame.type === 'voice_broadcast_ice' && frame.candidate && typeof frame.candidate === 'object') {
      const c = frame.candidate as RTCIceCandidateInit;
      if (!peer.hasRemoteDescription) peer.pendingIce.push(c);
      else await peer.connection.addIceCandidate(c).catch((error) => this.log('remote ice error', { remoteUserId: sender, error: summarizeError(error) }));
    }
    return true;
  }

  private async playRemoteTrack(peer: VoiceBroadcastPeer, e: RTCTrackEvent): Promise<void> {
    try {
      const stream = e.streams?.[0] ?? this.env.newStream([e.track]);
      if (!peer.audioElement) {
        const el = this.env.createAudioElement();
        el.autoplay = true;
        el.controls = false;
        el.muted = false;
        el.setAttribute?.('data-voice-broadcast', this.o.sessionId);
        peer.audioElement = el;
      }
      const el = peer.audioElement;
      el.volume = Math.min(1, Math.max(0, this.playbackVolumeFactor));
      if (el.srcObject !== stream) el.srcObject = stream;
      if (typeof document !== 'undefined' && !el.isConnected) document.body.appendChild(el);
      await this.o.applyRemoteOutput(el);
      await el.play();
      this.log('remote playback start', { remoteUserId: peer.remoteUserId, trackId: e.track.id });
    } catch (error) {
      if (this.closed) return;
      this.state(peer.remoteUserId, 'error');
      this.log('remote playback error', { remoteUserId: peer.remoteUserId, error: summarizeError(error) });
    }
  }

  // ---- closing ------------------------------------------------------------------------------

  private send(peer: VoiceBroadcastPeer, type: string, extra: Record<string, unknown>): void {
    this.log('signal send', { type, remoteUserId: peer.remoteUserId });
    this.o.sendSignal({ type, session_id: this.o.sessionId, source_user_id: this.o.sourceUserId, target_user_id: peer.remoteUserId, peer_link_id: peer.peerLinkId, ...extra });
  }

  private closePeer(userId: string, reason: string, sendLeave: boolean): void {
    const peer = this.peers.get(userId);
    if (!peer) return;
    this.peers.delete(userId);
    this.retries.clearPeerWatchdog(userId);
    this.retries.clearPeerRetryStart(userId);
    if (sendLeave) this.send(peer, 'voice_broadcast_leave', { reason });
    detachPeerHandlers(peer.connection);
    try {
      peer.connection.close();
    } catch {
      /* already closed */
    }
    if (peer.audioElement) {
      peer.audioElement.pause();
      peer.audioElement.srcObject = null;
      peer.audioElement.remove();
      peer.audioElement = null;
    }
    this.state(userId, 'idle');
    this.log('peer close', { remoteUserId: userId, reason });
  }

  closeAll(reason = 'local-close', sendLeave = true): void {
    if (this.closed) return;
    this.closed = true;
    this.log('close runtime', { reason, sendLeave });
    for (const id of [...this.peers.keys()]) this.closePeer(id, reason, sendLeave);
    this.retries.clearAll();
    this.intendedListeners = new Set();
  }
}
