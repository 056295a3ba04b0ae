// The devices sub-tab of the sounds page: device listings (native, else the web view's), the
// chosen devices, the master volume kept in step with the mixer, the microphone permission and
// the output test.
import { readKey, tabStore, writeKey } from '$shell/storage';
import {
  describeAudioDeviceId,
  listNativeAudioDevices,
  type AudioDeviceEntry,
  type AudioDeviceList,
} from '$voice/audio/audioRegistry';
import { getAudioRoutingView, logAudioDeviceDebug, resetAudioRoutingView, updateAudioRoutingView, type AudioRoutingView } from '$voice/audio/audioSettings';
import { getNativeMixerVolume, playAudioTestTone, prepareNativeAudioOutput, setNativeMixerVolume, type AudioSessionVolume } from '$voice/audio/output';
import { playSynthSound } from '../synth';

export const AUTO_PERMISSION_KEY = 'cv:settings-v2:devices-auto-permission-attempted';
export const MIXER_POLL_MS = 1200;
const MIXER_QUIET_MS = 900;

export type PermissionStatus = 'не запрашивался' | 'ожидает разрешения' | 'разрешён' | 'отклонён' | 'не требуется для списка устройств';
export type SoundsSubTab = 'devices' | 'voice-input' | 'customization';

export interface DeviceRow extends AudioDeviceEntry {
  isSelected: boolean;
}

/** The machine as this panel sees it; the desktop host and the web view by default. */
export interface DevicesPanelDeps {
  listNative: () => Promise<AudioDeviceList>;
  mediaDevices: () => Pick<MediaDevices, 'enumerateDevices'> & Partial<Pick<MediaDevices, 'getUserMedia'>> | null;
  permissions: () => Pick<Permissions, 'query'> | null;
  prepareNative: () => Promise<void>;
  getMixer: () => Promise<AudioSessionVolume>;
  setMixer: (percent: number) => Promise<AudioSessionVolume>;
  testTone: () => Promise<unknown>;
  synth: typeof playSynthSound;
  now: () => number;
  session: () => Storage | null;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export function defaultDevicesDeps(): DevicesPanelDeps {
  return {
    listNative: listNativeAudioDevices,
    mediaDevices: () => (typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.enumerateDevices === 'function' ? navigator.mediaDevices : null),
    permissions: () => (typeof navigator !== 'undefined' && typeof navigator.permissions?.query === 'function' ? navigator.permissions : null),
    prepareNative: prepareNativeAudioOutput,
    getMixer: getNativeMixerVolume,
    setMixer: setNativeMixerVolume,
    testTone: () => playAudioTestTone({ reason: 'settings-test-output' }),
    synth: playSynthSound,
    now: () => Date.now(),
    session: tabStore,
    log: console,
  };
}

/** What the panel asks of the microphone card when devices change. */
export interface MonitorHooks {
  restartMonitor(reason: string): Promise<unknown>;
  discardTest(): void;
}

const clampPercent = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 100;
};

export const OUTPUT_TEST_SOUND = {
  type: 'simple',
  waveType: 'sine',
  notes: [
    { freq: 523.25, duration: 0.08 },
    { freq: 659.25, duration: 0.08 },
    { freq: 783.99, duration: 0.12 },
  ],
  volume: 0.35,
};

function browserLabel(device: MediaDeviceInfo, kind: 'output' | 'input', n: number): string {
  const label = (device.label ?? '').trim();
  const isDefault = device.deviceId === 'default';
  if (label) return isDefault ? `${label} (по умолчанию)` : label;
  if (isDefault) return kind === 'output' ? 'Системное устройство вывода по умолчанию' : 'Системный микрофон по умолчанию';
  return `${kind === 'output' ? 'Устройство вывода ' : 'Микрофон '}${n}`;
}

/** The chosen id when listed, else the row with the stored label, else the system default. */
export function recoverChosenId(rows: readonly AudioDeviceEntry[], id: string, label: string): string {
  if (!id || rows.some((r) => r.id === id)) return id;
  if (label) return rows.find((r) => r.label === label)?.id ?? '';
  return '';
}

