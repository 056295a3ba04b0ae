import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeChatMessage } from './chatMessage';
import { normalizeUnreadEntry } from './readState';
import { ChatTimeline, LIST_CAP, type TimelineView } from './timeline';
import { quietLog } from './testing/fakeSocket';
import { fakeService, type FakeServiceOptions } from './testing/fakeService';

const TEXT = 1;
const OTHER = 2;

function setup(opts: FakeServiceOptions = {}, view: Partial<TimelineView> = {}) {
  const svc = fakeService(opts);
  const timeline = new ChatTimeline({
    api: { origin: () => 'http://127.0.0.1:3000', token: () => 'tok', fetch: svc.fetch },
    view: { afterRender: async () => {}, ...view },
    activeTextChats: () => [TEXT, OTHER],
    log: quietLog,
  });
  timeline.ownUserId = '4';
  return { svc, timeline };
}

const incoming = (id: number, extra: Record<string, unknown> = {}) =>
  normalizeChatMessage({ id, user_id: 7, element_id: TEXT, content: 'x', created_at: 'now', ...extra });

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] }));
afterEach(() => vi.useRealTimers());

describe('history paging', () => {
  it.each([
    [1000, true],
    [999, false],
  ])('a first page of %i messages: more older history = %s', async (count, more) => {
    const { timeline } = setup({ elements: { [TEXT]: count } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    expect(timeline.messages).toHaveLength(count);
    expect(timeline.moreOlder).toBe(more);
    expect(timeline.messages[0].id).toBeLessThan(timeline.messages[count - 1].id);
    expect(timeline.loading).toBe(false);
    expect(timeline.historyLoaded).toBe(true);
  });

  it.each([
    [1499, false],
    [1500, true],
  ])('an older page from a history of %i: more older = %s', async (total, more) => {
    const { timeline, svc } = setup({ elements: { [TEXT]: total } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    await timeline.loadOlderHistory(500);
    expect(timeline.messages).toHaveLength(total);
    expect(timeline.moreOlder).toBe(more);
    expect(timeline.overCap).toBe(total > LIST_CAP);
    const last = svc.requests.filter((r) => r.path === '/api/chat/history/runtime').pop()!;
    expect(last.query.get('before_message_id')).toBe(String(TEXT * 100_000 + total - 999));
  });

  it('older paging works only in text chats', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 1200 } });
    await timeline.loadElementHistory(TEXT, 'voice_chat');
    await timeline.loadOlderHistory();
    expect(timeline.messages).toHaveLength(1000);
  });

  it.each([
    ['nothing else changes meanwhile', 0],
    ['drawn items grow while the page is asked for', 300],
  ])('keeps the same message in view when an older page lands above it: %s', async (_what, growth) => {
    let height = 50_000;
    let top = 100;
    const view = {
      scrollMetrics: () => ({ scrollTop: top, scrollHeight: height, clientHeight: 600 }),
      afterRender: async () => {
        height += 25_000;
      },
      setScrollTop: (t: number) => {
        top = t;
      },
    };
    const { timeline } = setup({ elements: { [TEXT]: 1500 }, delayMs: 50 }, view);
    const load = timeline.loadElementHistory(TEXT, 'text_chat');
    await vi.advanceTimersByTimeAsync(100);
    await load;
    height = 50_000;
    const older = timeline.loadOlderHistory();
    await vi.advanceTimersByTimeAsync(10);
    // Items drawn before the page lands are measured taller than their estimate.
    height += growth;
    await vi.advanceTimersByTimeAsync(100);
    await older;
    expect(top).toBe(100 + 25_000);
  });

  it('scroll arms paging past 240 px and loads a page at 120 px from the top', async () => {
    let top = 5000;
    const { timeline, svc } = setup(
      { elements: { [TEXT]: 2000 } },
      { scrollMetrics: () => ({ scrollTop: top, scrollHeight: 90_000, clientHeight: 600 }) },
    );
    await timeline.loadElementHistory(TEXT, 'text_chat');
    const count = () => svc.requests.filter((r) => r.query.get('before_message_id')).length;
    top = 100;
    timeline.onScroll(); // not armed yet: nothing
    expect(count()).toBe(0);
    top = 300;
    timeline.onScroll();
    expect(timeline.pagingArmed).toBe(true);
    top = 120;
    timeline.onScroll();
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(1);
    expect(timeline.messages).toHaveLength(1500);
  });

  it('drops an answer that arrives after another element was opened', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 10, [OTHER]: 3 }, delayMs: 50 });
    const first = timeline.loadElementHistory(TEXT, 'text_chat');
    await vi.advanceTimersByTimeAsync(10);
    const second = timeline.loadElementHistory(OTHER, 'text_chat');
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, second]);
    expect(timeline.elementId).toBe(OTHER);
    expect(timeline.messages.map((m) => m.element_id)).toEqual([OTHER, OTHER, OTHER]);
  });

  it('the follow-up work of a load starts with the first page, not after paging to the first unread message', async () => {
    const svc = fakeService({ elements: { [TEXT]: 3000 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 100 } } });
    let pagesWhenHydrated = -1;
    const timeline = new ChatTimeline({
      api: { origin: () => 'http://h', token: () => 't', fetch: svc.fetch },
      view: { afterRender: async () => {}, centreMessage: () => true },
      activeTextChats: () => [],
      log: quietLog,
      hydrate: async (messages) => {
        pagesWhenHydrated = svc.requests.filter((r) => r.path === '/api/chat/history/runtime').length;
        expect(messages).toHaveLength(1000);
      },
    });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    expect(pagesWhenHydrated).toBe(1);
    expect(timeline.hasMessage(TEXT * 100_000 + 101)).toBe(true);
    expect(timeline.jumpAllowed).toBe(true);
  });

  it('a runtime 404 falls back to the legacy list, with the bearer header, and sends no mark-read', async () => {
    const { timeline, svc } = setup({ runtime: false, elements: { [TEXT]: 5 } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    expect(timeline.messages).toHaveLength(5);
    expect(timeline.runtimeAvailable).toBe(false);
    const legacy = svc.requests.find((r) => r.path === '/api/chat/history')!;
    expect(legacy.auth).toBe('Bearer tok');
    timeline.queueMarkRead(TEXT, TEXT * 100_000 + 5);
    await vi.advanceTimersByTimeAsync(1000);
    expect(svc.requests.some((r) => r.path === '/api/chat/history/mark-read')).toBe(false);
  });

  it('an authentication failure of the runtime history is an error, not a fallback', async () => {
    const svc = fakeService({ elements: { [TEXT]: 5 } });
    const fetch401 = (async (url: string, init: RequestInit) =>
      String(url).includes('/runtime') ? new Response('{}', { status: 401 }) : svc.fetch(url, init)) as typeof fetch;
    const timeline = new ChatTimeline({
      api: { origin: () => 'http://h', token: () => 't', fetch: fetch401 },
      activeTextChats: () => [],
      log: quietLog,
    });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    expect(timeline.messages).toEqual([]);
    expect(timeline.runtimeAvailable).toBe(true);
    expect(svc.requests.some((r) => r.path === '/api/chat/history')).toBe(false);
  });
});

