import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalDataReset, RESTART_DELAY_MS } from './localData';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function harness(result: unknown, restart: () => Promise<void> = async () => {}) {
  const statuses: Array<[string, string]> = [];
  const restarts: number[] = [];
  const reset = new LocalDataReset((k, t) => statuses.push([k, t]), () => {}, {
    resetLocalData: async () => {
      if (result instanceof Error) throw result.message;
      return result as never;
    },
    restartApp: async () => {
      restarts.push(Date.now());
      await restart();
    },
  });
  return { reset, statuses, restarts };
}

describe('local store reset', () => {
  it.each([
    [{ backupPath: '/b', touchedFiles: ['/x.disabled-1'], restartRequired: true }, 'Backup сохранён: /b. Перезапуск приложения...'],
    [{ backupPath: ' ', touchedFiles: [], restartRequired: true }, 'Локальные ЛС уже были чистыми. Backup-папка создана: путь недоступен. Перезапуск приложения...'],
  ])('%o shows its text, then restarts after 700 ms while staying busy', async (result, text) => {
    const h = harness(result);
    const run = h.reset.reset();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.statuses.at(-1)).toEqual(['success', text]);
    void h.reset.reset();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY_MS - 1);
    expect(h.restarts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(h.restarts).toHaveLength(1);
    expect(h.reset.resetBusy).toBe(true);
  });

  it('a failed reset or restart ends busy with its text', async () => {
    const failed = harness(new Error('Не удалось создать backup локальных ЛС: disk'));
    await failed.reset.reset();
    expect(failed.statuses.at(-1)).toEqual(['error', 'Не удалось очистить локальные ЛС. Попробуйте снова.']);
    expect(failed.reset.resetBusy).toBe(false);
    const noRestart = harness({ backupPath: '/b', touchedFiles: [], restartRequired: true }, () => Promise.reject('Не удалось перезапустить Corvane: x'));
    const run = noRestart.reset.reset();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY_MS);
    await run;
    expect(noRestart.statuses.at(-1)).toEqual(['error', 'Локальные ЛС очищены, но автоперезапуск не сработал. Перезапустите приложение вручную.']);
    expect(noRestart.reset.resetBusy).toBe(false);
  });
});
