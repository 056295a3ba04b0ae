// A glow that swells and fades every 2.8 s. As a CSS animation it makes the web view compose a
// new frame of the whole window 60 times a second, and on the desktop shell every frame costs a
// large share of a core: requests and clicks of every window then wait seconds. The glow is
// therefore set in eight steps a cycle, all pulsing elements of a page on one timer; and even
// eight frames a cycle are a whole-window redraw each on a software compositor, so after a few
// cycles the glow holds at its fullest and costs nothing more while it waits.

export const PULSE_PERIOD_MS = 2800;
export const PULSE_STEPS = 8;
/** How long an element pulses before its glow holds (at the next full swell). */
export const PULSE_BOUND_MS = 3 * PULSE_PERIOD_MS;

export interface Glow {
  rgb: string;
  blurPx: number;
  spreadPx: number;
  alphaFrom: number;
  alphaTo: number;
}

/** The top bar's community point button while votes wait for an answer. */
export const HEADER_GLOW: Glow = { rgb: '250, 166, 26', blurPx: 12, spreadPx: 4, alphaFrom: 0.15, alphaTo: 0.75 };
/** A running vote in the community point window's list. */
export const RUNNING_GLOW: Glow = { rgb: '67, 181, 129', blurPx: 10, spreadPx: 3, alphaFrom: 0.2, alphaTo: 0.7 };

/** How far the glow has swollen at this instant: 0 at the start of a cycle, 1 halfway. */
export function pulseLevel(nowMs: number): number {
  const step = Math.floor(((nowMs % PULSE_PERIOD_MS) / PULSE_PERIOD_MS) * PULSE_STEPS);
  return (1 - Math.cos((2 * Math.PI * step) / PULSE_STEPS)) / 2;
}

export function glowShadow(glow: Glow, level: number): string {
  const px = (v: number) => `${Math.round(v * level * 10) / 10}px`;
  const alpha = Math.round((glow.alphaFrom + (glow.alphaTo - glow.alphaFrom) * level) * 100) / 100;
  return `0 0 ${px(glow.blurPx)} ${px(glow.spreadPx)} rgba(${glow.rgb}, ${alpha})`;
}

const pulsing = new Map<HTMLElement, { glow: Glow; since: number }>();
/** Elements whose pulse has ended: their glow holds at its fullest. */
const held = new Set<HTMLElement>();
let timer: ReturnType<typeof setInterval> | null = null;

function stopTimerWhenIdle() {
  if (pulsing.size === 0 && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

function paint() {
  const now = Date.now();
  const level = pulseLevel(now);
  for (const [node, p] of pulsing) {
    node.style.boxShadow = glowShadow(p.glow, level);
    if (level === 1 && now - p.since >= PULSE_BOUND_MS) {
      pulsing.delete(node);
      held.add(node);
    }
  }
  stopTimerWhenIdle();
}

function follow(node: HTMLElement, glow: Glow | null) {
  if (glow) {
    if (held.has(node)) {
      node.style.boxShadow = glowShadow(glow, 1);
      return;
    }
    const now = Date.now();
    pulsing.set(node, { glow, since: pulsing.get(node)?.since ?? now });
    node.style.boxShadow = glowShadow(glow, pulseLevel(now));
    timer ??= setInterval(paint, PULSE_PERIOD_MS / PULSE_STEPS);
    return;
  }
  const was = pulsing.delete(node) || held.delete(node);
  if (!was) return;
  node.style.boxShadow = '';
  stopTimerWhenIdle();
}

export interface GlowPulseParams {
  active: boolean;
  glow: Glow;
}

/** Svelte action: the element pulses while `active` (for a few cycles, then its glow holds). */
export function glowPulse(node: HTMLElement, params: GlowPulseParams) {
  follow(node, params.active ? params.glow : null);
  return {
    update(next: GlowPulseParams) {
      follow(node, next.active ? next.glow : null);
    },
    destroy() {
      follow(node, null);
    },
  };
}
