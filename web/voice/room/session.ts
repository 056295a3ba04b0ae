// The member's voice in one voice element of the main window: when it starts and stops, the
// element's transport (mesh or SFU), the microphone and its meter, every member's voice state,
// and the reactions to socket loss, a transport switch and an unreachable SFU.
import { sendSfuDiagnostic } from '$shell/remoteDiagnostics';
import { AUDIO_CORE_KEY, getAudioRoutingView } from '$voice/audio/audioSettings';
import { measureInputLevel, openProcessedInput, type ProcessedInputSession } from '$voice/audio/capture';
import { applyMediaOutput } from '$voice/audio/output';
import { subscribeSteadyTick } from '$voice/audio/tick';
import { VoiceInputModeController, VOICE_INPUT_MODE_KEY, loadVoiceInputModeState } from '$voice/input/controller';
import { sanitizeDiagnosticValue, summarizeError } from './diagnostics';
import {
  buildLocalVoiceMemberState,
  isVoiceElement,
  parseVoiceStateSnapshot,
  readElementIdOf,
  readVoiceMemberState,
  voiceActivityLevel,
  voiceMemberStateFrame,
  voiceRoomTransport,
  type ElementLike,
  type VoiceMemberState,
  type VoiceMemberStateMap,
} from './memberState';
import { VoiceRoomP2pManager, fetchVoiceRtcConfig, newVoiceSessionId, type RemoteStreamRecord, type VoicePeerLinkState } from './p2pManager';
import { loadPeerVolumeSettings, savePeerVolumeOffset, subscribePeerVolumeSettings } from './peerVolume';
import { VoiceP2pSupervision, type MemberRecord } from './supervision';

export const STATE_TICK_MS = 500;
export const LEVELS_REREAD_MS = 900;
const METER_REDRAW_MS = 150;
const DEFAULT_TRANSPORT_MESSAGE = 'Режим голосовой комнаты изменён. Вы были выведены из комнаты.';
const SFU_MOVED = 'Вы переведены в Системный чат, потому что серверная голосовая комната не подключилась.';

/** What both transports offer the session. */
export interface VoiceTransportRuntime {
  setPlaybackVolumePercent(p: number): void;
  setMuted(m: boolean): void;
  updateLocalStream(s: MediaStream | null): void;
  setPeerPlaybackMuted(u: string, m: boolean): void;
  setPeerPlaybackVolumeOffset(u: string, o: number): void;
  getRemoteStreams(): RemoteStreamRecord[];
  closeAll(reason: string, sendLeave?: boolean): void;
}

export interface SfuRuntime extends VoiceTransportRuntime {
  connect(): void;
}

export interface SfuRuntimeOptions {
  currentUserId: string;
  elementId: number;
  apiUrl: string;
  token: string;
  applyRemoteOutput: (el: HTMLAudioElement) => Promise<unknown>;
  onPeerState: (u: string, s: VoicePeerLinkState) => void;
  onRemoteStream: (r: RemoteStreamRecord) => void;
  onRemoteStreamClosed: (r: Omit<RemoteStreamRecord, 'stream' | 'track'>) => void;
  onError: (message: string, error: unknown) => void;
  onDiagnostic: (level: 'info' | 'warn', event: string, data: Record<string, unknown>) => void;
}

/** What the session needs of the chat page. */
export interface VoiceRoomHost {
  userId(): string;
  token(): string;
  apiUrl(): string;
  wsEndpoint(): string;
  socketOpen(): boolean;
  socketState(): number | null;
  send(frame: Record<string, unknown>): boolean;
  elements(): ElementLike[];
  currentElementId(): number | null;
  currentRoomId(): number | null;
  switching(): boolean;
  membersOf(elementId: number): MemberRecord[];
  refreshMembers(reason: string, force: boolean): void;
  reloadRooms(): Promise<void>;
  pickStartElement(): Promise<void>;
  /** Clears the current element and room without a leave request. */
  clearCurrent(): void;
  leaveElement(elementId: number): Promise<void>;
  /** The join request again (after a reconnect the service may have ended the presence). */
  rejoinElement(elementId: number): Promise<void>;
  showDialog(message: string, title: string, kind: 'info' | 'warning' | 'error'): Promise<void>;
  changed(): void;
}

export interface VoiceRoomDeps {
  createMesh?: (o: ConstructorParameters<typeof VoiceRoomP2pManager>[0]) => VoiceTransportRuntime & Pick<VoiceRoomP2pManager, 'setPeers' | 'forcePeerResync' | 'hasPeerForUser' | 'handleSignalPayload'>;
  createSfu?: (o: SfuRuntimeOptions) => SfuRuntime;
  openInput?: typeof openProcessedInput;
  log?: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  now?: () => number;
}

