// What every member plays, as the main window's chat page knows it: loaded on timers and
// changed by the presence frames; the badges beside the authors' names read it.
import { writable } from 'svelte/store';
import { RepeatingPoll } from '$chat/startup';
import {
  fetchActiveBdoPresence,
  fetchActiveGamePresence,
  type ActiveBdoUser,
  type ActiveGameUser,
  type BdoPresence,
  type GamePresenceEntry,
} from './gamesService';

/** Bumped once per animation frame (at most 100 ms) after any change of the maps; the badges redraw on it. */
export const presenceRevision = writable(0);

let bumpScheduled = false;
function scheduleBump(): void {
  if (bumpScheduled) return;
  bumpScheduled = true;
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    bumpScheduled = false;
    presenceRevision.update((n) => n + 1);
  };
  // A window in the background gets no animation frames; the timer stands in for them.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  setTimeout(run, 100);
}

let changeClock = 0;

/**
 * A map whose every change schedules one redraw of the badges. A frame's change of a member is
 * newer than a load that was asked before it: the load keeps that member as the frame left it.
 */
class PresenceMap<V> extends Map<string, V> {
  private touched = new Map<string, number>();
  get stamp(): number {
    return changeClock;
  }
  override set(key: string, value: V): this {
    super.set(key, value);
    this.touched.set(key, ++changeClock);
    scheduleBump();
    return this;
  }
  override delete(key: string): boolean {
    const had = super.delete(key);
    this.touched.set(key, ++changeClock);
    if (had) scheduleBump();
    return had;
  }
  override clear(): void {
    super.clear();
    this.touched.clear();
    scheduleBump();
  }
  /** The load's entries, except members a frame changed after `askedAt`. */
  replaceAll(entries: Map<string, V>, askedAt = Infinity): void {
    const newer = new Map<string, V | undefined>();
    for (const [key, at] of this.touched) if (at > askedAt) newer.set(key, super.get(key));
    super.clear();
    for (const [k, v] of entries) if (!newer.has(k)) super.set(k, v);
    for (const [k, v] of newer) if (v !== undefined) super.set(k, v);
    scheduleBump();
  }
}

export const bdoPresenceByUserId = new PresenceMap<BdoPresence>();
export const gamePresenceByUserId = new PresenceMap<GamePresenceEntry[]>();

const keyOf = (userId: unknown) => (userId === null || userId === undefined ? '' : String(userId));

export function toBdoPresenceMap(users: readonly ActiveBdoUser[]): Map<string, BdoPresence> {
  const out = new Map<string, BdoPresence>();
  for (const u of users) {
    const id = keyOf(u?.user_id);
    if (id === '' || u.is_running !== true) continue;
    out.set(id, { game_key: u.game_key, display_name: u.display_name, is_running: true, last_seen_at: u.last_seen_at ?? null });
  }
  return out;
}

export function toGamePresenceMap(users: readonly ActiveGameUser[]): Map<string, GamePresenceEntry[]> {
  const out = new Map<string, GamePresenceEntry[]>();
  for (const u of users) {
    const id = keyOf(u?.user_id);
    if (id === '' || !Array.isArray(u.games) || u.games.length === 0) continue;
    out.set(id, u.games.filter((g) => g && g.is_running === true));
  }
  return out;
}

export function bdoPresenceOf(userId: unknown): BdoPresence | null {
  const id = keyOf(userId);
  return id === '' ? null : (bdoPresenceByUserId.get(id) ?? null);
}

export function gamePresenceOf(userId: unknown): GamePresenceEntry[] {
  const id = keyOf(userId);
  return id === '' ? [] : (gamePresenceByUserId.get(id) ?? []);
}

/** The two maps as plain records for the given members (the voice room panel's rows). */
export function presenceRecordsOf(userIds: readonly unknown[]): { bdo: Record<string, BdoPresence | null>; games: Record<string, GamePresenceEntry[]> } {
  const bdo: Record<string, BdoPresence | null> = {};
  const games: Record<string, GamePresenceEntry[]> = {};
  for (const raw of userIds) {
    const id = keyOf(raw);
    if (id === '') continue;
    const b = bdoPresenceByUserId.get(id);
    const g = gamePresenceByUserId.get(id);
    if (b) bdo[id] = b;
    if (g?.length) games[id] = g;
  }
  return { bdo, games };
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export interface PresenceLoadContext {
  token: () => string;
  origin: () => string;
}

/** The chat page's two loads; a load equal to the last applied one changes nothing. */
export function presenceLoads(ctx: PresenceLoadContext) {
  bdoPresenceByUserId.clear();
  gamePresenceByUserId.clear();
  const signedIn = () => Boolean(ctx.token() && ctx.origin());
  let bdoAskedAt = 0;
  let gamesAskedAt = 0;
  return {
    bdo: new RepeatingPoll<ActiveBdoUser[]>(
      async () => {
        if (!signedIn()) return null;
        bdoAskedAt = bdoPresenceByUserId.stamp;
        return fetchActiveBdoPresence(ctx.origin(), ctx.token());
      },
      jsonText,
      (users) => bdoPresenceByUserId.replaceAll(toBdoPresenceMap(users), bdoAskedAt),
      30_000,
      (error) => console.warn('⚠️ Не удалось загрузить BDO Presence:', error),
    ),
    games: new RepeatingPoll<ActiveGameUser[]>(
      async () => {
        if (!signedIn()) return null;
        gamesAskedAt = gamePresenceByUserId.stamp;
        return fetchActiveGamePresence(ctx.origin(), ctx.token());
      },
      jsonText,
      (users) => gamePresenceByUserId.replaceAll(toGamePresenceMap(users), gamesAskedAt),
      60_000,
      (error) => console.warn('⚠️ Не удалось загрузить Game Presence:', error),
    ),
  };
}
