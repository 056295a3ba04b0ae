// The peer mesh of one voice session: a WebRTC link to every listed member, perfect negotiation
// (one polite side per pair), watchdogs and bounded retries, and two playback layers per peer.
import { VoiceRoomDiagnostics, summarizeIceCandidate, summarizeIceConfig, summarizeMediaStream, summarizeMediaTrack, summarizePeerConnection, summarizeSessionDescription } from './diagnostics';
import { PeerPlayback } from './peerPlayback';
import { PeerRetries } from './peerRetries';
import { FIRST_OFFER_GRACE_MS, inArrivalOrder } from '$lib/rtcNegotiation';
import {
  CONNECTING_WATCHDOG_MS,
  DISCONNECTED_WATCHDOG_MS,
  MAX_PENDING_ICE,
  browserMediaEnv,
  detachPeerHandlers,
  voicePeerLinkId,
  type MediaEnv,
  type RemoteStreamClosed,
  type RemoteStreamRecord,
  type VoicePeerLinkState,
  type VoiceRtcConfig,
} from './rtcCommon';

export * from './rtcCommon';

export interface P2pOptions {
  currentUserId: string;
  elementId: number;
  voiceSessionId: string;
  apiUrl: string;
  fetchRtcConfig: () => Promise<VoiceRtcConfig>;
  sendSignal: (frame: Record<string, unknown>) => void;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  onPeerState: (userId: string, state: VoicePeerLinkState) => void;
  onRemoteStream?: (record: RemoteStreamRecord) => void;
  onRemoteStreamClosed?: (record: RemoteStreamClosed) => void;
  env?: Partial<MediaEnv>;
}

interface VoicePeerLink {
  remoteUserId: string;
  peerLinkId: string;
  polite: boolean;
  connection: RTCPeerConnection;
  sender: RTCRtpSender | null;
  /** The receive-only audio line of a link made while the own microphone could not be opened. */
  listenTransceiver: RTCRtpTransceiver | null;
  makingOffer: boolean;
  ignoreOffer: boolean;
  /** The polite side's own first offer waits for the other side's (see FIRST_OFFER_GRACE_MS). */
  holdOffer: ReturnType<typeof setTimeout> | null;
  offerHeld: boolean;
  pendingIce: RTCIceCandidateInit[];
  audioElement: HTMLAudioElement | null;
  remoteStream: MediaStream | null;
  remoteTrack: MediaStreamTrack | null;
  remoteSessionId: string;
}

const Level = { error: 'error', warn: 'warn', info: 'info' } as const;
const ERROR_EVENTS = new Set(['peer create error', 'signal peer unavailable', 'offer error', 'remote playback error', 'peer retry exhausted', 'peer retry create error']);
const WARN_EVENTS = new Set(['rtc-config error, direct attempt only', 'ice candidate error', 'peer boost layer unavailable', 'peer watchdog timeout', 'peer retry scheduled']);

export class VoiceRoomP2pManager {
  private readonly env: MediaEnv;
  private readonly peers = new Map<string, VoicePeerLink>();
  private readonly peerCreatePromises = new Map<string, Promise<VoicePeerLink>>();
  intendedPeers = new Set<string>();
  private readonly retries = new PeerRetries({
    wanted: (id) => this.intendedPeers.has(id) && !this.closed,
    connection: (id) => this.peers.get(id)?.connection,
    now: () => this.env.now(),
    log: (event, data) => this.log(event, data),
    emitPeerState: (id, state) => this.emitPeerState(id, state),
    closePeer: (id, reason, sendLeave) => this.closePeer(id, reason, sendLeave),
    ensurePeer: (id) => this.ensurePeer(id),
    timeoutDetails: (pc) => ({ connection: summarizePeerConnection(pc) }),
    errorDetail: (error) => String((error as Error)?.message ?? error),
    logArmed: true,
  });
  private rtcConfigPromise: Promise<VoiceRtcConfig | null> | null = null;
  private readonly takeInOrder = inArrivalOrder((frame: Record<string, unknown>) => this.takeSignal(frame));
  private localStream: MediaStream | null = null;
  private localTrack: MediaStreamTrack | null = null;
  closed = false;
  private muted = false;
  private readonly playback: PeerPlayback;
  readonly diagnosticLog: VoiceRoomDiagnostics;