export class DevicesPanel {
  masterVolume = $state(100);
  inputGainPercent = $state(100);
  outputDeviceId = $state('');
  outputDeviceLabel = $state('');
  inputDeviceId = $state('');
  inputDeviceLabel = $state('');
  outputDevices = $state<DeviceRow[]>([]);
  inputDevices = $state<DeviceRow[]>([]);
  backend = $state<'native' | 'browser'>('browser');
  devicesLoading = $state(false);
  devicesError = $state('');
  deviceStatus = $state('Список устройств ещё не загружен.');
  inputPermissionStatus = $state<PermissionStatus>('не запрашивался');
  devicesPanelExpanded = $state(true);
  isTestingOutput = $state(false);
  subTab = $state<SoundsSubTab>('devices');

  private autoRequested = false;
  private lastMixerWrite = 0;
  private mixerReading = false;
  // The host runs mixer commands side by side: an older preparation or read finishing after a
  // newer write would put the mixer, or the slider, back to the old level.
  private mixerQueue: Promise<unknown> = Promise.resolve();
  private mixerWrites = 0;
  readonly deps: DevicesPanelDeps;
  monitor: MonitorHooks = { restartMonitor: async () => null, discardTest: () => {} };

  constructor(deps: Partial<DevicesPanelDeps> = {}) {
    this.deps = { ...defaultDevicesDeps(), ...deps };
    this.takeView(getAudioRoutingView());
  }

  get selectedOutput(): DeviceRow | null {
    return this.outputDevices.find((r) => r.isSelected) ?? null;
  }
  get selectedInput(): DeviceRow | null {
    return this.inputDevices.find((r) => r.isSelected) ?? null;
  }
  get summaryOutputDeviceLabel(): string {
    return this.selectedOutput?.label || this.outputDeviceLabel || 'Системное устройство по умолчанию';
  }
  get summaryInputDeviceLabel(): string {
    return this.selectedInput?.label || this.inputDeviceLabel || 'Системный микрофон по умолчанию';
  }
  private meta(row: DeviceRow | null, id: string, other: string): string {
    if (row) return row.isDefault ? 'Системный default' : other;
    return id === '' || id === 'default' ? 'Системный default' : other;
  }
  get summaryOutputDeviceMeta(): string {
    return this.meta(this.selectedOutput, this.outputDeviceId, 'Отдельное устройство вывода');
  }
  get summaryInputDeviceMeta(): string {
    return this.meta(this.selectedInput, this.inputDeviceId, 'Отдельное устройство ввода');
  }
  get showInputAccessAction(): boolean {
    return this.backend === 'browser' && this.inputPermissionStatus !== 'разрешён' && this.inputPermissionStatus !== 'не требуется для списка устройств';
  }

  takeView(view: AudioRoutingView): void {
    this.masterVolume = view.masterVolume;
    this.inputGainPercent = view.inputGainPercent;
    this.outputDeviceId = view.outputDeviceId;
    this.outputDeviceLabel = view.outputDeviceLabel;
    this.inputDeviceId = view.inputDeviceId;
    this.inputDeviceLabel = view.inputDeviceLabel;
  }

  private writeView(): AudioRoutingView {
    const view = updateAudioRoutingView({
      masterVolume: this.masterVolume,
      inputGainPercent: this.inputGainPercent,
      outputDeviceId: this.outputDeviceId,
      outputDeviceLabel: this.outputDeviceLabel,
      inputDeviceId: this.inputDeviceId,
      inputDeviceLabel: this.inputDeviceLabel,
    });
    this.takeView(view);
    return view;
  }

  private device(kind: 'output' | 'input', id: string, label: string): Record<string, unknown> {
    return { id, label, ...describeAudioDeviceId(kind, id) };
  }

  private rowsDebug(rows: DeviceRow[]) {
    return rows.map((r) => ({ id: r.id, label: r.label, isDefault: r.isDefault, isSelected: r.isSelected }));
  }

