import { describe, expect, it } from 'vitest';
import { displayTitle, isRootOwner, roleLabel, roleRank, sortAdminUsers, userPermissions, type AdminUser } from './adminRoles';

const user = (id: string, username: string, role: string, extra: Partial<AdminUser> = {}): AdminUser => ({
  id,
  username,
  role,
  real_name: '',
  game_nickname: '',
  email: null,
  gender: 'male',
  custom_title: null,
  wake_alarm_blocked_permanently: false,
  wake_alarm_blocked_until: null,
  ...extra,
});

describe('role ladder', () => {
  it.each([
    ['novice', 0, 'Новичок'],
    ['member', 1, 'Участник'],
    ['moderator', 2, 'Модератор'],
    ['admin', 3, 'Админ'],
    ['super-admin', 4, 'Владелец'],
    ['guest', -1, 'Пользователь'],
    [undefined, -1, 'Новичок'],
    ['', -1, 'Новичок'],
  ])('%s ranks %i and reads %s', (role, rank, label) => {
    expect(roleRank(role)).toBe(rank);
    expect(roleLabel(role)).toBe(label);
  });

  it('shows a callsign of blanks as the role label', () => {
    expect(displayTitle({ custom_title: '   ', role: 'member' })).toBe('Участник');
    expect(displayTitle({ custom_title: ' Кормчий ', role: 'member' })).toBe('Кормчий');
  });
});

describe('root owner', () => {
  it.each([
    ['owner', 'owner', 'super-admin', true],
    ['', 'owner', 'super-admin', false],
    ['owner', 'Owner', 'super-admin', false],
    ['owner', 'owner', 'admin', false],
  ])('setting %j, account %s (%s): %s', (setting, username, role, expected) => {
    expect(isRootOwner({ username, role }, setting)).toBe(expected);
  });

  it('sorts the root owner first, then by role, then by name in ru collation', () => {
    const list = [user('2', 'b', 'admin'), user('3', 'a', 'member'), user('1', 'owner', 'super-admin'), user('4', 'Ёж', 'member'), user('5', 'ель', 'member')];
    expect(sortAdminUsers(list, 'owner').map((u) => u.username)).toEqual(['owner', 'b', 'Ёж', 'ель', 'a']);
    // without the setting another owner outranks by role only
    const owners = [user('7', 'zed', 'super-admin'), user('1', 'owner', 'super-admin')];
    expect(sortAdminUsers(owners, 'zed').map((u) => u.username)).toEqual(['zed', 'owner']);
  });
});

describe('what a viewer may change', () => {
  const root = user('1', 'owner', 'super-admin');
  const otherOwner = user('9', 'deputy', 'super-admin');
  const admin = user('2', 'admin', 'admin');
  const moderator = user('3', 'moderator', 'moderator');
  const targets = { self: null as AdminUser | null, root, admin, moderator, otherOwner };
  const shorthand = (p: ReturnType<typeof userPermissions>) =>
    [p.roleChoices.join('|') || '-', p.callsign, p.data, p.email, p.remove].map((v) => (v === true ? 'y' : v === false ? 'n' : v)).join(' ');

  // viewer role and id, then per target: roles, callsign, data, e-mail, delete
  const cases: Array<[string, AdminUser, Record<keyof typeof targets, string>]> = [
    ['admin', admin, {
      self: '- n n n n',
      root: '- n n n n',
      admin: '- n n n n',
      moderator: 'novice|member|moderator n n n n',
      otherOwner: '- n n n n',
    }],
    ['super-admin (root)', root, {
      self: '- n n n n',
      root: '- n n n n',
      admin: 'novice|member|moderator|admin y y y y',
      moderator: 'novice|member|moderator|admin y y y y',
      otherOwner: 'novice|member|moderator|admin y y y y',
    }],
    ['super-admin (deputy)', otherOwner, {
      self: '- y y n n',
      root: '- n n y n',
      admin: 'novice|member|moderator|admin y y y y',
      moderator: 'novice|member|moderator|admin y y y y',
      otherOwner: '- y y n n',
    }],
  ];

  it.each(cases)('%s', (label, viewer, expected) => {
    const role = label.startsWith('admin') ? 'admin' : 'super-admin';
    for (const [name, target] of Object.entries(targets)) {
      const t = target ?? viewer;
      expect(shorthand(userPermissions(role, t, { id: viewer.id, username: viewer.username }, 'owner')), `${label} → ${name}`).toBe(expected[name as keyof typeof targets]);
    }
  });

  it('a moderator viewer and a missing target get nothing', () => {
    expect(shorthand(userPermissions('moderator', moderator, { id: '3', username: 'moderator' }, 'owner'))).toBe('- n n n n');
    expect(shorthand(userPermissions('super-admin', null, { id: '1', username: 'owner' }, 'owner'))).toBe('- n n n n');
  });
});
