// The window's one online-members request: who shares it, when it is asked again, and the answers
// each watcher takes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDevService, type DevService } from './testing/devService';
import { OnlineMembersFeed } from './onlineMembers';
import { askOnlineUsers } from './serverSearch';

let service: DevService;
const DOWN = 'http://127.0.0.1:9';

beforeAll(async () => {
  service = await startDevService();
});
afterAll(() => service.close());

async function until(what: string, ok: () => boolean, timeoutMs = 5000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!ok()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

type Answer = { ids: Array<string | number> | null; error: boolean };
const taking = (into: Answer[]) => (ids: Array<string | number> | null, error?: unknown) => void into.push({ ids, error: error !== undefined });

describe('the online members feed', () => {
  it('one request a round for the watchers of an origin, one for another origin, none after the last stop', async () => {
    const asked: string[] = [];
    const feed = new OnlineMembersFeed((origin) => (asked.push(origin), askOnlineUsers(origin)), 300);
    const card: Answer[] = [];
    const page: Answer[] = [];
    const other: Answer[] = [];
    const stops = [feed.watch(() => service.url, taking(card)), feed.watch(() => service.url, taking(page)), feed.watch(() => DOWN, taking(other))];
    // Each watch asked anew at once; from here on only the period asks.
    await until('the first answers', () => card.length > 0 && page.length > 0 && other.length > 0);
    await new Promise((r) => setTimeout(r, 100));
    for (const list of [asked, card, page, other]) list.length = 0;
    await until('three rounds', () => page.length >= 3 && other.length >= 3);
    for (const stop of stops) stop();
    const rounds = asked.filter((o) => o === service.url).length;
    await new Promise((r) => setTimeout(r, 600));
    expect(asked.filter((o) => o === service.url).length).toBe(rounds);
    expect([card.length, page.length]).toEqual([rounds, rounds]);
    expect(card).toEqual(page);
    expect(page.every((a) => Array.isArray(a.ids) && !a.error)).toBe(true);
    expect(asked.filter((o) => o === DOWN).length).toBe(other.length);
    expect(other.every((a) => a.ids === null && a.error)).toBe(true);
  });

  it('a new watch and a refresh ask at once; the period asks on the clock, within one period of them', async () => {
    const at: number[] = [];
    const feed = new OnlineMembersFeed(async () => (at.push(Date.now()), [4]), 400);
    const stop = feed.watch(() => service.url, () => {});
    expect(at.length).toBe(1);
    await until('the second ask', () => at.length === 2);
    feed.refresh();
    expect(at.length).toBe(3);
    await until('the fourth ask', () => at.length === 4);
    stop();
    // The period's ask comes at the clock's next multiple of 400 ms (shell/clockTicks.test.ts),
    // late by what a loaded machine adds, never later than one period after an ask at once.
    const slack = 250;
    expect(at[1] - at[0]).toBeLessThan(400 + slack);
    expect(at[3] - at[2]).toBeLessThan(400 + slack);
  });

  it('an answer older than the one a watcher took is dropped', async () => {
    const release: Array<(ids: number[]) => void> = [];
    const feed = new OnlineMembersFeed(() => new Promise((r) => release.push(r)), 60_000);
    const got: Answer[] = [];
    const stop = feed.watch(() => service.url, taking(got));
    feed.refresh();
    release[1]([4, 5]);
    await until('the newer answer', () => got.length === 1);
    release[0]([4]);
    await new Promise((r) => setTimeout(r, 20));
    stop();
    expect(got).toEqual([{ ids: [4, 5], error: false }]);
  });
});
