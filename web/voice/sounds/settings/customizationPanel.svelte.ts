// The customization sub-tab of the sounds page: presets (the service's, the member's own,
// silence), event volumes and previews, the preset editor, and the local sound library. The
// record and the preset choice it works on are PresetChoice's.
import { LocalSoundPreview } from './localPreview.svelte';
import { mapSoundEventKey, SOUND_EVENT_CATALOGUE } from '../catalogue';
import { normalizeVolume, randomSuffix, type LocalSound, type SoundBinding, type SoundBindingMode, type SoundCustomization, type SoundPreset } from '../customization';
import { localSoundAsset, type SoundAsset } from '../soundEvents';
import type { CustomizationDeps } from './customizationDeps';
import { PresetChoice } from './presetChoice.svelte';
import { displayNameOfFile, fallbackServerPresetId, soundAssetLabel, str } from './presetRuntime';

const systemBinding = (eventKey: string, systemSoundId: string | null): SoundBinding => ({ eventKey, mode: 'system', localSoundId: null, systemSoundId });

const catalogueTitle = (key: string) => SOUND_EVENT_CATALOGUE.find((r) => r.eventKey === key)?.title ?? key;

export class CustomizationPanel extends PresetChoice {
  editorOpen = $state(false);
  presetEditorMode = $state<'create' | 'edit'>('create');
  editingPresetId = $state('');
  presetNameDraft = $state('');
  presetDescriptionDraft = $state('');
  draftBindings = $state<SoundBinding[]>([]);
  deletePopupOpen = $state(false);
  presetToDeleteId = $state('');
  localSoundActionInFlight = $state(false);
  libraryOpen = $state(false);
  renamingLocalSoundId = $state('');
  renamingLocalSoundValue = $state('');
  /** Event volumes set by a slider whose save has not finished yet. */
  pendingEventVolumes = $state<Record<string, number>>({});

  /** The library's one local preview. */
  readonly preview: LocalSoundPreview;

  constructor(deps: Partial<CustomizationDeps> = {}) {
    super(deps);
    this.preview = new LocalSoundPreview({
      readBytes: (path) => this.deps.readBytes(path),
      play: (blob, onEnd) => this.deps.playPreview(blob, onEnd),
      failed: (error) => {
        this.deps.log.error('Не удалось воспроизвести локальный звук:', error);
        this.customizationError = 'Не удалось воспроизвести локальный звук.';
      },
    });
  }

  get soundPreviewLocalId(): string {
    return this.preview.soundPreviewLocalId;
  }

  // ---- event cards -------------------------------------------------------------------------

  soundById(id: string): SoundAsset | null {
    const wanted = id.trim();
    if (!wanted) return null;
    const hit = this.runtime.assets.find((a) => a.id === wanted);
    if (hit) return hit;
    for (const map of this.runtime.presetMaps.values()) for (const s of map.values()) if (s?.id === wanted) return s;
    for (const s of this.runtime.defaultMap.values()) if (s?.id === wanted) return s;
    return null;
  }

  private bindingOf(preset: SoundPreset | null, key: string): SoundBinding {
    return preset?.bindings.find((b) => b.eventKey === key) ?? systemBinding(key, null);
  }

  private serverSound(key: string): SoundAsset | null {
    const id = this.activeServerPresetId;
    const map = id ? this.runtime.presetMaps.get(id) : this.runtime.defaultMap;
    return map?.get(key) ?? null;
  }

  eventDisplayMode(rawKey: string): SoundBindingMode {
    const key = mapSoundEventKey(rawKey) ?? '';
    if (this.scope === 'mute') return 'mute';
    if (this.scope === 'server') return 'system';
    return this.bindingOf(this.activePersonalPreset, key).mode;
  }

