import { describe, expect, it } from 'vitest';
import { normalizeChatMessage, type ChatMessage } from './chatMessage';
import { itemAuthorText, messageKind } from './messageKinds';

const message = (fields: Record<string, unknown>): ChatMessage =>
  normalizeChatMessage({ id: 1, element_id: 1, username: 'vetrolom', real_name: 'Андрей', game_nickname: 'Ветролом', role: 'admin', content: 'x', created_at: '2026-12-16T08:00:00Z', ...fields })!;

describe('message kinds and the author line of their items', () => {
  it.each([
    [{ message_kind: 'system', system_event_type: 'broadcast_notice' }, 'broadcast', 'Уведомление!!! От Андрей [Ветролом] (Админ) Внимание!!!'],
    [{ message_kind: 'system', system_event_type: 'broadcast', system_payload_json: '{"sender_display_name":"Штаб"}' }, 'broadcast', 'Уведомление!!! От Штаб Внимание!!!'],
    [{ message_kind: 'system', system_event_type: 'birthday_greeting' }, 'birthday', 'Андрей [Ветролом] (Админ)'],
    [{ message_kind: 'system', system_event_type: 'room_member_moved' }, 'system', 'Системное сообщение'],
    [{ message_kind: 'wake_alarm' }, 'wake', 'Андрей [Ветролом] (Админ)'],
    [{ message_kind: 'user', system_event_type: 'wake_alarm_message' }, 'wake', 'Андрей [Ветролом] (Админ)'],
    [{}, 'user', 'Андрей [Ветролом] (Админ)'],
    [{ real_name: '', custom_title: 'Казначей' }, 'user', 'Ветролом (Казначей)'],
  ])('%j is %s: %s', (fields, kind, author) => {
    const m = message(fields);
    expect(messageKind(m)).toBe(kind);
    expect(itemAuthorText(m)).toBe(author);
  });
});
