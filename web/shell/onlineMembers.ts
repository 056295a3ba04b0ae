// The online members of one window, asked of the service once every 3 s however many parts of the
// window show them: the passport card of every window and, in the main window, the chat page's
// marks. Each request costs the web engine some milliseconds of CPU, so two parts polling the same
// list on their own doubled the idle window's most frequent request.
import { everyOnClock } from './clockTicks';
import { askOnlineUsers } from './serverSearch';

export const ONLINE_MEMBERS_PERIOD_MS = 3000;

/** One answer: the ids, or null when the service refused or the request failed (then `error`). */
export type OnlineMembersListener = (ids: Array<string | number> | null, error?: unknown) => void;

interface Watcher {
  origin: () => string;
  listener: OnlineMembersListener;
  /** The ask whose answer this watcher took last: an older answer arriving late is dropped. */
  seen: number;
}

export class OnlineMembersFeed {
  private readonly watchers = new Set<Watcher>();
  private stopTicks: (() => void) | null = null;
  private asks = 0;

  constructor(
    private readonly ask: (origin: string) => Promise<Array<string | number> | null> = askOnlineUsers,
    private readonly periodMs = ONLINE_MEMBERS_PERIOD_MS,
  ) {}

  /**
   * Answers every 3 s from now on, the first at once (every watcher is asked anew then). The
   * period's asks fall on the page's clock (shell/clockTicks.ts), with the window's other 3 s
   * polls: the next one comes within 3 s of any ask at once. Watchers of one origin share each
   * request. Answers the stop.
   */
  watch(origin: () => string, listener: OnlineMembersListener): () => void {
    const watcher: Watcher = { origin, listener, seen: 0 };
    this.watchers.add(watcher);
    this.refresh();
    return () => {
      this.watchers.delete(watcher);
      if (this.watchers.size === 0) {
        this.stopTicks?.();
        this.stopTicks = null;
      }
    };
  }

  /** Asks now for every watcher; the period's asks go on on the clock. */
  refresh(): void {
    if (this.watchers.size === 0) return;
    this.stopTicks ??= everyOnClock(this.periodMs, () => this.askAll());
    this.askAll();
  }

  private askAll(): void {
    const byOrigin = new Map<string, Watcher[]>();
    for (const w of this.watchers) {
      const origin = w.origin();
      const group = byOrigin.get(origin);
      if (group) group.push(w);
      else byOrigin.set(origin, [w]);
    }
    for (const [origin, group] of byOrigin) void this.askFor(origin, group, ++this.asks);
  }

  private async askFor(origin: string, group: Watcher[], n: number): Promise<void> {
    let ids: Array<string | number> | null = null;
    let error: unknown;
    let failed = false;
    try {
      ids = await this.ask(origin);
    } catch (e) {
      failed = true;
      error = e;
    }
    for (const w of group) {
      if (!this.watchers.has(w) || w.seen > n) continue;
      w.seen = n;
      try {
        if (failed) w.listener(null, error);
        else w.listener(ids);
      } catch (e) {
        console.warn('Не удалось загрузить список онлайн:', e);
      }
    }
  }
}

/** The window's one feed. */
export const onlineMembers = new OnlineMembersFeed();
