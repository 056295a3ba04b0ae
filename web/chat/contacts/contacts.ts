// The contacts list: names, lines and the sort orders of the panel.
import { roleLabel } from '../chatMessage';
import { trimmed } from '../ids';

export interface Contact {
  id: string;
  is_current_user: boolean;
  username: string;
  game_nickname: string;
  real_name: string;
  role: string;
  custom_title: string;
  gender: string;
  birth_day: number | null;
  birth_month: number | null;
  birth_year: number | null;
  registered_at: string;
  is_online: boolean;
  last_seen_at: string;
  avatar_url: string;
  is_favorite: boolean;
  personal_notice: string;
}

export type SortMode = 'registered' | 'online' | 'role';
export type SortDirection = 'desc' | 'asc';
export type RowSize = 'small' | 'medium' | 'large';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const intOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : null);

export function normalizeContact(raw: unknown): Contact | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (r.id === undefined || r.id === null) return null;
  return {
    id: String(r.id),
    is_current_user: r.is_current_user === true,
    username: str(r.username),
    game_nickname: str(r.game_nickname),
    real_name: str(r.real_name),
    role: str(r.role) || 'novice',
    custom_title: str(r.custom_title),
    gender: str(r.gender),
    birth_day: intOrNull(r.birth_day),
    birth_month: intOrNull(r.birth_month),
    birth_year: intOrNull(r.birth_year),
    registered_at: str(r.registered_at),
    is_online: r.is_online === true,
    last_seen_at: str(r.last_seen_at),
    avatar_url: str(r.avatar_url),
    is_favorite: r.is_favorite === true,
    personal_notice: str(r.personal_notice),
  };
}

/** Service times: with a "T" as written; else the first space becomes "T" and UTC is assumed. */
export function parseServiceTime(value: string): number | null {
  const text = value.trim();
  if (text === '') return null;
  const iso = text.includes('T') ? text : `${text.replace(' ', 'T')}${text.endsWith('Z') ? '' : 'Z'}`;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
}

export function contactNickname(c: Pick<Contact, 'game_nickname' | 'username'>): string {
  return trimmed(c.game_nickname) || trimmed(c.username) || 'Пользователь';
}

export function contactDisplayName(c: Pick<Contact, 'game_nickname' | 'username' | 'real_name'>): string {
  const real = trimmed(c.real_name);
  return real ? `${real} [${contactNickname(c)}]` : contactNickname(c);
}

export function contactInitial(c: Pick<Contact, 'game_nickname' | 'username' | 'real_name'>): string {
  const first = [...(trimmed(c.real_name) || trimmed(c.game_nickname) || trimmed(c.username) || 'U')][0];
  return first.toUpperCase();
}

export const contactRoleLabel = (c: Pick<Contact, 'role' | 'custom_title'>) => roleLabel(c.role || 'novice', c.custom_title);

export function genderLabel(g: string): string {
  return g === 'male' ? 'Мужской' : g === 'female' ? 'Женский' : 'Не указан';
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function birthDateText(c: Pick<Contact, 'birth_day' | 'birth_month' | 'birth_year'>): string {
  if (!c.birth_day || !c.birth_month) return 'Не заполнено';
  return `${pad2(c.birth_day)}.${pad2(c.birth_month)}${c.birth_year ? `.${c.birth_year}` : ''}`;
}

// One formatter for every row: building one per call costs more than the rest of a row.
const DATE_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric' });
const dateText = (ms: number) => DATE_FORMAT.format(ms);

export function registrationText(c: Pick<Contact, 'registered_at'>): string {
  const ms = parseServiceTime(c.registered_at);
  return ms === null ? 'Регистрация: неизвестно' : `Регистрация: ${dateText(ms)}`;
}

export function onlineText(c: Pick<Contact, 'is_online' | 'last_seen_at'>, now: number): string {
  if (c.is_online) return 'В сети';
  const seen = parseServiceTime(c.last_seen_at);
  if (seen === null) return 'Был(а) в сети: неизвестно';
  if (!Number.isFinite(now) || seen > now) return 'Был(а) в сети недавно';
  const m = Math.floor((now - seen) / 60_000);
  if (m < 1) return 'Был(а) в сети только что';
  if (m < 1440) {
    const h = Math.floor(m / 60);
    const r = m % 60;
    if (h === 0) return `Был(а) в сети ${r} мин назад`;
    if (r === 0) return `Был(а) в сети ${h} ч назад`;
    return `Был(а) в сети ${h} ч ${r} мин назад`;
  }
  const d = new Date(seen);
  return `Был(а) в сети ${dateText(seen)}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const ROLE_LEVEL: Record<string, number> = { novice: 1, member: 2, moderator: 3, admin: 4, 'super-admin': 5 };
const collator = new Intl.Collator('ru');

function sortKey(c: Contact, mode: SortMode): number {
  if (mode === 'online') return c.is_online ? Number.MAX_SAFE_INTEGER : parseServiceTime(c.last_seen_at) ?? 0;
  if (mode === 'role') return ROLE_LEVEL[c.role] ?? 0;
  return parseServiceTime(c.registered_at) ?? 0;
}

/** The own entry first, then the others (only favourites when asked), sorted. */
export function shownContacts(list: readonly Contact[], ownUserId: string, mode: SortMode, direction: SortDirection, favouritesOnly: boolean): Contact[] {
  const isOwn = (c: Contact) => c.is_current_user || (ownUserId !== '' && c.id === ownUserId);
  const own = list.filter(isOwn);
  // Each contact's key and name are read once, not in each of a sort's n·log n comparisons.
  const others = list
    .filter((c) => !isOwn(c) && (!favouritesOnly || c.is_favorite))
    .map((c) => ({ c, key: sortKey(c, mode), name: '' }));
  const d = direction === 'asc' ? 1 : -1;
  const nameOf = (e: { c: Contact; name: string }) => e.name || (e.name = contactDisplayName(e.c));
  others.sort((a, b) => {
    // Both keys can be the largest safe integer: compare, do not subtract into a huge number.
    if (a.key !== b.key) return (a.key < b.key ? -1 : 1) * d;
    return collator.compare(nameOf(a), nameOf(b));
  });
  return [...own, ...others.map((e) => e.c)];
}

export const CONTACTS_PLACE_KEY = 'corvane.contactsCloud.position';
export const ROW_SIZE_KEY = 'corvane.contactsCloud.rowSize';
export const SORT_MODE_KEY = 'corvane.contactsCloud.sortMode';
export const SORT_DIRECTION_KEY = 'corvane.contactsCloud.sortDirection';

export function clampContactsPlace(x: number, y: number, win: { width: number; height: number }) {
  return { x: Math.max(8, Math.min(x, win.width - 360)), y: Math.max(32, Math.min(y, win.height - 260)) };
}

export function readStoredPlace(text: string | null): { x: number; y: number } | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return v && Number.isFinite(v.x) && Number.isFinite(v.y) ? { x: v.x, y: v.y } : null;
  } catch {
    return null;
  }
}
