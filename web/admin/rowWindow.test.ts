import { describe, expect, it } from 'vitest';
import { rowWindow } from './rowWindow';

describe('rowWindow', () => {
  it.each([
    // count, scrollTop, viewport, row, overscan → start, end, before, after
    [5000, 0, 560, 30, 10, 0, 29, 0, (5000 - 29) * 30],
    [5000, 3000, 560, 30, 10, 90, 129, 2700, (5000 - 129) * 30],
    [5000, 10_000_000, 560, 30, 10, 4999, 5000, 4999 * 30, 0],
    [3, 0, 560, 30, 10, 0, 3, 0, 0],
    [0, 0, 560, 30, 10, 0, 0, 0, 0],
    // a box not yet measured still draws a row and its overscan
    [100, 0, 0, 30, 10, 0, 11, 0, 89 * 30],
  ])('%i rows at %i', (count, top, viewport, row, overscan, start, end, before, after) => {
    expect(rowWindow(count, top, viewport, row, overscan)).toEqual({ start, end, before, after });
  });

  it('the drawn rows and the two spaces always add up to the whole list', () => {
    for (const top of [0, 17, 450, 12_345, 149_970]) {
      const w = rowWindow(5000, top, 560, 30, 10);
      expect(w.before + (w.end - w.start) * 30 + w.after).toBe(5000 * 30);
    }
  });
});