  constructor(private readonly o: P2pOptions) {
    this.env = { ...browserMediaEnv(), ...(o.env ?? {}) };
    const ids = { elementId: String(o.elementId), localUserId: o.currentUserId, voiceSessionId: o.voiceSessionId };
    this.playback = new PeerPlayback({
      env: this.env,
      mixer: this.env.createMixer({ ...ids, log: this.env.log }),
      applyRemoteOutput: (el) => o.applyRemoteOutput(el),
      peer: (id) => this.peers.get(id),
      peers: () => this.peers.values(),
      log: (event, data) => this.log(event, data),
    });
    this.diagnosticLog = new VoiceRoomDiagnostics(
      { transport: 'p2p', runtime: 'VoiceRoomP2pManager', elementId: String(o.elementId), currentUserId: o.currentUserId, voiceSessionId: o.voiceSessionId, apiUrl: o.apiUrl },
      this.env.log,
    );
    this.log('enter room', { apiUrl: o.apiUrl });
  }

  get elementId(): number {
    return this.o.elementId;
  }

  private log(event: string, data: Record<string, unknown> = {}): void {
    const level = ERROR_EVENTS.has(event) ? Level.error : WARN_EVENTS.has(event) ? Level.warn : Level.info;
    const record = { elementId: this.o.elementId, localUserId: this.o.currentUserId, voiceSessionId: this.o.voiceSessionId, ...data };
    const out = level === 'error' ? this.env.log.error : level === 'warn' ? this.env.log.warn : this.env.log.log;
    out.call(this.env.log, '[voice-room-p2p]', event, record);
    this.diagnosticLog.record(level, event, record);
  }

  private emitPeerState(userId: string, state: VoicePeerLinkState): void {
    this.o.onPeerState(userId, state);
  }

  // ---- peers -------------------------------------------------------------------------------

  setPeers(userIds: string[], reason = 'set-peers'): void {
    if (this.closed) return;
    const next = new Set(userIds.map((u) => String(u ?? '').trim()).filter((u) => u && u !== this.o.currentUserId));
    this.intendedPeers = next;
    this.log('set peers', { reason, requestedPeers: [...next].sort(), currentPeers: [...this.peers.keys()].sort() });
    for (const id of [...this.peers.keys()]) {
      if (next.has(id)) continue;
      this.retries.clearPeerWatchdog(id);
      this.retries.clearPeerRetryStart(id);
      this.retries.resetCount(id);
      this.closePeer(id, 'peer-left-room', true);
    }
    for (const id of next) {
      this.ensurePeer(id).catch((error) => {
        if (this.closed) return;
        this.emitPeerState(id, 'error');
        this.log('peer create error', { remoteUserId: id, peerLinkId: this.linkId(id), error: String(error?.message ?? error) });
      });
    }
  }

  forcePeerResync(userIds: string[], reason = 'force-peer-resync'): void {
    this.log('force peer resync', { reason });
    this.setPeers(userIds, reason);
  }

  hasPeerForUser(userId: string): boolean {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return false;
    return this.peers.has(id) || this.peerCreatePromises.has(id);
  }

  private linkId(userId: string): string {
    return voicePeerLinkId(this.o.elementId, this.o.currentUserId, userId);
  }

