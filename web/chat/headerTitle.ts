// The top bar's title of the open element: its name, and for chats and rooms the folder holding it.
import type { ChatRoom, RoomElement } from './rooms';

export interface HeaderTitle {
  heading: string;
  /** "(папка: …)", or null for documents and without an element. */
  folder: string | null;
}

const DOCUMENT_TYPES = new Set(['guide', 'text_element']);

export function headerTitle(current: Pick<RoomElement, 'name' | 'element_type' | 'room_id'> | null, rooms: readonly Pick<ChatRoom, 'id' | 'name'>[]): HeaderTitle {
  if (!current) return { heading: 'Системный чат', folder: null };
  if (DOCUMENT_TYPES.has(current.element_type)) return { heading: current.name, folder: null };
  const folder = rooms.find((r) => r.id === current.room_id)?.name || 'Неизвестно';
  return { heading: current.name || 'Системный чат', folder: `(папка: ${folder})` };
}

/** The server status indicator's text. */
export function serverStatusText(connected: boolean): string {
  return connected ? 'Подключено' : 'Нет соединения';
}
