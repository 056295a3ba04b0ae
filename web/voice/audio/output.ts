// Where sound plays: media elements and audio contexts pointed at the plan's output (never
// failing because of the sink), the native output session, the test tone and scenario sounds.
import { invoke } from '$lib/native/core';
import { resolveServiceAddress } from '$shell/rest';
import { getApiUrl } from '$shell/serverOrigin';
import { readText } from '$shell/storage';
import { loadAudioCoreSettings, logAudioDeviceDebug, normalizePercent } from './audioSettings';
import { resolveAudioScenarioPlan, type AudioContextHint, type AudioRouteTarget, type AudioScenarioPlan } from './audioRegistry';
import { audioContextClass, rematchRouteTarget } from './capture';

type SinkTarget = { setSinkId?: (id: string) => Promise<void>; sinkId?: unknown };

function targetState(target: unknown): Record<string, unknown> {
  const t = target as Record<string, unknown> & { error?: { code?: number } | null };
  const sink = typeof t?.sinkId === 'string' ? t.sinkId : '';
  if (typeof HTMLMediaElement !== 'undefined' && target instanceof HTMLMediaElement) {
    return {
      targetType: 'HTMLMediaElement',
      currentSinkId: sink,
      currentSrc: target.currentSrc,
      paused: target.paused,
      readyState: target.readyState,
      networkState: target.networkState,
      errorCode: target.error?.code ?? null,
    };
  }
  if (typeof AudioContext !== 'undefined' && target instanceof AudioContext) return { targetType: 'AudioContext', currentSinkId: sink, state: target.state };
  return { targetType: (target as object)?.constructor?.name ?? typeof target, currentSinkId: sink };
}

/** True when the web view can play on the output: the system default or a device with a sink id. */
export function reachableFromBrowser(output: AudioRouteTarget | null): boolean {
  if (!output) return true;
  return output.capabilities.browserOutput && (output.isSystemDefault || Boolean(output.browserSinkId));
}

async function pointAtOutput(plan: AudioScenarioPlan, target: SinkTarget, stage: string): Promise<void> {
  let output = plan.output;
  if (!output) return;
  const scenario = plan.scenario;
  if (!output.isSystemDefault) {
    if (output.browserSinkId) output = { ...output, runtime: 'browser', browserDeviceId: output.browserDeviceId || output.browserSinkId };
    else output = await rematchRouteTarget('output', scenario, output, stage);
  }
  if (output.runtime !== 'browser' || output.isSystemDefault) {
    logAudioDeviceDebug(`${stage}-skipped`, { scenario, reason: output.isSystemDefault ? 'system-default' : 'non-browser-runtime', selectedOutput: output, targetState: targetState(target) });
    return;
  }
  if (!output.browserSinkId) {
    logAudioDeviceDebug(`${stage}-skipped`, { scenario, reason: 'missing-browser-sink-id', selectedOutput: output, targetState: targetState(target) });
    return;
  }
  if (typeof target.setSinkId !== 'function') {
    logAudioDeviceDebug(`${stage}-unavailable`, { scenario, reason: 'setSinkId-unavailable', selectedOutput: output, targetState: targetState(target) });
    return;
  }
  const before = targetState(target);
  logAudioDeviceDebug(`${stage}-attempt`, { scenario, selectedOutput: output, targetState: before });
  try {
    await target.setSinkId(output.browserSinkId);
    logAudioDeviceDebug(`${stage}-ok`, { scenario, selectedOutput: output, targetState: targetState(target) });
  } catch (error) {
    logAudioDeviceDebug(`${stage}-failed`, {
      scenario,
      selectedOutput: output,
      error: String((error as Error)?.message ?? error),
      targetStateBefore: before,
      targetStateAfter: targetState(target),
    });
  }
}

// Elements in the document, each with the purpose it was routed for. The web view names its
// output devices only once the microphone is allowed, so a chosen device found by its name cannot
// be matched before that: such elements are routed again when the names appear (a capture opened)
// and when the devices change.
const routedElements = new Map<HTMLMediaElement, { scenario: string; contextHint: AudioContextHint | null }>();
let watchingDevices = false;

function rememberRouted(scenario: string, element: HTMLMediaElement, contextHint: AudioContextHint | null): void {
  for (const el of routedElements.keys()) if (!el.isConnected) routedElements.delete(el);
  if (!element.isConnected) return;
  routedElements.set(element, { scenario, contextHint });
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!watchingDevices && typeof md?.addEventListener === 'function') {
    watchingDevices = true;
    md.addEventListener('devicechange', () => void rerouteMediaOutputs('devicechange'));
  }
}

/** Routes every element still in the document again, each for its own purpose. */
export async function rerouteMediaOutputs(reason: string): Promise<void> {
  const entries = [...routedElements].filter(([el]) => el.isConnected);
  if (entries.length === 0) return;
  logAudioDeviceDebug('audio-core-media-reroute', { reason, count: entries.length });
  for (const [el, r] of entries) await applyMediaOutput(r.scenario, el, r.contextHint).catch(() => {});
}

