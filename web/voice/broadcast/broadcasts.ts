// The chat page's voice broadcasts: the session store the service keeps up to date, the
// broadcast window's working copy, and the reconciliation that decides after every change which
// runtimes exist, in which role and whom they serve.
import { isAdminRole } from '$shell/roles';
import type { RemoteStreamRecord, VoiceRtcConfig } from '../room/rtcCommon';
import { VoiceRoomMix } from './roomMix';
import { BROADCAST_SIGNAL_TYPES, VoiceBroadcastRuntime, type BroadcastRole, type BroadcastRuntimeOptions } from './runtime';
import {
  localSourceRoom,
  normalizeBroadcastSession,
  roomOptions,
  shadowsFor,
  sourceMarkerFor,
  type BroadcastFolder,
  type BroadcastElement,
  type BroadcastMode,
  type BroadcastPhase,
  type VoiceBroadcastRoomOption,
  type VoiceBroadcastSession,
  type VoiceBroadcastShadow,
  type VoiceBroadcastSource,
  type VoiceBroadcastSourceMarker,
  type VoiceBroadcastSourceRoom,
} from './sessions';

export interface VoiceBroadcastWindowState {
  sessionId: string;
  mode: BroadcastMode;
  source: VoiceBroadcastSource;
  sourceElementId: number;
  sourceRoom: VoiceBroadcastSourceRoom | null;
  phase: BroadcastPhase;
  targetElementIds: number[];
  createdAt: string;
}

export interface BroadcastHost {
  userId(): string;
  token(): string;
  role(): string;
  elements(): BroadcastElement[];
  rooms(): BroadcastFolder[];
  currentElementId(): number | null;
  /** The element the member's own voice session runs in, or null. */
  voiceSessionElementId(): number | null;
  membersOf(elementId: number): Array<{ user_id?: unknown }>;
  socketOpen(): boolean;
  send(frame: Record<string, unknown>): boolean;
  fetchRtcConfig(): Promise<VoiceRtcConfig>;
  applyRemoteOutput(el: HTMLAudioElement): Promise<unknown>;
  masterVolume(): number;
  captureStream(): MediaStream | null;
  startCapture(): void;
  ensureTransport(elementId: number): void;
  remoteStreamsOf(elementId: number): RemoteStreamRecord[];
  /** The page's other floating windows close when the broadcast window opens. */
  closeOtherWindows(): void;
  changed(): void;
  createRuntime?: (o: BroadcastRuntimeOptions) => VoiceBroadcastRuntime;
  createMix?: (o: ConstructorParameters<typeof VoiceRoomMix>[0]) => VoiceRoomMix;
  log?: Pick<Console, 'log' | 'warn'>;
}

type MixLike = Pick<VoiceRoomMix, 'outputStream' | 'setOperatorStream' | 'setRemoteStream' | 'removeRemoteStream' | 'dispose'>;

