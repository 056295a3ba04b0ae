// The voice activity detector: what one frame of the microphone looks like, and whether it is
// speech, given the member's strictness, boost and calibration.

export type VoiceSmartness = 'low' | 'medium' | 'high';

export interface VoiceFrameFeatures {
  levelPercent: number;
  peakPercent: number;
  speechBandRatio: number;
  zeroCrossingRate: number;
}

export interface VoiceGateDecision {
  shouldTransmit: boolean;
  score: number;
  threshold: number;
}

interface Measured {
  levelPercent?: unknown;
}
export interface GateCalibration {
  silence?: Measured | null;
  noise?: Measured | null;
  voiceNoise?: Measured | null;
}

export const SMARTNESS: Record<VoiceSmartness, { margin: number; bandBase: number; required: number; hangoverMs: number }> = {
  low: { margin: 3, bandBase: 0.28, required: 2, hangoverMs: 260 },
  medium: { margin: 10, bandBase: 0.42, required: 3, hangoverMs: 380 },
  high: { margin: 18, bandBase: 0.56, required: 4, hangoverMs: 520 },
};

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** What the analyser reads; the buffers are the caller's, reused between frames. */
export interface FrameSource {
  fftSize: number;
  frequencyBinCount: number;
  getByteTimeDomainData(a: Uint8Array): void;
  getByteFrequencyData(a: Uint8Array): void;
}

const buffers = new WeakMap<FrameSource, { time: Uint8Array; freq: Uint8Array }>();

export function readFrameFeatures(analyser: FrameSource, sampleRate = 48000): VoiceFrameFeatures {
  let b = buffers.get(analyser);
  if (!b || b.time.length !== analyser.fftSize || b.freq.length !== analyser.frequencyBinCount) {
    b = { time: new Uint8Array(analyser.fftSize), freq: new Uint8Array(analyser.frequencyBinCount) };
    buffers.set(analyser, b);
  }
  analyser.getByteTimeDomainData(b.time);
  analyser.getByteFrequencyData(b.freq);
  return frameFeatures(b.time, b.freq, sampleRate);
}

export function levelPercentOfRms(rms: number): number {
  return clamp(Math.round(Math.pow(rms, 0.56) * 145), 0, 100);
}

export function frameFeatures(time: ArrayLike<number>, freq: ArrayLike<number>, sampleRate = 48000): VoiceFrameFeatures {
  const rate = Number.isFinite(sampleRate) && sampleRate > 0 ? sampleRate : 48000;
  let sum = 0;
  let peak = 0;
  let crossings = 0;
  let prev = 0;
  for (let i = 0; i < time.length; i++) {
    const c = time[i] - 128;
    const x = c / 128;
    sum += x * x;
    if (Math.abs(x) > peak) peak = Math.abs(x);
    if (i > 0 && ((c >= 0 && prev < 0) || (c < 0 && prev >= 0))) crossings++;
    prev = c;
  }
  const n = freq.length;
  const rms = Math.sqrt(sum / Math.max(1, time.length));
  const nyquist = rate / 2;
  const first = Math.max(1, Math.floor((120 / nyquist) * n));
  const last = Math.min(n - 1, Math.ceil((3400 / nyquist) * n));
  let total = 0;
  let band = 0;
  for (let bin = 1; bin < n; bin++) {
    const e = freq[bin] * freq[bin];
    total += e;
    if (bin >= first && bin <= last) band += e;
  }
  return {
    levelPercent: levelPercentOfRms(rms),
    peakPercent: clamp(Math.round(peak * 100), 0, 100),
    speechBandRatio: total === 0 ? 0 : band / total,
    zeroCrossingRate: crossings / Math.max(1, time.length),
  };
}

function level(m: Measured | null | undefined): number | null {
  const v = m?.levelPercent;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export function gateDecision(f: VoiceFrameFeatures, calibration: GateCalibration | null | undefined, smartness: VoiceSmartness, boost: unknown): VoiceGateDecision {
  const t = SMARTNESS[smartness] ?? SMARTNESS.medium;
  const floor = Math.max(level(calibration?.silence) ?? 3, level(calibration?.noise) ?? 8);
  const voiceLevel = level(calibration?.voiceNoise) ?? Math.max(32, floor + 18);
  const b = typeof boost === 'number' && Number.isFinite(boost) ? clamp(boost, -30, 30) : 0;
  const threshold = clamp(floor + t.margin - b, 5, 85);
  let score = 0;
  if (f.levelPercent >= threshold) score += 2;
  if (f.levelPercent >= Math.max(threshold, 0.58 * voiceLevel)) score += 1;
  if (f.speechBandRatio >= Math.max(0.18, t.bandBase - 0.004 * b)) score += 1;
  if (f.zeroCrossingRate >= 0.018 && f.zeroCrossingRate <= 0.32) score += 1;
  return { shouldTransmit: score >= t.required, score, threshold };
}