  bindingSourceLabel(binding: SoundBinding): string {
    if (binding.mode === 'local') return this.userSoundState?.localSounds.find((s) => s.id === binding.localSoundId)?.name ?? 'Локальный звук недоступен';
    if (binding.mode === 'mute') return 'Без звука';
    if (binding.systemSoundId) {
      const found = this.soundById(binding.systemSoundId);
      return found ? soundAssetLabel(found) : 'Системный звук недоступен';
    }
    return soundAssetLabel(this.runtime.defaultMap.get(binding.eventKey));
  }

  eventSourceLabel(rawKey: string): string {
    const key = mapSoundEventKey(rawKey) ?? '';
    if (this.scope === 'mute') return 'Без звука';
    if (this.scope === 'server') return soundAssetLabel(this.serverSound(key));
    return this.bindingSourceLabel(this.bindingOf(this.activePersonalPreset, key));
  }

  bindingLocalMissing(binding: SoundBinding): boolean {
    if (binding.mode !== 'local') return false;
    const id = str(binding.localSoundId);
    return !this.userSoundState?.localSounds.some((s) => s.id === id) || this.localSoundMissingIds.has(id);
  }

  bindingSystemMissing(binding: SoundBinding): boolean {
    return binding.mode === 'system' && str(binding.systemSoundId) !== '' && !this.soundById(str(binding.systemSoundId));
  }

  isEventLocalSoundMissing(key: string): boolean {
    const preset = this.activePersonalPreset;
    return preset !== null && this.bindingLocalMissing(this.bindingOf(preset, mapSoundEventKey(key) ?? ''));
  }

  isEventSystemSoundMissing(key: string): boolean {
    const preset = this.activePersonalPreset;
    return preset !== null && this.bindingSystemMissing(this.bindingOf(preset, mapSoundEventKey(key) ?? ''));
  }

  eventVolume(rawKey: string): number {
    const key = mapSoundEventKey(rawKey) ?? '';
    const r = this.userSoundState;
    if (!r) return 100;
    // A slider being dragged shows where the pointer is, not what the last finished save wrote.
    const moving = this.pendingEventVolumes[key];
    if (moving !== undefined) return moving;
    if (this.scope === 'server' || this.scope === 'mute') return normalizeVolume(r.serverEventVolumes[key]);
    const preset = this.activePersonalPreset;
    return preset ? normalizeVolume(preset.eventVolumes[key]) : 100;
  }

  get eventRowsRenderKey(): string {
    const r = this.userSoundState;
    return [
      this.activeRef,
      this.selectedPresetRef,
      r?.updatedAt ?? '',
      r?.activePresetScope ?? '',
      r?.activePresetId ?? '',
      r?.activeServerPresetId ?? '',
      this.runtime.defaultPresetId,
      this.runtime.presets.map((p) => `${p.id}:${p.bindings.length}`).join(','),
      this.runtime.assets.map((a) => a.id).join(','),
      [...this.localSoundMissingIds].sort().join(','),
    ].join('|');
  }

  async updatePresetEventVolume(rawKey: string, value: unknown): Promise<void> {
    const r = this.userSoundState;
    if (!r) return;
    const key = mapSoundEventKey(rawKey) ?? '';
    const v = normalizeVolume(Number(value));
    const preset = this.activePersonalPreset;
    const server = this.scope === 'server' || this.scope === 'mute';
    if (!server && !preset) return;
    this.pendingEventVolumes = { ...this.pendingEventVolumes, [key]: v };
    try {
      if (server) {
        await this.save({ ...r, serverEventVolumes: { ...r.serverEventVolumes, [key]: v } });
        return;
      }
      const presets = r.presets.map((p) => (p.id === preset!.id ? { ...p, eventVolumes: { ...p.eventVolumes, [key]: v }, updatedAt: new Date().toISOString() } : p));
      await this.save({ ...r, presets });
    } finally {
      // Only the save of the newest value lets the slider follow the record again.
      if (this.pendingEventVolumes[key] === v) {
        const { [key]: _done, ...rest } = this.pendingEventVolumes;
        this.pendingEventVolumes = rest;
      }
    }
  }

