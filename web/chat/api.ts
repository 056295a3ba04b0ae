// Requests of the chat page to the service: the origin read at mount, the bearer header on every
// request (history, reactions and previews included: the page never sends a request without it).
import type { EarlyRequests } from '$shell/earlyRequests';
import { apiPath, authHeaders, jsonHeaders } from '$shell/rest';
import { noteRefusedToken } from '$shell/sessionEnd';

export interface ChatApiContext {
  origin(): string;
  token(): string;
  fetch?: typeof fetch;
}

export interface ApiAnswer {
  status: number;
  ok: boolean;
  body: unknown;
  text: string;
}

export function queryString(params: Record<string, string | number | null | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== null && v !== undefined && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? `?${s}` : '';
}

async function answer(res: Response, token: string): Promise<ApiAnswer> {
  // A refused token ends the session in every window (once), whichever request met it first.
  if (token) noteRefusedToken(res.status, token);
  const text = await res.text().catch(() => '');
  let body: unknown = null;
  try {
    body = text === '' ? null : JSON.parse(text);
  } catch {
    body = null;
  }
  return { status: res.status, ok: res.status >= 200 && res.status <= 299, body, text };
}

const getHeaders = (token: string) => (token ? authHeaders(token) : {});

export async function apiGet(ctx: ChatApiContext, path: string): Promise<ApiAnswer> {
  const f = ctx.fetch ?? fetch;
  const token = ctx.token();
  const res = await f(apiPath(ctx.origin(), path), { method: 'GET', headers: getHeaders(token) });
  return answer(res, token);
}

/**
 * The `apiGet` of `path` sent now, for a later step to read (see EarlyRequests); with `peek` its
 * JSON body when the answer is a success, else null, without taking it from that step.
 */
export async function askGetAhead(ctx: ChatApiContext, early: EarlyRequests, path: string, { peek = false } = {}): Promise<unknown> {
  const res = await early.ask(apiPath(ctx.origin(), path), getHeaders(ctx.token()), { peek });
  if (!peek || res.status < 200 || res.status > 299) return null;
  try {
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

export async function apiPost(ctx: ChatApiContext, path: string, body: unknown): Promise<ApiAnswer> {
  const f = ctx.fetch ?? fetch;
  const token = ctx.token();
  const res = await f(apiPath(ctx.origin(), path), {
    method: 'POST',
    headers: jsonHeaders(token || undefined),
    body: JSON.stringify(body),
  });
  return answer(res, token);
}

export async function apiPut(ctx: ChatApiContext, path: string, body: unknown): Promise<ApiAnswer> {
  const f = ctx.fetch ?? fetch;
  const token = ctx.token();
  const res = await f(apiPath(ctx.origin(), path), {
    method: 'PUT',
    headers: jsonHeaders(token || undefined),
    body: JSON.stringify(body),
  });
  return answer(res, token);
}

/** A request without a body (DELETE, or a POST that only names its target): the bearer header alone. */
export async function apiBare(ctx: ChatApiContext, method: 'POST' | 'DELETE' | 'PUT', path: string): Promise<ApiAnswer> {
  const f = ctx.fetch ?? fetch;
  const token = ctx.token();
  const res = await f(apiPath(ctx.origin(), path), { method, headers: token ? authHeaders(token) : {} });
  return answer(res, token);
}

/** The service's own text of a failed answer: its JSON message, else the raw text. */
export function answerText(a: ApiAnswer): string {
  const message = a.body && typeof a.body === 'object' ? (a.body as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : a.text;
}

export async function apiUpload(ctx: ChatApiContext, path: string, form: FormData): Promise<ApiAnswer> {
  const f = ctx.fetch ?? fetch;
  const token = ctx.token();
  const res = await f(apiPath(ctx.origin(), path), { method: 'POST', headers: token ? authHeaders(token) : {}, body: form });
  return answer(res, token);
}

/** A picture path of the service ("/uploads/...", avatars) completed with the origin. */
export function serviceUrl(origin: string, path: string): string {
  if (typeof path !== 'string' || path === '') return '';
  if (/^(https?:|data:|blob:)/i.test(path)) return path;
  return apiPath(origin, path.startsWith('/') ? path : `/${path}`);
}
