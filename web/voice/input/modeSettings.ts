// The member's voice input settings ("cv:voice-input-mode:v1"), shared by every window. A save
// re-reads the stored record first, so members another window changed meanwhile survive.
import { announceRecord, subscribeRecord } from '$shell/sharedRecord';
import { localStore } from '$shell/storage';
import type { VoiceSmartness } from './detector';

export const VOICE_INPUT_MODE_KEY = 'cv:voice-input-mode:v1';
export const VOICE_INPUT_MODE_EVENT = 'corvane:voice-input-mode-change';
export const VOICE_INPUT_MODE_CHANNEL = 'corvane:voice-input-mode-sync';
const NAMES = { key: VOICE_INPUT_MODE_KEY, event: VOICE_INPUT_MODE_EVENT, channel: VOICE_INPUT_MODE_CHANNEL, tag: '[voice-input-mode]' };

export type VoiceInputMode = 'always' | 'ptt' | 'voice';
export type PttBehavior = 'hold' | 'toggle';
export type CalibrationStage = 'silence' | 'noise' | 'voiceNoise';

export interface VoiceCalibrationSample {
  levelPercent: number;
  peakPercent: number;
  speechBandRatio: number;
  zeroCrossingRate: number;
  capturedAt: string;
}

export interface VoiceCalibrationRecord {
  inputKey: string;
  inputLabel: string;
  silence?: VoiceCalibrationSample;
  noise?: VoiceCalibrationSample;
  voiceNoise?: VoiceCalibrationSample;
  updatedAt: string;
}

export interface VoiceInputModeState {
  version: 1;
  mode: VoiceInputMode;
  pttShortcut: string;
  pttBehavior: PttBehavior;
  voiceSmartness: VoiceSmartness;
  voiceSensitivityBoostBySmartness: Record<VoiceSmartness, number>;
  calibrationByInputKey: Record<string, VoiceCalibrationRecord>;
  updatedAt: string;
}

export const MODE_LABELS: Record<VoiceInputMode, string> = { always: 'Всегда', ptt: 'Рация', voice: 'Голос' };
export const BEHAVIOR_LABELS: Record<PttBehavior, string> = { hold: 'Пока держу', toggle: 'Переключатель' };
export const SMARTNESS_LABELS: Record<VoiceSmartness, string> = { low: 'Низкая', medium: 'Средняя', high: 'Высокая' };

const nowIso = (): string => new Date().toISOString();
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function boost(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  if (!Number.isFinite(n)) return 0;
  const r = Math.min(30, Math.max(-30, Math.round(n)));
  return Object.is(r, -0) ? 0 : r;
}

function calibrations(value: unknown, now: () => string): Record<string, VoiceCalibrationRecord> {
  const out: Record<string, VoiceCalibrationRecord> = {};
  if (!isObject(value)) return out;
  for (const [name, raw] of Object.entries(value)) {
    if (!isObject(raw)) continue;
    const own = typeof raw.inputKey === 'string' || typeof raw.inputKey === 'number' ? String(raw.inputKey).trim() : '';
    const key = own || name.trim();
    if (!key) continue;
    const label = typeof raw.inputLabel === 'string' ? raw.inputLabel.trim() : '';
    const record: VoiceCalibrationRecord = { inputKey: key, inputLabel: label || 'Микрофон', updatedAt: typeof raw.updatedAt === 'string' && raw.updatedAt ? raw.updatedAt : now() };
    for (const stage of ['silence', 'noise', 'voiceNoise'] as const) if (raw[stage] !== undefined) record[stage] = raw[stage] as VoiceCalibrationSample;
    out[key] = record;
  }
  return out;
}

export function normalizeVoiceInputMode(value: unknown, now: () => string = nowIso): VoiceInputModeState {
  const v = isObject(value) ? value : {};
  const boosts = isObject(v.voiceSensitivityBoostBySmartness) ? v.voiceSensitivityBoostBySmartness : {};
  return {
    version: 1,
    mode: v.mode === 'ptt' || v.mode === 'voice' ? v.mode : 'always',
    pttShortcut: v.pttShortcut === undefined || v.pttShortcut === null ? '' : String(v.pttShortcut).trim(),
    pttBehavior: v.pttBehavior === 'toggle' ? 'toggle' : 'hold',
    voiceSmartness: v.voiceSmartness === 'low' || v.voiceSmartness === 'high' ? v.voiceSmartness : 'medium',
    voiceSensitivityBoostBySmartness: { low: boost(boosts.low), medium: boost(boosts.medium), high: boost(boosts.high) },
    calibrationByInputKey: calibrations(v.calibrationByInputKey, now),
    updatedAt: typeof v.updatedAt === 'string' && v.updatedAt !== '' ? v.updatedAt : now(),
  };
}

export function loadVoiceInputMode(store: Storage | null = localStore()): VoiceInputModeState {
  if (!store) return normalizeVoiceInputMode(null);
  let raw: string | null;
  try {
    raw = store.getItem(VOICE_INPUT_MODE_KEY);
  } catch {
    return normalizeVoiceInputMode(null);
  }
  if (raw === null) return normalizeVoiceInputMode(null);
  try {
    return normalizeVoiceInputMode(JSON.parse(raw));
  } catch (error) {
    console.warn('[voice-input-mode] load failed', error);
    return normalizeVoiceInputMode(null);
  }
}

export type VoiceInputModeChange = Partial<VoiceInputModeState> | ((current: VoiceInputModeState) => VoiceInputModeState);

/** Saves a change over the stored record; a failing write throws before anything is announced. */
export function saveVoiceInputMode(change: VoiceInputModeChange, store: Storage | null = localStore()): VoiceInputModeState {
  const current = loadVoiceInputMode(store);
  const next = normalizeVoiceInputMode(typeof change === 'function' ? change(current) : { ...current, ...change, updatedAt: nowIso() });
  store?.setItem(VOICE_INPUT_MODE_KEY, JSON.stringify(next));
  announceRecord(NAMES, next);
  console.log('[voice-input-mode] settings saved', {
    mode: next.mode,
    pttShortcut: next.pttShortcut,
    pttBehavior: next.pttBehavior,
    voiceSmartness: next.voiceSmartness,
    voiceSensitivityBoostBySmartness: next.voiceSensitivityBoostBySmartness,
  });
  return next;
}

export function saveVoiceCalibration(record: VoiceCalibrationRecord, store: Storage | null = localStore()): VoiceInputModeState {
  return saveVoiceInputMode((current) => {
    const at = nowIso();
    return { ...current, calibrationByInputKey: { ...current.calibrationByInputKey, [record.inputKey]: { ...record, updatedAt: at } }, updatedAt: at };
  }, store);
}

export function subscribeVoiceInputMode(callback: (state: VoiceInputModeState) => void): () => void {
  return subscribeRecord(NAMES, (v) => normalizeVoiceInputMode(v), () => loadVoiceInputMode(), callback);
}
