// The local health log: the service's /health probed every 5 s while the stats tab is shown;
// each change between online and offline is kept in web storage (the newest 200).
import { writable, type Readable } from 'svelte/store';
import { getApiUrl } from '$shell/serverOrigin';
import { apiPath } from '$shell/rest';
import { readKey, writeKey } from '$shell/storage';

export const LOG_KEY = 'cv:local-server-status-log';
export const PROBE_MS = 5000;
export const PROBE_TIMEOUT_MS = 1500;
export const FAILURES_BEFORE_OFFLINE = 2;
export const MAX_ENTRIES = 200;

export interface LocalServerStatusEntry {
  id: number;
  status: 'online' | 'offline';
  content: string;
  created_at: string;
  log_line: string;
}

function sortEntries(list: LocalServerStatusEntry[]): LocalServerStatusEntry[] {
  return [...list].sort((a, b) => {
    const ta = Date.parse(a.created_at);
    const tb = Date.parse(b.created_at);
    if (Number.isNaN(ta) || Number.isNaN(tb)) return Number(a.id) - Number(b.id);
    return ta - tb;
  });
}

const keepNewest = (list: LocalServerStatusEntry[]) => sortEntries(list).slice(-MAX_ENTRIES);

export function parseStoredLog(raw: string | null): LocalServerStatusEntry[] {
  if (raw === null) return [];
  try {
    const value = JSON.parse(raw) as unknown;
    if (!Array.isArray(value)) return [];
    return keepNewest(value.filter((e): e is LocalServerStatusEntry => !!e && typeof e === 'object' && !Array.isArray(e)));
  } catch (error) {
    console.warn('Не удалось загрузить локальный журнал состояния сервера:', error);
    return [];
  }
}

const entries = writable<LocalServerStatusEntry[]>([]);
export const localServerStatusEntries: Readable<LocalServerStatusEntry[]> = { subscribe: entries.subscribe };

export interface MonitorDeps {
  fetch: typeof fetch;
  origin: () => string;
  now: () => number;
}

export class LocalServerStatusMonitor {
  running = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private probing = false;
  private failures = 0;
  private last: 'unknown' | 'online' | 'offline' = 'unknown';
  private current: LocalServerStatusEntry[] = [];

  constructor(private readonly deps: MonitorDeps = { fetch: (...a) => fetch(...a), origin: getApiUrl, now: () => Date.now() }) {}

  private load(): void {
    this.current = parseStoredLog(readKey(LOG_KEY));
    entries.set(this.current);
    this.last = this.current.at(-1)?.status ?? 'unknown';
  }

  private record(status: 'online' | 'offline'): void {
    const content = `Corvane server health-check: ${status}`.trim();
    const entry: LocalServerStatusEntry = {
      id: this.deps.now() + Math.floor(Math.random() * 1000),
      status,
      content,
      created_at: new Date(this.deps.now()).toISOString(),
      log_line: content,
    };
    this.current = keepNewest([...this.current, entry]);
    entries.set(this.current);
    writeKey(LOG_KEY, JSON.stringify(this.current));
    this.last = status;
  }

  async probe(): Promise<void> {
    if (this.probing) return;
    this.probing = true;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    let ok = false;
    try {
      const res = await this.deps.fetch(apiPath(this.deps.origin(), '/health'), { signal: controller.signal });
      ok = res.ok;
    } catch {
      ok = false;
    } finally {
      clearTimeout(timer);
      this.probing = false;
    }
    if (ok) {
      this.failures = 0;
      if (this.last !== 'online') this.record('online');
      return;
    }
    this.failures += 1;
    if (this.failures >= FAILURES_BEFORE_OFFLINE && this.last !== 'offline') this.record('offline');
  }

  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.load();
    await this.probe();
    if (!this.running) return;
    this.timer = setInterval(() => void this.probe(), PROBE_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.running = false;
  }
}

/** One monitor per page load of the window. */
export const localServerStatusMonitor = new LocalServerStatusMonitor();
