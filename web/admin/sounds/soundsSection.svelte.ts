// The sound tab's state: the archive with its local copies and its player, the message lines,
// the one dialog at a time, uploads and the deletion of a sound. Presets and the policy hang on
// it (presetsState.svelte.ts).
import { confirm } from '$lib/native/plugins/dialog';
import { bumpSoundRuntimeProfileVersion } from '$voice/sounds/soundEvents';
import { playSynthSound } from '$voice/sounds/synth';
import { failureText } from '../adminApi';
import { TabFeedback } from '../feedback.svelte';
import { CLIP_TIMEOUT_MS, deleteArchiveSoundRequest, fetchArchive, fetchSoundClip, hostLibrary, syncSoundLibrary, uploadSound, type LibraryPort } from './soundsApi';
import {
  deleteImpactsOf,
  isSynthesized,
  soundCodeFor,
  soundTitle,
  validateUploadNames,
  type SoundArchiveEntry,
  type SoundDeleteImpact,
  type SoundDialogMode,
  type SoundUploadCandidate,
} from './soundsModel';
import { PlaybackSlot } from './playbackSlot';
import { PresetsState } from './presetsState.svelte';
import { SessionSection } from '../sessionSection.svelte';

export interface SoundsDeps {
  library?: LibraryPort;
  confirm?: (text: string) => Promise<boolean>;
  playCode?: (code: Record<string, unknown>, signal: AbortSignal) => Promise<void>;
}

export class SoundsSection extends SessionSection {
  readonly feedback = new TabFeedback(2400);

  archive = $state.raw<SoundArchiveEntry[]>([]);
  selectedId = $state('');
  loading = $state(false);
  mode = $state<SoundDialogMode>('none');

  // upload dialog
  candidates = $state.raw<SoundUploadCandidate[]>([]);
  shownIndex = $state(0);
  renameOpen = $state(false);
  renameText = $state('');
  uploading = $state(false);
  candidateUrl = $state('');

  // sound deletion dialog
  deleteId = $state('');
  impacts = $state.raw<SoundDeleteImpact[]>([]);
  deleting = $state(false);

  // archive player
  preparingId = $state('');
  playingId = $state('');
  private readonly archivePlayer = new PlaybackSlot();

  readonly presets: PresetsState;
  readonly library: LibraryPort;
  readonly ask: (text: string) => Promise<boolean>;
  readonly playCode: (code: Record<string, unknown>, signal: AbortSignal) => Promise<void>;

  constructor(deps: SoundsDeps = {}) {
    super();
    this.library = deps.library ?? hostLibrary;
    this.ask = deps.confirm ?? ((t) => confirm(t));
    this.playCode = deps.playCode ?? ((code, signal) => playSynthSound(code, { signal }));
    this.presets = new PresetsState(this);
  }

  get deletable(): SoundArchiveEntry[] {
    return this.archive.filter((s) => !isSynthesized(s));
  }

  protected reload(): void {
    void this.loadSoundArchive();
    void this.presets.loadSoundPresets();
    void this.presets.loadSoundEventPolicy();
  }

  showSoundNotice(text: string): void {
    this.feedback.ok(text);
  }

  showError(text: string): void {
    this.feedback.fail(text);
  }

  clearMessages(): void {
    this.feedback.clear(true);
  }

  async loadSoundArchive(): Promise<void> {
    if (!this.token) {
      this.archive = [];
      this.selectedId = '';
      return;
    }
    this.loading = true;
    this.clearMessages();
    try {
      const list = await fetchArchive(this.apiUrl, this.token);
      this.archive = await syncSoundLibrary(list, this.apiUrl, this.token, this.library);
      if (!this.archive.some((s) => s.id === this.selectedId)) this.selectedId = this.archive[0]?.id ?? '';
      if (this.mode === 'sound-delete' && this.deleteId && !this.archive.some((s) => s.id === this.deleteId)) this.chooseFirstDeletable();
    } catch (error) {
      this.showError(failureText(error, 'Не удалось загрузить звуки.'));
    } finally {
      this.loading = false;
    }
  }

  // ---- dialogs ----

