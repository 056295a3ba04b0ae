// The role ladder of members.

export type UserRole = 'novice' | 'member' | 'moderator' | 'admin' | 'super-admin';

export const ROLE_RANKS: Readonly<Record<UserRole, number>> = Object.freeze({
  novice: 1,
  member: 2,
  moderator: 3,
  admin: 4,
  'super-admin': 5,
});

/** 1 to 5 along the ladder; a missing or empty role is a novice; an unknown text ranks 0. */
export function roleRank(role: unknown): number {
  if (role === undefined || role === null || role === '') return 1;
  return typeof role === 'string' && Object.hasOwn(ROLE_RANKS, role) ? ROLE_RANKS[role as UserRole] : 0;
}

export function isSuperAdmin(role: unknown): boolean {
  return role === 'super-admin';
}

export function isAboveNovice(role: unknown): boolean {
  return roleRank(role) > ROLE_RANKS.novice;
}

/** Administrators: "admin" and "super-admin"; a moderator is not one. */
export function isAdminRole(role: unknown): boolean {
  return role === 'admin' || role === 'super-admin';
}
