import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, removeInternals, type FakeInternals } from './testing/memoryStorage';
import { CPU_NO_DATA, LOAD_EXPLANATION, normalizeLoadSnapshot, subscribeRuntimeLoad, viewOfSnapshot, type RuntimeLoadView } from './runtimeLoadMonitor';

const CMD = 'get_client_runtime_load_snapshot';
let host: FakeInternals;
let stops: Array<() => void>;
beforeEach(() => {
  vi.useFakeTimers();
  host = installInternals({});
  stops = [];
});
afterEach(() => {
  for (const stop of stops) stop();
  removeInternals();
  vi.useRealTimers();
});

const snapshot = (cpu: number | null, ram: number | null, extra: Record<string, unknown> = {}) => ({
  app_cpu_percent: cpu,
  app_ram_mb: ram,
  system_cpu_percent: 10,
  system_ram_percent: 40,
  system_ram_free_mb: 4000,
  load_tier: 'good',
  sampled_at: '2026-01-01T00:00:00Z',
  revision: 2,
  ...extra,
});

function listen(): RuntimeLoadView[] {
  const seen: RuntimeLoadView[] = [];
  stops.push(subscribeRuntimeLoad((v) => seen.push(v)));
  return seen;
}

describe('labels and tones', () => {
  it.each([
    [12.04, 'CPU 12%', 'busy'],
    [12.06, 'CPU 12.1%', 'busy'],
    [9.99, 'CPU 10%', 'good'],
    [25, 'CPU 25%', 'overloaded'],
    [-3, 'CPU 0%', 'good'],
    [null, 'CPU --', 'unknown'],
    [Number.NaN, 'CPU --', 'unknown'],
  ])('processor %j shows %s, tone %s', (value, label, tone) => {
    const v = viewOfSnapshot(snapshot(value, 100));
    expect(`CPU ${v.cpuLabel}`).toBe(label);
    expect(v.cpuTone).toBe(tone);
  });

  it.each([
    [812.4, '812 MB', 'busy'],
    [1536, '1.5 GB', 'busy'],
    [1600, '1.6 GB', 'overloaded'],
    [700, '700 MB', 'good'],
    ['700', '--', 'unknown'],
  ])('memory %j shows %s, tone %s', (value, label, tone) => {
    const v = viewOfSnapshot(snapshot(1, value as number));
    expect([v.ramLabel, v.ramTone]).toEqual([label, tone]);
  });

  it('explains a warming first snapshot and reads foreign tiers as unknown', () => {
    const v = viewOfSnapshot(snapshot(null, 700, { load_tier: 'warming' }));
    expect(v.cpuTitle).toBe(`Потребление CPU Corvane: прогрев или нет данных. ${LOAD_EXPLANATION}`);
    expect(v.ramTitle).toBe(`Память Corvane: 700 MB. ${LOAD_EXPLANATION}`);
    expect(v.loadTier).toBe('warming');
    expect(normalizeLoadSnapshot({ load_tier: 'panic', revision: 'x', sampled_at: 5 })).toMatchObject({ load_tier: 'unknown', revision: 0, sampled_at: '', system_ram_free_mb: null });
  });
});

describe('polling', () => {
  it('starts with the empty view, then a view per answer every second', async () => {
    let cpu = 5;
    host.answers[CMD] = () => snapshot(cpu++, 500);
    const seen = listen();
    expect(seen[0]).toMatchObject({ snapshot: null, cpuLabel: '--', cpuTitle: `${CPU_NO_DATA}. ${LOAD_EXPLANATION}` });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)?.cpuLabel).toBe('5%');
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen.map((v) => v.cpuLabel)).toEqual(['--', '5%', '6%', '7%']);
    const revisions = seen.map((v) => v.revision);
    expect(revisions).toEqual([...revisions].sort((a, b) => a - b));
  });

  it('skips a tick while a request is in flight', async () => {
    let answer: ((v: unknown) => void) | null = null;
    host.answers[CMD] = () => new Promise((r) => (answer = r));
    listen();
    await vi.advanceTimersByTimeAsync(3500);
    expect(host.calls.filter((c) => c.cmd === CMD)).toHaveLength(1);
    answer!(snapshot(1, 1));
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.calls.filter((c) => c.cmd === CMD)).toHaveLength(2);
  });

  it('ignores failures within 5 s of a success and shows the error after', async () => {
    let fail = false;
    host.answers[CMD] = () => (fail ? Promise.reject('сэмплер занят') : snapshot(3, 300));
    const seen = listen();
    await vi.advanceTimersByTimeAsync(0);
    fail = true;
    await vi.advanceTimersByTimeAsync(4000);
    expect(seen.map((v) => v.cpuLabel)).toEqual(['--', '3%']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen.at(-1)).toMatchObject({ cpuLabel: '--', error: 'сэмплер занят', cpuTitle: `${CPU_NO_DATA} (сэмплер занят). ${LOAD_EXPLANATION}` });
  });

  it('shows a failure before any success at once', async () => {
    host.answers[CMD] = () => Promise.reject('нет сэмплера');
    const seen = listen();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)?.error).toBe('нет сэмплера');
  });

  it('stops with the last subscriber and starts fresh with the next one', async () => {
    host.answers[CMD] = () => snapshot(8, 100);
    const a: RuntimeLoadView[] = [];
    const b: RuntimeLoadView[] = [];
    const stopA = subscribeRuntimeLoad((v) => a.push(v));
    const stopB = subscribeRuntimeLoad((v) => b.push(v));
    await vi.advanceTimersByTimeAsync(0);
    stopA();
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.length).toBeGreaterThan(a.length);
    stopB();
    const calls = host.calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.calls.length).toBe(calls);
    const c = listen();
    expect(c[0].cpuLabel).toBe('--');
    await vi.advanceTimersByTimeAsync(0);
    expect(c.at(-1)?.cpuLabel).toBe('8%');
  });
});
