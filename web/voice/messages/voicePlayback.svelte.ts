// What the chat page keeps of its voice cards: playback addresses, loading and errors, times,
// waveforms and local transcripts, keyed by file message id.
import { getApiUrl } from '$shell/serverOrigin';
import { readText } from '$shell/storage';
import { fetchVoiceBytes } from './voiceBytes';
import { localSpeechToText } from './speechToText';
import type { VoiceMessageMeta } from './voiceMeta';
import { CARD_BARS, readCachedWaveform, readLocalTranscript, storeLocalTranscript, storeWaveform, syntheticBars, waveformCacheKey, waveformOfBlob } from './waveform';

export const AUTO_LOAD_DELAY_MS = 700;

export interface VoiceCardMessage {
  id: number;
  file_message_id: number | null;
  file_size_bytes: number | null;
  file_name: string;
}

export interface VoicePlaybackDeps {
  fetchBytes: typeof fetchVoiceBytes;
  waveform: (blob: Blob, bars: number) => Promise<number[]>;
  transcribe: (blob: Blob) => Promise<{ text: string }>;
  token: () => string;
  origin: () => string;
  createUrl: (blob: Blob) => string;
  revokeUrl: (url: string) => void;
  store: () => Storage | null;
}

const defaults = (): VoicePlaybackDeps => ({
  fetchBytes: fetchVoiceBytes,
  waveform: (blob, bars) => waveformOfBlob(blob, bars),
  transcribe: (blob) => localSpeechToText().transcribe(blob),
  token: () => readText('token').trim(),
  origin: getApiUrl,
  createUrl: (blob) => URL.createObjectURL(blob),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  store: () => (typeof localStorage === 'undefined' ? null : localStorage),
});

