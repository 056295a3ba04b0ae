import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from '$shell/testing/memoryStorage';
import { LocalSpeechToText, type Recogniser, type RecogniserModel, type SttDeps } from './speechToText';
import { fetchVoiceBytes, voiceCopyPaths } from './voiceBytes';
import { buildVoiceMessageMeta, formatDraftDuration, formatPlayerTime, playbackType, readVoiceMetadata, voiceFileName } from './voiceMeta';
import { readCachedWaveform, readLocalTranscript, storeLocalTranscript, storeWaveform, syntheticBars, waveformBars, waveformCacheKey, WAVEFORM_CACHE_KEY } from './waveform';

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installStorage());
});
const quiet = { warn: () => {}, info: () => {} };

describe('metadata and names', () => {
  it.each([
    ['Иван Петров!', 'audio/webm;codecs=opus', 'voice-Иван_Петров-2026-01-02T03-04-05-678Z.webm'],
    ['Иван Петров!', 'audio/ogg;codecs=opus', 'voice-Иван_Петров-2026-01-02T03-04-05-678Z.ogg'],
    ['__a//b__', '', 'voice-a_b-2026-01-02T03-04-05-678Z.webm'],
    ['!!!', '', 'voice-user-2026-01-02T03-04-05-678Z.webm'],
    ['x'.repeat(60), '', `voice-${'x'.repeat(48)}-2026-01-02T03-04-05-678Z.webm`],
  ])('%j recording %j is named %s', (user, type, name) => {
    expect(voiceFileName(user, new Date('2026-01-02T03:04:05.678Z'), type)).toBe(name);
  });

  it.each([
    ['{"role":"voice","voice_duration_ms":0}', null],
    ['{"role":"voice","voice_duration_ms":1500}', 'audio/webm'],
    [{ role: 'voice', voice_duration_ms: 1500, voice_mime_type: ' audio/ogg ' }, 'audio/ogg'],
    ['{"role":"file","voice_duration_ms":1500}', null],
    ['{"role":"voice","voice_duration_ms":"1500"}', null],
    ['not json', null],
    ['', null],
  ])('%j reads as a voice message of %j', (raw, mime) => {
    expect(readVoiceMetadata(raw, quiet)?.voice_mime_type ?? null).toBe(mime);
  });

  it('writes the members in their order and marks a transcribed draft', () => {
    const meta = buildVoiceMessageMeta({ mimeType: '', durationMs: 1234.4, transcriptText: 'привет' }, { type: 'audio/ogg' });
    expect(Object.keys(meta)).toEqual(['role', 'voice_mime_type', 'voice_duration_ms', 'voice_codec', 'transcription_available', 'ttl_seconds', 'source']);
    expect(meta).toMatchObject({ voice_mime_type: 'audio/ogg', voice_duration_ms: 1234, transcription_available: true });
  });

  it.each([
    ['audio/ogg', 'audio/webm', null],
    ['', 'audio/ogg', 'audio/ogg'],
    ['application/octet-stream', 'audio/ogg', 'audio/ogg'],
    ['text/html', 'text/html', 'audio/webm'],
    ['', 'image/svg+xml', 'audio/webm'],
  ])('a body typed %j with metadata %j plays as %j', (blobType, metaType, type) => {
    expect(playbackType(blobType, { voice_mime_type: metaType })).toBe(type);
  });

  it.each([
    [0, '00:00'],
    [65_400, '01:05'],
    [3_600_000 + 61_000, '01:01:01'],
  ])('a draft of %d ms reads %s', (ms, text) => expect(formatDraftDuration(ms)).toBe(text));

  it.each([
    [65.7, '1:05'],
    [0, '0:00'],
    [Number.NaN, '0:00'],
    [600, '10:00'],
  ])('a player at %j s reads %s', (s, text) => expect(formatPlayerTime(s)).toBe(text));
});

describe('waveforms', () => {
  it('louder stretches give taller bars, silence the floor, and nothing decoded the synthetic bars', () => {
    const samples = new Float32Array(48000);
    for (let i = 0; i < 24000; i++) samples[i] = 0.5 * Math.sin(i / 10);
    for (let i = 24000; i < 36000; i++) samples[i] = 0.1 * Math.sin(i / 10);
    const bars = waveformBars([samples, samples], 4);
    expect(bars[0]).toBeCloseTo(1, 3);
    expect(bars[1]).toBeCloseTo(1, 3);
    expect(bars[2]).toBeGreaterThan(0.2);
    expect(bars[2]).toBeLessThan(0.6);
    expect(bars[3]).toBe(0.035);
    expect(waveformBars([], 5)).toEqual(syntheticBars(5));
    expect(syntheticBars(72).every((v) => v >= 0.03 && v <= 1)).toBe(true);
  });

  it('keeps the 300 most recently updated entries and ignores entries of another bar count', () => {
    for (let i = 1; i <= 301; i++) storeWaveform(waveformCacheKey(i, 100, 1500, 72), Array(72).fill(0.5), local, 1000 + i);
    const stored = JSON.parse(local.getItem(WAVEFORM_CACHE_KEY)!);
    expect(Object.keys(stored)).toHaveLength(300);
    expect(readCachedWaveform(waveformCacheKey(1, 100, 1500, 72), 72, local)).toBeNull();
    expect(readCachedWaveform(waveformCacheKey(301, 100, 1500, 72), 72, local)).toHaveLength(72);
    expect(readCachedWaveform(waveformCacheKey(301, 100, 1500, 72), 48, local)).toBeNull();
    expect(waveformCacheKey(5, -3, 1499.6, 72)).toBe('5:0:1500:72');
  });

  it('a transcript is kept per message and an empty one removes it', () => {
    storeLocalTranscript(7, 70, '  привет мир ', local, quiet);
    expect(readLocalTranscript(7, 70, local, quiet)?.text).toBe('привет мир');
    storeLocalTranscript(7, 70, '   ', local, quiet);
    expect(readLocalTranscript(7, 70, local, quiet)).toBeNull();
  });
});

