// Which service origin every window talks to: the built-in endpoints, the five server keys in
// shared storage, and the URL helpers built on them.
import { hostEnv } from '$lib/native/internals';
import { readKey, removeKey, writeKey } from './storage';

export type ServerProfile = 'local' | 'production' | 'custom';

export interface ServerEndpoint {
  apiUrl: string;
  displayUrl: string;
  host: string;
  port: string;
  profile: ServerProfile;
  label: string;
  stage?: 'primary' | 'fallback';
}

export interface ServerConfig {
  ip: string;
  port: string;
  baseUrl: string;
  profile: ServerProfile;
  displayUrl: string;
}

export const SERVER_KEYS = {
  baseUrl: 'server_base_url',
  profile: 'server_profile',
  displayUrl: 'server_display_url',
  ip: 'server_ip',
  port: 'server_port',
} as const;

// The two service domains are build settings (Vite env); the first is an internationalised name.
const buildEnv: Record<string, string | undefined> =
  ((import.meta as unknown as { env?: Record<string, string | undefined> }).env) ?? {};
export const SERVICE_DOMAIN_1 = (buildEnv.VITE_CORVANE_SERVICE_DOMAIN_1 || 'корвейн.рф').trim();
export const SERVICE_DOMAIN_2 = (buildEnv.VITE_CORVANE_SERVICE_DOMAIN_2 || 'corvane.ru').trim();
// The two Black Desert Online links of the presence card; an empty setting hides its button.
export const BDO_INSTALLER_URL = (buildEnv.VITE_CORVANE_BDO_INSTALLER_URL ?? 'https://www.ru.playblackdesert.com/ru-RU/Download').trim();
export const BDO_STEAM_STORE_URL = (buildEnv.VITE_CORVANE_BDO_STEAM_STORE_URL ?? 'https://store.steampowered.com/app/582660/').trim();

/** ASCII-compatible form of a host name (punycode for non-Latin labels), lower case. */
export function asciiHost(host: string): string {
  try {
    return new URL(`https://${host}`).hostname;
  } catch {
    return host.toLowerCase();
  }
}

function builtIn(domain: string, stage: 'primary' | 'fallback'): ServerEndpoint {
  const unicodeHost = domain.toLowerCase();
  const host = asciiHost(unicodeHost);
  return {
    apiUrl: `https://${host}`,
    displayUrl: `https://${unicodeHost}`,
    host,
    port: '443',
    profile: 'production',
    label: unicodeHost,
    stage,
  };
}

const BUILT_IN: readonly ServerEndpoint[] = Object.freeze([
  builtIn(`api.${SERVICE_DOMAIN_1}`, 'primary'),
  builtIn(`api.${SERVICE_DOMAIN_2}`, 'primary'),
  builtIn(SERVICE_DOMAIN_1, 'fallback'),
  builtIn(SERVICE_DOMAIN_2, 'fallback'),
]);

export function builtInEndpoints(): ServerEndpoint[] {
  return BUILT_IN.map((e) => ({ ...e }));
}

export function defaultOrigin(): string {
  return BUILT_IN[0].apiUrl;
}

/** Trimmed, trailing slashes cut, http:// added when no scheme; http(s) only; the URL's origin. */
export function normalizeOrigin(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let value = text.trim().replace(/\/+$/, '');
  if (value === '') return null;
  if (!/^https?:\/\//i.test(value)) {
    // Another scheme ("ftp://…") is refused rather than read as a host name.
    // So is a bare scheme ("http://" once its slashes are cut).
    if (/^[a-z][a-z0-9+.-]*:(\/\/|$)/i.test(value)) return null;
    value = `http://${value}`;
  }
  try {
    const url = new URL(value);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (url.hostname === '') return null;
    return url.origin;
  } catch {
    return null;
  }
}

export function findBuiltInEndpoint(text: string): ServerEndpoint | null {
  const origin = normalizeOrigin(text);
  if (!origin) return null;
  const found = BUILT_IN.find((e) => e.apiUrl === origin);
  return found ? { ...found } : null;
}

export function isBuiltInOrigin(text: string): boolean {
  return findBuiltInEndpoint(text) !== null;
}

export function isFallbackOrigin(text: string): boolean {
  return findBuiltInEndpoint(text)?.stage === 'fallback';
}

export function readProfile(value: unknown): ServerProfile {
  return value === 'local' || value === 'custom' || value === 'production' ? value : 'production';
}

export function originFromHostPort(host: unknown, port: unknown): string {
  const h = String(host ?? '').trim();
  if (h === '') return defaultOrigin();
  if (/^https?:\/\//i.test(h)) {
    const normalized = normalizeOrigin(h);
    if (normalized) return normalized;
  }
  const p = String(port ?? '').trim() || '3000';
  return `${p === '443' ? 'https://' : 'http://'}${h}:${p}`;
}

export function storedOrigin(): string | null {
  if (!globalThis.localStorage) return null;
  const profile = readProfile(readKey(SERVER_KEYS.profile));
  const base = normalizeOrigin(readKey(SERVER_KEYS.baseUrl) ?? '');
  // A fallback domain found by the search is used as found: every window talks to the origin the
  // sign-in used, not to a primary that did not answer.
  if (base) return profile === 'local' ? null : base;
  const ip = (readKey(SERVER_KEYS.ip) ?? '').trim();
  if (profile === 'custom' && ip !== '') {
    return originFromHostPort(ip, readKey(SERVER_KEYS.port) || '3000');
  }
  return null;
}

