// WebRTC data channels between the signed-in member and other members, one connection per peer,
// signalled over the chat socket with perfect negotiation. The channel only carries a second copy
// of a message the service has already accepted, under the same message_uuid.
import { FIRST_OFFER_GRACE_MS, inArrivalOrder } from '$lib/rtcNegotiation';
import { DM_SIGNAL_TYPES, idText, signalFrameIsForMember, signalSender, type DmRtcConfig, type DmUserDigest, type PeerState } from './dmClient';

export const CHANNEL_LABEL = 'corvane-dm';
export const OPEN_WAIT_MS = 2_500;
export const ACK_WAIT_MS = 8_000;
export const SEND_ATTEMPTS = 3;
export const IDLE_CLOSE_MS = 90_000;

export interface DmDirectPeerOptions {
  currentUserId: string;
  getCurrentUserDigest: () => DmUserDigest | null | undefined;
  fetchRtcConfig: () => Promise<DmRtcConfig | null | undefined>;
  isPeerOnline: (peerUserId: string) => boolean;
  sendSignal: (frame: Record<string, unknown>) => void;
  onDirectIncoming: (peer: DmUserDigest, messageUuid: string, createdAt: string, body: string) => Promise<void>;
  onDirectAck: (peerUserId: string, messageUuid: string) => void;
  onPeerState: (peerUserId: string, state: PeerState) => void;
  /** The platform's connection; tests pass a scripted one. */
  createPeerConnection?: (config: RTCConfiguration) => RTCPeerConnection;
  isSecureContext?: () => boolean;
  now?: () => number;
}

interface PendingAck {
  resolve: () => void;
  reject: (error: Error) => void;
  timeout: ReturnType<typeof setTimeout>;
}

export interface PeerRecord {
  peerUserId: string;
  peerConnection: RTCPeerConnection;
  channel: RTCDataChannel | null;
  makingOffer: boolean;
  ignoreOffer: boolean;
  polite: boolean;
  /** The polite side's own first offer waits for the other side's (see FIRST_OFFER_GRACE_MS). */
  holdOffer: ReturnType<typeof setTimeout> | null;
  offerHeld: boolean;
  idleTimer: ReturnType<typeof setTimeout> | null;
  openWaiters: Array<(ok: boolean) => void>;
  pendingAcks: Map<string, PendingAck>;
  pendingIceCandidates: RTCIceCandidateInit[];
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** A digest from any value, or null when it names no member. */
export function normalizeUserDigest(value: unknown): DmUserDigest | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const userId = idText(v.user_id);
  if (userId === '') return null;
  return {
    user_id: userId,
    username: text(v.username),
    game_nickname: text(v.game_nickname),
    real_name: text(v.real_name),
    role: text(v.role) || 'member',
    avatar_url: (v.avatar_url as string | null | undefined) ?? null,
    custom_title: (v.custom_title as string | null | undefined) ?? null,
  };
}

export class DmDirectPeer {
  readonly peers = new Map<string, PeerRecord>();
  private creating = new Map<string, Promise<PeerRecord | null>>();
  private rtcConfigPromise: Promise<DmRtcConfig | null> | null = null;
  private rtcConfigExpiresAt = 0;
  private configInFlight: Promise<DmRtcConfig | null> | null = null;
  private readonly takeInOrder = inArrivalOrder((frame: unknown) => this.takeSignal(frame));
  private readonly me: string;

  constructor(private readonly options: DmDirectPeerOptions) {
    this.me = idText(options.currentUserId);
  }

  private now(): number {
    return this.options.now ? this.options.now() : Date.now();
  }

  private secure(): boolean {
    return this.options.isSecureContext ? this.options.isSecureContext() : globalThis.isSecureContext !== false;
  }

  private report(peerUserId: string, state: PeerState): void {
    this.options.onPeerState(peerUserId, state);
  }