describe('fetching a voice message', () => {
  const meta = readVoiceMetadata('{"role":"voice","voice_duration_ms":1500,"voice_mime_type":"audio/ogg"}', quiet);

  it('asks /relay again after 180, 420 and 900 ms while it answers 404, then plays the body as the metadata\'s type', async () => {
    const asked: string[] = [];
    const waits: number[] = [];
    let relay = 0;
    const blob = await fetchVoiceBytes(
      { origin: 'http://svc', token: 't', fileMessageId: 9, meta },
      {
        sleep: async (ms) => void waits.push(ms),
        fetch: (async (url: string, init: RequestInit) => {
          asked.push(`${url} ${(init.headers as Record<string, string>).Authorization}`);
          return ++relay <= 3 ? new Response('', { status: 404 }) : new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'application/octet-stream' } });
        }) as typeof fetch,
      },
    );
    expect(waits).toEqual([180, 420, 900]);
    expect(asked).toEqual(Array(4).fill('http://svc/api/chat/file-message/9/relay Bearer t'));
    expect(blob.type).toBe('audio/ogg');
    expect(blob.size).toBe(3);
  });

  it.each([
    ['a relay failing otherwise goes to /inline at once', [500, 200], ['relay', 'inline'], null],
    ['both failing name the last status', [404, 404, 404, 404, 403], ['relay', 'relay', 'relay', 'relay', 'inline'], 'Сервер не отдал голосовое (403)'],
  ])('%s', async (_name, statuses, paths, error) => {
    const asked: string[] = [];
    const queue = [...statuses];
    const run = fetchVoiceBytes(
      { origin: 'http://svc', token: 't', fileMessageId: 9, meta },
      {
        sleep: async () => {},
        fetch: (async (url: string) => {
          asked.push(url.split('/').pop()!);
          const status = queue.shift()!;
          return status === 200 ? new Response('x', { headers: { 'Content-Type': 'audio/webm' } }) : new Response('', { status });
        }) as typeof fetch,
      },
    );
    if (error) await expect(run).rejects.toThrow(error);
    else expect((await run).type).toBe('audio/webm');
    expect(asked).toEqual(paths);
  });

  it('other file messages take /inline up to 20 MiB, /relay above', () => {
    expect(voiceCopyPaths(3, true, 10)).toEqual(['/api/chat/file-message/3/relay', '/api/chat/file-message/3/inline']);
    expect(voiceCopyPaths(3, false, 10)).toEqual(['/api/chat/file-message/3/inline']);
    expect(voiceCopyPaths(3, false, 21 * 1024 * 1024)).toEqual(['/api/chat/file-message/3/relay', '/api/chat/file-message/3/inline']);
  });
});

// ---- speech to text with a recogniser of the same interface ---------------------------------

interface Clock {
  now: number;
  timers: Array<{ at: number; fn: () => void; id: number }>;
  advance(ms: number): Promise<void>;
}

