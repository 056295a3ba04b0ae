import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEARTBEAT_INTERVAL_MS, PresenceHeartbeat } from './presenceHeartbeat';

interface Sent { path: string; token: string; origin: string; keepalive: boolean }

function harness(status = 200, delayMs = 0) {
  const sent: Sent[] = [];
  const env = { token: '', origin: 'http://one', status, delayMs, fail: false };
  const fetchFake = vi.fn(async (url: string, init: RequestInit) => {
    const u = new URL(url);
    sent.push({
      path: u.pathname,
      origin: u.origin,
      token: String((init.headers as Record<string, string>).Authorization ?? '').replace('Bearer ', ''),
      keepalive: init.keepalive === true,
    });
    if (env.delayMs) await new Promise((r) => setTimeout(r, env.delayMs));
    if (env.fail) throw new TypeError('Failed to fetch');
    return new Response(null, { status: env.status });
  });
  const hb = new PresenceHeartbeat({ readToken: () => env.token, origin: () => env.origin, fetch: fetchFake as unknown as typeof fetch });
  return { hb, sent, env };
}

const paths = (sent: Sent[]) => sent.map((s) => `${s.path.split('/').pop()} ${s.token}@${s.origin}`);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('presence heartbeat', () => {
  it('sends nothing at all while no token is stored, ticks and unload included', async () => {
    const { hb, sent } = harness();
    hb.start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS * 5);
    await hb.disconnect();
    hb.stop();
    expect(sent).toEqual([]);
  });

  it('after an accepted heartbeat, a vanished token gives exactly one disconnect to the accepting origin', async () => {
    const { hb, sent, env } = harness();
    env.token = 'T1';
    hb.start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS * 2);
    env.token = '';
    env.origin = 'http://two';
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS * 4);
    hb.stop();
    expect(paths(sent)).toEqual(['heartbeat T1@http://one', 'heartbeat T1@http://one', 'disconnect T1@http://one']);
    expect(sent[2].keepalive).toBe(true);
  });

  it('a refused heartbeat confirms nothing: no disconnect when the token then goes', async () => {
    const { hb, sent, env } = harness(401);
    env.token = 'T1';
    await hb.tick();
    env.token = '';
    await hb.tick();
    await hb.disconnect();
    expect(paths(sent)).toEqual(['heartbeat T1@http://one']);
  });

  it('a network failure is silent and the next tick tries again', async () => {
    const { hb, sent, env } = harness();
    env.token = 'T1';
    env.fail = true;
    await hb.tick();
    env.fail = false;
    await hb.tick();
    expect(hb.confirmedToken).toBe('T1');
    expect(sent.length).toBe(2);
  });

  it('unload with a stored but unconfirmed token still sends one disconnect', async () => {
    const { hb, sent, env } = harness(503);
    env.token = 'T1';
    await hb.tick();
    await hb.disconnect();
    expect(paths(sent)).toEqual(['heartbeat T1@http://one', 'disconnect T1@http://one']);
  });

  it('a heartbeat slower than the interval makes the next ticks skip, not queue', async () => {
    const { hb, sent, env } = harness(200, HEARTBEAT_INTERVAL_MS * 3);
    env.token = 'T1';
    hb.start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS * 5 + 10);
    hb.stop();
    // The tick at 1.5 s is busy until 6 s: 3 s, 4.5 s and 6 s are skipped; 7.5 s starts the second.
    expect(sent.length).toBe(2);
  });

  it('a new token is simply used by the next heartbeat, the old one gets no disconnect', async () => {
    const { hb, sent, env } = harness();
    env.token = 'T1';
    await hb.tick();
    env.token = 'T2';
    env.origin = 'http://two';
    await hb.tick();
    expect(paths(sent)).toEqual(['heartbeat T1@http://one', 'heartbeat T2@http://two']);
    await hb.disconnect();
    expect(paths(sent).at(-1)).toBe('disconnect T2@http://two');
  });
});
