// The main window's direct-message hub: keeps the local store in step with the service, sends the
// outbox, receives and acknowledges frames and channel copies, carries out read marks, keeps the
// unread badge and owns the window's one direct peer channel. Every failure is written to the
// console and swallowed; what was not done waits in the store for the next bootstrap.
import { emit, listen } from '$lib/native/event';
import { dispatchToast } from '$shell/windowsToasts';
import {
  DM_EVENTS,
  DM_SIGNAL_TYPES,
  fetchDmBootstrap,
  fetchDmRtcConfig,
  idText,
  peerStateLabel,
  postDmAckIngested,
  postDmRead,
  postDmSend,
  serviceFrameIsForMember,
  type DmApi,
  type DmConversationList,
  type DmMessageItem,
  type DmSendAnswer,
  type DmStatusUpdate,
  type DmUserDigest,
  type PeerState,
  type SyncReason,
} from './dmClient';
import * as store from './dmLocalStore';
import { DmDirectPeer, normalizeUserDigest, type DmDirectPeerOptions } from './dmDirectPeer';

export const BOOTSTRAP_PERIOD_MS = 60_000;

export interface DmHubEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload: unknown): Promise<void>;
}

export const nativeHubEvents: DmHubEvents = {
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  emit: (event, payload) => emit(event, payload),
};

export interface DmHubOptions {
  getCurrentUserId: () => string;
  getCurrentUserDigest: () => DmUserDigest | null | undefined;
  getToken: () => string;
  getApiUrl: () => string;
  getOnlineUsers: () => readonly unknown[];
  sendWsPayload: (frame: Record<string, unknown>) => void;
  setUnreadCount: (count: number) => void;
  playReceiveSound: () => void;
  events?: DmHubEvents;
  fetch?: typeof fetch;
  /** The peer channel's platform parts, for tests. */
  peer?: Pick<DmDirectPeerOptions, 'createPeerConnection' | 'isSecureContext' | 'now'>;
}

interface Session {
  userId: string;
  token: string;
  apiUrl: string;
}

const NEUTRAL_NAME = 'Пользователь';

function json(value: unknown): string {
  return store.jsonOrUnserializable(value);
}

/** The badge's count from any value: whole, never negative. */
export function badgeCount(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.trunc(n));
}

export class DmMainWindowHub {
  private stops: Array<() => void> = [];
  private attached = false;
  private destroyed = false;
  private peer: DmDirectPeer | null = null;
  private lastUnreadCount: number | null = null;
  private bootstrapRun: Promise<void> | null = null;
  private bootstrapAgain = false;
  // Outbox rows being posted now, and the service's answers to rows posted in this window's life:
  // a row is never posted twice, however the flush and the send flow interleave.
  private inFlight = new Set<string>();
  private accepted = new Map<string, DmSendAnswer>();
  private readonly events: DmHubEvents;

  constructor(private readonly options: DmHubOptions) {
    this.events = options.events ?? nativeHubEvents;
  }

  private userId(): string {
    return idText(this.options.getCurrentUserId());
  }

  private session(): Session | null {
    const userId = this.userId();
    const token = (this.options.getToken() ?? '').trim();
    const apiUrl = (this.options.getApiUrl() ?? '').trim();
    return userId && token && apiUrl ? { userId, token, apiUrl } : null;
  }

  private api(s: Session): DmApi {
    return { apiUrl: s.apiUrl, token: s.token, fetch: this.options.fetch };
  }

  // ---- events out ----

  private emitSyncUpdated(reason: SyncReason, peerUserId?: string | null): void {
    const ownerUserId = this.userId();
    if (!ownerUserId || this.destroyed) return;
    const payload: Record<string, unknown> = { ownerUserId, reason };
    const peer = idText(peerUserId);
    if (peer) payload.peerUserId = peer;
    this.events.emit(DM_EVENTS.syncUpdated, payload).catch(() => {});
  }

