// The sounds page's customization record and the preset choice: the service's runtime profile,
// the member's record loaded and saved, which preset is active and which is chosen, and the
// choice's debug lines.
import type { SoundCustomization, SoundPreset } from '../customization';
import { soundUrl } from '../soundEvents';
import { defaultCustomizationDeps, type CustomizationDeps } from './customizationDeps';
import {
  activeRefOf,
  buildRuntimeView,
  emptyRuntimeView,
  presetRefId,
  presetRefKind,
  serverPresetIdOf,
  str,
  type PresetKind,
  type RuntimeView,
} from './presetRuntime';

export class PresetChoice {
  runtime = $state<RuntimeView>(emptyRuntimeView());
  userSoundState = $state<SoundCustomization | null>(null);
  activeUserPresetId = $state('');
  activeRef = $state('');
  selectedPresetRef = $state('');
  customizationLoading = $state(false);
  customizationSaving = $state(false);
  customizationError = $state('');
  customizationSuccess = $state('');
  localSoundMissingIds = $state<Set<string>>(new Set());

  readonly deps: CustomizationDeps;
  private lastSnapshot = '';

  constructor(deps: Partial<CustomizationDeps> = {}) {
    this.deps = { ...defaultCustomizationDeps(), ...deps };
  }

  get activePresetKind(): PresetKind {
    return presetRefKind(this.activeRef);
  }
  get selectedPresetKind(): PresetKind {
    return presetRefKind(this.selectedPresetRef || this.activeRef);
  }
  get hasPendingPresetSelectionState(): boolean {
    return this.selectedPresetRef !== '' && this.selectedPresetRef !== this.activeRef;
  }
  get applyPresetButtonDisabled(): boolean {
    return !this.hasPendingPresetSelectionState || this.customizationSaving;
  }
  get scope(): string {
    return this.userSoundState?.activePresetScope || 'local';
  }
  get activeServerPresetId(): string {
    return this.userSoundState && this.scope === 'server' ? serverPresetIdOf(this.userSoundState, this.runtime) : '';
  }
  get activePersonalPreset(): SoundPreset | null {
    const r = this.userSoundState;
    if (!r || this.scope !== 'local') return null;
    return r.presets.find((p) => p.id === this.activeUserPresetId) ?? r.presets[0] ?? null;
  }
  get activeServerPresetName(): string {
    const id = this.activeServerPresetId;
    return (id && this.runtime.presets.find((p) => p.id === id)?.name.trim()) || this.runtime.defaultPresetName;
  }

  private debug(stage: string, extra: Record<string, unknown> = {}): void {
    const r = this.userSoundState;
    this.deps.log.log(
      '[sound-preset-debug-json]',
      JSON.stringify({
        stage,
        selectedPresetRef: this.selectedPresetRef,
        activePresetRef: this.activeRef,
        selectedKind: this.selectedPresetKind,
        activeKind: this.activePresetKind,
        hasPending: this.hasPendingPresetSelectionState,
        activePresetScope: r?.activePresetScope ?? null,
        activePresetId: r?.activePresetId ?? null,
        activeServerPresetId: r?.activeServerPresetId ?? null,
        applyButtonDisabled: this.applyPresetButtonDisabled,
        customizationSaving: this.customizationSaving,
        ...extra,
      }),
    );
  }

  /** Counts the records taken: a load answered after a newer one was taken keeps that one. */
  private recordsTaken = 0;

  private takeRecord(record: SoundCustomization | null): void {
    this.recordsTaken++;
    this.userSoundState = record;
    this.activeUserPresetId = record ? record.activePresetId || record.presets[0]?.id || '' : '';
    this.activeRef = activeRefOf(record, this.runtime);
    this.selectedPresetRef = this.activeRef;
  }

  async refreshRuntime(): Promise<void> {
    const token = this.deps.token();
    if (!token) return;
    try {
      const response = await this.deps.fetch(soundUrl('/api/sounds/runtime-profile', this.deps.origin()), { headers: { Authorization: `Bearer ${token}` } });
      if (response.status < 200 || response.status > 299) throw new Error(`Runtime profile fetch failed: ${response.status}`);
      this.runtime = buildRuntimeView(await response.json());
      if (this.userSoundState) {
        this.activeRef = activeRefOf(this.userSoundState, this.runtime);
        this.selectedPresetRef = this.activeRef;
        this.debug('runtime-refresh-sync-from-existing-user-state', { runtimePresetCount: this.runtime.presets.length, runtimeSoundAssetsCount: this.runtime.assets.length });
      }
    } catch (error) {
      this.deps.log.error('Не удалось загрузить runtime-профиль звуков:', error);
      this.runtime = emptyRuntimeView();
      this.debug('runtime-refresh-error', { error: String((error as Error)?.message ?? error) });
    }
  }

