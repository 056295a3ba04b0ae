import { describe, expect, test } from 'vitest';
import { LIMIT_STOPS, clipLimitEntry, RESPONSIBLES_NOUN, ROLES_NOUN, USERS_NOUN, accessFormError, addElementError, countSummary, limitStopIndex, newElementMetadata, readLimitEntry, settingsBody } from './accessForm';
import { isAfkRoom, voiceTransportOf } from '../roomPermissions';
import {
  buildWorkingCopy,
  dropTarget,
  moveByPositionCode,
  moveElementByDrop,
  moveFolderByDrop,
  moveFolderTo,
  positionCode,
  reorderBody,
  type CopyFolder,
} from './environment';
import type { ChatRoom, RoomElement } from '../rooms';

describe('participant limits', () => {
  test('the slider has 52 stops: unlimited, 2, 3, 5, then even numbers to 100', () => {
    expect(LIMIT_STOPS).toHaveLength(52);
    expect(LIMIT_STOPS.slice(0, 6)).toEqual([null, 2, 3, 5, 6, 8]);
    expect(LIMIT_STOPS.at(-1)).toBe(100);
    expect(limitStopIndex(7)).toBe(51);
    expect(limitStopIndex(null)).toBe(0);
  });

  test.each([
    [0, null],
    [1, 2],
    [2, 3],
    [3, 5],
    [4, 6],
    [5, 8],
    [27, 52],
    [50, 98],
    [51, 100],
  ])('stop %i is %s and the value finds its stop again', (index, value) => {
    expect(LIMIT_STOPS[index]).toBe(value);
    expect(limitStopIndex(value)).toBe(index);
  });

  test.each([
    ['1', 1, false],
    ['1000', 1000, false],
    ['♾️', null, true],
    ['', null, true],
    ['12a', 12, true],
    ['abc', null, false],
    ['999', 999, true],
  ])('"%s" reads as %s (valid %s)', (typed, value, valid) => {
    const r = readLimitEntry(typed);
    expect([r.value, r.valid]).toEqual([value, valid]);
  });

  test('the field keeps three characters', () => {
    expect(clipLimitEntry('1000')).toBe('100');
    expect(clipLimitEntry('♾️5')).toBe('♾️5');
  });
});

describe('summaries', () => {
  test.each([
    [0, 'Не выбраны', 'Не выбраны'],
    [1, '1 роль', '1 пользователь'],
    [2, '2 роли', '2 пользователя'],
    [5, '5 ролей', '5 пользователей'],
    [11, '11 ролей', '11 пользователей'],
    [21, '21 роль', '21 пользователь'],
    [111, '111 ролей', '111 пользователей'],
  ])('%i', (n, roles, users) => {
    expect(countSummary(n, ROLES_NOUN)).toBe(roles);
    expect(countSummary(n, USERS_NOUN)).toBe(users);
  });
  test('responsibles: one form for few and many', () => {
    expect([1, 3, 7].map((n) => countSummary(n, RESPONSIBLES_NOUN))).toEqual(['1 ответственный', '3 ответственных', '7 ответственных']);
  });
});

