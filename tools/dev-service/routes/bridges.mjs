// Bridge elements of the service double: creating one (owner only) and editing any element, with
// a bridge's settings checked again as the client builds them (https, a dotted domain that the
// start link's host equals or ends with after a dot).
import { HttpError } from '../lib/http.mjs';

const POLICIES = new Set(['strict_hwnd', 'aggressive_domain', 'manual_attach']);
const LEAVES = new Set(['close_captured_hwnd', 'close_domain_windows']);
const BAD_SETTINGS = 'Проверьте ссылку и домен моста: нужна https-ссылка, домен должен совпадать со ссылкой.';

const dropDot = (h) => (h.endsWith('.') ? h.slice(0, -1) : h);

/** The stored metadata_json of a bridge, or a 400. */
export function checkBridgeMetadata(text) {
  let m;
  try {
    m = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    m = null;
  }
  if (!m || typeof m !== 'object' || typeof m.start_url !== 'string' || typeof m.allowed_domain !== 'string') throw new HttpError(400, BAD_SETTINGS);
  let url;
  try {
    url = new URL(m.start_url.trim());
  } catch {
    throw new HttpError(400, BAD_SETTINGS);
  }
  const domain = dropDot(m.allowed_domain.trim().toLowerCase());
  const host = dropDot(url.hostname.toLowerCase());
  if (url.protocol !== 'https:' || !domain.includes('.') || (host !== domain && !host.endsWith(`.${domain}`))) throw new HttpError(400, BAD_SETTINGS);
  return JSON.stringify({
    start_url: url.href,
    allowed_domain: domain,
    capture_policy: POLICIES.has(m.capture_policy) ? m.capture_policy : 'strict_hwnd',
    leave_behavior: LEAVES.has(m.leave_behavior) ? m.leave_behavior : 'close_captured_hwnd',
  });
}

export function register({ router, hub, state }) {
  const chat = state.chat;
  const owner = (user) => user.profile.role === 'super-admin';

  router.post('/api/rooms/:id/elements', ({ params, body, user }) => {
    const room = chat.rooms.find((r) => r.id === Number(params.id));
    if (!room) throw new HttpError(404, 'Папка не найдена');
    if (body.element_type !== 'external_bridge') throw new HttpError(400, 'Здесь создаются только мосты');
    if (!owner(user)) throw new HttpError(403, 'Мосты создаёт только владелец');
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (name === '') throw new HttpError(400, 'Введите название элемента.');
    const metadata_json = checkBridgeMetadata(body.metadata_json);
    const id = Math.max(0, ...chat.elements.map((e) => e.id)) + 1;
    const sort = chat.elements.filter((e) => e.room_id === room.id).length;
    chat.elements.push({
      id,
      room_id: room.id,
      name,
      element_type: 'external_bridge',
      sort_order: sort,
      is_active: true,
      is_start_page: false,
      max_users: null,
      metadata_json,
      voice_transport: 'p2p',
      is_afk_room: false,
      room_rules: null,
      access_roles: [],
      access_user_ids: [],
      responsible_user_ids: [],
      creator_user_id: user.id,
      entry_block_reason: null,
    });
    hub.broadcast({ type: 'rooms_updated' });
    return { element: { id, name } };
  }, { auth: true });

  router.put('/api/elements/:id', ({ params, body, user }) => {
    const element = chat.element(params.id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    if (!owner(user) && !chat.isResponsible(element, user)) throw new HttpError(403, 'Нет права изменять элемент');
    if (element.element_type === 'external_bridge' && !owner(user)) throw new HttpError(403, 'Мосты изменяет только владелец');
    const name = typeof body.name === 'string' ? body.name.trim() : element.name;
    if (name === '') throw new HttpError(400, 'Введите название элемента.');
    if (element.element_type === 'external_bridge') element.metadata_json = checkBridgeMetadata(body.metadata_json);
    element.name = name;
    hub.broadcast({ type: 'rooms_updated' });
    return { ok: true, element: { id: element.id, name: element.name, metadata_json: element.metadata_json } };
  }, { auth: true });
}
