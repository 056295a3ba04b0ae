// The member's voice in one voice element of the main window: when it starts and stops, the
// element's transport (mesh or SFU), the microphone and its meter, every member's voice state,
// and the reactions to socket loss, a transport switch and an unreachable SFU.
import { sendSfuDiagnostic } from '$shell/remoteDiagnostics';
import { everyOnClock } from '$shell/clockTicks';
import { AUDIO_CORE_KEY, getAudioRoutingView } from '$voice/audio/audioSettings';
import type { ProcessedInputSession } from '$voice/audio/capture';
import { applyMediaOutput, rerouteMediaOutputs } from '$voice/audio/output';
import { subscribeVoiceInputMode } from '$voice/input/modeSettings';
import { sanitizeDiagnosticValue, sessionContext, summarizeError } from './diagnostics';
import { VoiceRoomLocalInput, type MicrophoneFailure } from './localInput';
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
import { VoiceRoomP2pManager } from './p2pManager';
import { fetchVoiceRtcConfig, newVoiceSessionId, type RemoteStreamRecord, type VoicePeerLinkState } from './rtcCommon';
import { loadPeerVolumeSettings, savePeerVolumeOffset, subscribePeerVolumeSettings } from './peerVolume';
import { exitFailedSfuRoom, leaveOnTransportChange } from './roomExit';
import type { SfuRuntime, VoiceRoomDeps, VoiceRoomHost } from './sessionTypes';
import { VoiceStateStore } from './stateStore';
import { VoiceP2pSupervision, type MemberRecord } from './supervision';

export type { SfuRuntime, SfuRuntimeOptions, VoiceRoomDeps, VoiceRoomHost, VoiceTransportRuntime } from './sessionTypes';

export const STATE_TICK_MS = 500;
export const LEVELS_REREAD_MS = 900;

type Mesh = NonNullable<ReturnType<NonNullable<VoiceRoomDeps['createMesh']>>>;

export class VoiceRoomSession {
  // ---- state the panel reads ----
  readonly store: VoiceStateStore;
  get states(): VoiceMemberStateMap {
    return this.store.states;
  }
  get stateRevision(): number {
    return this.store.revision;
  }
  meshPeerStates: Record<string, VoicePeerLinkState> = {};
  meshPeerRevision = 0;
  sfuPeerStates: Record<string, VoicePeerLinkState> = {};
  sfuPeerRevision = 0;
  localPeerMutes: Record<string, true> = {};
  peerVolumeOffsets: Record<string, number> = loadPeerVolumeSettings().volumeOffsetByUserId;
  manualMute = false;
  inputGainPercent = 100;
  masterVolumePercent = 100;

  // ---- session ----
  sessionElementId: number | null = null;
  readonly input: VoiceRoomLocalInput;
  get capture(): ProcessedInputSession | null {
    return this.input.capture;
  }
  get level(): number {
    return this.input.level;
  }
  private lastSentText = '';
  private stateTick: ReturnType<typeof setInterval> | null = null;

  // ---- runtimes ----
  mesh: Mesh | null = null;
  meshElementId: number | null = null;
  meshSessionId = '';
  sfu: SfuRuntime | null = null;
  sfuElementId: number | null = null;
  private sfuFailureReported: number | null = null;
  sfuFailureExitRunning = false;

  readonly supervision: VoiceP2pSupervision;
  private readonly log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  private readonly now: () => number;
  private lastStateLine = '';
  private stops: Array<() => void> = [];
  /** What broadcasts follow: the session's end, a ready capture and the room volume. */
  readonly hooks = {
    sessionEnded: (_reason: string) => {},
    captureReady: () => {},
    playbackVolume: (_percent: number) => {},
  };
  onRemoteStream: (r: RemoteStreamRecord) => void = () => {};
  onRemoteStreamClosed: (r: Omit<RemoteStreamRecord, 'stream' | 'track'>) => void = () => {};

