// The per-file transfer log: short Russian lines kept in web storage (the newest 24 per file,
// repeats within 4 s merged) and appended to the member's dated log file through the host.
import { TRANSFER_DEBUG_LINES_PER_FILE, TRANSFER_DEBUG_REPEAT_MERGE_MS, TRANSFER_TEXT_MAX_CHARS, randomId, type NativeInvoke } from './constants';

export type DebugLevel = 'info' | 'success' | 'warn' | 'error';

export interface TransferDebugEntry {
  id: string;
  at: string;
  level: DebugLevel;
  text: string;
}

/** A failed flush is tried again after this long (or by the next new line, whichever is first). */
export const DEBUG_FLUSH_RETRY_MS = 5000;

export function clampTransferText(value: unknown): string {
  const text = (value === null || value === undefined ? '' : String(value)).replace(/\s+/g, ' ').trim();
  if (text.length <= TRANSFER_TEXT_MAX_CHARS) return text;
  return `${text.slice(0, TRANSFER_TEXT_MAX_CHARS - 1).replace(/\s+$/, '')}...`;
}

export function getTransferDebugErrorText(error: unknown): string {
  let text = '';
  if (error instanceof Error) text = clampTransferText(error.message) || clampTransferText(error.name);
  else if (typeof error === 'string') text = clampTransferText(error);
  else {
    try {
      text = clampTransferText(JSON.stringify(error));
    } catch {
      text = '';
    }
    if (!text) text = clampTransferText(String(error));
  }
  if (!text && error instanceof Error) {
    try {
      const json = JSON.stringify(error);
      text = json && json !== '{}' ? clampTransferText(json) : '';
    } catch {
      text = '';
    }
  }
  return text || 'Неизвестная ошибка';
}

/**
 * Lines of the engine's own steps (polls, folders, announces, peer lists): they stay in the log
 * and its files for whoever reads them, while the file card shows members what happened.
 */
const ENGINE_STEP_PREFIXES = [
  'Bootstrap poll:',
  'P2P target dir:',
  'P2P working dir:',
  'Отправляем P2P announce',
  'P2P announce принят сервером',
  'Запрашиваем список стартовых P2P-пиров у сервера',
  'Получено начальных пиров:',
  'Запускаем P2P-передачу',
  'P2P статус пока недоступен во время bootstrap',
  'P2P: подключаемся к ',
];

export function isEngineStepLine(entry: Pick<TransferDebugEntry, 'level' | 'text'>): boolean {
  if (entry.level === 'warn' || entry.level === 'error') return false;
  return ENGINE_STEP_PREFIXES.some((p) => entry.text.startsWith(p));
}

export function levelOf(value: unknown): DebugLevel {
  const v = String(value ?? '').toLowerCase();
  return v === 'success' || v === 'warn' || v === 'error' ? v : 'info';
}

export function transferLogOwnerLogin(login: unknown): string {
  const out = String(login ?? '')
    .trim()
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_')
    .replace(/\s+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^_+|_+$/g, '');
  return out || 'unknown-user';
}

const two = (n: number) => String(n).padStart(2, '0');

