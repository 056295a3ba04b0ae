// The panel's role rules: its own 0..4 ladder with labels, the root owner, the own account,
// the callsign shown in the chat and the order of user lists.
import { isAdminRole, isSuperAdmin } from '$shell/roles';

export { isAdminRole, isSuperAdmin };

export const ADMIN_ROLES = Object.freeze(['novice', 'member', 'moderator', 'admin', 'super-admin'] as const);
export type AdminRole = (typeof ADMIN_ROLES)[number];

const LABELS: Record<AdminRole, string> = {
  novice: 'Новичок',
  member: 'Участник',
  moderator: 'Модератор',
  admin: 'Админ',
  'super-admin': 'Владелец',
};

/** 0 for "novice" up to 4 for "super-admin"; -1 for anything else. */
export function roleRank(role: unknown): number {
  return typeof role === 'string' ? ADMIN_ROLES.indexOf(role as AdminRole) : -1;
}

/** A missing role is a novice; a text outside the ladder is "Пользователь". */
export function roleLabel(role: unknown): string {
  if (role === undefined || role === null || role === '') return LABELS.novice;
  return typeof role === 'string' && Object.hasOwn(LABELS, role) ? LABELS[role as AdminRole] : 'Пользователь';
}

export interface AdminUser {
  id: string;
  username: string;
  real_name: string;
  game_nickname: string;
  email: string | null;
  gender: string;
  role: string;
  custom_title: string | null;
  wake_alarm_blocked_permanently: boolean;
  wake_alarm_blocked_until: string | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const textOrNull = (v: unknown): string | null => (v === null || v === undefined ? null : text(v));

/** One list element as the panel reads it; ids become texts. */
export function normalizeAdminUser(raw: unknown): AdminUser | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  return {
    id: text(r.id),
    username: text(r.username),
    real_name: text(r.real_name),
    game_nickname: text(r.game_nickname),
    email: textOrNull(r.email),
    gender: text(r.gender),
    role: text(r.role),
    custom_title: textOrNull(r.custom_title),
    wake_alarm_blocked_permanently: r.wake_alarm_blocked_permanently === true,
    wake_alarm_blocked_until: textOrNull(r.wake_alarm_blocked_until),
  };
}

/** The root owner: the configured user name exactly (case counts) and the owner role. */
export function isRootOwner(user: Pick<AdminUser, 'username' | 'role'> | null | undefined, rootName: string): boolean {
  return !!user && rootName !== '' && user.username === rootName && user.role === 'super-admin';
}

export function isSelf(user: Pick<AdminUser, 'id' | 'username'> | null | undefined, viewerId: string, viewerName: string): boolean {
  if (!user) return false;
  return (viewerId !== '' && user.id === viewerId) || (viewerName !== '' && user.username === viewerName);
}

/** The callsign when it has more than blanks, else the role's label. */
export function displayTitle(user: Pick<AdminUser, 'custom_title' | 'role'>): string {
  const title = (user.custom_title ?? '').trim();
  return title !== '' ? title : roleLabel(user.role);
}

const collator = new Intl.Collator('ru');

/** Root owner first, then higher roles, then user names in the Russian collation. */
export function sortAdminUsers(users: readonly AdminUser[], rootName: string): AdminUser[] {
  return [...users].sort((a, b) => {
    const ra = isRootOwner(a, rootName) ? 1 : 0;
    const rb = isRootOwner(b, rootName) ? 1 : 0;
    if (ra !== rb) return rb - ra;
    const rank = roleRank(b.role) - roleRank(a.role);
    if (rank !== 0) return rank;
    return collator.compare(a.username, b.username);
  });
}

export const GENDER_LABELS: Readonly<Record<string, string>> = Object.freeze({ male: 'Мужской', female: 'Женский' });

export function genderLabel(gender: unknown): string {
  return typeof gender === 'string' && Object.hasOwn(GENDER_LABELS, gender) ? GENDER_LABELS[gender] : 'Не указан';
}

export interface UserPermissions {
  roleChoices: AdminRole[];
  callsign: boolean;
  data: boolean;
  email: boolean;
  remove: boolean;
}

/** What a viewer may change on a target account in the callsigns tab. */
export function userPermissions(
  viewerRole: string,
  target: AdminUser | null,
  viewer: { id: string; username: string },
  rootName: string,
): UserPermissions {
  const none: UserPermissions = { roleChoices: [], callsign: false, data: false, email: false, remove: false };
  if (!target) return none;
  const self = isSelf(target, viewer.id, viewer.username);
  const root = isRootOwner(target, rootName);
  if (viewerRole === 'admin') {
    const below = ['novice', 'member', 'moderator'].includes(target.role);
    return { ...none, roleChoices: below && !self && !root ? ['novice', 'member', 'moderator'] : [] };
  }
  if (viewerRole !== 'super-admin') return none;
  return {
    roleChoices: !self && !root ? ['novice', 'member', 'moderator', 'admin'] : [],
    callsign: !root,
    data: !root,
    email: !self,
    remove: !self && !root,
  };
}
