// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatPage } from './chatPage';
import { FakeSocket, quietLog } from './testing/fakeSocket';
import { fakeService, type FakeServiceOptions } from './testing/fakeService';

const ORIGIN = 'http://127.0.0.1:3999';
const OPEN = 7;
const OTHER = 8;
const id = (element: number, n: number) => element * 100_000 + n;

function serviceWithRooms(opts: FakeServiceOptions) {
  const svc = fakeService(opts);
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
  const fetchFn = (async (input: string, init: RequestInit = {}) => {
    const url = new URL(String(input));
    switch (url.pathname) {
      case '/api/auth/profile':
        return json({ id: 4, username: 'member', role: 'member' });
      case '/api/rooms':
        svc.requests.push({ method: 'GET', path: url.pathname, query: url.searchParams, auth: null });
        return json([{ id: 2, name: 'Гавань', is_folder: true, sort_order: 0 }]);
      case '/api/rooms/2/elements':
        return json([
          { id: OPEN, room_id: 2, name: 'Общий чат', element_type: 'text_chat', is_start_page: true },
          { id: OTHER, room_id: 2, name: 'Флудилка', element_type: 'text_chat' },
        ]);
    }
    if (url.pathname.startsWith('/api/chat/history')) return svc.fetch(input, init);
    if (url.pathname.endsWith('/join')) svc.requests.push({ method: init.method ?? 'GET', path: url.pathname, query: url.searchParams, auth: null });
    return json({});
  }) as unknown as typeof fetch;
  return { ...svc, fetch: fetchFn };
}

async function started(opts: FakeServiceOptions = {}) {
  const svc = serviceWithRooms({ elements: { [OPEN]: 1600, [OTHER]: 50 }, ...opts });
  vi.stubGlobal('fetch', svc.fetch);
  localStorage.setItem('token', 'tok');
  document.body.innerHTML = '<div class="chat-messages"></div><div class="chat-input"><div class="content-editor" contenteditable="true"></div></div>';
  const log = { ...quietLog, warn: vi.fn() };
  const page = new ChatPage({
    navigate: () => {},
    reload: () => {},
    changed: () => {},
    tick: () => Promise.resolve(),
    nextFrame: (fn) => setTimeout(fn, 0),
    createSocket: (url) => new FakeSocket(url) as unknown as WebSocket,
    log,
  });
  page.attachView({
    list: () => document.querySelector('.chat-messages'),
    editor: () => document.querySelector('.content-editor'),
    composerBlock: () => document.querySelector('.chat-input'),
  });
  const run = page.start();
  await vi.advanceTimersByTimeAsync(50);
  await run;
  const historyRequests = () => svc.requests.filter((r) => r.path === '/api/chat/history/runtime' && r.query.get('limit') !== '1').length;
  const joins = () => svc.requests.filter((r) => r.path.endsWith('/join')).length;
  return { page, svc, log, historyRequests, joins };
}

async function jump(page: ChatPage, messageId: unknown) {
  const done = page.navigation.jumpToMessage(messageId);
  await vi.advanceTimersByTimeAsync(50);
  await done;
  await vi.advanceTimersByTimeAsync(50);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('server_base_url', ORIGIN);
  localStorage.setItem('server_profile', 'custom');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('a jump to a message', () => {
  it('within the open element keeps the loaded pages, the reply target and the list; only a missing target pages', async () => {
    const { page, svc, historyRequests, joins } = await started();
    expect(page.current?.id).toBe(OPEN);
    await page.timeline.loadOlderHistory(500);
    expect(page.timeline.messages).toHaveLength(1500);
    const target = page.timeline.messages.find((m) => m.id === id(OPEN, 700))!;
    page.composer.setReplyTarget(target);
    const before = { history: historyRequests(), joins: joins() };

    const asked = svc.requests.length;
    await jump(page, id(OPEN, 700));
    // Already listed: no context request either.
    expect(svc.requests.length).toBe(asked);
    expect(page.current?.id).toBe(OPEN);
    expect(page.timeline.loading).toBe(false);
    expect(page.timeline.messages).toHaveLength(1500);
    expect(page.composer.replyTarget?.id).toBe(id(OPEN, 700));
    expect(page.navigation.threadTarget).toBe(id(OPEN, 700));
    expect({ history: historyRequests(), joins: joins() }).toEqual(before);

    // Not loaded yet: the older pages up to it, and nothing else.
    await jump(page, String(id(OPEN, 40)));
    expect(historyRequests()).toBe(before.history + 1);
    expect(page.timeline.messages).toHaveLength(1600);
    expect(page.navigation.threadTarget).toBe(id(OPEN, 40));
    expect(joins()).toBe(before.joins);
    page.teardown();
  });

  it('into another element opens it (its own history, a new reply target) and centres the target there', async () => {
    const { page, joins } = await started();
    page.composer.setReplyTarget(page.timeline.messages[10]);
    const joined = joins();
    await jump(page, id(OTHER, 12));
    expect(page.current?.id).toBe(OTHER);
    expect(joins()).toBe(joined + 1);
    expect(page.timeline.messages.map((m) => m.element_id)).toEqual(Array(50).fill(OTHER));
    expect(page.composer.replyTarget).toBeNull();
    expect(page.navigation.threadTarget).toBe(id(OTHER, 12));
    page.teardown();
  });

  it.each([
    ['a failing status', { status: 500, body: {} }, 'Не удалось получить контекст сообщения (500).'],
    ['a body without ids', { body: { messages: [] } }, 'Сервер вернул некорректный контекст сообщения.'],
    ['ids that do not read', { body: { element_id: 0, target_message_id: 5, messages: [] } }, 'Не удалось определить комнату или сообщение для перехода.'],
    ['an element gone after a rooms reload', { body: { element_id: 99, target_message_id: 5, messages: [] } }, 'Нужная комната больше недоступна.'],
  ])('%s: the warning names the cause and the open element stays', async (_label, context, text) => {
    const { page, svc, log } = await started({ context });
    const roomLoads = svc.requests.filter((r) => r.path === '/api/rooms').length;
    const shown = page.timeline.messages;
    await jump(page, 5);
    const warned = log.warn.mock.calls.find(([line]) => line === '⚠️ Не удалось перейти к сообщению из админки:');
    expect((warned?.[1] as Error | undefined)?.message).toBe(text);
    expect(page.current?.id).toBe(OPEN);
    expect(page.timeline.messages).toBe(shown);
    // Only an unknown element reloads the rooms before giving up.
    expect(svc.requests.filter((r) => r.path === '/api/rooms').length - roomLoads).toBe(text.startsWith('Нужная') ? 1 : 0);
    page.teardown();
  });

  it('ignores an id that is not positive: no request at all', async () => {
    const { page, svc } = await started();
    const count = svc.requests.length;
    for (const bad of [0, -3, 'abc', null]) await jump(page, bad);
    expect(svc.requests.length).toBe(count);
    page.teardown();
  });
});