export async function applyMediaOutput(scenario: string, element: HTMLMediaElement, contextHint: AudioContextHint | null = null): Promise<AudioScenarioPlan> {
  rememberRouted(scenario, element, contextHint);
  const plan = await resolveAudioScenarioPlan(scenario, contextHint);
  if (scenario === 'voice_message_record' || scenario === 'voice_message_playback') {
    logAudioDeviceDebug('audio-core-scenario-plan', { scenario, resolvedInput: plan.input, resolvedOutput: plan.output, notes: plan.notes, contextHint: plan.contextHint, action: 'apply-media-output' });
  }
  await pointAtOutput(plan, element as unknown as SinkTarget, 'audio-core-media-sink');
  return plan;
}

export async function applyContextOutput(scenario: string, context: AudioContext, contextHint: AudioContextHint | null = null): Promise<AudioScenarioPlan> {
  const plan = await resolveAudioScenarioPlan(scenario, contextHint);
  await pointAtOutput(plan, context as unknown as SinkTarget, 'audio-core-context-sink');
  return plan;
}

/**
 * The node a context's sound should go into to play on the scenario's output. An engine whose
 * audio context cannot choose its sink (the desktop web view) gets a stream destination played by
 * a hidden media element, whose sink can be chosen; `release` removes that element.
 */
export async function contextOutputNode(
  scenario: string,
  context: AudioContext,
  contextHint: AudioContextHint | null = null,
): Promise<{ node: AudioNode; plan: AudioScenarioPlan; release: () => void }> {
  const plan = await resolveAudioScenarioPlan(scenario, contextHint);
  const needsSink = plan.output && !plan.output.isSystemDefault;
  if (!needsSink || typeof (context as unknown as SinkTarget).setSinkId === 'function' || typeof document === 'undefined') {
    await pointAtOutput(plan, context as unknown as SinkTarget, 'audio-core-context-sink');
    return { node: context.destination, plan, release: () => {} };
  }
  const destination = context.createMediaStreamDestination();
  const element = document.createElement('audio');
  element.autoplay = true;
  element.style.display = 'none';
  element.srcObject = destination.stream;
  document.body.appendChild(element);
  await pointAtOutput(plan, element as unknown as SinkTarget, 'audio-core-context-sink');
  void element.play().catch(() => {});
  return {
    node: destination,
    plan,
    release: () => {
      element.pause();
      element.srcObject = null;
      element.remove();
    },
  };
}

/** Applies the scenario's output when attached and again at every "play" and "loadedmetadata". */
export function routeMediaElement(element: HTMLMediaElement, scenario: string): { update: (s: string) => void; destroy: () => void } {
  let current = scenario;
  let destroyed = false;
  const apply = () => {
    if (!destroyed) void applyMediaOutput(current, element).catch(() => {});
  };
  element.addEventListener('play', apply);
  element.addEventListener('loadedmetadata', apply);
  apply();
  return {
    update(next: string) {
      current = next;
      apply();
    },
    destroy() {
      destroyed = true;
      element.removeEventListener('play', apply);
      element.removeEventListener('loadedmetadata', apply);
    },
  };
}

// ---- native commands -----------------------------------------------------------------------

export interface AudioSessionVolume {
  volumePercent?: number;
  sessionActive: boolean;
}

const clampGain = (v: unknown): number => {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
};

export async function prepareNativeAudioOutput(): Promise<void> {
  const plan = await resolveAudioScenarioPlan('test_output');
  await invoke('ensure_native_audio_output_session', {
    deviceId: plan.output?.nativeId ?? null,
    volumePercent: normalizePercent(loadAudioCoreSettings().masterVolume),
  });
}

export function getNativeMixerVolume(): Promise<AudioSessionVolume> {
  return invoke<AudioSessionVolume>('get_native_audio_session_volume');
}

export function setNativeMixerVolume(percent: number): Promise<AudioSessionVolume> {
  return invoke<AudioSessionVolume>('set_native_audio_session_volume', { volumePercent: normalizePercent(percent) });
}

/** The sound library's local copy of a service sound (downloaded once by the host). */
export function syncSoundFileToLibrary(url: string, fileName: string, authToken: string | null): Promise<string> {
  return invoke<string>('sync_sound_file_to_library', { url, fileName, authToken: authToken || null });
}

/** The library file name of a service sound: its asset id, "-" and its file name. */
export function soundLibraryFileName(assetId: string | number, fileName: string): string {
  return `${assetId}-${fileName}`;
}

/** The session token for a sound address: only when it stays on the service origin. */
export function tokenForSoundUrl(url: string, origin: string = getApiUrl(), token: string = readText('token').trim()): string | null {
  if (!token) return null;
  const resolved = resolveServiceAddress(origin, url);
  return resolved?.sameOrigin ? token : null;
}

const TONES: Array<[number, number]> = [
  [523.25, 110],
  [659.25, 110],
  [783.99, 160],
];

