// The main page's start-up tasks at their staggered delays, its polls, the runtime profile
// report, the health watch and the hourly update check.
import { everyOnClock } from '$shell/clockTicks';

export interface StartupTask {
  name: string;
  delayMs?: number;
  run: () => Promise<unknown> | unknown;
}

export type CancelRegistry = (cancel: () => void) => void;

/** Runs `run` after the delay unless cancelled first; settles once either way. */
export function deferredStartupTask(
  register: CancelRegistry,
  name: string,
  run: () => Promise<unknown> | unknown,
  delayMs = 0,
  log: Pick<Console, 'error'> = console,
): Promise<void> {
  return new Promise<void>((resolve) => {
    let cancelled = false;
    let settled = false;
    const settle = () => {
      if (!settled) {
        settled = true;
        resolve();
      }
    };
    const timer = setTimeout(async () => {
      if (cancelled) return settle();
      try {
        await run();
      } catch (error) {
        log.error(`Startup deferred task failed: ${name}`, error);
      }
      settle();
    }, delayMs);
    register(() => {
      cancelled = true;
      clearTimeout(timer);
      settle();
    });
  });
}

export function scheduleDeferredTasks(register: CancelRegistry, tasks: readonly StartupTask[], log?: Pick<Console, 'error'>): void {
  for (const t of tasks) void deferredStartupTask(register, t.name, t.run, t.delayMs ?? 0, log);
}

/** Applies a value only when its key differs from the last applied one's. */
export class KeyedApply<T> {
  private lastKey: string | null = null;

  constructor(
    private readonly keyOf: (value: T) => string,
    private readonly apply: (value: T) => void,
    private readonly warn: (error: unknown) => void,
  ) {}

  /** Answers whether the value changed. */
  take(value: T | null | undefined): boolean {
    try {
      if (value === null || value === undefined) return false;
      const key = this.keyOf(value);
      if (key === this.lastKey) return false;
      this.lastKey = key;
      this.apply(value);
      return true;
    } catch (error) {
      this.warn(error);
      return false;
    }
  }
}

/**
 * A poll whose first run is a start-up task; it repeats only after that run finished, and
 * reports a change only when the answer's key differs from the last one. The repeats tick on the
 * page's clock (shell/clockTicks.ts), with the window's other polls whose periods they share.
 */
export class RepeatingPoll<T> {
  private stopRepeats: (() => void) | null = null;
  private stopped = false;
  private readonly keyed: KeyedApply<T>;

  constructor(
    private readonly fetchOnce: () => Promise<T | null>,
    keyOf: (value: T) => string,
    apply: (value: T) => void,
    private readonly periodMs: number,
    private readonly warn: (error: unknown) => void,
  ) {
    this.keyed = new KeyedApply(keyOf, apply, warn);
  }

  /** One poll; answers whether the value changed. */
  async poll(): Promise<boolean> {
    try {
      return this.keyed.take(await this.fetchOnce());
    } catch (error) {
      this.warn(error);
      return false;
    }
  }

  /** The start-up task: the first poll, then the repeat (unless the page ended meanwhile). */
  async firstRun(): Promise<void> {
    await this.poll();
    if (this.stopped || this.stopRepeats !== null) return;
    this.stopRepeats = everyOnClock(this.periodMs, () => void this.poll());
  }

  stop(): void {
    this.stopped = true;
    this.stopRepeats?.();
    this.stopRepeats = null;
  }
}

export interface OnlineStats {
  online: number;
  total: number;
}

export function onlineStatsKey(v: Record<string, unknown>): string {
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return `${n(v.online)}:${n(v.total)}`;
}

export function onlineUsersKey(ids: ReadonlyArray<string | number>): string {
  return ids.map(String).sort().join('|');
}

// ---- runtime profile -------------------------------------------------------------------

/** "МСК", "+2 МСК", "+2,5 МСК", "-3 МСК" for minutes east of UTC. */
export function mskOffsetLabel(minutesEast: number): string {
  const d = (minutesEast - 180) / 60;
  if (d === 0) return 'МСК';
  const text = Number.isInteger(d) ? String(d) : d.toFixed(1).replace('.', ',');
  return `${d > 0 ? '+' : ''}${text} МСК`;
}

export interface NetworkProbeResult {
  attempts: number;
  successes: number;
  failures: number;
  latency_ms_avg: number | null;
  jitter_ms: number | null;
  packet_loss_percent: number;
  effective_type: string | null;
  measured_at: string;
}

const round1 = (n: number) => Math.round(n * 10) / 10;