  private mark(): void {
    this.outputDevices = this.outputDevices.map((r) => ({ ...r, isSelected: r.id === this.outputDeviceId }));
    this.inputDevices = this.inputDevices.map((r) => ({ ...r, isSelected: r.id === this.inputDeviceId }));
  }

  private syncLabels(): void {
    this.outputDeviceLabel = this.outputDevices.find((r) => r.id === this.outputDeviceId)?.label ?? '';
    this.inputDeviceLabel = this.inputDevices.find((r) => r.id === this.inputDeviceId)?.label ?? '';
    this.writeView();
  }

  private takeRows(outputs: AudioDeviceEntry[], inputs: AudioDeviceEntry[]): void {
    this.outputDeviceId = recoverChosenId(outputs, this.outputDeviceId, this.outputDeviceLabel);
    this.inputDeviceId = recoverChosenId(inputs, this.inputDeviceId, this.inputDeviceLabel);
    this.outputDevices = outputs.map((r) => ({ ...r, isSelected: false }));
    this.inputDevices = inputs.map((r) => ({ ...r, isSelected: false }));
    this.mark();
    this.syncLabels();
  }

  async refreshAudioDevices(silent = false): Promise<void> {
    this.devicesLoading = true;
    if (!silent) this.devicesError = '';
    try {
      let list: AudioDeviceList | null = null;
      try {
        const answer = await this.deps.listNative();
        list = { outputs: Array.isArray(answer?.outputs) ? answer.outputs : [], inputs: Array.isArray(answer?.inputs) ? answer.inputs : [] };
      } catch (error) {
        this.deps.log.warn('Нативное перечисление устройств недоступно, переключаемся на браузерный fallback:', error);
        this.backend = 'browser';
      }
      if (list) {
        this.backend = 'native';
        this.takeRows(list.outputs, list.inputs);
        if (list.inputs.length > 0) this.inputPermissionStatus = 'не требуется для списка устройств';
        this.debugListing('refresh-devices-native');
        this.deviceStatus = `Найдено устройств: вывод — ${this.outputDevices.length}, ввод — ${this.inputDevices.length}. Нативный аудиоконтур активен.`;
        await this.prepareNative();
        await this.readMixer(true);
        if (list.outputs.length === 0 && list.inputs.length === 0) this.devicesError = 'Нативный слой не вернул ни одного аудиоустройства.';
        return;
      }
      const media = this.deps.mediaDevices();
      if (!media) {
        this.devicesError = 'Текущий движок не умеет перечислять аудиоустройства.';
        this.deviceStatus = 'Обнаружение устройств недоступно.';
        return;
      }
      if (!silent) this.devicesError = '';
      try {
        const devices = await media.enumerateDevices();
        const rows = (kind: 'output' | 'input') => {
          const wanted = kind === 'output' ? 'audiooutput' : 'audioinput';
          return devices
            .filter((d) => d.kind === wanted)
            .map((d, i) => ({ id: d.deviceId, label: browserLabel(d, kind, i + 1), kind: wanted, isDefault: d.deviceId === 'default' }));
        };
        this.takeRows(rows('output'), rows('input'));
        this.debugListing('refresh-devices-browser');
        this.deviceStatus = `Найдено устройств: вывод — ${this.outputDevices.length}, ввод — ${this.inputDevices.length}. Используется браузерный fallback.`;
        if (this.outputDevices.length === 0 && this.inputDevices.length === 0) this.devicesError = 'Система не вернула ни одного аудиоустройства.';
      } catch (error) {
        this.deps.log.error('Не удалось получить список аудиоустройств:', error);
        this.devicesError = 'Не удалось получить список устройств. Проверь доступ к аудио в системе.';
        this.deviceStatus = 'Загрузка устройств завершилась ошибкой.';
      }
    } finally {
      this.devicesLoading = false;
    }
  }