export async function playAudioTestTone(contextHint: AudioContextHint | null = null): Promise<AudioScenarioPlan> {
  const plan = await resolveAudioScenarioPlan('test_output', contextHint);
  const volume = normalizePercent(loadAudioCoreSettings().masterVolume);
  if (reachableFromBrowser(plan.output)) {
    const Ctor = audioContextClass();
    if (!Ctor) throw new Error('Web Audio API не поддерживается для browser test tone.');
    const ctx = new Ctor();
    let release = () => {};
    try {
      const out = await contextOutputNode('test_output', ctx, contextHint);
      release = out.release;
      const master = ctx.createGain();
      master.gain.value = volume / 100;
      master.connect(out.node);
      let at = ctx.currentTime;
      for (const [freq, ms] of TONES) {
        const osc = ctx.createOscillator();
        const env = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.value = freq;
        const d = ms / 1000;
        env.gain.setValueAtTime(0.0001, at);
        env.gain.linearRampToValueAtTime(0.28, at + 0.012);
        env.gain.exponentialRampToValueAtTime(0.0001, at + Math.max(d - 0.02, 0.03));
        osc.connect(env).connect(master);
        osc.start(at);
        osc.stop(at + d);
        at += d;
      }
      await new Promise((r) => setTimeout(r, 470));
    } finally {
      release();
      ctx.close().catch(() => {});
    }
    return plan;
  }
  if (plan.output?.runtime === 'native') {
    await invoke('play_native_audio_output_test_tone', { deviceId: plan.output.nativeId ?? null, volumePercent: volume });
  }
  return plan;
}

// ---- scenario sounds -----------------------------------------------------------------------

export interface ScenarioSoundRequest {
  localPath: string | null;
  remoteUrl: string | null;
  fileName: string | null;
  mimeType: string | null;
  sourceLabel: string;
  isExperimental: boolean;
}

export interface NativeSoundOutcome {
  played: boolean;
  filePath: string | null;
  fallbackReason: null | 'experimental-browser-only' | 'missing-local-path' | 'sync-sound-file-failed';
}

export interface ScenarioSoundOutcome {
  plan: AudioScenarioPlan;
  result: 'browser' | 'native' | 'skipped';
  nativeOutcome: NativeSoundOutcome | null;
}

export interface ScenarioSoundOptions {
  contextHint?: AudioContextHint | null;
  playbackGainFactor?: number;
  browserFallback?: () => Promise<unknown>;
}

export async function playNativeSoundFile(plan: AudioScenarioPlan, sound: ScenarioSoundRequest, volume: unknown, gain: unknown): Promise<NativeSoundOutcome> {
  if (sound.isExperimental) return { played: false, filePath: null, fallbackReason: 'experimental-browser-only' };
  let filePath = (sound.localPath ?? '').trim();
  if (!filePath) {
    const url = (sound.remoteUrl ?? '').trim();
    const name = (sound.fileName ?? '').trim();
    if (!url || !name) return { played: false, filePath: null, fallbackReason: 'missing-local-path' };
    try {
      filePath = String(await syncSoundFileToLibrary(url, name, tokenForSoundUrl(url))).trim();
    } catch {
      return { played: false, filePath: null, fallbackReason: 'sync-sound-file-failed' };
    }
  }
  const deviceId = plan.output?.nativeId ?? null;
  const volumePercent = normalizePercent(volume);
  await invoke('ensure_native_audio_output_session', { deviceId, volumePercent });
  await invoke('play_native_audio_output_file', { deviceId, volumePercent, filePath, playbackGainFactor: clampGain(gain) });
  return { played: true, filePath, fallbackReason: null };
}

export async function playScenarioSound(scenario: string, sound: ScenarioSoundRequest, options: ScenarioSoundOptions = {}): Promise<ScenarioSoundOutcome> {
  const plan = await resolveAudioScenarioPlan(scenario, options.contextHint ?? null);
  const fallback = options.browserFallback;
  const browserFirst = Boolean(fallback) && reachableFromBrowser(plan.output);
  let browserError: unknown = undefined;
  let nativeError: unknown = undefined;
  let nativeOutcome: NativeSoundOutcome | null = null;
  if (browserFirst && fallback) {
    try {
      await fallback();
      return { plan, result: 'browser', nativeOutcome: null };
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') throw error;
      browserError = error ?? new Error('browser playback failed');
    }
  }
  if (plan.output?.runtime === 'native') {
    try {
      const gain = options.playbackGainFactor === undefined ? 1 : options.playbackGainFactor;
      nativeOutcome = await playNativeSoundFile(plan, sound, loadAudioCoreSettings().masterVolume, gain);
      if (nativeOutcome.played) return { plan, result: 'native', nativeOutcome };
    } catch (error) {
      nativeError = error ?? new Error('native playback failed');
    }
  }
  if (!browserFirst && fallback) {
    await fallback();
    return { plan, result: 'browser', nativeOutcome };
  }
  if (browserError !== undefined) throw browserError;
  if (nativeError !== undefined) throw nativeError;
  return { plan, result: 'skipped', nativeOutcome };
}