  /** The configuration, reused until it expires; one request at a time. */
  ensureRtcConfig(): Promise<DmRtcConfig | null> {
    if (this.rtcConfigPromise && this.now() < this.rtcConfigExpiresAt) return this.rtcConfigPromise;
    if (this.configInFlight) return this.configInFlight;
    const request = Promise.resolve()
      .then(() => this.options.fetchRtcConfig())
      .then(
        (config) => {
          const ttl = Number(config?.ttl_seconds);
          const seconds = Math.max(30, Number.isFinite(ttl) ? ttl : 0);
          this.rtcConfigExpiresAt = this.now() + seconds * 1000 - 10_000;
          this.rtcConfigPromise = request;
          this.configInFlight = null;
          return config ?? null;
        },
        (error) => {
          this.configInFlight = null;
          throw error;
        },
      );
    this.configInFlight = request;
    return request;
  }

  /** The record of a peer, made once; concurrent first needs share one creation. */
  ensurePeer(peerUserId: string): Promise<PeerRecord | null> {
    const existing = this.peers.get(peerUserId);
    if (existing) {
      this.bumpPeerIdleTimer(existing);
      return Promise.resolve(existing);
    }
    const pending = this.creating.get(peerUserId);
    if (pending) return pending;
    const creation = this.createPeer(peerUserId).finally(() => this.creating.delete(peerUserId));
    this.creating.set(peerUserId, creation);
    return creation;
  }

  private async createPeer(peerUserId: string): Promise<PeerRecord | null> {
    const config = await this.ensureRtcConfig();
    if (!config || !Array.isArray(config.ice_servers)) return null;
    const iceServers: RTCIceServer[] = config.ice_servers.map((s) => {
      const server: RTCIceServer = { urls: s.urls };
      if (s.username !== undefined) server.username = s.username;
      if (s.credential !== undefined) server.credential = s.credential;
      return server;
    });
    const make = this.options.createPeerConnection ?? ((c: RTCConfiguration) => new RTCPeerConnection(c));
    const pc = make({ iceServers });
    const record: PeerRecord = {
      peerUserId,
      peerConnection: pc,
      channel: null,
      makingOffer: false,
      ignoreOffer: false,
      polite: this.me.localeCompare(peerUserId) > 0,
      holdOffer: null,
      offerHeld: false,
      idleTimer: null,
      openWaiters: [],
      pendingAcks: new Map(),
      pendingIceCandidates: [],
    };
    const current = () => this.peers.get(peerUserId) === record;
    pc.onicecandidate = (event) => {
      if (!event.candidate || !current()) return;
      this.signal('dm_rtc_ice', peerUserId, { candidate: event.candidate.toJSON() });
    };
    if (record.polite) {
      // Both members often open the connection at once (each sends to the other).
      record.holdOffer = setTimeout(() => {
        record.holdOffer = null;
        if (record.offerHeld && current() && pc.signalingState === 'stable' && !pc.remoteDescription) void this.negotiate(record);
      }, FIRST_OFFER_GRACE_MS);
    }
    pc.onnegotiationneeded = () => {
      if (!current()) return;
      if (record.holdOffer !== null) {
        record.offerHeld = true;
        return;
      }
      void this.negotiate(record);
    };
    pc.onconnectionstatechange = () => {
      if (!current()) return;
      const state = pc.connectionState;
      if (state === 'connected') {
        this.report(peerUserId, 'direct');
        this.resolveOpenWaiters(record, true);
        this.bumpPeerIdleTimer(record);
      } else if (state === 'connecting') {
        this.report(peerUserId, 'connecting');
      } else if (state === 'failed' || state === 'closed' || state === 'disconnected') {
        this.report(peerUserId, 'server');
        this.resolveOpenWaiters(record, false);
        if (state !== 'disconnected') this.closePeer(peerUserId, true);
      }
    };
    pc.ondatachannel = (event) => {
      if (current()) this.attachChannel(record, event.channel);
    };
    this.peers.set(peerUserId, record);
    this.bumpPeerIdleTimer(record);
    return record;
  }

