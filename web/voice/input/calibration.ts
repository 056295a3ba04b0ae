// Calibration of one stage: the microphone's frame features for 1800 ms, reduced to the numbers
// the gate decision reads. Only numbers are kept; no audio is recorded.
import type { ProcessedInputSession } from '$voice/audio/capture';
import { subscribeSteadyTick } from '$voice/audio/tick';
import { inputKeyOf } from './controller';
import { readFrameFeatures, type VoiceFrameFeatures } from './detector';
import type { CalibrationStage, VoiceCalibrationRecord, VoiceCalibrationSample, VoiceInputModeState } from './modeSettings';

export const CALIBRATION_MS = 1800;

export const STAGES: ReadonlyArray<{ stage: CalibrationStage; title: string; hint: string }> = [
  { stage: 'silence', title: 'Тишина', hint: 'Выключите возможные источники шума и ничего не говорите.' },
  { stage: 'noise', title: 'Шум', hint: 'Оставьте обычный фон: клавиатуру, вентиляторы, комнату.' },
  { stage: 'voiceNoise', title: 'Голос + шум', hint: 'Говорите обычным голосом на фоне вашей комнаты.' },
];

export function reduceReadings(readings: VoiceFrameFeatures[], capturedAt: string): VoiceCalibrationSample {
  const n = Math.max(1, readings.length);
  const mean = (f: (r: VoiceFrameFeatures) => number) => readings.reduce((s, r) => s + f(r), 0) / n;
  return {
    levelPercent: Math.min(100, Math.max(0, Math.round(mean((r) => r.levelPercent)))),
    peakPercent: readings.reduce((m, r) => Math.max(m, r.peakPercent), 0),
    speechBandRatio: mean((r) => r.speechBandRatio),
    zeroCrossingRate: mean((r) => r.zeroCrossingRate),
    capturedAt,
  };
}

export interface MeasureOptions {
  now?: () => number;
  tick?: (fn: () => void) => () => void;
  onProgress?: (fraction: number) => void;
}

/** Readings at once and then on every tick; the one taken at or after 1800 ms is the last. */
export function measureStage(session: Pick<ProcessedInputSession, 'analyser' | 'audioContext'>, o: MeasureOptions = {}): Promise<VoiceFrameFeatures[]> {
  const now = o.now ?? (() => performance.now());
  const tick = o.tick ?? subscribeSteadyTick;
  const start = now();
  const readings: VoiceFrameFeatures[] = [];
  return new Promise((resolve, reject) => {
    let stop: (() => void) | null = null;
    const read = (): boolean => {
      try {
        readings.push(readFrameFeatures(session.analyser, session.audioContext?.sampleRate));
      } catch (error) {
        stop?.();
        reject(error);
        return true;
      }
      const elapsed = now() - start;
      o.onProgress?.(Math.min(1, Math.max(0, elapsed / CALIBRATION_MS)));
      if (elapsed >= CALIBRATION_MS) {
        stop?.();
        resolve(readings);
        return true;
      }
      return false;
    };
    if (read()) return;
    stop = tick(() => void read());
  });
}

export function inputLabelOf(session: Pick<ProcessedInputSession, 'plan'> | null): string {
  const input = session?.plan?.input;
  return (input?.label || input?.sourceLabels?.browser || input?.sourceLabels?.native || 'Микрофон').trim() || 'Микрофон';
}

/** The record to save: the other stages of that input as the panel knows them, this one new. */
export function calibrationRecord(session: Pick<ProcessedInputSession, 'plan'> | null, state: VoiceInputModeState, stage: CalibrationStage, sample: VoiceCalibrationSample): VoiceCalibrationRecord {
  const key = inputKeyOf(session);
  const current = state.calibrationByInputKey[key];
  const record: VoiceCalibrationRecord = { inputKey: key, inputLabel: inputLabelOf(session), updatedAt: sample.capturedAt };
  for (const s of ['silence', 'noise', 'voiceNoise'] as const) if (s !== stage && current?.[s]) record[s] = current[s];
  record[stage] = sample;
  return record;
}

/** The record the panel shows: the current input's, else the latest updated one of any input. */
export function shownCalibration(state: VoiceInputModeState, inputKey: string): VoiceCalibrationRecord | null {
  const own = state.calibrationByInputKey[inputKey];
  if (own) return own;
  let best: VoiceCalibrationRecord | null = null;
  for (const r of Object.values(state.calibrationByInputKey)) if (!best || r.updatedAt > best.updatedAt) best = r;
  return best;
}