  private ensurePeer(userId: string): Promise<VoicePeerLink> {
    const existing = this.peers.get(userId);
    if (existing) return Promise.resolve(existing);
    const pending = this.peerCreatePromises.get(userId);
    if (pending) {
      this.log('peer create join pending', { remoteUserId: userId });
      return pending;
    }
    const p = this.createPeer(userId);
    this.peerCreatePromises.set(userId, p);
    const forget = () => {
      if (this.peerCreatePromises.get(userId) === p) this.peerCreatePromises.delete(userId);
    };
    p.then(forget, forget);
    return p;
  }

  private ensureRtcConfig(): Promise<VoiceRtcConfig | null> {
    if (!this.rtcConfigPromise) {
      this.rtcConfigPromise = this.o.fetchRtcConfig().then(
        (config) => {
          const n = config.ice_servers.length;
          this.log('rtc-config', { iceServers: n, ttlSeconds: config.ttl_seconds, directAttempt: n === 0, config: summarizeIceConfig(config) });
          if (n === 0) this.log('rtc-config empty, direct attempt only');
          return config;
        },
        (error) => {
          this.log('rtc-config error, direct attempt only', { error: String(error?.message ?? error) });
          return null;
        },
      );
    }
    return this.rtcConfigPromise;
  }

  private async createPeer(userId: string): Promise<VoicePeerLink> {
    const config = await this.ensureRtcConfig();
    // One link per task: joining a room of a hundred would otherwise build every connection in
    // the task the ICE answer came in, and the room's panel would wait for all of them.
    await this.env.nextTask();
    if (this.closed) throw new Error('voice room p2p manager is closed');
    const existing = this.peers.get(userId);
    if (existing) return existing;
    const iceServers: RTCIceServer[] = (config?.ice_servers ?? []).map((s) => {
      const server: RTCIceServer = { urls: s.urls };
      if (s.username) server.username = s.username;
      if (s.credential) server.credential = s.credential;
      return server;
    });
    const link: VoicePeerLink = {
      remoteUserId: userId,
      peerLinkId: this.linkId(userId),
      polite: this.o.currentUserId.localeCompare(userId) > 0,
      connection: this.env.createPeerConnection({ iceServers }),
      sender: null,
      listenTransceiver: null,
      makingOffer: false,
      ignoreOffer: false,
      holdOffer: null,
      offerHeld: false,
      pendingIce: [],
      audioElement: null,
      remoteStream: null,
      remoteTrack: null,
      remoteSessionId: '',
    };
    if (link.polite) {
      link.holdOffer = setTimeout(() => {
        link.holdOffer = null;
        const pc = link.connection;
        if (link.offerHeld && this.peers.get(userId) === link && !this.closed && pc.signalingState === 'stable' && !pc.remoteDescription) {
          this.log('first offer not received, offering', { remoteUserId: userId });
          void this.negotiate(link);
        }
      }, FIRST_OFFER_GRACE_MS);
    }
    this.peers.set(userId, link);
    this.emitPeerState(userId, 'connecting');
    this.log('peer create', { remoteUserId: userId, peerLinkId: link.peerLinkId, polite: link.polite });
    this.retries.schedulePeerWatchdog(userId, 'peer-create', CONNECTING_WATCHDOG_MS);
    this.installHandlers(link);
    this.attachLocalTrack(link);
    // Without a microphone nothing would start the negotiation, and a pair of such members would
    // never link: a receive-only audio line asks for the others' voices.
    if (!link.sender) {
      link.listenTransceiver = link.connection.addTransceiver('audio', { direction: 'recvonly' });
      this.log('listen-only link', { remoteUserId: userId });
    }
    return link;
  }

