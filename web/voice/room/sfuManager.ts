// The SFU voice session of one voice element: token, room join, the member's one published
// microphone track and every other member's audio in the two playback layers. Failures become a
// user text for the session, which leaves the room; the SFU client library stays behind a port.
import { VoiceRoomDiagnostics, summarizeAudioElement, summarizeError, summarizeMediaStream, summarizeMediaTrack } from './diagnostics';
import { browserMediaEnv, type MediaEnv, type PlaybackMixer, type RemoteStreamClosed, type RemoteStreamRecord, type VoicePeerLinkState } from './rtcCommon';
import { PeerPlaybackSettings, peerGainFactorFromOffset, volumeFactorFromPercent } from './peerVolume';
import type { SfuParticipant, SfuPublication, SfuRoomPort, SfuTrack } from './sfuPort';
import { SFU_UNAVAILABLE, VoiceRoomSfuError, pageContext, sfuEndpointSummary, type Diag, type VoiceSfuTokenResponse } from './sfuToken';

export type { SfuParticipant, SfuPublication, SfuRoomPort, SfuTrack } from './sfuPort';
export { SFU_MALFORMED, SFU_UNAVAILABLE, VoiceRoomSfuError, requestSfuToken, sfuEndpointSummary, type VoiceSfuTokenResponse } from './sfuToken';

export const SFU_PUBLISH_FAILED = 'Не удалось опубликовать микрофон в серверную голосовую комнату.';
export const SFU_DISCONNECTED = 'Связь с серверной голосовой комнатой потеряна.';

// ---- the session ---------------------------------------------------------------------------

interface SfuRemotePeer {
  remoteUserId: string;
  peerLinkId: string;
  publicationSid: string;
  remoteStream: MediaStream;
  remoteTrack: MediaStreamTrack;
  audioElement: HTMLAudioElement | null;
}

export interface SfuManagerOptions {
  currentUserId: string;
  elementId: number;
  apiUrl: string;
  fetchToken: () => Promise<VoiceSfuTokenResponse>;
  createRoom: () => Promise<SfuRoomPort>;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  onPeerState: (userId: string, state: VoicePeerLinkState) => void;
  onRemoteStream?: (r: RemoteStreamRecord) => void;
  onRemoteStreamClosed?: (r: RemoteStreamClosed) => void;
  onError: (message: string, error: unknown) => void;
  onDiagnostic?: Diag;
  env?: Partial<MediaEnv>;
  gestureTarget?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

const WARN = new Set([
  'connect error',
  'LiveKit URL is loopback on this client',
  'livekit connect failed',
  'room reconnecting',
  'signal reconnecting',
  'track subscription failed',
  'media devices error',
  'local audio silence detected',
  'disconnected',
  'direct peer audio play failed',
  'peer boost layer unavailable',
  'boost audio element play failed',
]);

export class VoiceRoomSfuManager {
  private readonly env: MediaEnv;
  room: SfuRoomPort | null = null;
  private localStream: MediaStream | null = null;
  private localTrack: MediaStreamTrack | null = null;
  private localPublishedTrack: MediaStreamTrack | null = null;
  private localPublication: SfuPublication | null = null;
  private connectPromise: Promise<void> | null = null;
  private localPublishPromise: Promise<void> = Promise.resolve();
  private playbackAudioElement: HTMLAudioElement | null = null;
  private readonly mixer: PlaybackMixer;
  readonly diagnosticLog: VoiceRoomDiagnostics;
  readonly voiceSessionId: string;
  private readonly remotePeers = new Map<string, SfuRemotePeer>();
  private readonly playback = new PeerPlaybackSettings();
  private playbackVolumeFactor = 1;
  private muted = false;
  closed = false;
  private disconnectReported = false;
  private joined = false;
  private readonly gesture: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  private readonly onGesture = () => this.requestPlaybackResume('user-gesture');