  private async negotiate(record: PeerRecord): Promise<void> {
    const pc = record.peerConnection;
    record.makingOffer = true;
    try {
      await pc.setLocalDescription();
      const d = pc.localDescription;
      if (d && this.peers.get(record.peerUserId) === record) this.signal('dm_rtc_offer', record.peerUserId, { description: { type: d.type, sdp: d.sdp } });
    } catch (error) {
      console.warn('[dm-direct] offer failed:', error);
    } finally {
      record.makingOffer = false;
    }
  }

  private releaseOfferHold(record: PeerRecord): void {
    if (record.holdOffer !== null) clearTimeout(record.holdOffer);
    record.holdOffer = null;
  }

  private signal(type: string, peerUserId: string, extra: Record<string, unknown> = {}): void {
    this.options.sendSignal({ type, target_user_id: peerUserId, sender_user_id: this.me, peer_user_id: peerUserId, ...extra });
  }

  private resolveOpenWaiters(record: PeerRecord, ok: boolean): void {
    const waiters = record.openWaiters.splice(0);
    for (const w of waiters) w(ok);
  }

  bumpPeerIdleTimer(record: PeerRecord): void {
    if (record.idleTimer) clearTimeout(record.idleTimer);
    record.idleTimer = setTimeout(() => {
      if (this.peers.get(record.peerUserId) !== record) return;
      this.closePeer(record.peerUserId, true);
      this.report(record.peerUserId, 'server');
    }, IDLE_CLOSE_MS);
  }

  private async ensureOpenChannel(peer: DmUserDigest): Promise<RTCDataChannel | null> {
    const record = await this.ensurePeer(peer.user_id);
    if (!record) return null;
    if (record.channel?.readyState === 'open') {
      this.bumpPeerIdleTimer(record);
      return record.channel;
    }
    if (!record.channel || record.channel.readyState === 'closed' || record.channel.readyState === 'closing') {
      this.attachChannel(record, record.peerConnection.createDataChannel(CHANNEL_LABEL, { ordered: true }));
    }
    this.report(peer.user_id, 'connecting');
    const ok = await new Promise<boolean>((resolve) => {
      let done = false;
      const timer = setTimeout(() => {
        done = true;
        resolve(false);
      }, OPEN_WAIT_MS);
      record.openWaiters.push((value) => {
        if (done) return;
        clearTimeout(timer);
        resolve(value);
      });
    });
    const channel = record.channel as RTCDataChannel | null;
    return ok && channel?.readyState === 'open' ? channel : null;
  }

  private attachChannel(record: PeerRecord, channel: RTCDataChannel): void {
    record.channel = channel;
    const peerUserId = record.peerUserId;
    const live = () => this.peers.get(peerUserId) === record && record.channel === channel;
    const opened = () => {
      if (!live()) return;
      this.report(peerUserId, 'direct');
      this.resolveOpenWaiters(record, true);
      this.bumpPeerIdleTimer(record);
    };
    channel.onopen = opened;
    channel.onclose = () => {
      if (live()) this.report(peerUserId, 'server');
    };
    channel.onerror = () => {
      if (live()) this.report(peerUserId, 'server');
    };
    channel.onmessage = (event) => void this.onChannelMessage(record, channel, event.data);
    if (channel.readyState === 'open') opened();
  }

