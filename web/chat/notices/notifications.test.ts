import { describe, expect, test, vi } from 'vitest';
import type { FeatureContext } from './host';
import type { RoomElement } from '../rooms';

const { PersonalNotifications, InfoBanner } = await import('./notifications.svelte');

function context(routes: Record<string, (init: RequestInit) => Response>, current: RoomElement | null = null) {
  const calls: Array<[string, string, string | undefined]> = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname + new URL(url).search;
    calls.push([init.method ?? 'GET', path, init.body as string | undefined]);
    const route = routes[`${init.method ?? 'GET'} ${new URL(url).pathname}`];
    return route ? route(init) : new Response('{}', { status: 404 });
  });
  const steps: string[] = [];
  const ctx: FeatureContext = {
    api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch: fetch as unknown as typeof globalThis.fetch },
    dialogs: { confirm: async () => false, alert: vi.fn() },
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
    role: () => 'super-admin',
    ownUserId: () => '1',
    rooms: () => [],
    elements: () => [{ id: 3, room_id: 2, name: 'Флудилка', element_type: 'text_chat' }],
    current: () => current,
    selectElement: async (e) => void steps.push(`select ${e.id}`),
    jumpToMessage: (id) => void steps.push(`jump ${id}`),
    loadRooms: async () => {},
    roomsChanged: () => {},
  };
  return { ctx, calls, steps };
}

const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status });
const entry = (fields: Record<string, unknown>) => ({ id: 1, notification_type: 'reply', is_read: false, message_id: 50, element_id: 3, actor_username: 'a', actor_real_name: '', message_preview: '', created_at: '', ...fields });

describe('personal notifications', () => {
  test('the list keeps the unread ones and takes the counter; a failing answer leaves it', async () => {
    const { ctx } = context({ 'GET /api/notifications': json({ notifications: [entry({}), entry({ id: 2, is_read: true })], unread_count: 'x' }) });
    const n = new PersonalNotifications(ctx);
    n.setCount(4);
    await n.loadNotifications();
    expect(n.list.map((x) => x.id)).toEqual([1]);
    expect(n.count).toBe(0);
  });

  test('an answer that left before a counter frame does not undo it', async () => {
    let release: (r: Response) => void = () => {};
    const { ctx } = context({});
    (ctx.api.fetch as ReturnType<typeof vi.fn>).mockImplementationOnce(() => new Promise<Response>((r) => (release = r)));
    const n = new PersonalNotifications(ctx);
    const load = n.loadNotifications();
    n.setCount(1);
    release(new Response(JSON.stringify({ notifications: [entry({}), entry({ id: 2 })], unread_count: 5 }), { status: 200 }));
    await load;
    expect(n.count).toBe(1);
  });

  test('opening an entry: read, select its element, 120 ms later the jump; an unknown element jumps in place', async () => {
    const { ctx, steps, calls } = context({ 'POST /api/notifications/1/read': json({ ok: true }), 'POST /api/notifications/2/read': json({ ok: true }) });
    const n = new PersonalNotifications(ctx);
    const waits: number[] = [];
    const wait = async (ms: number) => void waits.push(ms);
    await n.openNotification(entry({}) as never, wait);
    expect(steps).toEqual(['select 3', 'jump 50']);
    expect(waits).toEqual([120]);
    await n.openNotification(entry({ id: 2, element_id: 99, message_id: 60 }) as never, wait);
    expect(steps.slice(2)).toEqual(['jump 60']);
    expect(calls.filter(([m]) => m === 'POST').map(([, p]) => p)).toEqual(['/api/notifications/1/read', '/api/notifications/2/read']);
  });

  test('an entry of the element already open jumps within it, without selecting it again', async () => {
    const { ctx, steps } = context({}, { id: 3, room_id: 2, name: 'Флудилка', element_type: 'text_chat' });
    const waits: number[] = [];
    await new PersonalNotifications(ctx).openNotification(entry({ is_read: true }) as never, async (ms) => void waits.push(ms));
    expect(steps).toEqual(['jump 50']);
    expect(waits).toEqual([]);
  });
});

describe('the info banner', () => {
  const chat = { id: 3, room_id: 2, name: 'Флудилка', element_type: 'text_chat' };

  test('a save cuts to 400 characters; a failure alerts and keeps the edit mode', async () => {
    const { ctx, calls } = context({ 'PUT /api/elements/3/info-banner': (init) => new Response(init.body as string, { status: 200 }) }, chat);
    const b = new InfoBanner(ctx);
    b.startEdit();
    b.editText = '🎉'.repeat(450);
    await b.saveInfoBanner();
    const sent = JSON.parse(calls[0][2]!).text as string;
    expect([...sent]).toHaveLength(400);
    expect(b.text).toBe(sent);
    expect(b.editing).toBe(false);

    const failing = context({ 'PUT /api/elements/3/info-banner': json({}, 500) }, chat);
    const f = new InfoBanner(failing.ctx);
    f.startEdit();
    f.editText = 'x';
    await f.saveInfoBanner();
    expect(failing.ctx.dialogs.alert).toHaveBeenCalledWith('Ошибка сохранения инфо-зоны: 500');
    expect(f.editing).toBe(true);
  });

  test('404 reads as an empty banner; an older answer never overwrites a newer one', async () => {
    let release: (r: Response) => void = () => {};
    const { ctx } = context({
      'GET /api/elements/3/info-banner': () => new Response('{}', { status: 404 }),
    });
    const b = new InfoBanner(ctx);
    b.text = 'старое';
    await b.loadInfoBanner(3);
    expect([b.text, b.loading]).toEqual(['', false]);
    expect(ctx.log.warn).toHaveBeenCalledWith('⚠️ Сервер не поддерживает инфо-зону чата (нужен перезапуск/обновление сервера).');

    const slow = context({});
    const fetch = slow.ctx.api.fetch as ReturnType<typeof vi.fn>;
    fetch.mockImplementationOnce(() => new Promise<Response>((r) => (release = r)));
    fetch.mockImplementationOnce(async () => new Response(JSON.stringify({ text: 'новое' }), { status: 200 }));
    const c = new InfoBanner(slow.ctx);
    const first = c.loadInfoBanner(3);
    await c.loadInfoBanner(4);
    release(new Response(JSON.stringify({ text: 'устаревшее' }), { status: 200 }));
    await first;
    expect(c.text).toBe('новое');
  });
});
