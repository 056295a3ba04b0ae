// Microphone capture in the web view: the chosen device by its exact id only (the default
// microphone when that fails), one permission prime when labels are still hidden, and the
// processed chain source → gain → analyser → gate → stream destination.
import { loadAudioCoreSettings, logAudioDeviceDebug } from './audioSettings';
import {
  describeAudioDeviceId,
  deviceIdentityKey,
  isSystemDefaultDeviceId,
  nativeSlugIdentity,
  normalizeDeviceLabel,
  resetAudioDeviceRegistryCache,
  resolveAudioScenarioPlan,
  type AudioContextHint,
  type AudioRouteTarget,
  type AudioScenarioPlan,
  type DeviceKind,
} from './audioRegistry';

export interface BrowserDeviceMatch extends ReturnType<typeof describeAudioDeviceId> {
  browserKind: 'audioinput' | 'audiooutput';
  browserDeviceId: string;
  matchedDeviceLabel: string;
  normalizedPreferredLabel: string;
  candidatesCount: number;
  preferredIdentityKey: string;
  nativeIdentityKey: string;
  candidateSummaries: Array<{ deviceId: string; label: string; normalizedLabel: string; identityKey: string; isSpecialBrowserDeviceId: boolean }>;
  matchStrategy: string;
}

export interface ProcessedInputSession {
  plan: AudioScenarioPlan;
  rawStream: MediaStream;
  processedStream: MediaStream;
  audioContext: AudioContext;
  analyser: AnalyserNode;
  gainNode: GainNode;
  gateNode: GainNode;
  stop: () => void;
}

const VOICE_PLAN_LOG = new Set(['voice_message_record', 'voice_message_playback']);

function mediaDevices(): MediaDevices | undefined {
  return typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
}

export async function matchBrowserAudioDevice(kind: DeviceKind, preferredId: string, preferredLabel: string): Promise<BrowserDeviceMatch> {
  const browserKind = kind === 'input' ? 'audioinput' : 'audiooutput';
  const info = describeAudioDeviceId(kind, preferredId);
  const normalizedPreferredLabel = normalizeDeviceLabel(preferredLabel);
  const preferredIdentityKey = deviceIdentityKey(preferredLabel);
  const nativeIdentityKey = nativeSlugIdentity(preferredId);
  const base = {
    ...info,
    browserKind,
    browserDeviceId: '',
    matchedDeviceLabel: '',
    normalizedPreferredLabel,
    candidatesCount: 0,
    preferredIdentityKey,
    nativeIdentityKey,
    candidateSummaries: [],
    matchStrategy: 'unresolved',
  } as BrowserDeviceMatch;
  const md = mediaDevices();
  if (!md?.enumerateDevices) return { ...base, matchStrategy: 'enumerate-unavailable' };
  let list: MediaDeviceInfo[] = [];
  try {
    list = await md.enumerateDevices();
  } catch {
    list = [];
  }
  const candidates = list
    .filter((d) => d.kind === browserKind)
    .map((d) => {
      const deviceId = (d.deviceId ?? '').trim();
      const label = d.label ?? '';
      return {
        deviceId,
        label,
        normalizedLabel: normalizeDeviceLabel(label),
        identityKey: deviceIdentityKey(label),
        isSpecialBrowserDeviceId: deviceId === 'default' || deviceId === 'communications',
      };
    });
  const result = { ...base, candidatesCount: candidates.length, candidateSummaries: candidates };
  if (isSystemDefaultDeviceId(kind, preferredId)) return { ...result, matchStrategy: 'system-default' };
  const best = (pred: (c: (typeof candidates)[number]) => boolean) =>
    candidates
      .filter(pred)
      .sort(
        (a, b) =>
          Number(a.isSpecialBrowserDeviceId) - Number(b.isSpecialBrowserDeviceId) ||
          a.normalizedLabel.length - b.normalizedLabel.length ||
          a.deviceId.localeCompare(b.deviceId),
      )[0];
  const found = (c: (typeof candidates)[number] | undefined, strategy: string) =>
    c ? { ...result, browserDeviceId: c.deviceId, matchedDeviceLabel: c.label, matchStrategy: strategy } : null;
  const id = info.normalizedId;
  if (!info.isNativeRuntimeId) {
    const same = candidates.find((c) => c.deviceId === id);
    if (same) return found(same, 'same-browser-id')!;
  }
  if (normalizedPreferredLabel) {
    const m = found(best((c) => c.normalizedLabel === normalizedPreferredLabel), info.isNativeRuntimeId ? 'native-label-match' : 'browser-label-match');
    if (m) return m;
  }
  if (preferredIdentityKey) {
    const m = found(best((c) => c.identityKey === preferredIdentityKey), 'identity-key-match');
    if (m) return m;
  }
  if (nativeIdentityKey && nativeIdentityKey !== preferredIdentityKey) {
    const m = found(best((c) => c.identityKey === nativeIdentityKey), 'native-slug-match');
    if (m) return m;
  }
  return result;
}

