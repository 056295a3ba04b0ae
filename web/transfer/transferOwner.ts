// Whose transfer list web storage's canonical keys hold, and handing them to the member who signs in.
import { DEBUG_LOGS_KEY, LOCAL_PATHS_BY_HASH_KEY, LOCAL_PATHS_KEY, TASKS_KEY } from './constants';

/** Whose transfer list the canonical keys hold now. */
export const TRANSFER_OWNER_KEY = 'p2p.transfer.owner.v1';
const MEMBER_KEYS = [TASKS_KEY, LOCAL_PATHS_KEY, LOCAL_PATHS_BY_HASH_KEY, DEBUG_LOGS_KEY];

/**
 * The member's own transfer state is put under the canonical keys: another member's is set
 * aside under keys of their id (and comes back when they sign in again), so nobody sees, seeds or
 * announces another member's downloads. A list kept before it had an owner is the first
 * member's to sign in.
 */
export function takeTransferStateFor(storage: Storage | null, memberId: string): void {
  if (!storage || memberId === '') return;
  try {
    const owner = storage.getItem(TRANSFER_OWNER_KEY);
    if (owner === memberId) return;
    for (const key of MEMBER_KEYS) {
      if (owner !== null) {
        const value = storage.getItem(key);
        if (value !== null) storage.setItem(`${key}.${owner}`, value);
      }
      const mine = storage.getItem(`${key}.${memberId}`);
      if (mine !== null) storage.setItem(key, mine);
      else if (owner !== null) storage.removeItem(key);
      storage.removeItem(`${key}.${memberId}`);
    }
    storage.setItem(TRANSFER_OWNER_KEY, memberId);
  } catch {
    /* storage refused: nothing read, nothing shown */
  }
}
