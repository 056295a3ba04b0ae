// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { glowPulse, glowShadow, HEADER_GLOW, PULSE_BOUND_MS, PULSE_PERIOD_MS, pulseLevel } from './glowPulse';

describe('glow pulse', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it('swells to full halfway through a 2.8 s cycle and fades back, in eight steps', () => {
    const levels = Array.from({ length: 9 }, (_, i) => Math.round(pulseLevel((i * PULSE_PERIOD_MS) / 8) * 100) / 100);
    expect(levels).toEqual([0, 0.15, 0.5, 0.85, 1, 0.85, 0.5, 0.15, 0]);
    expect(glowShadow(HEADER_GLOW, 0)).toBe('0 0 0px 0px rgba(250, 166, 26, 0.15)');
    expect(glowShadow(HEADER_GLOW, 1)).toBe('0 0 12px 4px rgba(250, 166, 26, 0.75)');
  });

  it('pulses only while active, on one timer for every element, which stops with the last', () => {
    const a = document.createElement('button');
    const b = document.createElement('button');
    const actionA = glowPulse(a, { active: true, glow: HEADER_GLOW });
    const actionB = glowPulse(b, { active: false, glow: HEADER_GLOW });
    expect(b.style.boxShadow).toBe('');
    actionB.update({ active: true, glow: HEADER_GLOW });
    expect(vi.getTimerCount()).toBe(1);

    vi.advanceTimersByTime(PULSE_PERIOD_MS / 2);
    expect(a.style.boxShadow).toBe(glowShadow(HEADER_GLOW, 1));
    expect(b.style.boxShadow).toBe(a.style.boxShadow);

    actionA.update({ active: false, glow: HEADER_GLOW });
    expect(a.style.boxShadow).toBe('');
    expect(vi.getTimerCount()).toBe(1);
    actionB.destroy();
    expect(vi.getTimerCount()).toBe(0);
    actionA.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('holds at its fullest after a few cycles, with no timer left, and pulses anew when active again', () => {
    const a = document.createElement('button');
    const action = glowPulse(a, { active: true, glow: HEADER_GLOW });
    vi.advanceTimersByTime(PULSE_BOUND_MS);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(PULSE_PERIOD_MS);
    expect(vi.getTimerCount()).toBe(0);
    expect(a.style.boxShadow).toBe(glowShadow(HEADER_GLOW, 1));
    // A later update of the same vote keeps the held glow.
    action.update({ active: true, glow: HEADER_GLOW });
    expect(vi.getTimerCount()).toBe(0);
    expect(a.style.boxShadow).toBe(glowShadow(HEADER_GLOW, 1));
    action.update({ active: false, glow: HEADER_GLOW });
    expect(a.style.boxShadow).toBe('');
    action.update({ active: true, glow: HEADER_GLOW });
    expect(vi.getTimerCount()).toBe(1);
    expect(a.style.boxShadow).toBe(glowShadow(HEADER_GLOW, 0));
    action.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});
