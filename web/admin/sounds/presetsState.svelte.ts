// The presets of the sound tab with their default, the preset editor, the comparison of presets,
// the deletion of a preset, the event policy and the player the dialogs share.
import { bumpSoundRuntimeProfileVersion } from '$voice/sounds/soundEvents';
import { failureText } from '../adminApi';
import { PlaybackSlot } from './playbackSlot';
import { bindingsOf, emptyRow, pickComparePreset, validatePresetForm, type PresetBindingRow } from './presetForm';
import { CLIP_TIMEOUT_MS, deletePresetRequest, fetchPolicy, fetchPresets, fetchSoundClip, saveDefaultPresetRequest, savePolicyRequest, savePresetRequest } from './soundsApi';
import { ADMIN_SOUND_EVENTS, isSynthesized, soundCodeFor, synthCodeDuration, type ServerSoundPreset, type SoundDialogMode } from './soundsModel';
import { clampPercent, policyBody, policyChanged, readPolicy, type PolicyValues } from './policy';
import type { SoundsSection } from './soundsSection.svelte';

export class PresetsState {
  presets = $state.raw<ServerSoundPreset[]>([]);
  defaultId = $state('');
  loading = $state(false);
  savingDefault = $state(false);

  // the editor
  editorMode = $state<'create' | 'edit'>('create');
  editedId = $state('');
  editorName = $state('');
  editorDescription = $state('');
  rows = $state.raw<PresetBindingRow[]>([]);
  editorError = $state('');
  editorSaving = $state(false);

  // the comparison
  compareId = $state('');

  // the marked event row of the policy panel
  markedEvent = $state(ADMIN_SOUND_EVENTS[0].soundKey);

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
  private readonly player = new PlaybackSlot();

  constructor(private readonly section: SoundsSection) {}