type Mesh = NonNullable<ReturnType<NonNullable<VoiceRoomDeps['createMesh']>>>;

export class VoiceRoomSession {
  // ---- state the panel reads ----
  states: VoiceMemberStateMap = {};
  stateRevision = 0;
  meshPeerStates: Record<string, VoicePeerLinkState> = {};
  meshPeerRevision = 0;
  sfuPeerStates: Record<string, VoicePeerLinkState> = {};
  sfuPeerRevision = 0;
  localPeerMutes: Record<string, true> = {};
  peerVolumeOffsets: Record<string, number> = loadPeerVolumeSettings().volumeOffsetByUserId;
  manualMute = false;
  inputGainPercent = 100;
  masterVolumePercent = 100;
  level = 0;
  private peak = 0;

  // ---- session ----
  sessionElementId: number | null = null;
  capture: ProcessedInputSession | null = null;
  private captureStarting = false;
  private controller: VoiceInputModeController | null = null;
  private transmitting = false;
  private lastSentText = '';
  serviceKeepsStates = false;
  private stateTick: ReturnType<typeof setInterval> | null = null;
  private meterStop: (() => void) | null = null;
  private lastMeterRedraw = 0;

  // ---- runtimes ----
  mesh: Mesh | null = null;
  meshElementId: number | null = null;
  meshSessionId = '';
  sfu: SfuRuntime | null = null;
  sfuElementId: number | null = null;
  private sfuFailureReported: number | null = null;
  private sfuFailureExitRunning = false;

  readonly supervision: VoiceP2pSupervision;
  private readonly log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  private readonly now: () => number;
  private lastStateLine = '';
  private stops: Array<() => void> = [];
  onRemoteStream: (r: RemoteStreamRecord) => void = () => {};
  onRemoteStreamClosed: (r: Omit<RemoteStreamRecord, 'stream' | 'track'>) => void = () => {};

  constructor(private readonly host: VoiceRoomHost, private readonly deps: VoiceRoomDeps = {}) {
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
    this.supervision = new VoiceP2pSupervision({
      userId: () => host.userId(),
      now: this.now,
      currentElementId: () => host.currentElementId(),
      sessionElementId: () => this.sessionElementId,
      meshElementId: () => this.meshElementId,
      meshSessionId: () => this.meshSessionId,
      switching: () => host.switching(),
      isActiveP2pRoom: (id) => this.isActiveP2pRoom(id),
      isP2pVoiceElement: (id) => {
        const e = this.element(id);
        return isVoiceElement(e) && voiceRoomTransport(e) === 'p2p';
      },
      membersOf: (id) => host.membersOf(id),
      mesh: () => this.mesh,
      startMesh: (id) => this.startMeshRuntime(id),
      refreshMembers: (reason, force) => host.refreshMembers(reason, force),
      socketOpen: () => host.socketOpen(),
      socketState: () => host.socketState(),
      send: (f) => host.send(f),
      peerStates: () => this.meshPeerStates,
      setPeerState: (u, s) => {
        this.meshPeerStates = { ...this.meshPeerStates, [u]: s };
        this.meshPeerRevision++;
        host.changed();
      },
      changed: () => host.changed(),
      log: this.log,
    });
  }

  /** Page mount: level re-reads, settings from other windows. */
  attach(): void {
    this.rereadLevels('mount');
    const timer = setInterval(() => this.rereadLevels('interval'), LEVELS_REREAD_MS);
    this.stops.push(() => clearInterval(timer));
    if (typeof window !== 'undefined') {
      const onStorage = (e: StorageEvent) => {
        if (e.key === null || e.key === AUDIO_CORE_KEY) this.rereadLevels('storage');
        if ((e.key === null || e.key === VOICE_INPUT_MODE_KEY) && this.sessionElementId !== null) {
          this.controller?.updateState(loadVoiceInputModeState());
          this.sendVoiceMemberState(true);
        }
      };
      window.addEventListener('storage', onStorage);
      this.stops.push(() => window.removeEventListener('storage', onStorage));
    }
    this.stops.push(
      subscribePeerVolumeSettings((s) => {
        const old = this.peerVolumeOffsets;
        this.peerVolumeOffsets = s.volumeOffsetByUserId;
        for (const id of new Set([...Object.keys(old), ...Object.keys(s.volumeOffsetByUserId)])) {
          const offset = s.volumeOffsetByUserId[id] ?? 0;
          this.mesh?.setPeerPlaybackVolumeOffset(id, offset);
          this.sfu?.setPeerPlaybackVolumeOffset(id, offset);
        }
        this.host.changed();
      }),
    );
  }

