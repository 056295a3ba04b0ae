// The page's work around the mesh: routing incoming mesh frames (and keeping early ones), the
// peer list, members syncs when links and lists disagree, join pulses and the header status.
import type { VoicePeerLinkState } from './rtcCommon';

export interface QueuedVoiceRtcSignal {
  payload: Record<string, unknown>;
  receivedAt: number;
  reason: string;
}

export interface VoiceRoomTopbarStatus {
  elementId: number;
  text: string;
  title: string;
  tone: 'syncing' | 'connecting' | 'retrying' | 'error' | 'ok';
  expiresAt: number;
}

export interface MemberRecord {
  user_id?: unknown;
  real_name?: unknown;
  game_nickname?: unknown;
  username?: unknown;
  role?: unknown;
}

export const QUEUE_LIMIT = 100;
export const QUEUE_AGE_MS = 10_000;
export const SYNC_THROTTLE_MS = 1500;
export const JOIN_PULSES_MS = [0, 650, 1500, 3000];

/** For each user id: real name, else nickname or username, else "участник"; at most two named. */
export function voiceMemberDisplayNames(ids: string[], members: MemberRecord[]): string {
  const names = ids.map((id) => {
    const m = members.find((x) => String(x.user_id ?? '') === id);
    const t = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
    return (m && (t(m.real_name) || t(m.game_nickname) || t(m.username))) || 'участник';
  });
  if (names.length === 0) return 'участник';
  if (names.length <= 2) return names.join(', ');
  return `${names.slice(0, 2).join(', ')} и ещё ${names.length - 2}`;
}

/** What supervision needs of the session and the page. */
export interface SupervisionHost {
  userId(): string;
  now(): number;
  currentElementId(): number | null;
  sessionElementId(): number | null;
  meshElementId(): number | null;
  meshSessionId(): string;
  switching(): boolean;
  /** An active P2P room: a listed voice element with transport "p2p" that is current, the session's or the mesh's. */
  isActiveP2pRoom(elementId: number | null): boolean;
  /** A listed voice element with transport "p2p". */
  isP2pVoiceElement(elementId: number): boolean;
  membersOf(elementId: number): MemberRecord[];
  mesh(): {
    setPeers(ids: string[], reason: string): void;
    forcePeerResync(ids: string[], reason: string): void;
    hasPeerForUser(id: string): boolean;
    handleSignalPayload(f: Record<string, unknown>): Promise<boolean>;
  } | null;
  startMesh(elementId: number): void;
  refreshMembers(reason: string, force: boolean): void;
  socketOpen(): boolean;
  socketState(): number | null;
  send(frame: Record<string, unknown>): boolean;
  peerStates(): Record<string, VoicePeerLinkState>;
  setPeerState(userId: string, state: VoicePeerLinkState): void;
  changed(): void;
  log: Pick<Console, 'log' | 'info' | 'warn'>;
}

export class VoiceP2pSupervision {
  queue: QueuedVoiceRtcSignal[] = [];
  lastPeerKey = '';
  private readonly syncTimes = new Map<string, number>();
  private pendingSync: ReturnType<typeof setTimeout> | null = null;
  private pulses: ReturnType<typeof setTimeout>[] = [];
  transient: VoiceRoomTopbarStatus | null = null;
  private transientTimer: ReturnType<typeof setTimeout> | null = null;
  revision = 0;

  constructor(private readonly h: SupervisionHost) {}

  private context(frame: Record<string, unknown>): Record<string, unknown> {
    return {
      type: frame.type,
      elementId: frame.element_id,
      senderUserId: frame.sender_user_id,
      targetUserId: frame.target_user_id,
      currentUserId: this.h.userId(),
      currentElementId: this.h.currentElementId(),
      voiceRoomStateElementId: this.h.sessionElementId(),
      voiceRoomP2pElementId: this.h.meshElementId(),
      voiceRoomP2pSessionId: this.h.meshSessionId(),
      peerLinkId: frame.peer_link_id,
      reason: frame.reason,
      pendingSignals: this.queue.length,
      wsReadyState: this.h.socketState(),
    };
  }

  private forOther(frame: Record<string, unknown>): boolean {
    const t = String(frame.target_user_id ?? '').trim();
    return t !== '' && t !== this.h.userId();
  }

