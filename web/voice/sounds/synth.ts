// Sounds described in JSON, played through Web Audio on the purpose's output device.
import { masterVolumeFraction } from '$voice/audio/audioSettings';
import { audioContextClass } from '$voice/audio/capture';
import { contextOutputNode } from '$voice/audio/output';
import { readKey } from '$shell/storage';

export interface SynthNote {
  freq: number;
  duration: number;
}

export type SynthSoundDescription = Record<string, unknown> & { type?: string };

export interface SynthOptions {
  signal?: AbortSignal;
  volumeFactor?: number;
  scenario?: string;
}

/** The error of a sound stopped by its signal or by a newer event taking the output. */
export function playbackAbortedError(): Error {
  const error = new Error('Playback aborted');
  error.name = 'AbortError';
  return error;
}

export const isAbortError = (error: unknown): boolean => (error as { name?: unknown })?.name === 'AbortError';

export const BUILTIN_SEND_SOUND: SynthSoundDescription = Object.freeze({
  type: 'noise',
  noiseType: 'brown',
  envelope: { attack: 0.02, decay: 0.4, sustain: 0.1, release: 0.2 },
  duration: 0.5,
  volume: 0.15,
}) as SynthSoundDescription;

export const BUILTIN_RECEIVE_SOUND: SynthSoundDescription = Object.freeze({
  type: 'nes',
  square1: {
    notes: [
      { freq: 523.25, duration: 0.1 },
      { freq: 659.25, duration: 0.1 },
      { freq: 783.99, duration: 0.1 },
      { freq: 1046.5, duration: 0.2 },
    ],
    volume: 0.25,
    dutyCycle: 0.25,
  },
  masterVolume: 0.5,
}) as SynthSoundDescription;

/** The built-in description of the send or the receive sound as JSON text. */
export function builtinSoundCode(kind: 'send' | 'receive'): string {
  return JSON.stringify(kind === 'send' ? BUILTIN_SEND_SOUND : BUILTIN_RECEIVE_SOUND, null, 2);
}

const LEGACY_KEYS = { send: 'sounds.send_code', receive: 'sounds.receive_code' } as const;

function legacyText(kind: 'send' | 'receive', store?: Storage | null): string {
  const raw = store === undefined ? readKey(LEGACY_KEYS[kind]) : readKey(LEGACY_KEYS[kind], store);
  return raw && raw.trim() ? raw : builtinSoundCode(kind);
}

/** The legacy texts (read only; nothing in the client writes them), else the built-in texts. */
export function getSoundSettings(store?: Storage | null): { send_code: string; receive_code: string } {
  const record = { send_code: legacyText('send', store), receive_code: legacyText('receive', store) };
  console.log('🔊 getSoundSettings:', record);
  return record;
}

