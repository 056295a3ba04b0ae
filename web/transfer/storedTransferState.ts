// The transfer list's stored keys read back: each key on its own, a broken one read as empty.
import { normalizeLocalPath } from './constants';
import { positiveNumber } from './fileMessage';
import { readTask, type TransferTask } from './transferTask';

export const hashKey = (hash: unknown) => (typeof hash === 'string' ? hash.trim().toLowerCase() : '');

/** A number of at least 0 from text with a comma or point as the decimal sign; else 0. */
export function readLimitMb(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) && value >= 0 ? value : 0;
  const text = String(value ?? '').trim().replace(',', '.');
  if (text === '' || !/^\d*\.?\d*$/.test(text)) return 0;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

/** A stored map of file message ids (or info hashes) to paths; a broken map reads as empty. */
export function readPathMap(raw: string | null, byHash: boolean, warning: string, log: Pick<Console, 'warn'>): Map<string, string> {
  const out = new Map<string, string>();
  if (!raw) return out;
  try {
    const value = JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
    for (const [key, path] of Object.entries(value as Record<string, unknown>)) {
      const k = byHash ? hashKey(key) : positiveNumber(key) !== null ? String(Number(key)) : '';
      if (k === '' || typeof path !== 'string') continue;
      const p = normalizeLocalPath(path);
      if (p !== '') out.set(k, p);
    }
  } catch (error) {
    log.warn(warning, error);
    out.clear();
  }
  return out;
}

/** The stored task list, one task per file message (the first one kept); a broken list reads as none. */
export function readStoredTasks(raw: string | null, now: string, log: Pick<Console, 'warn'>): TransferTask[] {
  const tasks: TransferTask[] = [];
  if (raw) {
    try {
      const list = JSON.parse(raw);
      if (Array.isArray(list)) {
        const seen = new Set<number>();
        for (const item of list) {
          const task = readTask(item, now);
          if (task && !seen.has(task.fileMessageId)) {
            seen.add(task.fileMessageId);
            tasks.push(task);
          }
        }
      }
    } catch (error) {
      log.warn('⚠️ Не удалось прочитать список передач из localStorage:', error);
      return [];
    }
  }
  return tasks;
}