  private emitPeerState(peerUserId: unknown, state: PeerState): void {
    const ownerUserId = this.userId();
    const peer = idText(peerUserId);
    if (!ownerUserId || !peer || this.destroyed) return;
    this.events.emit(DM_EVENTS.peerState, { ownerUserId, peerUserId: peer, state, label: peerStateLabel(state) }).catch(() => {});
  }

  // ---- badge ----

  private setUnreadBadge(source: string, value: unknown, details: Record<string, unknown> = {}): void {
    const next = badgeCount(value);
    const previous = this.lastUnreadCount;
    this.lastUnreadCount = next;
    console.info(
      '📬 [dm-main-window] unread-count ' +
        json({ source, previousUnreadCount: previous, nextUnreadCount: next, changed: previous !== next, ...details }),
    );
    this.options.setUnreadCount(next);
  }

  async refreshUnreadFromLocal(reason = 'refresh-local', details: Record<string, unknown> = {}): Promise<void> {
    const ownerUserId = this.userId();
    if (!ownerUserId) return;
    try {
      const list = await store.listLocalConversations(ownerUserId);
      this.setUnreadBadge(reason, list?.unread_total, {
        ownerUserId,
        conversationCount: Array.isArray(list?.conversations) ? list.conversations.length : 0,
        unreadConversations: store.unreadConversations(list),
        ...details,
      });
    } catch (error) {
      console.warn('⚠️ Не удалось обновить локальный unread Лички:', error);
    }
  }

  // ---- lifecycle ----

  async initBridge(): Promise<void> {
    if (this.attached) return;
    this.attached = true;
    this.destroyed = false;
    const add = async (event: string, handler: (payload: unknown) => void) => {
      try {
        const stop = await this.events.listen(event, handler);
        if (this.destroyed) stop();
        else this.stops.push(stop);
      } catch (error) {
        console.warn(`⚠️ Не удалось подписаться на ${event}:`, error);
      }
    };
    await add(DM_EVENTS.sendRequest, (p) => void this.onSendRequest(p));
    await add(DM_EVENTS.readRequest, (p) => void this.onReadRequest(p));
    await add(DM_EVENTS.localStoreDebug, (p) => void this.onLocalStoreDebug(p));
    await add(DM_EVENTS.deleteRequest, (p) => {
      const payload = (p ?? {}) as Record<string, unknown>;
      const owner = idText(payload.ownerUserId);
      if (!owner || owner !== this.userId()) return;
      void this.refreshUnreadFromLocal('delete-request', { ownerUserId: owner, peerUserId: idText(payload.peerUserId) || null });
    });
    await add(DM_EVENTS.openPeer, () => {});
  }

  destroy(): void {
    this.destroyed = true;
    for (const stop of this.stops.splice(0)) {
      try {
        stop();
      } catch {
        /* already stopped */
      }
    }
    this.attached = false;
    this.peer?.closeAll();
    this.peer = null;
  }

  /** Full synchronisation with the service, then the outbox. Single-flight: a call during a run makes one more run. */
  bootstrapState(): Promise<void> {
    if (this.bootstrapRun) {
      this.bootstrapAgain = true;
      return this.bootstrapRun;
    }
    const run = (async () => {
      try {
        do {
          this.bootstrapAgain = false;
          await this.bootstrapOnce();
        } while (this.bootstrapAgain && !this.destroyed);
      } finally {
        this.bootstrapRun = null;
      }
    })();
    this.bootstrapRun = run;
    return run;
  }

  private async bootstrapOnce(): Promise<void> {
    const s = this.session();
    if (!s) return;
    await this.refreshUnreadFromLocal('bootstrap-pre-server-sync');
    try {
      const snapshot = await fetchDmBootstrap(this.api(s));
      const merged = await store.mergeServerBootstrap(s.userId, snapshot);
      this.setUnreadBadge('bootstrap-merge-server', merged?.unread_total);
      const ids = (Array.isArray(snapshot?.pending_incoming) ? snapshot.pending_incoming : [])
        .map((m) => m?.server_message_id)
        .filter((id): id is number => typeof id === 'number');
      if (ids.length > 0) await postDmAckIngested(this.api(s), { message_ids: ids, transport_kind: 'server' });
    } catch (error) {
      console.warn('⚠️ Не удалось синхронизировать Личку с сервером:', error);
    }
    this.emitSyncUpdated('bootstrap');
    this.ensureDirectPeer();
    await this.flushPendingOutbox('bootstrap');
  }