export function newBroadcastSessionId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  return `voice-broadcast-${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

export const BROADCAST_WINDOW = { width: 520, height: 560 };

export function clampBroadcastPosition(x: number, y: number, win: { innerWidth?: number; innerHeight?: number } | null): { x: number; y: number } {
  const w = win?.innerWidth ?? 1280;
  const h = win?.innerHeight ?? 720;
  return { x: Math.min(Math.max(x, 12), Math.max(12, w - BROADCAST_WINDOW.width - 12)), y: Math.min(Math.max(y, 12), Math.max(12, h - BROADCAST_WINDOW.height - 12)) };
}

export class VoiceBroadcasts {
  sessions = new Map<string, VoiceBroadcastSession>();
  windowState: VoiceBroadcastWindowState | null = null;
  selection: number[] = [];
  shown = false;
  position = { x: 96, y: 92 };
  revision = 0;
  readonly runtimes = new Map<string, VoiceBroadcastRuntime>();
  private readonly roles = new Map<string, BroadcastRole>();
  private readonly listenerKeys = new Map<string, string>();
  readonly mixes = new Map<string, MixLike>();
  private readonly log: Pick<Console, 'log' | 'warn'>;

  constructor(private readonly host: BroadcastHost) {
    this.log = host.log ?? console;
  }

  private changed(): void {
    this.revision++;
    this.host.changed();
  }

  private place() {
    return { elements: this.host.elements(), rooms: this.host.rooms() };
  }

  // ---- frames ---------------------------------------------------------------------------

  send(frame: Record<string, unknown>): boolean {
    if (!this.host.socketOpen() || !this.host.send(frame)) {
      this.log.warn('[voice-broadcast] websocket is not open', frame);
      return false;
    }
    return true;
  }

  snapshot(frame: Record<string, unknown>): void {
    const next = new Map<string, VoiceBroadcastSession>();
    for (const raw of Array.isArray(frame.sessions) ? frame.sessions : []) {
      const s = normalizeBroadcastSession(raw, this.place());
      if (s && s.state !== 'closed') next.set(s.session_id, s);
    }
    for (const id of this.sessions.keys()) if (!next.has(id)) this.dropRuntime(id, 'snapshot-removed', false);
    this.sessions = next;
    this.changed();
    this.reconcile();
  }

  upsert(raw: unknown): void {
    const s = normalizeBroadcastSession(raw, this.place());
    if (!s) return;
    if (s.state === 'closed') {
      this.remove(s.session_id, 'server-closed');
      return;
    }
    this.sessions = new Map(this.sessions).set(s.session_id, s);
    const w = this.windowState;
    if (w && w.sessionId === s.session_id) {
      this.windowState = { ...w, mode: s.mode, sourceRoom: s.source_room, phase: s.state as BroadcastPhase, targetElementIds: [...s.target_element_ids] };
      this.selection = [...s.target_element_ids];
    }
    this.changed();
    this.reconcile();
  }

  closed(frame: Record<string, unknown>): void {
    this.remove(String(frame.session_id ?? ''), typeof frame.reason === 'string' && frame.reason ? frame.reason : 'server-closed');
  }

  error(frame: Record<string, unknown>): void {
    const code = typeof frame.code === 'string' ? frame.code : 'unknown';
    this.log.warn('[voice-broadcast] server rejected action', { sessionId: frame.session_id, code });
    if (typeof frame.session_id === 'string' && frame.session_id.trim() !== '') this.remove(frame.session_id, `server-error-${code}`);
  }

  /** Takes a session out at once: its runtime and mix close without leave frames. */
  remove(sessionId: string, reason: string): void {
    const id = sessionId.trim();
    if (!id) return;
    this.dropRuntime(id, reason, false);
    if (this.sessions.has(id)) {
      const next = new Map(this.sessions);
      next.delete(id);
      this.sessions = next;
    }
    if (this.windowState?.sessionId === id) this.hideWindow();
    this.changed();
  }

  /** The member's voice session ended: every broadcast he is the source or controller of closes. */
  closeBroadcastsOfMember(reason = 'source-left-room'): void {
    const me = this.host.userId();
    for (const s of [...this.sessions.values()]) {
      if (s.source.user_id !== me && s.controller_user_id !== me) continue;
      this.send({ type: 'voice_broadcast_session_close', session_id: s.session_id, reason });
      this.remove(s.session_id, reason);
    }
  }

  // ---- the window -----------------------------------------------------------------------

  canManage(): boolean {
    const current = this.host.elements().find((e) => e.id === this.host.currentElementId());
    return current?.element_type === 'voice_chat' && isAdminRole(this.host.role());
  }

  open(member: { user_id?: unknown; username?: unknown; game_nickname?: unknown; real_name?: unknown; role?: unknown }, pointer: { clientX?: unknown; clientY?: unknown } | null, win: { innerWidth?: number; innerHeight?: number } | null): void {
    const role = this.host.role();
    if (!isAdminRole(role)) {
      this.log.warn('[voice-broadcast] open denied: insufficient role', { userRole: role });
      return;
    }
    const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
    const source: VoiceBroadcastSource = {
      user_id: str(member.user_id).trim() || this.host.userId() || 'visual-source',
      username: str(member.username),
      game_nickname: str(member.game_nickname),
      real_name: str(member.real_name),
      role: str(member.role) || 'member',
    };
    const currentId = this.host.currentElementId();
    const current = this.host.elements().find((e) => e.id === currentId);
    if (!current || current.element_type !== 'voice_chat') {
      this.log.warn('[voice-broadcast] open denied: source room is not voice chat', { currentElementId: currentId, composerIsOrdinaryVoiceChat: false });
      return;
    }
    this.log.log('[voice-broadcast] open window request', { controllerUserId: this.host.userId(), sourceUserId: source.user_id, sourceElementId: current.id, isSelfSource: source.user_id === this.host.userId() });
    this.windowState = { sessionId: newBroadcastSessionId(), mode: 'solo', source, sourceElementId: current.id, sourceRoom: localSourceRoom(this.place(), current.id), phase: 'selecting', targetElementIds: [], createdAt: new Date().toISOString() };
    this.selection = [];
    this.shown = true;
    this.host.closeOtherWindows();
    const px = typeof pointer?.clientX === 'number' ? pointer.clientX : Number.NaN;
    const py = typeof pointer?.clientY === 'number' ? pointer.clientY : Number.NaN;
    this.position = Number.isFinite(px) && Number.isFinite(py) ? clampBroadcastPosition(px + 12, py - 16, win) : clampBroadcastPosition(96, 92, win);
    this.changed();
  }

  canUseRoomMix(): boolean {
    return this.windowState?.source.user_id === this.host.userId();
  }

  options(): VoiceBroadcastRoomOption[] {
    const w = this.windowState;
    return roomOptions(this.place(), this.sessions.values(), w?.sessionId ?? null, w?.sourceElementId ?? this.host.currentElementId());
  }

  toggleRoom(elementId: number): void {
    const option = this.options().find((o) => o.elementId === elementId);
    if (!option || option.disabledReason) return;
    this.selection = this.selection.includes(elementId) ? this.selection.filter((x) => x !== elementId) : [...this.selection, elementId];
    this.changed();
  }

  setMode(mode: BroadcastMode): void {
    const w = this.windowState;
    if (!w || w.phase !== 'selecting') return;
    this.windowState = { ...w, mode: mode === 'room_mix' && this.canUseRoomMix() ? 'room_mix' : 'solo' };
    this.changed();
  }

  private record(w: VoiceBroadcastWindowState): Record<string, unknown> {
    return {
      session_id: w.sessionId,
      mode: w.mode,
      source: w.source,
      controller_user_id: this.host.userId() || w.source.user_id,
      source_element_id: w.sourceElementId,
      source_room: w.sourceRoom,
      target_element_ids: [...w.targetElementIds],
      state: w.phase,
      created_at: w.createdAt,
      updated_at: new Date().toISOString(),
    };
  }

  confirm(): void {
    const w = this.windowState;
    if (!w || this.selection.length === 0) return;
    this.windowState = { ...w, sourceRoom: localSourceRoom(this.place(), w.sourceElementId), phase: 'ready', targetElementIds: [...this.selection] };
    this.upsert(this.record(this.windowState));
    const s = this.windowState;
    this.send({ type: 'voice_broadcast_session_create', session_id: s.sessionId, mode: s.mode, source_user_id: s.source.user_id, source_element_id: s.sourceElementId, source_room: s.sourceRoom, target_element_ids: [...s.targetElementIds], state: 'ready' });
  }

  private setPhase(phase: 'active' | 'paused'): void {
    const w = this.windowState;
    if (!w || (phase === 'active' && w.targetElementIds.length === 0)) return;
    this.windowState = { ...w, phase };
    this.upsert(this.record(this.windowState));
    this.send({ type: 'voice_broadcast_session_update', session_id: w.sessionId, target_element_ids: [...w.targetElementIds], state: phase });
  }

  start(): void {
    this.setPhase('active');
  }

  pause(): void {
    this.setPhase('paused');
  }

  resume(): void {
    this.setPhase('active');
  }

  backToSelection(): void {
    const w = this.windowState;
    if (!w) return;
    this.selection = [...w.targetElementIds];
    this.windowState = { ...w, phase: 'selecting' };
    this.changed();
  }

  closeWindow(): void {
    const w = this.windowState;
    if (w) {
      this.send({ type: 'voice_broadcast_session_close', session_id: w.sessionId, reason: 'window-closed' });
      this.remove(w.sessionId, 'window-closed');
    }
    this.hideWindow();
    this.changed();
  }

  private hideWindow(): void {
    this.shown = false;
    this.windowState = null;
    this.selection = [];
  }

  moveWindow(x: number, y: number, win: { innerWidth?: number; innerHeight?: number } | null): void {
    this.position = clampBroadcastPosition(x, y, win);
    this.changed();
  }

  shadows(elementId: number | null): VoiceBroadcastShadow[] {
    return shadowsFor(elementId, this.sessions, this.windowState);
  }

  sourceMarker(elementId: number | null): VoiceBroadcastSourceMarker | null {
    return sourceMarkerFor(elementId, this.sessions);
  }

  // ---- runtimes -------------------------------------------------------------------------

  reconcile(): void {
    const me = this.host.userId();
    if (!me || !this.host.token()) {
      for (const id of [...this.runtimes.keys()]) this.dropRuntime(id, 'auth-missing', true);
      return;
    }
    const current = this.host.currentElementId();
    const needed = new Set<string>();
    for (const s of this.sessions.values()) {
      if (s.state !== 'active') continue;
      if (s.source.user_id === me) {
        if (s.mode === 'room_mix' && (s.source_element_id === null || s.source_element_id !== current)) {
          this.dropRuntime(s.session_id, 'room-mix-source-room-mismatch', true);
          continue;
        }
        // A solo source sends only from a voice session in the session's source room.
        if (s.mode === 'solo' && (s.source_element_id === null || s.source_element_id !== this.host.voiceSessionElementId())) {
          this.dropRuntime(s.session_id, 'solo-source-room-mismatch', true);
          continue;
        }
        const runtime = this.ensureRuntime(s, 'source');
        if (!runtime) continue;
        needed.add(s.session_id);
        if (!this.host.captureStream()) this.host.startCapture();
        this.feedSource(s, runtime);
        const listeners = [...new Set(s.target_element_ids.flatMap((t) => this.host.membersOf(t).map((m) => String(m.user_id ?? '').trim())))].filter((u) => u !== '' && u !== me).sort();
        const key = listeners.join('|');
        if (this.listenerKeys.get(s.session_id) !== key) {
          this.listenerKeys.set(s.session_id, key);
          runtime.setListeners(listeners);
        }
      } else if (current !== null && s.target_element_ids.includes(current)) {
        if (this.ensureRuntime(s, 'listener')) needed.add(s.session_id);
      }
    }
    for (const id of [...this.runtimes.keys()]) if (!needed.has(id)) this.dropRuntime(id, 'session-inactive-or-out-of-target', true);
  }

  private feedSource(s: VoiceBroadcastSession, runtime: VoiceBroadcastRuntime): void {
    if (s.mode === 'room_mix') {
      const mix = this.ensureMix(s);
      if (mix && s.source_element_id !== null) {
        this.host.ensureTransport(s.source_element_id);
        this.feedMix(s, mix);
        runtime.updateLocalStream(mix.outputStream);
      } else runtime.updateLocalStream(null);
    } else {
      runtime.updateLocalStream(this.host.captureStream());
    }
  }

  private ensureRuntime(s: VoiceBroadcastSession, role: BroadcastRole): VoiceBroadcastRuntime | null {
    const me = this.host.userId();
    if (!me || !this.host.token()) return null;
    const existing = this.runtimes.get(s.session_id);
    if (existing && this.roles.get(s.session_id) === role && !existing.closed) return existing;
    if (existing) this.dropRuntime(s.session_id, 'role-change', true);
    const options: BroadcastRuntimeOptions = {
      currentUserId: me,
      sessionId: s.session_id,
      sourceUserId: s.source.user_id,
      role,
      fetchRtcConfig: () => this.host.fetchRtcConfig(),
      sendSignal: (f) => void this.send(f),
      applyRemoteOutput: (el) => this.host.applyRemoteOutput(el),
      onPeerState: (sessionId, remoteUserId, state) => this.log.log('[voice-broadcast] peer state', { sessionId, remoteUserId, state }),
    };
    const runtime = this.host.createRuntime ? this.host.createRuntime(options) : new VoiceBroadcastRuntime(options);
    runtime.setPlaybackVolumePercent(this.host.masterVolume());
    this.runtimes.set(s.session_id, runtime);
    this.roles.set(s.session_id, role);
    return runtime;
  }

  private dropRuntime(sessionId: string, reason: string, sendLeave: boolean): void {
    const runtime = this.runtimes.get(sessionId);
    this.runtimes.delete(sessionId);
    runtime?.closeAll(reason, sendLeave);
    this.mixes.get(sessionId)?.dispose(reason);
    this.mixes.delete(sessionId);
    this.roles.delete(sessionId);
    this.listenerKeys.delete(sessionId);
  }

  private ensureMix(s: VoiceBroadcastSession): MixLike | null {
    const me = this.host.userId();
    if (s.mode !== 'room_mix' || s.source.user_id !== me || s.source_element_id === null || !this.host.token()) return null;
    const existing = this.mixes.get(s.session_id);
    if (existing) return existing;
    try {
      const o = { sessionId: s.session_id, sourceElementId: s.source_element_id, operatorUserId: me };
      const mix = this.host.createMix ? this.host.createMix(o) : new VoiceRoomMix(o);
      this.mixes.set(s.session_id, mix);
      return mix;
    } catch (error) {
      this.log.warn('[voice-broadcast] room mix unavailable', error);
      return null;
    }
  }

  private feedMix(s: VoiceBroadcastSession, mix: MixLike): void {
    mix.setOperatorStream(this.host.captureStream());
    if (s.source_element_id === null) return;
    for (const r of this.host.remoteStreamsOf(s.source_element_id)) mix.setRemoteStream(r);
  }

  /** The voice room's capture became ready: every source gets its stream again. */
  captureReady(): void {
    for (const [id, runtime] of this.runtimes) {
      const s = this.sessions.get(id);
      if (s && this.roles.get(id) === 'source') this.feedSource(s, runtime);
    }
  }

  setPlaybackVolumePercent(percent: number): void {
    for (const r of this.runtimes.values()) r.setPlaybackVolumePercent(percent);
  }

  remoteStreamAdded(r: RemoteStreamRecord): void {
    const me = this.host.userId();
    for (const s of this.sessions.values()) {
      if (s.state !== 'active' || s.mode !== 'room_mix' || s.source.user_id !== me || s.source_element_id !== r.elementId) continue;
      const mix = this.ensureMix(s);
      if (!mix) continue;
      mix.setRemoteStream(r);
      if (this.roles.get(s.session_id) === 'source') this.runtimes.get(s.session_id)?.updateLocalStream(mix.outputStream);
    }
  }

  remoteStreamClosed(r: Pick<RemoteStreamRecord, 'elementId' | 'remoteUserId'>): void {
    const me = this.host.userId();
    for (const s of this.sessions.values()) {
      if (s.mode !== 'room_mix' || s.source.user_id !== me || s.source_element_id !== r.elementId) continue;
      this.mixes.get(s.session_id)?.removeRemoteStream(r.remoteUserId, 'voice-room-peer-closed');
    }
  }

  /** An incoming signalling frame: only for an active session, for the member, in a target room. */
  async routeSignal(frame: Record<string, unknown>): Promise<void> {
    if (!BROADCAST_SIGNAL_TYPES.has(String(frame.type))) return;
    const s = this.sessions.get(String(frame.session_id ?? ''));
    const me = this.host.userId();
    if (!s || s.state !== 'active' || String(frame.target_user_id ?? '').trim() !== me) return;
    const current = this.host.currentElementId();
    if (s.source.user_id !== me && (current === null || !s.target_element_ids.includes(current))) return;
    this.reconcile();
    await this.runtimes.get(s.session_id)?.handleSignalPayload(frame);
  }

  destroy(): void {
    for (const id of [...this.runtimes.keys()]) this.dropRuntime(id, 'destroy', true);
  }
}
