// The contacts panel (place, list settings, 10 s reload while open, favourites, own notice) and
// the personal alarms dialog.
import { apiGet, apiPut } from '../api';
import type { FeatureContext } from '../notices/host';
import {
  CONTACTS_PLACE_KEY,
  ROW_SIZE_KEY,
  SORT_DIRECTION_KEY,
  SORT_MODE_KEY,
  clampContactsPlace,
  normalizeContact,
  readStoredPlace,
  type Contact,
  type RowSize,
  type SortDirection,
  type SortMode,
} from './contacts';
import { alarmFormError, readSelfAlarms, saveSelfAlarm, writeSelfAlarms, type AlarmStore, type SelfAlarm } from './selfAlarms';

export const RELOAD_MS = 10_000;
export const NOTICE_MAX = 100;

export interface KeyStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
}

export const localKeys: KeyStore = {
  get: (key) => {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set: (key, value) => {
    try {
      localStorage.setItem(key, value);
    } catch {
      /* storage refused: the setting lives for this opening only */
    }
  },
};

const SORT_MODES: readonly SortMode[] = ['registered', 'online', 'role'];
const DIRECTIONS: readonly SortDirection[] = ['desc', 'asc'];
const ROW_SIZES: readonly RowSize[] = ['small', 'medium', 'large'];
const pick = <T extends string>(allowed: readonly T[], value: string | null, fallback: T): T => (allowed.includes(value as T) ? (value as T) : fallback);

export class ContactsPanel {
  open = $state(false);
  place = $state({ x: 310, y: 120 });
  contacts = $state.raw<Contact[]>([]);
  loading = $state(false);
  error = $state('');
  sortMode = $state<SortMode>('registered');
  sortDirection = $state<SortDirection>('desc');
  rowSize = $state<RowSize>('medium');
  favouritesOnly = $state(false);
  noticeEditor = $state<{ text: string; saving: boolean } | null>(null);
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly ctx: FeatureContext,
    private readonly keys: KeyStore = localKeys,
  ) {}

  toggle(win: { width: number; height: number }): void {
    if (this.open) return this.close();
    const stored = readStoredPlace(this.keys.get(CONTACTS_PLACE_KEY));
    const at = stored ?? { x: 310, y: 120 };
    this.place = clampContactsPlace(at.x, at.y, win);
    this.sortMode = pick(SORT_MODES, this.keys.get(SORT_MODE_KEY), 'registered');
    this.sortDirection = pick(DIRECTIONS, this.keys.get(SORT_DIRECTION_KEY), 'desc');
    this.rowSize = pick(ROW_SIZES, this.keys.get(ROW_SIZE_KEY), 'medium');
    this.open = true;
    void this.loadContacts(true);
    this.timer = setInterval(() => void this.loadContacts(false), RELOAD_MS);
  }

  close(): void {
    this.open = false;
    this.noticeEditor = null;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  moveTo(x: number, y: number, win: { width: number; height: number }): void {
    this.place = clampContactsPlace(x, y, win);
  }

  storePlace(): void {
    this.keys.set(CONTACTS_PLACE_KEY, JSON.stringify(this.place));
  }

  setSettings(patch: Partial<{ sortMode: SortMode; sortDirection: SortDirection; rowSize: RowSize }>): void {
    if (patch.sortMode) this.sortMode = patch.sortMode;
    if (patch.sortDirection) this.sortDirection = patch.sortDirection;
    if (patch.rowSize) this.rowSize = patch.rowSize;
    this.keys.set(ROW_SIZE_KEY, this.rowSize);
    this.keys.set(SORT_MODE_KEY, this.sortMode);
    this.keys.set(SORT_DIRECTION_KEY, this.sortDirection);
  }

  async loadContacts(withFlag = false): Promise<void> {
    if (withFlag) this.loading = true;
    try {
      const res = await apiGet(this.ctx.api, '/api/contacts');
      if (!res.ok) throw new Error(`contacts:${res.status}`);
      if (!this.open) return;
      this.contacts = (Array.isArray(res.body) ? res.body : []).map(normalizeContact).filter((c): c is Contact => c !== null);
      this.error = '';
    } catch (error) {
      this.ctx.log.error('Не удалось загрузить контакты:', error);
      this.error = 'Не удалось загрузить контакты';
    } finally {
      if (withFlag) this.loading = false;
    }
  }

  async setContactFavorite(contact: Contact): Promise<void> {
    if (contact.is_current_user || contact.id === this.ctx.ownUserId()) return;
    const next = !contact.is_favorite;
    const flip = (value: boolean) => (this.contacts = this.contacts.map((c) => (c.id === contact.id ? { ...c, is_favorite: value } : c)));
    flip(next);
    try {
      const res = await apiPut(this.ctx.api, `/api/contacts/${encodeURIComponent(contact.id)}/favorite`, { favorite: next });
      if (!res.ok) throw new Error(`favorite:${res.status}`);
    } catch (error) {
      flip(contact.is_favorite);
      this.ctx.log.error('Не удалось сохранить избранное:', error);
      this.error = 'Не удалось сохранить избранное';
    }
  }

  startNotice(current: string): void {
    this.noticeEditor = { text: current, saving: false };
  }

  cancelNotice(): void {
    this.noticeEditor = null;
  }

  async saveOwnNotice(): Promise<void> {
    const editor = this.noticeEditor;
    if (!editor || editor.saving) return;
    const notice = editor.text.trim();
    if ([...notice].length > NOTICE_MAX) {
      this.error = 'Личное уведомление не может быть длиннее 100 символов';
      return;
    }
    this.noticeEditor = { ...editor, saving: true };
    try {
      const res = await apiPut(this.ctx.api, '/api/contacts/me/notice', { notice });
      if (!res.ok) throw new Error(`notice:${res.status}`);
      const own = this.ctx.ownUserId();
      this.contacts = this.contacts.map((c) => (c.is_current_user || c.id === own ? { ...c, personal_notice: notice } : c));
      this.noticeEditor = null;
      this.error = '';
    } catch (error) {
      this.ctx.log.error('Не удалось сохранить личное уведомление:', error);
      this.error = 'Не удалось сохранить личное уведомление';
      if (this.noticeEditor) this.noticeEditor = { ...this.noticeEditor, saving: false };
    }
  }
}

export const storageAlarmStore = (keys: KeyStore = localKeys, key = 'cv:self-alarms:v1'): AlarmStore => ({
  read: () => keys.get(key),
  write: (text) => keys.set(key, text),
});

export class SelfAlarmDialog {
  open = $state(false);
  alarms = $state.raw<SelfAlarm[]>([]);
  editingId = $state<string | null>(null);
  time = $state('09:00');
  note = $state('');
  days = $state.raw<number[]>([]);
  error = $state('');

  constructor(private readonly store: AlarmStore = storageAlarmStore()) {}

  show(): void {
    this.alarms = readSelfAlarms(this.store);
    this.resetForm();
    this.open = true;
  }

  close(): void {
    this.open = false;
  }

  /** The checker stored a new list. */
  reloaded(list: SelfAlarm[]): void {
    if (this.open) this.alarms = list;
  }

  resetForm(): void {
    this.editingId = null;
    this.time = '09:00';
    this.note = '';
    this.days = [];
    this.error = '';
  }

  toggleDay(day: number): void {
    this.days = (this.days.includes(day) ? this.days.filter((d) => d !== day) : [...this.days, day]).sort((a, b) => a - b);
  }

  submit(): void {
    const error = alarmFormError(this.time, this.note);
    if (error) {
      this.error = error;
      return;
    }
    const list = saveSelfAlarm(readSelfAlarms(this.store), { id: this.editingId, time: this.time, note: this.note.trim(), repeatWeekdays: this.days, enabled: true });
    this.alarms = writeSelfAlarms(this.store, list);
    this.resetForm();
  }

  edit(alarm: SelfAlarm): void {
    this.editingId = alarm.id;
    this.time = alarm.time;
    this.note = alarm.note;
    this.days = [...alarm.repeatWeekdays];
    this.error = '';
  }

  setSelfAlarmEnabled(id: string, enabled: boolean): void {
    const now = new Date().toISOString();
    this.alarms = writeSelfAlarms(this.store, readSelfAlarms(this.store).map((a) => (a.id === id ? { ...a, enabled, updatedAt: now } : a)));
  }

  deleteSelfAlarm(id: string): void {
    this.alarms = writeSelfAlarms(this.store, readSelfAlarms(this.store).filter((a) => a.id !== id));
    if (this.editingId === id) this.resetForm();
  }
}
