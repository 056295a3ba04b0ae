// How a profile's members are turned into texts: shared by the passport card, the public
// profile page and the settings profile page.
import type { ResponsibleRoom, UserProfile } from './userProfile';

type P = Partial<UserProfile>;

const blank = (v: unknown) => v === undefined || v === null || String(v).trim() === '';
const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

const ROLE_LABELS: Record<string, string> = {
  novice: 'Новичок',
  member: 'Участник',
  moderator: 'Модератор',
  admin: 'Админ',
  'super-admin': 'Владелец',
};

const ROLE_COLORS: Record<string, string> = {
  novice: '#72767d',
  member: '#43b581',
  moderator: '#faa61a',
  admin: '#e91e63',
  'super-admin': '#9c27b0',
};

export function roleLabel(role: unknown, customTitle?: unknown): string {
  if (typeof customTitle === 'string' && customTitle.trim() !== '') return customTitle;
  return ROLE_LABELS[text(role)] ?? 'Пользователь';
}

export function roleColor(role: unknown): string {
  return ROLE_COLORS[text(role)] ?? '#7289da';
}

/** A service timestamp; one without "T" ("2026-01-02 10:00:00") is read as UTC. */
export function parseProfileTimestamp(value: unknown): Date | null {
  if (blank(value)) return null;
  let s = text(value).trim();
  if (!s.includes('T')) {
    s = s.replace(' ', 'T');
    if (!s.endsWith('Z')) s += 'Z';
  }
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatProfileDate(value: unknown): string {
  const d = parseProfileTimestamp(value);
  if (!d) return 'Не указано';
  return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function registrationCode(value: unknown): string {
  const d = parseProfileTimestamp(value);
  if (!d) return '000000';
  return `${pad2(d.getUTCDate())}${pad2(d.getUTCMonth() + 1)}${pad2(d.getUTCFullYear() % 100)}`;
}

export function formatBirthDate(day: unknown, month: unknown, year: unknown): string {
  if (blank(day) || blank(month)) return 'Не заполнено';
  const dm = `${text(day).padStart(2, '0')}.${text(month).padStart(2, '0')}`;
  return blank(year) ? dm : `${dm}.${text(year)}`;
}

export function birthPlaceLabel(p: P): string {
  return text(p.birth_place_text).trim() || 'Не заполнено';
}

export function mskOffsetFromLabel(label: unknown): string {
  const m = /UTC\s*([+-])(\d{2})(?::?(\d{2}))?/i.exec(text(label));
  if (!m) return '';
  const sign = m[1] === '-' ? -1 : 1;
  const east = sign * (Number(m[2]) * 60 + Number(m[3] ?? 0)) - 180;
  if (east === 0) return 'МСК';
  const abs = Math.abs(east);
  const hours = Math.floor(abs / 60);
  const minutes = abs % 60;
  return `${east < 0 ? '-' : '+'}${hours}${minutes ? `:${pad2(minutes)}` : ''} МСК`;
}

export function timezoneLabel(p: P): string {
  const msk = text(p.timezone_msk).trim();
  if (msk) return msk;
  return mskOffsetFromLabel(p.birth_timezone_label) || 'Не указан';
}

export function browserTimezone(now: Date = new Date()): { iana: string; label: string } {
  let iana = '';
  try {
    iana = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    iana = '';
  }
  const east = -now.getTimezoneOffset();
  const abs = Math.abs(east);
  const label = `UTC${east < 0 ? '-' : '+'}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}${iana ? ` • ${iana}` : ''}`;
  return { iana, label };
}

export function genderLabel(gender: unknown): string {
  return gender === 'male' ? 'Мужской' : gender === 'female' ? 'Женский' : 'Не указан';
}

export function avatarInitial(p: P): string {
  const source = [p.real_name, p.game_nickname, p.username].map((v) => text(v).trim()).find((v) => v !== '');
  return source ? Array.from(source)[0].toUpperCase() : 'Г';
}

export function avatarUrl(origin: string, avatar: unknown, stamp = 0): string {
  if (blank(avatar)) return '';
  return `${origin}${text(avatar)}${stamp ? `?t=${stamp}` : ''}`;
}

export function systemSummary(p: P): string {
  const os = blank(p.os_name) ? 'Не указано' : blank(p.os_version) ? text(p.os_name) : `${text(p.os_name)} ${text(p.os_version)}`;
  const cpu = blank(p.cpu_name) ? 'CPU: не указано' : text(p.cpu_name);
  const ram = Number(p.ram_gb) > 0 ? `${p.ram_gb} GB RAM` : 'RAM: не указано';
  const gpu = blank(p.gpu_name) ? 'GPU: не указано' : text(p.gpu_name);
  return [os, cpu, ram, gpu].join(' | ');
}

export function clientVersionLabel(p: P): string {
  if (blank(p.app_version)) return 'Не указано';
  return Number(p.app_build) > 0 ? `${text(p.app_version)} (build ${p.app_build})` : text(p.app_version);
}

const ROOM_TYPES: Record<string, string> = {
  text_chat: 'Текст',
  voice_chat: 'Голос',
  guide: 'Гайд',
  text_element: 'Текст',
  external_bridge: 'Мост',
};

export function roomTypeLabel(elementType: unknown): string {
  return ROOM_TYPES[text(elementType)] ?? 'Комната';
}

export function responsibleRoomLine(room: ResponsibleRoom): string {
  return `${text(room.room_name)} [${text(room.folder_name)}] (${roomTypeLabel(room.element_type)})`;
}

const QUALITY: Record<string, [string, string]> = {
  excellent: ['Отличное', 'quality-excellent'],
  good: ['Хорошее', 'quality-good'],
  fair: ['Среднее', 'quality-fair'],
  medium: ['Среднее', 'quality-fair'],
  poor: ['Слабое', 'quality-poor'],
  unstable: ['Нестабильное', 'quality-unstable'],
};

export function networkQualityLabel(p: P): string {
  return QUALITY[text(p.network_quality).toLowerCase()]?.[0] ?? 'Не определено';
}

export function networkQualityClass(p: P): string {
  return QUALITY[text(p.network_quality).toLowerCase()]?.[1] ?? '';
}

export function passportCodeField(value: unknown, fallback: string): string {
  const field = text(value).toUpperCase().replace(/[^A-Z0-9]+/g, '<').replace(/^</, '').replace(/<$/, '');
  return field === '' ? fallback : field;
}

export function passportCodeLine1(p: P): string {
  const nick = blank(p.game_nickname) ? p.username : p.game_nickname;
  return `CORVANE<TP<${passportCodeField(p.username, 'USER')}<${passportCodeField(nick, 'PLAYER')}${'<'.repeat(12)}`;
}

export function passportCodeLine2(p: P): string {
  const code = blank(p.guild_passport_code) ? '000000' : p.guild_passport_code;
  const role = blank(p.role) ? 'NOVICE' : p.role;
  return `${registrationCode(p.registered_at)}<${passportCodeField(code, '000000')}<${passportCodeField(role, 'NOVICE')}<KORVEIN${'<'.repeat(6)}`;
}
