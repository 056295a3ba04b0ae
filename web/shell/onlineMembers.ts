// The online members of one window, asked of the service once every 3 s however many parts of the
// window show them: the passport card of every window and, in the main window, the chat page's
// marks. Each request costs the web engine some milliseconds of CPU, so two parts polling the same
// list on their own doubled the idle window's most frequent request.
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
  private timer: ReturnType<typeof setInterval> | null = null;
  private asks = 0;

  constructor(
    private readonly ask: (origin: string) => Promise<Array<string | number> | null> = askOnlineUsers,
    private readonly periodMs = ONLINE_MEMBERS_PERIOD_MS,
  ) {}

  /**
   * Answers every 3 s from now on, the first at once (every watcher is asked anew then, and the
   * period starts again from there). Watchers of one origin share each request. Answers the stop.
   */
  watch(origin: () => string, listener: OnlineMembersListener): () => void {
    const watcher: Watcher = { origin, listener, seen: 0 };
    this.watchers.add(watcher);
    this.refresh();
    return () => {
      this.watchers.delete(watcher);
      if (this.watchers.size === 0 && this.timer !== null) {
        clearInterval(this.timer);
        this.timer = null;
      }
    };
  }

  /** Asks now for every watcher and restarts the period. */
  refresh(): void {
    if (this.watchers.size === 0) return;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = setInterval(() => this.askAll(), this.periodMs);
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
