import { describe, expect, it, vi } from 'vitest';
import type { ChatDialogs } from './dialogs';
import { RoomsController, chooseStartElement, type RoomElement } from './rooms';
import { httpDouble, type Route } from './testing/httpDouble';
import { quietLog } from './testing/fakeSocket';

const el = (id: number, extra: Partial<RoomElement> = {}): RoomElement => ({
  id,
  room_id: 1,
  name: `e${id}`,
  element_type: 'text_chat',
  is_active: true,
  ...extra,
});

function setup(routes: Record<string, Route>, opts: { answer?: boolean; elements?: RoomElement[]; now?: () => number } = {}) {
  const http = httpDouble({
    'GET /api/elements/members': () => ({ body: { element_members: {} } }),
    'POST /api/elements/3/join': () => ({ body: { ok: true } }),
    'POST /api/elements/3/leave': () => ({ body: { ok: true } }),
    'POST /api/elements/7/join': () => ({ body: { ok: true } }),
    'POST /api/elements/7/leave': () => ({ body: { ok: true } }),
    ...routes,
  });
  const seen = { confirms: [] as { message: string; title?: string }[], alerts: [] as string[], history: [] as number[], noChat: 0 };
  const dialogs: ChatDialogs = {
    confirm: async (message, o) => {
      seen.confirms.push({ message, title: o?.title });
      return opts.answer ?? false;
    },
    alert: (m) => void seen.alerts.push(m),
  };
  const rooms = new RoomsController({
    api: { origin: () => 'http://svc', token: () => 'tok', fetch: http.fetch },
    dialogs,
    own: () => ({ userId: 'u1', username: 'me', gameNickname: '', realName: '', role: 'member' }),
    log: quietLog,
    changed: () => {},
    now: opts.now,
    closeMemberMenu: () => {},
    leftElement: () => {},
    enteredElement: () => {},
    loadHistory: async (e) => void seen.history.push(e.id),
    loadInfoBanner: () => {},
    clearInfoBanner: () => {},
    openDocument: async () => {},
    noChat: () => void seen.noChat++,
    refreshUnreadSummary: () => {},
  });
  rooms.elements = opts.elements ?? [el(3), el(7)];
  return { rooms, http, seen };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the start element', () => {
  it.each([
    ['the start page first', [el(1), el(2, { is_start_page: true }), el(3, { name: 'Системный чат' })], 2],
    ['"Системный чат" before an earlier text chat', [el(1, { room_id: 1 }), el(5, { room_id: 2, name: 'Системный чат' })], 5],
    ['the first text chat', [el(1, { element_type: 'voice_chat' }), el(2)], 2],
    ['the first voice room when no text chat', [el(1, { element_type: 'guide' }), el(2, { element_type: 'voice_chat' })], 2],
    ['never an inactive or blocked one', [el(1, { is_start_page: true, is_active: false }), el(2, { can_enter: false }), el(3)], 3],
    ['none', [el(1, { element_type: 'guide' })], null],
  ])('%s', (_name, list, id) => {
    expect(chooseStartElement(list)?.id ?? null).toBe(id);
  });
});

describe('loading rooms', () => {
  it('keeps folders and elements in answer order; a failing folder keeps its elements and the open one stays', async () => {
    let failSecond = false;
    const { rooms, http } = setup({
      'GET /api/rooms': () => ({ body: [{ id: 9, name: 'Б', is_folder: true, sort_order: 5 }, { id: 4, name: 'x', is_folder: false }, { id: 2, name: 'А', is_folder: true, sort_order: 0 }] }),
      'GET /api/rooms/9/elements': () => ({ body: [el(30, { room_id: 9, sort_order: 2 }), el(31, { room_id: 9, sort_order: 1 })] }),
      'GET /api/rooms/2/elements': () => (failSecond ? { status: 500 } : { body: [el(20, { room_id: 2, is_start_page: true })] }),
      'POST /api/elements/20/join': () => ({ body: {} }),
    });
    rooms.elements = [];
    await rooms.loadRooms();
    expect(rooms.elements.map((e) => e.id)).toEqual([30, 31, 20]);
    expect(rooms.current?.id).toBe(20);
    expect(http.sent('GET /api/rooms/4/elements')).toEqual([]);
    failSecond = true;
    await rooms.loadRooms();
    expect(rooms.elements.map((e) => e.id)).toEqual([30, 31, 20]);
    expect(rooms.current?.id).toBe(20);
    expect(http.sent('POST /api/elements/20/join')).toHaveLength(1);
  });

  it('no folders: nothing is selected', async () => {
    const { rooms, seen } = setup({ 'GET /api/rooms': () => ({ body: [] }) });
    await rooms.loadRooms();
    expect(rooms.current).toBeNull();
    expect(seen.noChat).toBe(1);
  });
});

