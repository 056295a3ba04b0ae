// Texts of personal notifications, the info banner and the broadcast notice's author.
import { authorLabel, chatTimeText, type ChatMessage } from '../chatMessage';
import { trimmed } from '../ids';
import { systemPayload } from './presets';

export interface PersonalNotification {
  id: number | string;
  notification_type: string;
  is_read: boolean;
  message_id: number | null;
  element_id: number | null;
  actor_username: string;
  actor_real_name: string;
  message_preview: string;
  created_at: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function normalizeNotification(raw: unknown): PersonalNotification | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (r.id === undefined || r.id === null) return null;
  return {
    id: r.id as number | string,
    notification_type: str(r.notification_type),
    is_read: r.is_read === true,
    message_id: num(r.message_id),
    element_id: num(r.element_id),
    actor_username: str(r.actor_username),
    actor_real_name: str(r.actor_real_name),
    message_preview: str(r.message_preview),
    created_at: str(r.created_at),
  };
}

export function notificationText(n: Pick<PersonalNotification, 'notification_type' | 'actor_real_name' | 'actor_username'>): string {
  const actor = trimmed(n.actor_real_name) || trimmed(n.actor_username) || 'Пользователь';
  if (n.notification_type === 'reply') return `${actor} ответил(а) на ваше сообщение`;
  if (n.notification_type === 'mention') return `${actor} упомянул(а) или процитировал(а) вас`;
  return `${actor}: уведомление`;
}

export const counterBadge = (n: number) => (n > 99 ? '99+' : String(n));

export function bannerTooltip(b: { text: string; author: string; updatedAt: string | null }, now = Date.now()): string {
  if (b.text.trim() === '') return '';
  const lines = [b.text];
  if (b.author.trim() !== '') lines.push(`Автор: ${b.author}`);
  if (b.updatedAt) {
    const at = chatTimeText(b.updatedAt, now);
    if (at) lines.push(`Обновлено: ${at}`);
  }
  return lines.join('\n');
}

/** The sender of a broadcast notice as its author line names it. */
export function broadcastSender(m: Pick<ChatMessage, 'system_payload_json' | 'real_name' | 'game_nickname' | 'username' | 'role' | 'custom_title'>): string {
  const named = trimmed(systemPayload(m.system_payload_json)?.sender_display_name);
  if (named) return named;
  if (trimmed(m.real_name) || trimmed(m.game_nickname) || trimmed(m.username)) return authorLabel(m);
  return 'Пользователь';
}
