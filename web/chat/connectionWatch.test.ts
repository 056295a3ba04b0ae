import { describe, expect, it } from 'vitest';
import { ConnectionWatch, mergeNewestPage } from './connectionWatch';

describe('the connection as the page shows it', () => {
  // Each step and what the page shows after it: lost (banner, greyed presence), and for an open
  // whether the workspace must reload.
  type Step = ['socketLost' | 'healthFailed' | 'healthAnswered', boolean] | ['socketOpened', boolean, boolean];
  const cases: Array<{ name: string; steps: Step[] }> = [
    { name: 'a normal start', steps: [['socketOpened', false, false]] },
    { name: 'a drop and its return', steps: [['socketOpened', false, false], ['socketLost', true], ['socketLost', true], ['socketOpened', false, true], ['socketOpened', false, false]] },
    { name: 'a start with the service down', steps: [['socketLost', true], ['socketLost', true], ['socketOpened', false, true]] },
    { name: 'a hang: the socket stays, the health check fails', steps: [['socketOpened', false, false], ['healthFailed', true], ['healthFailed', true], ['healthAnswered', false]] },
    { name: 'the socket back while the health check still fails', steps: [['socketLost', true], ['healthFailed', true], ['socketOpened', true, true], ['healthAnswered', false]] },
  ];
  it.each(cases)('$name', ({ steps }) => {
    let changes = 0;
    const watch = new ConnectionWatch(() => changes++, () => 1000);
    let lostBefore = false;
    let expectedChanges = 0;
    for (const step of steps) {
      if (step[0] === 'socketOpened') expect(watch.socketOpened()).toBe(step[2]);
      else watch[step[0]]();
      expect(watch.lost).toBe(step[1]);
      expect(watch.lostAt).toBe(step[1] ? 1000 : null);
      if (step[1] !== lostBefore) expectedChanges++;
      lostBefore = step[1];
    }
    // The page redraws only when what it shows changes.
    expect(changes).toBe(expectedChanges);
  });
});

describe('the open list after a reconnect', () => {
  const m = (id: number, text = `m${id}`, extra: Record<string, unknown> = {}) => ({ id, text, ...extra });
  it.each([
    {
      name: 'a full page: edited, deleted, restored and new messages as they now are; gone for good removed; older kept',
      list: [m(1), m(2), m(3, 'old'), m(4), m(5, 'x', { is_deleted: true }), m(6)],
      fresh: [m(3, 'edited'), m(5, 'x'), m(6, 'x', { is_deleted: true }), m(7)],
      full: true,
      want: [m(1), m(2), m(3, 'edited'), m(5, 'x'), m(6, 'x', { is_deleted: true }), m(7)],
    },
    { name: 'a short page is the whole history', list: [m(1), m(2), m(3)], fresh: [m(2), m(4)], full: false, want: [m(2), m(4)] },
    { name: 'an element emptied meanwhile', list: [m(1), m(2)], fresh: [], full: false, want: [] },
    { name: 'an empty list filled meanwhile', list: [], fresh: [m(8), m(9)], full: true, want: [m(8), m(9)] },
  ])('$name', ({ list, fresh, full, want }) => {
    expect(mergeNewestPage(list, fresh, full)).toEqual(want);
  });

  // The drawn items follow the records by identity: the same messages read again are no change.
  it('keeps the listed record of every message the page brings unchanged', () => {
    const list = [m(1), m(2), m(3), m(4)];
    expect(mergeNewestPage(list, [m(3), m(4)], true)).toBe(list);
    expect(mergeNewestPage(list, [m(1), m(2), m(3), m(4)].map((x) => ({ ...x })), false)).toBe(list);
    expect(mergeNewestPage([], [], false)).toEqual([]);
    const merged = mergeNewestPage(list, [m(3, 'edited'), m(4), m(5)], true);
    expect(merged).toEqual([m(1), m(2), m(3, 'edited'), m(4), m(5)]);
    expect(merged.map((x) => list.includes(x))).toEqual([true, true, false, true, false]);
    // A message gone for good changes the list even when every other record stays.
    const dropped = mergeNewestPage(list, [m(1), m(2), m(4)], false);
    expect(dropped).toEqual([m(1), m(2), m(4)]);
    expect(dropped[2]).toBe(list[3]);
  });
});