  /** Page destroy. */
  detach(): void {
    this.stopVoiceRoomSession('component-destroy');
    for (const stop of this.stops.splice(0)) stop();
    this.supervision.dispose();
  }

  element(id: number | null): ElementLike | null {
    if (id === null) return null;
    return this.host.elements().find((e) => e.id === id) ?? null;
  }

  isActiveP2pRoom(id: number | null): boolean {
    if (id === null) return false;
    const e = this.element(id);
    if (!isVoiceElement(e) || voiceRoomTransport(e) !== 'p2p') return false;
    return id === this.host.currentElementId() || id === this.sessionElementId || id === this.meshElementId;
  }

  inSession(): boolean {
    return this.sessionElementId !== null;
  }

  // ---- logging --------------------------------------------------------------------------

  private stateLine(tag: string, data: Record<string, unknown>): void {
    const line = `${tag} ${JSON.stringify(data)}`;
    if (line === this.lastStateLine) return;
    this.lastStateLine = line;
    this.log.log('[voice-room-state]', tag, data);
  }

  diagnosticContext(requestedElementId: number | null = this.sessionElementId): Record<string, unknown> {
    const e = this.element(requestedElementId);
    const track = this.capture?.processedStream.getAudioTracks()[0];
    return {
      currentUserId: this.host.userId(),
      apiUrl: this.host.apiUrl(),
      wsEndpoint: this.host.wsEndpoint(),
      pageUrl: typeof location !== 'undefined' ? location.href : '',
      online: typeof navigator !== 'undefined' ? navigator.onLine : true,
      currentElementId: this.host.currentElementId(),
      currentRoomId: this.host.currentRoomId(),
      voiceRoomStateElementId: this.sessionElementId,
      voiceRoomSfuElementId: this.sfuElementId,
      voiceRoomP2pElementId: this.meshElementId,
      requestedElementId,
      requestedElementName: e?.name ?? null,
      requestedElementType: e?.element_type ?? null,
      requestedTransport: e ? voiceRoomTransport(e) : null,
      roomMemberIds: requestedElementId === null ? [] : this.host.membersOf(requestedElementId).map((m) => String(m.user_id ?? '')),
      hasInputSession: this.capture !== null,
      inputTrackId: track?.id ?? null,
      inputTrackEnabled: track?.enabled ?? null,
      inputTrackMuted: track?.muted ?? null,
      inputTrackReadyState: track?.readyState ?? null,
      muted: this.manualMute,
      isElementSwitching: this.host.switching(),
      sfuFailureExitInProgress: this.sfuFailureExitRunning,
    };
  }

  /** One session-level "[voice-room-sfu]" line: console and, redacted, the remote diagnostics. */
  sfuLine(level: 'info' | 'warn', line: string, remoteEvent: string, data: Record<string, unknown>): void {
    (level === 'warn' ? this.log.warn : this.log.info).call(this.log, `[voice-room-sfu] ${line}`, data);
    sendSfuDiagnostic(level, remoteEvent, sanitizeDiagnosticValue(data));
  }

  // ---- start and stop -------------------------------------------------------------------

  startVoiceRoomSession(elementId: number): void {
    if (this.sessionElementId !== elementId) {
      this.stopVoiceRoomSession('voice-room-state-switch');
      this.sessionElementId = elementId;
      this.lastSentText = '';
    }
    this.ensureController('voice-room-start');
    this.sendVoiceMemberState(true);
    void this.startVoiceRoomCapture();
    this.ensureVoiceRoomTransport(elementId);
    if (this.stateTick === null) this.stateTick = setInterval(() => this.sendVoiceMemberState(false), STATE_TICK_MS);
  }

  private ensureController(reason: string): void {
    const setting = loadVoiceInputModeState();
    if (!this.controller) {
      this.controller = new VoiceInputModeController({
        setting,
        session: this.capture,
        manualMuted: this.manualMute,
        logContext: { elementId: this.sessionElementId, localUserId: this.host.userId() },
        onTransmitting: (on, why) => {
          if (on === this.transmitting) return;
          this.transmitting = on;
          this.log.log('[voice-input-mode] ui transmitting changed', { elementId: this.sessionElementId, localUserId: this.host.userId(), mode: setting.mode, isTransmitting: on, reason: why });
          this.sendVoiceMemberState(true);
        },
      });
      this.log.log('[voice-input-mode] controller created', { reason, elementId: this.sessionElementId, localUserId: this.host.userId(), mode: setting.mode });
    } else {
      this.controller.updateState(setting);
      this.controller.setSession(this.capture);
      this.controller.setManualMuted(this.manualMute);
    }
  }