  async loadSoundPresets(): Promise<void> {
    const s = this.section;
    if (!s.token) {
      this.presets = [];
      this.defaultId = '';
      this.compareId = '';
      return;
    }
    this.loading = true;
    s.clearMessages();
    try {
      const { presets, defaultId } = await fetchPresets(s.apiUrl, s.token);
      this.presets = presets;
      this.defaultId = defaultId;
      if (s.mode === 'event-mapping') this.compareId = pickComparePreset(this.compareId, presets, defaultId);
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

  get defaultPreset(): ServerSoundPreset | null {
    return this.presets.find((p) => p.id === this.defaultId) ?? null;
  }

  /** The section has set the mode and cleared the lines; this readies the mode's own state. */
  prepareDialog(mode: SoundDialogMode): void {
    this.stopDialogPreview();
    if (mode === 'preset-create') {
      this.editorMode = 'create';
      this.editedId = '';
      this.editorName = '';
      this.editorDescription = '';
      this.rows = [emptyRow()];
      this.editorError = '';
    } else if (mode === 'event-mapping') {
      this.compareId = pickComparePreset(this.compareId, this.presets, this.defaultId);
    } else if (mode === 'preset-delete') {
      this.deleteChoice = '';
    }
  }

  // ---- the default preset ----

  async saveDefaultPreset(choice: string): Promise<void> {
    const s = this.section;
    if (!s.owner) return;
    this.savingDefault = true;
    s.clearMessages();
    try {
      await saveDefaultPresetRequest(s.apiUrl, s.token, choice || null);
      await this.loadSoundPresets();
      bumpSoundRuntimeProfileVersion();
      s.showSoundNotice('Системный пресет сохранён.');
    } catch (error) {
      s.showError(failureText(error, 'Не удалось сохранить системный пресет.'));
    } finally {
      this.savingDefault = false;
    }
  }

  // ---- the editor ----

  openEditor(presetId: string): void {
    const s = this.section;
    if (!s.owner) return;
    const preset = this.presets.find((p) => p.id === presetId);
    if (!preset) {
      s.showError('Не удалось найти пресет для редактирования.');
      return;
    }
    s.mode = 'preset-create';
    s.clearMessages();
    this.editorMode = 'edit';
    this.editedId = preset.id;
    this.editorName = preset.name;
    this.editorDescription = preset.description ?? '';
    this.rows = preset.bindings.length > 0 ? preset.bindings.map((b) => ({ ...emptyRow(), eventKey: b.event_key, soundId: b.sound_id })) : [emptyRow()];
    this.editorError = '';
    this.stopDialogPreview();
  }

  updateRow(rowId: string, change: Partial<Pick<PresetBindingRow, 'eventKey' | 'soundId'>>): void {
    this.rows = this.rows.map((r) => (r.rowId === rowId ? { ...r, ...change } : r));
    this.editorError = '';
  }

  removeRow(rowId: string): void {
    if (this.playingRow === rowId) this.stopDialogPreview();
    const left = this.rows.filter((r) => r.rowId !== rowId);
    this.rows = left.length > 0 ? left : [emptyRow()];
    this.editorError = '';
  }

  addRow(): void {
    this.rows = [...this.rows, emptyRow()];
    this.editorError = '';
  }

  async savePreset(): Promise<void> {
    const s = this.section;
    if (!s.owner) return;
    const editing = this.editorMode === 'edit' && this.editedId ? this.editedId : null;
    const invalid = validatePresetForm(this.editorName, this.rows, this.presets, editing);
    if (invalid) {
      this.editorError = invalid;
      s.showError(invalid);
      return;
    }
    this.editorSaving = true;
    s.clearMessages();
    this.editorError = '';
    try {
      await savePresetRequest(s.apiUrl, s.token, editing, { name: this.editorName.trim(), description: this.editorDescription.trim(), bindings: bindingsOf(this.rows) });
      await this.loadSoundPresets();
      bumpSoundRuntimeProfileVersion();
      s.showSoundNotice(editing ? 'Пресет обновлён.' : 'Пресет создан.');
      s.closeSoundDialog();
    } catch (error) {
      const text = failureText(error, editing ? 'Не удалось обновить пресет.' : 'Не удалось создать пресет.');
      this.editorError = text;
      s.showError(text);
    } finally {
      this.editorSaving = false;
    }
  }

  // ---- preset deletion ----

  choosePresetForDeletion(id: string): void {
    this.deleteChoice = id;
    this.section.clearMessages();
  }

  async deletePreset(id: string): Promise<void> {
    const s = this.section;
    if (!s.owner) return;
    const preset = this.presets.find((p) => p.id === id);
    if (!preset) {
      s.showError('Не удалось найти выбранный пресет.');
      return;
    }
    if (preset.id === this.defaultId) {
      s.showError('Нельзя удалить системный пресет по умолчанию.');
      return;
    }
    if (!(await s.ask(`Удалить пресет «${preset.name}»?`))) return;
    this.deleting = true;
    this.deleteChoice = preset.id;
    s.clearMessages();
    try {
      await deletePresetRequest(s.apiUrl, s.token, preset.id);
      await this.loadSoundPresets();
      bumpSoundRuntimeProfileVersion();
      s.showSoundNotice('Пресет удалён.');
      this.deleteChoice = '';
    } catch (error) {
      s.showError(failureText(error, 'Не удалось удалить пресет.'));
    } finally {
      this.deleting = false;
    }
  }

  // ---- the policy ----

  setThreshold(value: number): void {
    this.pendingThreshold = clampPercent(Number.isFinite(value) ? value : 0);
  }

  setPriority(key: string, value: number): void {
    if (!Number.isFinite(value)) return;
    this.pending = { ...this.pending, [key]: clampPercent(value) };
  }

  async saveSoundEventPolicy(): Promise<void> {
    const s = this.section;
    if (!s.owner) return;
    if (!policyChanged(this.pendingThreshold, this.savedThreshold, this.pending, this.saved)) {
      s.showSoundNotice('Изменений в политике нет.');
      return;
    }
    this.policySaving = true;
    s.clearMessages();
    try {
      const answer = await savePolicyRequest(s.apiUrl, s.token, policyBody(this.pendingThreshold, this.pending, this.saved));
      this.applyPolicy(readPolicy(answer, this.pendingThreshold), true);
      bumpSoundRuntimeProfileVersion();
      s.showSoundNotice('Порог и приоритеты событий сохранены.');
    } catch (error) {
      s.showError(failureText(error, 'Не удалось сохранить политику звуков.'));
    } finally {
      this.policySaving = false;
    }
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
    const current = this.player.current();
    this.preparingRow = rowKey;
    try {
      if (isSynthesized(sound)) {
        const code = soundCodeFor(sound);
        this.playingRow = rowKey;
        this.duration = synthCodeDuration(code);
        this.position = 0;
        this.playing = true;
        this.seekable = false;
        this.preparingRow = '';
        void s
          .playCode(code, this.player.signal())
          .catch((error) => {
            if (current()) s.showError(failureText(error, 'Не удалось воспроизвести звук.'));
          })
          .finally(() => {
            if (current()) this.stopDialogPreview();
          });
        return;
      }
      const blob = await fetchSoundClip(sound, s.apiUrl, s.token, CLIP_TIMEOUT_MS, s.library);
      if (!current()) return;
      const audio = this.player.element(blob);
      this.playingRow = rowKey;
      this.seekable = true;
      const sync = () => {
        if (!current()) return;
        this.playing = !audio.paused && !audio.ended;
        this.position = audio.currentTime || 0;
        this.duration = Number.isFinite(audio.duration) ? audio.duration : 0;
      };
      for (const name of ['play', 'pause', 'timeupdate', 'loadedmetadata', 'durationchange', 'ended']) audio.addEventListener(name, sync);
      audio.addEventListener('error', () => {
        if (!current()) return;
        s.showError(`Не удалось декодировать звук "${sound.file_name}".`);
        this.stopDialogPreview();
      });
      await audio.play();
    } catch (error) {
      if (current()) {
        s.showError(failureText(error, 'Не удалось воспроизвести звук.'));
        this.stopDialogPreview();
      }
    } finally {
      if (this.preparingRow === rowKey) this.preparingRow = '';
    }
  }

  seek(seconds: number): void {
    if (this.seekable) this.player.seek(seconds);
  }

  stopDialogPreview(): void {
    this.player.stop();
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