/** The description an experimental sound plays: the legacy receive or send text, else built in. */
export function experimentalSoundDescription(soundId: unknown, store?: Storage | null): SynthSoundDescription {
  const kind = String(soundId ?? '').trim() === 'experimental_message_receive' ? 'receive' : 'send';
  try {
    const parsed = JSON.parse(legacyText(kind, store));
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as SynthSoundDescription;
  } catch {
    /* not JSON: the built-in sound */
  }
  return structuredClone(kind === 'send' ? BUILTIN_SEND_SOUND : BUILTIN_RECEIVE_SOUND) as SynthSoundDescription;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
/** A duration or count of 0 counts as absent. */
const positive = (v: unknown, fallback: number): number => {
  const n = num(v);
  return n !== null && n > 0 ? n : fallback;
};
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

const NES_DEFAULTS: Record<string, number> = { square1: 0.5, square2: 0.5, triangle: 0.4, noise: 0.3 };
const NES_CHANNELS = ['square1', 'square2', 'triangle', 'noise'] as const;

/**
 * The description with its volumes scaled by f. Absent "nes" volumes take their defaults first, so
 * a master volume of 0 silences those channels too.
 */
export function scaleSynthDescription(description: SynthSoundDescription, f: number): SynthSoundDescription {
  const copy = structuredClone(description) as SynthSoundDescription;
  if (copy.type === 'nes') {
    for (const name of NES_CHANNELS) {
      const channel = obj(copy[name]);
      if (channel) channel.volume = (num(channel.volume) ?? NES_DEFAULTS[name]) * f;
    }
    copy.masterVolume = (num(copy.masterVolume) ?? 0.5) * f;
    return copy;
  }
  copy.volume = (num(copy.volume) ?? 1) * f;
  return copy;
}

type NoiseType = 'white' | 'pink' | 'brown';
const noiseKind = (v: unknown): NoiseType => (v === 'pink' || v === 'brown' ? v : 'white');

function noiseSource(ctx: BaseAudioContext, type: NoiseType, seconds: number): AudioBufferSourceNode {
  const length = Math.max(1, Math.ceil(seconds * ctx.sampleRate));
  const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
  const data = buffer.getChannelData(0);
  const u = () => Math.random() * 2 - 1;
  for (let i = 0; i < length; i++) data[i] = type === 'white' ? u() : type === 'pink' ? (u() + u()) / 2 : (u() + u()) / 3;
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  return source;
}

const FLOOR = 0.001;

/** Exponential ramps cannot start at 0; a silent gain stays silent. */
function fall(gain: AudioParam, from: number, at: number, until: number): void {
  if (from <= 0) {
    gain.setValueAtTime(0, at);
    return;
  }
  gain.setValueAtTime(from, at);
  gain.exponentialRampToValueAtTime(Math.min(from, FLOOR), until);
}

function notesOf(v: unknown): SynthNote[] {
  if (!Array.isArray(v)) return [];
  return v
    .map((n) => obj(n))
    .filter((n): n is Record<string, unknown> => n !== null)
    .map((n) => ({ freq: num(n.freq) ?? 440, duration: Math.max(0, num(n.duration) ?? 0) }));
}

function playNotes(ctx: BaseAudioContext, out: AudioNode, wave: OscillatorType, notes: SynthNote[], volume: number, t0: number): number {
  if (notes.length === 0) return t0;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = wave;
  gain.gain.setValueAtTime(Math.max(0, volume), t0);
  let at = t0;
  for (const note of notes) {
    osc.frequency.setValueAtTime(note.freq, at);
    at += note.duration;
  }
  osc.connect(gain).connect(out);
  osc.start(t0);
  osc.stop(at);
  return at;
}

const WAVES = new Set(['sine', 'square', 'sawtooth', 'triangle']);

/**
 * Schedules an already scaled description on the context from its current time into `out`;
 * answers when the sound ends, in context seconds.
 */
export function scheduleSynthSound(ctx: BaseAudioContext, out: AudioNode, description: SynthSoundDescription): number {
  const t0 = ctx.currentTime;
  const d = description;
  switch (d.type) {
    case 'nes': {
      const master = ctx.createGain();
      master.gain.value = Math.max(0, num(d.masterVolume) ?? 0.5);
      master.connect(out);
      const counts = (name: string) => {
        const c = obj(d[name]);
        return c ? `${notesOf(c.notes).length} нот` : 'нет';
      };
      const noise = obj(d.noise);
      console.log('🎹 [NES] Каналы:', {
        square1: counts('square1'),
        square2: counts('square2'),
        triangle: counts('triangle'),
        noise: noise ? `duration: ${num(noise.duration) ?? 0}` : 'нет',
      });
      let end = t0;
      for (const name of ['square1', 'square2', 'triangle'] as const) {
        const c = obj(d[name]);
        if (!c) continue;
        const wave = name === 'triangle' ? 'triangle' : 'square';
        end = Math.max(end, playNotes(ctx, master, wave, notesOf(c.notes), num(c.volume) ?? NES_DEFAULTS[name], t0));
      }
      if (noise) {
        const duration = Math.max(0, num(noise.duration) ?? 0);
        if (duration > 0) {
          const src = noiseSource(ctx, noiseKind(noise.noiseType), duration);
          const gain = ctx.createGain();
          fall(gain.gain, num(noise.volume) ?? NES_DEFAULTS.noise, t0, t0 + duration);
          src.connect(gain).connect(master);
          src.start(t0);
          src.stop(t0 + duration);
          end = Math.max(end, t0 + duration);
        }
      }
      return end + 0.1;
    }
    case 'simple': {
      const wave = typeof d.waveType === 'string' && WAVES.has(d.waveType) ? (d.waveType as OscillatorType) : 'sine';
      return playNotes(ctx, out, wave, notesOf(d.notes), num(d.volume) ?? 1, t0) + 0.1;
    }
    case 'rustle': {
      const duration = positive(d.duration, 0.5);
      const layers = Math.round(positive(d.layerCount, 5));
      const master = ctx.createGain();
      master.gain.value = Math.max(0, num(d.volume) ?? 1);
      master.connect(out);
      const kinds: NoiseType[] = ['white', 'pink', 'brown'];
      let end = t0;
      for (let k = 0; k < layers; k++) {
        const start = t0 + ((k * duration) / layers) * 0.3;
        const length = duration * (0.3 + 0.4 * Math.random());
        const src = noiseSource(ctx, kinds[k % 3], length);
        const gain = ctx.createGain();
        const peak = 1 / layers;
        gain.gain.setValueAtTime(0, start);
        gain.gain.linearRampToValueAtTime(peak, start + 0.01);
        gain.gain.exponentialRampToValueAtTime(FLOOR, start + length);
        src.connect(gain).connect(master);
        src.start(start);
        src.stop(start + length);
        end = Math.max(end, start + length);
      }
      return end;
    }
    case 'explosion': {
      const duration = positive(d.duration, 0.8);
      const volume = Math.max(0, num(d.volume) ?? 1);
      const src = noiseSource(ctx, 'white', duration);
      const noiseGain = ctx.createGain();
      fall(noiseGain.gain, volume, t0, t0 + duration);
      src.connect(noiseGain).connect(out);
      src.start(t0);
      src.stop(t0 + duration);
      const osc = ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(80, t0);
      osc.frequency.exponentialRampToValueAtTime(50, t0 + duration);
      const oscGain = ctx.createGain();
      fall(oscGain.gain, volume * 0.5, t0, t0 + duration);
      osc.connect(oscGain).connect(out);
      osc.start(t0);
      osc.stop(t0 + duration);
      return t0 + duration;
    }
    default: {
      if (d.type !== 'noise') console.warn('⚠️ Неизвестный тип звука, играем как noise', d.type);
      const duration = positive(d.duration, 0.3);
      const volume = Math.max(0, num(d.volume) ?? 1);
      const env = obj(d.envelope) ?? {};
      const attack = num(env.attack) ?? 0.01;
      const decay = num(env.decay) ?? 0.3;
      const sustain = num(env.sustain) ?? 0;
      const release = num(env.release) ?? 0.1;
      const src = noiseSource(ctx, noiseKind(d.noiseType), duration + release);
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0, t0);
      if (volume > 0) {
        gain.gain.linearRampToValueAtTime(volume, t0 + attack);
        gain.gain.exponentialRampToValueAtTime(Math.max(FLOOR, sustain * volume), t0 + attack + decay);
        gain.gain.exponentialRampToValueAtTime(FLOOR, t0 + duration + release);
      }
      src.connect(gain).connect(out);
      src.start(t0);
      src.stop(t0 + duration + release);
      return t0 + duration + release;
    }
  }
}