export function getApiUrl(): string {
  return storedOrigin() ?? defaultOrigin();
}

function explicitPort(url: URL): string {
  return url.port;
}

export function endpointFor(origin: string, profile: ServerProfile): ServerEndpoint {
  const builtInEntry = findBuiltInEndpoint(origin);
  if (builtInEntry) return builtInEntry;
  const url = new URL(origin);
  const port = explicitPort(url) || (url.protocol === 'https:' ? '443' : '80');
  return {
    apiUrl: origin,
    displayUrl: origin,
    host: url.hostname,
    port,
    profile,
    label: explicitPort(url) ? `${url.hostname}:${url.port}` : url.hostname,
  };
}

export function currentEndpoint(): ServerEndpoint {
  return endpointFor(getApiUrl(), readProfile(readKey(SERVER_KEYS.profile)));
}

export function getServerConfig(): ServerConfig {
  const e = currentEndpoint();
  return { ip: e.host, port: e.port, baseUrl: e.apiUrl, profile: e.profile, displayUrl: e.displayUrl };
}

/** The origin that issued the stored token; written with the token at sign-in. */
export const TOKEN_ORIGIN_KEY = 'token_origin';

/**
 * A stored token goes only to the origin that issued it: when the origin every window uses is
 * another one, the token and its login are dropped and the member signs in there afresh. A token
 * stored without its origin counts as issued by `previous`, the origin stored until now.
 */
export function keepTokenWithItsOrigin(origin: string = getApiUrl(), previous: string | null = null): void {
  const token = readKey('token') ?? '';
  if (token === '') return;
  const issuer = normalizeOrigin(readKey(TOKEN_ORIGIN_KEY) ?? '') ?? previous;
  if (issuer === null || issuer === normalizeOrigin(origin)) return;
  console.warn('🔐 Сохранённый вход выдан другим сервером: войдите заново.', { issuer, origin });
  removeKey('token');
  removeKey('username');
  removeKey(TOKEN_ORIGIN_KEY);
}

export function saveOrigin(text: string, profile: ServerProfile = 'custom'): ServerEndpoint {
  const origin = normalizeOrigin(text) ?? defaultOrigin();
  keepTokenWithItsOrigin(origin, storedOrigin());
  const endpoint = endpointFor(origin, profile);
  writeKey(SERVER_KEYS.baseUrl, origin);
  writeKey(SERVER_KEYS.profile, profile);
  writeKey(SERVER_KEYS.displayUrl, endpoint.displayUrl);
  writeKey(SERVER_KEYS.ip, endpoint.host);
  writeKey(SERVER_KEYS.port, endpoint.port);
  console.log('Настройки сервера сохранены:', { apiUrl: origin, profile, displayUrl: endpoint.displayUrl });
  return { ...endpoint, apiUrl: origin, profile };
}

export function saveHostPort(host: string, port: string): ServerEndpoint {
  const h = String(host ?? '').trim() || 'localhost';
  const p = String(port ?? '').trim() || '3000';
  return saveOrigin(originFromHostPort(h, p), 'custom');
}

export function originOfRecord(record: { baseUrl?: unknown; ip?: unknown; port?: unknown }): string {
  return normalizeOrigin(record.baseUrl ?? '') ?? originFromHostPort(record.ip ?? '', record.port ?? '');
}

export interface ServerFields {
  server_base_url?: unknown;
  server_profile?: unknown;
  server_ip?: unknown;
  server_port?: unknown;
}

export function applyServerFields(record: ServerFields): void {
  const base = normalizeOrigin(record.server_base_url ?? '');
  if (base) {
    saveOrigin(base, readProfile(record.server_profile));
    return;
  }
  const ip = typeof record.server_ip === 'string' ? record.server_ip.trim() : '';
  if (ip !== '') saveHostPort(ip, typeof record.server_port === 'string' && record.server_port ? record.server_port : '3000');
}

export function displayLabel(origin: string = getApiUrl()): string {
  const builtInEntry = findBuiltInEndpoint(origin);
  if (builtInEntry) return builtInEntry.label;
  try {
    const url = new URL(origin);
    return url.port ? `${url.hostname}:${url.port}` : url.hostname;
  } catch {
    return origin;
  }
}

export function chatWebSocketUrl(origin: string, token?: string): string {
  const base = normalizeOrigin(origin) ?? defaultOrigin();
  const url = new URL('/api/chat/ws', base);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  if (token) url.searchParams.set('token', token);
  return url.toString();
}

export function clientDownloadUrl(origin: string = getApiUrl()): string {
  return `${normalizeOrigin(origin) ?? defaultOrigin()}/api/client/download`;
}

/**
 * The origin the host was started with (CORVANE_SERVICE_ORIGIN, for tests and local runs) is
 * saved as a custom server before the search, as if typed on "/setup"; without one, the stored
 * token is checked against the stored origin.
 */
export function applyHostServiceOrigin(): string | null {
  const origin = pinnedOrigin();
  if (!origin) {
    keepTokenWithItsOrigin();
    return null;
  }
  if (readKey(SERVER_KEYS.baseUrl) !== origin || readKey(SERVER_KEYS.profile) !== 'custom') {
    saveOrigin(origin, 'custom');
  }
  // Before any request of this document: a token of another origin never reaches this one.
  keepTokenWithItsOrigin(origin);
  return origin;
}

/** The origin the host pins (CORVANE_SERVICE_ORIGIN): the only one the search may probe. */
export function pinnedOrigin(): string | null {
  return normalizeOrigin(hostEnv().serviceOrigin ?? '');
}