  private installHandlers(link: VoicePeerLink): void {
    const pc = link.connection;
    const id = link.remoteUserId;
    const current = () => this.peers.get(id) === link && !this.closed;
    pc.onnegotiationneeded = () => {
      if (!current()) return;
      if (link.holdOffer !== null) {
        link.offerHeld = true;
        return;
      }
      void this.negotiate(link);
    };
    pc.onicecandidate = (event) => {
      if (!current()) return;
      const c = event.candidate;
      this.log(c ? 'ice candidate local' : 'ice candidate complete', { candidate: summarizeIceCandidate(c?.toJSON?.() ?? c), connection: summarizePeerConnection(pc) });
      if (c) this.sendPeerSignal(link, 'voice_rtc_ice', { candidate: c.toJSON ? c.toJSON() : c });
    };
    pc.ontrack = (event) => {
      if (current()) void this.handleRemoteTrack(link, event);
    };
    pc.onconnectionstatechange = () => {
      if (!current()) return;
      const s = pc.connectionState;
      this.log('connection state', { remoteUserId: id, state: s, connection: summarizePeerConnection(pc) });
      if (s === 'connected') {
        this.retries.clearPeerWatchdog(id);
        this.retries.resetCount(id);
        this.emitPeerState(id, 'connected');
        this.playback.mixer.requestResume('connected');
      } else if (s === 'failed') this.retries.retryPeer(id, 'connection-failed');
      else if (s === 'disconnected') {
        this.emitPeerState(id, 'retrying');
        this.retries.schedulePeerWatchdog(id, 'connection-disconnected', DISCONNECTED_WATCHDOG_MS);
      } else if (s === 'connecting' || s === 'new') {
        this.emitPeerState(id, 'connecting');
        this.retries.schedulePeerWatchdog(id, `connection-${s}`, CONNECTING_WATCHDOG_MS);
      }
    };
    pc.oniceconnectionstatechange = () => {
      if (!current()) return;
      const s = pc.iceConnectionState;
      this.log('ice state', { remoteUserId: id, state: s });
      if (s === 'connected' || s === 'completed') this.retries.clearPeerWatchdog(id);
      else if (s === 'failed') this.retries.retryPeer(id, 'ice-failed');
      else if (s === 'disconnected') {
        this.emitPeerState(id, 'retrying');
        this.retries.schedulePeerWatchdog(id, 'ice-disconnected', DISCONNECTED_WATCHDOG_MS);
      } else if (s === 'checking' || s === 'new') this.retries.schedulePeerWatchdog(id, `ice-${s}`, CONNECTING_WATCHDOG_MS);
    };
    (pc as RTCPeerConnection & { onicecandidateerror: unknown }).onicecandidateerror = (event: Event) => {
      const e = event as Event & { address?: string; port?: number; url?: string; errorCode?: number; errorText?: string };
      this.log('ice candidate error', { address: e.address, port: e.port, url: e.url, errorCode: e.errorCode, errorText: e.errorText, connection: summarizePeerConnection(pc) });
    };
    pc.onicegatheringstatechange = () => this.log('ice gathering state', { remoteUserId: id, state: pc.iceGatheringState });
    pc.onsignalingstatechange = () => this.log('signaling state', { remoteUserId: id, state: pc.signalingState });
  }

  private async negotiate(link: VoicePeerLink): Promise<void> {
    link.makingOffer = true;
    try {
      await link.connection.setLocalDescription();
      const d = link.connection.localDescription;
      if (d && this.peers.get(link.remoteUserId) === link) {
        this.log('local description ready', { remoteUserId: link.remoteUserId, description: summarizeSessionDescription(d) });
        this.sendPeerSignal(link, 'voice_rtc_offer', { description: d.toJSON ? d.toJSON() : { type: d.type, sdp: d.sdp } });
      }
    } catch (error) {
      this.emitPeerState(link.remoteUserId, 'error');
      this.log('offer error', { remoteUserId: link.remoteUserId, error: String((error as Error)?.message ?? error) });
    } finally {
      link.makingOffer = false;
    }
  }

