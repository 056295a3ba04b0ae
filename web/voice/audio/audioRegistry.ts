// One device registry merged from the host's list and the web view's media devices, and the
// resolution of a scenario to an input or output device with the runtime that serves it.
import { invoke } from '$lib/native/core';
import {
  CAPTURE_SCENARIOS,
  AUDIO_SCENARIOS,
  defaultBinding,
  getAudioProfile,
  loadAudioCoreSettings,
  type AudioEffects,
  type AudioScenario,
} from './audioSettings';

export interface AudioDeviceEntry {
  id: string;
  label: string;
  kind: string;
  isDefault: boolean;
}
export interface AudioDeviceList {
  outputs: AudioDeviceEntry[];
  inputs: AudioDeviceEntry[];
}

export type DeviceKind = 'input' | 'output';

export interface AudioCapabilities {
  browserInput: boolean;
  browserOutput: boolean;
  nativeInput: boolean;
  nativeOutput: boolean;
  supportsSetSinkId: boolean;
  supportsSelectAudioOutput: boolean;
  supportsWorklet: boolean;
  supportsConstraints: Record<'echoCancellation' | 'noiseSuppression' | 'autoGainControl' | 'sampleRate' | 'channelCount', boolean>;
}

export interface MergedAudioDevice {
  id: string;
  kind: DeviceKind;
  label: string;
  identityKey: string;
  nativeId: string | null;
  browserDeviceId: string | null;
  browserSinkId: string | null;
  aliases: string[];
  groupId: string | null;
  isDefault: boolean;
  availability: 'available';
  capabilities: AudioCapabilities;
  sourceLabels: { native: string | null; browser: string | null };
}

export interface AudioDeviceRegistry {
  generatedAt: number;
  devices: MergedAudioDevice[];
  inputs: MergedAudioDevice[];
  outputs: MergedAudioDevice[];
  capabilities: AudioCapabilities;
}

export interface AudioRouteTarget {
  deviceId: string;
  kind: DeviceKind;
  runtime: 'browser' | 'native';
  label: string;
  identityKey: string;
  nativeId: string | null;
  browserDeviceId: string | null;
  browserSinkId: string | null;
  aliases: string[];
  isSystemDefault: boolean;
  availability: 'available';
  capabilities: AudioCapabilities;
  sourceLabels: { native: string | null; browser: string | null };
  matchStrategy: string;
}

export interface AudioContextHint {
  reason?: string;
  allowPermissionPrime?: boolean;
  [k: string]: unknown;
}

export interface AudioScenarioPlan {
  scenario: string;
  profileId: string;
  input: AudioRouteTarget | null;
  output: AudioRouteTarget | null;
  effects: AudioEffects;
  fallback: unknown;
  contextHint: AudioContextHint | null;
  notes: string[];
}

export interface AudioDeviceIdInfo {
  kind: DeviceKind;
  normalizedId: string;
  isEmpty: boolean;
  isSystemDefault: boolean;
  isNativeRuntimeId: boolean;
  nativeKindMatchesSelection: boolean;
  canUseBrowserExactConstraint: boolean;
  canUseBrowserSinkId: boolean;
}

// ---- labels and identities -----------------------------------------------------------------

const LEADING = ['по умолчанию', 'коммуникации', 'default', 'communications'];
const NOISE = new Set(
  'audio communications default device devices headphone headphones headset mic microphone speaker speakers system гарнитура гарнитуры девайс девайса девайсов динамик динамики микрофон наушник наушники по связь связи система системная системное системный устройство устройства умолчанию'.split(
    ' ',
  ),
);

export function normalizeDeviceLabel(label: unknown): string {
  if (typeof label !== 'string') return '';
  let s = label.trim().toLowerCase();
  for (const prefix of LEADING) {
    if (s.startsWith(prefix)) {
      const rest = s.slice(prefix.length);
      const m = /^\s*-\s*/.exec(rest);
      if (m) s = rest.slice(m[0].length);
    }
  }
  s = s.replace(/\s*\((по умолчанию|default)\)$/, '');
  s = s.replace(/\s*\([0-9a-f]{4}:[0-9a-f]{4}\)$/, '');
  return s.replace(/\s+/g, ' ');
}

export function deviceIdentityKey(label: unknown): string {
  const n = normalizeDeviceLabel(label);
  if (!n) return '';
  const runs = n.match(/[\p{L}\p{N}]+/gu) ?? [];
  return runs.filter((r) => !NOISE.has(r)).join(' ');
}

export function nativeSlugIdentity(id: unknown): string {
  if (typeof id !== 'string') return '';
  const m = /^audio(?:input|output):(.+?)(?::\d+)?$/.exec(id.trim());
  if (!m) return '';
  return deviceIdentityKey(m[1].replace(/[-_]+/g, ' '));
}

