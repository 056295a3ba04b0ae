// The administration panel's member management: the list, role, callsign, names, gender,
// e-mail, wake-alarm bans and deletion with a plan for the records that point to the account.
// Rights follow the panel's table, with the root owner (the seed's rootOwnerUsername) shielded.
// Failures answer plain text.
import { HttpError } from '../lib/http.mjs';

const TEXT = { textErrors: true };
const BELOW_ADMIN = ['novice', 'member', 'moderator'];
const OWNER_CHOICES = ['novice', 'member', 'moderator', 'admin'];
const ROLES = [...OWNER_CHOICES, 'super-admin'];
const BANS = { '6h': 6, '12h': 12, '24h': 24 };
const ACTIONS = ['delete_related', 'transfer_to_actor'];

export function register({ router, state }) {
  const rootName = () => state.rootOwnerUsername ?? 'owner';
  const isRoot = (u) => u.profile.username === rootName() && u.profile.role === 'super-admin';
  const view = (u) => ({
    id: u.id,
    username: u.profile.username,
    real_name: u.profile.real_name,
    game_nickname: u.profile.game_nickname,
    email: u.profile.email,
    gender: u.profile.gender,
    role: u.profile.role,
    custom_title: u.profile.custom_title,
    wake_alarm_blocked_permanently: Boolean(u.wakeAlarm?.permanent),
    wake_alarm_blocked_until: u.wakeAlarm?.until ?? null,
  });
  const target = (params) => {
    const u = state.users.get(Number(params.id));
    if (!u) throw new HttpError(404, 'Пользователь не найден');
    return u;
  };
  const forbid = (text) => {
    throw new HttpError(403, text);
  };
  const owner = (viewer) => viewer.profile.role === 'super-admin' || forbid('Действие доступно только владельцу');
  const notRoot = (t) => !isRoot(t) || forbid('Владелец защищён от этого действия');
  const notSelf = (viewer, t) => viewer.id !== t.id || forbid('Это действие нельзя применить к себе');
  const text = (v, field) => {
    if (typeof v !== 'string') throw new HttpError(422, `Поле ${field} должно быть текстом`);
    return v.trim();
  };

  router.get('/api/admin/users', () => [...state.users.values()].map(view), { auth: 'admin', ...TEXT });

  router.post('/api/admin/users/:id/role', ({ user, params, body }) => {
    const t = target(params);
    const role = body.role;
    if (!ROLES.includes(role)) throw new HttpError(422, `Неизвестная роль: ${String(role)}`);
    notSelf(user, t);
    notRoot(t);
    if (user.profile.role === 'admin') {
      if (!BELOW_ADMIN.includes(t.profile.role) || !BELOW_ADMIN.includes(role)) forbid('Админ управляет только пользователями ниже админа');
    } else {
      owner(user);
      if (!OWNER_CHOICES.includes(role) && role !== t.profile.role) forbid('Роль владельца не выдаётся через панель');
    }
    t.profile.role = role;
  }, { auth: 'admin', ...TEXT });

  router.put('/api/admin/users/:id/custom-title', ({ user, params, body }) => {
    const t = target(params);
    owner(user);
    notRoot(t);
    const title = text(body.custom_title, 'custom_title');
    t.profile.custom_title = title === '' ? null : title;
  }, { auth: 'admin', ...TEXT });

  router.delete('/api/admin/users/:id/custom-title', ({ user, params }) => {
    const t = target(params);
    owner(user);
    notRoot(t);
    t.profile.custom_title = null;
  }, { auth: 'admin', ...TEXT });

  for (const [suffix, field] of [['real-name', 'real_name'], ['nickname', 'game_nickname']]) {
    router.post(`/api/admin/users/:id/${suffix}`, ({ user, params, body }) => {
      const t = target(params);
      owner(user);
      notRoot(t);
      t.profile[field] = text(body[field], field);
    }, { auth: 'admin', ...TEXT });
  }

  router.post('/api/admin/users/:id/gender', ({ user, params, body }) => {
    const t = target(params);
    owner(user);
    notRoot(t);
    if (!['male', 'female'].includes(body.gender)) throw new HttpError(422, 'Пол: male или female');
    t.profile.gender = body.gender;
  }, { auth: 'admin', ...TEXT });

  router.post('/api/admin/users/:id/email', ({ user, params, body }) => {
    const t = target(params);
    owner(user);
    notSelf(user, t);
    const email = text(body.email, 'email');
    if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) throw new HttpError(422, 'Некорректная почта');
    t.profile.email = email;
    t.profile.email_verified_at = new Date(state.now()).toISOString();
  }, { auth: 'admin', ...TEXT });

  router.put('/api/admin/users/:id/wake-alarm-block', ({ params, body }) => {
    const t = target(params);
    const action = body.action;
    if (action === 'clear') t.wakeAlarm = null;
    else if (action === 'permanent') t.wakeAlarm = { permanent: true, until: null };
    else if (Object.hasOwn(BANS, action)) t.wakeAlarm = { permanent: false, until: new Date(state.now() + BANS[action] * 3600_000).toISOString() };
    else throw new HttpError(422, `Неизвестное действие: ${String(action)}`);
  }, { auth: 'admin', ...TEXT });

  // The records still pointing to the account, one dependency per kind.
  const planOf = (t) => {
    const messages = (state.chat?.messages ?? []).filter((m) => m.user_id === t.id);
    const posts = (state.infrastructure?.posts ?? []).filter((p) => p.author_user_id === t.id);
    const dependencies = [];
    if (messages.length) {
      dependencies.push({
        id: 'chat_messages', label: 'Сообщения в чатах', count: messages.length,
        previews: messages.slice(0, 3).map((m) => ({ title: String(m.content ?? '').slice(0, 80), description: m.created_at })),
        actions: ACTIONS, recommended_action: 'transfer_to_actor',
      });
    }
    if (posts.length) {
      dependencies.push({
        id: 'infrastructure_posts', label: 'Записи Сердца Корвейна', count: posts.length,
        previews: posts.slice(0, 3).map((p) => ({ title: p.title || p.content.slice(0, 80) })),
        actions: ACTIONS, recommended_action: 'delete_related',
      });
    }
    return { user: view(t), dependencies };
  };

  router.get('/api/admin/users/:id/delete-plan', ({ user, params }) => {
    const t = target(params);
    owner(user);
    return planOf(t);
  }, { auth: 'admin', ...TEXT });

  router.post('/api/admin/users/:id/delete', ({ user, params, body }) => {
    const t = target(params);
    owner(user);
    notSelf(user, t);
    notRoot(t);
    const plan = planOf(t);
    const chosen = new Map((Array.isArray(body.resolutions) ? body.resolutions : []).map((r) => [r?.dependency_id, r?.action]));
    const unresolved = plan.dependencies.some((d) => !d.actions.includes(chosen.get(d.id)));
    if (unresolved) return { deleted: false, plan };
    const apply = (list, key, depId) => {
      if (!list) return;
      const transfer = chosen.get(depId) === 'transfer_to_actor';
      for (let i = list.length - 1; i >= 0; i--) {
        if (list[i][key] !== t.id) continue;
        if (transfer) list[i][key] = user.id;
        else list.splice(i, 1);
      }
    };
    apply(state.chat?.messages, 'user_id', 'chat_messages');
    apply(state.infrastructure?.posts, 'author_user_id', 'infrastructure_posts');
    state.users.delete(t.id);
    for (const [token, session] of state.sessions) if (session.userId === t.id) state.sessions.delete(token);
    for (const [token, entry] of state.presence) if (entry.userId === t.id) state.presence.delete(token);
    return { deleted: true };
  }, { auth: 'admin', ...TEXT });
}