  private async onChannelMessage(record: PeerRecord, channel: RTCDataChannel, data: unknown): Promise<void> {
    let payload: Record<string, unknown>;
    try {
      const raw = typeof data === 'string' ? data : '';
      const parsed = raw === '' ? {} : JSON.parse(raw);
      payload = parsed && typeof parsed === 'object' ? parsed : {};
    } catch (error) {
      console.warn('[dm-direct] channel payload parse failed:', error);
      return;
    }
    const uuid = text(payload.message_uuid);
    if (payload.type === 'dm_direct_ack') {
      const pending = record.pendingAcks.get(uuid);
      if (pending) {
        clearTimeout(pending.timeout);
        record.pendingAcks.delete(uuid);
        pending.resolve();
      }
      this.options.onDirectAck(record.peerUserId, uuid);
      return;
    }
    if (payload.type !== 'dm_direct_message') return;
    const ack = (failure: string) => {
      try {
        channel.send(JSON.stringify({ type: 'dm_direct_ack', message_uuid: payload.message_uuid, peer_user_id: this.me }));
      } catch (error) {
        console.warn(failure, error);
      }
    };
    const digest = this.resolveIncomingPeer(record.peerUserId, payload);
    if (!digest) {
      ack('[dm-direct] ack send failed after skipped local insert:');
      return;
    }
    try {
      await this.options.onDirectIncoming(digest, uuid, text(payload.created_at), typeof payload.body === 'string' ? payload.body : '');
    } catch (error) {
      console.warn('[dm-direct] channel payload parse failed:', error);
      return;
    }
    ack('[dm-direct] ack send failed:');
  }

  resolveIncomingPeer(connectionPeerUserId: string, payload: Record<string, unknown>): DmUserDigest | null {
    const senderPeer = normalizeUserDigest(payload.sender_peer);
    if (senderPeer && senderPeer.user_id === connectionPeerUserId) return senderPeer;
    const peer = normalizeUserDigest(payload.peer);
    if (peer && peer.user_id === connectionPeerUserId) return peer;
    const own = normalizeUserDigest(this.options.getCurrentUserDigest());
    if (peer && own && peer.user_id === own.user_id) {
      console.info('[dm-direct] incoming payload carried self digest; skip local direct insert', {
        connectionPeerUserId,
        payloadPeerUserId: peer.user_id,
        senderUserId: payload.sender_user_id,
        recipientUserId: payload.recipient_user_id,
        messageUuid: payload.message_uuid,
      });
    }
    return null;
  }

  /** True when the frame is a signalling frame (handled or ignored). */
  handleSignalPayload(frame: unknown): Promise<boolean> {
    return this.takeInOrder(frame);
  }

  private async takeSignal(frame: unknown): Promise<boolean> {
    if (!this.secure() || !frame || typeof frame !== 'object' || Array.isArray(frame)) return false;
    const f = frame as Record<string, unknown>;
    if (typeof f.type !== 'string' || !DM_SIGNAL_TYPES.includes(f.type)) return false;
    if (!signalFrameIsForMember(f, this.me)) return true;
    const sender = signalSender(f);
    if (sender === '' || sender === this.me) return true;
    if (f.type === 'dm_rtc_hangup') {
      // A hang-up needs no connection of its own to be made first.
      this.closePeer(sender, false);
      this.report(sender, 'server');
      return true;
    }
    const record = await this.ensurePeer(sender);
    if (!record) {
      this.report(sender, 'server');
      return true;
    }
    const pc = record.peerConnection;
    try {
      const description = f.description as RTCSessionDescriptionInit | undefined;
      if (description && typeof description === 'object') {
        if (description.type === 'answer' && pc.signalingState === 'stable') {
          console.info('[dm-direct] ignore duplicate answer in stable state', { peerUserId: sender });
          return true;
        }
        const collision = description.type === 'offer' && (record.makingOffer || pc.signalingState !== 'stable');
        record.ignoreOffer = !record.polite && collision;
        if (record.ignoreOffer) return true;
        if (description.type === 'offer') this.releaseOfferHold(record);
        await pc.setRemoteDescription(description);
        await this.flushPendingIceCandidates(record);
        if (description.type === 'offer') {
          await pc.setLocalDescription();
          const d = pc.localDescription;
          if (d && this.peers.get(sender) === record) this.signal('dm_rtc_answer', sender, { description: { type: d.type, sdp: d.sdp } });
          // The engine asks only once: a held request the answer did not settle (an offer with
          // no data section) is made now.
          if (record.offerHeld) {
            record.offerHeld = false;
            if (this.peers.get(sender) === record && pc.signalingState === 'stable' && !pc.sctp) void this.negotiate(record);
          }
        }
      } else if (f.candidate && typeof f.candidate === 'object') {
        const candidate = f.candidate as RTCIceCandidateInit;
        if (!pc.remoteDescription) {
          record.pendingIceCandidates.push(candidate);
          return true;
        }
        try {
          await pc.addIceCandidate(candidate);
        } catch (error) {
          if (!record.ignoreOffer) throw error;
        }
      }
    } catch (error) {
      console.warn('[dm-direct] signaling error:', error);
      this.closePeer(sender, true);
      this.report(sender, 'server');
    }
    return true;
  }