describe('whether the list is at its bottom after a scroll', () => {
  // Each case: the scroll before (at the bottom of a 10,000 px list in a 600 px box), then the
  // metrics of the next scroll event.
  it.each([
    ['newest items drawn below before the list followed', true, { scrollTop: 9400, scrollHeight: 10_265, clientHeight: 600 }],
    ['a shorter box (the typing line, a taller composer)', true, { scrollTop: 9400, scrollHeight: 10_000, clientHeight: 520 }],
    ['the member scrolled up', false, { scrollTop: 9135, scrollHeight: 10_000, clientHeight: 600 }],
    ['the member scrolled up while items grew below', false, { scrollTop: 9300, scrollHeight: 10_265, clientHeight: 600 }],
    ['older items dropped above, the view kept', true, { scrollTop: 9000, scrollHeight: 9600, clientHeight: 600 }],
  ])('%s: at the bottom = %s', async (_what, expected, next) => {
    let m = { scrollTop: 9400, scrollHeight: 10_000, clientHeight: 600 };
    const { timeline } = setup({ elements: { [TEXT]: 10 } }, { scrollMetrics: () => m });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.onScroll();
    expect(timeline.atBottom()).toBe(true);
    m = next;
    timeline.onScroll();
    expect(timeline.atBottom()).toBe(expected);
  });

  it('a list away from its bottom is not taken for at the bottom by a scroll down', async () => {
    let m = { scrollTop: 2000, scrollHeight: 10_000, clientHeight: 600 };
    const { timeline } = setup({ elements: { [TEXT]: 10 } }, { scrollMetrics: () => m });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.onScroll();
    m = { ...m, scrollTop: 5000 };
    timeline.onScroll();
    expect(timeline.atBottom()).toBe(false);
  });
});

