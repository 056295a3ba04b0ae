// The sound-event policy's numbers: the interrupt threshold and one priority per event.
import { ADMIN_SOUND_EVENTS, ADMIN_SOUND_KEYS } from './soundsModel';

/** A finite number rounded and held within 0..100; anything else 0. */
export function clampPercent(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
}

export interface PolicyValues {
  threshold: number;
  priorities: Record<string, number>;
}

/** The service's policy as the panel keeps it; keys outside the event list are skipped, a later entry wins. */
export function readPolicy(raw: unknown, fallbackThreshold: number): PolicyValues {
  const r = (raw ?? {}) as { interrupt_threshold?: unknown; event_priorities?: unknown };
  const threshold = r.interrupt_threshold === undefined || r.interrupt_threshold === null ? fallbackThreshold : clampPercent(r.interrupt_threshold);
  const priorities: Record<string, number> = {};
  if (Array.isArray(r.event_priorities)) {
    for (const entry of r.event_priorities) {
      const e = (entry ?? {}) as { event_key?: unknown; priority?: unknown };
      const key = typeof e.event_key === 'string' ? e.event_key.trim() : '';
      if (!key || !ADMIN_SOUND_KEYS.has(key)) continue;
      priorities[key] = e.priority === undefined || e.priority === null ? 0 : clampPercent(e.priority);
    }
  }
  return { threshold, priorities };
}

const effective = (key: string, pending: Record<string, number>, saved: Record<string, number>) => pending[key] ?? saved[key] ?? 0;

export function policyChanged(pendingThreshold: number, savedThreshold: number, pending: Record<string, number>, saved: Record<string, number>): boolean {
  if (pendingThreshold !== savedThreshold) return true;
  return ADMIN_SOUND_EVENTS.some((e) => effective(e.soundKey, pending, saved) !== (saved[e.soundKey] ?? 0));
}

/** What a save sends: the threshold and all 19 events in the list's order. */
export function policyBody(pendingThreshold: number, pending: Record<string, number>, saved: Record<string, number>) {
  return {
    interrupt_threshold: clampPercent(pendingThreshold),
    event_priorities: ADMIN_SOUND_EVENTS.map((e) => ({ event_key: e.soundKey, priority: clampPercent(effective(e.soundKey, pending, saved)) })),
  };
}