export function isSystemDefaultDeviceId(kind: DeviceKind, id: unknown): boolean {
  const t = typeof id === 'string' ? id.trim() : '';
  return t === '' || t === 'default' || t === (kind === 'input' ? 'audioinput:default' : 'audiooutput:default');
}

export function describeAudioDeviceId(kind: DeviceKind, id: unknown): AudioDeviceIdInfo {
  const normalizedId = typeof id === 'string' ? id.trim() : '';
  const isSystemDefault = isSystemDefaultDeviceId(kind, normalizedId);
  const isNativeRuntimeId = normalizedId.startsWith('audioinput:') || normalizedId.startsWith('audiooutput:');
  const own = kind === 'input' ? 'audioinput:' : 'audiooutput:';
  return {
    kind,
    normalizedId,
    isEmpty: normalizedId === '',
    isSystemDefault,
    isNativeRuntimeId,
    nativeKindMatchesSelection: normalizedId.startsWith(own),
    canUseBrowserExactConstraint: kind === 'input' && !isSystemDefault && !isNativeRuntimeId,
    canUseBrowserSinkId: kind === 'output' && !isSystemDefault && !isNativeRuntimeId,
  };
}

// ---- the registry --------------------------------------------------------------------------

export interface RegistrySources {
  listNative: () => Promise<AudioDeviceList>;
  enumerate: (() => Promise<MediaDeviceInfo[]>) | null;
  env: {
    setSinkId: boolean;
    selectAudioOutput: boolean;
    worklet: boolean;
    constraints: Record<string, unknown>;
  };
  now: () => number;
}

export function listNativeAudioDevices(): Promise<AudioDeviceList> {
  return invoke<AudioDeviceList>('list_native_audio_devices');
}

function browserSources(): RegistrySources {
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  const g = globalThis as Record<string, unknown>;
  const mediaProto = (g.HTMLMediaElement as { prototype?: object } | undefined)?.prototype;
  let constraints: Record<string, unknown> = {};
  try {
    constraints = (md?.getSupportedConstraints?.() as Record<string, unknown>) ?? {};
  } catch {
    constraints = {};
  }
  return {
    listNative: listNativeAudioDevices,
    enumerate: md?.enumerateDevices ? () => md.enumerateDevices() : null,
    env: {
      setSinkId: Boolean(mediaProto && 'setSinkId' in mediaProto),
      selectAudioOutput: Boolean(md && 'selectAudioOutput' in md),
      worklet: typeof g.AudioWorkletNode !== 'undefined',
      constraints,
    },
    now: () => Date.now(),
  };
}

let sources: () => RegistrySources = browserSources;
/** Tests give the registry their own device sources. */
export function setRegistrySourcesForTest(make: (() => RegistrySources) | null): void {
  sources = make ?? browserSources;
  cache = null;
}

let cache: { startedAt: number; registry: AudioDeviceRegistry } | null = null;
export const REGISTRY_CACHE_MS = 5000;

export function resetAudioDeviceRegistryCache(): void {
  cache = null;
}

function registryKey(kind: DeviceKind, id: string, label: string, isDefault: boolean): string {
  if (isDefault || isSystemDefaultDeviceId(kind, id)) return `${kind}:system-default`;
  const key = deviceIdentityKey(label) || nativeSlugIdentity(id);
  if (key) return `${kind}:identity:${key}`;
  return `${kind}:runtime:${id}`;
}

function pushAlias(d: MergedAudioDevice, id: string): void {
  if (id && !d.aliases.includes(id)) d.aliases.push(id);
}

