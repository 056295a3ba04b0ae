// Waveform bars of a recording, their cache per message, and the local transcripts of messages.
import { audioContextClass } from '$voice/audio/capture';
import { localStore } from '$shell/storage';

export const CARD_BARS = 72;
export const DRAFT_BARS = 48;
export const WAVEFORM_CACHE_KEY = 'corvane_voice_waveforms_v1';
export const WAVEFORM_CACHE_LIMIT = 300;
export const TRANSCRIPTS_KEY = 'chat.voice.local_transcripts.v1';

const clampBar = (v: number): number => (Number.isFinite(v) ? Math.min(1, Math.max(0.03, v)) : 0.08);

export function syntheticBars(n: number): number[] {
  return Array.from({ length: n }, (_, i) => clampBar(0.16 + 0.07 * Math.sin(0.72 * i) + 0.04 * Math.sin(0.19 * i)));
}

/** n bars over the channels' samples; at most about 260 positions per bar and channel are read. */
export function waveformBars(channels: readonly ArrayLike<number>[], n: number): number[] {
  const length = channels.length ? Math.min(...channels.map((c) => c.length)) : 0;
  if (length === 0 || n <= 0) return syntheticBars(n);
  const values: number[] = [];
  for (let i = 0; i < n; i++) {
    const start = Math.floor((i / n) * length);
    const end = Math.max(start + 1, Math.floor(((i + 1) / n) * length));
    const step = Math.max(1, Math.floor((end - start) / 260));
    let sum = 0;
    let peak = 0;
    let count = 0;
    for (const channel of channels) {
      for (let f = start; f < end && f < length; f += step) {
        const v = Math.abs(channel[f]);
        sum += v * v;
        if (v > peak) peak = v;
        count++;
      }
    }
    values.push(count ? 0.78 * Math.sqrt(sum / count) + 0.22 * peak : 0);
  }
  const max = Math.max(...values, 0.0001);
  return values.map((v) => (v < 0.012 * max ? 0.035 : clampBar(Math.pow(v / max, 0.62))));
}

/** Decodes the whole blob with Web Audio; any failure gives the synthetic bars. */
export async function waveformOfBlob(blob: Blob, n: number, log: Pick<Console, 'warn'> = console): Promise<number[]> {
  const Ctor = audioContextClass();
  if (!Ctor) return syntheticBars(n);
  let ctx: AudioContext | null = null;
  try {
    ctx = new Ctor();
    const buffer = await ctx.decodeAudioData(await blob.arrayBuffer());
    if (!buffer.length) return syntheticBars(n);
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
    return waveformBars(channels, n);
  } catch (error) {
    log.warn('Voice waveform build failed:', error);
    return syntheticBars(n);
  } finally {
    void ctx?.close().catch(() => {});
  }
}

const whole = (v: unknown) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export function waveformCacheKey(fileMessageId: unknown, sizeBytes: unknown, durationMs: unknown, bars: number): string {
  return `${whole(fileMessageId)}:${whole(sizeBytes)}:${whole(durationMs)}:${whole(bars)}`;
}

type WaveformEntries = Record<string, { bars: number[]; updatedAt: number }>;

function readEntries(store: Storage | null): WaveformEntries {
  try {
    const parsed = JSON.parse(store?.getItem(WAVEFORM_CACHE_KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function readCachedWaveform(key: string, bars: number, store: Storage | null = localStore()): number[] | null {
  const entry = readEntries(store)[key];
  const list = entry?.bars;
  return Array.isArray(list) && list.length === bars && list.every((v) => typeof v === 'number' && Number.isFinite(v)) ? list : null;
}

/** Stores the bars; the 300 most recently updated entries stay. */
export function storeWaveform(key: string, bars: number[], store: Storage | null = localStore(), now: number = Date.now()): void {
  try {
    const entries = readEntries(store);
    entries[key] = { bars, updatedAt: now };
    const kept = Object.entries(entries)
      .sort((a, b) => (Number(b[1]?.updatedAt) || 0) - (Number(a[1]?.updatedAt) || 0))
      .slice(0, WAVEFORM_CACHE_LIMIT);
    store?.setItem(WAVEFORM_CACHE_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    /* a full or refused storage only loses the cache */
  }
}

export interface LocalTranscript {
  messageId: number;
  fileMessageId: number;
  text: string;
  createdAt: string;
}

function readTranscripts(store: Storage | null, log: Pick<Console, 'warn'>): Record<string, LocalTranscript> {
  try {
    const parsed = JSON.parse(store?.getItem(TRANSCRIPTS_KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch (error) {
    log.warn('Failed to read local voice transcript cache:', error);
    return {};
  }
}

export function readLocalTranscript(messageId: number, fileMessageId: number, store: Storage | null = localStore(), log: Pick<Console, 'warn'> = console): LocalTranscript | null {
  const entry = readTranscripts(store, log)[`${messageId}:${fileMessageId}`];
  return entry && typeof entry.text === 'string' && entry.text.trim() ? entry : null;
}

/** Stores a transcript; an empty text removes the message's entry. */
export function storeLocalTranscript(messageId: number, fileMessageId: number, text: string, store: Storage | null = localStore(), log: Pick<Console, 'warn'> = console): void {
  const all = readTranscripts(store, log);
  const key = `${messageId}:${fileMessageId}`;
  const trimmed = text.trim();
  if (trimmed) all[key] = { messageId, fileMessageId, text: trimmed, createdAt: new Date().toISOString() };
  else delete all[key];
  try {
    store?.setItem(TRANSCRIPTS_KEY, JSON.stringify(all));
  } catch (error) {
    log.warn('Failed to write local voice transcript cache:', error);
  }
}