  private debugListing(stage: string): void {
    logAudioDeviceDebug(stage, {
      backend: this.backend,
      selectedOutput: this.device('output', this.outputDeviceId, this.outputDeviceLabel),
      selectedInput: this.device('input', this.inputDeviceId, this.inputDeviceLabel),
      outputs: this.rowsDebug(this.outputDevices),
      inputs: this.rowsDebug(this.inputDevices),
    });
  }

  /** The automatic permission flow: once per window session the web view is asked for access. */
  async permissionFlow(): Promise<void> {
    await this.refreshAudioDevices(true);
    let stateRead = false;
    const permissions = this.deps.permissions();
    if (permissions) {
      try {
        const status = await permissions.query({ name: 'microphone' as PermissionName });
        stateRead = true;
        if (status.state === 'granted') {
          this.inputPermissionStatus = 'разрешён';
          await this.refreshAudioDevices(true);
          return;
        }
        if (status.state === 'denied') {
          this.inputPermissionStatus = 'отклонён';
          return;
        }
        this.inputPermissionStatus = 'ожидает разрешения';
      } catch (error) {
        this.deps.log.warn('Не удалось запросить статус разрешения на микрофон:', error);
      }
    }
    if (!this.autoRequested) {
      this.autoRequested = true;
      writeKey(AUTO_PERMISSION_KEY, '1', this.deps.session());
      await this.requestInputAccess();
      return;
    }
    if (!stateRead && this.inputPermissionStatus === 'не запрашивался') this.inputPermissionStatus = 'ожидает разрешения';
  }

  /** Reads the session's flag once, at mount. */
  readAutoRequestFlag(): void {
    this.autoRequested = readKey(AUTO_PERMISSION_KEY, this.deps.session()) === '1';
  }

  async requestInputAccess(): Promise<void> {
    if (this.backend === 'native') {
      this.inputPermissionStatus = 'не требуется для списка устройств';
      this.devicesError = '';
      return;
    }
    const media = this.deps.mediaDevices();
    if (!media?.getUserMedia) {
      this.devicesError = 'Текущий движок не умеет запрашивать доступ к микрофону.';
      return;
    }
    try {
      const stream = await media.getUserMedia({ audio: true, video: false });
      stream.getTracks().forEach((t) => t.stop());
      this.inputPermissionStatus = 'разрешён';
      this.devicesError = '';
      await this.refreshAudioDevices(true);
      await this.monitor.restartMonitor('settings-mic-monitor-access-granted');
    } catch (error) {
      this.deps.log.error('Не удалось получить доступ к микрофону:', error);
      this.inputPermissionStatus = 'отклонён';
      this.devicesError = 'Доступ к микрофону отклонён или недоступен.';
    }
  }

  selectOutputDevice(row: DeviceRow): void {
    this.outputDeviceId = row.id;
    this.outputDeviceLabel = row.label;
    this.mark();
    const view = this.writeView();
    logAudioDeviceDebug('select-output-device', {
      backend: this.backend,
      clickedDevice: { id: row.id, label: row.label, isDefault: row.isDefault },
      persistedOutput: this.device('output', view.outputDeviceId, view.outputDeviceLabel),
      persistedInput: this.device('input', view.inputDeviceId, view.inputDeviceLabel),
    });
    void this.prepareNative().then(() => this.readMixer(true));
  }

  selectInputDevice(row: DeviceRow): void {
    this.inputDeviceId = row.id;
    this.inputDeviceLabel = row.label;
    this.mark();
    const view = this.writeView();
    logAudioDeviceDebug('select-input-device', {
      backend: this.backend,
      clickedDevice: { id: row.id, label: row.label, isDefault: row.isDefault },
      persistedOutput: this.device('output', view.outputDeviceId, view.outputDeviceLabel),
      persistedInput: this.device('input', view.inputDeviceId, view.inputDeviceLabel),
    });
    void this.monitor.restartMonitor('settings-mic-monitor-select-input');
  }

