// The console of every window: log, info and debug are silent in production, warnings and errors
// always print. While the test-log panel (F9) is open, console lines, window errors and unhandled
// rejections are captured into `testLogEntries`, with embedded outside content marked apart.
import { get, writable, type Readable } from 'svelte/store';

export type ConsoleLevel = 'log' | 'info' | 'warn' | 'error';
export type TestLogFilter = 'all' | 'app' | 'external' | 'errors';

export interface ConsoleLogEntry {
  id: number;
  level: ConsoleLevel;
  source: 'app' | 'external';
  message: string;
  details: string;
  time: string;
  atMs: number;
  count: number;
}

export const MESSAGE_LIMIT = 600;
export const DETAILS_LIMIT = 4000;
export const ENTRY_LIMIT = 100;
export const ENTRY_AGE_MS = 10 * 60 * 1000;

// The public hosts of embedded players and widgets whose noise ends up in our console.
export const VK_VIDEO_STATS_HOST = 'stats.vk-portal.net';
export const VK_HOST = 'vk.com';
export const VK_VIDEO_HOST = 'vkvideo.ru';
export const YANDEX_MUSIC_HOST = 'music.yandex.ru';

export const OUTSIDE_NOISE_MARKERS: readonly string[] = Object.freeze([
  'tracking prevention blocked access to storage',
  VK_VIDEO_STATS_HOST,
  'video_ext.php',
  VK_HOST,
  VK_VIDEO_HOST,
  'youtube',
  'youtube-nocookie',
  'rutube',
  YANDEX_MUSIC_HOST,
  'yandex',
  "reading 'plugins'",
  'reading "plugins"',
  'error_monitoring',
  'intervention',
  'failed to load resource',
]);

type ConsoleFn = (...args: unknown[]) => void;
// Set while an entry is being recorded or its subscribers are told: a console call made then (a
// redraw, a subscriber) goes to the saved function only, so the capture can never feed itself.
let recording = false;
interface CaptureRuntime {
  installed: boolean;
  seq: number;
  originals?: Record<ConsoleLevel, ConsoleFn>;
  errorListener?: (event: ErrorEvent) => void;
  rejectionListener?: (event: PromiseRejectionEvent) => void;
}

declare global {
  // eslint-disable-next-line no-var
  var __corvaneTestLogRuntime: CaptureRuntime | undefined;
  // eslint-disable-next-line no-var
  var __corvaneProductionConsoleMuted: boolean | undefined;
}

// The list changes synchronously; its subscribers hear of a burst of captures once, in a
// microtask, and while `recording` is set, so whatever they write cannot be captured again.
let current: ConsoleLogEntry[] = [];
const subscribers = new Set<(list: ConsoleLogEntry[]) => void>();
let flushScheduled = false;

function publish(next: ConsoleLogEntry[]): void {
  current = next;
  if (flushScheduled) return;
  flushScheduled = true;
  queueMicrotask(() => {
    flushScheduled = false;
    const outer = recording;
    recording = true;
    try {
      for (const fn of [...subscribers]) fn(current);
    } finally {
      recording = outer;
    }
  });
}

/** The captured entries, oldest first, at most 100. */
export const testLogEntries: Readable<ConsoleLogEntry[]> = {
  subscribe(fn) {
    subscribers.add(fn);
    fn(current);
    return () => subscribers.delete(fn);
  },
};
export const testLogOpen = writable(false);
export const testLogFilter = writable<TestLogFilter>('all');

function runtime(): CaptureRuntime {
  globalThis.__corvaneTestLogRuntime ??= { installed: false, seq: 0 };
  return globalThis.__corvaneTestLogRuntime;
}

const silent: ConsoleFn = () => {};

/**
 * Whether a line given to `log.log` goes anywhere: the production console drops it unless the test
 * log is open. A caller that builds lines per socket frame skips the building when it does not.
 */
export function logLinesPrint(log: Pick<Console, 'log'>): boolean {
  return log.log !== silent;
}

export function silenceProductionConsole(): void {
  if (globalThis.__corvaneProductionConsoleMuted) return;
  globalThis.__corvaneProductionConsoleMuted = true;
  console.log = silent;
  console.info = silent;
  console.debug = silent;
}

