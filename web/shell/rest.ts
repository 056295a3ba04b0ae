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

/**
 * "<title> (<status>)" and, when the body is not empty, ": <body>". For a refusal (401, 403) the
 * words after the colon are the service's message, else "Недостаточно прав" (see `refusalText`).
 */
export function requestErrorText(title: string, status: number, body?: string): string {
  const words = refusalText(status, body) ?? (body ?? '').trim();
  return words ? `${title} (${status}): ${words}` : `${title} (${status})`;
}

export class TimeoutError extends Error {
  constructor(ms: number) {
    super(`Превышено время ожидания (${ms} мс)`);
    this.name = 'TimeoutError';
  }
}

// Statuses whose body never exists: a Response with a body cannot be built for them.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * fetch that gives up after `ms` milliseconds with a TimeoutError. The time covers the body too:
 * the answer's body is read through the same timer, so a stalled body ends like stalled headers.
 */
export async function fetchWithTimeout(url: string, init: RequestInit, ms: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  const failure = (error: unknown) => (controller.signal.aborted ? new TimeoutError(ms) : error);
  let res: Response;
  try {
    res = await fetch(url, { ...init, signal: controller.signal });
  } catch (error) {
    clearTimeout(timer);
    throw failure(error);
  }
  if (!res.body || NULL_BODY_STATUSES.has(res.status)) {
    clearTimeout(timer);
    return res;
  }
  const reader = res.body.getReader();
  const body = new ReadableStream<Uint8Array>({
    async pull(stream) {
      try {
        const { done, value } = await reader.read();
        if (done) {
          clearTimeout(timer);
          stream.close();
        } else {
          stream.enqueue(value);
        }
      } catch (error) {
        clearTimeout(timer);
        stream.error(failure(error));
      }
    },
    cancel(reason) {
      clearTimeout(timer);
      return reader.cancel(reason);
    },
  });
  return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
}

export const REFUSED_TEXT = 'Недостаточно прав';

/** Whether a status says the member may not do this (no valid session, or no right). */
export const isRefusal = (status: number): boolean => status === 401 || status === 403;

/**
 * The service's own words in an error body: a JSON object's message (or detail, or error) when it
 * is a text, a JSON text itself, else the plain body; empty when there are none. Markup is not
 * words: an HTML error page gives nothing.
 */
export function serviceMessageOf(body: string | null | undefined): string {
  const text = (body ?? '').trim();
  if (text === '') return '';
  if (text.startsWith('{') || text.startsWith('"')) {
    try {
      const value = JSON.parse(text) as unknown;
      if (typeof value === 'string') return value.trim();
      if (value && typeof value === 'object') {
        for (const key of ['message', 'detail', 'error']) {
          const v = (value as Record<string, unknown>)[key];
          if (typeof v === 'string' && v.trim() !== '') return v.trim();
        }
      }
      return '';
    } catch {
      /* not JSON: the plain text below */
    }
  }
  return text.startsWith('<') ? '' : text;
}

/**
 * The text a form shows for a refused request (401, 403): the service's message, else
 * "Недостаточно прав". Null for any other status, which is the form's own business.
 */
export function refusalText(status: number, body?: string | null): string | null {
  if (!isRefusal(status)) return null;
  return serviceMessageOf(body) || REFUSED_TEXT;
}

/** A failed answer of the service with its status and body, for callers that tell refusals apart. */
export class ServiceAnswerError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: string = '',
  ) {
    super(message);
    this.name = 'ServiceAnswerError';
  }
}

/** The refusal text of a failure, when it is a refused answer (see `refusalText`); else null. */
export function refusalTextOf(error: unknown): string | null {
  if (!(error instanceof ServiceAnswerError)) return null;
  return refusalText(error.status, error.body);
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
