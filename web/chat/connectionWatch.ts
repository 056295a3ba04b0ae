// Whether the service answers, as the page last heard: the socket, the health check and a request
// that timed out each report. The page shows the banner and greys the presence it cannot vouch
// for while the service is lost, and reloads the workspace once the socket opens again.

export class ConnectionWatch {
  private socketDown = false;
  private healthDown = false;
  /** A loss since the last open: the next open must bring the workspace up to date. */
  private missedSomething = false;
  lostAt: number | null = null;

  constructor(
    private readonly changed: () => void = () => {},
    private readonly now: () => number = () => Date.now(),
  ) {}

  get lost(): boolean {
    return this.socketDown || this.healthDown;
  }

  socketLost(): void {
    this.missedSomething = true;
    this.set(() => (this.socketDown = true));
  }

  /** The socket opened; answers whether the page missed something and must reload. */
  socketOpened(): boolean {
    const reload = this.missedSomething;
    this.missedSomething = false;
    this.set(() => (this.socketDown = false));
    return reload;
  }

  healthFailed(): void {
    this.set(() => (this.healthDown = true));
  }

  healthAnswered(): void {
    this.set(() => (this.healthDown = false));
  }

  private set(change: () => void): void {
    const before = this.lost;
    change();
    if (this.lost === before) return;
    this.lostAt = this.lost ? this.now() : null;
    this.changed();
  }
}

export interface MessageLike {
  id: number;
}

/**
 * The open list after a reconnect: the newest page as the service has it now replaces the part
 * of the list it covers (edited, restored and deleted messages as they are, ones deleted for good
 * gone, new ones added); older messages the page does not cover stay as they were. A message the
 * page brings unchanged stays the listed record, and a list the page does not change at all is
 * answered itself: the drawn items are not made again for the same messages (every socket open,
 * the first one of a start included, reads this page).
 */
export function mergeNewestPage<T extends MessageLike>(list: readonly T[], fresh: readonly T[], pageFull: boolean): T[] {
  if (fresh.length === 0) return pageFull || list.length === 0 ? (list as T[]) : [];
  const from = pageFull ? Math.min(...fresh.map((m) => m.id)) : -Infinity;
  const listed = new Map<number, T>();
  for (const m of list) if (m.id >= from) listed.set(m.id, m);
  const kept = list.filter((m) => m.id < from);
  const same = (m: T) => {
    const old = listed.get(m.id);
    return old !== undefined && (old === m || JSON.stringify(old) === JSON.stringify(m)) ? old : m;
  };
  const merged = [...kept, ...fresh.map(same)];
  merged.sort((a, b) => a.id - b.id);
  return merged.length === list.length && merged.every((m, i) => m === list[i]) ? (list as T[]) : merged;
}
