// The routing record: one JSON record in the shared web storage, read afresh by every operation
// so a change made in one window is seen by the next resolution in any window.
import { localStore } from '$shell/storage';

export const AUDIO_CORE_KEY = 'cv:audio-core:v1';
const LEGACY = {
  outputId: 'audio.routing.output_device_id',
  outputLabel: 'audio.routing.output_device_label',
  inputId: 'audio.routing.input_device_id',
  inputLabel: 'audio.routing.input_device_label',
  masterVolume: 'audio.routing.master_volume',
} as const;

export const AUDIO_SCENARIOS = [
  'message_notification',
  'message_playback',
  'voice_message_record',
  'voice_message_playback',
  'voice_room_capture',
  'voice_room_playback',
  'system_alert',
  'test_output',
] as const;
export type AudioScenario = (typeof AUDIO_SCENARIOS)[number];
export type RuntimeHint = 'browser' | 'native' | 'auto' | string;

export const CAPTURE_SCENARIOS: ReadonlySet<string> = new Set(['voice_message_record', 'voice_room_capture']);

export interface AudioEffects {
  echoCancellation: boolean;
  noiseSuppression: boolean;
  autoGainControl: boolean;
  workletChain: unknown[];
}

export interface AudioProfile {
  id: string;
  name: string;
  defaultInputDeviceId: string;
  defaultInputDeviceLabel: string;
  defaultOutputDeviceId: string;
  defaultOutputDeviceLabel: string;
  defaultInputRuntimeHint: RuntimeHint;
  defaultOutputRuntimeHint: RuntimeHint;
}

export interface AudioScenarioBinding {
  scenario: string;
  profileId: string;
  enabled: boolean;
  useProfileDefaults: boolean;
  inputDeviceId: string | null;
  inputDeviceLabel: string | null;
  outputDeviceId: string | null;
  outputDeviceLabel: string | null;
  inputRuntimeHint: RuntimeHint;
  outputRuntimeHint: RuntimeHint;
  fallback: unknown;
  effects: AudioEffects;
  [extra: string]: unknown;
}

export interface AudioCoreSettings {
  version: 1;
  activeProfileId: string;
  profiles: AudioProfile[];
  scenarioBindings: Record<AudioScenario, AudioScenarioBinding>;
  masterVolume: number;
  inputGainPercent: number;
  migratedFromLegacyRouting: boolean;
}

export interface AudioRoutingView {
  outputDeviceId: string;
  outputDeviceLabel: string;
  inputDeviceId: string;
  inputDeviceLabel: string;
  masterVolume: number;
  inputGainPercent: number;
}

const DEFAULT_HINTS: Record<AudioScenario, [RuntimeHint, RuntimeHint, boolean, boolean, boolean]> = {
  message_notification: ['auto', 'native', false, false, false],
  message_playback: ['auto', 'browser', false, false, false],
  voice_message_record: ['browser', 'auto', true, true, false],
  voice_message_playback: ['auto', 'browser', false, false, false],
  voice_room_capture: ['browser', 'auto', true, true, false],
  voice_room_playback: ['auto', 'browser', false, false, false],
  system_alert: ['auto', 'native', false, false, false],
  test_output: ['auto', 'native', false, false, false],
};

