import { describe, expect, it } from 'vitest';
import { isAboveNovice, isAdminRole, isSuperAdmin, roleRank } from './roles';

describe('role ladder', () => {
  it.each([
    [undefined, 1, false, false],
    ['', 1, false, false],
    ['novice', 1, false, false],
    ['member', 2, true, false],
    ['moderator', 3, true, false],
    ['admin', 4, true, false],
    ['super-admin', 5, true, true],
    ['Super-Admin', 0, false, false],
    ['toString', 0, false, false],
    ['owner', 0, false, false],
  ])('%j ranks %d', (role, rank, above, superAdmin) => {
    expect(roleRank(role)).toBe(rank);
    expect(isAboveNovice(role)).toBe(above);
    expect(isSuperAdmin(role)).toBe(superAdmin);
    expect(isAdminRole(role)).toBe(role === 'admin' || role === 'super-admin');
  });
});