  async load(): Promise<void> {
    this.customizationLoading = true;
    this.customizationError = '';
    this.customizationSuccess = '';
    try {
      const taken = this.recordsTaken;
      await this.refreshRuntime();
      const record = await this.deps.load();
      // A load again (the tab opened while the window's start still loads) can answer after the
      // member chose a preset: what was read before that choice must not put it back.
      if (this.recordsTaken !== taken && this.userSoundState) return this.debug('customization-load-stale');
      this.takeRecord(record);
      this.debug('customization-load-finish', { presetsCount: record.presets.length, localSoundsCount: record.localSounds.length });
      await this.checkMissingFiles();
    } catch (error) {
      this.deps.log.error('Не удалось загрузить пользовательскую кастомизацию звука:', error);
      this.customizationError = 'Не удалось загрузить пользовательскую кастомизацию звука.';
      this.takeRecord(null);
      this.debug('customization-load-error', { error: String((error as Error)?.message ?? error) });
    } finally {
      this.customizationLoading = false;
    }
  }

  /** Saves the record; answers whether it was written. */
  async save(record: SoundCustomization): Promise<boolean> {
    this.customizationSaving = true;
    this.customizationError = '';
    this.customizationSuccess = '';
    try {
      const saved = await this.deps.save({ ...record, activePresetId: record.activePresetId || record.presets[0]?.id || '', updatedAt: new Date().toISOString() });
      this.takeRecord(saved);
      this.customizationSuccess = 'Локальные звуковые настройки сохранены.';
      await this.checkMissingFiles();
      return true;
    } catch (error) {
      this.deps.log.error('Не удалось сохранить пользовательские настройки звука:', error);
      this.customizationError = 'Не удалось сохранить пользовательские звуковые настройки.';
      return false;
    } finally {
      this.customizationSaving = false;
    }
  }

  async checkMissingFiles(): Promise<void> {
    const r = this.userSoundState;
    const missing = new Set<string>();
    if (r) {
      const ids = r.presets.flatMap((p) => p.bindings.filter((b) => b.mode === 'local').map((b) => str(b.localSoundId)));
      for (const id of new Set(ids.filter(Boolean))) {
        const sound = r.localSounds.find((s) => s.id === id);
        if (!sound) {
          missing.add(id);
          continue;
        }
        try {
          await this.deps.fileMetadata(sound.localPath);
        } catch {
          missing.add(id);
        }
      }
    }
    this.localSoundMissingIds = missing;
  }

  selectPresetRef(ref: string): void {
    const previous = this.selectedPresetRef;
    this.selectedPresetRef = ref.trim();
    this.debug('select-change', { previousPresetRef: previous, nextPresetRef: this.selectedPresetRef });
  }

  async applySelectedPreset(): Promise<void> {
    this.debug('apply-button-click');
    if (!this.selectedPresetRef) {
      this.debug('apply-button-abort-empty-selected');
      return;
    }
    await this.applyPresetRef(this.selectedPresetRef);
  }

  async applyPresetRef(rawRef: string): Promise<void> {
    const ref = rawRef.trim();
    const record = this.userSoundState;
    if (!record) return this.debug('apply-abort-no-user-state', { requestedPresetRef: ref });
    if (!ref) return this.debug('apply-abort-empty-ref', { requestedPresetRef: ref });
    this.debug('apply-start', { requestedPresetRef: ref });
    if (ref === this.activeRef) {
      this.selectedPresetRef = this.activeRef;
      return this.debug('apply-skip-already-active', { requestedPresetRef: ref });
    }
    const kind = presetRefKind(ref);
    const id = presetRefId(ref);
    const next: SoundCustomization = { ...record, updatedAt: new Date().toISOString() };
    if (kind === 'mute') next.activePresetScope = 'mute';
    else if (kind === 'server') {
      if (!this.runtime.presets.some((p) => p.id === id)) {
        return this.debug('apply-abort-invalid-server-preset', { requestedPresetRef: ref, parsedServerPresetId: id, availableServerPresetIds: this.runtime.presets.map((p) => p.id) });
      }
      next.activePresetScope = 'server';
      next.activeServerPresetId = id;
    } else {
      if (!record.presets.some((p) => p.id === id)) {
        return this.debug('apply-abort-invalid-local-preset', { requestedPresetRef: ref, parsedLocalPresetId: id, availableLocalPresetIds: record.presets.map((p) => p.id) });
      }
      next.activePresetScope = 'local';
      next.activePresetId = id;
    }
    const before = record;
    this.takeRecord(next);
    this.debug('apply-before-save', { resolvedActivePresetRef: this.activeRef });
    // A failed save puts back the stored choice instead of showing an unsaved one as active.
    if (!(await this.save(next))) this.takeRecord(before);
    this.debug('apply-finish', { resolvedActivePresetRef: this.activeRef });
  }

  /** The "snapshot" record, written whenever the preset choice's state changes (reads that state). */
  writeSnapshot(): void {
    const r = this.userSoundState;
    const key = JSON.stringify([this.selectedPresetRef, this.activeRef, this.selectedPresetKind, this.activePresetKind, this.hasPendingPresetSelectionState, this.customizationSaving, r?.activePresetScope ?? null]);
    if (key === this.lastSnapshot) return;
    this.lastSnapshot = key;
    this.debug('snapshot');
  }
}
