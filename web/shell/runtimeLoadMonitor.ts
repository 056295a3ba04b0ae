// How much processor time and memory the application itself uses: while anyone listens, the
// host's load snapshot is asked for once a second and turned into chip labels, tones and tool tips.
import { invoke } from '$lib/native/core';

export type LoadTier = 'warming' | 'good' | 'busy' | 'overloaded' | 'unknown';
export type LoadTone = 'good' | 'busy' | 'overloaded' | 'unknown';

export interface RuntimeLoadSnapshot {
  app_cpu_percent: number | null;
  app_ram_mb: number | null;
  system_cpu_percent: number | null;
  system_ram_percent: number | null;
  system_ram_free_mb: number | null;
  load_tier: LoadTier;
  sampled_at: string;
  revision: number;
}

export interface RuntimeLoadView {
  snapshot: RuntimeLoadSnapshot | null;
  cpuLabel: string;
  ramLabel: string;
  cpuTone: LoadTone;
  ramTone: LoadTone;
  cpuTitle: string;
  ramTitle: string;
  loadTier: LoadTier;
  updatedAt: number;
  revision: number;
  error: string | null;
}

export const POLL_INTERVAL_MS = 1000;
export const FAILURE_GRACE_MS = 5000;
export const LOAD_EXPLANATION = 'В цифру входит основной процесс Corvane и дочерние WebView2-процессы интерфейса.';
export const CPU_NO_DATA = 'Потребление CPU Corvane: нет данных';
export const RAM_NO_DATA = 'Память Corvane: нет данных';
const TIERS = new Set<LoadTier>(['warming', 'good', 'busy', 'overloaded', 'unknown']);

function figure(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(value, 0) : null;
}

export function normalizeLoadSnapshot(raw: unknown): RuntimeLoadSnapshot {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return {
    app_cpu_percent: figure(r.app_cpu_percent),
    app_ram_mb: figure(r.app_ram_mb),
    system_cpu_percent: figure(r.system_cpu_percent),
    system_ram_percent: figure(r.system_ram_percent),
    system_ram_free_mb: figure(r.system_ram_free_mb),
    load_tier: TIERS.has(r.load_tier as LoadTier) ? (r.load_tier as LoadTier) : 'unknown',
    sampled_at: typeof r.sampled_at === 'string' ? r.sampled_at : '',
    revision: typeof r.revision === 'number' && Number.isFinite(r.revision) ? r.revision : 0,
  };
}

export function cpuLabel(value: number | null): string {
  if (value === null) return '--';
  const rounded = Math.round(value * 10) / 10;
  return `${Number.isInteger(rounded) ? rounded.toFixed(0) : rounded.toFixed(1)}%`;
}

export function ramLabel(value: number | null): string {
  if (value === null) return '--';
  if (value >= 1024) return `${(value / 1024).toFixed(1)} GB`;
  return `${Math.round(value)} MB`;
}

export function cpuTone(value: number | null): LoadTone {
  if (value === null) return 'unknown';
  return value >= 25 ? 'overloaded' : value >= 10 ? 'busy' : 'good';
}

export function ramTone(value: number | null): LoadTone {
  if (value === null) return 'unknown';
  return value >= 1600 ? 'overloaded' : value >= 800 ? 'busy' : 'good';
}

let revision = 0;

function emptyView(error: string | null = null, now = Date.now()): RuntimeLoadView {
  revision += 1;
  const suffix = (base: string) => `${base}${error ? ` (${error})` : ''}. ${LOAD_EXPLANATION}`;
  return {
    snapshot: null,
    cpuLabel: '--',
    ramLabel: '--',
    cpuTone: 'unknown',
    ramTone: 'unknown',
    cpuTitle: suffix(CPU_NO_DATA),
    ramTitle: suffix(RAM_NO_DATA),
    loadTier: 'unknown',
    updatedAt: now,
    revision,
    error,
  };
}

export function viewOfSnapshot(raw: unknown, now = Date.now()): RuntimeLoadView {
  const snapshot = normalizeLoadSnapshot(raw);
  const cpu = cpuLabel(snapshot.app_cpu_percent);
  const ram = ramLabel(snapshot.app_ram_mb);
  revision += 1;
  return {
    snapshot,
    cpuLabel: cpu,
    ramLabel: ram,
    cpuTone: cpuTone(snapshot.app_cpu_percent),
    ramTone: ramTone(snapshot.app_ram_mb),
    cpuTitle: snapshot.app_cpu_percent === null ? `Потребление CPU Corvane: прогрев или нет данных. ${LOAD_EXPLANATION}` : `Потребление CPU Corvane: ${cpu}. ${LOAD_EXPLANATION}`,
    ramTitle: snapshot.app_ram_mb === null ? `Память Corvane: нет данных. ${LOAD_EXPLANATION}` : `Память Corvane: ${ram}. ${LOAD_EXPLANATION}`,
    loadTier: snapshot.load_tier,
    updatedAt: now,
    revision,
    error: null,
  };
}

type Listener = (view: RuntimeLoadView) => void;
const listeners = new Set<Listener>();
let view: RuntimeLoadView = emptyView();
let timer: ReturnType<typeof setInterval> | null = null;
let inFlight = false;
let lastSuccessAt: number | null = null;
// Answers of a run that has since stopped update nothing anybody sees.
let run = 0;

const copy = (v: RuntimeLoadView): RuntimeLoadView => ({ ...v, snapshot: v.snapshot ? { ...v.snapshot } : null });

function tell(): void {
  for (const listener of [...listeners]) listener(copy(view));
}

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'Не удалось получить runtime-состояние нагрузки.';
}

async function poll(): Promise<void> {
  if (inFlight) return;
  inFlight = true;
  const mine = run;
  try {
    const answer = await invoke<unknown>('get_client_runtime_load_snapshot');
    if (mine !== run) return;
    lastSuccessAt = Date.now();
    view = viewOfSnapshot(answer, lastSuccessAt);
    tell();
  } catch (error) {
    if (mine !== run) return;
    const now = Date.now();
    if (lastSuccessAt === null || now - lastSuccessAt >= FAILURE_GRACE_MS) {
      view = emptyView(failureText(error), now);
      tell();
    }
  } finally {
    if (mine === run) inFlight = false;
  }
}

function stop(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  run += 1;
  inFlight = false;
  lastSuccessAt = null;
  view = emptyView();
}

export function subscribeRuntimeLoad(listener: Listener): () => void {
  listeners.add(listener);
  listener(copy(view));
  if (timer === null) {
    timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
    void poll();
  }
  return () => {
    if (!listeners.delete(listener)) return;
    if (listeners.size === 0) stop();
  };
}

/** The chips' reset state when no voice room shows them. */
export function resetLoadChips(previousRevision: number): Pick<RuntimeLoadView, 'cpuLabel' | 'ramLabel' | 'cpuTone' | 'ramTone' | 'cpuTitle' | 'ramTitle' | 'revision'> {
  return { cpuLabel: '--', ramLabel: '--', cpuTone: 'unknown', ramTone: 'unknown', cpuTitle: CPU_NO_DATA, ramTitle: RAM_NO_DATA, revision: previousRevision + 1 };
}

export const runtimeLoadMonitor = Object.freeze({ subscribeRuntimeLoad });
