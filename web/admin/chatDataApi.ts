// The chat-data tab's one request helper: the panel's time-out, the bearer header and the
// panel's error text under this tab's label.
import { apiPath } from '$shell/rest';
import { ADMIN_TIMEOUT_MS, authHeader, ensureOk, fetchWithTimeout } from './adminApi';

export async function fetchChatData(url: string, token: string, init: RequestInit = {}): Promise<unknown> {
  const headers = { ...(init.headers as Record<string, string> | undefined), ...authHeader(token) };
  const res = await fetchWithTimeout(url, { ...init, headers }, ADMIN_TIMEOUT_MS);
  await ensureOk(res, 'Не удалось загрузить данные чата', token);
  const text = await res.text();
  return text.trim() === '' ? null : (JSON.parse(text) as unknown);
}

/** A path of the service with its query. */
export function chatDataUrl(apiUrl: string, path: string, query: Record<string, string> = {}): string {
  const params = new URLSearchParams(query).toString();
  return apiPath(apiUrl, params ? `${path}?${params}` : path);
}

export function postJson(body: unknown): RequestInit {
  return { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

export type ChatDataFetch = (url: string, token: string, init?: RequestInit) => Promise<unknown>;