  constructor(private readonly o: SfuManagerOptions) {
    this.env = { ...browserMediaEnv(), ...(o.env ?? {}) };
    this.voiceSessionId = `sfu-${o.elementId}-${o.currentUserId}`;
    this.mixer = this.env.createMixer({ elementId: String(o.elementId), localUserId: o.currentUserId, voiceSessionId: this.voiceSessionId, log: this.env.log });
    this.diagnosticLog = new VoiceRoomDiagnostics(
      { transport: 'sfu', runtime: 'VoiceRoomSfuManager', elementId: String(o.elementId), currentUserId: o.currentUserId, voiceSessionId: this.voiceSessionId, apiUrl: o.apiUrl },
      this.env.log,
    );
    this.gesture = o.gestureTarget === undefined ? (typeof window !== 'undefined' ? window : null) : o.gestureTarget;
    for (const t of ['click', 'keydown', 'pointerdown']) this.gesture?.addEventListener(t, this.onGesture, true);
    this.log('create', { apiUrl: o.apiUrl });
  }

  private log(event: string, data: Record<string, unknown> = {}): void {
    const level = WARN.has(event) ? 'warn' : 'info';
    const record = { elementId: this.o.elementId, localUserId: this.o.currentUserId, ...data };
    (level === 'warn' ? this.env.log.warn : this.env.log.log).call(this.env.log, '[voice-room-sfu]', event, record);
    this.diagnosticLog.record(level, event, record);
    this.o.onDiagnostic?.(level, event, record);
  }

  private emitPeerState(userId: unknown, state: VoicePeerLinkState): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    this.o.onPeerState(id, state);
  }

  private roomSummary(): Record<string, unknown> {
    const r = this.room;
    return { roomName: r?.name ?? '', roomState: r?.state ?? '', remoteParticipants: r?.remoteParticipants.length ?? 0, canPlaybackAudio: r?.canPlaybackAudio ?? false };
  }

  // ---- connect ---------------------------------------------------------------------------

  connect(): void {
    if (this.closed || this.connectPromise) return;
    this.connectPromise = this.openRoom();
  }

  private async openRoom(): Promise<void> {
    try {
      this.log('token request');
      const answer = await this.o.fetchToken();
      if (this.closed) return;
      const livekitEndpoint = sfuEndpointSummary(answer.server_url);
      this.log('token received', { roomName: answer.room_name, participantIdentity: answer.participant_identity, ttlSeconds: answer.ttl_seconds, issuedAt: answer.issued_at, livekitEndpoint, ...pageContext() });
      if (livekitEndpoint.isLoopback) this.log('LiveKit URL is loopback on this client', { roomName: answer.room_name, participantIdentity: answer.participant_identity, livekitEndpoint });
      this.log('connect', { roomName: answer.room_name, ttlSeconds: answer.ttl_seconds, livekitEndpoint });
      const room = await this.o.createRoom();
      if (this.closed) return;
      this.room = room;
      this.bindRoomEvents(room);
      try {
        await room.connect(answer.server_url, answer.token, { autoSubscribe: true });
      } catch (error) {
        this.log('livekit connect failed', { roomName: answer.room_name, participantIdentity: answer.participant_identity, livekitEndpoint, error: summarizeError(error) });
        throw error;
      }
      if (this.closed) return;
      this.joined = true;
      this.log('connected', { roomName: answer.room_name, remoteParticipants: room.remoteParticipants.length, room: this.roomSummary() });
      this.queueLocalTrackSync('connected');
      this.syncExistingRemotePublications();
      this.requestPlaybackResume('connected');
    } catch (error) {
      if (this.closed) return;
      this.log('connect error', { error: summarizeError(error) });
      this.o.onError(error instanceof VoiceRoomSfuError ? error.message : SFU_UNAVAILABLE, error);
      this.closeAll('connect-error');
    }
  }