describe('entering an element', () => {
  it('a blocked element shows its reason and changes nothing; an inactive one alerts', async () => {
    const { rooms, http, seen } = setup({});
    rooms.current = rooms.elements[0];
    await rooms.selectElement(el(7, { can_enter: false, entry_block_reason: 'Только админы' }));
    await rooms.selectElement(el(8, { can_enter: false }));
    await rooms.selectElement(el(9, { is_active: false }));
    expect(seen.confirms).toEqual([
      { message: 'Только админы', title: 'Доступ ограничен' },
      { message: 'У вас нет прав входа в эту комнату.', title: 'Доступ ограничен' },
    ]);
    expect(seen.alerts).toEqual(['Этот элемент ещё не активен']);
    expect(rooms.current?.id).toBe(3);
    expect(http.requests).toEqual([]);
  });

  it.each([
    ['declined', false, []],
    ['accepted', true, [{ bypass_participant_limit: true }]],
  ])('a full room with the bypass right, %s', async (_name, answer, joins) => {
    const { rooms, http, seen } = setup(
      { 'POST /api/elements/7/join-check': () => ({ body: { allowed: false, current_users: 2, max_users: 2, can_bypass: true } }) },
      { answer },
    );
    await rooms.selectElement(el(7, { max_users: 2 }));
    expect(seen.confirms[0]).toEqual({ message: 'Лимит комнаты достигнут: 2 из 2. Войти с обходом ограничения?', title: 'Лимит участников' });
    expect(http.sent('POST /api/elements/7/join').map((r) => r.body)).toEqual(joins);
    expect(rooms.current?.id ?? null).toBe(answer ? 7 : null);
  });

  it('a full room without the right: the reason, else the counted text; a failing check lets the member in', async () => {
    let check: { status?: number; body?: unknown } = { body: { allowed: false, current_users: 2, reason: 'Мест нет' } };
    const { rooms, seen } = setup({ 'POST /api/elements/7/join-check': () => check });
    await rooms.selectElement(el(7, { max_users: 2 }));
    check = { body: { allowed: false, current_users: 2 } };
    await rooms.selectElement(el(7, { max_users: 2 }));
    expect(seen.confirms).toEqual([
      { message: 'Мест нет', title: 'Комната заполнена' },
      { message: 'В комнате достигнут лимит участников: 2 из 2.', title: 'Комната заполнена' },
    ]);
    expect(rooms.current).toBeNull();
    check = { status: 500 };
    await rooms.selectElement(el(7));
    expect(rooms.current?.id).toBe(7);
    expect(seen.history).toEqual([7]);
  });

  it.each([
    ['409 with an empty body', { status: 409 }, [{ message: 'В комнате достигнут лимит участников.', title: 'Комната заполнена' }], 0],
    ['409 with the service text', { status: 409, body: { current_users: 3, max_users: 3, message: 'Полно' } }, [{ message: 'Полно', title: 'Комната заполнена' }], 0],
    // The list left behind is emptied: the header never names a room over another room's messages.
    ['403', { status: 403, body: { message: 'Нет доступа' } }, [{ message: 'Нет доступа', title: 'Доступ ограничен' }], 1],
    ['403 without a text', { status: 403 }, [{ message: 'У вас нет прав входа в эту комнату.', title: 'Доступ ограничен' }], 1],
    // A refused token ends the session instead: no dialog whose buttons lead nowhere.
    ['401', { status: 401, body: { message: 'Требуется вход' } }, [], 0],
  ])('a join answered %s stops with the element current and no history', async (_name, answer, confirms, noChat) => {
    const { rooms, seen } = setup({ 'POST /api/elements/7/join': () => answer });
    await rooms.selectElement(el(7));
    expect(seen.confirms).toEqual(confirms);
    expect(rooms.current?.id).toBe(7);
    expect(seen.history).toEqual([]);
    expect(seen.noChat).toBe(noChat);
  });

  it('a 500 join still enters', async () => {
    const { rooms, seen } = setup({ 'POST /api/elements/7/join': () => ({ status: 500 }) });
    await rooms.selectElement(el(7));
    expect(seen.history).toEqual([7]);
  });

  it('leaves the previous element before joining the next, with the own entry shown at once', async () => {
    const { rooms, http } = setup({
      'POST /api/elements/7/join': () => {
        expect(rooms.members.get(7)?.map((m) => m.user_id)).toEqual(['u1']);
        return { body: {} };
      },
    });
    rooms.current = rooms.elements[0];
    rooms.members.set(3, [{ user_id: 'u1', username: 'me', game_nickname: 'me', real_name: 'me', role: 'member' }]);
    await rooms.selectElement(el(7));
    const order = http.requests.map((r) => r.key).filter((k) => k.startsWith('POST'));
    expect(order).toEqual(['POST /api/elements/7/join-check', 'POST /api/elements/3/leave', 'POST /api/elements/7/join']);
  });
});

