// The side bar's quick microphone and output levels: the application's input gain and output
// volume of the audio routing record, kept in step with the application's volume in the mixer.
import { getAudioRoutingView, updateAudioRoutingView } from '$voice/audio/audioSettings';
import { prepareNativeAudioOutput, setNativeMixerVolume, type AudioSessionVolume } from '$voice/audio/output';

const pct = (v: unknown): number => {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 100;
};

export function micTitle(percent: number, mutedForAll: boolean): string {
  return mutedForAll ? `Микрофон выключен для всех в этой комнате. Локальное усиление: ${percent}%` : `Микрофон — ${percent}%`;
}

export const outputTitle = (percent: number): string => `Вывод звука — ${percent}%`;
export const micCritical = (percent: number, mutedForAll: boolean): boolean => percent < 5 || mutedForAll;
export const outputCritical = (percent: number): boolean => percent < 5;

export interface QuickLevels {
  /** The live pipelines and the member's state take the stored levels again. */
  reapply(reason: string): void;
  /** The voice message recorder's gain (the voice messages' own hook). */
  recorderGain?(factor: number): void;
  mixer?: { prepare(): Promise<void>; set(percent: number): Promise<AudioSessionVolume> };
  log?: Pick<Console, 'error'>;
}

export function setQuickMicPercent(value: unknown, q: QuickLevels): number {
  const v = pct(value);
  updateAudioRoutingView({ inputGainPercent: v });
  q.recorderGain?.(v / 100);
  q.reapply('quick-mic');
  return v;
}

/** Stores the output level, applies it and answers the level the mixer settled on. */
export async function setQuickOutputPercent(value: unknown, q: QuickLevels): Promise<number> {
  const v = pct(value);
  updateAudioRoutingView({ masterVolume: v });
  q.reapply('quick-output');
  return syncMixer(v, q);
}

// The mixer's calls run one after another; a value the slider has already left is not sent, and
// only the newest call's answer may move the slider.
let mixerChain: Promise<unknown> = Promise.resolve();
let newestMixerCall = 0;

export async function syncMixer(v: number, q: QuickLevels): Promise<number> {
  const mixer = q.mixer ?? { prepare: prepareNativeAudioOutput, set: setNativeMixerVolume };
  const call = ++newestMixerCall;
  const run = mixerChain.then(async () => {
    if (call !== newestMixerCall) return null;
    await mixer.prepare();
    return mixer.set(v);
  });
  mixerChain = run.catch(() => undefined);
  try {
    const answer = await run;
    if (call !== newestMixerCall) return readQuickLevels().output;
    if (answer?.sessionActive && pct(answer.volumePercent) !== v) {
      const adopted = pct(answer.volumePercent);
      updateAudioRoutingView({ masterVolume: adopted });
      q.reapply('quick-output-mixer');
      return adopted;
    }
  } catch (error) {
    (q.log ?? console).error('Не удалось синхронизировать быстрый ползунок громкости с Windows mixer:', error);
  }
  return v;
}

export function readQuickLevels(): { mic: number; output: number } {
  const view = getAudioRoutingView();
  return { mic: pct(view.inputGainPercent), output: pct(view.masterVolume) };
}
