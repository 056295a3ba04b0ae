// Personal notifications (replies and mentions) and the info banner of the open element.
import { apiBare, apiGet, apiPut } from '../api';
import { mayEditInfoBanner } from '../roomPermissions';
import type { FeatureContext } from './host';
import { cutChars } from './presets';
import { normalizeNotification, type PersonalNotification } from './texts';

export const BANNER_MAX = 400;
const JUMP_DELAY_MS = 120;

export class PersonalNotifications {
  open = $state(false);
  list = $state.raw<PersonalNotification[]>([]);
  count = $state(0);
  loading = $state(false);
  /** Rises with every change of the counter or the list, so that an answer older than it is dropped. */
  private version = 0;

  constructor(
    private readonly ctx: FeatureContext,
    private readonly closeOthers: () => void = () => {},
  ) {}

  async loadNotifications(limit = 40): Promise<void> {
    if (!this.ctx.api.token()) return;
    this.loading = true;
    const version = ++this.version;
    try {
      const res = await apiGet(this.ctx.api, `/api/notifications?limit=${limit}`);
      if (!res.ok || version !== this.version) return;
      const body = (res.body ?? {}) as Record<string, unknown>;
      const raw = Array.isArray(body.notifications) ? body.notifications : [];
      this.list = raw.map(normalizeNotification).filter((n): n is PersonalNotification => n !== null && !n.is_read);
      this.count = typeof body.unread_count === 'number' && Number.isFinite(body.unread_count) ? Math.max(0, body.unread_count) : 0;
    } catch (error) {
      this.ctx.log.warn('⚠️ Не удалось загрузить уведомления:', error);
    } finally {
      this.loading = false;
    }
  }

  setCount(n: number): void {
    this.version++;
    this.count = Math.max(0, n);
  }

  toggle(): void {
    if (this.open) {
      this.open = false;
      return;
    }
    this.closeOthers();
    this.open = true;
    void this.loadNotifications();
  }

  close(): void {
    this.open = false;
  }

  async markNotificationRead(id: number | string): Promise<void> {
    try {
      const res = await apiBare(this.ctx.api, 'POST', `/api/notifications/${encodeURIComponent(String(id))}/read`);
      if (!res.ok) return;
      this.version++;
      const had = this.list.some((n) => n.id === id);
      this.list = this.list.filter((n) => n.id !== id);
      if (had || this.count > 0) this.count = Math.max(0, this.count - 1);
    } catch (error) {
      this.ctx.log.warn('⚠️ Не удалось отметить уведомление как прочитанное:', error);
    }
  }

  async markAllNotificationsRead(): Promise<void> {
    try {
      const res = await apiBare(this.ctx.api, 'POST', '/api/notifications/read-all');
      if (!res.ok) return;
      this.version++;
      this.count = 0;
      this.list = [];
      this.open = false;
    } catch (error) {
      this.ctx.log.warn('⚠️ Не удалось очистить уведомления:', error);
    }
  }

  async openNotification(n: PersonalNotification, wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): Promise<void> {
    if (!n.is_read) void this.markNotificationRead(n.id);
    this.open = false;
    const element = n.element_id === null ? undefined : this.ctx.elements().find((e) => e.id === n.element_id);
    if (element && this.ctx.current()?.id !== element.id) {
      await this.ctx.selectElement(element);
      await wait(JUMP_DELAY_MS);
    }
    if (n.message_id !== null) await this.ctx.jumpToMessage(n.message_id);
  }
}

export class InfoBanner {
  text = $state('');
  author = $state('');
  updatedAt = $state<string | null>(null);
  loading = $state(false);
  editing = $state(false);
  saving = $state(false);
  editText = $state('');
  private generation = 0;

  constructor(private readonly ctx: FeatureContext) {}

  mayEdit(): boolean {
    return mayEditInfoBanner(this.ctx.current(), this.ctx.role());
  }

  clearInfoBanner(): void {
    this.generation++;
    this.text = '';
    this.author = '';
    this.updatedAt = null;
    this.editing = false;
    this.saving = false;
    this.editText = '';
    this.loading = false;
  }

  async loadInfoBanner(elementId: number): Promise<void> {
    if (!this.ctx.api.token()) return this.clearInfoBanner();
    const generation = ++this.generation;
    this.loading = true;
    this.editing = false;
    this.editText = '';
    try {
      const res = await apiGet(this.ctx.api, `/api/elements/${elementId}/info-banner`);
      if (generation !== this.generation) return;
      if (res.status === 404) {
        this.ctx.log.warn('⚠️ Сервер не поддерживает инфо-зону чата (нужен перезапуск/обновление сервера).');
        return this.clearInfoBanner();
      }
      if (!res.ok) {
        this.ctx.log.warn('⚠️ Не удалось загрузить инфо-зону чата:', res.status);
        return this.clearInfoBanner();
      }
      this.apply(res.body, '');
    } catch (error) {
      if (generation !== this.generation) return;
      this.ctx.log.warn('⚠️ Ошибка загрузки инфо-зоны чата:', error);
      this.clearInfoBanner();
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  private apply(raw: unknown, fallback: string): void {
    const b = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    this.text = typeof b.text === 'string' ? b.text : fallback;
    this.author = typeof b.author_full_name === 'string' ? b.author_full_name : '';
    this.updatedAt = typeof b.updated_at === 'string' ? b.updated_at : null;
  }

  startEdit(): void {
    if (!this.mayEdit()) return;
    this.editing = true;
    this.editText = this.text;
  }

  cancelEdit(): void {
    this.editing = false;
    this.editText = '';
  }

  async saveInfoBanner(): Promise<void> {
    const current = this.ctx.current();
    if (!current || !this.mayEdit() || this.saving) return;
    const text = cutChars(this.editText, BANNER_MAX);
    this.saving = true;
    try {
      const res = await apiPut(this.ctx.api, `/api/elements/${current.id}/info-banner`, { text });
      if (!res.ok) {
        this.ctx.dialogs.alert(`Ошибка сохранения инфо-зоны: ${res.status}`);
        return;
      }
      this.apply(res.body, text);
      this.editing = false;
      this.editText = '';
    } catch (error) {
      this.ctx.dialogs.alert(`Ошибка сохранения инфо-зоны: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      this.saving = false;
    }
  }
}
