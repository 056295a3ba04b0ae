import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installInternals, installStorage, removeInternals, type FakeInternals } from '$shell/testing/memoryStorage';
import { GAME_LIBRARY_KEY, loadGameLibrary } from './gameLibraryStore';
import { bdoPresencePoller, ensureServerGameCard, gamePresencePoller } from './presenceReporter';

const ORIGIN = 'http://127.0.0.1:3999';
let local: Storage;
let host: FakeInternals;
let requests: Array<{ path: string; body: unknown }>;
let status: (path: string) => number;
let token = 'tok';
const ctx = { getToken: () => token, getApiUrl: () => ORIGIN };

beforeEach(() => {
  vi.useFakeTimers();
  local = installStorage().local;
  host = installInternals({});
  requests = [];
  token = 'tok';
  status = () => 200;
  let nextCard = 100;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.slice(ORIGIN.length);
    const body = init.body ? JSON.parse(String(init.body)) : null;
    requests.push({ path, body });
    const code = status(path);
    const answer = path === '/api/games' ? { id: nextCard++, game_key: `k${nextCard}`, display_name: body.display_name, source_kind: body.source_kind, source_url: body.source_url, description: null, image_url: null } : { ok: true };
    return new Response(JSON.stringify(answer), { status: code });
  });
});
afterEach(() => {
  bdoPresencePoller.stop();
  gamePresencePoller.stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeInternals();
});

const bdoReports = () => requests.filter((r) => r.path === '/api/bdo-presence').map((r) => (r.body as { running: boolean }).running);
const gameReports = () => requests.filter((r) => r.path === '/api/game-presence').map((r) => (r.body as { active_games: { game_id: number }[] }).active_games.map((g) => g.game_id));

describe('Black Desert Online poller', () => {
  test('a five-minute run reports at the start and then about every 60 s; one false after the stop', async () => {
    let running = true;
    host.answers.is_bdo_process_running = () => running;
    bdoPresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    // Checks at 0, 30, …, 300 s; reports at 0, 60, 120, 180, 240, 300 s.
    expect(bdoReports()).toEqual([true, true, true, true, true, true]);
    running = false;
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(bdoReports().slice(6)).toEqual([false]);
  });

  test('a report answered with an error is sent again at the next check', async () => {
    host.answers.is_bdo_process_running = false;
    status = () => 503;
    bdoPresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(0);
    status = () => 200;
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bdoReports()).toEqual([false, false]);
  });

  test('without a token no command runs and nothing is sent; a second start adds no timer', async () => {
    token = '';
    host.answers.is_bdo_process_running = true;
    host.answers.game_library_check_tracked_games = [];
    bdoPresencePoller.start(ctx);
    bdoPresencePoller.start(ctx);
    gamePresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(host.calls).toEqual([]);
    expect(requests).toEqual([]);
    token = 'tok';
    await vi.advanceTimersByTimeAsync(30_000);
    expect(host.calls.filter((c) => c.cmd === 'is_bdo_process_running')).toHaveLength(1);
  });
});

function storeGames(games: Array<Record<string, unknown>>) {
  local.setItem(GAME_LIBRARY_KEY, JSON.stringify({ schema: 2, sources: [], games, ignoredCandidates: [] }));
}
const tracked = (localId: string, serverGameId: number | null, over: Record<string, unknown> = {}) => ({
  localId,
  serverGameId,
  gameKey: serverGameId ? `key-${serverGameId}` : null,
  displayName: `Game ${localId}`,
  trackingExeName: `${localId}.exe`,
  trackingExePath: `D:\\${localId}.exe`,
  ...over,
});

describe('tracked-games poller', () => {
  test('two running games in stored order, reported every 60 s; after the stop one empty report', async () => {
    storeGames([tracked('a', 12), tracked('b', 3), tracked('idle', 40)]);
    let runningIds = ['b', 'a'];
    host.answers.game_library_check_tracked_games = () => runningIds;
    gamePresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(gameReports()).toEqual([[12, 3], [12, 3], [12, 3]]);
    runningIds = [];
    await vi.advanceTimersByTimeAsync(180_000);
    expect(gameReports().slice(3)).toEqual([[]]);
    // Only the three fields leave for the native check.
    expect(host.calls[0].args).toEqual({ games: [0, 1, 2].map((i) => {
      const g = tracked(['a', 'b', 'idle'][i], 0);
      return { localId: g.localId, trackingExeName: g.trackingExeName, trackingExePath: g.trackingExePath };
    }) });
  });

  test('games that never run send nothing; a game whose card cannot be made is left out', async () => {
    storeGames([tracked('a', 5), tracked('new', null)]);
    host.answers.game_library_check_tracked_games = [];
    gamePresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(requests).toEqual([]);
    host.answers.game_library_check_tracked_games = ['a', 'new'];
    status = (path) => (path === '/api/games' ? 500 : 200);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(gameReports()).toEqual([[5]]);
  });

  test('a game without a card gets one once; the id is written into the stored library', async () => {
    storeGames([tracked('new', null, { sourceKind: 'igromania', sourceUrl: 'http://127.0.0.1:9/g/new' })]);
    host.answers.game_library_check_tracked_games = ['new'];
    host.answers.game_library_parse_igromania_card = { displayName: 'Parsed Name', description: 'Parsed', imageUrl: '', genre: ['RPG'], platforms: ['PC'], publisher: null, ratingValue: '8.1' };
    gamePresencePoller.start(ctx);
    await vi.advanceTimersByTimeAsync(60_000);
    const saves = requests.filter((r) => r.path === '/api/games');
    expect(saves).toHaveLength(1);
    expect(saves[0].body).toMatchObject({ display_name: 'Parsed Name', source_kind: 'igromania', description: 'Parsed', image_url: null, metadata_json: { schema: 1, provider: 'igromania', genre: ['RPG'], platforms: ['PC'], publisher: null, ratingValue: '8.1' } });
    expect(loadGameLibrary().games[0]).toMatchObject({ serverGameId: 100, displayName: 'Parsed Name' });
    expect(gameReports()).toEqual([[100], [100]]);
  });
});

test('ensureServerGameCard keeps what another window wrote meanwhile', async () => {
  storeGames([tracked('a', null), tracked('b', null)]);
  const [a] = loadGameLibrary().games;
  // The settings page removes "b" while the card of "a" is on its way.
  storeGames([tracked('a', null)]);
  const updated = await ensureServerGameCard(ORIGIN, 'tok', a);
  expect(updated.serverGameId).toBe(100);
  expect(loadGameLibrary().games.map((g) => [g.localId, g.serverGameId])).toEqual([['a', 100]]);
});
