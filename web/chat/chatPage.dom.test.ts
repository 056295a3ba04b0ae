// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatPage, DRAFT_KEY } from './chatPage';
import { RECOVERY_KEY } from './chatSocketHub';
import { FakeSocket, quietLog } from './testing/fakeSocket';

const ORIGIN = 'http://127.0.0.1:3999';

interface Seen {
  requests: { method: string; path: string; auth: string | null }[];
  uploadGate: Promise<void> | null;
  profileGate?: Promise<void>;
}

function fakeFetch(seen: Seen) {
  const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
  return (async (input: string, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const headers = (init.headers ?? {}) as Record<string, string>;
    seen.requests.push({ method: init.method ?? 'GET', path: url.pathname, auth: headers.Authorization ?? null });
    switch (url.pathname) {
      case '/api/auth/profile':
        if (seen.profileGate) await seen.profileGate;
        return json({ id: 4, username: 'member', role: 'member', real_name: 'Иван', game_nickname: 'Кормчий' });
      case '/api/rooms':
        return json([{ id: 2, name: 'Гавань', is_folder: true, sort_order: 0 }]);
      case '/api/rooms/2/elements':
        return json([{ id: 7, room_id: 2, name: 'Общий чат', element_type: 'text_chat', is_start_page: true }]);
      case '/api/chat/history/runtime':
        return json({ messages: [], unread_count: 0, last_read_message_id: null, first_unread_message_id: null, newest_message_id: null });
      case '/api/chat/unread-summary':
        return json({ element_unread: {} });
      case '/api/chat/upload-image':
        if (seen.uploadGate) await seen.uploadGate;
        return json({ image_url: '/uploads/chat/a.png' });
      case '/api/client/version':
        return json({ version: '1.0.2', build: 1000002 });
      case '/health':
        return new Response('OK');
      default:
        return json({});
    }
  }) as unknown as typeof fetch;
}

function mount(seen: Seen) {
  document.body.innerHTML = '<div class="chat-messages"></div><div class="chat-input"><div class="content-editor" contenteditable="true"></div></div>';
  const sockets: FakeSocket[] = [];
  const calls = { navigate: [] as string[], reload: 0 };
  const page = new ChatPage({
    navigate: (p) => calls.navigate.push(p),
    reload: () => calls.reload++,
    changed: () => {},
    tick: () => Promise.resolve(),
    nextFrame: (fn) => setTimeout(fn, 0),
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s as unknown as WebSocket;
    },
    log: quietLog,
  });
  page.attachView({
    list: () => document.querySelector('.chat-messages'),
    editor: () => document.querySelector('.content-editor'),
    composerBlock: () => document.querySelector('.chat-input'),
  });
  return { page, sockets, calls, last: () => sockets[sockets.length - 1] };
}

let seen: Seen;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('server_base_url', ORIGIN);
  localStorage.setItem('server_profile', 'custom');
  seen = { requests: [], uploadGate: null };
  // The shell's own warnings about the missing native bridge.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.stubGlobal('fetch', fakeFetch(seen));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function started(token = 'tok-1') {
  localStorage.setItem('token', token);
  const m = mount(seen);
  const run = m.page.start();
  await vi.advanceTimersByTimeAsync(50);
  await run;
  return m;
}

describe('chat page start-up', () => {
  it('without a token: back to sign-in, no profile request, no socket', async () => {
    const m = mount(seen);
    const run = m.page.start();
    await vi.advanceTimersByTimeAsync(50);
    await run;
    expect(m.calls.navigate).toEqual(['/']);
    expect(m.sockets).toHaveLength(0);
    expect(seen.requests.some((r) => r.path === '/api/auth/profile')).toBe(false);
  });

  it('"chat_needs_reload": the key goes and the page reloads after 500 ms without connecting', async () => {
    localStorage.setItem('token', 'tok');
    sessionStorage.setItem('chat_needs_reload', 'true');
    const m = mount(seen);
    await m.page.start();
    expect(sessionStorage.getItem('chat_needs_reload')).toBeNull();
    await vi.advanceTimersByTimeAsync(499);
    expect(m.calls.reload).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.calls.reload).toBe(1);
    expect(m.sockets).toHaveLength(0);
    expect(seen.requests).toEqual([]);
  });

  it('opens the start element, then the socket with the token; at open the voice requests go first', async () => {
    const m = await started();
    expect(m.page.current?.name).toBe('Общий чат');
    expect(m.last().url).toBe('ws://127.0.0.1:3999/api/chat/ws?token=tok-1');
    m.last().open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.last().types().slice(0, 3)).toEqual(['voice_broadcast_sessions_request', 'voice_isolation_state_request', 'heartbeat']);
    // Every request of the page carries the bearer header, the history's included.
    const own = seen.requests.filter((r) => r.path.startsWith('/api/chat') || r.path.startsWith('/api/rooms') || r.path === '/api/auth/profile');
    expect(own.length).toBeGreaterThan(3);
    expect(own.every((r) => r.auth === 'Bearer tok-1')).toBe(true);
    m.page.teardown();
  });

  it('the reads of later steps go out while the profile is awaited, each once; entering waits for the profile', async () => {
    let answerProfile = () => {};
    seen.profileGate = new Promise<void>((r) => (answerProfile = r));
    localStorage.setItem('token', 'tok-1');
    const m = mount(seen);
    const run = m.page.start();
    await vi.advanceTimersByTimeAsync(50);
    const paths = () => seen.requests.map((r) => `${r.method} ${r.path}`);
    const reads = ['GET /api/auth/profile', 'GET /api/dm/bootstrap', 'GET /api/rooms', 'GET /api/rooms/2/elements', 'GET /api/chat/history/runtime'];
    expect(paths()).toEqual(expect.arrayContaining(reads));
    // Nothing that changes the service's state goes before the steps ahead of it have run.
    expect(paths().some((p) => p.startsWith('POST '))).toBe(false);
    expect(m.page.current).toBeNull();
    answerProfile();
    await vi.advanceTimersByTimeAsync(50);
    await run;
    expect(m.page.current?.name).toBe('Общий чат');
    expect(m.page.userId).toBe('4');
    const atStart = paths().slice(0, paths().indexOf('POST /api/elements/7/join') + 1);
    expect(atStart).toContain('POST /api/elements/7/join-check');
    for (const read of reads) expect(paths().filter((p) => p === read), read).toHaveLength(1);
    m.page.teardown();
  });
});