describe('entering while the service answers', () => {
  const me = { user_id: 'u1', username: 'me', game_nickname: 'me', real_name: 'me', role: 'member' };
  const other = (id: string) => ({ user_id: id, username: id, game_nickname: id, real_name: id, role: 'member' });
  const ids = (list: { user_id: string }[] | undefined) => (list ?? []).map((m) => m.user_id);
  /** Members listings and the answers of `keys` wait until the test lets them go, in any order. */
  function deferred(keys: string[], opts: { elements?: RoomElement[] } = {}) {
    const listings: Array<(body: unknown) => void> = [];
    const held: Record<string, (answer: { status?: number; body?: unknown }) => void> = {};
    const routes: Record<string, Route> = { 'GET /api/elements/members': () => new Promise((r) => listings.push((body) => r({ body }))) };
    for (const key of keys) routes[key] = () => new Promise((r) => (held[key] = r));
    return { ...setup(routes, opts), listings, held };
  }

  it('a refused join check leaves the member where they were', async () => {
    const { rooms, http, seen } = setup({ 'POST /api/elements/7/join-check': () => ({ body: { allowed: false, current_users: 2, max_users: 2, can_bypass: false } }) });
    rooms.current = rooms.elements[0];
    rooms.members.set(3, [me]);
    await rooms.selectElement(el(7, { max_users: 2 }));
    expect(seen.confirms.map((c) => c.title)).toEqual(['Комната заполнена']);
    expect(http.requests.map((r) => r.key)).toEqual(['POST /api/elements/7/join-check']);
    expect(rooms.current?.id).toBe(3);
    expect(ids(rooms.members.get(3))).toEqual(['u1']);
  });

  it('a listing asked before the join was answered keeps the own entry in the joined room; the next one decides', async () => {
    const { rooms, listings, held } = deferred(['POST /api/elements/7/join']);
    rooms.current = rooms.elements[0];
    rooms.members.set(3, [me]);
    const entering = rooms.selectElement(el(7));
    // The leave's refresh went out before the join was answered; the service had not placed the member yet.
    await vi.waitFor(() => expect(listings).toHaveLength(1));
    await vi.waitFor(() => expect(held['POST /api/elements/7/join']).toBeDefined());
    listings[0]({ element_members: { '3': [other('u2')], '7': [other('u3')] } });
    await vi.waitFor(() => expect(ids(rooms.members.get(7))).toEqual(['u3', 'u1']));
    expect(ids(rooms.members.get(3))).toEqual(['u2']);
    held['POST /api/elements/7/join']({ body: {} });
    await vi.waitFor(() => expect(listings).toHaveLength(2));
    // Asked after the answer: the service's word, own entry or not.
    listings[1]({ element_members: { '7': [other('u3')] } });
    await entering;
    await vi.waitFor(() => expect(ids(rooms.members.get(7))).toEqual(['u3']));
  });

  it('a listing asked before the leave was answered neither lists the member in the room left nor takes the page back there', async () => {
    const { rooms, listings, held, seen } = deferred(['POST /api/elements/3/leave']);
    rooms.current = rooms.elements[0];
    rooms.members.set(3, [me]);
    const entering = rooms.selectElement(el(7));
    await vi.waitFor(() => expect(held['POST /api/elements/3/leave']).toBeDefined());
    // A push while the leave is on its way: the service still lists the member in 3.
    void rooms.refreshElementMembers('members-updated', true);
    held['POST /api/elements/3/leave']({ body: {} });
    await entering;
    expect(rooms.current?.id).toBe(7);
    await vi.waitFor(() => expect(listings).toHaveLength(3));
    listings[0]({ element_members: { '3': [me, other('u2')] } });
    await settle();
    expect(ids(rooms.members.get(3))).toEqual(['u2']);
    expect(ids(rooms.members.get(7))).toEqual(['u1']);
    expect(rooms.current?.id).toBe(7);
    expect(seen.history).toEqual([7]);
  });

  it('while the leave is on its way the next element is current with the own entry, and the join waits for the leave', async () => {
    const { rooms, http, held } = deferred(['POST /api/elements/3/leave']);
    rooms.current = rooms.elements[0];
    rooms.members.set(3, [me]);
    const entering = rooms.selectElement(el(7));
    await vi.waitFor(() => expect(held['POST /api/elements/3/leave']).toBeDefined());
    await settle();
    expect(rooms.current?.id).toBe(7);
    expect(ids(rooms.members.get(7))).toEqual(['u1']);
    expect(rooms.members.has(3)).toBe(false);
    expect(http.sent('POST /api/elements/7/join')).toEqual([]);
    held['POST /api/elements/3/leave']({ body: {} });
    await entering;
    expect(http.sent('POST /api/elements/7/join')).toHaveLength(1);
  });

  it('a member who goes on to a third element while the leave is on its way never joins the second', async () => {
    const { rooms, http, held } = deferred(['POST /api/elements/3/leave'], { elements: [el(3), el(7), el(9)] });
    rooms.current = rooms.elements[0];
    const second = rooms.selectElement(el(7));
    await vi.waitFor(() => expect(held['POST /api/elements/3/leave']).toBeDefined());
    const third = rooms.selectElement(el(9));
    await vi.waitFor(() => expect(http.sent('POST /api/elements/9/join')).toHaveLength(1));
    held['POST /api/elements/3/leave']({ body: {} });
    await Promise.all([second, third]);
    expect(rooms.current?.id).toBe(9);
    expect(http.sent('POST /api/elements/7/join')).toEqual([]);
    expect(http.requests.map((r) => r.key).filter((k) => k.startsWith('POST'))).toEqual([
      'POST /api/elements/7/join-check',
      'POST /api/elements/3/leave',
      'POST /api/elements/9/join-check',
      'POST /api/elements/7/leave',
      'POST /api/elements/9/join',
    ]);
  });

  it.each([
    ['409', { status: 409 }],
    ['403', { status: 403 }],
  ])('a join answered %s: a listing asked before it does not keep the own entry', async (_name, answer) => {
    const { rooms, listings, held } = deferred(['POST /api/elements/7/join']);
    const entering = rooms.selectElement(el(7));
    await vi.waitFor(() => expect(held['POST /api/elements/7/join']).toBeDefined());
    expect(ids(rooms.members.get(7))).toEqual(['u1']);
    void rooms.refreshElementMembers('members-updated', true);
    held['POST /api/elements/7/join'](answer);
    await entering;
    listings[0]({ element_members: { '7': [other('u3')] } });
    await settle();
    expect(ids(rooms.members.get(7))).toEqual(['u3']);
  });
});