  stopVoiceRoomSession(reason = 'voice-room-telemetry-stop'): void {
    const left = this.sessionElementId;
    if (left !== null || this.mesh || this.sfu) {
      this.log.info('[voice-room-state] telemetry stop', {
        reason,
        previousElementId: left,
        currentElementId: this.host.currentElementId(),
        currentUserId: this.host.userId(),
        voiceRoomP2pElementId: this.meshElementId,
        voiceRoomSfuElementId: this.sfuElementId,
        hasInputSession: this.capture !== null,
        inputSessionStarting: this.captureStarting,
      });
    }
    this.controller?.dispose(reason);
    this.controller = null;
    this.transmitting = false;
    this.stopMeshRuntime(reason, true);
    this.stopSfuRuntime(reason);
    if (this.stateTick !== null) clearInterval(this.stateTick);
    this.stateTick = null;
    this.stopMeter();
    this.capture?.stop();
    this.capture = null;
    this.captureStarting = false;
    this.sessionElementId = null;
    this.lastSentText = '';
    if (left !== null) this.removeState(left, this.host.userId());
    this.host.changed();
  }

  ensureVoiceRoomTransport(elementId: number): void {
    if (voiceRoomTransport(this.element(elementId)) === 'sfu') this.startSfuRuntime(elementId);
    else this.startMeshRuntime(elementId);
  }

  // ---- mesh runtime ---------------------------------------------------------------------

  startMeshRuntime(elementId: number): void {
    const userId = this.host.userId();
    const token = this.host.token();
    if (!userId || !token) return;
    if (voiceRoomTransport(this.element(elementId)) === 'sfu') {
      this.startSfuRuntime(elementId);
      return;
    }
    this.stopSfuRuntime('switch-to-p2p');
    if (this.mesh && this.meshElementId === elementId) {
      this.supervision.syncP2pPeers('ensure-runtime-existing', true);
      return;
    }
    this.stopMeshRuntime('switch-room', true);
    this.meshElementId = elementId;
    this.meshSessionId = newVoiceSessionId();
    this.supervision.meshCreated();
    this.meshPeerStates = {};
    this.localPeerMutes = {};
    this.meshPeerRevision++;
    const apiUrl = this.host.apiUrl();
    const options = {
      currentUserId: userId,
      elementId,
      voiceSessionId: this.meshSessionId,
      apiUrl,
      fetchRtcConfig: () => fetchVoiceRtcConfig(apiUrl, token),
      sendSignal: (f: Record<string, unknown>) => this.supervision.sendVoiceRtcSignal(f),
      applyRemoteOutput: (el: HTMLAudioElement) => applyMediaOutput('voice_room_playback', el, { reason: 'voice-room-p2p' }),
      onPeerState: (u: string, s: VoicePeerLinkState) => this.supervision.onPeerState(u, s),
      onRemoteStream: (r: RemoteStreamRecord) => this.onRemoteStream(r),
      onRemoteStreamClosed: (r: Omit<RemoteStreamRecord, 'stream' | 'track'>) => this.onRemoteStreamClosed(r),
    };
    const mesh = this.deps.createMesh ? this.deps.createMesh(options) : new VoiceRoomP2pManager(options);
    this.mesh = mesh;
    mesh.setPlaybackVolumePercent(this.masterVolumePercent);
    mesh.setMuted(this.manualMute);
    for (const [id, offset] of Object.entries(this.peerVolumeOffsets)) mesh.setPeerPlaybackVolumeOffset(id, offset);
    if (this.capture) mesh.updateLocalStream(this.capture.processedStream);
    this.supervision.syncP2pPeers('runtime-created', true);
    this.supervision.scheduleVoiceJoinPulses(elementId, 'runtime-created');
    void this.supervision.flushQueuedVoiceRtcSignals(elementId, 'runtime-created');
    this.host.changed();
  }

  stopMeshRuntime(reason = 'stop', sendLeave = true): void {
    const elementId = this.meshElementId;
    this.mesh?.closeAll(reason, sendLeave);
    this.mesh = null;
    this.meshElementId = null;
    this.meshSessionId = '';
    this.meshPeerStates = {};
    this.localPeerMutes = {};
    this.supervision.meshStopped(elementId);
    this.meshPeerRevision++;
  }

  // ---- SFU runtime ----------------------------------------------------------------------