describe('checks and bodies', () => {
  const base = { mode: 'edit' as const, elementType: 'text_chat', name: '', accessRoles: [] as string[], accessUserIds: [] as string[], limit: readLimitEntry('1') };
  test('access window: name, then access, then the limit', () => {
    expect(accessFormError(base)).toBe('У комнаты должно быть название.');
    expect(accessFormError({ ...base, name: 'x' })).toBe('Нужно выбрать хотя бы одну роль или хотя бы одного пользователя.');
    expect(accessFormError({ ...base, name: 'x', accessRoles: ['member'] })).toBe('Лимит участников должен быть ♾️ или числом от 2 до 999.');
    expect(accessFormError({ ...base, name: 'x', accessUserIds: ['4'], limit: readLimitEntry('5') })).toBeNull();
    // A guide has no limit; a bridge needs no access.
    expect(accessFormError({ ...base, name: 'x', elementType: 'guide', accessRoles: ['member'] })).toBeNull();
    expect(accessFormError({ ...base, mode: 'create', elementType: 'external_bridge' })).toBeNull();
  });

  test('add window: folder, name (bridge text), access', () => {
    const f = { folderId: 2 as number | null, name: ' ', type: 'text_chat', accessRoles: [] as string[], accessUserIds: [] as string[] };
    expect(addElementError({ ...f, folderId: null })).toBe('Сначала выберите папку для нового элемента.');
    expect(addElementError(f)).toBe('Введите название комнаты.');
    expect(addElementError({ ...f, type: 'external_bridge' })).toBe('Введите название элемента.');
    expect(addElementError({ ...f, name: 'Чат' })).toMatch(/^Для обычной комнаты сначала настройте доступ/);
    expect(addElementError({ ...f, name: 'Мост', type: 'external_bridge' })).toBeNull();
  });

  test.each([
    ['text_chat', { max_users: 5, afk_room_enabled: true }, ['voice_transport', 'is_start_page']],
    ['voice_chat', { max_users: 5, voice_transport: 'sfu', is_start_page: true }, ['afk_room_enabled']],
    ['guide', { max_users: null }, ['afk_room_enabled', 'voice_transport']],
    ['external_bridge', { max_users: null, access_roles: [], access_user_ids: [] }, ['afk_room_enabled']],
  ])('settings body of a %s', (type, has, lacks) => {
    const body = settingsBody({
      name: ' Имя ',
      elementType: type,
      limit: 5,
      accessRoles: ['member'],
      accessUserIds: ['4'],
      responsibleUserIds: ['3'],
      rules: null,
      afk: true,
      transport: 'sfu',
      startPage: true,
      startPageOffered: type === 'voice_chat',
    });
    expect(body).toMatchObject({ name: 'Имя', responsible_user_ids: ['3'], ...has });
    for (const key of lacks) expect(body).not.toHaveProperty(key);
  });

  // The service keeps metadata_json as JSON text; what is sent must read back as the element's kind.
  const bridgeText = '{"startUrl":"https://example.org/"}';
  test.each([
    ['voice_chat', false, 'sfu', '{"voice_transport":"sfu"}', 'sfu', false],
    ['voice_chat', true, 'p2p', null, 'p2p', false],
    ['text_chat', true, 'sfu', '{"afk_room":{"schema":1,"enabled":true}}', 'p2p', true],
    ['text_chat', false, 'p2p', null, 'p2p', false],
    ['external_bridge', false, 'p2p', bridgeText, 'p2p', false],
  ] as const)('metadata of a new %s (AFK %s, %s)', (type, afk, transport, text, readTransport, readAfk) => {
    const metadata = newElementMetadata(type, afk, transport, () => bridgeText);
    expect(metadata).toBe(text);
    const element = { element_type: type, metadata_json: metadata };
    expect([voiceTransportOf(element), isAfkRoom(element)]).toEqual([readTransport, readAfk]);
  });

  // The settings dialog starts from this rule: a save must not switch a room the rule reads as SFU.
  test.each([
    [{ element_type: 'voice_chat', metadata_json: '{"voice_transport":"SFU "}' }, 'sfu'],
    [{ element_type: 'voice_chat', voice_transport: '', metadata_json: '{"voice_transport":"sfu"}' }, 'sfu'],
    [{ element_type: 'voice_chat', voice_transport: 'p2p', metadata_json: '{"voice_transport":"sfu"}' }, 'p2p'],
    [{ element_type: 'voice_chat', metadata_json: '{"note":"\\"sfu\\""}' }, 'p2p'],
    [{ element_type: 'isolation_voice', metadata_json: '{"voice_transport":"sfu"}' }, 'p2p'],
    [{ element_type: 'voice_chat', metadata_json: '{broken' }, 'p2p'],
  ])('transport of %j is %s', (element, transport) => {
    expect(voiceTransportOf(element)).toBe(transport);
  });

  test('a bridge whose metadata cannot be built stops the create', () => {
    expect(newElementMetadata('external_bridge', false, 'p2p', () => null)).toBeUndefined();
  });
});