const asError = (error: unknown, text: string): Error => (error instanceof Error ? error : new Error(text));

/** Plays the description on the purpose's output; completes when the sound has ended. */
export async function playSynthSound(description: SynthSoundDescription, options: SynthOptions = {}): Promise<void> {
  const Ctor = audioContextClass();
  if (!Ctor) throw new Error('Web Audio API не поддерживается');
  const signal = options.signal;
  const scenario = options.scenario ?? 'message_notification';
  let ctx: AudioContext;
  let scaled: SynthSoundDescription;
  try {
    ctx = new Ctor();
    const factor = Math.min(1, Math.max(0, Number(options.volumeFactor ?? 1) || 0));
    scaled = scaleSynthDescription(description, Math.min(1, masterVolumeFraction() * factor));
  } catch (error) {
    throw asError(error, 'Не удалось воспроизвести звук.');
  }
  let release = () => {};
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    release();
    ctx.close().catch(() => {});
  };
  if (signal?.aborted) {
    close();
    throw playbackAbortedError();
  }
  let onAbort: () => void = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      close();
      reject(playbackAbortedError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
  aborted.catch(() => {});
  try {
    const choosing = contextOutputNode(scenario, ctx);
    const out = await Promise.race([choosing, aborted]).catch((error) => {
      // Stopped while the output was being chosen: the hidden element it makes goes as it comes.
      if (isAbortError(error)) choosing.then((late) => late.release(), () => {});
      throw isAbortError(error) ? error : asError(error, 'Не удалось выбрать устройство вывода.');
    });
    release = out.release;
    if (signal?.aborted || closed) throw playbackAbortedError();
    let end: number;
    try {
      end = scheduleSynthSound(ctx, out.node, scaled);
    } catch (error) {
      throw asError(error, 'Не удалось выбрать устройство вывода.');
    }
    const waitMs = Math.max(0, (end - ctx.currentTime) * 1000);
    await Promise.race([new Promise((r) => setTimeout(r, waitMs)), aborted]);
  } finally {
    signal?.removeEventListener('abort', onAbort);
    close();
  }
}
