import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from '$shell/testing/memoryStorage';
import { communityPointAllowed, communityPointIndicator, communityPointTooltip, createCommunityPointWatch } from './communityPointWatch';

const toasts: Array<Record<string, unknown>> = [];
vi.mock('$shell/windowsToasts', () => ({ dispatchToast: async (r: Record<string, unknown>) => (toasts.push(r), 'sent') }));

const ORIGIN = 'http://127.0.0.1:3999';
let sinceAsked: string[];
let events: unknown[];
let failEvents: boolean;
let role: string;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T12:00:00.000Z'));
  installStorage();
  toasts.length = 0;
  sinceAsked = [];
  events = [];
  failEvents = false;
  role = 'member';
  vi.stubGlobal('fetch', async (url: string) => {
    const u = new URL(url);
    if (u.pathname.endsWith('/unvoted-status')) return Response.json({ has_unvoted_active_votes: true, count: 3 });
    if (u.pathname.endsWith('/events/recent')) {
      sinceAsked.push(u.searchParams.get('since') as string);
      return failEvents ? new Response('', { status: 502 }) : Response.json({ events });
    }
    return new Response('', { status: 404 });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const watch = () => createCommunityPointWatch({ token: () => 'tok', origin: () => ORIGIN, role: () => role, userId: () => '4' });
const event = (id: string, by: string, at: string, kind = 'vote') => ({ id, kind, item_id: 1, title: `T ${id}`, creator_display_name: 'Автор', created_by_user_id: by, created_at: at });

describe('community point watch', () => {
  test('a novice gets no watch, no button and a cleared indicator', async () => {
    role = 'novice';
    const w = watch();
    w.start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sinceAsked).toEqual([]);
    expect(get(communityPointAllowed)).toBe(false);
    await w.refreshIndicator();
    expect(get(communityPointIndicator)).toEqual({ hasUnvoted: false, count: 0 });
  });

  test('own events move since without a toast; others get one; since compares instants', async () => {
    const w = watch();
    const stop = w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(communityPointIndicator)).toEqual({ hasUnvoted: true, count: 3 });
    expect(get(communityPointAllowed)).toBe(true);
    // "+03:00" is earlier than the text order says; an unreadable time never moves since.
    events = [event('a', '4', '2026-03-01T12:00:30.000Z'), event('b', '7', '2026-03-01T15:00:10+03:00', 'announcement'), event('c', '7', 'soon')];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sinceAsked[0]).toBe('2026-03-01T12:00:00.000Z');
    expect(w.since).toBe('2026-03-01T12:00:30.000Z');
    expect(toasts.map((t) => [t.title, t.body, t.largeBody, t.dedupeKey, t.type])).toEqual([
      ['Новое объявление', 'T b', 'Автор: T b', 'b', 'community_point'],
      ['Новое голосование', 'T c', 'Автор: T c', 'c', 'community_point'],
    ]);
    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sinceAsked).toHaveLength(1);
  });

  test('a failed check asks again from the same since', async () => {
    const w = watch();
    w.start();
    failEvents = true;
    await vi.advanceTimersByTimeAsync(60_000);
    failEvents = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sinceAsked).toEqual(['2026-03-01T12:00:00.000Z', '2026-03-01T12:00:00.000Z']);
  });
});

test.each([
  [{ hasUnvoted: true, count: 3 }, 'Общественная точка: непройденных голосований 3'],
  [{ hasUnvoted: false, count: 0 }, 'Общественная точка'],
])('tooltip %j', (indicator, text) => expect(communityPointTooltip(indicator)).toBe(text));
