// Russian speech to text on the member's machine: an offline recogniser in a web worker with the
// small model among the embedded resources, loaded on first use and released after 90 s unused.
import { audioContextClass } from '$voice/audio/capture';

export const MODEL_ASSET = '/models/vosk-model-small-ru-0.22.tar.gz';
export const SAMPLE_RATE = 16000;
export const FEED_SAMPLES = 64000;
export const ADDRESS_TIMEOUT_MS = 20000;
export const MODEL_LOAD_TIMEOUT_MS = 120000;
export const TRANSCRIPTION_TIMEOUT_MS = 45000;
export const FINAL_RESULT_WAIT_MS = 1800;
export const IDLE_RELEASE_MS = 90000;

export type SttState = 'idle' | 'loading' | 'ready' | 'transcribing' | 'error';

export interface RecognisedWord {
  word: string;
  start: number;
  end: number;
  conf: number;
}

/** What is used of the recogniser: a model that loads in its worker, and recognisers on it. */
export interface RecogniserModel {
  on(event: 'load', fn: (ok: boolean) => void): void;
  on(event: 'error', fn: (message: string | null) => void): void;
  createRecognizer(sampleRate: number): Recogniser;
  terminate(): void;
}

export interface Recogniser {
  setWords(on: boolean): void;
  acceptWaveformFloat(samples: Float32Array, sampleRate: number): void;
  retrieveFinalResult(): void;
  remove(): void;
  on(event: 'result', fn: (result: { text?: string; result?: RecognisedWord[] }) => void): void;
  /** The answer to a piece that ended no utterance (its text is not used, only counted). */
  on(event: 'partialresult', fn: () => void): void;
  on(event: 'error', fn: (message: string | null) => void): void;
}

export interface SttDeps {
  /** Creates a model from the address with the recogniser's logging off. */
  createModel: (url: string) => Promise<RecogniserModel>;
  modelUrl: () => Promise<string>;
  /** The blob as mono samples at 16000 Hz. */
  prepareAudio: (blob: Blob) => Promise<Float32Array>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
  log: Pick<Console, 'info' | 'warn'>;
}

/** The model address: the embedded resource under the page's own address. */
export function defaultModelUrl(): Promise<string> {
  if (typeof window === 'undefined') return Promise.resolve(MODEL_ASSET);
  try {
    return Promise.resolve(new URL(MODEL_ASSET, window.location.href).href);
  } catch {
    return Promise.resolve(MODEL_ASSET);
  }
}

/** Decodes the blob and renders it into one channel at 16000 Hz (copied when it already is). */
export async function prepareMono16k(blob: Blob): Promise<Float32Array> {
  const Ctor = audioContextClass();
  if (!Ctor) throw new Error('AudioContext недоступен в текущем окружении.');
  const ctx = new Ctor();
  let decoded: AudioBuffer;
  try {
    decoded = await ctx.decodeAudioData(await blob.arrayBuffer());
  } finally {
    void ctx.close().catch(() => {});
  }
  return toMono16k(decoded);
}

export async function toMono16k(decoded: AudioBuffer): Promise<Float32Array> {
  if (decoded.numberOfChannels === 1 && decoded.sampleRate === SAMPLE_RATE) return decoded.getChannelData(0).slice();
  const frames = Math.max(1, Math.ceil(decoded.duration * SAMPLE_RATE));
  const offline = new OfflineAudioContext(1, frames, SAMPLE_RATE);
  const source = offline.createBufferSource();
  source.buffer = decoded;
  source.connect(offline.destination);
  source.start();
  return (await offline.startRendering()).getChannelData(0).slice();
}

