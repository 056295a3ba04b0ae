// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerPopup, startMouseDrag } from './windowListeners';

const stops: Array<() => void> = [];
const settled = () => new Promise((r) => setTimeout(r, 0));
afterEach(() => stops.splice(0).forEach((s) => s()));

function popup(inside?: Element) {
  const calls = { click: 0, scroll: 0, escape: 0, resize: 0 };
  stops.push(
    registerPopup({
      element: () => inside ?? null,
      onClick: () => calls.click++,
      onScroll: () => calls.scroll++,
      onEscape: () => calls.escape++,
      onResize: () => calls.resize++,
    }),
  );
  return calls;
}

describe('window listeners', () => {
  it('close on click, capture-phase scroll by the member outside, Escape, and re-fit on resize', async () => {
    const box = document.createElement('div');
    const inner = document.createElement('div');
    box.append(inner);
    const other = document.createElement('div');
    document.body.append(box, other);
    const calls = popup(box);
    await settled();
    window.dispatchEvent(new MouseEvent('click'));
    inner.dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
    inner.dispatchEvent(new Event('scroll'));
    other.dispatchEvent(new Event('scroll'));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    window.dispatchEvent(new Event('resize'));
    // The scroll inside the pop-up's own element (its list) leaves it open.
    expect(calls).toEqual({ click: 1, scroll: 1, escape: 1, resize: 1 });
  });

  it('only a scroll the member makes closes: after a wheel turn, a scrolling key, a touch move or with a button held', async () => {
    const list = document.createElement('div');
    document.body.append(list);
    vi.useFakeTimers({ toFake: ['performance', 'Date'] });
    try {
      const calls = popup();
      const cases: Array<[string, (() => void) | null, number]> = [
        // The page's own scroll (following a new message, landing on the unread ones) leaves it open.
        ['the page scrolls its list', null, 0],
        ['a wheel turn', () => list.dispatchEvent(new WheelEvent('wheel', { bubbles: true })), 1],
        ['Page Down', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown' })), 1],
        ['a touch move', () => list.dispatchEvent(new Event('touchmove', { bubbles: true })), 1],
        ['a scroll bar dragged', () => list.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })), 1],
        ['the button released, then the page scrolls', () => window.dispatchEvent(new MouseEvent('mouseup')), 0],
        ['a letter typed', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })), 0],
      ];
      for (const [name, input, closes] of cases) {
        vi.advanceTimersByTime(1000);
        calls.scroll = 0;
        input?.();
        list.dispatchEvent(new Event('scroll'));
        expect([name, calls.scroll]).toEqual([name, closes]);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('the click that opens a pop-up does not close it; the next one does', async () => {
    const button = document.createElement('button');
    document.body.append(button);
    let calls: { click: number } | null = null;
    button.addEventListener('click', () => (calls = popup()));
    button.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(calls).toMatchObject({ click: 0 });
    await settled();
    window.dispatchEvent(new MouseEvent('click'));
    expect(calls).toMatchObject({ click: 1 });
  });

  it('a drag follows the pointer until the button goes up, once', () => {
    const move = vi.fn();
    const end = vi.fn();
    startMouseDrag(move, end);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 5 }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 9 }));
    expect(move).toHaveBeenCalledTimes(1);
    expect(end).toHaveBeenCalledTimes(1);
  });

  it('a removed registration hears nothing', async () => {
    const calls = popup();
    await settled();
    stops.pop()!();
    window.dispatchEvent(new MouseEvent('click'));
    expect(calls.click).toBe(0);
  });
});
