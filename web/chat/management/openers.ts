// Openers of the room management windows for the element menu; the chat page binds what answers them.
import type { RoomElement } from '../rooms';

let bound: ((element: RoomElement, mode: 'edit' | 'create') => void) | null = null;

export function bindManagementOpeners(next: ((element: RoomElement, mode: 'edit' | 'create') => void) | null): void {
  bound = next;
}

/** The room access settings of an element ("Настройки комнаты"), in edit mode. */
export function openRoomAccessSettings(element: RoomElement, mode: 'edit' | 'create' = 'edit'): void {
  bound?.(element, mode);
}