export async function rematchRouteTarget(kind: DeviceKind, scenario: string, target: AudioRouteTarget, stage: string): Promise<AudioRouteTarget> {
  const preferredId = target.nativeId || target.deviceId;
  const preferredLabel = target.sourceLabels.browser || target.sourceLabels.native || target.label;
  const match = await matchBrowserAudioDevice(kind, preferredId, preferredLabel);
  const summary = {
    scenario,
    kind,
    preferredDeviceId: preferredId,
    preferredDeviceLabel: preferredLabel,
    selectedTarget: target,
    matchStrategy: match.matchStrategy,
    candidatesCount: match.candidatesCount,
    candidateSummaries: match.candidateSummaries,
  };
  if (match.browserDeviceId && !isSystemDefaultDeviceId(kind, preferredId)) {
    const next: AudioRouteTarget = {
      ...target,
      runtime: 'browser',
      browserDeviceId: match.browserDeviceId,
      browserSinkId: kind === 'output' ? match.browserDeviceId : target.browserSinkId,
      sourceLabels: { ...target.sourceLabels, browser: match.matchedDeviceLabel || target.sourceLabels.browser || null },
      matchStrategy: `${target.matchStrategy}+${match.matchStrategy}`,
    };
    logAudioDeviceDebug(stage, {
      ...summary,
      resolvedTarget: next,
      matchedBrowserDeviceId: match.browserDeviceId,
      matchedBrowserLabel: match.matchedDeviceLabel,
    });
    return next;
  }
  logAudioDeviceDebug(`${stage}-unresolved`, summary);
  return target;
}

export interface AudioCaptureRequest {
  plan: AudioScenarioPlan;
  audio: MediaTrackConstraints;
}

function constraintsOf(plan: AudioScenarioPlan): MediaTrackConstraints {
  return {
    echoCancellation: plan.effects?.echoCancellation ?? true,
    noiseSuppression: plan.effects?.noiseSuppression ?? true,
    autoGainControl: plan.effects?.autoGainControl ?? false,
    channelCount: 1,
  };
}

export async function prepareBrowserCapture(scenario: string, contextHint: AudioContextHint | null = null): Promise<AudioCaptureRequest> {
  const hint = { allowPermissionPrime: true, ...(contextHint ?? {}) };
  let plan = await resolveAudioScenarioPlan(scenario, hint);
  const logPlan = (action: string, p: AudioScenarioPlan) => {
    if (VOICE_PLAN_LOG.has(scenario))
      logAudioDeviceDebug('audio-core-scenario-plan', { scenario, resolvedInput: p.input, resolvedOutput: p.output, notes: p.notes, contextHint: p.contextHint, action });
  };
  logPlan('prepare-browser-capture', plan);
  const audio = constraintsOf(plan);
  let input = plan.input;
  if (!input || input.runtime !== 'browser') {
    logAudioDeviceDebug('audio-core-browser-capture-plan', { scenario, reason: input ? 'non-browser-runtime' : 'no-input-target', resolvedInput: input, audioConstraints: audio });
    return { plan, audio };
  }
  const liveStage = 'audio-core-browser-capture-live-match';
  if (!input.browserDeviceId && !input.isSystemDefault) input = await rematchRouteTarget('input', scenario, input, liveStage);
  if (!input.browserDeviceId && plan.contextHint?.allowPermissionPrime !== false) {
    try {
      const md = mediaDevices();
      if (!md?.getUserMedia) throw new Error('Текущий движок не умеет работать с микрофоном.');
      const prime = await md.getUserMedia({ audio: true });
      prime.getTracks().forEach((t) => t.stop());
      resetAudioDeviceRegistryCache();
      const again = await resolveAudioScenarioPlan(scenario, { ...hint, allowPermissionPrime: false }, true);
      logPlan('prepare-browser-capture-after-prime', again);
      plan = again;
      input = again.input ?? input;
      if (!input.browserDeviceId && !input.isSystemDefault) input = await rematchRouteTarget('input', scenario, input, liveStage);
      logAudioDeviceDebug('audio-core-browser-permission-prime', { scenario, diagnosticLabel: scenario, resolvedInput: input });
    } catch (error) {
      logAudioDeviceDebug('audio-core-browser-permission-prime-failed', { scenario, diagnosticLabel: scenario, error: String((error as Error)?.message ?? error) });
    }
  }
  plan = { ...plan, input };
  if (!input.browserDeviceId || input.isSystemDefault) {
    logAudioDeviceDebug('audio-core-browser-capture-plan', { scenario, reason: input.isSystemDefault ? 'system-default' : 'missing-browser-device-id', resolvedInput: input, audioConstraints: audio });
    return { plan, audio };
  }
  const exact = { ...audio, deviceId: { exact: input.browserDeviceId } };
  logAudioDeviceDebug('audio-core-browser-capture-plan', { scenario, reason: 'exact-device', resolvedInput: input, audioConstraints: exact });
  return { plan, audio: exact };
}

