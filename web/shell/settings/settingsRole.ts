// The role refresh every settings page runs at its start.
import { apiPath, authHeaders, isOk } from '../rest';
import { writeKey } from '../storage';

/**
 * Asks the service for the member's role and stores it. Only a non-empty text role of a success
 * answer is written: an absent role would otherwise be stored as "undefined" and rank below a
 * novice. Answers the stored role, or null when nothing changed.
 */
export async function refreshSettingsRole(
  origin: string,
  token: string,
  failureText: string,
  f: typeof fetch = fetch,
): Promise<string | null> {
  try {
    const res = await f(apiPath(origin, '/api/auth/profile'), { headers: authHeaders(token) });
    if (!isOk(res.status)) return null;
    const body = (await res.json()) as { role?: unknown } | null;
    const role = body?.role;
    if (typeof role !== 'string' || role === '') return null;
    writeKey('role', role);
    return role;
  } catch (error) {
    console.error(failureText, error);
    return null;
  }
}
