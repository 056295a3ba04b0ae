// The microphone card of the sounds page: the live level of the chosen microphone (as voice
// messages will get it) and a hold-to-record test with a small player.
import { describeAudioDeviceId } from '$voice/audio/audioRegistry';
import { logAudioDeviceDebug, updateAudioRoutingView, type AudioRoutingView } from '$voice/audio/audioSettings';
import { measureInputLevel, openProcessedInput, type ProcessedInputSession } from '$voice/audio/capture';
import { subscribeSteadyTick } from '$voice/audio/tick';

export const MIN_TEST_MS = 150;
const WAITING = 'Ожидание сигнала микрофона';
const ACTIVE = 'Сигнал микрофона активен';

export type MicSession = Pick<ProcessedInputSession, 'processedStream' | 'analyser' | 'gainNode' | 'stop'>;

export interface MicCheckDeps {
  open: (reason: string) => Promise<MicSession>;
  level: (session: MicSession) => number;
  /** Runs the callback on every frame until the answered function is called. */
  everyFrame: (fn: () => void) => () => void;
  recorder: () => typeof MediaRecorder | null;
  now: () => number;
  createUrl: (blob: Blob) => string;
  revokeUrl: (url: string) => void;
  log: Pick<Console, 'warn' | 'error'>;
}

export function defaultMicDeps(): MicCheckDeps {
  return {
    open: (reason) => openProcessedInput('voice_message_record', { contextHint: { reason }, diagnosticPrefix: 'settings-mic-monitor' }),
    level: (s) => measureInputLevel(s.analyser, 'settings'),
    everyFrame: (fn) => subscribeSteadyTick(fn),
    recorder: () => (typeof MediaRecorder === 'undefined' ? null : MediaRecorder),
    now: () => Date.now(),
    createUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    log: console,
  };
}

/** The first container the recorder offers; "audio/webm" without a recorder, "" for its own default. */
export function recordingType(Recorder: { isTypeSupported?: (t: string) => boolean } | null): string {
  if (!Recorder) return 'audio/webm';
  for (const type of ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus', 'audio/webm']) {
    try {
      if (Recorder.isTypeSupported?.(type)) return type;
    } catch {
      /* an engine that throws here supports none */
    }
  }
  return '';
}

