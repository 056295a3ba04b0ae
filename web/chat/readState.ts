// The read state of one element as the service answers it, and which messages count as unread.
import type { ChatMessage } from './chatMessage';
import { PRESENCE_EVENT_TYPES, normalizeSystemEventType, readPositiveId } from './ids';

export interface UnreadEntry {
  last_read_message_id: number | null;
  first_unread_message_id: number | null;
  unread_count: number;
  newest_message_id: number | null;
}

export function normalizeUnreadEntry(raw: unknown): UnreadEntry {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const count = Number(r.unread_count);
  return {
    last_read_message_id: readPositiveId(r.last_read_message_id),
    first_unread_message_id: readPositiveId(r.first_unread_message_id),
    unread_count: Number.isFinite(count) && count > 0 ? Math.trunc(count) : 0,
    newest_message_id: readPositiveId(r.newest_message_id),
  };
}

export interface ReadStateAnswer {
  unread_count?: unknown;
  last_read_message_id?: unknown;
  first_unread_message_id?: unknown;
  newest_message_id?: unknown;
}

/** Whether a message counts as unread for the read state (the endpoint test aside). */
export function countsAsUnread(m: ChatMessage, ownUserId: string): boolean {
  if (ownUserId !== '' && String(m.user_id) === ownUserId) return false;
  if (!(m.id > 0)) return false;
  if (m.message_scope !== 'element') return false;
  return !PRESENCE_EVENT_TYPES.has(normalizeSystemEventType(m.system_event_type));
}
