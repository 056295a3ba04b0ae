// The direct-message window's rules that need no window: the merged list, filters and search,
// the pane layout, the context menu's place, the online test and the self-heal test.
import { apiPath, isOk } from '$shell/rest';
import type { ShellEvents } from '$shell/handover';
import {
  buildDisplayName,
  compareDmUsers,
  emptyConversationSummary,
  idText,
  type DmConversationList,
  type DmConversationSummary,
  type DmMessageItem,
  type DmUserDigest,
} from './dmClient';

export type LayoutMode = 'single-pane' | 'compact-split' | 'wide-split';
export type FilterMode = 'all' | 'online' | 'unread';

export const SINGLE_PANE_BELOW = 860;
export const WIDE_FROM = 1200;
export const THREAD_LIMIT = 300;

export function layoutModeFor(width: number): LayoutMode {
  if (width < SINGLE_PANE_BELOW) return 'single-pane';
  if (width < WIDE_FROM) return 'compact-split';
  return 'wide-split';
}

/**
 * The store's conversations in its order (the member's own left out), then every writable member
 * without a conversation, by display name, as an empty one.
 */
export function mergeConversations(
  list: DmConversationList | null | undefined,
  dmUsers: readonly DmUserDigest[],
  me: string,
): { conversations: DmConversationSummary[]; unreadTotal: number } {
  const own = idText(me);
  const stored = (Array.isArray(list?.conversations) ? list!.conversations : []).filter((c) => {
    const id = idText(c?.peer?.user_id);
    return id !== '' && id !== own;
  });
  const known = new Set(stored.map((c) => idText(c.peer.user_id)));
  const extra = dmUsers
    .filter((u) => {
      const id = idText(u?.user_id);
      if (id === '' || id === own || known.has(id)) return false;
      known.add(id);
      return true;
    })
    .sort(compareDmUsers)
    .map((u) => emptyConversationSummary({ ...u, user_id: idText(u.user_id) }));
  const conversations = [...stored, ...extra];
  const unreadTotal = conversations.reduce((sum, c) => sum + Math.max(0, Number(c.unread_count) || 0), 0);
  return { conversations, unreadTotal };
}

export function isConversationOnline(
  conversation: DmConversationSummary | null | undefined,
  onlineKnown: boolean,
  online: ReadonlySet<string>,
): boolean {
  const id = idText(conversation?.peer?.user_id);
  if (!id) return false;
  return onlineKnown ? online.has(id) : Boolean(conversation?.online_hint);
}

export function filterConversations(
  conversations: readonly DmConversationSummary[],
  mode: FilterMode,
  search: string,
  onlineTest: (c: DmConversationSummary) => boolean,
): DmConversationSummary[] {
  const needle = search.trim().toLowerCase();
  return conversations.filter((c) => {
    if (mode === 'online' && !onlineTest(c)) return false;
    if (mode === 'unread' && !(c.unread_count > 0)) return false;
    if (needle === '') return true;
    return buildDisplayName(c.peer).toLowerCase().includes(needle) || String(c.preview ?? '').toLowerCase().includes(needle);
  });
}

export const MENU_WIDTH = 220;
export const MENU_HEIGHT = 60;
export const MENU_MARGIN = 12;

export function menuPosition(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.min(x, Math.max(MENU_MARGIN, width - MENU_WIDTH - MENU_MARGIN)),
    y: Math.min(y, Math.max(MENU_MARGIN, height - MENU_HEIGHT - MENU_MARGIN)),
  };
}

/** The uuids of the loaded incoming messages still unread (the list may be empty). */
export function unreadIncomingUuids(messages: readonly DmMessageItem[]): string[] {
  return messages
    .filter((m) => m.direction === 'incoming' && !m.read_at && typeof m.message_uuid === 'string' && m.message_uuid.trim() !== '')
    .map((m) => m.message_uuid);
}

/** The list knows of a message that the open thread does not hold. */
export function threadLacksMessages(conversation: DmConversationSummary | null, messages: readonly DmMessageItem[]): boolean {
  if (!conversation) return false;
  if (messages.some((m) => m.direction === 'incoming')) return false;
  const preview = String(conversation.preview ?? '').trim();
  if (preview === '') return false;
  const last = messages.at(-1);
  return !last || String(last.body ?? '').trim() !== preview;
}

/** A message card's key: its uuid, else server id, else temp id, else its position. */
export function messageKey(m: DmMessageItem, index: number): string {
  if (m.message_uuid) return `u:${m.message_uuid}`;
  if (typeof m.server_message_id === 'number') return `s:${m.server_message_id}`;
  if (m.local_temp_id) return `t:${m.local_temp_id}`;
  return `i:${index}`;
}

export interface DmWindowDeps {
  events: ShellEvents;
  fetch?: typeof fetch;
  innerSize: () => { width: number; height: number };
  /** The web view's own confirmation dialog. */
  confirm: (text: string) => Promise<boolean>;
  /** Window focus and resize; answers the function that stops listening. */
  onWindow: (type: 'focus' | 'resize', fn: () => void) => () => void;
  /** Whether the window has the focus now. */
  hasFocus?: () => boolean;
  changed: () => void;
  /** Scrolls the message list to its end once the view shows the current state. */
  scrollToEnd: () => void;
}

export interface ConversationEntry {
  key: string;
  conversation: DmConversationSummary;
  name: string;
  online: boolean;
  time: string;
}

export interface DmWindowSnapshot {
  connected: boolean;
  loading: boolean;
  syncing: boolean;
  errorText: string;
  unreadTotal: number;
  layoutMode: LayoutMode;
  view: 'list' | 'thread';
  sidebarCollapsed: boolean;
  filterMode: FilterMode;
  conversationSearch: string;
  entries: ConversationEntry[];
  activePeerId: string;
  activeChatPeer: DmUserDigest | null;
  activeName: string;
  statusLabel: string;
  transportLabel: string;
  messages: DmMessageItem[];
  draftMessage: string;
  sending: boolean;
  menu: { peerId: string; x: number; y: number } | null;
}

/** GET "/api/users/online" without a token: the ids as text, or null for a status other than success. */
export async function fetchOnlineIds(apiUrl: string, f: typeof fetch = fetch): Promise<Set<string> | null> {
  const res = await f(apiPath(new URL(apiUrl).origin, '/api/users/online'), { cache: 'no-store' });
  if (!isOk(res.status)) return null;
  const body = (await res.json()) as { user_ids?: unknown };
  return new Set((Array.isArray(body?.user_ids) ? body.user_ids : []).map(idText).filter((id) => id !== ''));
}