  /** Posts one outbox row, or answers the service's earlier acceptance of it. */
  private async postRow(s: Session, peerUserId: string, localTempId: string, messageUuid: string, body: string): Promise<DmSendAnswer> {
    const known = this.accepted.get(localTempId);
    if (known) return known;
    this.inFlight.add(localTempId);
    try {
      const answer = await postDmSend(this.api(s), {
        recipient_user_id: peerUserId,
        body,
        local_temp_id: localTempId,
        message_uuid: messageUuid,
      });
      this.accepted.set(localTempId, answer);
      return answer;
    } finally {
      this.inFlight.delete(localTempId);
    }
  }

  private applyAnswer(s: Session, peerUserId: string, localTempId: string, answer: DmSendAnswer): Promise<DmMessageItem> {
    return store.applyServerSendResult({
      ownerUserId: s.userId,
      peerUserId,
      localTempId,
      messageUuid: answer.message_uuid,
      serverMessageId: answer.server_message_id,
      deliveryState: answer.delivery_state,
      createdAt: answer.created_at,
      transportKind: answer.transport_kind,
    });
  }

  async flushPendingOutbox(reason: string): Promise<void> {
    const s = this.session();
    if (!s) return;
    let rows;
    try {
      rows = await store.listPendingOutbox(s.userId);
    } catch (error) {
      console.warn('⚠️ Не удалось проверить локальный outbox Лички:', error);
      return;
    }
    if (!Array.isArray(rows) || rows.length === 0) return;
    for (const row of rows) {
      if (this.inFlight.has(row.local_temp_id)) continue;
      try {
        const answer = await this.postRow(s, row.peer_user_id, row.local_temp_id, row.message_uuid, row.body);
        await this.applyAnswer(s, row.peer_user_id, row.local_temp_id, answer);
        this.emitPeerState(row.peer_user_id, 'server');
        console.info('📬 DM outbox flushed via server-truth', {
          reason,
          peerUserId: row.peer_user_id,
          localTempId: row.local_temp_id,
          messageUuid: row.message_uuid,
          retryCount: row.retry_count,
        });
      } catch (error) {
        let retryCount = row.retry_count;
        try {
          retryCount = await store.incrementOutboxRetry(s.userId, row.local_temp_id);
        } catch (retryError) {
          console.warn('⚠️ Не удалось увеличить retry_count Лички:', retryError);
        }
        console.warn('⚠️ Не удалось дожать outbox Лички через сервер:', {
          reason,
          peerUserId: row.peer_user_id,
          localTempId: row.local_temp_id,
          messageUuid: row.message_uuid,
          retryCount,
          error,
        });
      }
    }
    this.emitSyncUpdated('send');
    await this.refreshUnreadFromLocal(`outbox-flush-${reason}`);
  }

  // ---- direct peer ----

  private ensureDirectPeer(): DmDirectPeer | null {
    if (this.peer) return this.peer;
    const s = this.session();
    if (!s || this.destroyed) return null;
    const api = this.api(s);
    this.peer = new DmDirectPeer({
      currentUserId: s.userId,
      getCurrentUserDigest: () => this.options.getCurrentUserDigest() ?? null,
      fetchRtcConfig: () => fetchDmRtcConfig(api),
      isPeerOnline: (id) => this.options.getOnlineUsers().some((u) => idText(u) === id),
      sendSignal: (frame) => this.options.sendWsPayload(frame),
      onDirectIncoming: (peer, uuid, createdAt, body) => this.onDirectIncoming(s, peer, uuid, createdAt, body),
      onDirectAck: (peerUserId) => this.emitPeerState(peerUserId, 'direct'),
      onPeerState: (peerUserId, state) => this.emitPeerState(peerUserId, state),
      ...this.options.peer,
    });
    return this.peer;
  }

