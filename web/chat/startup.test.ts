import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  RepeatingPoll,
  checkHealth,
  classifyNetworkQuality,
  deferredStartupTask,
  mskOffsetLabel,
  onlineStatsKey,
  onlineUsersKey,
  scheduleDeferredTasks,
  summarizeProbe,
} from './startup';
import { quietLog } from './testing/fakeSocket';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('deferred start-up tasks', () => {
  it('start in the order of their delays, each after its own delay', async () => {
    const order: string[] = [];
    const tasks = [
      ['transfer-bootstrap', 0],
      ['online-stats', 50],
      ['online-users', 100],
      ['bdo-presence', 180],
      ['game-presence', 220],
      ['runtime-profile-sync', 250],
      ['notifications', 150],
      ['emoji-catalog', 200],
    ].map(([name, delayMs]) => ({ name: String(name), delayMs: Number(delayMs), run: () => void order.push(`${name}@${Date.now() - start}`) }));
    const start = Date.now();
    scheduleDeferredTasks(() => {}, tasks);
    await vi.advanceTimersByTimeAsync(300);
    expect(order).toEqual([
      'transfer-bootstrap@0',
      'online-stats@50',
      'online-users@100',
      'notifications@150',
      'bdo-presence@180',
      'emoji-catalog@200',
      'game-presence@220',
      'runtime-profile-sync@250',
    ]);
  });

  it('a cancelled task never runs and still settles; a failing one settles too', async () => {
    const cancels: Array<() => void> = [];
    const run = vi.fn();
    const cancelled = deferredStartupTask((c) => cancels.push(c), 'x', run, 100);
    const failing = deferredStartupTask(() => {}, 'y', () => Promise.reject(new Error('no')), 10, quietLog);
    cancels[0]();
    await vi.advanceTimersByTimeAsync(200);
    await expect(cancelled).resolves.toBeUndefined();
    await expect(failing).resolves.toBeUndefined();
    expect(run).not.toHaveBeenCalled();
  });
});

describe('polls', () => {
  it('online counter 12/30 twice then 13/30: two changes', async () => {
    const answers = [{ online: 12, total: 30 }, { online: 12, total: 30 }, { online: 13, total: 30 }];
    const applied: unknown[] = [];
    const poll = new RepeatingPoll(async () => answers.shift() ?? null, onlineStatsKey, (v) => applied.push(v), 3000, () => {});
    await poll.firstRun();
    await vi.advanceTimersByTimeAsync(6000);
    expect(applied).toEqual([{ online: 12, total: 30 }, { online: 13, total: 30 }]);
    poll.stop();
  });

  it('online ids [3, 1] then [1, 3]: no second change', async () => {
    const answers: Array<Array<number>> = [[3, 1], [1, 3]];
    const applied: unknown[] = [];
    const poll = new RepeatingPoll(async () => answers.shift() ?? null, onlineUsersKey, (v) => applied.push(v), 3000, () => {});
    await poll.poll();
    await poll.poll();
    expect(applied).toEqual([[3, 1]]);
  });

  it('a poll ended before its first run finished starts no repeat', async () => {
    let release: (v: null) => void = () => {};
    const fetchOnce = vi.fn(() => new Promise<null>((r) => (release = r)));
    const poll = new RepeatingPoll(fetchOnce, () => '', () => {}, 3000, () => {});
    const first = poll.firstRun();
    poll.stop();
    release(null);
    await first;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchOnce).toHaveBeenCalledTimes(1);
  });
});

describe('runtime profile', () => {
  it.each([
    [180, 'МСК'],
    [300, '+2 МСК'],
    [330, '+2,5 МСК'],
    [0, '-3 МСК'],
    [150, '-0,5 МСК'],
  ])('mskOffsetLabel(%i) = %s', (minutes, label) => {
    expect(mskOffsetLabel(minutes)).toBe(label);
  });

  it('40, 60 and 50 ms: latency 50, jitter 15, no loss, excellent', () => {
    const p = summarizeProbe([40, 60, 50]);
    expect(p).toMatchObject({ attempts: 3, successes: 3, failures: 0, latency_ms_avg: 50, jitter_ms: 15, packet_loss_percent: 0 });
    expect(classifyNetworkQuality(p)).toBe('excellent');
  });

  it.each([
    [[40, 50], 33.3, 'poor'],
    [[40], 66.7, 'unstable'],
    [[], 100, 'unstable'],
    [[120, 130, 125], 0, 'good'],
    [[200, 240, 210], 0, 'fair'],
  ])('%o: loss %s, %s', (times, loss, quality) => {
    const p = summarizeProbe(times);
    expect(p.packet_loss_percent).toBe(loss);
    expect(classifyNetworkQuality(p)).toBe(quality);
  });
});

describe('health watch', () => {
  it.each([
    ['OK', []],
    [' OK\n', ['🔴 Сервер отвечает, но health неверный:']],
    ['<html>', ['🔴 Сервер отвечает, но health неверный:']],
  ])('body %o', async (body, warnings) => {
    const seen: string[] = [];
    const f = (async () => new Response(body)) as unknown as typeof fetch;
    await checkHealth('http://h', f, { warn: (first: string) => void seen.push(first) });
    expect(seen).toEqual(warnings);
  });

  it('a failed request writes the warning with its message', async () => {
    const seen: unknown[][] = [];
    const f = (async () => {
      throw new Error('connection refused');
    }) as unknown as typeof fetch;
    await checkHealth('http://h', f, { warn: (...args: unknown[]) => void seen.push(args) });
    expect(seen).toEqual([['⚠️ Health check не прошёл:', 'connection refused']]);
  });
});

describe('about text', async () => {
  const { aboutTextHtml } = await import('./about');
  it('names the version, the date in the Russian long form and the sections in order', () => {
    const html = aboutTextHtml('1.0.2', 1000002, new Date(2026, 11, 5));
    expect(html).toContain('<b>Версия:</b> 1.0.2 (build 1000002)');
    expect(html).toContain('<b>Актуальность справки:</b> 05 декабря 2026');
    const order = ['🏰 Corvane', '📖 О программе', '🧩 Элементы программы', '✨ Основные фишки', '📄 Лицензии используемых компонентов', '⚠️ Особые условия', 'REESTR.md'];
    const at = order.map((t) => html.indexOf(t));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect((html.match(/<li>/g) ?? []).length).toBe(14);
  });
});