export function buildRegistry(
  native: AudioDeviceList | null,
  browser: MediaDeviceInfo[],
  canEnumerate: boolean,
  env: RegistrySources['env'],
  now: number,
): AudioDeviceRegistry {
  const c = env.constraints;
  const capabilities: AudioCapabilities = {
    browserInput: canEnumerate || browser.some((d) => d.kind === 'audioinput'),
    browserOutput: canEnumerate || browser.some((d) => d.kind === 'audiooutput'),
    nativeInput: true,
    nativeOutput: true,
    supportsSetSinkId: env.setSinkId,
    supportsSelectAudioOutput: env.selectAudioOutput,
    supportsWorklet: env.worklet,
    supportsConstraints: {
      echoCancellation: Boolean(c.echoCancellation),
      noiseSuppression: Boolean(c.noiseSuppression),
      autoGainControl: Boolean(c.autoGainControl),
      sampleRate: Boolean(c.sampleRate),
      channelCount: Boolean(c.channelCount),
    },
  };
  const map = new Map<string, MergedAudioDevice>();
  const order: MergedAudioDevice[] = [];
  const create = (key: string, d: Omit<MergedAudioDevice, 'capabilities' | 'availability'>) => {
    const device: MergedAudioDevice = { ...d, availability: 'available', capabilities: { ...capabilities, supportsConstraints: { ...capabilities.supportsConstraints } } };
    map.set(key, device);
    order.push(device);
    return device;
  };
  const nativeEntry = (kind: DeviceKind, e: AudioDeviceEntry) => {
    const id = typeof e?.id === 'string' ? e.id.trim() : '';
    const label = (typeof e?.label === 'string' ? e.label.trim() : '') || (kind === 'input' ? 'Системный микрофон по умолчанию' : 'Системное устройство по умолчанию');
    const isDefault = e?.isDefault === true;
    const key = registryKey(kind, id, label, isDefault);
    const d =
      map.get(key) ??
      create(key, {
        id: id || `${kind}:default`,
        kind,
        label: '',
        identityKey: '',
        nativeId: null,
        browserDeviceId: null,
        browserSinkId: null,
        aliases: [],
        groupId: null,
        isDefault: false,
        sourceLabels: { native: null, browser: null },
      });
    if (!d.label) d.label = label;
    if (!d.identityKey) d.identityKey = deviceIdentityKey(label) || nativeSlugIdentity(id);
    d.nativeId = id || null;
    if (isDefault) d.isDefault = true;
    d.sourceLabels.native = label;
    pushAlias(d, id);
    if (isDefault) {
      pushAlias(d, kind === 'input' ? 'audioinput:default' : 'audiooutput:default');
      pushAlias(d, 'default');
    }
  };
  for (const e of native?.inputs ?? []) nativeEntry('input', e);
  for (const e of native?.outputs ?? []) nativeEntry('output', e);
  for (const b of browser) {
    if (b?.kind !== 'audioinput' && b?.kind !== 'audiooutput') continue;
    const kind: DeviceKind = b.kind === 'audioinput' ? 'input' : 'output';
    const id = (b.deviceId ?? '').trim();
    const label = (b.label ?? '').trim();
    const isDefault = id === 'default';
    const key = registryKey(kind, id, label, isDefault);
    const d =
      map.get(key) ??
      create(key, {
        id: id || `${kind}:browser:unknown`,
        kind,
        label: label || (kind === 'input' ? 'Browser input device' : 'Browser output device'),
        identityKey: '',
        nativeId: null,
        browserDeviceId: null,
        browserSinkId: null,
        aliases: [],
        groupId: null,
        isDefault: false,
        sourceLabels: { native: null, browser: null },
      });
    if ((!d.label || d.label.startsWith('Browser ')) && label) d.label = label;
    if (!d.identityKey) d.identityKey = deviceIdentityKey(label);
    const group = (b.groupId ?? '').trim();
    if (group) d.groupId = group;
    if (label) d.sourceLabels.browser = label;
    pushAlias(d, id);
    if (id) {
      d.browserDeviceId = id;
      if (kind === 'output') d.browserSinkId = id;
    }
    if (isDefault) d.isDefault = true;
  }
  return {
    generatedAt: now,
    devices: order,
    inputs: order.filter((d) => d.kind === 'input'),
    outputs: order.filter((d) => d.kind === 'output'),
    capabilities,
  };
}

export async function refreshAudioDeviceRegistry(force = false): Promise<AudioDeviceRegistry> {
  const src = sources();
  const started = src.now();
  if (!force && cache && started - cache.startedAt < REGISTRY_CACHE_MS) return cache.registry;
  const [native, browser] = await Promise.all([
    src.listNative().catch(() => null),
    src.enumerate ? src.enumerate().catch(() => [] as MediaDeviceInfo[]) : Promise.resolve([] as MediaDeviceInfo[]),
  ]);
  const registry = buildRegistry(native, Array.isArray(browser) ? browser : [], src.enumerate !== null, src.env, started);
  cache = { startedAt: started, registry };
  return registry;
}

// ---- resolution ----------------------------------------------------------------------------

function runtimeFor(kind: DeviceKind, d: MergedAudioDevice, hint: string, caps: AudioCapabilities): 'browser' | 'native' {
  if (kind === 'input') {
    if (hint === 'browser') return caps.browserInput ? 'browser' : 'native';
    if (hint === 'native') return caps.nativeInput && (d.nativeId || d.isDefault) ? 'native' : 'browser';
    return caps.browserInput && (d.browserDeviceId || d.isDefault) ? 'browser' : 'native';
  }
  if (hint === 'browser') return caps.browserOutput && (d.browserSinkId || d.isDefault) ? 'browser' : 'native';
  return caps.nativeOutput && (d.nativeId || d.isDefault) ? 'native' : 'browser';
}

