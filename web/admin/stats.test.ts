import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { LOG_KEY, LocalServerStatusMonitor, localServerStatusEntries, parseStoredLog, type LocalServerStatusEntry } from './localServerStatus';
import { appLogExport, formatBytes, formatPercent, meterLevel, meterWidth, resourcePathLine, statusLogExport } from './statsFormat';

class MemoryStorage {
  private map = new Map<string, string>();
  getItem(k: string) { return this.map.has(k) ? this.map.get(k)! : null; }
  setItem(k: string, v: string) { this.map.set(k, String(v)); }
  removeItem(k: string) { this.map.delete(k); }
  clear() { this.map.clear(); }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
}

describe('the health monitor', () => {
  let up = true;
  let now = Date.parse('2026-03-05T12:00:00Z');
  const probes: string[] = [];
  const deps = {
    fetch: (async (url: string) => {
      probes.push(url);
      if (!up) throw new TypeError('connection refused');
      return new Response('OK', { status: 200 });
    }) as typeof fetch,
    origin: () => 'http://h',
    now: () => now,
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('localStorage', new MemoryStorage());
    up = true;
    probes.length = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const statuses = () => get(localServerStatusEntries).map((e) => e.status);
  const tick = async () => {
    now += 5000;
    await vi.advanceTimersByTimeAsync(5000);
  };

  it('records online at once, offline on the second failure only, online again on recovery', async () => {
    const monitor = new LocalServerStatusMonitor(deps);
    await monitor.start();
    expect(statuses()).toEqual(['online']);
    up = false;
    await tick();
    expect(statuses()).toEqual(['online']);
    await tick();
    expect(statuses()).toEqual(['online', 'offline']);
    await tick();
    await tick();
    expect(statuses()).toEqual(['online', 'offline']);
    up = true;
    await tick();
    expect(statuses()).toEqual(['online', 'offline', 'online']);
    expect(probes[0]).toBe('http://h/health');
    expect(JSON.parse(localStorage.getItem(LOG_KEY)!).map((e: LocalServerStatusEntry) => e.content)).toEqual([
      'Corvane server health-check: online',
      'Corvane server health-check: offline',
      'Corvane server health-check: online',
    ]);
    monitor.stop();
    const count = probes.length;
    await tick();
    expect(probes.length).toBe(count);
  });

  it('a probe that hangs is aborted after 1500 ms and counts as a failure; none overlap', async () => {
    let calls = 0;
    const hang = {
      ...deps,
      fetch: ((_u: string, init: RequestInit) => {
        calls += 1;
        return new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }) as typeof fetch,
    };
    const monitor = new LocalServerStatusMonitor(hang);
    for (let round = 1; round <= 2; round++) {
      const running = monitor.probe();
      await monitor.probe(); // skipped while one runs
      expect(calls).toBe(round);
      await vi.advanceTimersByTimeAsync(1500);
      await running;
    }
    expect(statuses().at(-1)).toBe('offline');
  });

  it('keeps the newest 200 of a full log', async () => {
    const old = Array.from({ length: 200 }, (_, i) => ({ id: i, status: i % 2 ? 'offline' : 'online', content: 'x', log_line: 'x', created_at: new Date(Date.parse('2026-01-01T00:00:00Z') + i * 1000).toISOString() }));
    localStorage.setItem(LOG_KEY, JSON.stringify(old.reverse()));
    const monitor = new LocalServerStatusMonitor(deps);
    await monitor.start();
    const list = get(localServerStatusEntries);
    expect(list).toHaveLength(200);
    expect(list[0].id).toBe(1);
    expect(list.at(-1)!.status).toBe('online');
    monitor.stop();
  });

  it.each([
    ['{"a":1}', 0],
    ['"text"', 0],
    ['[1, null, {"id":1,"status":"online","created_at":"x"}, []]', 1],
  ])('a stored log %s loads %i entries', (raw, count) => {
    expect(parseStoredLog(raw)).toHaveLength(count);
  });

  it('a stored log that is no JSON loads empty with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(parseStoredLog('{oops')).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Не удалось загрузить локальный журнал состояния сервера:', expect.anything());
  });

  it('sorts by time, and by id where a time does not parse', () => {
    const e = (id: number, created_at: string) => ({ id, status: 'online' as const, content: '', log_line: '', created_at });
    const order = (list: ReturnType<typeof e>[]) => parseStoredLog(JSON.stringify(list)).map((x) => x.id);
    expect(order([e(5, '2026-01-02T00:00:00Z'), e(4, '2026-01-03T00:00:00Z')])).toEqual([5, 4]);
    expect(order([e(2, 'bad'), e(1, '2026-01-03T00:00:00Z')])).toEqual([1, 2]);
  });
});

describe('formats', () => {
  it.each([
    [undefined, '0 Б'],
    [-5, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1.0 КБ'],
    [1536 * 1024, '1.5 МБ'],
    [3.25 * 1024 ** 3, '3.3 ГБ'],
  ])('size %s', (v, text) => expect(formatBytes(v)).toBe(text));

  it.each([
    [93.25, '93.3%', 'danger', '93.25%'],
    [90, '90.0%', 'danger', '90%'],
    [75, '75.0%', 'warning', '75%'],
    [74.9, '74.9%', 'normal', '74.9%'],
    [130, '130.0%', 'danger', '100%'],
    [undefined, '0.0%', 'normal', '0%'],
  ])('meter %s', (v, text, level, width) => {
    expect([formatPercent(v), meterLevel(v), meterWidth(v)]).toEqual([text, level, width]);
  });

  it.each([
    [{ exists: true, size_bytes: 2048, file_count: 3, directory_count: 0 }, '2.0 КБ • 3 файл(ов)'],
    [{ exists: true, size_bytes: 10, file_count: 1, directory_count: 2 }, '10 Б • 1 файл(ов) • 2 папк(и)'],
    [{ exists: false, size_bytes: 0, file_count: 0, directory_count: 0 }, 'путь не найден'],
    [{ exists: true, size_bytes: 0, file_count: 0, directory_count: 0, error: 'нет доступа' }, 'нет доступа'],
  ])('watched folder %j', (p, line) => expect(resourcePathLine({ id: 'x', title: 't', path: '/p', ...p })).toBe(line));

  it('exports both logs', () => {
    expect(appLogExport([])).toBe('Журнал программы пока пуст.');
    expect(appLogExport([
      { time: '12:00:01', level: 'error', source: 'app', message: 'сбой', details: 'стек', count: 3 },
      { time: '12:00:02', level: 'info', source: 'external', message: 'ок', details: '', count: 1 },
    ])).toBe('[12:00:01] [ERROR] [app] сбой\nПовторов: 3\nстек\n\n[12:00:02] [INFO] [external] ок');
    expect(statusLogExport([])).toBe('Локальный журнал состояния сервера пока пуст.');
    expect(statusLogExport([{ created_at: 't1', status: 'offline', log_line: '', content: 'c' }])).toBe('[t1] [OFFLINE] c');
  });
});