describe('the list cap', () => {
  it('with 1000 messages and no older pages, the 1001st drops the oldest', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 1000 } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    const oldest = timeline.messages[0].id;
    timeline.append(incoming(TEXT * 100_000 + 1001));
    expect(timeline.messages).toHaveLength(1000);
    expect(timeline.messages[0].id).toBe(oldest + 1);
    // The index follows the list: the dropped one is unknown again, the newest known.
    expect([timeline.hasMessage(oldest), timeline.hasMessage(oldest + 1), timeline.hasMessage(TEXT * 100_000 + 1001)]).toEqual([false, true, true]);
  });

  it('a burst over the cap: each read is a new array that later messages leave as it was', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 1000 } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    const oldest = timeline.messages[0].id;
    const first = timeline.messages;
    const burst = (from: number, n: number) => {
      for (let i = 0; i < n; i++) timeline.append(incoming(TEXT * 100_000 + from + i));
    };
    burst(2001, 300);
    const second = timeline.messages;
    burst(2301, 300);
    const third = timeline.messages;
    expect([first.length, first[0].id, first[999].id]).toEqual([1000, oldest, oldest + 999]);
    expect([second.length, second[0].id, second[999].id]).toEqual([1000, oldest + 300, TEXT * 100_000 + 2300]);
    expect([third.length, third[0].id, third[999].id]).toEqual([1000, oldest + 600, TEXT * 100_000 + 2600]);
    expect(third).toBe(timeline.messages);
    expect([timeline.hasMessage(oldest + 599), timeline.hasMessage(oldest + 600), timeline.hasMessage(TEXT * 100_000 + 2600)]).toEqual([false, true, true]);
  });

  it('over cap keeps new messages; an idle hour brings the list back to its newest 1000', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 1600 } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    await timeline.loadOlderHistory();
    expect(timeline.messages).toHaveLength(1500);
    timeline.append(incoming(TEXT * 100_000 + 1601));
    expect(timeline.messages).toHaveLength(1501);
    vi.advanceTimersByTime(3_599_000);
    timeline.checkOverCapTrim();
    expect(timeline.messages).toHaveLength(1501);
    vi.advanceTimersByTime(1000);
    timeline.checkOverCapTrim();
    expect(timeline.messages).toHaveLength(1000);
    expect(timeline.messages[999].id).toBe(TEXT * 100_000 + 1601);
    expect(timeline.overCap).toBe(false);
    expect(timeline.moreOlder).toBe(true);
    expect(timeline.pagingArmed).toBe(false);
  });
});

