// The presets of the sound tab with their default, the preset editor, the comparison of presets,
// the deletion of a preset, the event policy and the player the dialogs share.
import { isAbortError } from '$voice/sounds/synth';
import { failureText } from '../adminApi';
import { CLIP_TIMEOUT_MS, fetchPolicy, fetchPresets, fetchSoundClip } from './soundsApi';
import { isSynthesized, soundCodeFor, synthCodeDuration, type ServerSoundPreset, type SoundDialogMode } from './soundsModel';
import { readPolicy, type PolicyValues } from './policy';
import type { SoundsSection } from './soundsSection.svelte';

export class PresetsState {
  presets = $state.raw<ServerSoundPreset[]>([]);
  defaultId = $state('');
  loading = $state(false);
  savingDefault = $state(false);

  // the editor
  editorError = $state('');

  // preset deletion
  deleteChoice = $state('');
  deleting = $state(false);

  // the policy
  pendingThreshold = $state(30);
  savedThreshold = $state(30);
  pending = $state.raw<Record<string, number>>({});
  saved = $state.raw<Record<string, number>>({});
  policyLoaded = $state(false);
  policyLoading = $state(false);
  policySaving = $state(false);

  // the dialog player
  playingRow = $state('');
  preparingRow = $state('');
  playing = $state(false);
  position = $state(0);
  duration = $state(0);
  seekable = $state(false);
  private generation = 0;
  private audio: HTMLAudioElement | null = null;
  private objectUrl = '';
  private synthAbort: AbortController | null = null;

  constructor(private readonly section: SoundsSection) {}

  async loadSoundPresets(): Promise<void> {
    const s = this.section;
    if (!s.token) {
      this.presets = [];
      this.defaultId = '';
      return;
    }
    this.loading = true;
    s.clearMessages();
    try {
      const { presets, defaultId } = await fetchPresets(s.apiUrl, s.token);
      this.presets = presets;
      this.defaultId = defaultId;
    } catch (error) {
      s.showError(failureText(error, 'Не удалось загрузить пресеты.'));
    } finally {
      this.loading = false;
    }
  }

  async loadSoundEventPolicy(): Promise<void> {
    const s = this.section;
    if (!s.token) {
      this.applyPolicy({ threshold: 30, priorities: {} }, false);
      return;
    }
    this.policyLoading = true;
    this.policyLoaded = false;
    try {
      this.applyPolicy(readPolicy(await fetchPolicy(s.apiUrl, s.token), 30), true);
    } catch (error) {
      s.showError(failureText(error, 'Не удалось загрузить политику звуков.'));
    } finally {
      this.policyLoading = false;
    }
  }

  protected applyPolicy(values: PolicyValues, loaded: boolean): void {
    this.pendingThreshold = values.threshold;
    this.savedThreshold = values.threshold;
    this.pending = { ...values.priorities };
    this.saved = { ...values.priorities };
    this.policyLoaded = loaded;
  }

  prepareDialog(_mode: SoundDialogMode): void {
    this.stopDialogPreview();
  }

  // ---- the dialog player ----

  async playDialogPreview(rowKey: string, soundId: string): Promise<void> {
    const s = this.section;
    const sound = soundId ? s.archive.find((a) => a.id === soundId) : undefined;
    if (!sound) return;
    if (this.playingRow === rowKey && this.playing) {
      this.stopDialogPreview();
      return;
    }
    this.stopDialogPreview();
    this.preparingRow = rowKey;
    try {
      if (isSynthesized(sound)) {
        const generation = ++this.generation;
        const code = soundCodeFor(sound);
        const abort = new AbortController();
        this.synthAbort = abort;
        this.playingRow = rowKey;
        this.duration = synthCodeDuration(code);
        this.position = 0;
        this.playing = true;
        this.seekable = false;
        this.preparingRow = '';
        void s
          .playCode(code, abort.signal)
          .catch((error) => {
            if (!isAbortError(error) && generation === this.generation) s.showError(failureText(error, 'Не удалось воспроизвести звук.'));
          })
          .finally(() => {
            if (generation === this.generation) this.stopDialogPreview();
          });
        return;
      }
      const generation = this.generation;
      const blob = await fetchSoundClip(sound, s.apiUrl, s.token, CLIP_TIMEOUT_MS, s.library);
      if (generation !== this.generation) return;
      const url = URL.createObjectURL(blob);
      const audio = new Audio();
      this.audio = audio;
      this.objectUrl = url;
      this.playingRow = rowKey;
      const sync = () => {
        if (this.audio !== audio) return;
        this.playing = !audio.paused && !audio.ended;
        this.position = audio.currentTime || 0;
        this.duration = Number.isFinite(audio.duration) ? audio.duration : 0;
      };
      for (const name of ['play', 'pause', 'timeupdate', 'loadedmetadata', 'durationchange', 'ended']) audio.addEventListener(name, sync);
      audio.addEventListener('error', () => {
        if (this.audio !== audio) return;
        s.showError(`Не удалось декодировать звук "${sound.file_name}".`);
        this.stopDialogPreview();
      });
      this.seekable = true;
      audio.src = url;
      await audio.play();
    } catch (error) {
      if (!isAbortError(error)) {
        s.showError(failureText(error, 'Не удалось воспроизвести звук.'));
        this.stopDialogPreview();
      }
    } finally {
      if (this.preparingRow === rowKey) this.preparingRow = '';
    }
  }

  seek(seconds: number): void {
    if (this.audio && this.seekable && Number.isFinite(seconds)) this.audio.currentTime = seconds;
  }

  stopDialogPreview(): void {
    this.generation++;
    this.synthAbort?.abort();
    this.synthAbort = null;
    if (this.audio) {
      this.audio.pause();
      this.audio.removeAttribute('src');
      this.audio.load();
      this.audio = null;
    }
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = '';
    this.playingRow = '';
    this.preparingRow = '';
    this.playing = false;
    this.position = 0;
    this.duration = 0;
  }

  rowLabel(rowKey: string): string {
    if (this.preparingRow === rowKey) return '…';
    return this.playingRow === rowKey && this.playing ? '❚❚' : '▶';
  }
}
