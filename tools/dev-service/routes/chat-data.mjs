// The administration panel's view of the chat history: a tree of folders, elements, years,
// months and messages built from the double's chat, and the owner's physical deletion at any
// level. Reading is for admins and up, deleting for the owner; failures answer plain text.
import { HttpError } from '../lib/http.mjs';

const READ = { auth: 'admin', textErrors: true };
const OWNER = { auth: 'super-admin', textErrors: true };
const MONTHS = ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'];
const TYPES = new Set(['folder', 'room', 'year', 'month', 'message']);
const PREVIEW_LENGTH = 140;

const two = (n) => String(n).padStart(2, '0');

/** Year and month (1..12) of a message, in UTC. */
function dateOf(m) {
  const d = new Date(m.created_at);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1 };
}

export function plainPreview(content) {
  const text = String(content ?? '').replace(/<[^>]*>/g, ' ').replace(/&nbsp;/g, ' ').replace(/\s+/g, ' ').trim();
  return text.length > PREVIEW_LENGTH ? `${text.slice(0, PREVIEW_LENGTH - 1)}…` : text;
}

function badgesOf(m) {
  const badges = [];
  if (m.message_kind === 'system') badges.push('системное');
  if (m.image_url) badges.push('картинка');
  if (m.file_message_id) badges.push('файл');
  if (m.smart_attachments_json && m.smart_attachments_json !== '[]') badges.push('вложения');
  if (m.is_deleted) badges.push('удалено');
  return badges;
}

const intOf = (value) => {
  const n = Number(value);
  return value !== null && value !== undefined && value !== '' && Number.isInteger(n) ? n : null;
};

