import { describe, expect, it } from 'vitest';
import { groupMembersByRole, memberFullName, nameFontPx, treeLabel, treeLabelFontPx, treeTooltip } from './memberNames';

describe('member names', () => {
  it.each([
    [{ real_name: ' Иван ', game_nickname: 'Кормчий' }, 'Иван [Кормчий]'],
    [{ real_name: 'Кормчий', game_nickname: 'Кормчий' }, 'Кормчий'],
    [{ real_name: '', username: 'ivan' }, 'ivan'],
    [{}, 'Неизвестный пользователь'],
  ])('full name of %j', (m, expected) => expect(memberFullName(m)).toBe(expected));

  it.each([
    [{ real_name: 'Александра Константиновна', role: 'member' }, 'Александра Констан...'],
    [{ real_name: '', game_nickname: 'Кормчий', role: 'member' }, 'Кормчий'],
    [{ real_name: 'Александра Константиновна', game_nickname: 'Босс', role: 'super-admin' }, 'Александра Константиновна [Босс]'],
    [{ game_nickname: 'Босс', role: 'super-admin' }, 'Босс'],
  ])('tree label of %j', (m, expected) => expect(treeLabel(m)).toBe(expected));

  it.each([
    ['x'.repeat(16), 11],
    ['x'.repeat(17), 10.8],
    ['x'.repeat(18) + '...', 9.9],
    ['x'.repeat(40), 9],
    ['😀'.repeat(16), 11],
  ])('font of a %s label', (label, px) => expect(treeLabelFontPx(label)).toBe(px));

  it.each([
    ['x'.repeat(16), 13, 10, 13],
    ['x'.repeat(17), 13, 10, 12.8],
    ['x'.repeat(20), 13, 10, 12.1],
    ['x'.repeat(40), 13, 10, 10],
    [`  ${'x'.repeat(16)}  `, 13, 10, 13],
    ['x'.repeat(21), 11, 9, 9.9],
  ])('the user panel font of %s with %i/%i px is %f px', (text, base, min, px) => expect(nameFontPx(text, base, min)).toBe(px));

  it('tooltip ignores the custom title', () => {
    expect(treeTooltip({ real_name: 'Иван', game_nickname: 'Кормчий', role: 'moderator', custom_title: 'Капитан' })).toBe('Иван [Кормчий] (Модератор)');
    expect(treeTooltip({ username: 'ivan', role: 'weird' })).toBe('ivan (Пользователь)');
  });
});

describe('grouping in the tree', () => {
  it('orders groups by level then role name, members by name in Russian collation, rows of three and of one for the owner', () => {
    const m = (real_name: string, role: string) => ({ real_name, role });
    const groups = groupMembersByRole([
      m('яков', 'member'),
      m('Борис', 'member'),
      m('ёжик', 'member'),
      m('Алла', 'member'),
      m('Ева', 'super-admin'),
      m('Дина', 'super-admin'),
      m('Гость', 'guest'),
      m('Зоя', 'aaa'),
      m('Нина', 'novice'),
    ]);
    expect(groups.map((g) => g.role)).toEqual(['super-admin', 'member', 'novice', 'aaa', 'guest']);
    expect(groups[0].rows.map((r) => r.map((x) => x.real_name))).toEqual([['Дина'], ['Ева']]);
    expect(groups[1].rows.map((r) => r.map((x) => x.real_name))).toEqual([['Алла', 'Борис', 'ёжик'], ['яков']]);
  });
});