/** The recogniser of the vosk-browser package, loaded on first use. */
export async function createVoskModel(url: string): Promise<RecogniserModel> {
  const vosk = (await import('vosk-browser')) as unknown as {
    Model: new (url: string, logLevel?: number) => {
      on(event: string, fn: (message: { result?: unknown; error?: string }) => void): void;
      KaldiRecognizer: new (sampleRate: number) => {
        setWords(on: boolean): void;
        acceptWaveformFloat(samples: Float32Array, sampleRate: number): void;
        retrieveFinalResult(): void;
        remove(): void;
        on(event: string, fn: (message: { result?: { text?: string; result?: RecognisedWord[] }; error?: string }) => void): void;
      };
      terminate(): void;
    };
  };
  const model = new vosk.Model(url, -1);
  return {
    on(event: 'load' | 'error', fn: (value: never) => void) {
      model.on(event, (message) => (event === 'load' ? (fn as (ok: boolean) => void)(Boolean(message?.result)) : (fn as (m: string | null) => void)(message?.error ?? null)));
    },
    createRecognizer(sampleRate) {
      const r = new model.KaldiRecognizer(sampleRate);
      return {
        setWords: (on) => r.setWords(on),
        acceptWaveformFloat: (samples, rate) => r.acceptWaveformFloat(samples, rate),
        retrieveFinalResult: () => r.retrieveFinalResult(),
        remove: () => r.remove(),
        on(event: 'result' | 'partialresult' | 'error', fn: (value: never) => void) {
          r.on(event, (message) =>
            event === 'result' ? (fn as (x: unknown) => void)(message?.result ?? {}) : event === 'partialresult' ? (fn as () => void)() : (fn as (m: string | null) => void)(message?.error ?? null),
          );
        },
      } as Recogniser;
    },
    terminate: () => model.terminate(),
  } as RecogniserModel;
}

function defaultDeps(): SttDeps {
  return {
    createModel: createVoskModel,
    modelUrl: defaultModelUrl,
    prepareAudio: prepareMono16k,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    log: console,
  };
}

function withTimeout<T>(deps: SttDeps, promise: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = deps.setTimeout(() => reject(new Error(text)), ms);
    promise.then(
      (v) => {
        deps.clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        deps.clearTimeout(timer);
        reject(e);
      },
    );
  });
}

const errorText = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : fallback);

export class LocalSpeechToText {
  private model: RecogniserModel | null = null;
  private loading: Promise<RecogniserModel> | null = null;
  private currentState: SttState = 'idle';
  private error: string | null = null;
  private idleTimer: unknown = null;
  readonly deps: SttDeps;
  /** Told after every change of the state or the last error. */
  onChange: () => void = () => {};

