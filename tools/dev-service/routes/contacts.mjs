// The contacts list with presence and favourites, the members' personal notices, wake alarms
// with a per-target wait, and birthday greetings with their deliveries.
import { HttpError } from '../lib/http.mjs';
import { fullName } from './notices.mjs';

const NOTICE_MAX = 100;
const chars = (text) => [...text].length;

export function register({ router, hub, state }) {
  const chat = state.chat;
  const favourites = new Map(); // viewer id -> Set(contact id)
  const notices = new Map(); // user id -> text
  const lastWake = new Map(); // "sender:target" -> ms
  const deliveries = []; // {id, user_id, message_id, title, body, delivered}
  let nextDeliveryId = 1;

  const userFor = (id) => {
    const u = state.users.get(Number(id));
    if (!u || u.pending) throw new HttpError(404, 'Пользователь не найден');
    return u;
  };

  router.get('/api/contacts', ({ user }) => {
    const online = new Set(state.onlineUserIds());
    const favs = favourites.get(user.id) ?? new Set();
    return [...state.users.values()]
      .filter((u) => !u.pending && !u.blocked)
      .map((u) => {
        const p = u.profile;
        const seen = state.lastSeenAt?.get(u.id);
        return {
          id: String(u.id),
          is_current_user: u.id === user.id,
          username: p.username,
          game_nickname: p.game_nickname,
          real_name: p.real_name,
          role: p.role,
          custom_title: p.custom_title ?? null,
          gender: p.gender ?? null,
          birth_day: p.birth_day,
          birth_month: p.birth_month,
          birth_year: p.birth_year,
          registered_at: p.registered_at,
          is_online: online.has(u.id),
          last_seen_at: seen ? new Date(seen).toISOString() : null,
          avatar_url: p.avatar_url ?? null,
          is_favorite: favs.has(u.id),
          personal_notice: notices.get(u.id) ?? '',
        };
      });
  }, { auth: true });

  router.put('/api/contacts/me/notice', ({ user, body }) => {
    const notice = typeof body.notice === 'string' ? body.notice.trim() : '';
    if (chars(notice) > NOTICE_MAX) throw new HttpError(400, `Не длиннее ${NOTICE_MAX} символов`);
    notices.set(user.id, notice);
    return { notice };
  }, { auth: true });

  router.put('/api/contacts/:id/favorite', ({ user, params, body }) => {
    const target = userFor(params.id);
    if (target.id === user.id) throw new HttpError(400, 'Нельзя добавить себя в избранные');
    if (typeof body.favorite !== 'boolean') throw new HttpError(400, 'favorite: true или false');
    const set = favourites.get(user.id) ?? new Set();
    if (body.favorite) set.add(target.id);
    else set.delete(target.id);
    favourites.set(user.id, set);
    return { favorite: body.favorite };
  }, { auth: true });

  router.post('/api/users/:id/wake-alarm', ({ user, params }) => {
    if (user.profile.role === 'novice') throw new HttpError(403, 'Новички не могут будить других');
    const target = userFor(params.id);
    if (target.id === user.id) throw new HttpError(400, 'Нельзя разбудить себя');
    const key = `${user.id}:${target.id}`;
    const waitMs = state.wakeAlarmWaitSeconds * 1000;
    const since = state.now() - (lastWake.get(key) ?? -Infinity);
    if (since < waitMs) {
      throw new HttpError(429, 'Будить этого пользователя пока рано.', {
        wait_seconds: Math.ceil((waitMs - since) / 1000),
        target_display_name: fullName(target.profile),
      });
    }
    lastWake.set(key, state.now());
    hub.broadcast({ type: 'wake_alarm', target_user_id: String(target.id) }, (c) => c.user.id === target.id);
    const element = chat.elements.find((e) => e.is_start_page) ?? chat.textChats()[0];
    if (element) {
      chat.relay(
        chat.addMessage(user, {
          element_id: element.id,
          content: `${fullName(user.profile)} будит ${fullName(target.profile)}`,
          message_kind: 'wake_alarm',
          system_event_type: 'wake_alarm',
          system_payload_json: { target_user_id: String(target.id) },
        }),
      );
    }
    return { ok: true, target_display_name: fullName(target.profile) };
  }, { auth: true });

  // ---- birthday greetings ----

  const deliveryView = (d) => ({ id: d.id, message_id: d.message_id, title: d.title, body: d.body });
  router.get('/api/birthday-greetings/pending', ({ user }) => deliveries.filter((d) => d.user_id === user.id && !d.delivered).map(deliveryView), { auth: true });
  router.post('/api/birthday-greetings/:id/delivered', ({ user, params }) => {
    const d = deliveries.find((x) => x.id === Number(params.id) && x.user_id === user.id);
    if (!d) throw new HttpError(404, 'Поздравление не найдено');
    d.delivered = true;
    d.confirmations = (d.confirmations ?? 0) + 1;
    return undefined;
  }, { auth: true });

  // {username, image_url?}: the greeting message in the start page chat and the delivery to the member.
  router.post('/__dev/birthday', ({ body }) => {
    const target = state.findByUsername(body.username);
    if (!target) throw new HttpError(404, 'unknown member');
    const owner = [...state.users.values()].find((u) => u.profile.role === 'super-admin') ?? target;
    const element = chat.elements.find((e) => e.is_start_page) ?? chat.textChats()[0];
    const name = fullName(target.profile);
    const message = chat.addMessage(owner, {
      element_id: element.id,
      content: `<p>С днём рождения, ${name}!</p>`,
      message_kind: 'system',
      system_event_type: 'birthday_greeting',
      system_payload_json: { greeting_id: nextDeliveryId, target_display_name: name, gender: target.profile.gender ?? null, source: 'dev', image_url: typeof body.image_url === 'string' ? body.image_url : '' },
    });
    chat.relay(message);
    const d = { id: nextDeliveryId++, user_id: target.id, message_id: message.id, title: 'С днём рождения!', body: `Корвейн поздравляет, ${name}!`, delivered: false, confirmations: 0 };
    deliveries.push(d);
    const frame = { type: 'birthday_greeting_delivery', delivery: deliveryView(d) };
    const times = Math.min(Math.max(Number(body.times) || 1, 1), 5);
    for (let i = 0; i < times; i++) hub.broadcast(frame, (c) => c.user.id === target.id);
    return { delivery: deliveryView(d), message_id: message.id };
  });
  router.get('/__dev/birthday', () => deliveries.map((d) => ({ ...deliveryView(d), delivered: d.delivered, confirmations: d.confirmations })));
}
