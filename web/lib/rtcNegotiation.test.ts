import { describe, expect, it } from 'vitest';
import { inArrivalOrder } from './rtcNegotiation';

describe('inArrivalOrder', () => {
  it('takes frames one at a time in arrival order, past one that fails', async () => {
    const log: string[] = [];
    // The first frame takes the longest: without the order the later ones would overtake it.
    const turns: Record<string, number> = { a: 5, bad: 2, c: 0 };
    const take = inArrivalOrder(async (f: string) => {
      log.push(`start ${f}`);
      for (let i = 0; i < turns[f]; i++) await Promise.resolve();
      log.push(`end ${f}`);
      if (f === 'bad') throw new Error('refused');
      return f.toUpperCase();
    });
    const results = await Promise.allSettled(['a', 'bad', 'c'].map(take));
    expect(log).toEqual(['start a', 'end a', 'start bad', 'end bad', 'start c', 'end c']);
    expect(results.map((r) => (r.status === 'fulfilled' ? r.value : (r.reason as Error).message))).toEqual(['A', 'refused', 'C']);
  });
});
