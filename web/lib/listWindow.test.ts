import { describe, expect, it } from 'vitest';
import { ESTIMATED_ITEM_PX, ListWindow, OVERSCAN_PX } from './listWindow';

const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));

describe('list window', () => {
  it('draws only the items in and near the view of a 5,000-message list', () => {
    const w = new ListWindow();
    w.setItems(items(5000));
    const total = 5000 * ESTIMATED_ITEM_PX;
    const cases: Array<[string, number, number, number]> = [
      // name, scrollTop, expected start, expected end
      ['top', 0, 0, Math.floor((720 + OVERSCAN_PX) / ESTIMATED_ITEM_PX) + 1],
      ['middle', 180_000, Math.floor((180_000 - OVERSCAN_PX) / ESTIMATED_ITEM_PX), Math.floor((180_000 + 720 + OVERSCAN_PX) / ESTIMATED_ITEM_PX) + 1],
      ['bottom', total - 720, Math.floor((total - 720 - OVERSCAN_PX) / ESTIMATED_ITEM_PX), 5000],
    ];
    for (const [name, top, start, end] of cases) {
      const r = w.range(top, 720);
      expect([name, r.start, r.end], name).toEqual([name, start, end]);
      expect(r.before + (r.end - r.start) * ESTIMATED_ITEM_PX + r.after, name).toBe(total);
      expect(r.end - r.start, name).toBeLessThan(40);
    }
  });

  it('a measured item moves every offset below it and nothing above', () => {
    const w = new ListWindow();
    w.setItems(items(10));
    expect(w.measure(5, 200)).toBe(true);
    expect(w.measure(5, 200)).toBe(false);
    expect(w.offsetAt(4)).toBe(4 * ESTIMATED_ITEM_PX);
    expect(w.offsetAt(5)).toBe(4 * ESTIMATED_ITEM_PX + 200);
    expect(w.total()).toBe(9 * ESTIMATED_ITEM_PX + 200);
    // Measured again once the offsets stand: those above stay, those below follow.
    w.measure(2, 100);
    w.measure(8, 50);
    expect([w.offsetAt(1), w.offsetAt(2), w.offsetAt(5), w.offsetAt(8), w.total()]).toEqual([
      ESTIMATED_ITEM_PX,
      ESTIMATED_ITEM_PX + 100,
      3 * ESTIMATED_ITEM_PX + 100 + 200,
      5 * ESTIMATED_ITEM_PX + 100 + 200 + 50,
      7 * ESTIMATED_ITEM_PX + 100 + 200 + 50,
    ]);
    expect(w.indexOf(8)).toBe(7);
  });

  it('centres any listed message, drawn or not, and none that is not listed', () => {
    const w = new ListWindow();
    w.setItems(items(5000));
    w.measure(4000, 100);
    expect(w.centreTop(4000, 600)).toBe(3999 * ESTIMATED_ITEM_PX + 50 - 300);
    expect(w.centreTop(1, 600)).toBe(0);
    expect(w.centreTop(9999, 600)).toBeNull();
  });

  it('an older page keeps the heights seen; leaving the element forgets them', () => {
    const w = new ListWindow();
    const newer = items(10).map((m) => ({ id: m.id + 100 }));
    w.setItems(newer);
    w.measure(101, 150);
    w.setItems([...items(10), ...newer]);
    expect(w.offsetAt(11) - w.offsetAt(10)).toBe(150);
    w.keepOnly([]);
    w.setItems([...items(10), ...newer]);
    expect(w.heightOf(101)).toBe(ESTIMATED_ITEM_PX);
  });

  it('at the end it draws the newest items that fill the view, the unmeasured ones by the measured mean', () => {
    const w = new ListWindow();
    w.setItems(items(1000));
    // Nothing measured: the estimate.
    expect(w.tail(720, 0)).toEqual({ start: 1000 - Math.ceil(720 / ESTIMATED_ITEM_PX), end: 1000, before: (1000 - Math.ceil(720 / ESTIMATED_ITEM_PX)) * ESTIMATED_ITEM_PX, after: 0 });
    // The first page's items measured 160 px: a burst's newest ones, not measured yet, are taken at
    // that height, so five fill 720 px (not the ten of the estimate), and two more the 300 px above.
    for (let id = 990; id <= 1000; id++) w.measure(id, 160);
    expect(w.typicalHeight()).toBe(160);
    const burst = [...items(1000).slice(200), ...Array.from({ length: 200 }, (_, i) => ({ id: 2001 + i }))];
    w.setItems(burst);
    expect(w.tail(720, 0)).toMatchObject({ start: 995, end: 1000, after: 0 });
    expect(w.tail(720, OVERSCAN_PX)).toMatchObject({ start: 993, end: 1000 });
    // What the drawn range stands for above it is still the offsets' (the estimate for the undrawn).
    expect(w.tail(720, 0).before).toBe(w.offsetAt(995));
    // A measured item counts with its own height; forgetting the heights brings back the estimate.
    w.measure(2200, 700);
    expect(w.tail(720, 0)).toMatchObject({ start: 998 });
    w.keepOnly([]);
    expect(w.typicalHeight()).toBe(ESTIMATED_ITEM_PX);
  });

  it('a view over unmeasured items counts them from its top by the measured mean, those above it by the offsets', () => {
    const cases: Array<[string, number, number, number, number]> = [
      // name, height of the measured items, view top (px into the items), overscan, items expected
      // from the one at the view's top to the end of the range (the view's top is an item's)
      ['taller than the estimate: about the view, not twice it', 160, 180_000, 0, Math.floor(720 / 160) + 1],
      ['shorter than the estimate: enough to fill the view', 40, 180_000, 0, Math.floor(720 / 40) + 1],
      ['with margins: the lower margin counted the same way', 160, 180_000, OVERSCAN_PX, Math.floor((720 + OVERSCAN_PX) / 160) + 1],
    ];
    for (const [name, height, top, overscan, fromTop] of cases) {
      const w = new ListWindow();
      w.setItems(items(5000));
      // The newest page was seen, the middle of the history not yet.
      for (let id = 4990; id <= 5000; id++) w.measure(id, height);
      const r = w.range(top, 720, overscan);
      const atTop = Math.floor(top / ESTIMATED_ITEM_PX);
      expect([name, r.start, r.end - atTop], name).toEqual([name, Math.floor((top - overscan) / ESTIMATED_ITEM_PX), fromTop]);
    }
    // Items measured where the view is count with their own heights, as before.
    const w = new ListWindow();
    w.setItems(items(100));
    for (let id = 1; id <= 100; id++) w.measure(id, id % 2 ? 100 : 50);
    const r = w.range(1000, 400, 0);
    expect([r.start, r.end]).toEqual([13, 19]);
  });

  it('an empty list draws nothing', () => {
    const w = new ListWindow();
    w.setItems([]);
    expect(w.range(0, 720)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
    expect(w.tail(720)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