  private muted(key: string): void {
    this.customizationSuccess = `Событие "${catalogueTitle(key)}" переведено в тишину.`;
  }

  private play(key: string, overrideSound?: SoundAsset): Promise<void> {
    return this.deps.play({ direction: 'receive', messageKind: 'system', systemEventType: key, ...(overrideSound ? { overrideSound } : {}) });
  }

  private async previewBinding(key: string, binding: SoundBinding): Promise<void> {
    if (binding.mode === 'mute') return this.muted(key);
    if (binding.mode === 'local') {
      const sound = this.userSoundState?.localSounds.find((s) => s.id === binding.localSoundId);
      if (!sound) {
        this.customizationError = 'Локальный звук для этого события не найден.';
        return;
      }
      return this.play(key, localSoundAsset(sound));
    }
    if (binding.systemSoundId) {
      const found = this.soundById(binding.systemSoundId);
      if (!found) {
        this.customizationError = 'Выбранный системный звук недоступен в архиве.';
        return;
      }
      return this.play(key, found);
    }
    return this.play(key);
  }

  async previewEventSound(rawKey: string): Promise<void> {
    const key = mapSoundEventKey(rawKey) ?? '';
    if (!key) return;
    if (this.scope === 'mute') return this.muted(key);
    if (this.scope === 'server') {
      const sound = this.serverSound(key);
      if (!sound) {
        this.customizationError = 'Для этого события в выбранном системном пресете звук не назначен.';
        return;
      }
      return this.play(key, sound);
    }
    const preset = this.activePersonalPreset;
    if (!preset) return;
    return this.previewBinding(key, this.bindingOf(preset, key));
  }

  // ---- the preset editor -------------------------------------------------------------------

  private defaultSystemSoundId(key: string): string | null {
    const own = this.runtime.defaultMap.get(key)?.id;
    if (own) return own.trim();
    const fallback = this.runtime.presetMaps.get(fallbackServerPresetId(this.runtime))?.get(key)?.id;
    return fallback ? fallback.trim() : null;
  }

  private draftFrom(preset: SoundPreset | null): SoundBinding[] {
    return SOUND_EVENT_CATALOGUE.map(({ eventKey }) => {
      const b = preset?.bindings.find((x) => x.eventKey === eventKey);
      const mode = b?.mode ?? 'system';
      return {
        eventKey,
        mode,
        localSoundId: mode === 'local' ? str(b?.localSoundId) || null : null,
        systemSoundId: mode === 'system' ? str(b?.systemSoundId) || this.defaultSystemSoundId(eventKey) : null,
      };
    });
  }

  openPresetEditor(mode: 'create' | 'edit'): void {
    const r = this.userSoundState;
    const preset = r ? (r.presets.find((p) => p.id === this.activeUserPresetId) ?? r.presets[0] ?? null) : null;
    if (mode === 'edit' && this.scope !== 'local') {
      this.customizationError = 'Редактирование доступно только для персональных пресетов.';
      return;
    }
    if (mode === 'edit' && !preset) {
      this.customizationError = 'Нет персонального пресета для редактирования.';
      return;
    }
    this.presetEditorMode = mode;
    if (mode === 'edit' && preset) {
      this.editingPresetId = preset.id;
      this.presetNameDraft = preset.name;
      this.presetDescriptionDraft = preset.description;
      this.draftBindings = this.draftFrom(preset);
    } else {
      this.editingPresetId = '';
      this.presetNameDraft = 'Персональный пресет';
      this.presetDescriptionDraft = '';
      this.draftBindings = this.draftFrom(null);
    }
    this.editorOpen = true;
  }

  closePresetEditor(): void {
    this.editorOpen = false;
    this.editingPresetId = '';
    this.presetNameDraft = '';
    this.presetDescriptionDraft = '';
    this.draftBindings = [];
  }

