// The main window's side of the community point: the unanswered-votes indicator of the top bar
// and, every 60 s, a toast for each new vote or announcement of somebody else.
import { writable } from 'svelte/store';
import { dispatchToast, type ToastResult } from '$shell/windowsToasts';
import { indicatorRefresh } from '$shell/windows';
import { communityPointApi, passesCommunityRoleTest, type CommunityPointEvent } from './communityPointApi';

export interface CommunityPointIndicator {
  hasUnvoted: boolean;
  count: number;
}

export const communityPointIndicator = writable<CommunityPointIndicator>({ hasUnvoted: false, count: 0 });

/** Whether the top bar shows the community point button: the role test at the watch's start. */
export const communityPointAllowed = writable(false);

export const EVENT_CHECK_MS = 60_000;

export interface WatchContext {
  token: () => string;
  origin: () => string;
  role: () => string;
  userId: () => string;
}

export function communityPointTooltip(indicator: CommunityPointIndicator): string {
  return indicator.count > 0 ? `Общественная точка: непройденных голосований ${indicator.count}` : 'Общественная точка';
}

export function showCommunityPointToast(event: CommunityPointEvent): Promise<ToastResult> {
  return dispatchToast({
    type: 'community_point',
    dedupeKey: String(event.id),
    title: event.kind === 'vote' ? 'Новое голосование' : 'Новое объявление',
    body: event.title,
    largeBody: `${event.creator_display_name}: ${event.title}`,
    extra: { kind: event.kind, itemId: event.item_id, createdByUserId: event.created_by_user_id },
  });
}

/** The later of two instants as texts; a text that does not parse never moves it. */
function laterInstant(since: string, candidate: unknown): string {
  if (typeof candidate !== 'string') return since;
  const at = Date.parse(candidate);
  if (!Number.isFinite(at)) return since;
  const current = Date.parse(since);
  return !Number.isFinite(current) || at > current ? candidate : since;
}

export function createCommunityPointWatch(ctx: WatchContext) {
  let timer: ReturnType<typeof setInterval> | null = null;
  let since = '';
  const api = () => ({ apiUrl: ctx.origin(), token: ctx.token() });

  async function refreshIndicator(): Promise<void> {
    if (!ctx.token() || !passesCommunityRoleTest(ctx.role())) {
      communityPointIndicator.set({ hasUnvoted: false, count: 0 });
      return;
    }
    try {
      const status = await communityPointApi.getUnvotedStatus(api());
      const count = Number(status?.count);
      communityPointIndicator.set({ hasUnvoted: status?.has_unvoted_active_votes === true, count: Number.isFinite(count) ? count : 0 });
    } catch (error) {
      console.warn('Не удалось обновить индикатор Общественной точки:', error);
    }
  }

  async function checkEvents(): Promise<void> {
    if (!ctx.token() || !ctx.userId() || !passesCommunityRoleTest(ctx.role())) return;
    try {
      const events = await communityPointApi.listRecentCommunityEvents(api(), since);
      for (const event of Array.isArray(events) ? events : []) {
        if (!event || typeof event !== 'object') continue;
        since = laterInstant(since, event.created_at);
        if (String(event.created_by_user_id) !== ctx.userId()) void showCommunityPointToast(event).catch(() => {});
      }
      await refreshIndicator();
    } catch (error) {
      console.warn('Не удалось проверить события Общественной точки:', error);
    }
  }

  return {
    refreshIndicator,
    checkEvents,
    get since() {
      return since;
    },
    /** Once per page, members and up only; answers the teardown. */
    start(): () => void {
      if (timer !== null) return () => {};
      communityPointAllowed.set(passesCommunityRoleTest(ctx.role()));
      if (!passesCommunityRoleTest(ctx.role())) return () => {};
      since = new Date().toISOString();
      indicatorRefresh.communityPoint = () => void refreshIndicator();
      void refreshIndicator();
      timer = setInterval(() => void checkEvents(), EVENT_CHECK_MS);
      return () => {
        if (timer !== null) clearInterval(timer);
        timer = null;
        communityPointAllowed.set(false);
        communityPointIndicator.set({ hasUnvoted: false, count: 0 });
        indicatorRefresh.communityPoint = () => {};
      };
    },
  };
}
