// Broadcast notice presets and their sending (a preset may name a sound of the archive), personal notifications
// (replies to and mentions of a member) and the info banner of an element.
import { HttpError } from '../lib/http.mjs';

const TITLE_MAX = 64;
const CONTENT_MAX = 132;
const BANNER_MAX = 400;

const chars = (text) => [...text].length;
/** A member's name as lines and payloads show it: "Real [Nick]", else the nickname. */
export const fullName = (p) => (p.real_name ? `${p.real_name} [${p.game_nickname || p.username}]` : p.game_nickname || p.username);

export function register({ router, hub, state }) {
  const chat = state.chat;
  const seed = state.noticesSeed ?? {};
  const presets = (seed.presets ?? []).map((p, i) => ({ id: i + 1, title: p.title, content: p.content, target_element_ids: p.target_element_ids ?? [], sort_order: i, sound_key: p.sound_key ?? null }));
  let nextPresetId = presets.length + 1;
  // The sounds a preset may name are the service's sound archive (sounds.mjs).
  const findSound = (key) => state.sounds.archive().find((s) => s.id === String(key) && !s.file_url.startsWith('experimental://')) ?? null;

  const presetFor = (id) => {
    const p = presets.find((x) => x.id === Number(id));
    if (!p) throw new HttpError(404, 'Заготовка не найдена');
    return p;
  };
  const readPreset = (body) => {
    const title = typeof body.title === 'string' ? body.title.trim() : '';
    const content = typeof body.content === 'string' ? body.content.trim() : '';
    if (title === '' || chars(title) > TITLE_MAX) throw new HttpError(400, `Название: от 1 до ${TITLE_MAX} символов`);
    if (content === '' || chars(content) > CONTENT_MAX) throw new HttpError(400, `Текст: от 1 до ${CONTENT_MAX} символов`);
    const targets = Array.isArray(body.target_element_ids) ? [...new Set(body.target_element_ids.filter((x) => Number.isInteger(x)))] : [];
    const sound = body.sound_key === null || body.sound_key === undefined ? null : body.sound_key;
    if (sound !== null && !findSound(sound)) throw new HttpError(400, 'Звук не найден');
    return { title, content, target_element_ids: targets, sound_key: sound };
  };
  const ordered = () => [...presets].sort((a, b) => a.sort_order - b.sort_order || a.id - b.id);

  router.get('/api/chat/broadcast-notice-presets', () => ordered(), { auth: 'moderator' });
  router.post('/api/chat/broadcast-notice-presets', ({ body }) => {
    const p = { id: nextPresetId++, ...readPreset(body), sort_order: presets.length };
    presets.push(p);
    return p;
  }, { auth: 'admin' });
  router.put('/api/chat/broadcast-notice-presets/reorder', ({ body }) => {
    const ids = Array.isArray(body.ordered_ids) ? body.ordered_ids.map(Number) : null;
    if (!ids) throw new HttpError(400, 'ordered_ids: список');
    ids.forEach((id, i) => {
      const p = presets.find((x) => x.id === id);
      if (p) p.sort_order = i;
    });
    return ordered();
  }, { auth: 'admin' });
  router.put('/api/chat/broadcast-notice-presets/:id', ({ params, body }) => Object.assign(presetFor(params.id), readPreset(body)), { auth: 'admin' });
  router.delete('/api/chat/broadcast-notice-presets/:id', ({ params }) => {
    presets.splice(presets.indexOf(presetFor(params.id)), 1);
  }, { auth: 'admin' });

  router.post('/api/chat/broadcast-notice-presets/:id/send', ({ params, user }) => {
    const p = presetFor(params.id);
    const active = chat.textChats();
    const targets = p.target_element_ids.length > 0 ? active.filter((e) => p.target_element_ids.includes(e.id)) : active;
    const sound = p.sound_key === null ? null : findSound(p.sound_key);
    const payload = { sender_display_name: fullName(user.profile), preset_id: p.id, sound_asset: sound };
    for (const element of targets) {
      chat.relay(chat.addMessage(user, { element_id: element.id, content: p.content, message_kind: 'system', message_scope: 'element', system_event_type: 'broadcast_notice', system_payload_json: payload }));
    }
    return { sent_to: targets.map((e) => e.id) };
  }, { auth: 'moderator' });

  // ---- personal notifications ----

  const notifications = []; // {id, user_id, ...}
  let nextNotificationId = 1;
  const unread = (userId) => notifications.filter((n) => n.user_id === userId && !n.is_read).length;
  const tell = (userId) => hub.broadcast({ type: 'personal_notification', target_user_id: String(userId), unread_count: unread(userId) }, (c) => c.user.id === userId);
  const preview = (html) => String(html ?? '').replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 120);

  const notify = (targetId, type, record) => {
    if (targetId === record.user_id) return;
    const target = state.users.get(targetId);
    if (!target || !chat.canEnter(chat.element(record.element_id), target)) return;
    notifications.push({
      id: nextNotificationId++,
      user_id: targetId,
      notification_type: type,
      is_read: false,
      message_id: record.id,
      element_id: record.element_id,
      actor_username: record.username,
      actor_real_name: record.real_name ?? '',
      message_preview: preview(record.content),
      created_at: record.created_at,
    });
    tell(targetId);
  };

  chat.relayListeners.push((record) => {
    if (record.message_kind !== 'user') return;
    const told = new Set();
    if (record.reply_to_message_id) {
      const target = chat.messages.find((m) => m.id === record.reply_to_message_id);
      if (target) {
        told.add(target.user_id);
        notify(target.user_id, 'reply', record);
      }
    }
    for (const m of String(record.content ?? '').matchAll(/data-username="([^"]+)"/g)) {
      let name = m[1];
      try {
        name = decodeURIComponent(name);
      } catch {
        /* kept as written */
      }
      const user = state.findByUsername(name);
      if (user && !told.has(user.id)) {
        told.add(user.id);
        notify(user.id, 'mention', record);
      }
    }
  });

  router.get('/api/notifications', ({ user, query }) => {
    const limit = Math.min(Math.max(Number.parseInt(query.get('limit') ?? '40', 10) || 40, 1), 200);
    const own = notifications.filter((n) => n.user_id === user.id).slice(-limit).reverse();
    return { notifications: own.map(({ user_id, ...n }) => n), unread_count: unread(user.id) };
  }, { auth: true });
  router.post('/api/notifications/read-all', ({ user }) => {
    for (const n of notifications) if (n.user_id === user.id) n.is_read = true;
    tell(user.id);
    return { ok: true };
  }, { auth: true });
  router.post('/api/notifications/:id/read', ({ params, user }) => {
    const n = notifications.find((x) => x.id === Number(params.id) && x.user_id === user.id);
    if (!n) throw new HttpError(404, 'Уведомление не найдено');
    n.is_read = true;
    return { ok: true };
  }, { auth: true });

  // ---- info banner ----

  const banners = new Map(); // elementId -> {text, author_full_name, updated_at}
  const bannerElement = (id, user) => {
    const e = chat.element(id);
    if (!e) throw new HttpError(404, 'Элемент не найден');
    if (!chat.canEnter(e, user)) throw new HttpError(403, 'Нет доступа к комнате');
    return e;
  };
  router.get('/api/elements/:id/info-banner', ({ params, user }) => {
    const e = bannerElement(params.id, user);
    return banners.get(e.id) ?? { text: '', author_full_name: '', updated_at: null };
  }, { auth: true });
  router.put('/api/elements/:id/info-banner', ({ params, user, body }) => {
    const e = bannerElement(params.id, user);
    if (user.profile.role !== 'super-admin' && !chat.isResponsible(e, user)) throw new HttpError(403, 'Недостаточно прав');
    const text = typeof body.text === 'string' ? body.text.trim() : '';
    if (chars(text) > BANNER_MAX) throw new HttpError(400, `Не длиннее ${BANNER_MAX} символов`);
    const banner = { text, author_full_name: fullName(user.profile), updated_at: new Date(state.now()).toISOString() };
    banners.set(e.id, banner);
    hub.broadcast({ type: 'chat_info_banner_updated', element_id: e.id }, (c) => chat.canEnter(e, c.user));
    return banner;
  }, { auth: true });
}