  private syncExistingRemotePublications(): void {
    for (const p of this.room?.remoteParticipants ?? []) {
      this.emitPeerState(p.identity, 'connecting');
      for (const pub of p.trackPublications) {
        if (pub.track && pub.track.kind === 'audio') void this.handleTrackSubscribed(pub.track, pub, p);
      }
    }
  }

  private bindRoomEvents(room: SfuRoomPort): void {
    const who = (p: unknown) => String((p as SfuParticipant | undefined)?.identity ?? '');
    const pubInfo = (pub: unknown) => {
      const x = pub as SfuPublication | undefined;
      return { publicationSid: x?.trackSid ?? '', kind: x?.kind ?? '' };
    };
    room.on('connected', () => this.log('room event connected', { room: this.roomSummary() }));
    room.on('signalConnected', () => this.log('signal connected', { room: this.roomSummary() }));
    room.on('reconnecting', () => this.log('room reconnecting', { room: this.roomSummary() }));
    room.on('signalReconnecting', () => this.log('signal reconnecting', { room: this.roomSummary() }));
    room.on('reconnected', () => {
      this.log('room reconnected', { room: this.roomSummary() });
      // Peers marked "connecting" during the reconnect get their state again.
      for (const p of room.remoteParticipants) {
        const audio = p.trackPublications.filter((x) => x.kind === 'audio' && x.track);
        if (audio.length) this.emitPeerState(p.identity, audio.some((x) => x.isMuted) ? 'muted' : 'connected');
      }
    });
    room.on('connectionStateChanged', (state) => {
      this.log('connection state', { state: String(state), room: this.roomSummary() });
      if (state === 'reconnecting' || state === 'signalReconnecting') for (const peer of this.remotePeers.values()) this.emitPeerState(peer.remoteUserId, 'connecting');
    });
    room.on('participantConnected', (p) => {
      this.emitPeerState(who(p), 'connecting');
      this.log('participant connected', { remoteUserId: who(p) });
    });
    room.on('participantDisconnected', (p) => {
      this.closeRemoteParticipant(who(p), 'participant-disconnected');
      this.emitPeerState(who(p), 'idle');
      this.log('participant disconnected', { remoteUserId: who(p) });
    });
    room.on('trackSubscribed', (track, pub, p) => void this.handleTrackSubscribed(track as SfuTrack, pub as SfuPublication, p as SfuParticipant));
    room.on('trackPublished', (pub, p) => this.log('remote track published', { remoteUserId: who(p), ...pubInfo(pub), isMuted: (pub as SfuPublication)?.isMuted }));
    room.on('trackSubscriptionFailed', (sid, p) => this.log('track subscription failed', { remoteUserId: who(p), trackSid: String(sid) }));
    room.on('trackUnsubscribed', (_track, pub, p) => {
      this.closeRemotePeer((pub as SfuPublication)?.trackSid ?? '', 'track-unsubscribed');
      this.emitPeerState(who(p), 'idle');
    });
    room.on('trackUnpublished', (pub, p) => this.log('remote track unpublished', { remoteUserId: who(p), ...pubInfo(pub) }));
    room.on('trackMuted', (pub, p) => {
      const local = Boolean((p as SfuParticipant)?.isLocal);
      if (!local) this.emitPeerState(who(p), 'muted');
      this.log('track muted', { remoteUserId: who(p), isLocal: local, ...pubInfo(pub) });
    });
    room.on('trackUnmuted', (pub, p) => {
      const local = Boolean((p as SfuParticipant)?.isLocal);
      if (!local && (pub as SfuPublication)?.kind === 'audio') this.emitPeerState(who(p), 'connected');
      this.log('track unmuted', { remoteUserId: who(p), isLocal: local, ...pubInfo(pub) });
    });
    room.on('trackStreamStateChanged', (pub, state, p) => this.log('track stream state', { remoteUserId: who(p), ...pubInfo(pub), streamState: String(state) }));
    room.on('trackSubscriptionStatusChanged', (pub, status, p) => this.log('track subscription status', { remoteUserId: who(p), ...pubInfo(pub), status: String(status) }));
    room.on('connectionQualityChanged', (quality, p) => this.log('connection quality', { participantIdentity: who(p), isLocal: Boolean((p as SfuParticipant)?.isLocal), connectionQuality: String(quality) }));
    room.on('audioPlaybackChanged', () => this.log('audio playback status', { canPlaybackAudio: room.canPlaybackAudio }));
    room.on('mediaDevicesError', (error) => this.log('media devices error', { error: summarizeError(error) }));
    room.on('localTrackPublished', (pub) => this.log('local track event published', { ...pubInfo(pub), isMuted: (pub as SfuPublication)?.isMuted }));
    room.on('localTrackUnpublished', (pub) => this.log('local track event unpublished', pubInfo(pub)));
    room.on('localTrackSubscribed', (pub) => this.log('local track subscribed by remote', pubInfo(pub)));
    room.on('localAudioSilenceDetected', (pub) => this.log('local audio silence detected', pubInfo(pub)));
    room.on('disconnected', (reason) => {
      this.log('disconnected', { reason: reason === undefined || reason === null ? '' : String(reason), room: this.roomSummary() });
      // A room the library gave up on is dead; the member leaves it with the dialog, once.
      if (this.joined && !this.closed && !this.disconnectReported) {
        this.disconnectReported = true;
        this.o.onError(SFU_DISCONNECTED, new VoiceRoomSfuError(SFU_DISCONNECTED, 0, 'voice_sfu_disconnected'));
      }
    });
  }

