// The chat page's side of the direct-message hub: it starts the hub with the page's session
// values, offers it the socket's frames, keeps the unread dot of the "Личка" button and ends the
// hub with the page.
import { DM_FRAME_TYPES, type Frame } from '$chat/frameDispatch';
import { playSoundEvent } from '$voice/frames';
import type { EarlyRequests } from '$shell/earlyRequests';
import { apiPath } from '$shell/rest';
import { DM_BOOTSTRAP_PATH, dmHeaders, type DmUserDigest } from './dmClient';
import { DmMainWindowHub, type DmHubOptions } from './dmMainWindowHub';

const OWN = new Set(DM_FRAME_TYPES);

/** What the chat page hands the hub (its live values are read at every use). */
export interface DmPageHooks {
  userId(): string;
  token(): string;
  origin(): string;
  onlineUserIds(): readonly unknown[];
  send(frame: Record<string, unknown>): void;
  profile(): { username: string; realName: string; gameNickname: string; role: string; customTitle: string };
  /** The dot's count changed (or was set again). */
  unreadChanged(count: number): void;
  extra?: Partial<DmHubOptions>;
}

let hub: DmMainWindowHub | null = null;
let badge = { userId: '', count: 0, visible: false, rendered: '' };

/** The signed-in member's digest from the session, or null without a user id. */
export function sessionDigest(userId: string, p: ReturnType<DmPageHooks['profile']>): DmUserDigest | null {
  if (!userId) return null;
  return {
    user_id: userId,
    username: p.username || '',
    game_nickname: p.gameNickname || p.username || '',
    real_name: p.realName || '',
    role: p.role || 'member',
    avatar_url: null,
    custom_title: p.customTitle || null,
  };
}

function setBadge(hooks: DmPageHooks, count: number): void {
  const userId = hooks.userId();
  const previous = badge.count;
  badge = { ...badge, userId, count, visible: count > 0 };
  console.info(
    '📬 [dm-badge] set-unread-count ' +
      JSON.stringify({ source: 'dm-main-window-runtime', previousUnreadCount: previous, nextUnreadCount: count, visible: count > 0, currentUserId: userId }),
  );
  const state = JSON.stringify({ currentUserId: userId, dmUnreadCount: count, visible: count > 0 });
  if (state !== badge.rendered) {
    badge.rendered = state;
    console.info('📬 [dm-badge] render-state ' + state);
  }
  hooks.unreadChanged(count);
}

/** Makes the hub, attaches its listeners and runs its first bootstrap (awaited by the page). */
export async function startDmHub(hooks: DmPageHooks): Promise<void> {
  hub?.destroy();
  badge = { userId: '', count: 0, visible: false, rendered: '' };
  hub = new DmMainWindowHub({
    getCurrentUserId: hooks.userId,
    getCurrentUserDigest: () => sessionDigest(hooks.userId(), hooks.profile()),
    getToken: hooks.token,
    getApiUrl: hooks.origin,
    getOnlineUsers: hooks.onlineUserIds,
    sendWsPayload: hooks.send,
    setUnreadCount: (count) => setBadge(hooks, count),
    playReceiveSound: () => playSoundEvent({ direction: 'receive', systemEventType: 'direct_message_received' }),
    ...hooks.extra,
  });
  await hub.initBridge();
  await hub.bootstrapState();
}

/**
 * The first bootstrap's snapshot, asked for while the page's earlier start-up steps run; the hub
 * reads it through `early.fetch` (its `fetch` option) when its bootstrap comes.
 */
export function askDmBootstrapAhead(early: EarlyRequests, origin: string, token: string): void {
  if (origin && token) void early.ask(apiPath(origin.trim(), DM_BOOTSTRAP_PATH), dmHeaders(token.trim())).catch(() => {});
}

/** Answers whether the frame is the hub's; the hub's frames never reach the chat message rule. */
export function dmHubFrameHandler(frame: Frame): boolean | Promise<boolean> {
  if (hub) return hub.handleWsPayload(frame);
  return typeof frame.type === 'string' && OWN.has(frame.type);
}

/** The hub's bootstrap (every socket open and every 60 s); not awaited by its callers. */
export function dmBootstrap(): void {
  void hub?.bootstrapState();
}

/** The page's teardown: listeners off, direct channels hung up. */
export function stopDmHub(): void {
  hub?.destroy();
  hub = null;
}