  async routeVoiceRtcSignal(frame: Record<string, unknown>): Promise<void> {
    const n = Number(frame.element_id);
    if (!Number.isFinite(n) || Math.round(n) <= 0) {
      this.h.log.warn('[voice-room-p2p] signal ignored: invalid element id', this.context(frame));
      return;
    }
    const elementId = Math.round(n);
    if (this.forOther(frame)) return;
    const mesh = this.h.mesh();
    if (mesh && this.h.meshElementId() === elementId) {
      await this.offerToMesh(frame, 'sender-not-listed');
      return;
    }
    const mine = elementId === this.h.currentElementId() || elementId === this.h.sessionElementId();
    if (mine && this.h.isP2pVoiceElement(elementId)) {
      this.h.startMesh(elementId);
      if (this.h.mesh() && this.h.meshElementId() === elementId) {
        await this.flushQueuedVoiceRtcSignals(elementId, 'runtime-started-by-signal');
        await this.offerToMesh(frame, 'sender-not-listed');
      } else this.queueVoiceRtcSignal(frame, 'active-runtime-not-ready');
      return;
    }
    if (this.h.switching() || mine) {
      this.queueVoiceRtcSignal(frame, 'element-switching-or-room-not-ready');
      return;
    }
    this.h.log.info('[voice-room-p2p] signal ignored: no active p2p room', { ...this.context(frame), activeElementType: null, activeTransport: null });
  }

  /**
   * Hands a frame to the mesh. A sender the mesh does not list yet waits here while a members
   * sync runs; the next peer sync replays it, and after 10 s it is dropped.
   */
  private async offerToMesh(frame: Record<string, unknown>, reason: string): Promise<void> {
    const mesh = this.h.mesh();
    if (!mesh) return;
    if (await mesh.handleSignalPayload(frame)) return;
    if (this.h.meshElementId() !== Number(frame.element_id)) return;
    this.queueVoiceRtcSignal(frame, reason);
    this.requestVoiceP2pSync(Number(frame.element_id), 'voice-signal-unlisted-sender');
  }

  queueVoiceRtcSignal(frame: Record<string, unknown>, reason: string): void {
    if (this.forOther(frame)) return;
    const now = this.h.now();
    this.queue = this.queue.filter((q) => now - q.receivedAt <= QUEUE_AGE_MS && Number(q.payload.element_id) > 0);
    this.queue.push({ payload: frame, receivedAt: now, reason });
    if (this.queue.length > QUEUE_LIMIT) this.queue.splice(0, this.queue.length - QUEUE_LIMIT);
    this.h.log.warn('[voice-room-p2p] signal queued until runtime is ready', { ...this.context(frame), queueReason: reason });
  }

  async flushQueuedVoiceRtcSignals(elementId: number, reason: string): Promise<void> {
    const mesh = this.h.mesh();
    if (!mesh || this.h.meshElementId() !== elementId) return;
    const now = this.h.now();
    this.queue = this.queue.filter((q) => now - q.receivedAt <= QUEUE_AGE_MS);
    const mine = (q: QueuedVoiceRtcSignal) => {
      const t = String(q.payload.target_user_id ?? '').trim();
      return Math.round(Number(q.payload.element_id)) === elementId && (t === '' || t === this.h.userId());
    };
    const taken = this.queue.filter(mine);
    if (taken.length === 0) return;
    this.queue = this.queue.filter((q) => !mine(q));
    this.h.log.info('[voice-room-p2p] flushing queued signals', { elementId, reason, count: taken.length, currentUserId: this.h.userId(), voiceRoomP2pSessionId: this.h.meshSessionId() });
    for (const q of taken) {
      const m = this.h.mesh();
      if (!m) return;
      // A sender still not listed after the sync goes back to wait out its time.
      if (!(await m.handleSignalPayload(q.payload)) && this.h.meshElementId() === elementId) this.queue.push(q);
    }
  }

  dropQueued(elementId: number): void {
    this.queue = this.queue.filter((q) => Math.round(Number(q.payload.element_id)) !== elementId);
  }

  sendVoiceRtcSignal(frame: Record<string, unknown>): void {
    if (this.h.socketOpen() && this.h.send(frame)) return;
    this.h.log.warn('[voice-room-p2p] signal skipped: websocket is not open', {
      elementId: frame.element_id,
      localUserId: this.h.userId(),
      remoteUserId: frame.target_user_id,
      voiceSessionId: frame.voice_session_id,
      peerLinkId: frame.peer_link_id,
      type: frame.type,
    });
  }

