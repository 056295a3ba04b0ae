// The kinds of chat message as the list tells them apart.
import { authorLabel, type ChatMessage } from './chatMessage';
import { broadcastSender } from './notices/texts';
import { normalizeSystemEventType, trimmed } from './ids';

export type MessageKind = 'broadcast' | 'birthday' | 'system' | 'wake' | 'user';

export function messageKind(m: Pick<ChatMessage, 'message_kind' | 'system_event_type'>): MessageKind {
  const event = trimmed(m.system_event_type);
  if (m.message_kind === 'system') {
    if (event === 'broadcast_notice' || event === 'broadcast') return 'broadcast';
    if (event === 'birthday_greeting') return 'birthday';
    return 'system';
  }
  if (m.message_kind === 'wake_alarm' || normalizeSystemEventType(event) === 'wake_alarm') return 'wake';
  return 'user';
}

/** System lines, broadcast notices, birthday greetings and wake alarms carry no reactions. */
export function canCarryReactions(m: Pick<ChatMessage, 'message_kind' | 'system_event_type'>): boolean {
  return messageKind(m) === 'user';
}

/** The author line of an item: the fixed lines of broadcast notices and system messages, else the author label. */
export function itemAuthorText(m: ChatMessage): string {
  const kind = messageKind(m);
  if (kind === 'broadcast') return `Уведомление!!! От ${broadcastSender(m)} Внимание!!!`;
  if (kind === 'system') return 'Системное сообщение';
  return authorLabel(m);
}