describe('read state and unread counters', () => {
  it('applies the read state of the first page and marks the unread messages', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 10 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 7 } } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    expect(timeline.unreadCount).toBe(3);
    expect(timeline.firstUnread).toBe(TEXT * 100_000 + 8);
    const shown = timeline.messages.filter((m) => timeline.isUnreadShown(m)).map((m) => m.id % 100_000);
    expect(shown).toEqual([8, 9, 10]);
  });

  it.each([
    ['own message', { user_id: '4' }, false],
    ['another scope', { message_scope: 'system_chat' }, false],
    ['a presence line', { message_kind: 'system', system_event_type: 'user_entered_room' }, false],
    ['a member message', {}, true],
  ])('isUnreadShown: %s', async (_name, extra, shown) => {
    const { timeline } = setup({ elements: { [TEXT]: 2 } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.registerIncomingUnread(5);
    expect(timeline.isUnreadShown(incoming(6, extra))).toBe(shown);
    expect(timeline.isUnreadShown(incoming(4))).toBe(false);
  });

  it('registerIncomingUnread: the first becomes the first unread, later ones count', () => {
    const { timeline } = setup();
    timeline.elementId = TEXT;
    timeline.registerIncomingUnread(50);
    timeline.registerIncomingUnread(51);
    expect([timeline.firstUnread, timeline.unreadCount]).toEqual([50, 2]);
    expect(timeline.summary.get(TEXT)).toMatchObject({ first_unread_message_id: 50, unread_count: 2, newest_message_id: 51 });
  });

  it('bumpElementUnread adds to another element and ignores nonsense', () => {
    const { timeline } = setup();
    timeline.bumpElementUnread(OTHER, 1);
    timeline.bumpElementUnread(OTHER, 1);
    timeline.bumpElementUnread(0, 1);
    timeline.bumpElementUnread(OTHER, 0.5);
    expect(timeline.summary.get(OTHER)?.unread_count).toBe(2);
    expect(timeline.summary.has(0)).toBe(false);
  });

  it('queueMarkRead debounces 180 ms, sends the largest id, and ignores ids already read', async () => {
    const { timeline, svc } = setup({ elements: { [TEXT]: 10 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 2 } } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.queueMarkRead(TEXT, TEXT * 100_000 + 1);
    timeline.queueMarkRead(TEXT, TEXT * 100_000 + 6);
    timeline.queueMarkRead(TEXT, TEXT * 100_000 + 4);
    await vi.advanceTimersByTimeAsync(179);
    const marks = () => svc.requests.filter((r) => r.path === '/api/chat/history/mark-read');
    expect(marks()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(marks().map((r) => r.body)).toEqual([{ element_id: TEXT, up_to_message_id: TEXT * 100_000 + 6 }]);
    expect(marks()[0].auth).toBe('Bearer tok');
    expect(timeline.unreadCount).toBe(4);
    expect(timeline.lastRead).toBe(TEXT * 100_000 + 6);
  });

  it.each([
    ['a message above the first unread', 3, null],
    ['the first unread', 5, 5],
    ['a message below it', 9, 9],
  ])('acting at %s reads up to it: %s', async (_label, at, upTo) => {
    const { timeline, svc } = setup({ elements: { [TEXT]: 10 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 4 } } });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.readUpTo(TEXT * 100_000 + at);
    await vi.advanceTimersByTimeAsync(200);
    const marks = svc.requests.filter((r) => r.path === '/api/chat/history/mark-read').map((r) => (r.body as { up_to_message_id: number }).up_to_message_id);
    expect(marks).toEqual(upTo === null ? [] : [TEXT * 100_000 + upTo]);
  });

  it('a mark-read answer for another element changes nothing', async () => {
    const svc = fakeService({ elements: { [TEXT]: 4 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 1 } } });
    const fetchOther = (async (url: string, init: RequestInit) =>
      String(url).includes('mark-read')
        ? new Response(JSON.stringify({ element_id: OTHER, unread_count: 0 }), { status: 200 })
        : svc.fetch(url, init)) as typeof fetch;
    const timeline = new ChatTimeline({
      api: { origin: () => 'http://h', token: () => 't', fetch: fetchOther },
      activeTextChats: () => [TEXT],
      log: quietLog,
    });
    await timeline.loadElementHistory(TEXT, 'text_chat');
    timeline.queueMarkRead(TEXT, TEXT * 100_000 + 4);
    await vi.advanceTimersByTimeAsync(200);
    expect(timeline.unreadCount).toBe(3);
  });

  it('the unread summary fills every active text chat; a missing key is an empty entry', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 3 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 1 } } });
    await timeline.refreshUnreadSummary();
    expect(timeline.summary.get(TEXT)?.unread_count).toBe(2);
    expect(timeline.summary.get(OTHER)).toEqual(normalizeUnreadEntry({}));
  });

  it('without the summary path, per-element runtime requests of limit 1 fill the badges', async () => {
    const { timeline, svc } = setup({
      summary: false,
      elements: { [TEXT]: 3, [OTHER]: 5 },
      unread: { [TEXT]: { last_read: TEXT * 100_000 + 1 }, [OTHER]: { last_read: OTHER * 100_000 + 1 } },
    });
    await timeline.refreshUnreadSummary();
    expect(timeline.summaryAvailable).toBe(false);
    expect(timeline.summary.get(TEXT)?.unread_count).toBe(2);
    expect(timeline.summary.get(OTHER)?.unread_count).toBe(4);
    const perElement = svc.requests.filter((r) => r.path === '/api/chat/history/runtime');
    expect(perElement.map((r) => r.query.get('limit'))).toEqual(['1', '1']);
  });

  it('normalizeUnreadEntry keeps positive whole ids and a non-negative count', () => {
    expect(normalizeUnreadEntry({ last_read_message_id: '12', first_unread_message_id: -1, unread_count: 3.7, newest_message_id: 'x' })).toEqual({
      last_read_message_id: 12,
      first_unread_message_id: null,
      unread_count: 3,
      newest_message_id: null,
    });
    expect(normalizeUnreadEntry(null).unread_count).toBe(0);
  });

  it('a seen unread message is marked read after 1.5 s, one that scrolled away is not', async () => {
    let seen: number[] = [];
    const { timeline, svc } = setup(
      { elements: { [TEXT]: 10 }, unread: { [TEXT]: { last_read: TEXT * 100_000 + 5 } } },
      { seenUnreadIds: () => seen },
    );
    await timeline.loadElementHistory(TEXT, 'text_chat');
    seen = [TEXT * 100_000 + 6, TEXT * 100_000 + 7];
    timeline.restartVisibilityTimers();
    await vi.advanceTimersByTimeAsync(1000);
    seen = [TEXT * 100_000 + 6];
    timeline.restartVisibilityTimers();
    await vi.advanceTimersByTimeAsync(700);
    const marks = svc.requests.filter((r) => r.path === '/api/chat/history/mark-read');
    expect(marks.map((r) => (r.body as { up_to_message_id: number }).up_to_message_id)).toEqual([TEXT * 100_000 + 6]);
  });
});

describe('messages during a history load', () => {
  it('a message delivered while the first page is on its way is kept after the page lands', async () => {
    const { timeline } = setup({ elements: { [TEXT]: 3 }, delayMs: 50 });
    const load = timeline.loadElementHistory(TEXT, 'text_chat');
    await vi.advanceTimersByTimeAsync(10);
    timeline.append(incoming(TEXT * 100_000 + 99));
    timeline.append(incoming(TEXT * 100_000 + 2)); // also in the page: kept once
    await vi.advanceTimersByTimeAsync(100);
    await load;
    expect(timeline.messages.map((m) => m.id % 100_000)).toEqual([1, 2, 3, 99]);
  });
});
