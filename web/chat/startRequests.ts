// The chat page's first reads of the service: the rooms, each folder's elements and the start
// element's first history page. When the application starts on "/chat" they go out at once, while
// the page's own modules still load; the page then reads their answers through the same
// EarlyRequests in its steps. Kept apart from the page's modules so the start can load it first.
import { EarlyRequests } from '$shell/earlyRequests';
import { getApiUrl } from '$shell/serverOrigin';
import { readText, tabStore } from '$shell/storage';
import { askGetAhead, queryString, type ChatApiContext } from './api';
import { readId } from './ids';
import { HISTORY_TYPES, mayEnterElement } from './roomPermissions';
import type { ChatRoom, RoomElement } from './rooms';

export const NEEDS_RELOAD_KEY = 'chat_needs_reload';
export const FIRST_PAGE = 1000;

export function historyQuery(limit: number, elementId: number | null, beforeId?: number | null): { params: Record<string, number>; query: string } {
  const params: Record<string, number> = { limit };
  if (elementId !== null) params.element_id = elementId;
  if (beforeId !== undefined && beforeId !== null && beforeId > 0) params.before_message_id = beforeId;
  return { params, query: queryString(params) };
}

export const firstHistoryPath = (elementId: number) => `/api/chat/history/runtime${historyQuery(FIRST_PAGE, elementId).query}`;

export function chooseStartElement(elements: readonly RoomElement[]): RoomElement | null {
  const candidates = elements.filter(
    (e) => e.is_active !== false && (e.element_type === 'text_chat' || e.element_type === 'voice_chat') && mayEnterElement(e),
  );
  return (
    candidates.find((e) => e.is_start_page === true) ??
    candidates.find((e) => e.element_type === 'text_chat' && e.name === 'Системный чат') ??
    candidates.find((e) => e.element_type === 'text_chat') ??
    candidates[0] ??
    null
  );
}

export const foldersOf = (rooms: ChatRoom[]) => rooms.filter((r) => r && r.is_folder === true);
export const readElements = (list: unknown[]) => (list as RoomElement[]).filter((e) => e && typeof e === 'object' && readId(e.id) !== null);

/** Asks for the folders, then every folder's elements, then the start element's first history page. */
export function askRoomsAhead(api: ChatApiContext, early: EarlyRequests): void {
  void (async () => {
    const rooms = await askGetAhead(api, early, '/api/rooms', { peek: true });
    if (!Array.isArray(rooms)) return;
    const lists = await Promise.all(
      foldersOf(rooms as ChatRoom[]).map(async (folder) => {
        const list = await askGetAhead(api, early, `/api/rooms/${folder.id}/elements`, { peek: true });
        return Array.isArray(list) ? readElements(list) : [];
      }),
    );
    const start = chooseStartElement(lists.flat());
    if (start && HISTORY_TYPES.has(start.element_type) && api.token()) await askGetAhead(api, early, firstHistoryPath(start.id));
  })().catch(() => {});
}

let startRequests: EarlyRequests | null = null;

/** At the application's start on "/chat", with a session and no reload pending. */
export function askChatStartEarly(): void {
  if (readText(NEEDS_RELOAD_KEY, '', tabStore()) === 'true') return;
  const token = readText('token');
  if (!token) return;
  const origin = getApiUrl();
  startRequests = new EarlyRequests();
  askRoomsAhead({ origin: () => origin, token: () => token }, startRequests);
}

/** The requests the start sent, for the first chat page only. */
export function takeChatStartRequests(): EarlyRequests | null {
  const taken = startRequests;
  startRequests = null;
  return taken;
}