  editorBinding(rawKey: string): SoundBinding {
    const key = mapSoundEventKey(rawKey) ?? '';
    return this.draftBindings.find((b) => b.eventKey === key) ?? systemBinding(key, this.defaultSystemSoundId(key));
  }

  static bindingValue(b: SoundBinding): string {
    if (b.mode === 'mute') return 'mute';
    if (b.mode === 'local') return b.localSoundId ? `local:${b.localSoundId}` : 'mute';
    return b.systemSoundId ? `system:${b.systemSoundId}` : 'system:none';
  }

  updatePresetEditorBindingFromSelect(rawKey: string, rawValue: string): void {
    const key = mapSoundEventKey(rawKey) ?? '';
    const value = rawValue.trim();
    let next: SoundBinding = systemBinding(key, null);
    if (value === 'mute') next = { eventKey: key, mode: 'mute', localSoundId: null, systemSoundId: null };
    else if (value.startsWith('system:')) {
      const id = value.slice(7).trim();
      next = systemBinding(key, id && id !== 'none' ? id : null);
    } else if (value.startsWith('local:') && value.slice(6).trim()) next = { eventKey: key, mode: 'local', localSoundId: value.slice(6).trim(), systemSoundId: null };
    const at = this.draftBindings.findIndex((b) => b.eventKey === key);
    this.draftBindings = at >= 0 ? this.draftBindings.map((b, i) => (i === at ? next : b)) : [...this.draftBindings, next];
  }

  previewPresetEditorEventSound(rawKey: string): Promise<void> {
    const key = mapSoundEventKey(rawKey) ?? '';
    return this.previewBinding(key, this.editorBinding(key));
  }

  /** Saves the drafts; a refused name or a failed save keeps the editor open with them. */
  async savePresetEditor(): Promise<void> {
    const r = this.userSoundState;
    if (!r) return;
    const name = this.presetNameDraft.trim();
    const description = this.presetDescriptionDraft.trim();
    const editingId = this.presetEditorMode === 'edit' ? this.editingPresetId : '';
    if (!name) {
      this.customizationError = 'Название пресета не может быть пустым.';
      return;
    }
    if (name.length > 100) {
      this.customizationError = 'Название пресета не может быть длиннее 100 символов.';
      return;
    }
    if (r.presets.some((p) => p.id !== editingId && p.name.toLowerCase() === name.toLowerCase())) {
      this.customizationError = 'Пресет с таким названием уже существует.';
      return;
    }
    const bindings = SOUND_EVENT_CATALOGUE.map((row) => this.editorBinding(row.eventKey));
    const now = new Date().toISOString();
    let next: SoundCustomization;
    if (editingId) {
      next = { ...r, presets: r.presets.map((p) => (p.id === editingId ? { ...p, name, description, bindings, updatedAt: now } : p)) };
    } else {
      const preset: SoundPreset = {
        id: `user-preset-${randomSuffix()}`,
        name,
        description,
        bindings,
        eventVolumes: Object.fromEntries(SOUND_EVENT_CATALOGUE.map((row) => [row.eventKey, 100])),
        createdAt: now,
        updatedAt: now,
      };
      next = { ...r, presets: [...r.presets, preset], activePresetId: preset.id, activePresetScope: 'local' };
    }
    if (await this.save(next)) this.closePresetEditor();
  }

  // ---- deleting a preset -------------------------------------------------------------------

  openDeletePresetPopover(): void {
    this.presetToDeleteId = '';
    this.deletePopupOpen = true;
  }

  closeDeletePresetPopover(): void {
    this.deletePopupOpen = false;
    this.presetToDeleteId = '';
  }

  get deletablePresets(): SoundPreset[] {
    const r = this.userSoundState;
    if (!r || r.presets.length <= 1) return [];
    const active = this.activePersonalPreset;
    return r.presets.filter((p) => !(this.scope === 'local' && active && p.id === active.id));
  }

