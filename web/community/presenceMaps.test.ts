import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { bdoPresenceOf, gamePresenceByUserId, gamePresenceOf, presenceLoads, presenceRevision, toBdoPresenceMap, toGamePresenceMap } from './presenceMaps';

const game = (game_id: number, is_running: boolean) => ({ game_id, display_name: `G${game_id}`, image_url: null, description: null, source_kind: 'manual', source_url: null, is_running });

test('the maps keep only running entries with a user id', () => {
  const bdo = toBdoPresenceMap([
    { user_id: '1', game_key: 'bdo', display_name: 'BDO', is_running: true, last_seen_at: undefined as unknown as null },
    { user_id: '2', game_key: 'bdo', display_name: 'BDO', is_running: false, last_seen_at: null },
    { user_id: '', game_key: 'bdo', display_name: 'BDO', is_running: true, last_seen_at: null },
  ]);
  expect([...bdo]).toEqual([['1', { game_key: 'bdo', display_name: 'BDO', is_running: true, last_seen_at: null }]]);
  const games = toGamePresenceMap([
    { user_id: '1', games: [game(1, true), game(2, false)] },
    { user_id: '2', games: [game(3, false)] },
    { user_id: '3', games: [] },
  ]);
  // Only stopped games leave an empty list, which shows no badge.
  expect([...games]).toEqual([['1', [game(1, true)]], ['2', []]]);
});

let answers: Record<string, unknown>;
beforeEach(() => {
  vi.useFakeTimers();
  answers = { '/api/bdo-presence/active': { users: [{ user_id: 5, game_key: 'bdo', display_name: 'BDO', is_running: true, last_seen_at: null }] } };
  vi.stubGlobal('fetch', async (url: string) => {
    const path = new URL(url).pathname;
    return path in answers ? Response.json(answers[path]) : new Response('', { status: 500 });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

test('loads replace the maps, redraw once per change and keep the maps on a failure', async () => {
  const loads = presenceLoads({ token: () => 'tok', origin: () => 'http://127.0.0.1:3999' });
  const before = get(presenceRevision);
  await loads.bdo.firstRun();
  await loads.games.firstRun();
  await vi.advanceTimersByTimeAsync(150);
  expect(bdoPresenceOf(5)?.is_running).toBe(true);
  expect(bdoPresenceOf('')).toBeNull();
  expect(gamePresenceOf(5)).toEqual([]);
  const after = get(presenceRevision);
  expect(after).toBeGreaterThan(before);
  // Same answer again: nothing applied, no redraw; a failing load leaves the map.
  await vi.advanceTimersByTimeAsync(30_000);
  expect(get(presenceRevision)).toBe(after);
  delete answers['/api/bdo-presence/active'];
  await vi.advanceTimersByTimeAsync(30_000);
  expect(bdoPresenceOf('5')?.is_running).toBe(true);
  loads.bdo.stop();
  loads.games.stop();
});

test('a frame that arrives while a load is on its way is not undone by the older answer', async () => {
  let release: (r: Response) => void = () => {};
  vi.stubGlobal('fetch', () => new Promise<Response>((resolve) => (release = resolve)));
  const loads = presenceLoads({ token: () => 'tok', origin: () => 'http://127.0.0.1:3999' });
  const pending = loads.games.poll();
  // Frames: member 8 starts a game, member 9 stops; the answer was made before both.
  gamePresenceByUserId.set('8', [game(4, true)]);
  gamePresenceByUserId.delete('9');
  release(Response.json({ users: [{ user_id: '9', games: [game(5, true)] }, { user_id: '10', games: [game(6, true)] }] }));
  await pending;
  expect([gamePresenceOf('8'), gamePresenceOf('9'), gamePresenceOf('10')]).toEqual([[game(4, true)], [], [game(6, true)]]);
  loads.games.stop();
  loads.bdo.stop();
});
