import { describe, expect, it } from 'vitest';
import type { AdminUser } from './adminRoles';
import { chooseSelectedUser, filterAdminUsers, hostPortOf, wakeAlarmState } from './usersTab';

process.env.TZ = 'Europe/Moscow';
const fold = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

const u = (id: string, username: string, role: string, extra: Partial<AdminUser> = {}): AdminUser => ({
  id, username, role, real_name: '', game_nickname: '', email: null, gender: 'male', custom_title: null,
  wake_alarm_blocked_permanently: false, wake_alarm_blocked_until: null, ...extra,
});

const users = [
  u('1', 'owner', 'super-admin', { custom_title: 'Хозяйка', gender: 'female', email: 'owner@x.test' }),
  u('2', 'admin', 'admin', { real_name: 'Андрей' }),
  u('3', 'deputy', 'admin', { custom_title: 'Зам' }),
  u('4', 'member', 'member', { game_nickname: 'Кормчий' }),
  u('5', 'novice', 'novice', { gender: '' }),
];

describe('filters', () => {
  it.each([
    [{ search: '  Админ ' }, ['2', '3']],
    [{ search: 'участник' }, ['4']],
    [{ search: 'женский' }, ['1']],
    [{ search: 'не указан' }, ['5']],
    [{ search: 'КОРМ' }, ['4']],
    [{ search: 'x.test' }, ['1']],
    [{ search: 'хозяйка' }, ['1']],
    [{ role: 'admin' }, ['2', '3']],
    [{ onlineOnly: true }, ['2', '4']],
    [{ onlineOnly: true, role: 'admin', search: 'андрей' }, ['2']],
  ])('%j', (filters, expected) => {
    const result = filterAdminUsers(users, { search: '', role: 'all', onlineOnly: false, ...filters }, ['2', '4']);
    expect(result.map((x) => x.id)).toEqual(expected);
  });

  it('only-online with no online list shows nobody', () => {
    expect(filterAdminUsers(users, { search: '', role: 'all', onlineOnly: true }, [])).toEqual([]);
  });
});

describe('selection', () => {
  it.each([
    ['4', '2', '4'],
    ['99', '2', '2'],
    ['99', '77', '1'],
    ['', '', '1'],
  ])('stored %j, viewer %j → %j', (stored, viewer, expected) => {
    expect(chooseSelectedUser(users, stored, viewer)).toBe(expected);
  });
  it('an empty list selects nobody', () => expect(chooseSelectedUser([], '4', '2')).toBe(''));
});

describe('wake-alarm state', () => {
  const now = Date.parse('2026-03-05T12:00:00Z');
  it.each([
    [{ wake_alarm_blocked_permanently: true, wake_alarm_blocked_until: null }, true, 'Запрещён навсегда'],
    [{ wake_alarm_blocked_permanently: false, wake_alarm_blocked_until: '2026-03-05T18:30:00Z' }, true, 'Запрещён до 05.03.2026, 21:30'],
    [{ wake_alarm_blocked_permanently: false, wake_alarm_blocked_until: '2026-03-04T12:00:00Z' }, false, 'Разрешён'],
    [{ wake_alarm_blocked_permanently: false, wake_alarm_blocked_until: 'когда-нибудь' }, false, 'Разрешён'],
    [{ wake_alarm_blocked_permanently: false, wake_alarm_blocked_until: null }, false, 'Разрешён'],
  ])('%j', (user, blocked, text) => {
    const state = wakeAlarmState(user, now);
    expect(state.blocked).toBe(blocked);
    expect(fold(state.text)).toBe(text);
  });
});

it.each([
  ['http://127.0.0.1:3000', '127.0.0.1', '3000'],
  ['https://corvane.ru', 'corvane.ru', '443'],
  ['http://corvane.ru', 'corvane.ru', '80'],
])('host and port of %s', (origin, host, port) => expect(hostPortOf(origin)).toEqual({ host, port }));