  allows(mode: SoundDialogMode): boolean {
    if (mode === 'event-mapping') return this.role === 'admin' || this.role === 'super-admin';
    return this.owner;
  }

  openSoundDialog(mode: SoundDialogMode): void {
    if (mode === 'none' || !this.allows(mode)) return;
    this.mode = mode;
    this.clearMessages();
    if (mode === 'upload') {
      this.stopCandidatePlayer();
      this.candidates = [];
      this.shownIndex = 0;
      this.renameOpen = false;
      this.renameText = '';
    } else if (mode === 'sound-delete') {
      this.deleteId = '';
      this.impacts = [];
      this.chooseFirstDeletable();
    } else {
      this.presets.prepareDialog(mode);
    }
  }

  closeSoundDialog(): void {
    this.stopCandidatePlayer();
    this.presets.stopDialogPreview();
    this.candidates = [];
    this.renameOpen = false;
    this.presets.editorError = '';
    this.deleteId = '';
    this.impacts = [];
    this.presets.deleteChoice = '';
    this.mode = 'none';
  }

  /** Everything the section plays stops when it is removed. */
  dispose(): void {
    this.stopCandidatePlayer();
    this.presets.stopDialogPreview();
    this.stopArchivePreview();
    this.feedback.dispose();
  }

  // ---- the archive player ----

  async playArchivePreview(sound: SoundArchiveEntry): Promise<void> {
    if (this.playingId === sound.id) {
      this.stopArchivePreview();
      return;
    }
    this.stopArchivePreview();
    const current = this.archivePlayer.current();
    this.preparingId = sound.id;
    try {
      if (isSynthesized(sound)) {
        this.playingId = sound.id;
        this.preparingId = '';
        void this.playCode(soundCodeFor(sound), this.archivePlayer.signal())
          .catch((error) => {
            if (current()) this.showError(failureText(error, 'Не удалось воспроизвести звук.'));
          })
          .finally(() => {
            if (current()) this.stopArchivePreview();
          });
        return;
      }
      const blob = await fetchSoundClip(sound, this.apiUrl, this.token, CLIP_TIMEOUT_MS, this.library);
      if (!current()) return;
      const audio = this.archivePlayer.element(blob);
      audio.addEventListener('ended', () => {
        if (current()) this.stopArchivePreview();
      });
      audio.addEventListener('error', () => {
        if (!current()) return;
        this.showError(`Не удалось декодировать звук "${sound.file_name}".`);
        this.stopArchivePreview();
      });
      await audio.play();
      if (current()) this.playingId = sound.id;
    } catch (error) {
      // A stop meanwhile (pause() interrupting play()) is no failure.
      if (current()) {
        this.showError(failureText(error, 'Не удалось воспроизвести звук.'));
        this.stopArchivePreview();
      }
    } finally {
      if (this.preparingId === sound.id) this.preparingId = '';
    }
  }

  stopArchivePreview(): void {
    this.archivePlayer.stop();
    this.preparingId = '';
    this.playingId = '';
  }

  listenLabel(id: string): string {
    if (this.preparingId === id) return '…';
    return this.playingId === id ? '❚❚' : '▶';
  }

  // ---- uploads ----

  get shownCandidate(): SoundUploadCandidate | null {
    return this.candidates[this.shownIndex] ?? null;
  }

  chooseFiles(files: readonly File[]): void {
    if (files.length === 0) return;
    this.stopCandidatePlayer();
    this.candidates = validateUploadNames(
      files.map((file) => ({ file, desiredName: file.name.trim(), error: '' })),
      this.archive,
    );
    this.showCandidate(0);
  }

  showCandidate(index: number): void {
    this.stopCandidatePlayer();
    this.shownIndex = index;
    this.renameOpen = false;
    const shown = this.candidates[index];
    this.renameText = shown?.desiredName ?? '';
    if (shown) this.candidateUrl = URL.createObjectURL(shown.file);
  }

  stopCandidatePlayer(): void {
    if (this.candidateUrl) URL.revokeObjectURL(this.candidateUrl);
    this.candidateUrl = '';
  }

  toggleRename(): void {
    this.renameOpen = !this.renameOpen;
    if (this.renameOpen) this.renameText = this.shownCandidate?.desiredName ?? '';
  }