  constructor(private readonly host: VoiceRoomHost, private readonly deps: VoiceRoomDeps = {}) {
    this.log = deps.log ?? console;
    this.now = deps.now ?? (() => Date.now());
    this.input = new VoiceRoomLocalInput({
      sessionElementId: () => this.sessionElementId,
      userId: () => host.userId(),
      manualMute: () => this.manualMute,
      inputGainPercent: () => this.inputGainPercent,
      streamReady: (stream) => {
        for (const r of [this.mesh, this.sfu]) {
          r?.updateLocalStream(stream);
          r?.setMuted(this.manualMute);
        }
        // Voices that arrived before the microphone opened may have missed the chosen output.
        void rerouteMediaOutputs('voice-room-capture-ready');
      },
      stateChanged: () => this.sendVoiceMemberState(true),
      captureReady: () => this.hooks.captureReady(),
      redraw: () => host.changed(),
      log: this.log,
      now: this.now,
      openInput: deps.openInput,
      controllerPlatform: deps.controllerPlatform,
    });
    this.store = new VoiceStateStore({
      userId: () => host.userId(),
      sessionElementId: () => this.sessionElementId,
      currentElementId: () => host.currentElementId(),
      memberIdsOf: (id) => host.membersOf(id).map((m) => String(m.user_id ?? '')),
      stateFrom: (id, user) => this.supervision.checkVoiceStateSender(id, user),
      line: (tag, data) => this.stateLine(tag, data),
      changed: () => host.changed(),
    });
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
    // On the page's clock, in one wake-up with the quick audio buttons' re-read (shell/clockTicks.ts).
    this.stops.push(everyOnClock(LEVELS_REREAD_MS, () => this.rereadLevels('interval')));
    if (typeof window !== 'undefined') {
      const onStorage = (e: StorageEvent) => {
        if (e.key === null || e.key === AUDIO_CORE_KEY) this.rereadLevels('storage');
      };
      window.addEventListener('storage', onStorage);
      this.stops.push(() => window.removeEventListener('storage', onStorage));
    }
    this.stops.push(
      subscribeVoiceInputMode((state) => {
        const modeChanged = state.mode !== this.input.mode;
        this.input.updateModeState(state);
        if (modeChanged && this.sessionElementId !== null) this.sendVoiceMemberState(true);
        this.host.changed();
      }),
    );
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

  /** The quick microphone button's warning: a voice element is selected and the member is muted for everyone. */
  mutedForEveryoneHere(): boolean {
    return this.manualMute && isVoiceElement(this.element(this.host.currentElementId()));
  }

  // ---- logging --------------------------------------------------------------------------

  private stateLine(tag: string, data: Record<string, unknown>): void {
    const line = `${tag} ${JSON.stringify(data)}`;
    if (line === this.lastStateLine) return;
    this.lastStateLine = line;
    this.log.log('[voice-room-state]', tag, data);
  }

  diagnosticContext(requestedElementId: number | null = this.sessionElementId): Record<string, unknown> {
    return sessionContext(this, this.host, requestedElementId);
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
    this.input.ensureController('voice-room-start');
    this.sendVoiceMemberState(true);
    void this.startVoiceRoomCapture();
    this.ensureVoiceRoomTransport(elementId);
    if (this.stateTick === null) this.stateTick = setInterval(() => this.sendVoiceMemberState(false), STATE_TICK_MS);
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
        inputSessionStarting: this.input.starting,
      });
    }
    this.input.stop(reason);
    this.stopMeshRuntime(reason, true);
    this.stopSfuRuntime(reason);
    if (this.stateTick !== null) clearInterval(this.stateTick);
    this.stateTick = null;
    this.sessionElementId = null;
    this.lastSentText = '';
    if (left !== null) this.removeState(left, this.host.userId());
    if (left !== null) this.hooks.sessionEnded(reason);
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

  exitFailedSfuRoom(elementId: number | null, message: string): Promise<void> {
    return exitFailedSfuRoom(this, this.host, elementId, message);
  }

  startVoiceRoomCapture(): Promise<void> {
    return this.input.start();
  }

  /** Why the member only listens in the running session (no microphone), or null. */
  get microphoneFailure(): MicrophoneFailure | null {
    return this.sessionElementId === null ? null : this.input.failure;
  }

  /** "Повторить": the microphone is asked for again; the links take it when it opens. */
  retryMicrophone(): Promise<void> {
    if (this.sessionElementId === null || this.capture) return Promise.resolve();
    this.log.info('[voice-room-state] microphone retry', { elementId: this.sessionElementId });
    return this.input.start();
  }

  // ---- states ---------------------------------------------------------------------------

  private localState(activity: number): VoiceMemberState | null {
    return buildLocalVoiceMemberState({
      userId: this.host.userId(),
      elementId: this.sessionElementId,
      inputGainPercent: this.inputGainPercent,
      masterVolumePercent: this.masterVolumePercent,
      activity,
      transmitting: this.input.transmitting,
      muted: this.manualMute,
      inputMode: this.input.mode,
    });
  }

  /** The own live state the panel shows while the shown element is the session's. */
  liveLocalState(): VoiceMemberState | null {
    if (this.sessionElementId === null || this.host.currentElementId() !== this.sessionElementId) return null;
    return this.localState(this.level);
  }

  sendVoiceMemberState(force = false): void {
    const activity = this.input.takeActivity();
    const state = this.localState(activity);
    if (!state) return;
    const frame = voiceMemberStateFrame(state);
    const text = JSON.stringify(frame);
    if (!force && text === this.lastSentText) return;
    this.putState(state);
    this.stateLine('ui-upsert', { element_id: state.element_id, user_id: state.user_id });
    if (!this.store.serviceKeepsStates) {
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
    this.store.put(state);
  }

  removeState(elementId: number, userId: string): void {
    this.store.remove(elementId, userId);
  }

  handleVoiceMemberStateUpdated(frame: Record<string, unknown>): void {
    this.store.updated(frame);
  }

  handleVoiceMemberStateRemoved(frame: Record<string, unknown>): void {
    this.store.removed(frame);
  }

  /** After every successful members listing. */
  applyMembersSnapshot(answer: Record<string, unknown>): void {
    this.store.snapshot(answer);
  }

  /** After the page's own follow-up of a members listing. */
  afterMembersSnapshot(reason = 'members-refresh', force = false): void {
    if (this.store.serviceKeepsStates && this.sessionElementId !== null) this.sendVoiceMemberState(true);
    this.supervision.syncP2pPeers(reason, force);
  }

  /** The member left an element: his own row there goes before the service says so. */
  removeOwnState(elementId: number): void {
    this.removeState(elementId, this.host.userId());
  }

  /** The members listing is unavailable (404): every state goes. */
  clearStates(): void {
    this.store.clear();
  }

  // ---- levels ---------------------------------------------------------------------------

  rereadLevels(reason: string): void {
    const view = getAudioRoutingView();
    const gainChanged = view.inputGainPercent !== this.inputGainPercent;
    this.inputGainPercent = view.inputGainPercent;
    this.masterVolumePercent = view.masterVolume;
    if (gainChanged) this.input.setGainPercent(this.inputGainPercent);
    this.mesh?.setPlaybackVolumePercent(this.masterVolumePercent);
    this.sfu?.setPlaybackVolumePercent(this.masterVolumePercent);
    this.hooks.playbackVolume(this.masterVolumePercent);
    if (this.sessionElementId !== null) this.sendVoiceMemberState(true);
    if (reason !== 'interval') this.host.changed();
  }

  // ---- the panel's callbacks ------------------------------------------------------------

  toggleOwnMute(): void {
    this.manualMute = !this.manualMute;
    this.mesh?.setMuted(this.manualMute);
    this.sfu?.setMuted(this.manualMute);
    this.input.setManualMuted(this.manualMute);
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
    // The state goes first. The service ends a member's presence with his last socket and takes
    // mesh frames and states only from members of the element, so the session joins again
    // before its mesh starts; a state the service dropped meanwhile goes again with the level
    // re-read within 900 ms.
    this.sendVoiceMemberState(true);
    await this.host.rejoinElement(elementId).catch((error) => this.log.warn('[voice-room-state] rejoin failed', error));
    if (this.sessionElementId !== elementId) return;
    this.ensureVoiceRoomTransport(elementId);
  }

  handleVoiceRoomTransportChanged(frame: Record<string, unknown>): Promise<void> {
    return leaveOnTransportChange(this, this.host, frame);
  }
}