  startSfuRuntime(elementId: number): void {
    const userId = this.host.userId();
    const token = this.host.token();
    if (!userId || !token) {
      this.sfuLine('warn', 'runtime skipped: missing auth context', 'runtime skipped missing auth context', { hasUserId: Boolean(userId), hasToken: Boolean(token), ...this.diagnosticContext(elementId) });
      return;
    }
    if (voiceRoomTransport(this.element(elementId)) !== 'sfu') {
      this.sfuLine('info', 'runtime skipped: element is not SFU anymore', 'runtime skipped element is not SFU anymore', this.diagnosticContext(elementId));
      this.startMeshRuntime(elementId);
      return;
    }
    this.stopMeshRuntime('switch-to-sfu', true);
    if (this.sfu && this.sfuElementId === elementId) {
      this.sfuLine('info', 'runtime reuse', 'runtime reuse', this.diagnosticContext(elementId));
      return;
    }
    this.stopSfuRuntime('switch-room');
    this.sfuElementId = elementId;
    this.sfuPeerStates = {};
    this.sfuPeerRevision++;
    this.sfuFailureReported = null;
    this.sfuLine('info', 'runtime create', 'runtime create', this.diagnosticContext(elementId));
    if (!this.deps.createSfu) {
      this.onSfuError(elementId, 'Серверная голосовая связь сейчас недоступна. Устраните проблему на сервере или переключите комнату на P2P.', new Error('SFU client is not available'));
      return;
    }
    const sfu = this.deps.createSfu({
      currentUserId: userId,
      elementId,
      apiUrl: this.host.apiUrl(),
      token,
      applyRemoteOutput: (el) => applyMediaOutput('voice_room_playback', el, { reason: 'voice-room-sfu' }),
      onPeerState: (u, s) => {
        if (this.sfu !== sfu) return;
        this.sfuPeerStates = { ...this.sfuPeerStates, [u]: s };
        this.sfuPeerRevision++;
        this.log.log('[voice-room-sfu] peer state view update', { remoteUserId: u, state: s, ...this.diagnosticContext(elementId) });
        this.host.changed();
      },
      onRemoteStream: (r) => this.onRemoteStream(r),
      onRemoteStreamClosed: (r) => this.onRemoteStreamClosed(r),
      onError: (message, error) => {
        if (this.sfu === sfu) this.onSfuError(elementId, message, error);
      },
      onDiagnostic: (level, event, data) => sendSfuDiagnostic(level, event, sanitizeDiagnosticValue(data)),
    });
    this.sfu = sfu;
    sfu.setPlaybackVolumePercent(this.masterVolumePercent);
    sfu.setMuted(this.manualMute);
    for (const id of Object.keys(this.localPeerMutes)) sfu.setPeerPlaybackMuted(id, true);
    for (const [id, offset] of Object.entries(this.peerVolumeOffsets)) sfu.setPeerPlaybackVolumeOffset(id, offset);
    if (this.capture) sfu.updateLocalStream(this.capture.processedStream);
    sfu.connect();
    this.host.changed();
  }

  stopSfuRuntime(reason = 'stop'): void {
    const data = { reason, hadManager: this.sfu !== null, ...this.diagnosticContext(this.sfuElementId) };
    // Every element switch stops the SFU runtime; the service hears of it only when one ran.
    if (this.sfu || this.sfuElementId !== null) this.sfuLine('info', 'runtime stop', 'runtime stop', data);
    else this.log.info('[voice-room-sfu] runtime stop', data);
    this.sfu?.closeAll(reason);
    this.sfu = null;
    this.sfuElementId = null;
    this.sfuPeerStates = {};
    this.sfuPeerRevision++;
  }

  private onSfuError(runtimeElement: number, message: string, error: unknown): void {
    const elementId = this.sfuElementId ?? this.sessionElementId ?? runtimeElement;
    this.sfuLine('warn', 'unavailable', 'unavailable', { elementId, message, error: summarizeError(error), ...this.diagnosticContext(elementId) });
    if (this.sfuFailureReported === elementId) return;
    this.sfuFailureReported = elementId;
    void this.exitFailedSfuRoom(elementId, message);
  }

