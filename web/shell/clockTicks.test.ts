// Repeating timers on the clock's multiples of their period: timers of one period started at
// different moments tick at the same instants, and so do divisors of a period on its multiples.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { everyOnClock } from './clockTicks';

// An arbitrary moment, on no multiple of the periods below.
const START = Date.UTC(2026, 11, 15, 12, 0, 0) + 1234;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

const ticksOf = (periodMs: number) => {
  const at: number[] = [];
  const stop = everyOnClock(periodMs, () => at.push(Date.now()));
  return { at, stop };
};

describe('timers on the clock', () => {
  it('ticks on the multiples of its period, the first at the next one', () => {
    const t = ticksOf(3000);
    vi.advanceTimersByTime(3000 - (START % 3000) - 1);
    expect(t.at).toEqual([]);
    vi.advanceTimersByTime(1 + 3 * 3000);
    t.stop();
    expect(t.at).toHaveLength(4);
    expect(t.at.every((ms) => ms % 3000 === 0)).toBe(true);
    expect(t.at[1] - t.at[0]).toBe(3000);
  });

  it('gives k ticks in k periods, whenever it starts', () => {
    for (const offset of [0, 1, 899, 450]) {
      vi.setSystemTime(START + offset);
      const t = ticksOf(900);
      vi.advanceTimersByTime(5 * 900);
      t.stop();
      expect(t.at).toHaveLength(5);
    }
  });

  it('started on a multiple, ticks one period later, not at once', () => {
    vi.setSystemTime(Math.ceil(START / 1000) * 1000);
    const t = ticksOf(1000);
    vi.advanceTimersByTime(999);
    expect(t.at).toEqual([]);
    vi.advanceTimersByTime(1);
    t.stop();
    expect(t.at).toHaveLength(1);
  });

  it('timers of one period started apart tick at the same instants; a divisor ticks on them too', () => {
    const a = ticksOf(900);
    vi.advanceTimersByTime(377);
    const b = ticksOf(900);
    const slow = ticksOf(3000);
    vi.advanceTimersByTime(1234);
    const beat = ticksOf(1500);
    vi.advanceTimersByTime(20_000);
    for (const t of [a, b, slow, beat]) t.stop();
    const later = (list: number[]) => list.filter((ms) => ms > START + 2000);
    expect(later(a.at)).toEqual(later(b.at));
    expect(later(slow.at).every((ms) => beat.at.includes(ms))).toBe(true);
    expect(later(slow.at).length).toBeGreaterThan(5);
  });

  it('runs the ticks of one mark in one task of one timer, in the order they were started', () => {
    const order: string[] = [];
    const stops = [
      everyOnClock(3000, () => order.push(`a ${Date.now() % 3000}`)),
      everyOnClock(1500, () => order.push(`b ${Date.now() % 1500}`)),
      everyOnClock(3000, () => order.push(`c ${Date.now() % 3000}`)),
    ];
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(3000 - (START % 3000));
    expect(order).toEqual(['b 0', 'a 0', 'b 0', 'c 0']);
    vi.advanceTimersByTime(1500);
    expect(order.slice(4)).toEqual(['b 0']);
    expect(vi.getTimerCount()).toBe(1);
    for (const stop of stops) stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('after a tick that came late, the next falls on the mark again', () => {
    const t = ticksOf(1000);
    vi.advanceTimersByTime(1000 - (START % 1000) + 999);
    // The thread was busy: the clock (and the timers with it) 40 ms on when the second tick runs.
    vi.setSystemTime(Date.now() + 40);
    vi.advanceTimersByTime(1 + 960 + 1000);
    t.stop();
    expect(t.at.map((ms) => ms % 1000)).toEqual([0, 40, 0, 0]);
  });

  it('a tick whose clock reads a hair before its mark is that mark\'s, not counted twice', () => {
    const t = ticksOf(1000);
    vi.advanceTimersByTime(1000 - (START % 1000) + 999);
    const fake = Date.now;
    vi.spyOn(Date, 'now').mockImplementationOnce(() => fake() - 1);
    vi.advanceTimersByTime(1 + 2000);
    t.stop();
    expect(t.at).toHaveLength(4);
    expect(t.at.map((ms) => ms % 1000)).toEqual([0, 0, 0, 0]);
    vi.restoreAllMocks();
  });

  it('stops before its first tick, between ticks and from inside a tick', () => {
    const before = ticksOf(1000);
    before.stop();
    const between = ticksOf(1000);
    vi.advanceTimersByTime(2500);
    between.stop();
    let inside = 0;
    const stopInside = everyOnClock(1000, () => {
      inside++;
      stopInside();
    });
    vi.advanceTimersByTime(10_000);
    expect(before.at).toEqual([]);
    expect(between.at).toHaveLength(2);
    expect(inside).toBe(1);
  });

  it('keeps ticking after a run that throws, as an interval does', () => {
    let runs = 0;
    const stop = everyOnClock(1000, () => {
      runs++;
      if (runs === 1) throw new Error('once');
    });
    expect(() => vi.advanceTimersByTime(1000)).toThrow('once');
    vi.advanceTimersByTime(3000);
    stop();
    expect(runs).toBe(4);
  });
});