  /**
   * The digest the store already holds for a member, else the neutral one: the names a channel
   * copy carries are the sender's own word, so they never go into the store or a toast.
   */
  private async storedDigest(ownerUserId: string, peerUserId: string): Promise<DmUserDigest> {
    let list: DmConversationList | null = null;
    try {
      list = await store.listLocalConversations(ownerUserId);
    } catch {
      /* the neutral digest below */
    }
    const known = list?.conversations?.find((c) => idText(c?.peer?.user_id) === peerUserId)?.peer;
    return known ?? { user_id: peerUserId, username: NEUTRAL_NAME, game_nickname: '', real_name: '', role: 'member', avatar_url: null, custom_title: null };
  }

  private async onDirectIncoming(s: Session, channelPeer: DmUserDigest, messageUuid: string, createdAt: string, body: string): Promise<void> {
    const peer = await this.storedDigest(s.userId, channelPeer.user_id);
    const message: DmMessageItem = {
      message_uuid: messageUuid,
      server_message_id: null,
      local_temp_id: null,
      peer_user_id: peer.user_id,
      direction: 'incoming',
      body,
      transport_kind: 'direct',
      delivery_state: 'server_received',
      created_at: createdAt,
      delivered_at: null,
      read_at: null,
    };
    await store.storeIncomingMessage(s.userId, peer, message);
    await this.refreshUnreadFromLocal('direct-incoming', { peerUserId: peer.user_id, transportKind: 'direct', messageUuid });
    this.emitSyncUpdated('incoming', peer.user_id);
    this.emitPeerState(peer.user_id, 'direct');
    this.options.playReceiveSound();
    void this.showDmToast(peer, message);
    postDmAckIngested(this.api(s), { message_uuids: [messageUuid], transport_kind: 'direct' }).catch((error) => {
      console.warn('⚠️ Не удалось подтвердить direct-ack Лички на сервере:', error);
    });
  }

  // ---- frames ----

  /** True for the seven direct-message frame types, which are then finished. */
  async handleWsPayload(frame: unknown): Promise<boolean> {
    if (!frame || typeof frame !== 'object' || Array.isArray(frame)) return false;
    const f = frame as Record<string, unknown>;
    if (typeof f.type !== 'string') return false;
    if (DM_SIGNAL_TYPES.includes(f.type)) {
      await this.onSignal(f);
      return true;
    }
    switch (f.type) {
      case 'dm_summary_changed':
        await this.handleSummaryChanged(f);
        return true;
      case 'dm_message':
        await this.handleIncomingMessage(f);
        return true;
      case 'dm_message_status':
        await this.handleMessageStatus(f);
        return true;
      default:
        return false;
    }
  }

  private async onSignal(frame: Record<string, unknown>): Promise<void> {
    if (!this.session()) return;
    try {
      const peer = this.ensureDirectPeer();
      if (peer) await peer.handleSignalPayload(frame);
    } catch (error) {
      console.warn('⚠️ Не удалось обработать rtc-signaling Лички:', error);
    }
  }

