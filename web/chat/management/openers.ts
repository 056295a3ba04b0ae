// Openers of the room management windows; the windows themselves are not built yet.
import type { RoomElement } from '../rooms';

/** The room access settings of an element ("Настройки комнаты"), in edit mode. */
export function openRoomAccessSettings(_element: RoomElement, _mode: 'edit' | 'create' = 'edit'): void {}