describe('presence', () => {
  it('a members 404 switches presence off for 5 s with one alert per page life', async () => {
    let t = 1000;
    const { rooms, http, seen } = setup({ 'GET /api/elements/members': () => ({ status: 404 }) }, { now: () => t });
    await rooms.refreshElementMembers();
    t += 4000;
    await rooms.refreshElementMembers();
    expect(http.sent('GET /api/elements/members')).toHaveLength(1);
    t += 1500;
    await rooms.refreshElementMembers();
    expect(http.sent('GET /api/elements/members')).toHaveLength(2);
    expect(seen.alerts).toHaveLength(1);
    expect(seen.alerts[0]).toContain('0.1.207+');
    // Joins succeed locally while presence is off.
    await rooms.selectElement(el(7));
    expect(http.sent('POST /api/elements/7/join')).toEqual([]);
    expect(seen.history).toEqual([7]);
  });

  it('an older listing that answers after a newer one is dropped', async () => {
    const answers: Array<(body: unknown) => void> = [];
    const { rooms } = setup({ 'GET /api/elements/members': () => new Promise((r) => answers.push((body) => r({ body }))) });
    rooms.current = rooms.elements[0];
    const older = rooms.refreshElementMembers();
    const newer = rooms.refreshElementMembers();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ element_members: { '3': [{ user_id: 'u1' }, { user_id: 'u2' }] } });
    await newer;
    answers[0]({ element_members: { '3': [{ user_id: 'u1' }] } });
    await older;
    expect(rooms.members.get(3)?.map((m) => m.user_id)).toEqual(['u1', 'u2']);
  });

  it('follows the service to element 7 while 3 is current, not while a switch runs', async () => {
    const listed = { element_members: { '9': [{ user_id: 'u1' }], '7': [{ user_id: 'u1', role: 'member' }] } };
    const { rooms, seen } = setup({ 'GET /api/elements/members': () => ({ body: listed }) }, { elements: [el(3), el(7), el(9, { is_active: false })] });
    rooms.current = rooms.elements[0];
    rooms.selecting = true;
    await rooms.refreshElementMembers();
    expect(rooms.current?.id).toBe(3);
    rooms.selecting = false;
    await rooms.refreshElementMembers();
    await vi.waitFor(() => expect(seen.history).toEqual([7]));
    expect(rooms.current?.id).toBe(7);
    await settle();
  });
});