  private async handleIncomingMessage(frame: Record<string, unknown>): Promise<void> {
    const s = this.session();
    if (!s || !serviceFrameIsForMember(frame, s.userId)) return;
    const peer = normalizeUserDigest(frame.peer);
    const raw = frame.message as DmMessageItem | undefined;
    try {
      if (!peer || !raw || typeof raw !== 'object') throw new Error('dm_message без peer или message');
      const message: DmMessageItem = { ...raw, peer_user_id: idText(raw.peer_user_id) || peer.user_id };
      await store.storeIncomingMessage(s.userId, peer, message);
      const transport = typeof message.transport_kind === 'string' ? message.transport_kind : null;
      if (typeof message.server_message_id === 'number') {
        try {
          await postDmAckIngested(this.api(s), { message_ids: [message.server_message_id], transport_kind: transport ?? 'server' });
        } catch (error) {
          // Stored is stored: the service lists it again until an acknowledgement gets through.
          console.warn('⚠️ Не удалось подтвердить получение личного сообщения на сервере:', error);
        }
      }
      await this.refreshUnreadFromLocal('ws-incoming-message', {
        peerUserId: peer.user_id ?? null,
        transportKind: transport,
        messageUuid: message.message_uuid ?? null,
      });
      this.emitPeerState(peer.user_id, transport === 'direct' ? 'direct' : 'server');
      this.emitSyncUpdated('incoming', peer.user_id);
      this.options.playReceiveSound();
      void this.showDmToast(peer, message);
    } catch (error) {
      console.warn('⚠️ Не удалось сохранить входящее личное сообщение локально:', error);
    }
  }

  private async handleMessageStatus(frame: Record<string, unknown>): Promise<void> {
    const userId = this.userId();
    if (!userId || !serviceFrameIsForMember(frame, userId)) return;
    const updates = Array.isArray(frame.updates) ? (frame.updates as DmStatusUpdate[]) : [];
    try {
      await store.applyStatusUpdates(userId, updates);
      const first = updates[0];
      const peer = typeof first?.peer_user_id === 'string' ? first.peer_user_id : null;
      if (peer) {
        const kind = first.transport_kind;
        if (kind === 'direct' || kind === 'hybrid') this.emitPeerState(peer, 'direct');
        else if (kind === 'server') this.emitPeerState(peer, 'server');
      }
      this.emitSyncUpdated('status', peer);
    } catch (error) {
      console.warn('⚠️ Не удалось обновить локальные статусы Лички:', error);
    }
  }

  private async handleSummaryChanged(frame: Record<string, unknown>): Promise<void> {
    const userId = this.userId();
    const target = idText(frame.target_user_id);
    if (target && userId && target !== userId) return;
    const conversation = (frame.conversation ?? null) as { peer?: { user_id?: unknown }; unread_count?: unknown } | null;
    const peerId = typeof conversation?.peer?.user_id === 'string' ? conversation.peer.user_id : null;
    if (typeof frame.unread_total === 'number') {
      this.setUnreadBadge('ws-summary', frame.unread_total, {
        targetUserId: target || userId,
        peerUserId: peerId,
        conversationUnreadCount: typeof conversation?.unread_count === 'number' ? conversation.unread_count : null,
      });
    } else {
      await this.refreshUnreadFromLocal('ws-summary-fallback', { targetUserId: target || userId });
    }
    this.emitSyncUpdated('status', peerId);
  }

  // ---- requests from the direct-message window ----

  /** A request of the direct-message window, when it speaks for the member signed in here. */
  private ownRequest(payload: unknown): Record<string, unknown> | null {
    const p = (payload ?? {}) as Record<string, unknown>;
    const userId = this.userId();
    return userId && idText(p.ownerUserId) === userId ? p : null;
  }

  private async onSendRequest(payload: unknown): Promise<void> {
    const p = this.ownRequest(payload);
    const s = this.session();
    if (!p || !s) return;
    const peer = normalizeUserDigest(p.peer);
    const localTempId = typeof p.localTempId === 'string' ? p.localTempId : '';
    const messageUuid = typeof p.messageUuid === 'string' ? p.messageUuid : '';
    const body = typeof p.body === 'string' ? p.body : '';
    const createdAt = typeof p.createdAt === 'string' ? p.createdAt : '';
    if (!peer || !localTempId || this.inFlight.has(localTempId)) return;
    try {
      const answer = await this.postRow(s, peer.user_id, localTempId, messageUuid, body);
      await this.applyAnswer(s, peer.user_id, localTempId, answer);
      this.emitPeerState(peer.user_id, 'server');
      this.emitSyncUpdated('send', peer.user_id);
    } catch (error) {
      console.warn('⚠️ Не удалось выполнить каноническую server-отправку Лички:', error);
      try {
        const retryCount = await store.incrementOutboxRetry(s.userId, localTempId);
        console.warn('⚠️ ЛС оставлено в outbox до следующего reconnect/retry:', {
          peerUserId: peer.user_id,
          localTempId,
          messageUuid,
          retryCount,
        });
      } catch (retryError) {
        console.warn('⚠️ Не удалось увеличить retry_count после server-send ошибки Лички:', retryError);
      }
      this.emitSyncUpdated('error', peer.user_id);
      return;
    }
    let direct: DmDirectPeer | null = null;
    try {
      direct = this.ensureDirectPeer();
    } catch (error) {
      console.warn('⚠️ Direct-ускорение Лички не стартовало, server-truth остаётся главным:', error);
    }
    if (direct) void direct.sendDirectMessage(peer, messageUuid, createdAt, body).catch(() => {});
  }

