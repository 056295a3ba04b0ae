// The composer's voice message draft: recording (click, or press and hold to send on release),
// preview, local transcription into the composer, and sending as a file message whose bytes the
// service keeps.
import { loadAudioCoreSettings, logAudioDeviceDebug } from '$voice/audio/audioSettings';
import { measureInputLevel, openProcessedInput, type ProcessedInputSession } from '$voice/audio/capture';
import { subscribeSteadyTick } from '$voice/audio/tick';
import { localSpeechToText } from './speechToText';
import { buildVoiceMessageMeta, formatDraftDuration, voiceFileName } from './voiceMeta';
import { voicePlayback } from './voicePlayback.svelte';
import { DRAFT_BARS, syntheticBars, waveformOfBlob } from './waveform';

export const HOLD_THRESHOLD_MS = 300;
export const MIN_HELD_MS = 400;

export type DraftState = 'recording' | 'ready' | 'transcribing' | 'error';

export interface VoiceDraft {
  id: string;
  file: File | null;
  previewUrl: string | null;
  mimeType: string;
  durationMs: number;
  state: DraftState;
  error: string | null;
  transcriptText: string | null;
  transcriptWrapped: boolean;
  waveformBars: number[];
}

export interface ComposerContext {
  content: string;
  reply: { reply_to_message_id: number; reply_preview_content: string; reply_preview_username: string; reply_preview_html: string | null } | null;
  linkPreviewJson: unknown;
  embedPayloadJson: unknown;
  clear(): void;
}

type RecorderPipeline = Pick<ProcessedInputSession, 'processedStream' | 'analyser' | 'stop'> & Partial<Pick<ProcessedInputSession, 'gainNode'>>;

/** The pipelines of the drafts being recorded (one per chat page): the quick microphone slider sets their gain. */
const liveRecorderPipelines = new Set<RecorderPipeline>();

/** The gain of every voice message being recorded, as a factor (value / 100). */
export function setRecorderGain(factor: number): void {
  const f = Number.isFinite(factor) ? Math.max(0, factor) : 1;
  for (const p of liveRecorderPipelines) if (p.gainNode) p.gainNode.gain.value = f;
}

export interface VoiceDraftDeps {
  open: () => Promise<RecorderPipeline>;
  recorder: () => typeof MediaRecorder | null;
  now: () => number;
  userName: () => string;
  connected: () => boolean;
  /** sendFileMessage of the transfers with the voice metadata, P2P bypassed and the relay forced. */
  sendFile: (file: File, meta: Record<string, unknown>, context: ComposerContext | null, previewUrl: string | null, override: boolean) => Promise<boolean>;
  playSendSound: () => void;
  transcribe: (blob: Blob) => Promise<{ text: string }>;
  insertComposerHtml: (html: string) => void;
  /** The blocked-microphone rule of the microphone help. */
  isBlockedMicrophone: (error: unknown) => boolean;
  waveform: (blob: Blob, bars: number) => Promise<number[]>;
  createUrl: (blob: Blob) => string;
  revokeUrl: (url: string) => void;
  log: Pick<Console, 'warn' | 'error'>;
  /** Told after the draft or the sending flag changed: the composer's send button depends on them. */
  changed?: () => void;
}