  // ---- remote audio ----------------------------------------------------------------------

  private async handleTrackSubscribed(track: SfuTrack, pub: SfuPublication, participant: SfuParticipant): Promise<void> {
    const userId = String(participant?.identity ?? '').trim();
    if (this.closed || track?.kind !== 'audio' || !userId || userId === this.o.currentUserId) return;
    const sid = pub.trackSid;
    const media = track.mediaStreamTrack;
    const peer: SfuRemotePeer = {
      remoteUserId: userId,
      peerLinkId: `${this.o.elementId}:sfu:${userId}:${sid}`,
      publicationSid: sid,
      remoteStream: this.env.newStream([media]),
      remoteTrack: media,
      audioElement: null,
    };
    this.closeRemotePeer(sid, 'replace-track');
    this.remotePeers.set(sid, peer);
    this.o.onRemoteStream?.({ elementId: this.o.elementId, remoteUserId: userId, peerLinkId: peer.peerLinkId, stream: peer.remoteStream, track: media });
    try {
      peer.audioElement = this.env.createAudioElement();
      peer.audioElement.srcObject = peer.remoteStream;
      this.applyLayers(peer);
      await this.o.applyRemoteOutput(peer.audioElement);
      await peer.audioElement.play();
      this.log('direct peer audio play', { remoteUserId: userId, publicationSid: sid, element: summarizeAudioElement(peer.audioElement) });
    } catch (error) {
      this.log('direct peer audio play failed', { remoteUserId: userId, publicationSid: sid, error: summarizeError(error) });
      return;
    }
    try {
      this.mixer.attachPeerStream(userId, peer.peerLinkId, peer.remoteStream);
      this.applyLayers(peer);
    } catch (error) {
      this.log('peer boost layer unavailable', { remoteUserId: userId, publicationSid: sid, error: String((error as Error)?.message ?? error) });
    }
    try {
      if (!this.playbackAudioElement) {
        const el = this.env.createAudioElement();
        el.muted = false;
        el.volume = 1;
        el.setAttribute?.('data-voice-boost', '');
        el.srcObject = this.mixer.outputStream;
        this.playbackAudioElement = el;
      }
      await this.o.applyRemoteOutput(this.playbackAudioElement);
      this.mixer.requestResume('remote-track');
      await this.playbackAudioElement.play();
      this.log('boost audio element play', { trackId: media.id, element: summarizeAudioElement(this.playbackAudioElement) });
    } catch (error) {
      this.log('boost audio element play failed', { trackId: media.id, error: summarizeError(error) });
      return;
    }
    this.emitPeerState(userId, pub.isMuted ? 'muted' : 'connected');
    this.log('remote track subscribed', { remoteUserId: userId, publicationSid: sid, trackId: media.id, track: summarizeMediaTrack(media), stream: summarizeMediaStream(peer.remoteStream) });
  }