  async deleteSelectedPreset(): Promise<void> {
    const r = this.userSoundState;
    const id = this.presetToDeleteId.trim();
    if (!r || !id) return;
    if (this.scope === 'local' && this.activePersonalPreset?.id === id) {
      this.customizationError = 'Нельзя удалить активный пресет.';
      return;
    }
    const preset = r.presets.find((p) => p.id === id);
    if (!preset) return;
    if (!(await this.deps.confirm(`Удалить пресет "${preset.name}"?`))) return;
    const presets = r.presets.filter((p) => p.id !== id);
    if (presets.length === 0) return;
    if (await this.save({ ...r, presets })) this.closeDeletePresetPopover();
  }

  // ---- the local sound library -------------------------------------------------------------

  openLocalSoundsLibrary(): void {
    this.libraryOpen = true;
  }

  closeLocalSoundsLibrary(): void {
    this.libraryOpen = false;
  }

  async pickAndImportLocalSounds(): Promise<void> {
    if (this.localSoundActionInFlight) return;
    const paths = (await this.deps.pickFiles().catch(() => [] as string[])).map((p) => p.trim()).filter(Boolean);
    const record = this.userSoundState;
    if (paths.length === 0 || !record) return;
    this.localSoundActionInFlight = true;
    try {
      const folder = await this.deps.soundFolder();
      const added: LocalSound[] = [];
      for (const path of paths) {
        const meta = await this.deps.fileMetadata(path);
        const bytes = await this.deps.readBytes(path);
        const fileName = str(meta?.file_name) || path.replace(/\\/g, '/').split('/').pop() || 'sound.mp3';
        const localPath = await this.deps.saveBytes(folder, fileName, bytes);
        const size = Number(meta?.size_bytes);
        added.push({
          id: `local-sound-${randomSuffix()}`,
          name: displayNameOfFile(fileName),
          fileName,
          localPath: String(localPath),
          mimeType: 'audio/mpeg',
          sizeBytes: Number.isFinite(size) ? size : 0,
          createdAt: new Date().toISOString(),
        });
      }
      const current = this.userSoundState ?? record;
      await this.save({ ...current, localSounds: [...current.localSounds, ...added] });
      this.libraryOpen = true;
    } catch (error) {
      this.deps.log.error('Не удалось импортировать локальные звуки:', error);
      this.customizationError = 'Не удалось импортировать локальные звуки.';
    } finally {
      this.localSoundActionInFlight = false;
    }
  }

  startRenameLocalSound(sound: LocalSound): void {
    this.renamingLocalSoundId = sound.id;
    this.renamingLocalSoundValue = sound.name;
  }

  cancelRenameLocalSound(): void {
    this.renamingLocalSoundId = '';
    this.renamingLocalSoundValue = '';
  }

  async applyRenameLocalSound(id: string): Promise<void> {
    const name = this.renamingLocalSoundValue.trim();
    const r = this.userSoundState;
    if (!name || !r) return;
    await this.save({ ...r, localSounds: r.localSounds.map((s) => (s.id === id ? { ...s, name } : s)) });
    this.cancelRenameLocalSound();
  }

  async deleteLocalSound(id: string): Promise<void> {
    const r = this.userSoundState;
    const sound = r?.localSounds.find((s) => s.id === id);
    if (!r || !sound) return;
    if (!(await this.deps.confirm(`Удалить локальный звук "${sound.name}"?`))) return;
    const now = new Date().toISOString();
    const presets = r.presets.map((p) => ({
      ...p,
      updatedAt: now,
      bindings: p.bindings.map((b) => (b.mode === 'local' && str(b.localSoundId) === id ? systemBinding(b.eventKey, null) : b)),
    }));
    await this.save({ ...r, presets, localSounds: r.localSounds.filter((s) => s.id !== id) });
  }

  stopLocalSoundPreview(): void {
    this.preview.stop();
  }

  toggleLocalSoundPreview(sound: LocalSound): Promise<void> {
    return this.preview.toggle(sound);
  }
}