  private async handleRemoteDescription(link: VoicePeerLink, description: RTCSessionDescriptionInit): Promise<void> {
    const pc = link.connection;
    const offer = description.type === 'offer';
    const collision = offer && (link.makingOffer || pc.signalingState !== 'stable');
    link.ignoreOffer = !link.polite && collision;
    if (link.ignoreOffer) {
      this.log('offer collision ignored', { remoteUserId: link.remoteUserId });
      return;
    }
    if (offer) this.releaseOfferHold(link);
    await pc.setRemoteDescription(description);
    await this.flushPendingIce(link);
    this.log('description accepted', { remoteUserId: link.remoteUserId, type: description.type });
    if (offer) {
      await pc.setLocalDescription();
      const d = pc.localDescription;
      this.log('local answer ready', { remoteUserId: link.remoteUserId, description: summarizeSessionDescription(d) });
      if (d) this.sendPeerSignal(link, 'voice_rtc_answer', { description: d.toJSON ? d.toJSON() : { type: d.type, sdp: d.sdp } });
      // The engine asks only once: a held request whose line the answer did not take (a
      // receive-only line of its own) is made now.
      if (link.offerHeld) {
        link.offerHeld = false;
        if (this.peers.get(link.remoteUserId) === link && pc.signalingState === 'stable' && (pc.getTransceivers?.() ?? []).some((t) => t.mid === null && !(t as { stopped?: boolean }).stopped)) void this.negotiate(link);
      }
    }
  }

  /** The other side offered first: an offer still needed is asked for again once stable. */
  private releaseOfferHold(link: VoicePeerLink): void {
    if (link.holdOffer !== null) clearTimeout(link.holdOffer);
    link.holdOffer = null;
  }

  private async handleRemoteIce(link: VoicePeerLink, candidate: RTCIceCandidateInit): Promise<void> {
    if (!link.connection.remoteDescription) {
      link.pendingIce.push(candidate);
      if (link.pendingIce.length > MAX_PENDING_ICE) link.pendingIce.splice(0, link.pendingIce.length - MAX_PENDING_ICE);
      this.log('ice queued', { remoteUserId: link.remoteUserId, pendingIceCount: link.pendingIce.length });
      return;
    }
    try {
      await link.connection.addIceCandidate(candidate);
    } catch (error) {
      if (link.ignoreOffer) return;
      throw error;
    }
    this.log('ice accepted', { remoteUserId: link.remoteUserId });
  }

  private async flushPendingIce(link: VoicePeerLink): Promise<void> {
    const queued = link.pendingIce.splice(0);
    let stale = 0;
    // The polite side of a collision sends candidates of the offer it then rolled back; they
    // queue here before its answer and no longer match it. Each is taken on its own, so that
    // one of those does not take the valid candidates behind it along (the link would then wait
    // for the watchdog).
    for (const c of queued) {
      try {
        await link.connection.addIceCandidate(c);
      } catch {
        stale++;
      }
    }
    if (queued.length) this.log('ice queue flushed', { remoteUserId: link.remoteUserId, count: queued.length, stale });
  }

  /**
   * Answers false when the frame is not this mesh's to take now: another element or target, or a
   * sender who is not a listed member (the caller keeps that until the member list is fresh).
   */
  handleSignalPayload(frame: Record<string, unknown>): Promise<boolean> {
    return this.takeInOrder(frame);
  }

