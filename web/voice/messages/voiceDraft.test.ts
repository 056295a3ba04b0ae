// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { setQuickMicPercent } from '$voice/room/quickControls';
import { draftStatus, setRecorderGain, transcriptBlockHtml, unwrapTranscriptBlocks, VoiceDraftController, type VoiceDraftDeps } from './voiceDraft.svelte';

class FakeRecorder {
  static isTypeSupported = (t: string) => t === 'audio/webm;codecs=opus';
  static data = 'x'.repeat(30);
  state = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob([FakeRecorder.data]) });
    this.onstop?.();
  }
}

function controller(over: Partial<VoiceDraftDeps> = {}) {
  const clock = { now: Date.parse('2026-01-02T03:04:05.678Z') };
  const sent: Array<{ name: string; meta: Record<string, unknown>; preview: string | null }> = [];
  const inserted: string[] = [];
  const state = { connected: true, sendOk: true, sounds: 0 };
  const c = new VoiceDraftController({
    open: async () => ({ processedStream: {} as MediaStream, analyser: { fftSize: 32, getByteTimeDomainData: () => {} } as unknown as AnalyserNode, stop: () => {} }),
    recorder: () => FakeRecorder as unknown as typeof MediaRecorder,
    now: () => clock.now,
    userName: () => 'Иван Петров!',
    connected: () => state.connected,
    sendFile: async (file, meta, _ctx, preview) => (sent.push({ name: file.name, meta, preview }), state.sendOk),
    playSendSound: () => void state.sounds++,
    transcribe: async () => ({ text: 'первая <b>строка</b>\nвторая' }),
    insertComposerHtml: (html) => void inserted.push(html),
    isBlockedMicrophone: (e) => (e as Error)?.name === 'NotAllowedError',
    waveform: async (_b, n) => Array(n).fill(0.5),
    createUrl: () => 'blob:draft',
    revokeUrl: () => {},
    log: { warn: () => {}, error: () => {} },
    ...over,
  });
  return { c, clock, sent, inserted, state };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('recording', () => {
  it('a click recording of 300 ms keeps 1000 ms and names the file after the member and the time', async () => {
    // the composer redraws its send button on every change of the draft
    const told: Array<string | null> = [];
    const { c, clock } = controller({ changed: () => void told.push(c.draft?.state ?? null) });
    c.click();
    await settle();
    expect(c.draft?.state).toBe('recording');
    clock.now += 300;
    c.click();
    await settle();
    expect(c.draft).toMatchObject({ state: 'ready', durationMs: 1000, mimeType: 'audio/webm;codecs=opus' });
    expect(told.at(-1)).toBe('ready');
    expect(told).toContain('recording');
    expect(c.draft?.file?.name).toBe('voice-Иван_Петров-2026-01-02T03-04-05-978Z.webm');
    expect(draftStatus(c.draft!)).toBe('Голосовое готово · 00:01');
  });

  it('a hold shorter than 400 ms is dropped; a longer one is sent at once without the composer', async () => {
    const { c, clock, sent } = controller();
    await c.startRecording(true);
    clock.now += 399;
    c.stopRecording(true);
    await settle();
    expect(c.draft).toBeNull();
    await c.startRecording(true);
    clock.now += 1500;
    c.stopRecording(true);
    await settle();
    await settle();
    expect(sent).toHaveLength(1);
    expect(sent[0].meta).toMatchObject({ role: 'voice', voice_duration_ms: 1500, source: 'corvane-voice' });
    expect(c.draft).toBeNull();
  });

  it('an empty recording and a blocked microphone give their texts', async () => {
    FakeRecorder.data = '';
    const { c, clock } = controller();
    await c.startRecording();
    clock.now += 2000;
    c.stopRecording();
    await settle();
    expect(c.draft).toMatchObject({ state: 'error', error: 'Пустая запись. Попробуйте ещё раз.' });
    FakeRecorder.data = 'x'.repeat(30);
    const blocked = controller({ open: async () => Promise.reject(Object.assign(new Error('denied'), { name: 'NotAllowedError' })) });
    await blocked.c.startRecording();
    expect(blocked.c.draft?.error).toBe('Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.');
  });
});

describe('sending and transcription', () => {
  async function ready() {
    const h = controller();
    await h.c.startRecording();
    h.clock.now += 2500;
    h.c.stopRecording();
    await settle();
    return h;
  }

  it('without a connection the draft stays with its text; after reconnecting it goes and sounds', async () => {
    const h = await ready();
    h.state.connected = false;
    expect(await h.c.send(null, false)).toBe(false);
    expect(h.c.draft).toMatchObject({ state: 'error', error: 'Нет подключения к чату. Голосовое сохранено как черновик.' });
    h.state.connected = true;
    let cleared = 0;
    expect(await h.c.send({ content: 'текст', reply: null, linkPreviewJson: null, embedPayloadJson: null, clear: () => void cleared++ }, false)).toBe(true);
    expect(h.sent[0].preview).toBe('blob:draft');
    expect(cleared).toBe(1);
    expect(h.state.sounds).toBe(1);
    expect(h.c.draft).toBeNull();
  });

  it('a failed send keeps the file for another try', async () => {
    const h = await ready();
    h.state.sendOk = false;
    expect(await h.c.send(null, false)).toBe(false);
    expect(h.c.draft).toMatchObject({ state: 'error', error: 'Не удалось отправить голосовое сообщение.' });
    expect(h.c.draft?.file).not.toBeNull();
    expect(h.state.sounds).toBe(0);
  });

  it('the transcript goes in as an escaped marked block, unwrapped at the first edit', async () => {
    const h = await ready();
    await h.c.transcribeDraft();
    expect(h.c.draft).toMatchObject({ state: 'ready', transcriptWrapped: true });
    const html = h.inserted[0];
    expect(html).toContain('data-voice-transcript="true"');
    expect(html).toContain('первая &lt;b&gt;строка&lt;/b&gt;<br>вторая');
    expect(html).not.toContain('<b>строка</b>');
    const editor = document.createElement('div');
    editor.innerHTML = `<p>до</p>${html}`;
    h.c.composerEdited(editor);
    expect(editor.querySelector('[data-voice-transcript]')).toBeNull();
    expect([...editor.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['до', 'первая <b>строка</b>', 'вторая', '']);
    expect(h.c.draft?.transcriptWrapped).toBe(false);
    expect(h.c.draft?.transcriptText).toBe('первая <b>строка</b>\nвторая');
  });

  it('an empty recognition is an error on the draft', async () => {
    const h = controller({ transcribe: async () => ({ text: '  ' }) });
    await h.c.startRecording();
    h.clock.now += 2000;
    h.c.stopRecording();
    await settle();
    await h.c.transcribeDraft();
    expect(h.c.draft).toMatchObject({ state: 'error', error: 'Модель не смогла распознать текст в этой записи.' });
  });

  it('unwrapping leaves other content alone', () => {
    const root = document.createElement('div');
    root.innerHTML = transcriptBlockHtml('a').replace('<p><br></p>', '') + '<p>b</p>';
    expect(unwrapTranscriptBlocks(root)).toBe(true);
    expect(root.textContent).toBe('ab');
    expect(unwrapTranscriptBlocks(root)).toBe(false);
  });
});

describe('the quick microphone slider', () => {
  it('sets the gain of the voice message being recorded, and of none once it stopped', async () => {
    const gainNode = { gain: { value: 1 } };
    const { c, clock } = controller({
      open: async () => ({ processedStream: {} as MediaStream, analyser: { fftSize: 32, getByteTimeDomainData: () => {} } as unknown as AnalyserNode, gainNode: gainNode as unknown as GainNode, stop: () => {} }),
    });
    const q = { reapply: () => {}, recorderGain: setRecorderGain };
    c.click();
    await settle();
    setQuickMicPercent(40, q);
    expect(gainNode.gain.value).toBeCloseTo(0.4);
    setQuickMicPercent(250, q);
    expect(gainNode.gain.value).toBe(1);
    clock.now += 2000;
    c.click();
    await settle();
    setQuickMicPercent(10, q);
    expect(gainNode.gain.value).toBe(1);
  });
});
