import { describe, expect, it } from 'vitest';
import { clampCardPosition, defaultCardSize, layoutFlags, planOpening, sizeWithinWindow } from './cardGeometry';

describe('card geometry', () => {
  it.each([
    [1920, 1080, 1421, 929, false],
    [1200, 800, 1176, 776, false],
    [800, 600, 776, 576, true],
    [400, 300, 520, 420, true],
  ])('window %i × %i → %i × %i', (w, h, cw, ch, compact) => {
    const size = defaultCardSize(w, h);
    expect(size).toEqual({ width: cw, height: ch });
    expect(layoutFlags(size.width).compact).toBe(compact);
  });

  it.each([
    [{ x: 5000, y: 5000 }, { x: 1920 - 1421 - 12, y: 1080 - 929 - 12 }],
    [{ x: -50, y: 3 }, { x: 12, y: 12 }],
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
  ])('clamps %j', (pos, want) => {
    expect(clampCardPosition(pos, { width: 1421, height: 929 }, 1920, 1080)).toEqual(want);
  });

  it('a card wider than the window stays at the 12 px edge', () => {
    expect(clampCardPosition({ x: 300, y: 300 }, { width: 520, height: 420 }, 400, 300)).toEqual({ x: 12, y: 12 });
  });

  it('window shrink limits only a size beyond them', () => {
    expect(sizeWithinWindow({ width: 1421, height: 929 }, 1000, 700)).toEqual({ size: { width: 968, height: 668 }, flags: { compact: false, tight: false, ultraCompact: false } });
    expect(sizeWithinWindow({ width: 700, height: 600 }, 1000, 700).size).toEqual({ width: 700, height: 600 });
    expect(sizeWithinWindow({ width: 0, height: 900 }, 500, 700)).toEqual({ size: { width: 468, height: 668 }, flags: { compact: true, tight: true, ultraCompact: true } });
    expect(sizeWithinWindow({ width: 1000, height: 1000 }, 200, 100).size).toEqual({ width: 360, height: 280 });
  });
});

describe('opening rules', () => {
  const none = { key: '', username: '', userId: '' };
  it('a new member reloads, the same member only moves, a close clears the key', () => {
    const a = planOpening({ isOpen: true, username: 'a', user_id: 1 }, none);
    expect(a).toEqual({ shown: { key: 'a::1', username: 'a', userId: '1' }, reload: true });
    if (!a || a === 'closed') throw new Error('no plan');
    expect(planOpening({ isOpen: true, username: 'a', user_id: 1 }, a.shown)).toMatchObject({ reload: false });
    expect(planOpening({ isOpen: true, username: 'a', user_id: '1' }, a.shown)).toMatchObject({ reload: false });
    expect(planOpening({ isOpen: true, username: 'b', user_id: 2 }, a.shown)).toMatchObject({ reload: true });
    expect(planOpening({ isOpen: true, username: 'a' }, a.shown)).toMatchObject({ shown: { key: 'a::' }, reload: true });
    expect(planOpening({ isOpen: false, username: 'a', user_id: 1 }, a.shown)).toBe('closed');
    // After a close the card forgets the key, so the same member reloads.
    expect(planOpening({ isOpen: true, username: 'a', user_id: 1 }, { ...a.shown, key: '' })).toMatchObject({ reload: true });
    expect(planOpening({ isOpen: true, username: '' }, a.shown)).toBeNull();
  });
});
