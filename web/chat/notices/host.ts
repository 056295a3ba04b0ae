// What the chat page gives its notice, contact and management features.
import type { ChatApiContext } from '../api';
import type { ChatDialogs } from '../dialogs';
import type { ChatRoom, RoomElement } from '../rooms';

export type Log = Pick<Console, 'log' | 'warn' | 'error'>;

export interface FeatureContext {
  api: ChatApiContext;
  dialogs: ChatDialogs;
  log: Log;
  role(): string;
  ownUserId(): string;
  rooms(): ChatRoom[];
  elements(): RoomElement[];
  current(): RoomElement | null;
  selectElement(element: RoomElement): Promise<void>;
  jumpToMessage(messageId: number): Promise<void> | void;
  loadRooms(): Promise<void>;
  /** The page's room lists changed locally (no reload). */
  roomsChanged(): void;
}
