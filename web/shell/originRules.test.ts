// Which origin gets which request: the host's pinned origin, the token's own origin, the online
// lists on https ports, and the search that repeats until a service answers.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installInternals, installStorage, removeInternals, type MemoryStorage } from './testing/memoryStorage';
import { startDevService, type DevService } from './testing/devService';
import { applyHostServiceOrigin, getApiUrl, keepTokenWithItsOrigin, saveOrigin } from './serverOrigin';
import { fetchOnlineStats, fetchOnlineUsers, findServer, searchUntilFound } from './serverSearch';

let service: DevService;
let local: MemoryStorage;
let requested: string[];
const realFetch = globalThis.fetch;
const DOWN = 'http://127.0.0.1:9';

beforeAll(async () => {
  service = await startDevService();
});
afterAll(() => service.close());
beforeEach(() => {
  ({ local } = installStorage());
  requested = [];
  globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
    requested.push(String(input instanceof Request ? input.url : input));
    return realFetch(input, init);
  }) as typeof fetch;
});
afterEach(() => {
  globalThis.fetch = realFetch;
  removeInternals();
});

describe('the search', () => {
  it.each([
    { name: 'a pinned origin that answers', pinned: () => service.url, found: () => service.url },
    { name: 'a pinned origin that is down: no built-in origin is tried', pinned: () => DOWN, found: () => null },
  ])('$name', async ({ pinned, found }) => {
    installInternals({}, { serviceOrigin: pinned() });
    applyHostServiceOrigin();
    const result = await findServer();
    expect(result?.baseUrl ?? null).toBe(found());
    expect(requested.map((u) => new URL(u).origin)).toEqual([pinned()]);
    expect(getApiUrl()).toBe(pinned());
  });

  it('repeats after a miss, comes at once on "Повторить", and reports the first answer only', async () => {
    vi.useFakeTimers();
    try {
      const answers = [null, null, null, { baseUrl: 'x' }];
      const search = vi.fn(async () => answers.shift() as never);
      const found = vi.fn();
      const missed = vi.fn();
      const repeated = searchUntilFound(found, missed, search, 3000);
      await vi.advanceTimersByTimeAsync(0);
      expect([search.mock.calls.length, missed.mock.calls.length]).toEqual([1, 1]);
      await vi.advanceTimersByTimeAsync(2999);
      expect(search).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(search).toHaveBeenCalledTimes(2);
      repeated.retryNow();
      await vi.advanceTimersByTimeAsync(0);
      expect(search).toHaveBeenCalledTimes(3);
      await vi.advanceTimersByTimeAsync(3000);
      expect(found.mock.calls).toEqual([[{ baseUrl: 'x' }]]);
      repeated.retryNow();
      await vi.advanceTimersByTimeAsync(10_000);
      expect(search).toHaveBeenCalledTimes(4);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a stored token goes only to the origin that issued it', () => {
  const A = 'http://127.0.0.1:3001';
  const B = 'https://api.corvane.ru';
  it.each([
    { name: 'the same origin', tokenOrigin: A, previous: null, origin: A, kept: true },
    { name: 'another origin', tokenOrigin: A, previous: null, origin: B, kept: false },
    { name: 'the same origin written differently', tokenOrigin: `${A}/`, previous: null, origin: A, kept: true },
    { name: 'an old token without its origin, the stored origin unchanged', tokenOrigin: null, previous: A, origin: A, kept: true },
    { name: 'an old token without its origin, another origin now', tokenOrigin: null, previous: A, origin: B, kept: false },
    { name: 'an old token with nothing known about its origin', tokenOrigin: null, previous: null, origin: B, kept: true },
  ])('$name', ({ tokenOrigin, previous, origin, kept }) => {
    local.setItem('token', 'T');
    local.setItem('username', 'member');
    if (tokenOrigin) local.setItem('token_origin', tokenOrigin);
    keepTokenWithItsOrigin(origin, previous);
    expect(local.getItem('token')).toBe(kept ? 'T' : null);
    expect(local.getItem('username')).toBe(kept ? 'member' : null);
  });

  it('a search that lands on another origin drops the token before anything sends it', async () => {
    local.setItem('token', 'T');
    local.setItem('token_origin', DOWN);
    saveOrigin(DOWN, 'custom');
    expect(local.getItem('token')).toBe('T');
    saveOrigin(service.url, 'custom');
    expect(local.getItem('token')).toBeNull();
  });

  it('a pinned origin other than the token\'s drops it at start', () => {
    local.setItem('token', 'T');
    local.setItem('token_origin', DOWN);
    local.setItem('server_base_url', service.url);
    local.setItem('server_profile', 'custom');
    installInternals({}, { serviceOrigin: service.url });
    applyHostServiceOrigin();
    expect(local.getItem('token')).toBeNull();
  });
});

describe('the online lists keep the origin as it is', () => {
  it.each([
    ['https on its own port', 'https://box.test:8443', 'https://box.test:8443/api/stats/online'],
    ['http on 3000', 'http://box.test:3000', 'http://box.test:3000/api/stats/online'],
    ['https on 443', 'https://box.test', 'https://box.test/api/stats/online'],
  ])('%s', async (_name, origin, address) => {
    globalThis.fetch = (async (input: RequestInfo | URL) => {
      requested.push(String(input));
      return new Response('{"online":1,"total":2,"user_ids":[4]}', { status: 200 });
    }) as typeof fetch;
    expect(await fetchOnlineStats(origin)).toEqual({ online: 1, total: 2, user_ids: [4] });
    expect(await fetchOnlineUsers(origin)).toEqual([4]);
    expect(requested).toEqual([address, address.replace('/api/stats/online', '/api/users/online')]);
  });
});