  rename(value: string): void {
    this.renameText = value;
    const shown = this.shownCandidate;
    if (!shown) return;
    const next = this.candidates.map((c, i) => (i === this.shownIndex ? { ...c, desiredName: value.trim() || c.file.name.trim() } : c));
    this.candidates = validateUploadNames(next, this.archive);
  }

  get uploadBlocked(): boolean {
    return this.uploading || this.candidates.length === 0 || this.candidates.some((c) => c.error);
  }

  async uploadSounds(): Promise<void> {
    if (!this.owner) return;
    if (this.candidates.length === 0) {
      this.showError('Выберите файл для загрузки.');
      return;
    }
    const faulty = this.candidates.find((c) => c.error);
    if (faulty) {
      this.showError(faulty.error);
      return;
    }
    this.uploading = true;
    this.clearMessages();
    const sent = this.candidates;
    try {
      for (const c of sent) await uploadSound(this.apiUrl, this.token, c.desiredName, c.file);
      await this.loadSoundArchive();
      bumpSoundRuntimeProfileVersion();
      this.showSoundNotice(sent.length > 1 ? 'Звуки загружены.' : 'Звук загружен.');
      this.closeSoundDialog();
    } catch (error) {
      this.showError(failureText(error, 'Не удалось загрузить звуки.'));
    } finally {
      this.uploading = false;
    }
  }

  // ---- deletion of a sound ----

  private chooseFirstDeletable(): void {
    const first = this.deletable[0];
    if (first) this.chooseForDeletion(first.id);
    else {
      this.deleteId = '';
      this.impacts = [];
    }
  }

  chooseForDeletion(id: string): void {
    this.deleteId = id;
    this.impacts = deleteImpactsOf(id, this.presets.presets);
    this.clearMessages();
  }

  chooseReplacement(presetId: string, soundId: string): void {
    this.impacts = this.impacts.map((i) => (i.presetId === presetId ? { ...i, replacementSoundId: soundId } : i));
    this.feedback.clear();
  }

  get deleteChoice(): SoundArchiveEntry | null {
    return this.archive.find((s) => s.id === this.deleteId) ?? null;
  }

  async deleteArchiveSound(force: boolean): Promise<void> {
    if (!this.owner) return;
    const sound = this.deleteChoice;
    if (!sound) {
      if (this.deletable.length > 0) {
        this.chooseFirstDeletable();
        this.showError('Выбор звука сброшен после обновления списка. Выберите удаление ещё раз.');
      } else this.showError('В архиве нет звуков для удаления.');
      return;
    }
    const name = soundTitle(sound);
    if (force) {
      if (!(await this.ask(`Принудительно удалить звук «${name}» без замены? Затронутые пресеты останутся без этого звука.`))) return;
      if (!(await this.ask('Подтвердите принудительное удаление звука.'))) return;
    } else {
      const missing = this.impacts.find((i) => !i.replacementSoundId);
      if (missing) {
        this.showError(`Выберите замену для пресета «${missing.presetName}».`);
        return;
      }
      const question = this.impacts.length > 0 ? `Удалить звук «${name}» и заменить его в затронутых пресетах?` : `Удалить звук «${name}»?`;
      if (!(await this.ask(question))) return;
    }
    this.deleting = true;
    this.clearMessages();
    try {
      const replacements = force ? [] : this.impacts.filter((i) => i.replacementSoundId).map((i) => ({ preset_id: i.presetId, replacement_sound_id: i.replacementSoundId }));
      await deleteArchiveSoundRequest(this.apiUrl, this.token, sound.id, force, replacements);
      if (this.playingId === sound.id || this.preparingId === sound.id) this.stopArchivePreview();
      this.presets.stopDialogPreview();
      await Promise.all([this.loadSoundArchive(), this.presets.loadSoundPresets()]);
      bumpSoundRuntimeProfileVersion();
      this.showSoundNotice(force ? 'Звук удалён принудительно.' : 'Звук удалён.');
      this.deleteId = '';
      this.impacts = [];
    } catch (error) {
      this.showError(failureText(error, 'Не удалось удалить звук.'));
    } finally {
      this.deleting = false;
    }
  }
}