function toTarget(kind: DeviceKind, d: MergedAudioDevice, hint: string, caps: AudioCapabilities, strategy: string): AudioRouteTarget {
  return {
    deviceId: d.id,
    kind,
    runtime: runtimeFor(kind, d, hint, caps),
    label: d.label,
    identityKey: d.identityKey,
    nativeId: d.nativeId,
    browserDeviceId: d.browserDeviceId,
    browserSinkId: d.browserSinkId,
    aliases: [...d.aliases],
    isSystemDefault: d.isDefault || isSystemDefaultDeviceId(kind, d.id),
    availability: d.availability,
    capabilities: { ...d.capabilities, supportsConstraints: { ...d.capabilities.supportsConstraints } },
    sourceLabels: { ...d.sourceLabels },
    matchStrategy: strategy,
  };
}

export function resolveDevice(
  registry: AudioDeviceRegistry,
  kind: DeviceKind,
  id: string,
  label: string,
  hint: string,
): AudioRouteTarget | null {
  const list = kind === 'input' ? registry.inputs : registry.outputs;
  const caps = registry.capabilities;
  const byDefault = (strategy: string) => {
    const d = list.find((x) => x.isDefault) ?? list[0];
    return d ? toTarget(kind, d, hint, caps, strategy) : null;
  };
  if (isSystemDefaultDeviceId(kind, id)) return byDefault('system-default');
  const tid = id.trim();
  const exact = list.find((d) => d.id === tid || d.nativeId === tid || d.browserDeviceId === tid || d.aliases.includes(tid));
  if (exact) return toTarget(kind, exact, hint, caps, 'exact-id');
  const norm = normalizeDeviceLabel(label);
  if (norm) {
    const m = list.find((d) => [d.label, d.sourceLabels.native, d.sourceLabels.browser].some((l) => l && normalizeDeviceLabel(l) === norm));
    if (m) return toTarget(kind, m, hint, caps, 'label-match');
  }
  const key = deviceIdentityKey(label);
  if (key) {
    const m = list.find((d) => d.identityKey === key);
    if (m) return toTarget(kind, m, hint, caps, 'identity-key-match');
  }
  const slug = nativeSlugIdentity(id);
  if (slug) {
    const m = list.find((d) => d.identityKey === slug);
    if (m) return toTarget(kind, m, hint, caps, 'native-slug-match');
  }
  return byDefault('fallback-system-default');
}

const NATIVE_FIRST = new Set(['message_notification', 'system_alert', 'test_output']);
const BROWSER_FIRST = new Set(['voice_message_playback', 'voice_room_playback', 'message_playback']);

export async function resolveAudioScenarioPlan(
  scenario: string,
  contextHint: AudioContextHint | null = null,
  forceRefresh = false,
): Promise<AudioScenarioPlan> {
  const record = loadAudioCoreSettings();
  const registry = await refreshAudioDeviceRegistry(forceRefresh);
  const known = (AUDIO_SCENARIOS as readonly string[]).includes(scenario);
  const binding = known ? record.scenarioBindings[scenario as AudioScenario] : defaultBinding('message_playback');
  const profile = getAudioProfile(record, binding.profileId || record.activeProfileId);
  const notes: string[] = [];
  let input: AudioRouteTarget | null = null;
  let output: AudioRouteTarget | null = null;
  const pick = (own: string | null, fromProfile: string) => (binding.useProfileDefaults ? fromProfile : own || fromProfile);
  if (CAPTURE_SCENARIOS.has(scenario)) {
    const id = pick(binding.inputDeviceId, profile.defaultInputDeviceId);
    const label = pick(binding.inputDeviceLabel, profile.defaultInputDeviceLabel);
    const hint = String(binding.inputRuntimeHint || profile.defaultInputRuntimeHint);
    input = resolveDevice(registry, 'input', id, label, hint);
    if (input?.matchStrategy === 'fallback-system-default') notes.push(`Input for ${scenario} fell back to system default.`);
  } else {
    const id = pick(binding.outputDeviceId, profile.defaultOutputDeviceId);
    const label = pick(binding.outputDeviceLabel, profile.defaultOutputDeviceLabel);
    const hint = binding.outputRuntimeHint
      ? String(binding.outputRuntimeHint)
      : NATIVE_FIRST.has(scenario)
        ? 'native'
        : BROWSER_FIRST.has(scenario)
          ? 'browser'
          : String(profile.defaultOutputRuntimeHint);
    output = resolveDevice(registry, 'output', id, label, hint);
    if (output?.matchStrategy === 'fallback-system-default') notes.push(`Output for ${scenario} fell back to system default.`);
  }
  return {
    scenario,
    profileId: profile.id,
    input,
    output,
    effects: { ...binding.effects, workletChain: [...binding.effects.workletChain] },
    fallback: binding.fallback,
    contextHint: contextHint ?? null,
    notes,
  };
}
