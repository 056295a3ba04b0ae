// The member's own microphone in the voice session: the capture, its meter and the input mode
// controller that opens and closes the gate.
import { measureInputLevel, openProcessedInput, type ProcessedInputSession } from '$voice/audio/capture';
import { subscribeSteadyTick } from '$voice/audio/tick';
import { VoiceInputModeController, type ControllerPlatform } from '$voice/input/controller';
import { isMicrophonePermissionError } from '$voice/input/micHelp';
import { loadVoiceInputMode, type VoiceInputModeState } from '$voice/input/modeSettings';
import { voiceActivityLevel } from './memberState';

const METER_REDRAW_MS = 150;

export interface LocalInputHost {
  sessionElementId(): number | null;
  userId(): string;
  manualMute(): boolean;
  inputGainPercent(): number;
  /** The processed stream is ready for the transports. */
  streamReady(stream: MediaStream): void;
  /** The own state should go out now (transmitting or capture changed). */
  stateChanged(): void;
  captureReady(): void;
  redraw(): void;
  log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  now(): number;
  openInput?: typeof openProcessedInput;
  controllerPlatform?: Partial<ControllerPlatform>;
}

/** Why the member's microphone could not be opened; the member then only listens. */
export interface MicrophoneFailure {
  /** The web view keeps the microphone refused (the help explains the way back). */
  permission: boolean;
  text: string;
}

export function microphoneFailureOf(error: unknown): MicrophoneFailure {
  if (isMicrophonePermissionError(error) || isMicrophonePermissionError((error as { name?: unknown })?.name)) {
    return { permission: true, text: 'Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.' };
  }
  const e = error as { message?: unknown; name?: unknown } | null;
  const reason = (typeof e?.message === 'string' && e.message.trim()) || (typeof e?.name === 'string' && e.name) || String(error ?? '').trim() || 'причина неизвестна';
  return { permission: false, text: `Не удалось открыть микрофон: ${reason}` };
}

export class VoiceRoomLocalInput {
  /** Set while the room runs without the member's microphone. */
  failure: MicrophoneFailure | null = null;
  capture: ProcessedInputSession | null = null;
  starting = false;
  controller: VoiceInputModeController | null = null;
  transmitting = false;
  level = 0;
  private peak = 0;
  private meterStop: (() => void) | null = null;
  private lastMeterRedraw = 0;
  private generation = 0;
  /** The record the chat page loaded at start and keeps from its subscription. */
  modeState: VoiceInputModeState = loadVoiceInputMode();

  constructor(private readonly host: LocalInputHost) {}

  get mode(): VoiceInputModeState['mode'] {
    return this.modeState.mode;
  }

  private logContext(): Record<string, unknown> {
    return { elementId: this.host.sessionElementId(), localUserId: this.host.userId() };
  }

  ensureController(reason: string): void {
    if (!this.controller) {
      const controller: VoiceInputModeController = new VoiceInputModeController({
        state: this.modeState,
        session: this.capture,
        manualMuted: this.host.manualMute(),
        getLogContext: () => this.logContext(),
        platform: this.host.controllerPlatform,
        onTransmittingChange: (on, why) => {
          if (this.controller !== controller || on === this.transmitting) return;
          this.transmitting = on;
          this.host.log.log('[voice-input-mode] ui transmitting changed', { ...this.logContext(), mode: this.modeState.mode, isTransmitting: on, reason: why });
          this.host.stateChanged();
        },
      });
      this.controller = controller;
      this.host.log.log('[voice-input-mode] controller created', { reason, ...this.logContext(), mode: this.modeState.mode });
    } else {
      this.controller.updateState(this.modeState);
      this.controller.setSession(this.capture);
      this.controller.setManualMuted(this.host.manualMute());
      this.controller.setSession(this.capture);
    }
  }

  /** A record from the settings (own window or another one); applying it twice is harmless. */
  updateModeState(state: VoiceInputModeState): void {
    this.modeState = state;
    this.controller?.updateState(state);
  }

  setManualMuted(muted: boolean): void {
    this.controller?.setManualMuted(muted);
  }

  setGainPercent(percent: number): void {
    if (this.capture) this.capture.gainNode.gain.value = Math.max(0, percent / 100);
  }

  async start(): Promise<void> {
    if (this.capture || this.starting) return;
    this.starting = true;
    const generation = this.generation;
    this.host.log.info('[voice-room-state] input session start requested', { elementId: this.host.sessionElementId(), currentUserId: this.host.userId() });
    try {
      const open = this.host.openInput ?? openProcessedInput;
      const capture = await open('voice_room_capture', { contextHint: { reason: 'voice-room-ui-meter' }, diagnosticPrefix: 'voice-room-meter' });
      if (this.host.sessionElementId() === null || generation !== this.generation) {
        this.host.log.warn('[voice-room-state] input session stopped before attach');
        capture.stop();
        return;
      }
      this.capture = capture;
      this.failure = null;
      this.setGainPercent(this.host.inputGainPercent());
      this.ensureController('input-session-ready');
      this.host.streamReady(capture.processedStream);
      this.startMeter();
      this.host.stateChanged();
      this.host.captureReady();
      const track = capture.processedStream.getAudioTracks()[0];
      this.host.log.info('[voice-room-state] input session ready', {
        elementId: this.host.sessionElementId(),
        currentUserId: this.host.userId(),
        trackId: track?.id ?? null,
        trackCount: capture.processedStream.getAudioTracks().length,
      });
    } catch (error) {
      this.level = 0;
      if (generation === this.generation && this.host.sessionElementId() !== null) this.failure = microphoneFailureOf(error);
      this.host.stateChanged();
      this.host.log.warn('Не удалось запустить индикатор микрофона голосовой комнаты:', error);
      this.host.redraw();
    } finally {
      if (generation === this.generation) this.starting = false;
    }
  }

  /** Leaving the room: the controller first (its grab and gate), then the capture. */
  stop(reason: string): void {
    this.generation++;
    const controller = this.controller;
    this.controller = null;
    this.transmitting = false;
    void controller?.dispose(reason);
    this.stopMeter();
    this.capture?.stop();
    this.capture = null;
    this.starting = false;
    this.failure = null;
  }

  /** The loudest level since the last call (for the state sent every tick). */
  takeActivity(): number {
    const activity = Math.max(this.level, this.peak);
    this.peak = 0;
    return activity;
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
      const now = this.host.now();
      if (now - this.lastMeterRedraw >= METER_REDRAW_MS || next === 0) {
        this.lastMeterRedraw = now;
        this.host.redraw();
      }
    });
  }

  private stopMeter(): void {
    this.meterStop?.();
    this.meterStop = null;
    this.level = 0;
    this.peak = 0;
  }
}
