// What members do to messages: reactions, edits, deletions with a restore period, and the lists
// the composer reads (members for mentions). Frames reach only members who may
// enter the message's element.
import { HttpError, roleRank } from '../lib/http.mjs';

const EDIT_WINDOW_MS = 24 * 3600 * 1000;

export function register({ router, hub, state }) {
  const chat = state.chat;
  const reactions = new Map(); // messageId -> Map(userId -> "like" | "dislike")
  const deletions = new Map(); // messageId -> {by, timer}

  const messageFor = (id, user) => {
    const m = chat.messages.find((x) => x.id === Number(id));
    if (!m) throw new HttpError(404, 'Сообщение не найдено');
    if (user && !chat.canEnter(chat.element(m.element_id), user)) throw new HttpError(403, 'Нет доступа к комнате');
    return m;
  };
  const toMembers = (m, frame) => {
    const element = chat.element(m.element_id);
    hub.broadcast(frame, (c) => chat.canEnter(element, c.user));
  };
  const record = (id) => {
    const votes = reactions.get(id) ?? new Map();
    const users = [...votes.entries()].map(([userId, type]) => ({ user_id: String(userId), type, real_name: state.users.get(userId)?.profile.real_name ?? '' }));
    return { likes: users.filter((u) => u.type === 'like').length, dislikes: users.filter((u) => u.type === 'dislike').length, users };
  };
  const isOwner = (user) => user.profile.role === 'super-admin';

  router.get('/api/chat/:id/reactions', ({ params }) => record(messageFor(params.id).id));

  router.post('/api/chat/:id/react', ({ params, body, user }) => {
    const m = messageFor(params.id, user);
    if (user.profile.role === 'novice') throw new HttpError(403, 'Новички не могут ставить реакции');
    if (body.type !== 'like' && body.type !== 'dislike') throw new HttpError(400, 'type: like или dislike');
    const votes = reactions.get(m.id) ?? new Map();
    if (votes.get(user.id) === body.type) votes.delete(user.id);
    else votes.set(user.id, body.type);
    reactions.set(m.id, votes);
    const answer = record(m.id);
    toMembers(m, { type: 'reaction_update', message_id: m.id, reactions: answer });
    return answer;
  }, { auth: true });

  router.put('/api/chat/:id/edit', ({ params, body, user }) => {
    const m = messageFor(params.id, user);
    if (m.message_kind !== 'user' || m.is_deleted) throw new HttpError(403, 'Это сообщение нельзя редактировать');
    const own = m.user_id === user.id;
    const fresh = state.now() - Date.parse(m.created_at) <= EDIT_WINDOW_MS;
    if (!((own && fresh) || (!own && isOwner(user)))) throw new HttpError(403, 'Нет права редактировать это сообщение');
    if (typeof body.content !== 'string') throw new HttpError(400, 'content required');
    m.content = body.content;
    m.edited_at = new Date(state.now()).toISOString();
    for (const key of ['link_preview_json', 'embed_payload_json']) {
      const v = body[key];
      m[key] = v === null || v === undefined ? null : typeof v === 'string' ? v : JSON.stringify(v);
    }
    const answer = { content: m.content, edited_at: m.edited_at, link_preview_json: m.link_preview_json, embed_payload_json: m.embed_payload_json };
    toMembers(m, { type: 'message_edited', message_id: m.id, message: { id: m.id, ...answer } });
    return answer;
  }, { auth: true });

  const mayDelete = (m, user) => {
    const element = chat.element(m.element_id);
    if (m.user_id === user.id || isOwner(user) || chat.isResponsible(element, user)) return true;
    return roleRank(user.profile.role) >= 3 && roleRank(user.profile.role) >= Math.max(1, roleRank(m.role));
  };

  const finalDelete = (m) => {
    deletions.delete(m.id);
    const at = chat.messages.indexOf(m);
    if (at >= 0) chat.messages.splice(at, 1);
    toMembers(m, { type: 'message_final_deleted', message_id: m.id });
  };

  router.post('/api/chat/:id/delete', ({ params, body, user }) => {
    const m = messageFor(params.id, user);
    if (!mayDelete(m, user)) throw new HttpError(403, 'Нет права удалить это сообщение');
    clearTimeout(deletions.get(m.id)?.timer);
    if (body.action === 'delete_now') {
      finalDelete(m);
      return { ok: true };
    }
    if (body.action !== 'delete') throw new HttpError(400, 'action: delete или delete_now');
    m.is_deleted = true;
    deletions.set(m.id, { by: user.id, timer: setTimeout(() => finalDelete(m), state.messageRestoreMs) });
    toMembers(m, { type: 'message_deleted', message_id: m.id });
    return { ok: true };
  }, { auth: true });

  router.post('/api/chat/:id/restore', ({ params, user }) => {
    const m = messageFor(params.id, user);
    const pending = deletions.get(m.id);
    if (!pending) throw new HttpError(409, 'Сообщение не ожидает удаления');
    if (pending.by !== user.id && !isOwner(user)) throw new HttpError(403, 'Восстановить может только удаливший или владелец');
    clearTimeout(pending.timer);
    deletions.delete(m.id);
    m.is_deleted = false;
    toMembers(m, { type: 'message_restored', message_id: m.id });
    return { ok: true };
  }, { auth: true });

  router.get('/api/users/list', ({ user }) => {
    if (user.profile.role === 'novice') throw new HttpError(403, 'Новички не могут использовать упоминания');
    return [...state.users.values()]
      .filter((u) => !u.blocked && !u.pending)
      .map((u) => ({ id: String(u.id), username: u.profile.username, game_nickname: u.profile.game_nickname, real_name: u.profile.real_name, role: u.profile.role, custom_title: u.profile.custom_title ?? null, avatar_url: u.profile.avatar_url ?? null }));
  }, { auth: true });

  router.post('/api/moderation/users/:id/promote-novice', ({ params }) => {
    const target = state.users.get(Number(params.id));
    if (!target) throw new HttpError(404, 'Пользователь не найден');
    if (target.profile.role !== 'novice') throw new HttpError(409, 'Пользователь уже не новичок');
    target.profile.role = 'member';
    return { ok: true, role: 'member' };
  }, { auth: 'moderator' });

  // {restore_ms}: how long a deleted message may be restored.
  router.post('/__dev/chat/settings', ({ body }) => {
    if (Number.isFinite(body.restore_ms) && body.restore_ms >= 0) state.messageRestoreMs = body.restore_ms;
    return { restore_ms: state.messageRestoreMs };
  });
}