  private peersOf(elementId: number): string[] {
    const me = this.h.userId();
    return [...new Set(this.h.membersOf(elementId).map((m) => String(m.user_id ?? '').trim()))].filter((id) => id && id !== me).sort();
  }

  syncP2pPeers(reason = 'peer-sync', force = false): void {
    const mesh = this.h.mesh();
    const elementId = this.h.meshElementId();
    if (!mesh || elementId === null) return;
    const peers = this.peersOf(elementId);
    const key = peers.join('|');
    if (!force && key === this.lastPeerKey) return;
    this.lastPeerKey = key;
    this.h.log.log('[voice-room-p2p] peer sync', { elementId, localUserId: this.h.userId(), voiceSessionId: this.h.meshSessionId(), reason, forced: force, peers });
    if (force) mesh.forcePeerResync(peers, reason);
    else mesh.setPeers(peers, reason);
    void this.flushQueuedVoiceRtcSignals(elementId, `peer-sync:${reason}`);
  }

  requestVoiceP2pSync(elementId: number, reason: string, delay = 0): void {
    if (!this.h.isActiveP2pRoom(elementId)) return;
    const key = `${elementId}:${reason}`;
    const now = this.h.now();
    const last = this.syncTimes.get(key);
    if (last !== undefined && now - last < SYNC_THROTTLE_MS) return;
    this.syncTimes.set(key, now);
    this.showVoiceRoomStatus(elementId, 'голос: сверяем участников', 'syncing', `Причина сверки: ${reason}`, 2500);
    if (this.pendingSync) clearTimeout(this.pendingSync);
    this.pendingSync = setTimeout(() => {
      this.pendingSync = null;
      if (this.h.isActiveP2pRoom(elementId)) this.h.refreshMembers(reason, true);
    }, delay);
  }

  scheduleVoiceJoinPulses(elementId: number, reason: string): void {
    if (!this.h.isActiveP2pRoom(elementId)) return;
    this.cancelPulses();
    this.pulses = JOIN_PULSES_MS.map((ms) =>
      setTimeout(() => {
        if (this.h.isActiveP2pRoom(elementId)) this.requestVoiceP2pSync(elementId, `join-pulse:${reason}`);
      }, ms),
    );
  }

  private cancelPulses(): void {
    for (const t of this.pulses) clearTimeout(t);
    this.pulses = [];
  }

  /** The mesh runtime of the element stopped: its timers, queue and status go with it. */
  meshStopped(elementId: number | null): void {
    this.cancelPulses();
    if (this.pendingSync) clearTimeout(this.pendingSync);
    this.pendingSync = null;
    this.lastPeerKey = '';
    if (elementId !== null) {
      this.dropQueued(elementId);
      if (this.transient?.elementId === elementId) this.clearTransient();
    }
  }

  meshCreated(): void {
    this.lastPeerKey = '';
  }

  /** The P2P side of "element_members_updated"; the page refreshes the members itself. */
  elementMembersUpdated(frame: Record<string, unknown>): void {
    const n = Number(frame.element_id);
    const elementId = Number.isFinite(n) && n > 0 ? Math.round(n) : (this.h.meshElementId() ?? this.h.currentElementId());
    if (elementId !== null && this.h.isActiveP2pRoom(elementId)) {
      this.showVoiceRoomStatus(elementId, 'голос: сверяем участников', 'syncing', 'Сервер сообщил об изменении состава комнаты, Corvane сверяет P2P-связи.', 2500);
      this.scheduleVoiceJoinPulses(elementId, 'members-updated');
    }
  }

  checkVoiceStateSender(elementId: number | null, userId: string): void {
    const id = String(userId ?? '').trim();
    if (elementId === null || !id || id === this.h.userId() || !this.h.isActiveP2pRoom(elementId)) return;
    const listed = this.h.membersOf(elementId).some((m) => String(m.user_id ?? '') === id);
    if (this.h.mesh()?.hasPeerForUser(id) && listed) return;
    const name = voiceMemberDisplayNames([id], this.h.membersOf(elementId));
    this.showVoiceRoomStatus(elementId, `голос: проверяем ${name}`, 'syncing', `Пришёл голосовой статус от ${name}, сверяем состав комнаты и P2P-связь.`, 3000);
    this.requestVoiceP2pSync(elementId, 'voice-state-missing-peer', 120);
    this.scheduleVoiceJoinPulses(elementId, 'voice-state-missing-peer');
  }