  private closeRemotePeer(sid: string, reason: string): void {
    const peer = this.remotePeers.get(sid);
    if (!peer) return;
    this.remotePeers.delete(sid);
    this.o.onRemoteStreamClosed?.({ elementId: this.o.elementId, remoteUserId: peer.remoteUserId, peerLinkId: peer.peerLinkId });
    if (peer.audioElement) {
      peer.audioElement.pause();
      peer.audioElement.srcObject = null;
      peer.audioElement.remove();
    }
    this.mixer.detachPeer(peer.remoteUserId, reason);
    this.log('remote peer close', { remoteUserId: peer.remoteUserId, publicationSid: sid, reason });
  }

  private closeRemoteParticipant(userId: string, reason: string): void {
    for (const [sid, peer] of [...this.remotePeers]) if (peer.remoteUserId === userId) this.closeRemotePeer(sid, reason);
  }

  private applyLayers(peer: SfuRemotePeer): void {
    const id = peer.remoteUserId;
    const layers = this.playback.layers(id, this.playbackVolumeFactor);
    if (peer.audioElement) {
      peer.audioElement.muted = layers.directMuted;
      peer.audioElement.volume = layers.directVolume;
    }
    this.mixer.setPeerMuted(id, layers.directMuted);
    this.mixer.setPeerBoostGain(id, layers.boost);
  }

  private peersOf(userId: string): SfuRemotePeer[] {
    return [...this.remotePeers.values()].filter((p) => p.remoteUserId === userId);
  }

  // ---- local track -----------------------------------------------------------------------

  updateLocalStream(stream: MediaStream | null): void {
    if (this.closed) return;
    this.localStream = stream;
    const track = stream?.getAudioTracks()[0] ?? null;
    if (track === this.localTrack) {
      this.applyMute();
      return;
    }
    this.localTrack = track;
    this.log(track ? 'capture track ready' : 'capture track missing', { track: summarizeMediaTrack(track), stream: summarizeMediaStream(stream) });
    this.applyMute();
    this.queueLocalTrackSync('capture-track-changed');
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    this.applyMute();
    this.queueLocalTrackSync(muted ? 'mute' : 'unmute');
    this.log(muted ? 'mute' : 'unmute');
  }

  private applyMute(): void {
    if (this.localTrack) this.localTrack.enabled = !this.muted;
  }

  private queueLocalTrackSync(reason: string): void {
    this.localPublishPromise = this.localPublishPromise.then(() => this.syncLocalTrackPublication(reason)).catch(() => {});
  }

  private async syncLocalTrackPublication(reason: string): Promise<void> {
    const room = this.room;
    if (this.closed || !room || room.state !== 'connected') return;
    try {
      if (!this.localTrack) {
        if (this.localPublishedTrack) await room.unpublishTrack(this.localPublishedTrack, false);
        this.localPublishedTrack = null;
        this.localPublication = null;
        return;
      }
      if (this.localTrack === this.localPublishedTrack && this.localPublication) {
        await (this.muted ? this.localPublication.mute() : this.localPublication.unmute());
        return;
      }
      if (this.localPublishedTrack) await room.unpublishTrack(this.localPublishedTrack, false);
      const track = this.localTrack;
      this.localPublishedTrack = track;
      this.log('local track publish start', { reason, trackId: track.id, enabled: track.enabled, muted: this.muted, readyState: track.readyState, track: summarizeMediaTrack(track), stream: summarizeMediaStream(this.localStream) });
      const publication = await room.publishTrack(track, { name: 'corvane-voice', source: 'microphone', stream: `corvane-voice-${this.o.elementId}` });
      this.localPublication = publication;
      await (this.muted ? publication.mute() : publication.unmute());
      this.log('local track published', { reason, trackId: track.id, publicationSid: publication.trackSid, track: summarizeMediaTrack(track) });
    } catch (error) {
      this.log('local publish error', { reason, error: String((error as Error)?.message ?? error) });
      this.o.onError(SFU_PUBLISH_FAILED, error);
    }
  }

