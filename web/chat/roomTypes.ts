// The workspace's folders, elements and element members as the page holds them, and what the rooms
// controller needs of the page.
import type { ChatApiContext } from './api';
import type { ChatDialogs } from './dialogs';

export interface ChatRoom {
  id: number;
  name: string;
  is_folder: boolean;
  sort_order: number;
  is_system_ip0?: boolean;
}

export interface RoomElement {
  id: number;
  room_id: number;
  name: string;
  element_type: string;
  is_active?: boolean;
  sort_order?: number;
  is_start_page?: boolean;
  max_users?: number | null;
  room_rules?: unknown;
  can_enter?: boolean;
  entry_block_reason?: string | null;
  [k: string]: unknown;
}

export interface ElementMember {
  user_id: string;
  username: string;
  game_nickname: string;
  real_name: string;
  role: string;
}

export interface OwnMember {
  userId: string;
  username: string;
  gameNickname: string;
  realName: string;
  role: string;
}

export type JoinResult =
  | { kind: 'joined' }
  | { kind: 'full'; current_users: number; max_users: number; message: string }
  | { kind: 'refused'; message: string }
  /** The token was refused: the session is over, so nothing is shown here. */
  | { kind: 'ended' };

export interface RoomsHost {
  api: ChatApiContext;
  dialogs: ChatDialogs;
  own(): OwnMember;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  changed(): void;
  now?(): number;
  /** The page's steps around an element switch. */
  closeMemberMenu(): void;
  /** Leaving `previous` for another element: typing stop, typing list, message search. */
  leftElement(previous: RoomElement): void;
  /** The new element is current: reply target, history flags and unread markers start over. */
  enteredElement(element: RoomElement): void;
  loadHistory(element: RoomElement): Promise<void>;
  loadInfoBanner(element: RoomElement): void;
  clearInfoBanner(): void;
  openDocument(element: RoomElement): Promise<void>;
  noChat(): void;
  refreshUnreadSummary(): void;
}