  constructor(deps: Partial<SttDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  state(): SttState {
    return this.currentState;
  }
  lastError(): string | null {
    return this.error;
  }

  private set(state: SttState, error: string | null | undefined = undefined): void {
    this.currentState = state;
    if (error !== undefined) this.error = error;
    this.onChange();
  }

  private log(stage: string, details: Record<string, unknown> = {}): void {
    this.deps.log.info('[voice-stt]', stage, details);
  }

  private restartIdleTimer(): void {
    if (this.idleTimer !== null) this.deps.clearTimeout(this.idleTimer);
    this.idleTimer = this.deps.setTimeout(() => {
      this.idleTimer = null;
      if (this.currentState !== 'transcribing' && this.currentState !== 'loading') this.release();
    }, IDLE_RELEASE_MS);
  }

  private stopIdleTimer(): void {
    if (this.idleTimer !== null) this.deps.clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  private async getModel(): Promise<RecogniserModel> {
    if (this.model) {
      this.set('ready');
      this.restartIdleTimer();
      return this.model;
    }
    if (this.loading) return this.loading;
    this.set('loading', null);
    const started = this.deps.now();
    const run = (async () => {
      const url = await withTimeout(this.deps, this.deps.modelUrl(), ADDRESS_TIMEOUT_MS, 'Таймаут подготовки модели Vosk.');
      this.log('loading model', { modelUrl: url });
      const model = await this.deps.createModel(url);
      await new Promise<void>((resolve, reject) => {
        let settled = false;
        const fail = (text: string) => {
          if (settled) return;
          settled = true;
          this.deps.clearTimeout(timer);
          try {
            model.terminate();
          } catch {
            /* the worker is gone already */
          }
          reject(new Error(text));
        };
        const timer = this.deps.setTimeout(() => fail('Таймаут загрузки модели Vosk.'), MODEL_LOAD_TIMEOUT_MS);
        model.on('load', (ok) => {
          if (!ok) return fail('Vosk сообщил о неуспешной загрузке модели.');
          if (settled) return;
          settled = true;
          this.deps.clearTimeout(timer);
          resolve();
        });
        model.on('error', (message) => fail(message || 'Ошибка загрузки модели Vosk.'));
      });
      return model;
    })();
    this.loading = run;
    try {
      const model = await run;
      this.model = model;
      this.log('model ready', { durationMs: this.deps.now() - started });
      this.set('ready');
      this.restartIdleTimer();
      return model;
    } catch (error) {
      const text = errorText(error, 'Ошибка загрузки модели Vosk.');
      this.set('error', text);
      this.log('model load failed', { error: text });
      throw new Error(text);
    } finally {
      this.loading = null;
    }
  }

  async transcribe(blob: Blob): Promise<{ text: string; words: RecognisedWord[] }> {
    this.stopIdleTimer();
    this.set('transcribing', null);
    this.log('transcription started', { size: blob.size, type: blob.type || 'unknown' });
    let recogniser: Recogniser | null = null;
    try {
      const model = await this.getModel();
      recogniser = model.createRecognizer(SAMPLE_RATE);
      recogniser.setWords(true);
      const r = recogniser;
      const result = await withTimeout(
        this.deps,
        (async () => {
          const samples = await this.deps.prepareAudio(blob);
          const texts: string[] = [];
          const words: RecognisedWord[] = [];
          return new Promise<{ text: string; words: RecognisedWord[] }>((resolve, reject) => {
            // The worker answers every piece (a result or a partial one) and then the final
            // request, in that order but later: the final result is the answer after all the
            // pieces' ones, not the first that arrives after the request.
            const pieces = Math.ceil(samples.length / FEED_SAMPLES);
            let answers = 0;
            let finalAsked = false;
            let finished = false;
            let quiet: unknown = null;
            const finish = () => {
              if (finished) return;
              finished = true;
              if (quiet !== null) this.deps.clearTimeout(quiet);
              resolve({ text: texts.join(' ').replace(/\s+/g, ' ').trim(), words });
            };
            // A recogniser that stops answering ends the wait 1800 ms after its last word.
            const waitQuiet = () => {
              if (quiet !== null) this.deps.clearTimeout(quiet);
              quiet = this.deps.setTimeout(finish, FINAL_RESULT_WAIT_MS);
            };
            r.on('partialresult', () => {
              answers++;
              if (finalAsked && !finished) waitQuiet();
            });
            r.on('result', (message) => {
              if (finished) return;
              answers++;
              if (Array.isArray(message?.result)) words.push(...message.result);
              const text = typeof message?.text === 'string' ? message.text.trim() : '';
              if (text) texts.push(text);
              if (!finalAsked) return;
              if (answers > pieces) finish();
              else waitQuiet();
            });
            r.on('error', (message) => {
              finished = true;
              if (quiet !== null) this.deps.clearTimeout(quiet);
              reject(new Error(message || 'Ошибка Vosk распознавания.'));
            });
            for (let at = 0; at < samples.length; at += FEED_SAMPLES) r.acceptWaveformFloat(samples.subarray(at, at + FEED_SAMPLES), SAMPLE_RATE);
            finalAsked = true;
            r.retrieveFinalResult();
            waitQuiet();
          });
        })(),
        TRANSCRIPTION_TIMEOUT_MS,
        'Таймаут локальной расшифровки.',
      );
      this.set('ready');
      this.restartIdleTimer();
      this.log('transcription finished', { textLength: result.text.length, words: result.words.length });
      return result;
    } catch (error) {
      const text = errorText(error, 'Не удалось перевести запись в текст.');
      this.set('error', text);
      this.restartIdleTimer();
      this.log('transcription failed', { error: text });
      throw new Error(text);
    } finally {
      try {
        recogniser?.remove();
      } catch {
        /* already removed */
      }
    }
  }

  release(): void {
    this.stopIdleTimer();
    if (this.model) {
      try {
        this.model.terminate();
        this.log('model terminated');
      } catch (error) {
        this.deps.log.warn('Failed to terminate Vosk model:', error);
      }
    }
    this.model = null;
    this.loading = null;
    if (this.currentState !== 'transcribing') this.set('idle');
  }
}

let shared: LocalSpeechToText | null = null;

/** This window's recogniser, shared by the draft and every card. */
export function localSpeechToText(): LocalSpeechToText {
  shared ??= new LocalSpeechToText();
  return shared;
}