  async resetAudioDevicesToDefaults(): Promise<void> {
    this.takeView(resetAudioRoutingView());
    this.outputDevices = this.outputDevices.map((r) => ({ ...r, isSelected: false }));
    this.inputDevices = this.inputDevices.map((r) => ({ ...r, isSelected: false }));
    this.monitor.discardTest();
    logAudioDeviceDebug('reset-audio-devices-to-defaults', {
      backend: this.backend,
      persistedOutput: this.device('output', this.outputDeviceId, this.outputDeviceLabel),
      persistedInput: this.device('input', this.inputDeviceId, this.inputDeviceLabel),
      masterVolume: this.masterVolume,
      inputGainPercent: this.inputGainPercent,
    });
    await this.prepareNative();
    await this.readMixer(true);
    await this.monitor.restartMonitor('settings-mic-monitor-global-reset');
  }

  toggleDevicesPanel(): void {
    this.devicesPanelExpanded = !this.devicesPanelExpanded;
  }

  private serialMixer<T>(op: () => Promise<T>): Promise<T> {
    const run = this.mixerQueue.then(op, op);
    this.mixerQueue = run.catch(() => undefined);
    return run;
  }

  updateMasterVolume(value: unknown): void {
    this.mixerWrites += 1;
    this.masterVolume = clampPercent(value);
    this.writeView();
    void this.writeMixer();
  }

  /** Sets the gain from the slider; answers the stored value. */
  updateInputGain(value: unknown): number {
    this.inputGainPercent = clampPercent(value);
    this.writeView();
    return this.inputGainPercent;
  }

  async prepareNative(): Promise<void> {
    if (this.backend !== 'native') return;
    try {
      await this.serialMixer(() => this.deps.prepareNative());
    } catch (error) {
      this.deps.log.error('Не удалось инициализировать нативную аудиосессию Corvane:', error);
      this.devicesError = 'Нативный аудиоконтур не удалось инициализировать.';
    }
  }

  private adoptMixer(answer: AudioSessionVolume | null | undefined): void {
    if (!answer?.sessionActive) return;
    const percent = clampPercent(answer.volumePercent);
    if (percent !== this.masterVolume) {
      this.masterVolume = percent;
      this.writeView();
    }
  }

  async writeMixer(): Promise<void> {
    if (this.backend !== 'native') return;
    this.lastMixerWrite = this.deps.now();
    try {
      await this.prepareNative();
      const writes = this.mixerWrites;
      const answer = await this.serialMixer(() => this.deps.setMixer(this.masterVolume));
      if (writes === this.mixerWrites) this.adoptMixer(answer);
    } catch (error) {
      this.deps.log.error('Не удалось синхронизировать громкость Corvane с Windows mixer:', error);
      this.devicesError = 'Не удалось синхронизировать громкость Corvane с Windows mixer.';
    }
  }

  async readMixer(force = false): Promise<void> {
    if (this.backend !== 'native' || this.mixerReading) return;
    if (!force && this.deps.now() - this.lastMixerWrite < MIXER_QUIET_MS) return;
    this.mixerReading = true;
    try {
      const writes = this.mixerWrites;
      const answer = await this.serialMixer(() => this.deps.getMixer());
      if (writes === this.mixerWrites) this.adoptMixer(answer);
    } catch (error) {
      this.deps.log.warn('Не удалось прочитать громкость Corvane из Windows mixer:', error);
    } finally {
      this.mixerReading = false;
    }
  }

  async playOutputPreview(): Promise<void> {
    this.isTestingOutput = true;
    logAudioDeviceDebug('play-output-preview', {
      backend: this.backend,
      selectedOutput: this.device('output', this.outputDeviceId, this.outputDeviceLabel),
      masterVolume: this.masterVolume,
    });
    try {
      if (this.backend === 'native') await this.deps.testTone();
      else await this.deps.synth(OUTPUT_TEST_SOUND, { scenario: 'test_output' });
    } catch (error) {
      this.deps.log.error('Не удалось проиграть тест аудиовыхода:', error);
      this.devicesError = 'Тестовый звук не удалось воспроизвести.';
    } finally {
      this.isTestingOutput = false;
    }
  }
}