  async exitFailedSfuRoom(elementId: number | null, message: string): Promise<void> {
    if (this.sfuFailureExitRunning) return;
    this.sfuFailureExitRunning = true;
    let moved = false;
    try {
      this.sfuLine('warn', 'failure exit requested', 'failure exit requested', this.diagnosticContext(elementId));
      for (let i = 0; i < 40 && this.host.switching(); i++) await new Promise((r) => setTimeout(r, 25));
      const failed = elementId ?? this.sessionElementId;
      const active = failed !== null && (failed === this.host.currentElementId() || failed === this.sessionElementId);
      this.sfuLine('warn', 'failure exit state resolved', 'failure exit state resolved', {
        requestedElementId: elementId,
        failedElementId: failed,
        failedRoomIsActive: active,
        ...this.diagnosticContext(failed),
      });
      if (active && failed !== null) {
        try {
          this.stopVoiceRoomSession('sfu-failure-exit');
          await this.host.leaveElement(failed);
          if (this.host.currentElementId() === failed) this.host.clearCurrent();
          await this.host.reloadRooms();
          await this.host.pickStartElement();
          moved = true;
          this.sfuLine('warn', 'failure exit redirected to startup', 'failure exit redirected to startup', { failedElementId: failed, ...this.diagnosticContext(failed) });
        } catch (error) {
          this.sfuLine('warn', 'failed to exit unavailable room cleanly', 'failed to exit unavailable room cleanly', { error: summarizeError(error), ...this.diagnosticContext(failed) });
        }
      }
    } finally {
      this.sfuFailureExitRunning = false;
    }
    await this.host.showDialog(moved ? `${message}\n\n${SFU_MOVED}` : message, 'Серверная голосовая связь', 'error').catch(() => {});
  }

  // ---- capture and meter ----------------------------------------------------------------

  async startVoiceRoomCapture(): Promise<void> {
    if (this.capture || this.captureStarting) return;
    this.captureStarting = true;
    this.log.info('[voice-room-state] input session start requested', {
      elementId: this.sessionElementId,
      currentElementId: this.host.currentElementId(),
      currentUserId: this.host.userId(),
      voiceRoomP2pElementId: this.meshElementId,
      voiceRoomSfuElementId: this.sfuElementId,
    });
    try {
      const open = this.deps.openInput ?? openProcessedInput;
      const capture = await open('voice_room_capture', { contextHint: { reason: 'voice-room-ui-meter' }, diagnosticPrefix: 'voice-room-meter' });
      if (this.sessionElementId === null) {
        this.log.warn('[voice-room-state] input session stopped before attach');
        capture.stop();
        return;
      }
      this.capture = capture;
      capture.gainNode.gain.value = Math.max(0, this.inputGainPercent / 100);
      this.ensureController('input-session-ready');
      for (const r of [this.mesh, this.sfu]) {
        r?.updateLocalStream(capture.processedStream);
        r?.setMuted(this.manualMute);
      }
      this.startMeter();
      this.sendVoiceMemberState(true);
      const track = capture.processedStream.getAudioTracks()[0];
      this.log.info('[voice-room-state] input session ready', {
        elementId: this.sessionElementId,
        currentUserId: this.host.userId(),
        trackId: track?.id ?? null,
        trackCount: capture.processedStream.getAudioTracks().length,
      });
    } catch (error) {
      this.level = 0;
      this.sendVoiceMemberState(true);
      this.log.warn('Не удалось запустить индикатор микрофона голосовой комнаты:', error);
    } finally {
      this.captureStarting = false;
    }
  }

  private startMeter(): void {
    this.stopMeter();
    this.meterStop = subscribeSteadyTick(() => {
      const analyser = this.capture?.analyser;
      if (!analyser) return;
      const v = voiceActivityLevel(measureInputLevel(analyser, 'settings'));
      this.peak = Math.max(this.peak, v);
      const next = Math.max(v, Math.round(this.level * 0.82));
      if (next === this.level) return;
      this.level = next;
      // The own row's meter needs a few redraws a second, not one per tick.
      const now = this.now();
      if (now - this.lastMeterRedraw >= METER_REDRAW_MS || next === 0) {
        this.lastMeterRedraw = now;
        this.host.changed();
      }
    });
  }

  private stopMeter(): void {
    this.meterStop?.();
    this.meterStop = null;
    this.level = 0;
    this.peak = 0;
  }

  // ---- states ---------------------------------------------------------------------------

  private localState(activity: number): VoiceMemberState | null {
    return buildLocalVoiceMemberState({
      userId: this.host.userId(),
      elementId: this.sessionElementId,
      inputGainPercent: this.inputGainPercent,
      masterVolumePercent: this.masterVolumePercent,
      activity,
      transmitting: this.transmitting,
      muted: this.manualMute,
      inputMode: this.controller?.mode ?? loadVoiceInputModeState().mode,
    });
  }

  /** The own live state the panel shows while the shown element is the session's. */
  liveLocalState(): VoiceMemberState | null {
    if (this.sessionElementId === null || this.host.currentElementId() !== this.sessionElementId) return null;
    return this.localState(this.level);
  }