  private async flushPendingIceCandidates(record: PeerRecord): Promise<void> {
    if (!record.peerConnection.remoteDescription || record.pendingIceCandidates.length === 0) return;
    const queue = record.pendingIceCandidates.splice(0);
    for (const candidate of queue) {
      try {
        await record.peerConnection.addIceCandidate(candidate);
      } catch (error) {
        console.warn('[dm-direct] queued ICE apply failed:', error);
      }
    }
  }

  /** True when the peer's client acknowledged the copy. */
  async sendDirectMessage(peer: DmUserDigest, messageUuid: string, createdAt: string, body: string): Promise<boolean> {
    const peerUserId = idText(peer?.user_id);
    if (!this.secure() || peerUserId === '' || !this.options.isPeerOnline(peerUserId)) {
      if (peerUserId) this.report(peerUserId, 'server');
      return false;
    }
    const target = { ...peer, user_id: peerUserId };
    for (let attempt = 0; attempt < SEND_ATTEMPTS; attempt++) {
      const channel = await this.ensureOpenChannel(target);
      if (!channel) continue;
      const record = this.peers.get(peerUserId);
      if (!record) continue;
      const own = this.options.getCurrentUserDigest();
      const message: Record<string, unknown> = {
        type: 'dm_direct_message',
        message_uuid: messageUuid,
        sender_user_id: this.me,
        recipient_user_id: peerUserId,
        created_at: createdAt,
        body,
        peer: target,
      };
      if (own && idText(own.user_id) === this.me) message.sender_peer = own;
      try {
        await new Promise<void>((resolve, reject) => {
          const timeout = setTimeout(() => {
            record.pendingAcks.delete(messageUuid);
            reject(new Error('ack timeout'));
          }, ACK_WAIT_MS);
          record.pendingAcks.set(messageUuid, { resolve, reject, timeout });
          try {
            channel.send(JSON.stringify(message));
            this.bumpPeerIdleTimer(record);
          } catch (error) {
            clearTimeout(timeout);
            record.pendingAcks.delete(messageUuid);
            reject(error as Error);
          }
        });
        this.report(peerUserId, 'direct');
        return true;
      } catch {
        this.closePeer(peerUserId, true);
        this.report(peerUserId, 'connecting');
      }
    }
    this.report(peerUserId, 'server');
    return false;
  }

  closePeer(peerUserId: string, sendHangup: boolean): void {
    const record = this.peers.get(peerUserId);
    if (!record) return;
    this.peers.delete(peerUserId);
    this.releaseOfferHold(record);
    if (record.idleTimer) clearTimeout(record.idleTimer);
    for (const pending of record.pendingAcks.values()) {
      clearTimeout(pending.timeout);
      pending.reject(new Error('peer closed'));
    }
    record.pendingAcks.clear();
    record.pendingIceCandidates = [];
    this.resolveOpenWaiters(record, false);
    try {
      if (record.channel && record.channel.readyState !== 'closed') record.channel.close();
    } catch {
      /* already gone */
    }
    try {
      record.peerConnection.close();
    } catch {
      /* already gone */
    }
    if (sendHangup) {
      try {
        this.signal('dm_rtc_hangup', peerUserId);
      } catch (error) {
        console.warn('[dm-direct] hangup signal failed:', error);
      }
    }
  }

  closeAll(): void {
    for (const id of [...this.peers.keys()]) this.closePeer(id, true);
  }
}