  /** Waits for every queued publication step (tests and orderly shutdowns). */
  settled(): Promise<void> {
    return this.localPublishPromise;
  }

  // ---- playback controls -----------------------------------------------------------------

  setPeerPlaybackMuted(userId: string, muted: boolean): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    this.playback.setMuted(id, muted);
    for (const p of this.peersOf(id)) this.applyLayers(p);
    this.mixer.setPeerMuted(id, muted);
    this.log(muted ? 'peer playback mute' : 'peer playback unmute', { remoteUserId: id });
  }

  setPeerPlaybackVolumeOffset(userId: string, offset: unknown): void {
    this.setPeerPlaybackGainFactor(userId, peerGainFactorFromOffset(offset));
  }

  setPeerPlaybackGainFactor(userId: string, factor: unknown): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.o.currentUserId) return;
    const f = this.playback.setGainFactor(id, factor);
    for (const p of this.peersOf(id)) this.applyLayers(p);
    this.mixer.setPeerBoostGain(id, Math.max(0, f - 1));
    this.log('peer playback gain', { remoteUserId: id, gainPercent: Math.round(f * 100) });
  }

  setPlaybackVolumePercent(percent: unknown): void {
    const f = volumeFactorFromPercent(percent);
    this.playbackVolumeFactor = f;
    this.mixer.setMasterVolume(f);
    for (const p of this.remotePeers.values()) this.applyLayers(p);
    this.log('playback volume', { volumePercent: Math.round(f * 100) });
  }

  getRemoteStreams(): RemoteStreamRecord[] {
    return [...this.remotePeers.values()].map((p) => ({ elementId: this.o.elementId, remoteUserId: p.remoteUserId, peerLinkId: p.peerLinkId, stream: p.remoteStream, track: p.remoteTrack }));
  }

  requestPlaybackResume(reason: string): void {
    if (this.closed) return;
    this.room?.startAudio().catch((error) => this.log('room audio resume error', { reason, error: String(error?.message ?? error) }));
    this.mixer.requestResume(reason);
    this.playbackAudioElement?.play().catch((error) => this.log('boost audio resume error', { reason, error: String(error?.message ?? error) }));
    for (const p of this.remotePeers.values()) {
      p.audioElement?.play().catch((error) => this.log('direct audio resume error', { reason, remoteUserId: p.remoteUserId, error: String(error?.message ?? error) }));
    }
  }

  // ---- close ------------------------------------------------------------------------------

  closeAll(reason = 'local-close'): void {
    if (this.closed) return;
    this.closed = true;
    for (const t of ['click', 'keydown', 'pointerdown']) this.gesture?.removeEventListener(t, this.onGesture, true);
    this.log('close', { reason });
    for (const sid of [...this.remotePeers.keys()]) this.closeRemotePeer(sid, reason);
    if (this.playbackAudioElement) {
      this.playbackAudioElement.pause();
      this.playbackAudioElement.srcObject = null;
      this.playbackAudioElement.remove();
      this.playbackAudioElement = null;
    }
    this.mixer.dispose(reason);
    const room = this.room;
    this.room = null;
    if (room) {
      room.removeAllListeners();
      room.disconnect(false).catch((error) => this.log('disconnect error', { reason, error: String(error?.message ?? error) }));
    }
    this.localPublication = null;
    this.localPublishedTrack = null;
    this.localTrack = null;
    this.localStream = null;
    this.diagnosticLog.closeAndExport(reason);
  }
}
