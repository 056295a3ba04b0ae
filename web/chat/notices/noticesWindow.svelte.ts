// The broadcast notices window: the presets (moderators send, admins keep them), the editor with
// its sound picker and preview.
import { apiBare, apiGet, apiPost, apiPut, answerText } from '../api';
import { mayManageNoticePresets, mayUseBroadcastNotices } from '../roomPermissions';
import type { FeatureContext } from './host';
import {
  movePreset,
  normalizePreset,
  normalizePresetList,
  normalizeSound,
  presetBody,
  soundFetchPlan,
  type BroadcastNoticePreset,
  type LibrarySound,
} from './presets';

export const NOTICES_WINDOW = Object.freeze({ width: 630, height: 780, margin: 12 });

export function clampNoticesPlace(x: number, y: number, win: { width: number; height: number }) {
  const m = NOTICES_WINDOW.margin;
  return {
    x: Math.round(Math.max(m, Math.min(x, win.width - NOTICES_WINDOW.width - m))),
    y: Math.round(Math.max(m, Math.min(y, win.height - NOTICES_WINDOW.height - m))),
  };
}

/** First place: at the button (right edges aligned, 8 px below), else near the top right. */
export function firstNoticesPlace(button: DOMRect | null, win: { width: number; height: number }) {
  const x = button ? button.right - NOTICES_WINDOW.width : win.width - 84 - NOTICES_WINDOW.width;
  const y = button ? button.bottom + 8 : 84;
  return clampNoticesPlace(x, y, win);
}

export interface NoticesOptions {
  fetch?: typeof fetch;
  /** Plays a fetched sound; answers the player to stop it. */
  createAudio?: (url: string) => HTMLAudioElement;
  closeOthers?: () => void;
}

export class NoticesWindow {
  open = $state(false);
  place = $state<{ x: number; y: number } | null>(null);
  presets = $state.raw<BroadcastNoticePreset[]>([]);
  loading = $state(false);
  loadedOnce = false;
  sendingId = $state<number | string | null>(null);
  targetsId = $state<number | string | null>(null);
  editor = $state<{ id: number | string | null; title: string; content: string; soundKey: number | string | null } | null>(null);
  pickerOpen = $state(false);
  sounds = $state.raw<LibrarySound[]>([]);
  soundsLoading = $state(false);
  previewId = $state<number | string | null>(null);
  previewLoadingId = $state<number | string | null>(null);
  private player: HTMLAudioElement | null = null;
  private playerUrl: string | null = null;

  constructor(
    private readonly ctx: FeatureContext,
    private readonly options: NoticesOptions = {},
  ) {}

  get mayUse() {
    return mayUseBroadcastNotices(this.ctx.role());
  }
  get mayManage() {
    return mayManageNoticePresets(this.ctx.role());
  }

  async loadBroadcastPresets(force = false): Promise<void> {
    const log = this.ctx.log;
    if (!this.ctx.api.token() || !this.mayUse || this.loading) return;
    if (!force && this.loadedOnce) return;
    this.loading = true;
    try {
      const res = await apiGet(this.ctx.api, '/api/chat/broadcast-notice-presets');
      if (!res.ok) {
        log.error('❌ Не удалось загрузить заготовки широких уведомлений:', res.status);
        return;
      }
      this.presets = normalizePresetList(res.body);
      this.loadedOnce = true;
      const has = (id: unknown) => this.presets.some((p) => p.id === id);
      if (this.targetsId !== null && !has(this.targetsId)) this.targetsId = null;
      if (this.editor && this.editor.id !== null && !has(this.editor.id)) this.closeEditor();
    } catch (error) {
      log.error('❌ Ошибка загрузки заготовок широких уведомлений:', error);
    } finally {
      this.loading = false;
    }
  }

  toggle(button: DOMRect | null, win: { width: number; height: number }): void {
    if (this.open) return this.close();
    this.options.closeOthers?.();
    this.place = this.place ? clampNoticesPlace(this.place.x, this.place.y, win) : firstNoticesPlace(button, win);
    this.open = true;
    void this.loadBroadcastPresets(true);
  }

  close(): void {
    this.open = false;
    this.closeEditor();
    this.targetsId = null;
  }

  refit(win: { width: number; height: number }): void {
    if (this.place) this.place = clampNoticesPlace(this.place.x, this.place.y, win);
  }

