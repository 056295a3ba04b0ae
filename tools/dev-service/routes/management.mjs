// Managing the workspace: folders, elements, access settings, moves, renames, the start page and
// the order of everything. Every change pushes "rooms_updated" to everybody.
import { checkBridgeMetadata } from './bridges.mjs';
import { HttpError, roleRank } from '../lib/http.mjs';
import { digest } from './rooms.mjs';

const ELEMENT_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice', 'guide', 'text_element', 'external_bridge']);
const LIMIT_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice']);
const ROLES = new Set(['novice', 'member', 'moderator', 'admin']);

export function register({ router, hub, state }) {
  const chat = state.chat;
  const isOwner = (user) => user.profile.role === 'super-admin';
  const changed = () => hub.broadcast({ type: 'rooms_updated' });
  const nextId = (list) => list.reduce((m, x) => Math.max(m, x.id), 0) + 1;

  const folderFor = (id) => {
    const folder = chat.rooms.find((r) => r.id === Number(id));
    if (!folder) throw new HttpError(404, 'Папка не найдена');
    return folder;
  };
  const elementFor = (id) => {
    const element = chat.element(id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    return element;
  };
  const ownerOnly = (user) => {
    if (!isOwner(user)) throw new HttpError(403, 'Только владелец');
  };
  const mayWorkIn = (folder, user) => (folder.is_system_ip0 ? isOwner(user) : roleRank(user.profile.role) >= 3);
  const mayManageAccess = (element, user) => isOwner(user) || chat.isResponsible(element, user);
  const startPageOffered = (element, folder) => folder.is_system_ip0 === true && (element.element_type === 'text_chat' || element.element_type === 'voice_chat');
  const makeStartPage = (element) => {
    for (const e of chat.elements) e.is_start_page = e.id === element.id;
  };
  const readUserIds = (list) => (Array.isArray(list) ? [...new Set(list.map(String))].filter((id) => state.users.has(Number(id))).map(Number) : []);
  const readRoles = (list) => (Array.isArray(list) ? [...new Set(list.filter((r) => ROLES.has(r)))] : []);
  const readLimit = (value, type) => {
    if (!LIMIT_TYPES.has(type) || value === null || value === undefined) return null;
    if (!Number.isInteger(value) || value < 2 || value > 999) throw new HttpError(400, 'Лимит участников: от 2 до 999 или без лимита');
    return value;
  };
  const readName = (value) => {
    const name = typeof value === 'string' ? value.trim() : '';
    if (name === '') throw new HttpError(400, 'Нужно название');
    return name;
  };

  // ---- folders ----

  router.post('/api/rooms', ({ user, body }) => {
    ownerOnly(user);
    const folder = { id: nextId(chat.rooms), name: readName(body.name), is_folder: true, sort_order: chat.rooms.length, is_system_ip0: false };
    chat.rooms.push(folder);
    changed();
    return folder;
  }, { auth: true });

  router.put('/api/rooms/:id', ({ user, params, body }) => {
    ownerOnly(user);
    const folder = folderFor(params.id);
    folder.name = readName(body.name);
    changed();
    return folder;
  }, { auth: true });

  router.delete('/api/rooms/:id', ({ user, params }) => {
    ownerOnly(user);
    const folder = folderFor(params.id);
    if (chat.elements.some((e) => e.room_id === folder.id)) throw new HttpError(400, 'Папка не пуста');
    chat.rooms.splice(chat.rooms.indexOf(folder), 1);
    changed();
  }, { auth: true });

  // ---- elements ----

  router.post('/api/rooms/:id/elements', ({ user, params, body }) => {
    const folder = folderFor(params.id);
    if (!mayWorkIn(folder, user)) throw new HttpError(403, folder.is_system_ip0 ? 'В IP 0 управляет только владелец' : 'Создавать элементы могут модераторы и выше');
    const type = body.element_type;
    if (!ELEMENT_TYPES.has(type)) throw new HttpError(400, 'Неизвестный тип элемента');
    if (type === 'external_bridge' && !isOwner(user)) throw new HttpError(403, 'Мосты создаёт только владелец');
    const access_roles = type === 'external_bridge' ? [] : readRoles(body.access_roles);
    const access_user_ids = type === 'external_bridge' ? [] : readUserIds(body.access_user_ids);
    if (type !== 'external_bridge' && access_roles.length === 0 && access_user_ids.length === 0) throw new HttpError(400, 'Нужна хотя бы одна роль или пользователь');
    const metadata = type === 'external_bridge' ? checkBridgeMetadata(body.metadata_json) : (body.metadata_json ?? null);
    const element = {
      id: nextId(chat.elements),
      room_id: folder.id,
      name: readName(body.name),
      element_type: type,
      is_active: body.is_active !== false,
      sort_order: Number.isFinite(body.sort_order) ? body.sort_order : 100,
      is_start_page: false,
      max_users: type === 'external_bridge' ? null : readLimit(body.max_users, type),
      metadata_json: metadata === null ? null : typeof metadata === 'string' ? metadata : JSON.stringify(metadata),
      voice_transport: type === 'voice_chat' && body.voice_transport === 'sfu' ? 'sfu' : 'p2p',
      is_afk_room: type === 'text_chat' && !!metadata && JSON.stringify(metadata).includes('"afk_room"'),
      room_rules: null,
      access_roles,
      access_user_ids,
      responsible_user_ids: readUserIds(body.responsible_user_ids),
      creator_user_id: user.id,
      entry_block_reason: null,
    };
    chat.elements.push(element);
    changed();
    return { ...element, creator_user_id: String(user.id), element: { id: element.id, name: element.name } };
  }, { auth: true });

  router.delete('/api/rooms/:folder/elements/:id', ({ user, params }) => {
    const folder = folderFor(params.folder);
    const element = elementFor(params.id);
    if (element.room_id !== folder.id) throw new HttpError(404, 'Элемент не в этой папке');
    if (!mayWorkIn(folder, user) || (element.element_type === 'external_bridge' && !isOwner(user))) throw new HttpError(403, 'Нет прав на удаление этого элемента');
    chat.elements.splice(chat.elements.indexOf(element), 1);
    for (const [userId, elementId] of chat.presence) if (elementId === element.id) chat.presence.delete(userId);
    changed();
  }, { auth: true });

  router.put('/api/rooms/:folder/elements/:id/move', ({ user, params, body }) => {
    ownerOnly(user);
    const folder = folderFor(params.folder);
    const element = elementFor(params.id);
    if (Number(body.old_room_id) !== element.room_id) throw new HttpError(409, 'Элемент уже в другой папке');
    element.room_id = folder.id;
    changed();
    return element;
  }, { auth: true });

  router.put('/api/elements/:id', ({ user, params, body }) => {
    ownerOnly(user);
    const element = elementFor(params.id);
    const metadata = element.element_type === 'external_bridge' && body.metadata_json !== undefined ? checkBridgeMetadata(body.metadata_json) : null;
    element.name = readName(body.name);
    if (metadata !== null) element.metadata_json = metadata;
    if (body.is_start_page === true) {
      if (!startPageOffered(element, folderFor(element.room_id))) throw new HttpError(400, 'Стартовой может быть только текстовый или голосовой чат системной папки');
      makeStartPage(element);
    }
    changed();
    return element;
  }, { auth: true });

  router.get('/api/elements/:id/settings', ({ user, params }) => {
    const element = elementFor(params.id);
    if (!mayManageAccess(element, user)) throw new HttpError(403, 'Нет права настраивать доступ');
    const users = (ids) => ids.map((id) => state.users.get(Number(id))).filter(Boolean).map(digest);
    const { access_user_ids, responsible_user_ids, ...rest } = element;
    return {
      element: { ...rest, creator_user_id: element.creator_user_id === null ? null : String(element.creator_user_id) },
      access_roles: element.access_roles,
      access_users: users(access_user_ids),
      responsible_user_ids: responsible_user_ids.map(String),
      is_afk_room: element.is_afk_room,
      room_rules: element.room_rules,
    };
  }, { auth: true });

  router.put('/api/elements/:id/settings', ({ user, params, body }) => {
    const element = elementFor(params.id);
    if (!mayManageAccess(element, user)) throw new HttpError(403, 'Нет права настраивать доступ');
    const bridge = element.element_type === 'external_bridge';
    const access_roles = bridge ? [] : readRoles(body.access_roles);
    const access_user_ids = bridge ? [] : readUserIds(body.access_user_ids);
    if (!bridge && access_roles.length === 0 && access_user_ids.length === 0) throw new HttpError(400, 'Нужна хотя бы одна роль или пользователь');
    const max_users = readLimit(body.max_users, element.element_type);
    if (body.is_start_page === true && (!isOwner(user) || !startPageOffered(element, folderFor(element.room_id)))) {
      throw new HttpError(403, 'Стартовую страницу выбирает владелец среди чатов системной папки');
    }
    Object.assign(element, {
      name: body.name === undefined ? element.name : readName(body.name),
      access_roles,
      access_user_ids,
      responsible_user_ids: readUserIds(body.responsible_user_ids),
      max_users,
    });
    if (body.room_rules !== undefined) element.room_rules = body.room_rules && typeof body.room_rules === 'object' ? body.room_rules : null;
    if (element.element_type === 'text_chat' && typeof body.afk_room_enabled === 'boolean') element.is_afk_room = body.afk_room_enabled;
    if (element.element_type === 'voice_chat' && (body.voice_transport === 'p2p' || body.voice_transport === 'sfu')) element.voice_transport = body.voice_transport;
    if (body.is_start_page === true) makeStartPage(element);
    changed();
    return { ok: true };
  }, { auth: true });

  router.put('/api/environment/reorder', ({ user, body }) => {
    ownerOnly(user);
    const folders = Array.isArray(body.folders) ? body.folders : null;
    const elements = Array.isArray(body.elements) ? body.elements : null;
    if (!folders || !elements) throw new HttpError(400, 'folders и elements: списки');
    for (const f of folders) {
      const folder = chat.rooms.find((r) => r.id === Number(f.id));
      if (folder && Number.isFinite(f.order)) folder.sort_order = f.order;
    }
    for (const e of elements) {
      const element = chat.element(e.id);
      const folder = chat.rooms.find((r) => r.id === Number(e.room_id));
      if (!element || !folder || !Number.isFinite(e.order)) continue;
      element.room_id = folder.id;
      element.sort_order = e.order;
    }
    changed();
    return { ok: true };
  }, { auth: true });
}