describe('moving a member', () => {
  it.each([
    ['from the AFK room', el(3, { is_afk_room: true }), { user_id: 'u2', role: 'member' }, 'Пользователь находится в АФК-комнате и может выйти только сам.'],
    ['above one\'s level', el(3), { user_id: 'u2', role: 'admin' }, 'Недостаточно прав для перемещения этого пользователя.'],
  ])('%s is refused without a request', async (_name, source, member, message) => {
    const { rooms, http, seen } = setup({}, { elements: [source, el(7)] });
    await rooms.moveMember(7, 3, member);
    expect(seen.confirms).toEqual([{ message, title: undefined }]);
    expect(http.sent('POST /api/elements/7/move-member')).toEqual([]);
  });

  it.each([
    [403, 'Недостаточно прав или пользователь находится в АФК-комнате и может выйти только сам.'],
    [404, 'Сервер не поддерживает перемещение пользователей (нужен перезапуск в версии 0.1.213+).'],
    [500, 'Ошибка перемещения пользователя: 500'],
  ])('answer %s', async (status, message) => {
    const { rooms, seen } = setup({ 'POST /api/elements/7/move-member': () => ({ status }) });
    await rooms.moveMember(7, 3, { user_id: 'u2', role: 'member' });
    expect(seen.confirms.map((c) => c.message)).toEqual([message]);
  });
});