  moveTo(x: number, y: number, win: { width: number; height: number }): void {
    this.place = clampNoticesPlace(x, y, win);
  }

  async sendBroadcastPreset(id: number | string): Promise<void> {
    if (!this.mayUse) return;
    this.sendingId = id;
    try {
      const res = await apiBare(this.ctx.api, 'POST', `/api/chat/broadcast-notice-presets/${encodeURIComponent(String(id))}/send`);
      if (!res.ok) this.ctx.log.error('❌ Не удалось отправить широкое уведомление:', res.status);
    } catch (error) {
      this.ctx.log.error('❌ Ошибка отправки широкого уведомления:', error);
    } finally {
      if (this.sendingId === id) this.sendingId = null;
    }
  }

  async move(id: number | string, step: -1 | 1): Promise<void> {
    if (!this.mayManage) return;
    const next = movePreset(this.presets, id, step);
    if (!next) return;
    this.presets = next;
    try {
      const res = await apiPut(this.ctx.api, '/api/chat/broadcast-notice-presets/reorder', { ordered_ids: next.map((p) => p.id) });
      if (!res.ok) {
        this.ctx.log.error('❌ Не удалось обновить порядок заготовок широких уведомлений:', res.status);
        await this.loadBroadcastPresets(true);
      }
    } catch (error) {
      this.ctx.log.error('❌ Ошибка обновления порядка заготовок широких уведомлений:', error);
      await this.loadBroadcastPresets(true);
    }
  }

  async remove(id: number | string): Promise<void> {
    if (!this.mayManage) return;
    try {
      const res = await apiBare(this.ctx.api, 'DELETE', `/api/chat/broadcast-notice-presets/${encodeURIComponent(String(id))}`);
      if (!res.ok) {
        this.ctx.log.error('❌ Не удалось удалить заготовку широкого уведомления:', res.status);
        return;
      }
      if (this.targetsId === id) this.targetsId = null;
      if (this.editor?.id === id) this.closeEditor();
      await this.loadBroadcastPresets(true);
    } catch (error) {
      this.ctx.log.error('❌ Ошибка удаления заготовки широкого уведомления:', error);
    }
  }

  toggleTargets(id: number | string): void {
    this.targetsId = this.targetsId === id ? null : id;
  }

  /** Folders that hold active text chats, with those chats. */
  targetGroups(): Array<{ folder: { id: number; name: string }; chats: Array<{ id: number; name: string }> }> {
    const elements = this.ctx.elements().filter((e) => e.element_type === 'text_chat' && e.is_active !== false);
    return this.ctx
      .rooms()
      .filter((r) => r.is_folder)
      .map((folder) => ({ folder: { id: folder.id, name: folder.name }, chats: elements.filter((e) => e.room_id === folder.id).map((e) => ({ id: e.id, name: e.name })) }))
      .filter((g) => g.chats.length > 0);
  }

  async toggleTarget(preset: BroadcastNoticePreset, elementId: number): Promise<void> {
    if (!this.mayManage) return;
    const targets = preset.targetElementIds.includes(elementId) ? preset.targetElementIds.filter((x) => x !== elementId) : [...preset.targetElementIds, elementId];
    const body = presetBody({ title: preset.title, content: preset.content, targets, soundKey: preset.soundKey });
    try {
      const res = await apiPut(this.ctx.api, `/api/chat/broadcast-notice-presets/${encodeURIComponent(String(preset.id))}`, body);
      if (!res.ok) {
        this.ctx.log.error('❌ Не удалось обновить цели заготовки широкого уведомления:', res.status);
        return;
      }
      const updated = normalizePreset(res.body);
      if (updated) this.presets = this.presets.map((p) => (p.id === preset.id ? updated : p));
    } catch (error) {
      this.ctx.log.error('❌ Ошибка обновления целей заготовки широкого уведомления:', error);
    }
  }

  // ---- editor ----

  openEditor(preset: BroadcastNoticePreset | null): void {
    if (!this.mayManage) return;
    this.stopPreview();
    this.pickerOpen = false;
    this.editor = preset
      ? { id: preset.id, title: preset.title, content: preset.content, soundKey: preset.soundKey }
      : { id: null, title: '', content: '', soundKey: null };
    if (this.sounds.length === 0) void this.loadSounds();
  }

  closeEditor(): void {
    this.stopPreview();
    this.pickerOpen = false;
    this.editor = null;
  }