describe('outage reload and the draft', () => {
  it('a long outage saves the draft in stored form and reloads; the next page restores it once', async () => {
    const m = await started();
    m.last().open();
    const editor = document.querySelector('.content-editor')!;
    editor.innerHTML = `<p>черновик <img class="custom-emoji" src="${ORIGIN}/uploads/emoji/1.png"></p>`;
    m.last().drop();
    for (let i = 0; i < 21; i++) await vi.advanceTimersByTimeAsync(3000); // reconnect attempts go unanswered
    m.last().open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.calls.reload).toBe(1);
    expect(localStorage.getItem(DRAFT_KEY)).toBe('<p>черновик <img class="custom-emoji" src="/uploads/emoji/1.png"></p>');
    expect(Number(sessionStorage.getItem(RECOVERY_KEY))).toBe(Date.now());
    m.page.teardown();

    const next = await started();
    expect(document.querySelector('.content-editor')!.innerHTML).toBe(`<p>черновик <img class="custom-emoji" src="${ORIGIN}/uploads/emoji/1.png"></p>`);
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    next.page.teardown();
  });

  it('an empty composer writes no draft', async () => {
    const m = await started();
    m.last().open();
    m.page.composer.saveComposerDraft();
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    m.page.teardown();
  });
});

describe('sending', () => {
  it('a picture whose upload finished while the socket was closed is sent when it opens again', async () => {
    const m = await started();
    m.last().open();
    let release: () => void = () => {};
    seen.uploadGate = new Promise<void>((r) => (release = r));
    m.page.composer.chooseImages([new File([new Uint8Array([1, 2, 3])], 'a.png', { type: 'image/png' })]);
    const sending = m.page.composer.sendImages(false);
    await vi.advanceTimersByTimeAsync(10);
    const first = m.last();
    first.drop();
    release();
    await sending;
    expect(first.sent.some((f) => f.type === 'image')).toBe(false);
    expect(m.page.composer.images).toEqual([]);
    await vi.advanceTimersByTimeAsync(3000);
    m.last().open();
    await vi.advanceTimersByTimeAsync(10);
    expect(m.last().sent.filter((f) => f.type === 'image')).toEqual([{ type: 'image', content: '', image_url: '/uploads/chat/a.png', element_id: 7 }]);
    m.page.teardown();
  });

  it('a send on a closed socket keeps the composer and shows one banner', async () => {
    const m = await started();
    m.last().open();
    document.querySelector('.content-editor')!.innerHTML = 'привет';
    m.last().drop();
    expect(m.page.composer.sendChatMessage()).toBe(false);
    expect(m.page.composer.sendChatMessage()).toBe(false);
    expect(document.querySelectorAll('.connection-error')).toHaveLength(1);
    expect(document.querySelector('.content-editor')!.innerHTML).toBe('привет');
    await vi.advanceTimersByTimeAsync(3000);
    expect(document.querySelectorAll('.connection-error')).toHaveLength(0);
    m.page.teardown();
  });

  it('teardown sends the outstanding typing stop, leaves the element and closes without reconnecting', async () => {
    const m = await started();
    m.last().open();
    m.page.composer.composerInput();
    const socket = m.last();
    m.page.teardown();
    expect(socket.sent.map((f) => f.type)).toEqual(['voice_broadcast_sessions_request', 'voice_isolation_state_request', 'typing_start', 'typing_stop']);
    expect(socket.closedByPage).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.sockets).toHaveLength(1);
    expect(seen.requests.some((r) => r.method === 'POST' && r.path === '/api/elements/7/leave')).toBe(true);
  });
});
