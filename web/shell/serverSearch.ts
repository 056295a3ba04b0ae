// Finding a reachable service, the client version and the public online lists.
import { getVersion } from '$lib/native/app';
import { readKey, writeKey } from './storage';
import {
  builtInEndpoints,
  displayLabel,
  getApiUrl,
  isBuiltInOrigin,
  normalizeOrigin,
  originOfRecord,
  pinnedOrigin,
  saveOrigin,
  type ServerProfile,
} from './serverOrigin';
import { apiPath, fetchWithTimeout, isOk } from './rest';

export interface ServerSearchResult {
  ip: string;
  port: number;
  status: 'ok';
  baseUrl: string;
  label: string;
  profile: ServerProfile;
}

export interface AppVersion {
  version: string;
  build: number;
}

export interface UpdateCheckResult {
  available: boolean;
  serverVersion: string;
  serverBuild: number;
  currentVersion: string;
  currentBuild: number;
}

export const CUSTOM_PROBE_MS = 2000;
export const BUILT_IN_PROBE_MS = 2500;
export const VERSION_READ_MS = 1500;

function recordFor(origin: string, label: string | undefined, profile: ServerProfile): ServerSearchResult {
  const url = new URL(origin);
  const port = url.port ? Number(url.port) : url.protocol === 'https:' ? 443 : 80;
  return { ip: url.hostname, port, status: 'ok', baseUrl: origin, label: label || displayLabel(origin), profile };
}

export async function probeOrigin(
  origin: string,
  profile: ServerProfile,
  timeoutMs: number,
  label?: string,
): Promise<ServerSearchResult | null> {
  const normalized = normalizeOrigin(origin);
  if (!normalized) return null;
  try {
    const res = await fetchWithTimeout(apiPath(normalized, '/health'), { method: 'GET', cache: 'no-store' }, timeoutMs);
    if (!isOk(res.status)) return null;
    saveOrigin(normalized, profile);
    return recordFor(normalized, label, profile);
  } catch (error) {
    console.warn('Сервер не ответил:', label || displayLabel(normalized), error);
    return null;
  }
}

async function searchOnce(): Promise<ServerSearchResult | null> {
  const pinned = pinnedOrigin();
  if (pinned) {
    // The host's origin is the only service of this run: never replaced by a built-in one.
    console.log('Пробуем пользовательский сервер:', pinned);
    return probeOrigin(pinned, 'custom', CUSTOM_PROBE_MS);
  }
  const current = getApiUrl();
  if (!isBuiltInOrigin(current)) {
    console.log('Пробуем пользовательский сервер:', current);
    const found = await probeOrigin(current, 'custom', CUSTOM_PROBE_MS);
    if (found) return found;
  }
  for (const endpoint of builtInEndpoints()) {
    console.log('Пробуем production endpoint:', endpoint.label);
    const found = await probeOrigin(endpoint.apiUrl, 'production', BUILT_IN_PROBE_MS, endpoint.label);
    if (found) {
      return {
        ip: endpoint.host,
        port: Number(endpoint.port),
        status: 'ok',
        baseUrl: endpoint.apiUrl,
        label: endpoint.label,
        profile: 'production',
      };
    }
  }
  return null;
}

/** Shares one pending operation between callers; the next call after it settles starts afresh. */
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    if (!pending) {
      pending = run().finally(() => {
        pending = null;
      });
    }
    return pending;
  };
}

export const findServer = singleFlight(searchOnce);

export function currentServerRecord(): ServerSearchResult {
  const origin = getApiUrl();
  return recordFor(origin, displayLabel(origin), isBuiltInOrigin(origin) ? 'production' : 'custom');
}

/** "a.b.c" → a × 1,000,000 + b × 1,000 + c; a piece that is not a non-negative integer counts 0. */
export function versionToBuild(text: string): number {
  const pieces = String(text ?? '').split('.').slice(0, 3);
  const weights = [1_000_000, 1_000, 1];
  return pieces.reduce((sum, piece, i) => {
    const n = /^\s*\d+\s*$/.test(piece) ? Number.parseInt(piece, 10) : 0;
    return sum + (Number.isFinite(n) && n > 0 ? n : 0) * weights[i];
  }, 0);
}

export function rememberAppVersion(version: string, build: number): void {
  writeKey('app_version', version);
  writeKey('app_build', String(build));
}

let warnedShellVersion = false;

function shouldWarnShellVersion(error: unknown): boolean {
  const path = globalThis.location?.pathname ?? '';
  if (path.startsWith('/settings-v2')) {
    const text = `${(error as Error)?.message ?? error ?? ''} ${(error as Error)?.stack ?? ''}`;
    if (text.includes('app.version not allowed on window')) return false;
  }
  return true;
}

