import { describe, expect, it } from 'vitest';
import { ESTIMATED_ROW_PX, rowRange, topAfterChange } from './rowWindow';

const rows = (keys: number[]) => keys.map((k) => ({ key: `k${k}` }));
const span = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('drawn rows of a list of 50 px rows, 500 px in view, 8 rows of margin', () => {
  it.each([
    ['empty', 0, 0, 500, { start: 0, end: 0, before: 0, after: 0 }],
    ['all rows fit', 5, 0, 500, { start: 0, end: 5, before: 0, after: 0 }],
    ['the first screen', 1000, 0, 500, { start: 0, end: 19, before: 0, after: 981 * 50 }],
    ['the middle, scrolled part way into a row', 1000, 5049, 500, { start: 92, end: 119, before: 92 * 50, after: 881 * 50 }],
    ['the end', 1000, 49_500, 500, { start: 982, end: 1000, before: 982 * 50, after: 0 }],
    ['scrolled past the end of a list that shrank', 100, 49_500, 500, { start: 91, end: 100, before: 91 * 50, after: 0 }],
    ['a taller view after a resize', 1000, 5000, 1000, { start: 92, end: 129, before: 92 * 50, after: 871 * 50 }],
    ['a view not yet measured', 1000, 0, 0, { start: 0, end: 9, before: 0, after: 991 * 50 }],
  ])('%s', (_, total, top, view, range) => {
    expect(rowRange(total, 50, top, view)).toEqual(range);
  });

  it('the drawn rows and the two spaces always add up to the whole list', () => {
    for (const [total, rowPx, overscan] of [[5000, 30, 10], [1000, 56, 10], [2000, 112, 6]]) {
      for (const top of [0, 17, 450, 12_345, 149_970, 10_000_000]) {
        const r = rowRange(total, rowPx, top, 560, overscan);
        expect(r.before + (r.end - r.start) * rowPx + r.after).toBe(total * rowPx);
        expect(r.end).toBeGreaterThan(r.start);
      }
    }
  });

  it('takes the estimated height until a row is measured', () => {
    expect(rowRange(1000, 0, 0, 500)).toEqual(rowRange(1000, ESTIMATED_ROW_PX, 0, 500));
  });
});

describe('where the list scrolls when its rows change', () => {
  const all = rows(span(0, 100));
  it.each([
    ['an update at the top stays at the top', { before: all, after: rows([50, ...span(0, 50), ...span(51, 100)]), top: 0 }, 0],
    ['a conversation moving to the top keeps the first row in view on screen', { before: all, after: rows([50, ...span(0, 50), ...span(51, 100)]), top: 1010 }, 1060],
    ['the first row in view deleted: the position stays', { before: all, after: all.filter((r) => r.key !== 'k20'), top: 1000 }, 1000],
    ['the list shrank under the position', { before: all, after: rows(span(50, 60)), top: 1000 }, 0],
    ['a new search starts at the top', { before: all, after: rows(span(40, 100)), top: 1000, requery: true }, 0],
    ['a new search keeps the selected row in view where it was', { before: all, after: rows(span(30, 100)), top: 2000, requery: true, selectedKey: 'k45' }, 500],
    ['a search down to the selected row shows it at the top', { before: all, after: rows([25]), top: 1000, requery: true, selectedKey: 'k25' }, 0],
    ['clearing the search keeps the selected row in view, at most at the end', { before: rows([90]), after: all, top: 0, requery: true, selectedKey: 'k90' }, 4500],
    ['a selected row out of view is not followed', { before: all, after: rows(span(30, 100)), top: 0, requery: true, selectedKey: 'k45' }, 0],
    ['nothing left', { before: all, after: [], top: 1000, requery: true, selectedKey: 'k45' }, 0],
  ])('%s', (_, change, top) => {
    expect(topAfterChange({ rowPx: 50, view: 500, requery: false, selectedKey: '', ...change })).toBe(top);
  });
});