  sendVoiceMemberState(force = false): void {
    const activity = Math.max(this.level, this.peak);
    this.peak = 0;
    const state = this.localState(activity);
    if (!state) return;
    const frame = voiceMemberStateFrame(state);
    const text = JSON.stringify(frame);
    if (!force && text === this.lastSentText) return;
    this.putState(state);
    this.stateLine('ui-upsert', { element_id: state.element_id, user_id: state.user_id });
    if (!this.serviceKeepsStates) {
      this.lastSentText = text;
      this.stateLine('send-local-only', { element_id: state.element_id });
      return;
    }
    if (this.host.socketOpen() && this.host.send(frame)) {
      this.lastSentText = text;
      this.stateLine('send-ws', { ...frame, force });
    } else {
      this.stateLine('send-ws-skipped', { element_id: state.element_id, user_id: state.user_id, readyState: this.host.socketState() });
    }
  }

  private putState(state: VoiceMemberState): void {
    const byUser = { ...(this.states[state.element_id] ?? {}), [state.user_id]: state };
    this.states = { ...this.states, [state.element_id]: byUser };
    this.stateRevision++;
    this.host.changed();
  }

  removeState(elementId: number, userId: string): void {
    const byUser = this.states[elementId];
    if (!byUser || !(userId in byUser)) return;
    const { [userId]: _gone, ...rest } = byUser;
    const next = { ...this.states };
    if (Object.keys(rest).length) next[elementId] = rest;
    else delete next[elementId];
    this.states = next;
    this.stateRevision++;
    this.host.changed();
  }

  handleVoiceMemberStateUpdated(frame: Record<string, unknown>): void {
    const state = readVoiceMemberState(frame.state, frame.element_id);
    const raw = (frame.state ?? {}) as Record<string, unknown>;
    this.stateLine('recv-ws', {
      element_id: frame.element_id,
      raw_user_id: raw.user_id,
      normalized_user_id: state?.user_id ?? null,
      mic_level_percent: state?.mic_level_percent,
      output_volume_percent: state?.output_volume_percent,
      mic_activity_percent: state?.mic_activity_percent,
      current_element_id: this.host.currentElementId(),
    });
    if (!state) return;
    this.putState(state);
    this.stateLine('ui-upsert', { element_id: state.element_id, user_id: state.user_id });
    this.supervision.checkVoiceStateSender(state.element_id, state.user_id);
  }

  handleVoiceMemberStateRemoved(frame: Record<string, unknown>): void {
    const elementId = readElementIdOf(frame.element_id);
    const userId = typeof frame.user_id === 'string' ? frame.user_id.trim() : typeof frame.user_id === 'number' ? String(frame.user_id) : '';
    if (elementId === null || !userId) return;
    this.removeState(elementId, userId);
  }

  /** After every successful members listing; `members` is its element_members. */
  applyMembersSnapshot(answer: Record<string, unknown>): void {
    this.serviceKeepsStates = Object.prototype.hasOwnProperty.call(answer ?? {}, 'voice_member_states');
    const next = parseVoiceStateSnapshot(answer?.voice_member_states);
    const me = this.host.userId();
    const own = this.sessionElementId !== null ? this.states[this.sessionElementId]?.[me] : undefined;
    if (this.sessionElementId !== null && own && !next[this.sessionElementId]?.[me]) {
      next[this.sessionElementId] = { ...(next[this.sessionElementId] ?? {}), [me]: own };
    }
    this.states = next;
    this.stateRevision++;
    const current = this.host.currentElementId();
    this.stateLine('members-snapshot', {
      current_element_id: current,
      member_ids: current === null ? [] : this.host.membersOf(current).map((m) => String(m.user_id ?? '')),
      voice_state_users: current === null ? [] : Object.keys(next[current] ?? {}),
      transport_available: this.serviceKeepsStates,
    });
    this.host.changed();
  }

  /** After the page's own follow-up of a members listing. */
  afterMembersSnapshot(reason = 'members-refresh', force = false): void {
    if (this.serviceKeepsStates && this.sessionElementId !== null) this.sendVoiceMemberState(true);
    this.supervision.syncP2pPeers(reason, force);
  }

  /** The member left an element: his own row there goes before the service says so. */
  removeOwnState(elementId: number): void {
    this.removeState(elementId, this.host.userId());
  }

  /** The members listing is unavailable (404): every state goes. */
  clearStates(): void {
    this.states = {};
    this.stateRevision++;
    this.host.changed();
  }

  // ---- levels ---------------------------------------------------------------------------