  private async takeSignal(frame: Record<string, unknown>): Promise<boolean> {
    if (this.closed || Number(frame.element_id) !== this.o.elementId) return false;
    const target = String(frame.target_user_id ?? '').trim();
    if (target && target !== this.o.currentUserId) return false;
    const sender = String(frame.sender_user_id ?? '').trim();
    if (!sender || sender === this.o.currentUserId) return true;
    const type = String(frame.type);
    const description = frame.description as RTCSessionDescriptionInit | undefined;
    const candidate = frame.candidate as RTCIceCandidateInit | undefined;
    this.log('signal receive', {
      type,
      remoteUserId: sender,
      peerLinkId: frame.peer_link_id,
      reason: frame.reason,
      descriptionBytes: description ? JSON.stringify(description).length : 0,
      candidateBytes: candidate ? JSON.stringify(candidate).length : 0,
      description: description ? summarizeSessionDescription(description) : null,
      candidate: candidate ? summarizeIceCandidate(candidate) : null,
    });
    if (type === 'voice_rtc_leave') {
      this.closePeer(sender, typeof frame.reason === 'string' && frame.reason ? frame.reason : 'remote-leave', false);
      return true;
    }
    if (!this.intendedPeers.has(sender)) return false;
    // A member whose page rebuilt its mesh (after a socket loss) offers from a new voice session;
    // the old link's transport is gone, so it is replaced instead of renegotiated.
    const session = typeof frame.voice_session_id === 'string' ? frame.voice_session_id : '';
    const old = this.peers.get(sender);
    if (old && session && old.remoteSessionId && old.remoteSessionId !== session && type === 'voice_rtc_offer') {
      this.closePeer(sender, 'remote-session-changed', false);
    }
    let link: VoicePeerLink;
    try {
      link = await this.ensurePeer(sender);
    } catch (error) {
      this.emitPeerState(sender, 'error');
      this.log('signal peer unavailable', { remoteUserId: sender, error: String((error as Error)?.message ?? error) });
      return false;
    }
    if (session) link.remoteSessionId = session;
    if ((type === 'voice_rtc_offer' || type === 'voice_rtc_answer') && description) await this.handleRemoteDescription(link, description);
    else if (type === 'voice_rtc_ice' && candidate) await this.handleRemoteIce(link, candidate);
    return true;
  }

  // ---- local track -------------------------------------------------------------------------

  private attachLocalTrack(link: VoicePeerLink): void {
    if (!this.localTrack || !this.localStream) {
      this.log('attach local track skipped', { remoteUserId: link.remoteUserId, hasLocalTrack: Boolean(this.localTrack), hasLocalStream: Boolean(this.localStream) });
      return;
    }
    if (link.sender) {
      void link.sender.replaceTrack(this.localTrack).catch(() => {});
      this.log('replace local track', { remoteUserId: link.remoteUserId });
    } else if (link.listenTransceiver) {
      // The microphone opened later: the receive-only line starts sending (a renegotiation).
      const t = link.listenTransceiver;
      link.sender = t.sender;
      (t.sender as RTCRtpSender & { setStreams?: (...s: MediaStream[]) => void }).setStreams?.(this.localStream);
      void t.sender.replaceTrack(this.localTrack).catch(() => {});
      t.direction = 'sendrecv';
      this.log('add local track to listen-only link', { remoteUserId: link.remoteUserId });
    } else {
      link.sender = link.connection.addTrack(this.localTrack, this.localStream);
      this.log('add local track', { remoteUserId: link.remoteUserId });
    }
  }

  updateLocalStream(stream: MediaStream | null): void {
    if (this.closed) return;
    this.localStream = stream;
    this.localTrack = stream?.getAudioTracks()[0] ?? null;
    if (this.localTrack) {
      this.localTrack.enabled = !this.muted;
      this.log('capture track ready', { track: summarizeMediaTrack(this.localTrack), stream: summarizeMediaStream(stream) });
    } else this.log('capture track missing');
    for (const link of this.peers.values()) this.attachLocalTrack(link);
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    if (this.localTrack) this.localTrack.enabled = !muted;
    this.log(muted ? 'mute' : 'unmute');
  }

  // ---- playback ----------------------------------------------------------------------------