  private async onReadRequest(payload: unknown): Promise<void> {
    const p = this.ownRequest(payload);
    const s = this.session();
    if (!p || !s) return;
    const peerUserId = idText(p.peerUserId);
    const messageUuids = Array.isArray(p.messageUuids) ? p.messageUuids.filter((u): u is string => typeof u === 'string') : [];
    console.info(
      '📬 [dm-main-window] read-request ' +
        json({ ownerUserId: s.userId, peerUserId, messageUuidCount: messageUuids.length, lastUnreadCount: this.lastUnreadCount }),
    );
    try {
      const list = await store.markLocalRead(s.userId, peerUserId, messageUuids);
      this.setUnreadBadge('read-request-local-mark-read', list?.unread_total, {
        ownerUserId: s.userId,
        peerUserId,
        messageUuidCount: messageUuids.length,
        unreadConversations: store.unreadConversations(list),
      });
    } catch (error) {
      console.warn('⚠️ Не удалось синхронно очистить локальный unread Лички в main-window runtime:', error);
    }
    try {
      await postDmRead(this.api(s), peerUserId, messageUuids);
      await this.refreshUnreadFromLocal('read-request-post-server-ack', { peerUserId });
      this.emitSyncUpdated('read', peerUserId);
    } catch (error) {
      console.warn('⚠️ Не удалось подтвердить read-state Лички на сервере:', error);
    }
  }

  private async onLocalStoreDebug(payload: unknown): Promise<void> {
    const p = this.ownRequest(payload);
    if (!p || p.action !== 'mark-read') return;
    const userId = idText(p.ownerUserId);
    const peerUserId = idText(p.peerUserId) || null;
    const total = typeof p.unreadTotal === 'number' && Number.isFinite(p.unreadTotal) ? p.unreadTotal : null;
    if (total !== null) this.setUnreadBadge('local-store-debug-mark-read', total, { ownerUserId: userId, peerUserId });
    else await this.refreshUnreadFromLocal('local-store-debug-mark-read-fallback', { ownerUserId: userId, peerUserId });
    console.info(
      '📬 [dm-main-window] local-store mark-read sync ' +
        json({ ownerUserId: userId, peerUserId, unreadTotal: total, lastUnreadCount: this.lastUnreadCount }),
    );
  }

  // ---- toast ----

  async showDmToast(peer: DmUserDigest, message: DmMessageItem): Promise<void> {
    if (message.direction !== 'incoming') return;
    const uuid = typeof message.message_uuid === 'string' ? message.message_uuid.trim() : '';
    const key = uuid || (typeof message.server_message_id === 'number' ? `server:${message.server_message_id}` : '');
    if (!key) return;
    const t = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
    const name = t(peer?.game_nickname) || t(peer?.real_name) || t(peer?.username) || 'пользователя';
    try {
      await dispatchToast({ type: 'direct_message', dedupeKey: key, title: `Личное сообщение от ${name}`, body: message.body, largeBody: message.body });
    } catch {
      /* a toast that cannot be shown changes nothing */
    }
  }
}
