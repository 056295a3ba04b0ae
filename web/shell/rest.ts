// Conventions shared by every request to the service.

export type ApiContext = { apiUrl: string; token: string };

export function authHeaders(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

export function jsonHeaders(token?: string): Record<string, string> {
  return token ? { ...authHeaders(token), 'Content-Type': 'application/json' } : { 'Content-Type': 'application/json' };
}

/** origin + path, with trailing slashes of the origin removed. */
export function apiPath(origin: string, path: string): string {
  return `${origin.replace(/\/+$/, '')}${path}`;
}

export function isOk(status: number): boolean {
  return status >= 200 && status <= 299;
}

/** "<title> (<status>)" and, when the body is not empty, ": <body>". */
export function requestErrorText(title: string, status: number, body?: string): string {
  const trimmed = (body ?? '').trim();
  return trimmed ? `${title} (${status}): ${trimmed}` : `${title} (${status})`;
}

export class TimeoutError extends Error {
  constructor(ms: number) {
    super(`Превышено время ожидания (${ms} мс)`);
    this.name = 'TimeoutError';
  }
}

/** fetch that gives up after `ms` milliseconds with a TimeoutError. */
export async function fetchWithTimeout(url: string, init: RequestInit, ms: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted) throw new TimeoutError(ms);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

/** The error text of a failure as pages show it. */
export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error !== '') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    const message = (error as { message: string }).message;
    if (message) return message;
  }
  try {
    const json = JSON.stringify(error);
    if (json && json !== '{}' && json !== '""') return json;
  } catch {
    /* not serialisable */
  }
  return 'Неизвестная ошибка';
}

/**
 * A service-given address (absolute, origin-relative or bare path) resolved against the service
 * origin. `sameOrigin` tells whether it stays on the service: only then may the token go with it.
 * Anything but http(s) answers null, so a hostile "javascript:" or "file:" address is never used.
 */
export function resolveServiceAddress(origin: string, address: string): { url: string; sameOrigin: boolean } | null {
  if (typeof address !== 'string' || address.trim() === '') return null;
  let base: URL;
  try {
    base = new URL(origin.replace(/\/+$/, '') + '/');
  } catch {
    return null;
  }
  let url: URL;
  try {
    url = new URL(address.trim(), base);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return { url: url.href, sameOrigin: url.origin === base.origin };
}

/** Headers for a service-given address: the bearer token only when it stays on the service. */
export function serviceAddressHeaders(origin: string, address: string, token: string): Record<string, string> {
  const resolved = resolveServiceAddress(origin, address);
  return resolved?.sameOrigin && token ? authHeaders(token) : {};
}

/** fetch of a service-given address; refuses what is not http(s) and keeps the token on the service. */
export async function fetchServiceAddress(
  origin: string,
  address: string,
  token: string,
  init: RequestInit = {},
  f: typeof fetch = fetch,
): Promise<Response> {
  const resolved = resolveServiceAddress(origin, address);
  if (!resolved) throw new Error(`Недопустимый адрес: ${address}`);
  const headers = new Headers(init.headers ?? {});
  if (resolved.sameOrigin && token) headers.set('Authorization', `Bearer ${token}`);
  else headers.delete('Authorization');
  return f(resolved.url, { ...init, headers });
}