const rooms: ChatRoom[] = [
  { id: 10, name: 'B', is_folder: true, sort_order: 1 },
  { id: 20, name: 'A', is_folder: true, sort_order: 0 },
  { id: 30, name: 'C', is_folder: true, sort_order: 2 },
];
const el = (id: number, room_id: number, sort_order: number): RoomElement => ({ id, room_id, name: `e${id}`, element_type: 'text_chat', sort_order });
const elements = [el(1, 10, 2), el(2, 10, 1), el(3, 20, 0), el(4, 30, 0), el(5, 30, 1)];
const codes = (copy: CopyFolder[]) => copy.map((f) => `${f.folderId}:${f.elements.map((e) => `${e.id}@${positionCode(e)}`).join(',')}`);

describe('the working copy', () => {
  const copy = buildWorkingCopy(rooms, elements);

  test('built in order with position codes', () => {
    expect(codes(copy)).toEqual(['20:3@0.01', '10:2@1.01,1@1.02', '30:4@2.01,5@2.02']);
  });

  test('position codes: a missing folder or a bad code changes nothing; a large position is the end', () => {
    for (const code of ['3.05', '1.0', '1', '1.2.3', 'x.01', '-1.01', '']) expect(moveByPositionCode(copy, 3, code)).toBeNull();
    expect(codes(moveByPositionCode(copy, 3, '1.99')!)).toEqual(['20:', '10:2@1.01,1@1.02,3@1.03', '30:4@2.01,5@2.02']);
    expect(codes(moveByPositionCode(copy, 5, '0.01')!)[0]).toBe('20:5@0.01,3@0.02');
  });

  test('folder orders: "-3" is the first place, "99" the last, a non-number nothing', () => {
    expect(moveFolderTo(copy, 30, '-3')!.map((f) => f.folderId)).toEqual([30, 20, 10]);
    expect(moveFolderTo(copy, 20, '99')!.map((f) => f.folderId)).toEqual([10, 30, 20]);
    expect(moveFolderTo(copy, 20, '1.6')!.map((f) => f.folderId)).toEqual([10, 30, 20]);
    expect(moveFolderTo(copy, 20, 'abc')).toBeNull();
  });

  test('drop targets from row rectangles', () => {
    const rows = [
      { id: 1, top: 100, bottom: 120 },
      { id: 2, top: 120, bottom: 140 },
    ];
    expect(dropTarget(rows, 50)).toEqual({ id: 1, place: 'before' });
    expect(dropTarget(rows, 115)).toEqual({ id: 1, place: 'after' });
    expect(dropTarget(rows, 125)).toEqual({ id: 2, place: 'before' });
    expect(dropTarget(rows, 500)).toEqual({ id: 2, place: 'after' });
    expect(dropTarget(rows, 500, true)).toEqual({ end: true });
  });

  test('element drops stay in their folder; a drop past the last row goes to its end', () => {
    expect(codes(moveElementByDrop(copy, 2, { end: true })!)[1]).toBe('10:1@1.01,2@1.02');
    expect(moveElementByDrop(copy, 2, { id: 4, place: 'before' })).toBeNull();
    expect(codes(moveFolderByDrop(copy, 30, { id: 20, place: 'before' })!).map((c) => c.split(':')[0])).toEqual(['30', '20', '10']);
    expect(moveFolderByDrop(copy, 30, { id: 30, place: 'after' })).toBeNull();
  });

  test('the order body names every folder and element with its folder', () => {
    const body = reorderBody(moveByPositionCode(copy, 3, '2.01')!);
    expect(body.folders).toEqual([{ id: 20, order: 0 }, { id: 10, order: 1 }, { id: 30, order: 2 }]);
    expect(body.elements).toContainEqual({ id: 3, room_id: 30, order: 1 });
    expect(body.elements).toHaveLength(5);
  });
});
