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
