// The sound event catalogue and the mapping of the service's system event types onto event keys.

export interface SoundEventKey {
  id: string;
  title: string;
  eventKey: string;
}

const row = (id: string, title: string, eventKey: string): SoundEventKey => Object.freeze({ id, title, eventKey });

/** The 17 events in the order of every preset's bindings and of the settings rows. */
export const SOUND_EVENT_CATALOGUE: readonly SoundEventKey[] = Object.freeze([
  row('event-message-send', 'Отправка сообщения', 'message_send'),
  row('event-message-receive', 'Получение сообщения', 'message_receive'),
  row('event-direct-message-receive', 'Получение личного сообщения', 'direct_message_received'),
  row('event-register', 'Регистрация пользователя', 'register_user'),
  row('event-room-enter', 'Вход в комнату', 'room_enter'),
  row('event-room-leave', 'Выход из комнаты', 'room_leave'),
  row('event-room-member-moved', 'Перемещение пользователя в комнату', 'room_member_moved'),
  row('event-role-change', 'Смена роли', 'role_change'),
  row('event-user-delete', 'Удаление пользователя', 'delete_user'),
  row('event-admin-alert', 'Уведомление от администратора', 'admin_notice'),
  row('event-room-create', 'Создание комнаты или папки', 'room_create'),
  row('event-room-delete', 'Удаление комнаты или папки', 'room_delete'),
  row('event-room-update', 'Изменение комнаты или папки', 'room_update'),
  row('event-broadcast', 'Широкое уведомление', 'broadcast'),
  row('event-birthday-greeting', 'Поздравление с днём рождения', 'birthday_greeting'),
  row('event-voice-isolation-vote-opened', 'Окно голосования за комнату отдыха', 'voice_isolation_vote_opened'),
  row('event-voice-isolation-applied-to-me', 'Перемещение в комнату отдыха', 'voice_isolation_applied_to_me'),
]);

export const CATALOGUE_KEYS: readonly string[] = Object.freeze(SOUND_EVENT_CATALOGUE.map((r) => r.eventKey));

const SYSTEM_EVENT_KEYS: Readonly<Record<string, string>> = Object.freeze({
  user_registered: 'register_user',
  user_role_changed: 'role_change',
  user_deleted: 'delete_user',
  user_entered_room: 'room_enter',
  user_left_room: 'room_leave',
  user_moved_room: 'room_member_moved',
  room_created: 'room_create',
  room_deleted: 'room_delete',
  room_element_created: 'room_create',
  room_element_deleted: 'room_delete',
  broadcast_notice: 'broadcast',
  super_admin_announcement: 'admin_notice',
  wake_alarm_message: 'wake_alarm',
});

/** The event key of a system event type or key; any other non-empty text is its own key. */
export function mapSoundEventKey(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  return Object.prototype.hasOwnProperty.call(SYSTEM_EVENT_KEYS, trimmed) ? SYSTEM_EVENT_KEYS[trimmed] : trimmed;
}