export async function openCaptureStream(request: AudioCaptureRequest, diagnosticPrefix?: string): Promise<MediaStream> {
  const md = mediaDevices();
  if (!md?.getUserMedia) throw new Error('Текущий движок не умеет работать с микрофоном.');
  const prefix = (diagnosticPrefix ?? '').trim() || request.plan.scenario || 'audio-core-browser-capture';
  const scenario = request.plan.scenario;
  const resolvedInput = request.plan.input;
  logAudioDeviceDebug(`${prefix}-stream-request`, { scenario, resolvedInput, audioConstraints: request.audio });
  const exact = (request.audio.deviceId as { exact?: string } | undefined)?.exact;
  const { deviceId: _drop, ...withoutDevice } = request.audio;
  if (exact) {
    logAudioDeviceDebug(`${prefix}-exact-device-attempt`, { scenario, resolvedInput, exactDeviceId: exact });
    try {
      return await md.getUserMedia({ audio: request.audio });
    } catch (error) {
      const e = error as { message?: string; name?: string };
      logAudioDeviceDebug(`${prefix}-exact-device-fallback`, { scenario, resolvedInput, fallbackReason: e?.message || e?.name || String(error) });
    }
  }
  logAudioDeviceDebug(`${prefix}-system-default-request`, { scenario, resolvedInput, audioConstraints: withoutDevice });
  return md.getUserMedia({ audio: withoutDevice });
}

type AudioContextCtor = new () => AudioContext;
export function audioContextClass(): AudioContextCtor | null {
  const g = globalThis as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return g.AudioContext ?? g.webkitAudioContext ?? null;
}

export async function openProcessedInput(
  scenario: string,
  options: { contextHint?: AudioContextHint | null; diagnosticPrefix?: string } = {},
): Promise<ProcessedInputSession> {
  const request = await prepareBrowserCapture(scenario, options.contextHint ?? null);
  const rawStream = await openCaptureStream(request, options.diagnosticPrefix || scenario);
  const raw = Number(loadAudioCoreSettings().inputGainPercent) / 100;
  const gain = !Number.isFinite(raw) ? 1 : Math.max(0, raw);
  const stopRaw = () => rawStream.getTracks().forEach((t) => t.stop());
  const Ctor = audioContextClass();
  if (!Ctor) {
    stopRaw();
    throw new Error('Текущий движок не поддерживает AudioContext для обработки микрофона.');
  }
  const ctx = new Ctor();
  try {
    if (ctx.state === 'suspended') await ctx.resume().catch(() => {});
    const source = ctx.createMediaStreamSource(rawStream);
    const gainNode = ctx.createGain();
    gainNode.gain.value = gain;
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 512;
    analyser.smoothingTimeConstant = 0.78;
    const gateNode = ctx.createGain();
    gateNode.gain.value = 1;
    const destination = ctx.createMediaStreamDestination();
    source.connect(gainNode);
    gainNode.connect(analyser);
    analyser.connect(gateNode);
    gateNode.connect(destination);
    logAudioDeviceDebug('audio-core-processed-input-session', { scenario, resolvedInput: request.plan.input, gainFactor: gain });
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      stopRaw();
      for (const n of [source, gainNode, analyser, gateNode]) {
        try {
          n.disconnect();
        } catch {
          /* already gone */
        }
      }
      if (ctx.state !== 'closed') ctx.close().catch(() => {});
    };
    return { plan: request.plan, rawStream, processedStream: destination.stream, audioContext: ctx, analyser, gainNode, gateNode, stop };
  } catch (error) {
    stopRaw();
    if (ctx.state !== 'closed') ctx.close().catch(() => {});
    throw error;
  }
}

/** RMS of the analyser's time-domain bytes mapped to 0..1 for a meter ("settings") or a recorder. */
export function measureInputLevel(analyser: Pick<AnalyserNode, 'fftSize' | 'getByteTimeDomainData'>, mode: 'recording' | 'settings' = 'recording'): number {
  const bytes = new Uint8Array(analyser.fftSize);
  analyser.getByteTimeDomainData(bytes);
  let sum = 0;
  for (const b of bytes) {
    const s = (b - 128) / 128;
    sum += s * s;
  }
  const r = bytes.length ? Math.sqrt(sum / bytes.length) : 0;
  const x = mode === 'settings' ? (r - 0.008) / 0.12 : (r - 0.015) / 0.22;
  return Math.min(1, Math.max(0, x));
}