/** A finite number rounded and clamped to 0..100; anything else 100. */
export function normalizePercent(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 100;
  return Math.min(100, Math.max(0, Math.round(n)));
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const textOrNull = (v: unknown): string | null => text(v) || null;
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const boolOr = (v: unknown, d: boolean): boolean => (typeof v === 'boolean' ? v : d);

export function defaultBinding(scenario: AudioScenario): AudioScenarioBinding {
  const [inHint, outHint, ec, ns, agc] = DEFAULT_HINTS[scenario];
  return {
    scenario,
    profileId: 'default',
    enabled: true,
    useProfileDefaults: true,
    inputDeviceId: null,
    inputDeviceLabel: null,
    outputDeviceId: null,
    outputDeviceLabel: null,
    inputRuntimeHint: inHint,
    outputRuntimeHint: outHint,
    fallback: 'system-default',
    effects: { echoCancellation: ec, noiseSuppression: ns, autoGainControl: agc, workletChain: [] },
  };
}

function defaultProfile(devices: Partial<AudioProfile> = {}): AudioProfile {
  return {
    id: 'default',
    name: 'Основной профиль',
    defaultInputDeviceId: text(devices.defaultInputDeviceId),
    defaultInputDeviceLabel: text(devices.defaultInputDeviceLabel),
    defaultOutputDeviceId: text(devices.defaultOutputDeviceId),
    defaultOutputDeviceLabel: text(devices.defaultOutputDeviceLabel),
    defaultInputRuntimeHint: 'browser',
    defaultOutputRuntimeHint: 'auto',
  };
}

function normalizeProfile(raw: unknown): AudioProfile {
  const p = isObject(raw) ? raw : {};
  return {
    id: text(p.id) || 'default',
    name: text(p.name) || 'Основной профиль',
    defaultInputDeviceId: text(p.defaultInputDeviceId),
    defaultInputDeviceLabel: text(p.defaultInputDeviceLabel),
    defaultOutputDeviceId: text(p.defaultOutputDeviceId),
    defaultOutputDeviceLabel: text(p.defaultOutputDeviceLabel),
    defaultInputRuntimeHint: typeof p.defaultInputRuntimeHint === 'string' ? p.defaultInputRuntimeHint : 'browser',
    defaultOutputRuntimeHint: typeof p.defaultOutputRuntimeHint === 'string' ? p.defaultOutputRuntimeHint : 'auto',
  };
}

function normalizeBinding(scenario: AudioScenario, raw: unknown): AudioScenarioBinding {
  const base = defaultBinding(scenario);
  const stored = isObject(raw) ? raw : {};
  const merged: AudioScenarioBinding = { ...base, ...stored } as AudioScenarioBinding;
  const storedEffects = isObject(stored.effects) ? stored.effects : {};
  merged.scenario = scenario;
  merged.profileId = text(stored.profileId) || 'default';
  merged.enabled = boolOr(stored.enabled, true);
  merged.useProfileDefaults = boolOr(stored.useProfileDefaults, true);
  merged.inputDeviceId = textOrNull(stored.inputDeviceId);
  merged.inputDeviceLabel = textOrNull(stored.inputDeviceLabel);
  merged.outputDeviceId = textOrNull(stored.outputDeviceId);
  merged.outputDeviceLabel = textOrNull(stored.outputDeviceLabel);
  merged.inputRuntimeHint = typeof stored.inputRuntimeHint === 'string' ? stored.inputRuntimeHint : base.inputRuntimeHint;
  merged.outputRuntimeHint = typeof stored.outputRuntimeHint === 'string' ? stored.outputRuntimeHint : base.outputRuntimeHint;
  merged.fallback = stored.fallback !== undefined ? stored.fallback : 'system-default';
  merged.effects = {
    echoCancellation: boolOr(storedEffects.echoCancellation, base.effects.echoCancellation),
    noiseSuppression: boolOr(storedEffects.noiseSuppression, base.effects.noiseSuppression),
    autoGainControl: boolOr(storedEffects.autoGainControl, base.effects.autoGainControl),
    workletChain: Array.isArray(storedEffects.workletChain) ? [...storedEffects.workletChain] : [],
  };
  return merged;
}

export function normalizeAudioCoreSettings(raw: unknown): AudioCoreSettings {
  const r = isObject(raw) ? raw : {};
  const profiles = Array.isArray(r.profiles) && r.profiles.length > 0 ? r.profiles.map(normalizeProfile) : [defaultProfile()];
  let active = text(r.activeProfileId) || profiles[0].id;
  if (!profiles.some((p) => p.id === active)) active = profiles[0].id;
  const stored = isObject(r.scenarioBindings) ? r.scenarioBindings : {};
  const bindings = {} as Record<AudioScenario, AudioScenarioBinding>;
  for (const s of AUDIO_SCENARIOS) bindings[s] = normalizeBinding(s, stored[s]);
  return {
    version: 1,
    activeProfileId: active,
    profiles,
    scenarioBindings: bindings,
    masterVolume: normalizePercent(r.masterVolume),
    inputGainPercent: normalizePercent(r.inputGainPercent),
    migratedFromLegacyRouting: Boolean(r.migratedFromLegacyRouting),
  };
}

function freshRecord(devices: Partial<AudioProfile> = {}, masterVolume = 100, migrated = false): AudioCoreSettings {
  return normalizeAudioCoreSettings({
    activeProfileId: 'default',
    profiles: [defaultProfile(devices)],
    masterVolume,
    inputGainPercent: 100,
    migratedFromLegacyRouting: migrated,
  });
}

/** The decimal integer at the start of a legacy text; missing = 100. */
function legacyVolume(raw: string | null): number {
  if (raw === null) return 100;
  const m = /^\s*([+-]?\d+)/.exec(raw);
  return m ? normalizePercent(Number(m[1])) : 100;
}

function migrateFromLegacy(store: Storage | null): AudioCoreSettings {
  const read = (k: string) => {
    try {
      return store?.getItem(k) ?? null;
    } catch {
      return null;
    }
  };
  const devices = {
    defaultOutputDeviceId: read(LEGACY.outputId) ?? '',
    defaultOutputDeviceLabel: read(LEGACY.outputLabel) ?? '',
    defaultInputDeviceId: read(LEGACY.inputId) ?? '',
    defaultInputDeviceLabel: read(LEGACY.inputLabel) ?? '',
  };
  const volume = legacyVolume(read(LEGACY.masterVolume));
  const anyDevice = Object.values(devices).some((v) => v.trim() !== '');
  return freshRecord(devices, volume, anyDevice || volume !== 100);
}

export function loadAudioCoreSettings(store: Storage | null = localStore()): AudioCoreSettings {
  let raw: string | null = null;
  try {
    raw = store?.getItem(AUDIO_CORE_KEY) ?? null;
  } catch {
    raw = null;
  }
  if (raw !== null) {
    try {
      return normalizeAudioCoreSettings(JSON.parse(raw));
    } catch {
      /* not JSON: replaced by a migrated record */
    }
  }
  const record = migrateFromLegacy(store);
  if (store) return saveAudioCoreSettings(record, store);
  return record;
}

export function saveAudioCoreSettings(record: unknown, store: Storage | null = localStore()): AudioCoreSettings {
  const normalized = normalizeAudioCoreSettings(record);
  store?.setItem(AUDIO_CORE_KEY, JSON.stringify(normalized));
  return normalized;
}

export function resetAudioCoreSettings(store: Storage | null = localStore()): AudioCoreSettings {
  return saveAudioCoreSettings(freshRecord(), store);
}

export function getAudioProfile(record: AudioCoreSettings, profileId?: string | null): AudioProfile {
  const id = profileId || record.activeProfileId;
  return record.profiles.find((p) => p.id === id) ?? record.profiles[0];
}

function storedText(store: Storage | null): string | null {
  try {
    return store?.getItem(AUDIO_CORE_KEY) ?? null;
  } catch {
    return null;
  }
}

// The view of the stored text read last: the page re-reads the levels twice every 900 ms (the
// quick audio buttons and the voice session) and nearly always finds the same text, whose parse
// and normalization then gave the same view every time. The text itself is still read afresh.
let lastView: { store: Storage | null; text: string; view: AudioRoutingView } | null = null;

export function getAudioRoutingView(store: Storage | null = localStore()): AudioRoutingView {
  const text = storedText(store);
  if (text !== null && lastView !== null && lastView.store === store && lastView.text === text) return { ...lastView.view };
  const record = loadAudioCoreSettings(store);
  const p = getAudioProfile(record);
  const view: AudioRoutingView = {
    outputDeviceId: p.defaultOutputDeviceId ?? '',
    outputDeviceLabel: p.defaultOutputDeviceLabel ?? '',
    inputDeviceId: p.defaultInputDeviceId ?? '',
    inputDeviceLabel: p.defaultInputDeviceLabel ?? '',
    masterVolume: record.masterVolume,
    inputGainPercent: record.inputGainPercent,
  };
  // Only a text that was the record itself: one that was not (missing, not JSON) has been replaced.
  lastView = text !== null && storedText(store) === text ? { store, text, view: { ...view } } : null;
  return view;
}

export function updateAudioRoutingView(partial: Partial<AudioRoutingView>, store: Storage | null = localStore()): AudioRoutingView {
  const current = getAudioRoutingView(store);
  const merged = { ...current, ...partial };
  const view: AudioRoutingView = {
    outputDeviceId: typeof merged.outputDeviceId === 'string' ? merged.outputDeviceId : '',
    outputDeviceLabel: typeof merged.outputDeviceLabel === 'string' ? merged.outputDeviceLabel : '',
    inputDeviceId: typeof merged.inputDeviceId === 'string' ? merged.inputDeviceId : '',
    inputDeviceLabel: typeof merged.inputDeviceLabel === 'string' ? merged.inputDeviceLabel : '',
    masterVolume: normalizePercent(merged.masterVolume),
    inputGainPercent: normalizePercent(merged.inputGainPercent),
  };
  const record = loadAudioCoreSettings(store);
  const profile = record.profiles.find((p) => p.id === record.activeProfileId);
  if (profile) {
    profile.defaultOutputDeviceId = view.outputDeviceId;
    profile.defaultOutputDeviceLabel = view.outputDeviceLabel;
    profile.defaultInputDeviceId = view.inputDeviceId;
    profile.defaultInputDeviceLabel = view.inputDeviceLabel;
  }
  record.masterVolume = view.masterVolume;
  record.inputGainPercent = view.inputGainPercent;
  saveAudioCoreSettings(record, store);
  return view;
}

export function resetAudioRoutingView(store: Storage | null = localStore()): AudioRoutingView {
  resetAudioCoreSettings(store);
  return getAudioRoutingView(store);
}

export function masterVolumeFraction(store: Storage | null = localStore()): number {
  return loadAudioCoreSettings(store).masterVolume / 100;
}

/** One "[audio-device-debug-json]" line whose object begins with the stage. */
export function logAudioDeviceDebug(stage: string, details: Record<string, unknown> = {}, log: Pick<Console, 'log'> = console): void {
  let json: string;
  try {
    json = JSON.stringify({ stage, ...details });
  } catch {
    json = JSON.stringify({ stage });
  }
  log.log('[audio-device-debug-json]', json);
}