async function serviceVersion(): Promise<AppVersion | null> {
  try {
    const res = await fetchWithTimeout(apiPath(getApiUrl(), '/api/client/version'), { method: 'GET', cache: 'no-store' }, VERSION_READ_MS);
    if (!isOk(res.status)) return null;
    const body = (await res.json()) as { version?: unknown; build?: unknown };
    if (typeof body.version !== 'string' || body.version === '') return null;
    if (typeof body.build !== 'number' || !Number.isFinite(body.build) || body.build < 0) return null;
    return { version: body.version, build: body.build };
  } catch {
    return null;
  }
}

function storedVersion(): AppVersion | null {
  const version = readKey('app_version') ?? '';
  const buildText = readKey('app_build') ?? '0';
  if (version === '' || !/^\d+$/.test(buildText.trim())) return null;
  return { version, build: Number.parseInt(buildText, 10) };
}

async function readAppVersion(): Promise<AppVersion> {
  try {
    const version = await getVersion();
    if (typeof version !== 'string' || version === '') throw new Error('empty version');
    console.log(version);
    const result = { version, build: versionToBuild(version) };
    rememberAppVersion(result.version, result.build);
    return result;
  } catch (error) {
    if (!warnedShellVersion && shouldWarnShellVersion(error)) {
      warnedShellVersion = true;
      console.warn('⚠️ Не удалось прочитать версию приложения из оболочки:', error);
    }
  }
  const fromService = await serviceVersion();
  const fromStorage = storedVersion();
  let best: AppVersion | null = fromService;
  if (fromStorage && (!best || fromStorage.build > best.build)) best = fromStorage;
  if (!best) return { version: '0.0.0', build: 0 };
  rememberAppVersion(best.version, best.build);
  return best;
}

export const getAppVersion = singleFlight(readAppVersion);

export async function checkForUpdate(record: { baseUrl?: unknown; ip?: unknown; port?: unknown }): Promise<UpdateCheckResult | null> {
  try {
    const origin = originOfRecord(record);
    const res = await fetch(apiPath(origin, '/api/client/version'), { method: 'GET', cache: 'no-store' });
    if (!isOk(res.status)) return null;
    const body = (await res.json()) as { version?: unknown; build?: unknown };
    const serverVersion = String(body.version ?? '');
    const serverBuild = Number(body.build ?? 0);
    const current = await getAppVersion();
    console.log('Проверка версии:', {
      current: current.version,
      currentBuild: current.build,
      server: serverVersion,
      serverBuild,
    });
    const available = serverBuild > current.build || (serverBuild === current.build && serverVersion !== current.version);
    return { available, serverVersion, serverBuild, currentVersion: current.version, currentBuild: current.build };
  } catch (error) {
    console.error('Ошибка проверки версии:', error);
    return null;
  }
}

/** The online lists go to the service origin as it is: https on any port stays https. */
export async function fetchOnlineStats(origin: string): Promise<Record<string, unknown> | null> {
  try {
    const res = await fetch(apiPath(origin, '/api/stats/online'), { cache: 'no-store' });
    if (!isOk(res.status)) return null;
    return (await res.json()) as Record<string, unknown>;
  } catch (error) {
    console.error('Ошибка получения статистики:', error);
    return null;
  }
}

/** The online ids; null for a status other than success; a failed request throws. */
export async function askOnlineUsers(origin: string): Promise<Array<string | number> | null> {
  const res = await fetch(apiPath(origin, '/api/users/online'), { cache: 'no-store' });
  if (!isOk(res.status)) return null;
  const body = (await res.json()) as { user_ids?: unknown };
  return Array.isArray(body.user_ids) ? (body.user_ids as Array<string | number>) : [];
}

export const ONLINE_USERS_FAILED = 'Ошибка получения списка онлайн:';

export async function fetchOnlineUsers(origin: string): Promise<Array<string | number> | null> {
  try {
    return await askOnlineUsers(origin);
  } catch (error) {
    console.error(ONLINE_USERS_FAILED, error);
    return null;
  }
}

/** For tests: forget the once-per-document warning. */
export function resetVersionWarningForTests(): void {
  warnedShellVersion = false;
}

export const SEARCH_RETRY_MS = 3000;

export interface RepeatedSearch {
  /** Searches now (the waiting pause is cut short); nothing while a search runs. */
  retryNow(): void;
  stop(): void;
}

/**
 * Searches until a service answers: after each miss, again every few seconds, so a service that
 * comes back is found without a restart. `found` is called once, with the first answer.
 */
export function searchUntilFound(
  found: (result: ServerSearchResult) => void,
  missed: () => void = () => {},
  search: () => Promise<ServerSearchResult | null> = findServer,
  retryMs: number = SEARCH_RETRY_MS,
): RepeatedSearch {
  let stopped = false;
  let running = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = async () => {
    if (stopped || running) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    running = true;
    const result = await search().catch(() => null);
    running = false;
    if (stopped) return;
    if (result) {
      stopped = true;
      found(result);
      return;
    }
    missed();
    timer = setTimeout(() => void run(), retryMs);
  };
  void run();
  return {
    retryNow: () => void run(),
    stop: () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