export function register({ router, hub, state }) {
  const chat = state.chat;

  const summary = (list) => ({
    message_count: list.length,
    last_message_at: list.reduce((last, m) => (last === null || m.created_at > last ? m.created_at : last), null),
  });
  const messagesOf = (elementId) => chat.messages.filter((m) => m.element_id === elementId);
  const withHistory = (folderId) => chat.elements.filter((e) => e.room_id === folderId && messagesOf(e.id).length > 0).sort((a, b) => a.sort_order - b.sort_order);

  const folderNode = (room) => {
    const list = chat.messages.filter((m) => chat.element(m.element_id)?.room_id === room.id);
    return { node_key: `folder:${room.id}`, node_type: 'folder', label: room.name, room_id: room.id, has_children: list.length > 0, created_at: null, ...summary(list) };
  };
  const roomNode = (e) => ({ node_key: `room:${e.id}`, node_type: 'room', label: e.name, room_id: e.room_id, element_id: e.id, has_children: true, created_at: null, ...summary(messagesOf(e.id)) });

  /** Groups of an element's messages by a key, newest group first. */
  const groups = (list, keyOf) => {
    const map = new Map();
    for (const m of list) {
      const k = keyOf(m);
      if (!map.has(k)) map.set(k, []);
      map.get(k).push(m);
    }
    return [...map.entries()].sort((a, b) => b[0] - a[0]);
  };

  const children = (query) => {
    const type = query.get('node_type');
    if (type === 'root') {
      return chat.rooms.filter((r) => withHistory(r.id).length > 0).sort((a, b) => a.sort_order - b.sort_order).map(folderNode);
    }
    if (!TYPES.has(type)) throw new HttpError(400, 'Неизвестный тип узла');
    const roomId = intOf(query.get('room_id'));
    if (type === 'folder') {
      if (!chat.rooms.some((r) => r.id === roomId)) throw new HttpError(404, 'Раздел не найден');
      return withHistory(roomId).map(roomNode);
    }
    const element = chat.element(intOf(query.get('element_id')));
    if (!element) throw new HttpError(404, 'Комната не найдена');
    const base = { room_id: element.room_id, element_id: element.id };
    const all = messagesOf(element.id);
    if (type === 'room') {
      return groups(all, (m) => dateOf(m).year).map(([year, list]) => ({
        node_key: `year:${element.id}:${year}`, node_type: 'year', label: String(year), ...base, year, has_children: true, created_at: null, ...summary(list),
      }));
    }
    const year = intOf(query.get('year'));
    const inYear = all.filter((m) => dateOf(m).year === year);
    if (type === 'year') {
      return groups(inYear, (m) => dateOf(m).month).map(([month, list]) => ({
        node_key: `month:${element.id}:${year}:${two(month)}`, node_type: 'month', label: `${MONTHS[month - 1]} ${year}`, ...base, year, month, has_children: true, created_at: null, ...summary(list),
      }));
    }
    if (type === 'month') {
      const month = intOf(query.get('month'));
      return inYear
        .filter((m) => dateOf(m).month === month)
        .sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : b.id - a.id))
        .map((m) => ({
          node_key: `message:${m.id}`, node_type: 'message', label: `Сообщение #${m.id}`, ...base, year, month, message_id: m.id, has_children: false, message_count: 1,
          last_message_at: null, created_at: m.created_at, author: m.real_name || m.username, message_badges: badgesOf(m), preview: plainPreview(m.content),
        }));
    }
    return [];
  };

  router.get('/api/admin/chat-data/tree', ({ query }) => children(query), READ);

  /** Whether a message lies under a deletion target. */
  const matcher = (t) => {
    if (!t || typeof t !== 'object' || !TYPES.has(t.node_type)) throw new HttpError(400, 'Некорректная цель удаления');
    const roomId = intOf(t.room_id);
    const elementId = intOf(t.element_id);
    const year = intOf(t.year);
    const month = intOf(t.month);
    const messageId = intOf(t.message_id);
    const need = { folder: [roomId], room: [elementId], year: [elementId, year], month: [elementId, year, month], message: [messageId] }[t.node_type];
    if (need.some((v) => v === null)) throw new HttpError(400, 'Некорректная цель удаления');
    return (m) => {
      if (t.node_type === 'message') return m.id === messageId;
      if (t.node_type === 'folder') return chat.element(m.element_id)?.room_id === roomId;
      if (m.element_id !== elementId) return false;
      const d = dateOf(m);
      return (t.node_type === 'room' || d.year === year) && (t.node_type !== 'month' || d.month === month);
    };
  };

  router.post('/api/admin/chat-data/delete', ({ body }) => {
    const targets = Array.isArray(body.targets) ? body.targets : null;
    if (!targets || targets.length === 0) throw new HttpError(400, 'Не выбрано, что удалить');
    const tests = targets.map(matcher);
    const doomed = chat.messages.filter((m) => tests.some((f) => f(m)));
    const gone = new Set(doomed);
    const kept = chat.messages.filter((m) => !gone.has(m));
    chat.messages.splice(0, chat.messages.length, ...kept);
    const affected = [...new Set(doomed.map((m) => m.element_id))].sort((a, b) => a - b);
    if (affected.length > 0) hub.broadcast({ type: 'chat_history_invalidated', affected_element_ids: affected });
    return { deleted_messages: doomed.length };
  }, OWNER);

  // {element_id, count, start_at, step_ms?, username?, prefix?}: dated messages, oldest first.
  router.post('/__dev/chat-data/messages', ({ body }) => {
    const element = chat.element(body.element_id);
    const start = Date.parse(body.start_at);
    if (!element || Number.isNaN(start)) throw new HttpError(400, 'element_id and start_at required');
    const user = state.findByUsername(body.username ?? 'admin');
    const count = Math.min(Math.max(0, Math.trunc(Number(body.count) || 0)), 20_000);
    const step = Number.isFinite(body.step_ms) ? body.step_ms : 60_000;
    const prefix = typeof body.prefix === 'string' ? body.prefix : 'Сообщение';
    const first = chat.nextMessageId;
    for (let i = 0; i < count; i++) chat.addMessage(user, { element_id: element.id, content: `<p>${prefix} ${i + 1}</p>` }, new Date(start + i * step).toISOString());
    return { first_id: first, last_id: chat.nextMessageId - 1 };
  });
}
