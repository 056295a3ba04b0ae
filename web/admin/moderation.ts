// Moderation requests of the community administration used outside the admin pages.
import { apiPath, authHeaders, fetchWithTimeout } from '$shell/rest';

/** Makes a novice a member; throws the Russian failure text. */
export async function promoteNovice(origin: string, token: string, userId: string, f: typeof fetch = fetch): Promise<void> {
  const url = apiPath(origin, `/api/moderation/users/${encodeURIComponent(userId)}/promote-novice`);
  const init: RequestInit = { method: 'POST', headers: authHeaders(token) };
  const res = f === fetch ? await fetchWithTimeout(url, init, 6000) : await f(url, init);
  if (res.ok) return;
  const text = (await res.text().catch(() => '')).trim();
  let message = text;
  try {
    const body = JSON.parse(text) as { message?: unknown };
    if (typeof body?.message === 'string') message = body.message;
  } catch {
    /* plain text */
  }
  throw new Error(`Не удалось сделать пользователя участником (${res.status})${message ? `: ${message}` : ''}`);
}