function sttHarness(behaviour: { load?: 'ok' | 'fail' | 'never' | 'error'; results?: Array<{ text: string }>; answerFinal?: boolean; workerMs?: number } = {}) {
  const clock: Clock = {
    now: 0,
    timers: [],
    async advance(ms) {
      const until = clock.now + ms;
      for (;;) {
        await new Promise((r) => setTimeout(r, 0));
        const next = clock.timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!next) break;
        clock.timers = clock.timers.filter((t) => t !== next);
        clock.now = next.at;
        next.fn();
      }
      clock.now = until;
      await new Promise((r) => setTimeout(r, 0));
    },
  };
  let nextId = 1;
  const made = { models: 0, terminated: 0, removed: 0, fed: [] as number[] };
  const createModel = async (): Promise<RecogniserModel> => {
    made.models++;
    const handlers: Record<string, (v: never) => void> = {};
    // the worker reports later, as the real one does
    setTimeout(() => {
      if (behaviour.load === 'fail') handlers.load?.(false as never);
      else if (behaviour.load === 'error') handlers.error?.('' as never);
      else if (behaviour.load !== 'never') handlers.load?.(true as never);
    }, 0);
    return {
      on: (event: string, fn: (v: never) => void) => void (handlers[event] = fn),
      terminate: () => void made.terminated++,
      createRecognizer: () => {
        const r: Record<string, (v: never) => void> = {};
        // With workerMs: a worker that answers one message at a time, each workerMs later.
        let queued = 0;
        const later = (fn: () => void) => deps.setTimeout!(fn, (behaviour.workerMs ?? 0) * ++queued);
        return {
          setWords: () => {},
          acceptWaveformFloat: (s: Float32Array) => {
            made.fed.push(s.length);
            const piece = made.fed.length;
            if (behaviour.workerMs) later(() => (piece % 2 ? r.result?.({ text: `кусок${piece}` } as never) : r.partialresult?.(undefined as never)));
            // a piece's answer comes before the final request is made: its result, else a partial one
            else {
              const res = behaviour.results?.splice(0, 1)[0];
              if (res) r.result?.(res as never);
              else r.partialresult?.(undefined as never);
            }
          },
          retrieveFinalResult: () => {
            if (behaviour.workerMs) later(() => r.result?.({ text: 'конец' } as never));
            else if (behaviour.answerFinal !== false) queueMicrotask(() => r.result?.({ text: '' } as never));
          },
          remove: () => void made.removed++,
          on: (event: string, fn: (v: never) => void) => void (r[event] = fn),
        } as unknown as Recogniser;
      },
    } as unknown as RecogniserModel;
  };
  const deps: Partial<SttDeps> = {
    createModel,
    modelUrl: async () => 'http://page/models/vosk-model-small-ru-0.22.tar.gz',
    prepareAudio: async () => new Float32Array(150_000),
    setTimeout: (fn, ms) => {
      const t = { at: clock.now + ms, fn, id: nextId++ };
      clock.timers.push(t);
      return t.id;
    },
    clearTimeout: (id) => void (clock.timers = clock.timers.filter((t) => t.id !== id)),
    now: () => clock.now,
    log: quiet,
  };
  const stt = new LocalSpeechToText(deps);
  const states: string[] = [];
  stt.onChange = () => {
    if (states.at(-1) !== stt.state()) states.push(stt.state());
  };
  return { stt, clock, made, states };
}

describe('local speech to text', () => {
  it('loads once, feeds 4-second pieces, joins the texts, and releases the model after 90 s unused', async () => {
    const h = sttHarness({ results: [{ text: ' привет ' }, { text: '' }, { text: 'мир  вокруг' }] });
    const first = h.stt.transcribe(new Blob(['x']));
    await h.clock.advance(10);
    expect(await first).toEqual({ text: 'привет мир вокруг', words: [] });
    expect(h.states).toEqual(['transcribing', 'loading', 'ready']);
    expect(h.made.fed).toEqual([64000, 64000, 22000]);
    const second = h.stt.transcribe(new Blob(['y']));
    await h.clock.advance(10);
    await second;
    expect(h.made.models).toBe(1);
    expect(h.made.removed).toBe(2);
    await h.clock.advance(89_000);
    expect(h.stt.state()).toBe('ready');
    await h.clock.advance(1_000);
    expect(h.stt.state()).toBe('idle');
    expect(h.made.terminated).toBe(1);
  });

  it('without a result after the final request it completes 1800 ms later with what came', async () => {
    const h = sttHarness({ results: [{ text: 'раз' }], answerFinal: false });
    let done = false;
    const run = h.stt.transcribe(new Blob(['x'])).then((r) => ((done = true), r));
    while (h.made.fed.length === 0) await new Promise((r) => setTimeout(r, 1));
    await h.clock.advance(1799);
    expect(done).toBe(false);
    await h.clock.advance(1);
    expect((await run).text).toBe('раз');
  });

  it('waits for the final result of the whole recording while the worker still answers its pieces', async () => {
    // Like the worker: every piece is answered in turn, 700 ms apart, the last ones after the
    // final request was made; the answer after them is the final result.
    const h = sttHarness({ workerMs: 700 });
    let done = false;
    const run = h.stt.transcribe(new Blob(['x'])).then((r) => ((done = true), r));
    while (h.made.fed.length === 0) await new Promise((r) => setTimeout(r, 1));
    await h.clock.advance(2100);
    expect(done).toBe(false);
    await h.clock.advance(700);
    expect(await run).toEqual({ text: 'кусок1 кусок3 конец', words: [] });
  });

  it.each([
    ['never', 120_000, 'Таймаут загрузки модели Vosk.'],
    ['fail', 10, 'Vosk сообщил о неуспешной загрузке модели.'],
    ['error', 10, 'Ошибка загрузки модели Vosk.'],
  ] as const)('a model that %s fails with its text, and the next call loads again', async (load, wait, text) => {
    const h = sttHarness({ load });
    const run = h.stt.transcribe(new Blob(['x']));
    const caught = run.catch((e) => e);
    await h.clock.advance(wait);
    expect(String((await caught).message)).toBe(text);
    expect(h.stt.state()).toBe('error');
    expect(h.stt.lastError()).toBe(text);
    expect(h.made.terminated).toBe(1);
    const again = h.stt.transcribe(new Blob(['x'])).catch(() => {});
    await h.clock.advance(wait);
    await again;
    expect(h.made.models).toBe(2);
  });
});