  onPeerState(userId: string, state: VoicePeerLinkState): void {
    this.h.setPeerState(userId, state);
    const elementId = this.h.meshElementId() ?? this.h.currentElementId();
    if (elementId === null || !this.h.isActiveP2pRoom(elementId)) return;
    const name = voiceMemberDisplayNames([userId], this.h.membersOf(elementId));
    if (state === 'retrying') this.showVoiceRoomStatus(elementId, `голос: чиню связь с ${name}`, 'retrying', `Corvane переподключает P2P-звук с ${name}.`, 4000);
    else if (state === 'connecting') this.showVoiceRoomStatus(elementId, `голос: подключаем ${name}`, 'connecting', `Corvane строит P2P-связь с ${name}.`, 2500);
    else if (state === 'error') this.showVoiceRoomStatus(elementId, `голос: нет связи с ${name}`, 'error', `P2P-связь с ${name} не поднялась после автоматических попыток.`, 9000);
    else if (state === 'connected') {
      const others = this.peersOf(elementId);
      const states = this.h.peerStates();
      if (others.length > 0 && others.every((id) => id === userId || states[id] === 'connected')) {
        this.showVoiceRoomStatus(elementId, 'голос: связь установлена', 'ok', 'P2P-связь со всеми текущими участниками комнаты установлена.', 2000);
      }
    }
  }

  showVoiceRoomStatus(elementId: number, text: string, tone: VoiceRoomTopbarStatus['tone'], title = text, duration = 4000): void {
    if (!this.h.isActiveP2pRoom(elementId)) return;
    if (this.transientTimer) clearTimeout(this.transientTimer);
    this.transient = { elementId, text, title, tone, expiresAt: this.h.now() + duration };
    this.revision++;
    this.transientTimer = setTimeout(() => {
      if (this.transient?.elementId === elementId) this.clearTransient();
    }, duration);
    this.h.changed();
  }

  private clearTransient(): void {
    if (this.transientTimer) clearTimeout(this.transientTimer);
    this.transientTimer = null;
    this.transient = null;
    this.revision++;
    this.h.changed();
  }

  deriveVoiceRoomStatus(): VoiceRoomTopbarStatus | null {
    const current = this.h.currentElementId();
    if (current === null || !this.h.isActiveP2pRoom(current)) return null;
    const now = this.h.now();
    if (this.transient && this.transient.elementId === current && this.transient.expiresAt > now) return this.transient;
    const others = this.peersOf(current);
    if (others.length === 0) return null;
    const states = this.h.peerStates();
    const of = (s: VoicePeerLinkState) => others.filter((id) => (states[id] ?? 'idle') === s);
    const members = this.h.membersOf(current);
    const expiresAt = now + 1000;
    const retrying = of('retrying');
    if (retrying.length) {
      const names = voiceMemberDisplayNames(retrying, members);
      return { elementId: current, text: `голос: чиню связь с ${names}`, title: `Corvane переподключает P2P-звук с ${names}.`, tone: 'retrying', expiresAt };
    }
    const failed = of('error');
    if (failed.length) {
      const names = voiceMemberDisplayNames(failed, members);
      return { elementId: current, text: `голос: нет связи с ${names}`, title: `P2P-связь с ${names} не поднялась после автоматических попыток.`, tone: 'error', expiresAt };
    }
    const pending = [...of('idle'), ...of('connecting')];
    if (pending.length) {
      const ordered = others.filter((id) => pending.includes(id));
      const names = voiceMemberDisplayNames(ordered, members);
      return { elementId: current, text: `голос: подключаем ${names}`, title: `Corvane сверяет участников и строит P2P-связь с ${names}.`, tone: 'connecting', expiresAt };
    }
    return null;
  }

  dispose(): void {
    this.cancelPulses();
    if (this.pendingSync) clearTimeout(this.pendingSync);
    if (this.transientTimer) clearTimeout(this.transientTimer);
  }
}