/** An argument as the test log shows it. */
export function argumentText(value: unknown): string {
  if (value instanceof Error) {
    return [value.name, value.message, value.stack ?? ''].filter((part) => part !== '').join('\n');
  }
  if (typeof value === 'string') return value;
  if (value === null || value === undefined || typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  try {
    const json = JSON.stringify(value, null, 2);
    if (json !== undefined) return json;
  } catch {
    /* circular or hostile: the plain form below */
  }
  try {
    return String(value);
  } catch {
    return '[unserializable value]';
  }
}

// One formatter for the page: toLocaleTimeString builds one per call.
let timeFormat: Intl.DateTimeFormat | null = null;
/** The local time of day, 24-hour clock with seconds. */
export function clockTime(ms: number): string {
  timeFormat ??= new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  return timeFormat.format(ms);
}

/** Records one console call or window event. */
export function captureConsoleEntry(level: ConsoleLevel, args: readonly unknown[], now: number = Date.now()): void {
  const texts = args.map(argumentText).filter((t) => t !== '');
  const message = (texts[0] ?? '').slice(0, MESSAGE_LIMIT);
  const details = texts.slice(1).join('\n').slice(0, DETAILS_LIMIT);
  if (message === '' && details === '') return;
  const haystack = `${message}\n${details}`.toLowerCase();
  const source = OUTSIDE_NOISE_MARKERS.some((m) => haystack.includes(m)) ? 'external' : 'app';
  const rt = runtime();
  rt.seq += 1;
  const time = clockTime(now);
  const oldest = current[0];
  const kept = oldest && oldest.atMs < now - ENTRY_AGE_MS ? current.filter((e) => e.atMs >= now - ENTRY_AGE_MS) : current.slice();
  const last = kept.at(-1);
  if (last && last.level === level && last.source === source && last.message === message && last.details === details) {
    kept[kept.length - 1] = { ...last, count: last.count + 1, time, atMs: now };
    publish(kept);
    return;
  }
  kept.push({ id: rt.seq, level, source, message, details, time, atMs: now, count: 1 });
  publish(kept.length > ENTRY_LIMIT ? kept.slice(-ENTRY_LIMIT) : kept);
}

const LEVELS: readonly ConsoleLevel[] = ['log', 'info', 'warn', 'error'];

function record(level: ConsoleLevel, args: readonly unknown[]): void {
  if (recording) return;
  recording = true;
  try {
    captureConsoleEntry(level, args);
  } catch {
    /* a broken entry is dropped, never thrown at the caller */
  } finally {
    recording = false;
  }
}

export function installConsoleCapture(): void {
  const rt = runtime();
  if (rt.installed) return;
  rt.installed = true;
  const originals = { log: console.log, info: console.info, warn: console.warn, error: console.error } as Record<ConsoleLevel, ConsoleFn>;
  rt.originals = originals;
  for (const level of LEVELS) {
    const saved = originals[level];
    console[level] = (...args: unknown[]) => {
      if (recording) {
        saved.apply(console, args);
        return;
      }
      if (level === 'warn' || level === 'error') saved.apply(console, args);
      record(level, args);
    };
  }
  if (typeof window !== 'undefined') {
    rt.errorListener = (event: ErrorEvent) => record('error', [event.message, event.filename, event.error ?? 'window.onerror']);
    rt.rejectionListener = (event: PromiseRejectionEvent) => record('error', ['Unhandled promise rejection', event.reason]);
    window.addEventListener('error', rt.errorListener);
    window.addEventListener('unhandledrejection', rt.rejectionListener);
  }
}

export function removeConsoleCapture(): void {
  const rt = runtime();
  if (!rt.installed) return;
  if (rt.originals) for (const level of LEVELS) console[level] = rt.originals[level];
  if (typeof window !== 'undefined') {
    if (rt.errorListener) window.removeEventListener('error', rt.errorListener);
    if (rt.rejectionListener) window.removeEventListener('unhandledrejection', rt.rejectionListener);
  }
  globalThis.__corvaneTestLogRuntime = { installed: false, seq: rt.seq };
}

export function clearTestLog(): void {
  publish([]);
}

export function openTestLog(): void {
  installConsoleCapture();
  testLogOpen.set(true);
}

export function closeTestLog(): void {
  testLogOpen.set(false);
  removeConsoleCapture();
  clearTestLog();
}

export function toggleTestLog(): void {
  if (get(testLogOpen)) closeTestLog();
  else openTestLog();
}

/** The entries a filter shows, newest first. */
export function filterTestLog(list: readonly ConsoleLogEntry[], filter: TestLogFilter): ConsoleLogEntry[] {
  const keep = (e: ConsoleLogEntry) => filter === 'all' || (filter === 'errors' ? e.level === 'error' : e.source === filter);
  return list.filter(keep).reverse();
}

export const consoleCapture = Object.freeze({
  silenceProductionConsole,
  installConsoleCapture,
  removeConsoleCapture,
  openTestLog,
  closeTestLog,
  toggleTestLog,
  clearTestLog,
});