  private async handleRemoteTrack(link: VoicePeerLink, event: RTCTrackEvent): Promise<void> {
    const id = link.remoteUserId;
    try {
      const stream = event.streams?.[0] ?? this.env.newStream([event.track]);
      link.remoteStream = stream;
      link.remoteTrack = event.track;
      this.o.onRemoteStream?.({ elementId: this.o.elementId, remoteUserId: id, peerLinkId: link.peerLinkId, stream, track: event.track });
      await this.playback.play(link, stream, event.track);
      this.log('remote playback start', { remoteUserId: id, mode: 'direct-plus-boost', mixerState: this.playback.mixer.contextState });
    } catch (error) {
      // A link closed meanwhile took its element with it; its member may have a new link.
      if (this.closed || this.peers.get(id) !== link) return;
      this.emitPeerState(id, 'error');
      this.log('remote playback error', { remoteUserId: id, error: String((error as Error)?.message ?? error) });
    }
  }

  setPlaybackVolumePercent(percent: unknown): void {
    this.playback.setVolumePercent(percent);
  }

  setPlaybackVolumeFactor(factor: unknown): void {
    this.playback.setVolumeFactor(factor);
  }

  setPeerPlaybackMuted(userId: string, muted: boolean): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    this.playback.setPeerMuted(id, muted);
  }

  setPeerPlaybackVolumeOffset(userId: string, offset: unknown): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    this.playback.setPeerVolumeOffset(id, offset);
  }

  setPeerPlaybackGainFactor(userId: string, factor: unknown): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    this.playback.setPeerGainFactor(id, factor);
  }

  getRemoteStreams(): RemoteStreamRecord[] {
    const out: RemoteStreamRecord[] = [];
    for (const l of this.peers.values()) {
      if (l.remoteStream && l.remoteTrack) out.push({ elementId: this.o.elementId, remoteUserId: l.remoteUserId, peerLinkId: l.peerLinkId, stream: l.remoteStream, track: l.remoteTrack });
    }
    return out;
  }

  // ---- closing -----------------------------------------------------------------------------

  private sendPeerSignal(link: VoicePeerLink, type: string, extra: Record<string, unknown>): void {
    const description = extra.description;
    const candidate = extra.candidate;
    this.log('signal send', {
      type,
      remoteUserId: link.remoteUserId,
      peerLinkId: link.peerLinkId,
      reason: extra.reason,
      descriptionBytes: description ? JSON.stringify(description).length : 0,
      candidateBytes: candidate ? JSON.stringify(candidate).length : 0,
      description: description ? summarizeSessionDescription(description) : null,
      candidate: candidate ? summarizeIceCandidate(candidate) : null,
    });
    this.o.sendSignal({
      type,
      element_id: this.o.elementId,
      target_user_id: link.remoteUserId,
      voice_session_id: this.o.voiceSessionId,
      peer_link_id: link.peerLinkId,
      ...extra,
    });
  }

  private closePeer(userId: string, reason: string, sendLeave: boolean): void {
    const link = this.peers.get(userId);
    if (!link) return;
    this.retries.clearPeerWatchdog(userId);
    this.retries.clearPeerRetryStart(userId);
    this.peers.delete(userId);
    this.releaseOfferHold(link);
    if (sendLeave) this.sendPeerSignal(link, 'voice_rtc_leave', { reason });
    detachPeerHandlers(link.connection);
    try {
      link.connection.close();
    } catch {
      /* already closed */
    }
    if (link.remoteStream || link.remoteTrack) {
      this.o.onRemoteStreamClosed?.({ elementId: this.o.elementId, remoteUserId: userId, peerLinkId: link.peerLinkId });
      link.remoteStream = null;
      link.remoteTrack = null;
    }
    this.playback.release(link, reason);
    this.emitPeerState(userId, 'idle');
    this.log('peer close', { remoteUserId: userId, reason });
  }

  closeAll(reason = 'local-close', sendLeave = true): void {
    if (this.closed) return;
    this.closed = true;
    this.log('leave room', { reason, sendLeave });
    this.retries.clearAll();
    this.intendedPeers = new Set();
    for (const id of [...this.peers.keys()]) this.closePeer(id, reason, sendLeave);
    this.playback.dispose(reason);
    this.diagnosticLog.closeAndExport(reason);
  }
}