const errorMessage = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export class VoicePlayback {
  urls = $state<Record<number, string>>({});
  errors = $state<Record<number, string>>({});
  loading = $state<Record<number, true>>({});
  transcribing = $state<Record<number, true>>({});
  playing = $state<Record<number, true>>({});
  times = $state<Record<number, { current: number; duration: number }>>({});
  waveforms = $state<Record<number, number[]>>({});
  building = $state<Record<number, true>>({});
  transcriptRevision = $state(0);

  readonly deps: VoicePlaybackDeps;
  private previews = new Map<string, string>();
  private scheduled = new Map<number, ReturnType<typeof setTimeout> | null>();
  private elements = new Map<number, HTMLAudioElement>();
  /** Pauses the draft's preview when a card starts (set by the draft panel). */
  pauseDraft: () => void = () => {};

  constructor(deps: Partial<VoicePlaybackDeps> = {}) {
    this.deps = { ...defaults(), ...deps };
  }

  /** The draft's address is remembered under its file name while it is being sent. */
  rememberPreview(fileName: string, url: string): void {
    this.previews.set(fileName, url);
  }

  forgetPreview(fileName: string): void {
    this.previews.delete(fileName);
  }

  /** The service named the new file message: the sender's card plays the draft at once. */
  attachPreview(fileMessageId: number, fileName: string, url: string | null): void {
    const remembered = url ?? this.previews.get(fileName) ?? null;
    if (!remembered || !(fileMessageId > 0)) return;
    this.previews.delete(fileName);
    this.urls = { ...this.urls, [fileMessageId]: remembered };
  }

  /** A voice message of the member's own arrived without an address: the remembered one binds. */
  bindOwnMessage(message: VoiceCardMessage): void {
    const id = message.file_message_id ?? 0;
    if (id > 0 && !this.urls[id] && this.previews.has(message.file_name)) this.attachPreview(id, message.file_name, null);
  }

  bars(message: VoiceCardMessage, meta: VoiceMessageMeta): number[] {
    const id = message.file_message_id ?? 0;
    const own = this.waveforms[id];
    if (own?.length === CARD_BARS) return own;
    return readCachedWaveform(waveformCacheKey(id, message.file_size_bytes, meta.voice_duration_ms, CARD_BARS), CARD_BARS, this.deps.store()) ?? syntheticBars(CARD_BARS);
  }

  /** Loads a card's audio 700 ms after it is first shown, once per page lifetime. */
  scheduleAutoLoad(message: VoiceCardMessage, meta: VoiceMessageMeta): void {
    const id = message.file_message_id ?? 0;
    if (!(id > 0) || !this.deps.token() || this.scheduled.has(id) || this.urls[id]) return;
    const timer = setTimeout(() => {
      this.scheduled.set(id, null);
      if (!this.urls[id] && !this.loading[id] && !this.errors[id]) void this.load(message, meta);
    }, AUTO_LOAD_DELAY_MS);
    this.scheduled.set(id, timer);
  }

  async load(message: VoiceCardMessage, meta: VoiceMessageMeta): Promise<void> {
    const id = message.file_message_id ?? 0;
    if (this.loading[id]) return;
    this.loading = { ...this.loading, [id]: true };
    const { [id]: _dropped, ...rest } = this.errors;
    this.errors = rest;
    try {
      const blob = await this.deps.fetchBytes({ origin: this.deps.origin(), token: this.deps.token(), fileMessageId: id, meta, sizeBytes: message.file_size_bytes ?? 0 });
      if (!blob || blob.size === 0) {
        this.errors = { ...this.errors, [id]: 'Не удалось подготовить голосовое для воспроизведения.' };
        return;
      }
      const url = this.deps.createUrl(blob);
      const previous = this.urls[id];
      if (previous && previous !== url) this.deps.revokeUrl(previous);
      this.urls = { ...this.urls, [id]: url };
      const pending = this.scheduled.get(id);
      if (pending) clearTimeout(pending);
      this.scheduled.set(id, null);
      void this.buildWaveform(message, meta, blob);
    } catch (error) {
      this.errors = { ...this.errors, [id]: errorMessage(error, 'Не удалось загрузить голосовое.') };
      // a failed id may be scheduled again
      this.scheduled.delete(id);
    } finally {
      const { [id]: _done, ...others } = this.loading;
      this.loading = others;
    }
  }

  private async buildWaveform(message: VoiceCardMessage, meta: VoiceMessageMeta, blob: Blob): Promise<void> {
    const id = message.file_message_id ?? 0;
    if (this.waveforms[id]?.length === CARD_BARS || this.building[id]) return;
    const key = waveformCacheKey(id, message.file_size_bytes, meta.voice_duration_ms, CARD_BARS);
    const cached = readCachedWaveform(key, CARD_BARS, this.deps.store());
    if (cached) {
      this.waveforms = { ...this.waveforms, [id]: cached };
      return;
    }
    this.building = { ...this.building, [id]: true };
    try {
      const bars = await this.deps.waveform(blob, CARD_BARS);
      this.waveforms = { ...this.waveforms, [id]: bars };
      storeWaveform(key, bars, this.deps.store());
    } finally {
      const { [id]: _done, ...others } = this.building;
      this.building = others;
    }
  }

  register(id: number, element: HTMLAudioElement | null): void {
    if (element) this.elements.set(id, element);
    else this.elements.delete(id);
  }

  /** Plays one card, pausing every other card and the draft's preview first. */
  async play(id: number): Promise<void> {
    for (const [other, element] of this.elements) if (other !== id && !element.paused) element.pause();
    this.pauseDraft();
    const element = this.elements.get(id);
    if (!element) return;
    try {
      await element.play();
    } catch (error) {
      this.errors = { ...this.errors, [id]: errorMessage(error, 'Не удалось включить голосовое.') };
    }
  }

  pauseAll(): void {
    for (const element of this.elements.values()) if (!element.paused) element.pause();
  }

  setPlaying(id: number, on: boolean): void {
    const { [id]: _was, ...rest } = this.playing;
    this.playing = on ? { ...rest, [id]: true } : rest;
  }

  setTime(id: number, current: number, duration: number): void {
    this.times = { ...this.times, [id]: { current: Number.isFinite(current) ? current : 0, duration: Number.isFinite(duration) && duration > 0 ? duration : 0 } };
  }

  transcript(messageId: number, fileMessageId: number): string | null {
    void this.transcriptRevision;
    return readLocalTranscript(messageId, fileMessageId, this.deps.store())?.text ?? null;
  }

  hideTranscript(messageId: number, fileMessageId: number): void {
    storeLocalTranscript(messageId, fileMessageId, '', this.deps.store());
    this.transcriptRevision++;
  }

  async transcribeCard(message: VoiceCardMessage, meta: VoiceMessageMeta): Promise<void> {
    const id = message.file_message_id ?? 0;
    if (this.transcribing[id]) return;
    this.transcribing = { ...this.transcribing, [id]: true };
    const { [id]: _dropped, ...rest } = this.errors;
    this.errors = rest;
    try {
      let blob: Blob | null = null;
      try {
        blob = await this.deps.fetchBytes({ origin: this.deps.origin(), token: this.deps.token(), fileMessageId: id, meta, sizeBytes: message.file_size_bytes ?? 0 });
      } catch {
        blob = null;
      }
      if (!blob || blob.size === 0) {
        this.errors = { ...this.errors, [id]: 'Не удалось получить запись для локальной расшифровки.' };
        return;
      }
      const { text } = await this.deps.transcribe(blob);
      if (!text.trim()) {
        this.errors = { ...this.errors, [id]: 'Модель не смогла распознать текст в этой записи.' };
        storeLocalTranscript(message.id, id, '', this.deps.store());
      } else storeLocalTranscript(message.id, id, text, this.deps.store());
      this.transcriptRevision++;
    } catch (error) {
      this.errors = { ...this.errors, [id]: errorMessage(error, 'Не удалось перевести запись в текст.') };
    } finally {
      const { [id]: _done, ...others } = this.transcribing;
      this.transcribing = others;
    }
  }

  /** The page goes: every address is revoked and every pending load cancelled. */
  reset(): void {
    for (const timer of this.scheduled.values()) if (timer) clearTimeout(timer);
    for (const url of Object.values(this.urls)) this.deps.revokeUrl(url);
    for (const url of this.previews.values()) this.deps.revokeUrl(url);
    this.scheduled.clear();
    this.previews.clear();
    this.elements.clear();
    this.urls = {};
    this.errors = {};
    this.loading = {};
    this.transcribing = {};
    this.playing = {};
    this.times = {};
    this.waveforms = {};
    this.building = {};
  }
}

let page: VoicePlayback | null = null;

/** The chat page's voice cards (one per page; reset when the page goes). */
export function voicePlayback(): VoicePlayback {
  page ??= new VoicePlayback();
  return page;
}