export function transferDateStamp(at: Date | string | number = new Date()): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function transferTimeStamp(at: unknown): string {
  if (at === null || at === undefined || at === '') return '--:--:--';
  const d = new Date(at as string);
  if (Number.isNaN(d.getTime())) return '--:--:--';
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function relayDebugFields(dir: unknown, login: unknown, fileMessageId: unknown, now: Date = new Date()) {
  const id = Number(fileMessageId);
  return {
    debugDirPath: typeof dir === 'string' ? dir.trim() : '',
    debugOwnerLogin: transferLogOwnerLogin(login),
    debugDateStamp: transferDateStamp(now),
    debugTimeStamp: transferTimeStamp(now),
    debugFileMessageId: Number.isFinite(id) && id > 0 ? id : 0,
  };
}

/** Reads the stored log; odd entries are dropped, a broken store costs only itself. */
export function readStoredDebugLogs(raw: string | null, log: Pick<Console, 'warn'> = console): Map<string, TransferDebugEntry[]> {
  const out = new Map<string, TransferDebugEntry[]>();
  if (raw === null || raw === '') return out;
  try {
    const value = JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
    for (const [key, list] of Object.entries(value as Record<string, unknown>)) {
      const id = Number(key);
      if (!Number.isFinite(id) || id <= 0 || !Array.isArray(list)) continue;
      const entries: TransferDebugEntry[] = [];
      for (const item of list) {
        if (!item || typeof item !== 'object') continue;
        const e = item as Record<string, unknown>;
        const text = clampTransferText(e.text);
        if (!text) continue;
        const parsed = new Date(e.at as string);
        const at = (Number.isNaN(parsed.getTime()) ? new Date() : parsed).toISOString();
        const storedId = typeof e.id === 'string' ? e.id.trim() : '';
        entries.push({ id: storedId || `${key}-${at}`, at, level: levelOf(e.level), text });
      }
      if (entries.length > 0) out.set(String(id), entries.slice(-TRANSFER_DEBUG_LINES_PER_FILE));
    }
  } catch (error) {
    log.warn('⚠️ Не удалось прочитать локальные debug-логи передачи из localStorage:', error);
    out.clear();
  }
  return out;
}

interface QueuedLine {
  login: string;
  date: string;
  line: string;
}

export interface DebugLogDeps {
  entries: Map<string, TransferDebugEntry[]>;
  save(): void;
  ensureDownloadDir(): Promise<string>;
  ownerLogin(): string;
  native: NativeInvoke;
  now?: () => number;
  log?: Pick<Console, 'warn'>;
}

export class TransferDebugLog {
  private queue: QueuedLine[] = [];
  private flushing = false;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private readonly deps: DebugLogDeps;
  private readonly now: () => number;

  constructor(deps: DebugLogDeps) {
    this.deps = deps;
    this.now = deps.now ?? (() => Date.now());
  }

  entriesOf(fileMessageId: unknown): TransferDebugEntry[] {
    const id = Number(fileMessageId);
    if (!Number.isFinite(id) || id <= 0) return [];
    return this.deps.entries.get(String(id)) ?? [];
  }

  add(fileMessageId: unknown, level: DebugLevel, text: unknown): void {
    const id = Number(fileMessageId);
    const clamped = clampTransferText(text);
    if (!Number.isFinite(id) || id <= 0 || clamped === '') return;
    const key = String(id);
    const list = this.deps.entries.get(key) ?? [];
    const last = list[list.length - 1];
    const nowMs = this.now();
    const nowIso = new Date(nowMs).toISOString();
    if (last && last.level === level && last.text === clamped) {
      const lastAt = new Date(last.at).getTime();
      if (Number.isFinite(lastAt) && nowMs - lastAt < TRANSFER_DEBUG_REPEAT_MERGE_MS) {
        const next = list.slice();
        next[next.length - 1] = { ...last, at: nowIso };
        this.deps.entries.set(key, next);
        this.deps.save();
        return;
      }
    }
    const entry: TransferDebugEntry = { id: randomId(), at: nowIso, level, text: clamped };
    this.deps.entries.set(key, [...list, entry].slice(-TRANSFER_DEBUG_LINES_PER_FILE));
    this.deps.save();
    const at = new Date(nowMs);
    this.queue.push({
      login: transferLogOwnerLogin(this.deps.ownerLogin()),
      date: transferDateStamp(at),
      line: `[${transferTimeStamp(at)}] [file:${id}] [${level.toUpperCase()}] ${clamped}`,
    });
    void this.flush();
  }

  /** Lines waiting for the disk (tests and the page's teardown). */
  pendingLines(): number {
    return this.queue.length;
  }

  async flush(): Promise<void> {
    if (this.flushing || this.queue.length === 0) return;
    this.flushing = true;
    if (this.retry !== null) {
      clearTimeout(this.retry);
      this.retry = null;
    }
    let failed = false;
    try {
      while (this.queue.length > 0) {
        const dir = await this.deps.ensureDownloadDir();
        if (!dir) {
          failed = true;
          break;
        }
        const taken = this.queue.splice(0);
        const groups = new Map<string, QueuedLine[]>();
        for (const line of taken) {
          const key = `${line.login}\n${line.date}`;
          const group = groups.get(key) ?? [];
          group.push(line);
          groups.set(key, group);
        }
        let written = 0;
        try {
          for (const group of groups.values()) {
            await this.deps.native('append_transfer_debug_log_lines', {
              dirPath: dir,
              ownerLogin: group[0].login,
              dateStamp: group[0].date,
              lines: group.map((g) => g.line),
            });
            written += group.length;
          }
        } catch (error) {
          // Groups already written stay written; only the rest goes back, in order.
          const writtenSet = new Set<QueuedLine>();
          let n = 0;
          for (const group of groups.values()) {
            if (n >= written) break;
            for (const g of group) writtenSet.add(g);
            n += group.length;
          }
          this.queue = [...taken.filter((t) => !writtenSet.has(t)), ...this.queue];
          (this.deps.log ?? console).warn('⚠️ Не удалось записать transfer-debug лог в файл:', error);
          failed = true;
          break;
        }
      }
    } finally {
      this.flushing = false;
    }
    if (failed && this.queue.length > 0 && this.retry === null) {
      this.retry = setTimeout(() => {
        this.retry = null;
        void this.flush();
      }, DEBUG_FLUSH_RETRY_MS);
    }
  }

  dispose(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }
}