  rereadLevels(reason: string): void {
    const view = getAudioRoutingView();
    const gainChanged = view.inputGainPercent !== this.inputGainPercent;
    this.inputGainPercent = view.inputGainPercent;
    this.masterVolumePercent = view.masterVolume;
    if (gainChanged && this.capture) this.capture.gainNode.gain.value = Math.max(0, this.inputGainPercent / 100);
    this.mesh?.setPlaybackVolumePercent(this.masterVolumePercent);
    this.sfu?.setPlaybackVolumePercent(this.masterVolumePercent);
    if (this.sessionElementId !== null) this.sendVoiceMemberState(true);
    if (reason !== 'interval') this.host.changed();
  }

  // ---- the panel's callbacks ------------------------------------------------------------

  toggleOwnMute(): void {
    this.manualMute = !this.manualMute;
    this.mesh?.setMuted(this.manualMute);
    this.sfu?.setMuted(this.manualMute);
    this.controller?.setManualMuted(this.manualMute);
    this.sendVoiceMemberState(true);
    this.host.changed();
  }

  togglePeerPlaybackMute(member: MemberRecord): void {
    const id = String(member?.user_id ?? '').trim();
    if (!id || id === this.host.userId()) return;
    const muted = !this.localPeerMutes[id];
    const next = { ...this.localPeerMutes };
    if (muted) next[id] = true;
    else delete next[id];
    this.localPeerMutes = next;
    this.mesh?.setPeerPlaybackMuted(id, muted);
    this.sfu?.setPeerPlaybackMuted(id, muted);
    this.host.changed();
  }

  setPeerVolumeOffset(userId: string, offset: number): void {
    const id = String(userId ?? '').trim();
    if (!id || id === this.host.userId()) return;
    this.peerVolumeOffsets = savePeerVolumeOffset(id, offset).volumeOffsetByUserId;
    const stored = this.peerVolumeOffsets[id] ?? 0;
    this.mesh?.setPeerPlaybackVolumeOffset(id, stored);
    this.sfu?.setPeerPlaybackVolumeOffset(id, stored);
    this.host.changed();
  }

  remoteStreamsOf(elementId: number): RemoteStreamRecord[] {
    if (this.mesh && this.meshElementId === elementId) return this.mesh.getRemoteStreams();
    if (this.sfu && this.sfuElementId === elementId) return this.sfu.getRemoteStreams();
    return [];
  }

  peerStatesFor(elementId: number | null): { states: Record<string, VoicePeerLinkState>; revision: number } {
    const sfu = voiceRoomTransport(this.element(elementId)) === 'sfu';
    return sfu ? { states: this.sfuPeerStates, revision: this.sfuPeerRevision } : { states: this.meshPeerStates, revision: this.meshPeerRevision };
  }

  // ---- socket ---------------------------------------------------------------------------

  onSocketClosed(): void {
    this.stopMeshRuntime('websocket-close', false);
    this.stopSfuRuntime('websocket-close');
    this.host.changed();
  }

  async onSocketOpened(): Promise<void> {
    const elementId = this.sessionElementId;
    if (elementId === null) return;
    // The service ends a member's presence with his last socket; its mesh frames and states are
    // taken only from members of the element, so the session joins again first.
    await this.host.rejoinElement(elementId).catch((error) => this.log.warn('[voice-room-state] rejoin failed', error));
    if (this.sessionElementId !== elementId) return;
    this.sendVoiceMemberState(true);
    this.ensureVoiceRoomTransport(elementId);
  }

  async handleVoiceRoomTransportChanged(frame: Record<string, unknown>): Promise<void> {
    const elementId = readElementIdOf(frame.element_id);
    const message = typeof frame.message === 'string' && frame.message.trim() !== '' ? frame.message : DEFAULT_TRANSPORT_MESSAGE;
    const context = this.diagnosticContext(elementId);
    this.sfuLine('warn', 'transport changed websocket event', 'transport changed websocket event', { elementId, message, frame, ...context });
    if (elementId !== null && (elementId === this.host.currentElementId() || elementId === this.sessionElementId)) {
      this.stopVoiceRoomSession('voice-room-transport-changed');
      this.host.clearCurrent();
      await this.host.reloadRooms();
      await this.host.pickStartElement();
      this.sfuLine('warn', 'transport changed redirected to startup', 'transport changed redirected to startup', this.diagnosticContext(elementId));
      await this.host.showDialog(message, 'Голосовая комната', 'warning').catch(() => {});
      return;
    }
    await this.host.reloadRooms();
    this.sfuLine('warn', 'transport changed rooms reloaded without redirect', 'transport changed rooms reloaded without redirect', this.diagnosticContext(elementId));
  }
}
