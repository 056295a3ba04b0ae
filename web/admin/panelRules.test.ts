import { describe, expect, it } from 'vitest';
import { initialTab, knownTab, panelSubtitle, tabTarget } from './adminTabs';
import { initialResolutions, resolutionsOf } from './deletePlan';
import type { UserDeletePlan } from './adminApi';

describe('tabs', () => {
  it.each([
    ['emojis', null, 'emojis'],
    ['nope', null, 'users'],
    [null, ' mail ', 'mail'],
    ['stats', 'mail', 'stats'],
    ['Stats', 'nope', 'users'],
    [null, null, 'users'],
  ])('address %j, stored %j → %s', (query, stored, tab) => expect(initialTab(query, stored)).toBe(tab));

  it('addresses carry the encoded id', () => {
    expect(tabTarget('chat-data')).toBe('/settings-v2/admin?tab=chat-data');
    expect(knownTab(7)).toBeNull();
  });

  it.each([
    ['checking', '', 'admin', 'Сверяем права доступа и состояние панели…'],
    ['denied', '', 'moderator', 'Доступ к панели отсутствует.'],
    ['denied', 'Не удалось загрузить профиль администратора (500)', 'admin', 'Не удалось загрузить профиль администратора (500)'],
    ['ready', '', 'super-admin', 'Полный доступ владельца.'],
    ['ready', '', 'admin', 'Режим администратора: просмотр + управление пользователями ниже админа.'],
  ] as const)('%s / %s / %s', (state, error, role, text) => expect(panelSubtitle(state, error, role)).toBe(text));
});

describe('deletion plan', () => {
  const plan: UserDeletePlan = {
    user: { id: '4' },
    dependencies: [
      { id: 'a', label: 'A', count: 1, previews: [], actions: ['delete_related', 'transfer_to_actor'], recommended_action: 'transfer_to_actor' },
      { id: 'b', label: 'B', count: 2, previews: [], actions: ['archive'] },
      { id: 'c', label: 'C', count: 3, previews: [], actions: [] },
    ],
  };
  it('presets the recommended, else the first, else delete_related; sends in plan order', () => {
    expect(initialResolutions(plan)).toEqual({ a: 'transfer_to_actor', b: 'archive', c: 'delete_related' });
    expect(resolutionsOf(plan, { b: 'archive', a: 'delete_related' })).toEqual([
      { dependency_id: 'a', action: 'delete_related' },
      { dependency_id: 'b', action: 'archive' },
      { dependency_id: 'c', action: 'delete_related' },
    ]);
    expect(resolutionsOf(null, { a: 'x' })).toEqual([]);
  });
});