  togglePicker(): void {
    if (this.pickerOpen) this.stopPreview();
    this.pickerOpen = !this.pickerOpen;
  }

  chooseSound(id: number | string | null): void {
    if (!this.editor) return;
    this.editor = { ...this.editor, soundKey: id };
    this.pickerOpen = false;
    this.stopPreview();
  }

  chosenSoundLabel(): string {
    const key = this.editor?.soundKey ?? null;
    if (key === null || key === '') return 'Звук не выбран';
    const sound = this.sounds.find((s) => String(s.id) === String(key));
    return sound ? sound.original_name.trim() || sound.file_name : 'Выбранный звук недоступен';
  }

  canSave(): boolean {
    return !!this.editor && this.editor.title.trim() !== '' && this.editor.content.trim() !== '';
  }

  async saveEditor(): Promise<void> {
    const editor = this.editor;
    if (!editor || !this.mayManage) return;
    const existing = editor.id === null ? null : this.presets.find((p) => p.id === editor.id) ?? null;
    const body = presetBody({ title: editor.title, content: editor.content, targets: existing?.targetElementIds ?? [], soundKey: editor.soundKey });
    if (body.title === '' || body.content === '') return;
    try {
      const res =
        editor.id === null
          ? await apiPost(this.ctx.api, '/api/chat/broadcast-notice-presets', body)
          : await apiPut(this.ctx.api, `/api/chat/broadcast-notice-presets/${encodeURIComponent(String(editor.id))}`, body);
      if (!res.ok) {
        this.ctx.log.error('❌ Не удалось сохранить заготовку широкого уведомления:', res.status);
        return;
      }
      this.closeEditor();
      await this.loadBroadcastPresets(true);
    } catch (error) {
      this.ctx.log.error('❌ Ошибка сохранения заготовки широкого уведомления:', error);
    }
  }

  async loadSounds(force = false): Promise<void> {
    if (!this.mayManage || this.soundsLoading || (!force && this.sounds.length > 0)) return;
    this.soundsLoading = true;
    try {
      const res = await apiGet(this.ctx.api, '/api/admin/sounds');
      if (!res.ok) throw new Error(answerText(res) || `Не удалось загрузить библиотеку звуков (${res.status}).`);
      const origin = this.ctx.api.origin();
      this.sounds = (Array.isArray(res.body) ? res.body : []).map((s) => normalizeSound(s, origin)).filter((s): s is LibrarySound => s !== null);
    } catch (error) {
      this.ctx.log.error('❌ Не удалось загрузить библиотеку звуков для широких уведомлений:', error);
    } finally {
      this.soundsLoading = false;
    }
  }

  async preview(sound: LibrarySound): Promise<void> {
    if (this.previewId !== null && String(this.previewId) === String(sound.id)) return this.stopPreview();
    this.stopPreview();
    this.previewLoadingId = sound.id;
    let player: HTMLAudioElement | null = null;
    try {
      const plan = soundFetchPlan(sound.file_url, this.ctx.api.origin(), this.ctx.api.token());
      if (!plan) throw new Error('Не удалось открыть звук (адрес не поддерживается).');
      const res = await (this.options.fetch ?? fetch)(plan.url, { headers: plan.headers });
      if (!res.ok) throw new Error(`Не удалось открыть звук (${res.status}).`);
      const blob = await res.blob();
      if (this.previewLoadingId !== sound.id) return;
      const url = URL.createObjectURL(blob);
      const audio = (this.options.createAudio ?? ((u: string) => new Audio(u)))(url);
      player = audio;
      this.player = audio;
      this.playerUrl = url;
      audio.addEventListener('ended', () => {
        if (this.player === audio) this.stopPreview();
      });
      this.previewLoadingId = null;
      this.previewId = sound.id;
      await audio.play();
    } catch (error) {
      // A preview stopped by the member (another sound, a choice, the editor closed) is no failure.
      if (player !== null && this.player !== player) return;
      this.ctx.log.error('❌ Не удалось воспроизвести звук широкого уведомления:', error);
      this.stopPreview();
    }
  }

  stopPreview(): void {
    try {
      this.player?.pause();
    } catch {
      /* already gone */
    }
    if (this.playerUrl) URL.revokeObjectURL(this.playerUrl);
    this.player = null;
    this.playerUrl = null;
    this.previewId = null;
    this.previewLoadingId = null;
  }
}
