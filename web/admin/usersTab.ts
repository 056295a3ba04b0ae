// The users tab's pure parts: filters, the selection rule and the wake-alarm state.
import { genderLabel, roleLabel, type AdminUser } from './adminRoles';

export interface UserFilters {
  search: string;
  role: string;
  onlineOnly: boolean;
}

export function filterAdminUsers(users: readonly AdminUser[], filters: UserFilters, onlineIds: readonly string[]): AdminUser[] {
  const needle = filters.search.trim().toLowerCase();
  const online = new Set(onlineIds.map(String));
  return users.filter((u) => {
    if (needle) {
      const hay = [u.username, u.real_name, u.game_nickname, u.email ?? '', genderLabel(u.gender), u.custom_title ?? '', roleLabel(u.role)].join(' ').toLowerCase();
      if (!hay.includes(needle)) return false;
    }
    if (filters.role !== 'all' && u.role !== filters.role) return false;
    if (filters.onlineOnly && !online.has(u.id)) return false;
    return true;
  });
}

/** The stored id when listed, else the viewer, else the first user, else none. */
export function chooseSelectedUser(users: readonly AdminUser[], storedId: string, currentUserId: string): string {
  if (storedId && users.some((u) => u.id === storedId)) return storedId;
  if (currentUserId && users.some((u) => u.id === currentUserId)) return currentUserId;
  return users[0]?.id ?? '';
}

export interface WakeAlarmState {
  blocked: boolean;
  text: string;
}

export function wakeAlarmState(user: Pick<AdminUser, 'wake_alarm_blocked_permanently' | 'wake_alarm_blocked_until'>, now = Date.now()): WakeAlarmState {
  if (user.wake_alarm_blocked_permanently) return { blocked: true, text: 'Запрещён навсегда' };
  const until = user.wake_alarm_blocked_until ? Date.parse(user.wake_alarm_blocked_until) : NaN;
  if (!Number.isNaN(until) && until > now) {
    return { blocked: true, text: `Запрещён до ${new Date(until).toLocaleString('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })}` };
  }
  return { blocked: false, text: 'Разрешён' };
}

/** Host and port of the service origin, the scheme's port when none is named. */
export function hostPortOf(apiUrl: string): { host: string; port: string } {
  const url = new URL(apiUrl);
  return { host: url.hostname, port: url.port || (url.protocol === 'https:' ? '443' : '80') };
}