/** The probe result from the round-trip times of the successful attempts (3 attempts). */
export function summarizeProbe(times: readonly number[], attempts = 3, effectiveType: string | null = null, at = new Date()): NetworkProbeResult {
  const successes = times.length;
  let jitter: number | null = null;
  if (successes === 1) jitter = 0;
  else if (successes > 1) {
    let sum = 0;
    for (let i = 1; i < successes; i++) sum += Math.abs(times[i] - times[i - 1]);
    jitter = round1(sum / (successes - 1));
  }
  return {
    attempts,
    successes,
    failures: attempts - successes,
    latency_ms_avg: successes ? round1(times.reduce((a, b) => a + b, 0) / successes) : null,
    jitter_ms: jitter,
    packet_loss_percent: round1(((attempts - successes) / attempts) * 100),
    effective_type: effectiveType,
    measured_at: at.toISOString(),
  };
}

export function classifyNetworkQuality(p: NetworkProbeResult): 'excellent' | 'good' | 'fair' | 'poor' | 'unstable' {
  const latency = p.latency_ms_avg ?? 9999;
  const jitter = p.jitter_ms ?? 0;
  const loss = p.packet_loss_percent;
  if (p.successes === 0 || loss >= 50) return 'unstable';
  if (latency <= 80 && loss === 0 && jitter <= 20) return 'excellent';
  if (latency <= 150 && loss <= 10) return 'good';
  if (latency <= 250 && loss <= 25) return 'fair';
  return 'poor';
}

/** Three uncached probes of "/health", 180 ms apart, each given 2.5 s. */
export async function probeNetwork(origin: string, f: typeof fetch = fetch): Promise<NetworkProbeResult> {
  const times: number[] = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 2500);
    const started = performance.now();
    try {
      const res = await f(`${origin}/health?probe=${Date.now()}_${attempt}`, { cache: 'no-store', signal: controller.signal });
      if (res.ok) times.push(performance.now() - started);
    } catch {
      /* counted as a failure */
    } finally {
      clearTimeout(timer);
    }
    if (attempt < 2) await new Promise((r) => setTimeout(r, 180));
  }
  const connection = (globalThis.navigator as unknown as { connection?: { effectiveType?: string } } | undefined)?.connection;
  return summarizeProbe(times, 3, connection?.effectiveType ?? null);
}

export interface ClientSystemInfo {
  os_name?: unknown;
  os_version?: unknown;
  cpu_name?: unknown;
  gpu_name?: unknown;
  ram_gb?: unknown;
}

export function runtimeProfileReport(
  info: ClientSystemInfo,
  probe: NetworkProbeResult,
  version: { version: string; build: number },
  now = new Date(),
): Record<string, unknown> {
  let iana: string | null = null;
  try {
    iana = Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    iana = null;
  }
  const offset = -now.getTimezoneOffset();
  const ram = Number(info.ram_gb);
  return {
    timezone_iana: iana,
    timezone_utc_offset: offset,
    timezone_msk: mskOffsetLabel(offset),
    os_name: info.os_name,
    os_version: info.os_version,
    cpu_name: info.cpu_name,
    gpu_name: info.gpu_name,
    ram_gb: Number.isFinite(ram) ? Math.round(ram) : 0,
    app_version: version.version,
    app_build: version.build,
    network_quality: classifyNetworkQuality(probe),
    network_raw: probe,
  };
}

/** The web view's own idea of the machine, when the host cannot say. */
export function browserSystemInfo(): ClientSystemInfo {
  const nav = globalThis.navigator as (Navigator & { deviceMemory?: number }) | undefined;
  return {
    os_name: nav?.platform || 'Unknown OS',
    os_version: nav?.userAgent || 'Unknown Version',
    cpu_name: nav?.hardwareConcurrency ? `${nav.hardwareConcurrency} threads` : 'Unknown CPU',
    ram_gb: nav?.deviceMemory ?? 0,
    gpu_name: 'Unknown GPU',
  };
}

// ---- health watch ----------------------------------------------------------------------

// A hang is shown within 5 s: the next check starts at most 3 s after it and gives up after 2 s.
export const HEALTH_PERIOD_MS = 3000;
export const HEALTH_TIMEOUT_MS = 2000;
export const UPDATE_PERIOD_MS = 3_600_000;

/** One health check: answers whether the service answered "OK" in time (a hang counts as lost). */
export async function checkHealth(origin: string, f: typeof fetch = fetch, log: Pick<Console, 'warn'> = console): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
  try {
    const res = await f(`${origin}/health`, { cache: 'no-store', signal: controller.signal });
    const body = await res.text();
    if (body !== 'OK') log.warn('🔴 Сервер отвечает, но health неверный:', body);
    return body === 'OK';
  } catch (error) {
    const message = controller.signal.aborted ? 'Превышено время ожидания' : error instanceof Error ? error.message : String(error);
    log.warn('⚠️ Health check не прошёл:', message);
    return false;
  } finally {
    clearTimeout(timer);
  }
}
