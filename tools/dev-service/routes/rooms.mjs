// Rooms and elements of the service double with the member's rights, presence in elements (join
// checks, joins, leaves, limits, moves by a moderator) and the control path that edits an element.
import { HttpError, roleRank } from '../lib/http.mjs';

const LIMIT_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice']);

export const digest = (user) => ({
  user_id: String(user.id),
  username: user.profile.username,
  game_nickname: user.profile.game_nickname,
  real_name: user.profile.real_name,
  role: user.profile.role,
  custom_title: user.profile.custom_title ?? null,
});

export function register({ router, hub, state }) {
  const chat = state.chat;

  const elementFor = (id) => {
    const element = chat.element(id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    return element;
  };

  const userDigests = (ids) => ids.map((id) => state.users.get(Number(id))).filter(Boolean).map(digest);

  const elementView = (e, user) => {
    const owner = user.profile.role === 'super-admin';
    const responsible = chat.isResponsible(e, user);
    const { access_user_ids, responsible_user_ids, ...rest } = e;
    const canEnter = chat.canEnter(e, user);
    return {
      ...rest,
      can_enter: canEnter,
      entry_block_reason: canEnter ? null : e.entry_block_reason ?? null,
      can_manage_room: owner || responsible,
      can_manage_access: owner || responsible,
      can_delete_messages: owner || responsible,
      can_delete_element: owner || (e.creator_user_id !== null && Number(e.creator_user_id) === user.id),
      creator_user_id: e.creator_user_id === null ? null : String(e.creator_user_id),
      responsibles: userDigests(responsible_user_ids ?? []),
      access_roles: e.access_roles ?? [],
      access_users: userDigests(access_user_ids ?? []),
    };
  };

  const membersChanged = (...ids) => {
    for (const id of new Set(ids.filter((x) => x !== undefined && x !== null))) hub.broadcast({ type: 'element_members_updated', element_id: id });
  };

  const bySort = (a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id;
  router.get('/api/rooms', () => [...chat.rooms].sort(bySort), { auth: true });
  router.get('/api/rooms/:id/elements', ({ params, user }) => {
    const roomId = Number(params.id);
    return chat.elements.filter((e) => e.room_id === roomId).sort(bySort).map((e) => elementView(e, user));
  }, { auth: true });

  router.get('/api/elements/members', () => {
    const element_members = {};
    for (const v of chat.virtualPresence.values()) (element_members[String(v.element_id)] ??= []).push(v.member);
    for (const [userId, elementId] of chat.presence) {
      const user = state.users.get(userId);
      if (!user) continue;
      (element_members[String(elementId)] ??= []).push(digest(user));
    }
    // The voice rooms' states of their members (routes/voice.mjs); a seed switch leaves them out.
    return state.voice?.keepsStates ? { element_members, voice_member_states: state.voice.snapshot() } : { element_members };
  }, { auth: true });

  /** A member who leaves an element also leaves its voice states. */
  const voiceLeft = (userId, elementId) => {
    if (elementId === undefined || elementId === null) return;
    state.voice?.left(userId, elementId);
    state.broadcastSourceLeft?.(userId, elementId);
  };

  const occupancy = (element, user) => chat.membersOf(element.id).filter((u) => u.id !== user.id).length;
  const isFull = (element, user) => LIMIT_TYPES.has(element.element_type) && Number.isInteger(element.max_users) && occupancy(element, user) >= element.max_users;

  router.post('/api/elements/:id/join-check', ({ params, user }) => {
    const element = elementFor(params.id);
    const full = isFull(element, user);
    return {
      allowed: chat.canEnter(element, user) && !full,
      current_users: occupancy(element, user),
      max_users: element.max_users ?? null,
      reason: full ? null : chat.canEnter(element, user) ? null : element.entry_block_reason ?? 'Нет доступа',
      can_bypass: roleRank(user.profile.role) >= 4,
    };
  }, { auth: true });

  router.post('/api/elements/:id/join', ({ params, body, user }) => {
    const element = elementFor(params.id);
    if (!chat.canEnter(element, user)) throw new HttpError(403, element.entry_block_reason ?? 'Нет доступа к комнате');
    if (element.is_active === false) throw new HttpError(403, 'Элемент не активен');
    const locked = state.isolationRefusal?.(user, element);
    if (locked) throw new HttpError(403, locked);
    const bypass = body.bypass_participant_limit === true && roleRank(user.profile.role) >= 4;
    if (isFull(element, user) && !bypass) {
      throw new HttpError(409, `Комната «${element.name}» заполнена.`, { current_users: occupancy(element, user), max_users: element.max_users });
    }
    const before = chat.presence.get(user.id);
    chat.presence.set(user.id, element.id);
    if (before !== element.id) {
      voiceLeft(user.id, before);
      membersChanged(before, element.id);
    }
    return { ok: true };
  }, { auth: true });

  router.post('/api/elements/:id/leave', ({ params, user }) => {
    const element = elementFor(params.id);
    if (chat.presence.get(user.id) === element.id) {
      chat.presence.delete(user.id);
      voiceLeft(user.id, element.id);
      membersChanged(element.id);
    }
    return { ok: true };
  }, { auth: true });

  router.post('/api/elements/:id/move-member', ({ params, body, user }) => {
    const target = elementFor(params.id);
    const member = state.users.get(Number(body.user_id));
    if (!member) throw new HttpError(404, 'Пользователь не найден');
    if (roleRank(member.profile.role) > roleRank(user.profile.role)) throw new HttpError(403, 'Недостаточно прав');
    const source = chat.element(chat.presence.get(member.id));
    if (source?.is_afk_room) throw new HttpError(403, 'Пользователь в АФК-комнате');
    chat.presence.set(member.id, target.id);
    if (source && source.id !== target.id) voiceLeft(member.id, source.id);
    membersChanged(source?.id, target.id);
    hub.broadcast({ type: 'room_member_moved', target_user_id: String(member.id), element_id: target.id });
    return { ok: true };
  }, { auth: 'moderator' });

  // Presence ends with a member's last socket.
  hub.onClose(({ client }) => {
    const stillHere = [...hub.clients].some((c) => c.user.id === client.user.id);
    if (stillHere || !chat.presence.has(client.user.id)) return;
    const was = chat.presence.get(client.user.id);
    chat.presence.delete(client.user.id);
    membersChanged(was);
  });

  // {id, ...fields}: changes an element (or adds it with a room_id) and tells the pages.
  router.post('/__dev/chat/element', ({ body }) => {
    const id = Number(body.id);
    if (!Number.isInteger(id) || id <= 0) throw new HttpError(422, 'id required');
    const { id: _id, ...fields } = body;
    const element = chat.element(id);
    if (element) Object.assign(element, fields);
    else chat.elements.push({ is_active: true, sort_order: 0, max_users: null, room_rules: null, access_roles: [], access_user_ids: [], responsible_user_ids: [], creator_user_id: null, element_type: 'text_chat', name: `Элемент ${id}`, room_id: 2, ...fields, id });
    hub.broadcast({ type: 'rooms_updated' });
    return chat.element(id);
  });

  // {username, element_id}: puts a member into an element as a join would. {members: [{user_id,
  // username, real_name, game_nickname, role, element_id}]}: listed members without an account
  // (load tests), an element_id of null takes one out.
  router.post('/__dev/chat/presence', ({ body }) => {
    if (Array.isArray(body.members)) {
      const touched = [];
      for (const m of body.members) {
        const id = String(m.user_id ?? '');
        if (id === '') continue;
        touched.push(chat.virtualPresence.get(id)?.element_id);
        if (m.element_id === null) chat.virtualPresence.delete(id);
        else {
          const { element_id, ...member } = m;
          chat.virtualPresence.set(id, { element_id: elementFor(element_id).id, member: { role: 'member', ...member, user_id: id } });
          touched.push(chat.virtualPresence.get(id).element_id);
        }
      }
      membersChanged(...touched);
      return { listed: chat.virtualPresence.size };
    }
    const user = state.findByUsername(body.username);
    if (!user) throw new HttpError(404, 'unknown member');
    const before = chat.presence.get(user.id);
    if (body.element_id === null) chat.presence.delete(user.id);
    else chat.presence.set(user.id, elementFor(body.element_id).id);
    if (before !== chat.presence.get(user.id)) voiceLeft(user.id, before);
    membersChanged(before, chat.presence.get(user.id));
    return { ok: true };
  });
}