/** Whole seconds as "m:ss"; "0:00" for nothing. */
export function formatMicTestClock(seconds: unknown): string {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) return '0:00';
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export class MicCheck {
  inputGainPercent = $state(100);
  micMonitorLevel = $state(0);
  micMonitorStatus = $state(WAITING);
  micTestState = $state<'idle' | 'recording' | 'ready' | 'error'>('idle');
  micTestStartInFlight = $state(false);
  micTestPreviewUrl = $state('');
  micTestPreviewPlaying = $state(false);
  micTestPreviewCurrentTime = $state(0);
  micTestPreviewDuration = $state(0);

  readonly deps: MicCheckDeps;
  /** Whether the devices sub-tab is open (the monitor runs only there). */
  devicesOpen: () => boolean = () => true;
  previewElement: HTMLAudioElement | null = null;

  private session: MicSession | null = null;
  private generation = 0;
  private closed = false;
  private starting: Promise<MicSession | null> | null = null;
  private stopLoop: (() => void) | null = null;
  private recorder: MediaRecorder | null = null;
  private chunks: Blob[] = [];
  private startedAt = 0;
  private held = false;
  private discard = false;
  bindingKey = '';
  /** Captures opened so far (a test sees that the card never keeps two). */
  opened = 0;

  constructor(deps: Partial<MicCheckDeps> = {}) {
    this.deps = { ...defaultMicDeps(), ...deps };
  }

  private applyGain(session: MicSession): void {
    session.gainNode.gain.value = Math.max(0, this.inputGainPercent / 100);
  }

  updateInputGain(percent: number): void {
    this.inputGainPercent = percent;
    if (this.session) this.applyGain(this.session);
  }

  hasSession(): boolean {
    return this.session !== null;
  }

  /**
   * Starts the monitor (a restart drops a running test and the kept capture first). Starts run
   * one after another, and a capture that opens after a newer start or a stop is closed at once.
   */
  async startMonitor(restart: boolean, reason: string): Promise<MicSession | null> {
    if (this.closed || !this.devicesOpen()) return null;
    if (restart) {
      if (this.recorder || this.micTestState === 'recording') {
        this.discard = true;
        this.endMicrophoneTest();
        this.resetTest(true);
      }
      await this.stopMonitor();
    }
    if (this.starting) {
      const kept = await this.starting;
      if (kept && kept === this.session) return this.startMonitor(false, reason);
    }
    if (this.session) {
      this.applyGain(this.session);
      if (this.micMonitorStatus === WAITING) this.micMonitorStatus = ACTIVE;
      return this.session;
    }
    const generation = ++this.generation;
    this.micMonitorStatus = 'Подключаем микрофон...';
    const run = (async () => {
      let session: MicSession;
      try {
        session = await this.deps.open(reason || 'settings-mic-monitor');
        this.opened += 1;
      } catch (error) {
        if (generation === this.generation) {
          await this.stopMonitor();
          this.micMonitorStatus = WAITING;
        }
        this.deps.log.warn('Не удалось запустить мониторинг выбранного микрофона:', error);
        return null;
      }
      if (generation !== this.generation || this.closed) {
        session.stop();
        return null;
      }
      this.applyGain(session);
      this.session = session;
      this.micMonitorStatus = ACTIVE;
      this.startLevelLoop(session);
      return session;
    })();
    this.starting = run;
    try {
      return await run;
    } finally {
      if (this.starting === run) this.starting = null;
    }
  }

  private startLevelLoop(session: MicSession): void {
    this.stopLoop?.();
    this.micMonitorLevel = 0;
    const stop = this.deps.everyFrame(() => {
      if (this.session !== session) {
        stop();
        return;
      }
      this.micMonitorLevel = this.deps.level(session);
    });
    this.stopLoop = stop;
  }

  async stopMonitor(): Promise<void> {
    this.generation += 1;
    this.stopLoop?.();
    this.stopLoop = null;
    this.micMonitorLevel = 0;
    const session = this.session;
    this.session = null;
    try {
      await session?.stop();
    } catch {
      /* already closed */
    }
    this.micMonitorStatus = WAITING;
  }

  /** The binding rule: another device or sub-tab restarts the monitor once. */
  followBinding(inputDeviceId: string, subTab: string, mounted: boolean): void {
    const key = `${inputDeviceId || 'default'}::${subTab}`;
    if (!mounted || subTab !== 'devices' || key === this.bindingKey) return;
    this.bindingKey = key;
    void this.startMonitor(true, 'settings-mic-monitor-binding-change');
  }

  private dropPreview(): void {
    if (this.micTestPreviewUrl) this.deps.revokeUrl(this.micTestPreviewUrl);
    this.micTestPreviewUrl = '';
    this.micTestPreviewCurrentTime = 0;
    this.micTestPreviewDuration = 0;
    this.micTestPreviewPlaying = false;
  }

  async beginMicrophoneTest(): Promise<void> {
    if (this.recorder || this.micTestStartInFlight) return;
    this.held = true;
    this.micTestStartInFlight = true;
    this.discard = false;
    if (this.previewElement && !this.previewElement.paused) this.previewElement.pause();
    this.micTestPreviewPlaying = false;
    this.dropPreview();
    this.chunks = [];
    this.startedAt = this.deps.now();
    this.micTestState = 'recording';
    try {
      const session = await this.startMonitor(false, 'settings-mic-test');
      if (!session) {
        this.micTestState = 'error';
        this.micMonitorStatus = 'Не удалось получить сигнал выбранного микрофона';
        return;
      }
      const Recorder = this.deps.recorder();
      const type = recordingType(Recorder);
      if (!Recorder) throw new Error('MediaRecorder недоступен');
      const recorder = type ? new Recorder(session.processedStream, { mimeType: type }) : new Recorder(session.processedStream);
      this.recorder = recorder;
      recorder.ondataavailable = (event) => {
        if (recorder === this.recorder && event.data && event.data.size > 0) this.chunks.push(event.data);
      };
      recorder.onerror = () => {
        if (recorder !== this.recorder) return;
        this.recorder = null;
        this.chunks = [];
        this.micTestState = 'error';
      };
      recorder.onstop = () => {
        if (recorder !== this.recorder) return;
        const duration = Math.max(0, this.deps.now() - this.startedAt);
        const blob = new Blob(this.chunks, { type: recorder.mimeType || type || 'audio/webm' });
        this.recorder = null;
        this.chunks = [];
        if (this.discard || duration < MIN_TEST_MS || blob.size === 0) {
          this.discard = false;
          this.micTestState = 'idle';
          this.dropPreview();
          return;
        }
        this.micTestPreviewUrl = this.deps.createUrl(blob);
        this.micTestPreviewCurrentTime = 0;
        this.micTestPreviewDuration = duration / 1000;
        this.micTestPreviewPlaying = false;
        this.micTestState = 'ready';
      };
      recorder.start();
      if (!this.held) recorder.stop();
    } catch (error) {
      this.recorder = null;
      this.chunks = [];
      this.micTestState = 'error';
      this.deps.log.error('Не удалось запустить тест микрофона:', error);
    } finally {
      this.micTestStartInFlight = false;
    }
  }

  endMicrophoneTest(): void {
    this.held = false;
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
  }

  /** The test back to idle; the discard mark is kept when asked (a recording still stopping is dropped). */
  resetTest(keepDiscard: boolean): void {
    this.held = false;
    this.micTestStartInFlight = false;
    if (!keepDiscard) this.discard = false;
    this.recorder = null;
    this.chunks = [];
    this.startedAt = 0;
    this.micTestState = 'idle';
    this.dropPreview();
  }

  /** Discards a test in progress and resets the test (sub-tab change, device reset). */
  discardTest(): void {
    this.discard = true;
    this.endMicrophoneTest();
    this.resetTest(true);
  }

  async resetMicrophoneControls(after: (view: AudioRoutingView) => void, backend: string): Promise<void> {
    this.discardTest();
    await this.stopMonitor();
    const view = updateAudioRoutingView({ inputDeviceId: '', inputDeviceLabel: '', inputGainPercent: 100 });
    this.inputGainPercent = view.inputGainPercent;
    after(view);
    logAudioDeviceDebug('reset-microphone-controls-to-defaults', {
      backend,
      persistedInput: { id: view.inputDeviceId, label: view.inputDeviceLabel, ...describeAudioDeviceId('input', view.inputDeviceId) },
      inputGainPercent: view.inputGainPercent,
    });
    await this.startMonitor(true, 'settings-mic-monitor-reset');
  }

  toggleMicTestPreviewPlayback(): void {
    const el = this.previewElement;
    if (!el || !this.micTestPreviewUrl) return;
    if (el.paused) void el.play().catch(() => {});
    else el.pause();
  }

  handleMicTestPreviewMetadata(): void {
    const d = this.previewElement?.duration;
    if (typeof d === 'number' && Number.isFinite(d) && d > 0) this.micTestPreviewDuration = d;
  }

  handleMicTestPreviewTimeUpdate(): void {
    this.handleMicTestPreviewMetadata();
    const t = this.previewElement?.currentTime;
    this.micTestPreviewCurrentTime = typeof t === 'number' && Number.isFinite(t) ? t : 0;
  }

  handleMicTestPreviewEnded(): void {
    this.micTestPreviewPlaying = false;
    try {
      if (this.previewElement) this.previewElement.currentTime = 0;
    } catch {
      /* not seekable */
    }
    this.micTestPreviewCurrentTime = 0;
  }

  seekMicTestPreview(value: unknown): void {
    const v = Number(value);
    if (!Number.isFinite(v)) return;
    if (this.previewElement) this.previewElement.currentTime = v;
    this.micTestPreviewCurrentTime = v;
  }

  /** The page goes: the test and the monitor end. */
  /** The page is gone: no monitor starts any more (a start still awaiting its capture stops it). */
  async teardown(): Promise<void> {
    this.closed = true;
    this.resetTest(false);
    await this.stopMonitor();
  }
}