const uuid = () => (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

export function recorderType(Recorder: { isTypeSupported?: (t: string) => boolean } | null): string {
  if (!Recorder) return 'audio/webm';
  for (const t of ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus', 'audio/webm']) {
    try {
      if (Recorder.isTypeSupported?.(t)) return t;
    } catch {
      /* none supported */
    }
  }
  return '';
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

/** The marked block a transcription stands in the composer as (its text escaped). */
export function transcriptBlockHtml(text: string): string {
  const body = text.split(/\r?\n/).map(escapeHtml).join('<br>');
  return (
    `<div data-voice-transcript="true" data-voice-transcript-text="${encodeURIComponent(text)}" style="border:1px solid #5865f2;border-left:4px solid #5865f2;border-radius:6px;padding:6px 10px;margin:4px 0">` +
    `<div><strong>Текст из записи</strong></div><div>${body}</div></div><p><br></p>`
  );
}

/** Every marked block of the editor turned back into plain text lines. */
export function unwrapTranscriptBlocks(root: ParentNode): boolean {
  const blocks = [...root.querySelectorAll('[data-voice-transcript="true"]')];
  for (const block of blocks) {
    let text = '';
    try {
      text = decodeURIComponent(block.getAttribute('data-voice-transcript-text') ?? '');
    } catch {
      text = block.textContent ?? '';
    }
    const doc = block.ownerDocument;
    const fragment = doc.createDocumentFragment();
    for (const line of text.split(/\r?\n/)) {
      const p = doc.createElement('p');
      p.textContent = line;
      fragment.appendChild(p);
    }
    block.replaceWith(fragment);
  }
  return blocks.length > 0;
}

export function draftStatus(draft: VoiceDraft): string {
  if (draft.state === 'recording') return 'Идёт запись голосового';
  if (draft.state === 'transcribing') return 'Идёт локальная расшифровка';
  if (draft.state === 'error') return draft.error || 'Ошибка голосового черновика';
  return `Голосовое готово · ${formatDraftDuration(draft.durationMs)}`;
}

export class VoiceDraftController {
  #draft = $state<VoiceDraft | null>(null);
  level = $state(0);
  holdActive = $state(false);
  holdStarting = $state(false);
  #sending = $state(false);

  get draft(): VoiceDraft | null {
    return this.#draft;
  }
  set draft(value: VoiceDraft | null) {
    this.#draft = value;
    this.deps.changed?.();
  }
  get sending(): boolean {
    return this.#sending;
  }
  set sending(value: boolean) {
    this.#sending = value;
    this.deps.changed?.();
  }

  readonly deps: VoiceDraftDeps;
  private session: RecorderPipeline | null = null;
  private recorder: MediaRecorder | null = null;
  private starting = false;
  private chunks: Blob[] = [];
  private startedAt = 0;
  private held = false;
  private sendOnStop = false;
  private stopWhenStarted = false;
  private pressed = false;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private swallowClick = false;
  private stopMeter: (() => void) | null = null;

  constructor(deps: VoiceDraftDeps) {
    this.deps = deps;
  }

  get recording(): boolean {
    return this.draft?.state === 'recording' || this.starting;
  }

  private dropDraft(): void {
    const url = this.draft?.previewUrl;
    if (url) this.deps.revokeUrl(url);
    this.draft = null;
  }

  private stopPipeline(): void {
    this.stopMeter?.();
    this.stopMeter = null;
    this.level = 0;
    if (this.session) liveRecorderPipelines.delete(this.session);
    this.session?.stop();
    this.session = null;
  }

  async startRecording(held = false): Promise<void> {
    if (this.recorder || this.starting || this.sending) return;
    this.starting = true;
    this.held = held;
    this.sendOnStop = false;
    this.stopWhenStarted = false;
    this.dropDraft();
    this.chunks = [];
    this.startedAt = this.deps.now();
    try {
      this.session = await this.deps.open();
      const session = this.session;
      liveRecorderPipelines.add(session);
      this.stopMeter = subscribeSteadyTick(() => {
        this.level = measureInputLevel(session.analyser, 'recording');
      });
      const Recorder = this.deps.recorder();
      const type = recorderType(Recorder);
      if (!Recorder) throw new Error('Не удалось получить доступ к микрофону.');
      const recorder = type ? new Recorder(session.processedStream, { mimeType: type }) : new Recorder(session.processedStream);
      this.recorder = recorder;
      this.draft = { id: uuid(), file: null, previewUrl: null, mimeType: recorder.mimeType || type || 'audio/webm', durationMs: 0, state: 'recording', error: null, transcriptText: null, transcriptWrapped: false, waveformBars: syntheticBars(DRAFT_BARS) };
      recorder.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) this.chunks.push(e.data);
      };
      recorder.onerror = () => {
        this.recorder = null;
        this.stopPipeline();
        if (this.draft) this.draft = { ...this.draft, state: 'error', error: 'Не удалось записать голосовое сообщение.' };
      };
      recorder.onstop = () => void this.finish(recorder, type);
      recorder.start();
      if (this.stopWhenStarted) recorder.stop();
    } catch (error) {
      this.stopPipeline();
      this.recorder = null;
      const blocked = this.deps.isBlockedMicrophone(error);
      const message = blocked ? 'Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.' : (error as Error)?.message || 'Не удалось получить доступ к микрофону.';
      this.draft = { id: uuid(), file: null, previewUrl: null, mimeType: 'audio/webm', durationMs: 0, state: 'error', error: message, transcriptText: null, transcriptWrapped: false, waveformBars: syntheticBars(DRAFT_BARS) };
    } finally {
      this.starting = false;
    }
  }

  stopRecording(send = false): void {
    if (send) this.sendOnStop = true;
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    else if (this.starting) this.stopWhenStarted = true;
  }

  private async finish(recorder: MediaRecorder, type: string): Promise<void> {
    if (recorder !== this.recorder) return;
    this.recorder = null;
    const elapsed = this.deps.now() - this.startedAt;
    const blob = new Blob(this.chunks, { type: recorder.mimeType || type || 'audio/webm' });
    this.chunks = [];
    this.stopPipeline();
    const held = this.held;
    const send = this.sendOnStop;
    this.held = false;
    this.sendOnStop = false;
    if (held && elapsed < MIN_HELD_MS) {
      this.draft = null;
      return;
    }
    if (blob.size === 0) {
      this.draft = { ...(this.draft as VoiceDraft), state: 'error', error: 'Пустая запись. Попробуйте ещё раз.' };
      return;
    }
    const name = voiceFileName(this.deps.userName(), new Date(this.deps.now()), blob.type);
    const file = new File([blob], name, { type: blob.type });
    const previewUrl = this.deps.createUrl(file);
    this.draft = { id: uuid(), file, previewUrl, mimeType: file.type || 'audio/webm', durationMs: Math.max(1000, elapsed), state: 'ready', error: null, transcriptText: null, transcriptWrapped: false, waveformBars: syntheticBars(DRAFT_BARS) };
    const id = this.draft.id;
    void this.deps.waveform(file, DRAFT_BARS).then((bars) => {
      if (this.draft?.id === id) this.draft = { ...this.draft, waveformBars: bars };
    });
    if (held && send) await this.send(null, false);
  }

  // ---- the button ----------------------------------------------------------------------------

  /** A left press: after 300 ms still pressed, recording starts and sends on release. */
  pointerDown(transcribing: boolean, rulesForbid: boolean): void {
    if (this.sending || transcribing || rulesForbid) return;
    this.pressed = true;
    if (this.holdTimer) clearTimeout(this.holdTimer);
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      if (!this.pressed || this.recording) return;
      this.swallowClick = true;
      this.holdStarting = true;
      void this.startRecording(true).then(() => {
        this.holdStarting = false;
        if (this.draft?.state === 'recording') this.holdActive = true;
      });
    }, HOLD_THRESHOLD_MS);
  }

  /** A release anywhere in the window. */
  pointerUp(): void {
    this.pressed = false;
    if (this.holdTimer) {
      clearTimeout(this.holdTimer);
      this.holdTimer = null;
    }
    if (this.holdActive || this.holdStarting) {
      this.holdActive = false;
      this.stopRecording(true);
    }
  }

  /** A click on the button (after the room-rule check); a click that ended a hold is swallowed. */
  click(): void {
    if (this.swallowClick) {
      this.swallowClick = false;
      return;
    }
    if (this.draft?.state === 'transcribing') return;
    if (this.recording) this.stopRecording(false);
    else void this.startRecording(false);
  }

  // ---- transcription and sending -------------------------------------------------------------

  async transcribeDraft(): Promise<void> {
    const draft = this.draft;
    if (!draft?.file || draft.state === 'transcribing') return;
    this.draft = { ...draft, state: 'transcribing', error: null };
    try {
      const { text } = await this.deps.transcribe(draft.file);
      if (this.draft?.id !== draft.id) return;
      if (!text.trim()) {
        this.draft = { ...this.draft, state: 'error', error: 'Модель не смогла распознать текст в этой записи.' };
        return;
      }
      this.draft = { ...this.draft, state: 'ready', transcriptText: text.trim(), transcriptWrapped: true };
      this.deps.insertComposerHtml(transcriptBlockHtml(text.trim()));
    } catch (error) {
      if (this.draft?.id === draft.id) this.draft = { ...this.draft, state: 'error', error: (error as Error)?.message || 'Не удалось перевести запись в текст.' };
    }
  }

  /** The first edit of the composer after the insertion turns the block back into text. */
  composerEdited(root: ParentNode | null): void {
    if (!this.draft?.transcriptWrapped || !root) return;
    unwrapTranscriptBlocks(root);
    this.draft = { ...this.draft, transcriptWrapped: false };
  }

  async send(context: ComposerContext | null, override: boolean): Promise<boolean> {
    const draft = this.draft;
    if (!draft?.file || this.sending) return false;
    if (!this.deps.connected()) {
      this.draft = { ...draft, state: 'error', error: 'Нет подключения к чату. Голосовое сохранено как черновик.' };
      return false;
    }
    this.sending = true;
    const playback = voicePlayback();
    if (draft.previewUrl) playback.rememberPreview(draft.file.name, draft.previewUrl);
    try {
      const meta = buildVoiceMessageMeta(draft, draft.file);
      const ok = await this.deps.sendFile(draft.file, meta as unknown as Record<string, unknown>, context, draft.previewUrl, override);
      if (!ok) throw new Error('send failed');
      context?.clear();
      if (this.draft?.id === draft.id) this.draft = null; // its address now plays the card
      this.deps.playSendSound();
      return true;
    } catch {
      playback.forgetPreview(draft.file.name);
      if (this.draft?.id === draft.id) this.draft = { ...this.draft, state: 'error', error: 'Не удалось отправить голосовое сообщение.' };
      return false;
    } finally {
      this.sending = false;
    }
  }

  remove(): void {
    if (this.draft?.state === 'recording') return;
    this.dropDraft();
  }

  /** The chat page goes. */
  teardown(): void {
    if (this.holdTimer) clearTimeout(this.holdTimer);
    this.holdTimer = null;
    this.pressed = this.holdActive = this.holdStarting = false;
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder && recorder.state !== 'inactive') recorder.stop();
    this.stopPipeline();
    this.dropDraft();
  }
}

/** The desktop's pieces of a draft; the chat page adds its own (connection, sending, composer). */
export function browserDraftDeps(): Pick<VoiceDraftDeps, 'open' | 'recorder' | 'now' | 'transcribe' | 'waveform' | 'createUrl' | 'revokeUrl' | 'log'> {
  return {
    open: async () => {
      const session = await openProcessedInput('voice_message_record', { contextHint: { reason: 'voice-message-record' }, diagnosticPrefix: 'voice-recorder' });
      const raw = Number(loadAudioCoreSettings().inputGainPercent);
      logAudioDeviceDebug('voice-recorder-input-gain', {
        scenario: 'voice_message_record',
        resolvedInput: session.plan.input,
        gainPercent: Number.isFinite(raw) ? Math.max(0, raw) : 100,
      });
      return session;
    },
    recorder: () => (typeof MediaRecorder === 'undefined' ? null : MediaRecorder),
    now: () => Date.now(),
    transcribe: (blob) => localSpeechToText().transcribe(blob),
    waveform: (blob, bars) => waveformOfBlob(blob, bars),
    createUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    log: console,
  };
}
