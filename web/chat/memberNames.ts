// How members are named in the room tree, its tooltips and menus, and how the tree groups them.
import { roleRank } from '$shell/roles';
import { roleLabel } from './chatMessage';
import { trimmed } from './ids';

export interface MemberDigest {
  user_id?: unknown;
  id?: unknown;
  username?: unknown;
  game_nickname?: unknown;
  real_name?: unknown;
  role?: unknown;
  custom_title?: unknown;
}

const nicknameOf = (m: MemberDigest) => trimmed(m.game_nickname) || trimmed(m.username);
const chars = (s: string) => Array.from(s);

export function memberUserId(m: MemberDigest): string {
  const raw = m.user_id ?? m.id;
  return raw === undefined || raw === null ? '' : String(raw).trim();
}

/** "Real [Nick]" when both are set and differ, else whichever is set. */
export function memberFullName(m: MemberDigest): string {
  const real = trimmed(m.real_name);
  const nick = nicknameOf(m);
  if (real && nick && real !== nick) return `${real} [${nick}]`;
  return real || nick || trimmed(m.username) || 'Неизвестный пользователь';
}

export const TREE_LABEL_MAX = 18;

/** The owner's label is the full "Real [Nick]"; everybody else's is the real name cut to 18 characters. */
export function treeLabel(m: MemberDigest): string {
  const real = trimmed(m.real_name);
  const nick = nicknameOf(m);
  if (m.role === 'super-admin') return real ? `${real} [${nick}]` : nick;
  const name = real || nick;
  const list = chars(name);
  return list.length > TREE_LABEL_MAX ? `${list.slice(0, TREE_LABEL_MAX).join('')}...` : name;
}

/** 11 px up to 16 characters, then 0.22 px less per character, never below 9 px. */
/** Long names shrink: the base size up to 16 characters, 0.22 px less for each further one. */
export function nameFontPx(text: string, base: number, min: number): number {
  const length = chars(text.trim()).length;
  if (length <= 16) return base;
  return Math.max(min, Math.round((base - (length - 16) * 0.22) * 10) / 10);
}

export function treeLabelFontPx(label: string): number {
  return nameFontPx(label, 11, 9);
}

/** "Real [Nick] (Role)" or "Nick (Role)"; the custom title is not used in the tree. */
export function treeTooltip(m: MemberDigest): string {
  const real = trimmed(m.real_name);
  const label = roleLabel(m.role);
  return real ? `${real} [${nicknameOf(m)}] (${label})` : `${nicknameOf(m)} (${label})`;
}

export function nameWithRole(m: MemberDigest): string {
  return `${memberFullName(m)} • ${roleLabel(m.role, m.custom_title)}`;
}

/** The member menu's title: real name, else nickname, else user name. */
export function menuTitle(m: MemberDigest): string {
  return trimmed(m.real_name) || trimmed(m.game_nickname) || trimmed(m.username);
}

const ruCollator = new Intl.Collator('ru', { sensitivity: 'base' });

export interface MemberGroup<T extends MemberDigest> {
  role: string;
  rows: T[][];
}

/**
 * Members grouped by role, highest level first (equal levels by role name), sorted by name inside
 * a group, in rows of three; the owner's group in rows of one.
 */
export function groupMembersByRole<T extends MemberDigest>(members: readonly T[]): MemberGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const m of members) {
    const role = typeof m.role === 'string' && m.role !== '' ? m.role : 'novice';
    const list = groups.get(role) ?? [];
    list.push(m);
    groups.set(role, list);
  }
  const sortKey = (m: T) => trimmed(m.real_name) || nicknameOf(m);
  return [...groups.entries()]
    .sort(([a], [b]) => roleRank(b) - roleRank(a) || ruCollator.compare(a, b))
    .map(([role, list]) => {
      const sorted = [...list].sort((x, y) => ruCollator.compare(sortKey(x), sortKey(y)));
      const size = role === 'super-admin' ? 1 : 3;
      const rows: T[][] = [];
      for (let i = 0; i < sorted.length; i += size) rows.push(sorted.slice(i, i + size));
      return { role, rows };
    });
}
