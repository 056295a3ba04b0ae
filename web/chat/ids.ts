// Ids in frames and REST answers arrive as numbers or as decimal strings.

/** A finite number, or a non-empty trimmed string that parses to one; else null. */
export function readId(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') return null;
    const n = Number(text);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** An id above 0, truncated to an integer; else null. */
export function readPositiveId(value: unknown): number | null {
  const n = readId(value);
  if (n === null || n <= 0) return null;
  const whole = Math.trunc(n);
  return whole > 0 ? whole : null;
}

const EVENT_SPELLINGS: Record<string, string> = {
  user_entered_room: 'room_enter',
  user_left_room: 'room_leave',
  user_moved_room: 'room_member_moved',
  wake_alarm_message: 'wake_alarm',
};

/** The one spelling of a system event type; empty when missing. */
export function normalizeSystemEventType(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : '';
  return EVENT_SPELLINGS[text] ?? text;
}

/** Presence lines: never counted as unread and never raise another element's counter. */
export const PRESENCE_EVENT_TYPES: ReadonlySet<string> = new Set(['room_enter', 'room_leave', 'room_member_moved']);

export function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}
