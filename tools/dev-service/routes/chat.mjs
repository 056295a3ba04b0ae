// The chat of the service double: rooms and elements, history with paging, read marks, the
// unread summary, picture upload, and the chat frames on the WebSocket (messages relayed to the
// members, typing notices, the owner's announcements).
import { randomBytes } from 'node:crypto';
import { ChatState } from '../chat/state.mjs';
import { filePart } from '../chat/multipart.mjs';
import { HttpError, readBody, roleRank } from '../lib/http.mjs';

const IMAGE_LIMIT = 20 * 1024 * 1024;
const IMAGE_TYPES = new Map([
  ['image/png', 'png'],
  ['image/jpeg', 'jpg'],
  ['image/jpg', 'jpg'],
  ['image/webp', 'webp'],
  ['image/gif', 'gif'],
  ['image/avif', 'avif'],
  ['image/bmp', 'bmp'],
]);

function positiveInt(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : null;
}

function limitOf(query, fallback) {
  const n = positiveInt(query.get('limit'));
  return n === null ? fallback : Math.min(n, 5000);
}

export function register({ router, hub, state }) {
  const chat = new ChatState(state, { chat: state.chatSeed });
  state.chat = chat;

  const elementFor = (id) => {
    const element = chat.element(id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    return element;
  };

  const enterable = (element, user) => {
    if (!chat.canEnter(element, user)) throw new HttpError(403, 'Нет доступа к комнате');
    return element;
  };

  const historyQuery = (query, user) => {
    const elementId = positiveInt(query.get('element_id'));
    if (elementId === null) throw new HttpError(400, 'Не указан element_id');
    enterable(elementFor(elementId), user);
    return { elementId, limit: limitOf(query, 100), before: positiveInt(query.get('before_message_id')) };
  };

  router.get('/api/chat/history/runtime', ({ query, user }) => {
    const { elementId, limit, before } = historyQuery(query, user);
    chat.ensureReadMark(user.id, elementId);
    return { messages: chat.page(elementId, limit, before), ...chat.readState(user.id, elementId) };
  }, { auth: true });

  router.get('/api/chat/history', ({ query, user }) => {
    const { elementId, limit, before } = historyQuery(query, user);
    return chat.page(elementId, limit, before);
  }, { auth: true });

  router.get('/api/chat/history/context', ({ query, user }) => {
    const id = positiveInt(query.get('message_id'));
    const target = chat.messages.find((m) => m.id === id);
    if (!target) throw new HttpError(404, 'Сообщение не найдено');
    enterable(chat.element(target.element_id), user);
    const list = chat.messages.filter((m) => m.element_id === target.element_id);
    const at = list.indexOf(target);
    return { element_id: target.element_id, target_message_id: target.id, messages: list.slice(Math.max(0, at - 50), at + 51) };
  }, { auth: true });

  router.post('/api/chat/history/mark-read', ({ body, user }) => {
    const elementId = positiveInt(body.element_id);
    const upTo = positiveInt(body.up_to_message_id);
    if (elementId === null || upTo === null) throw new HttpError(400, 'Нужны element_id и up_to_message_id');
    elementFor(elementId);
    return chat.markRead(user.id, elementId, upTo);
  }, { auth: true });

  router.get('/api/chat/unread-summary', ({ user }) => {
    const element_unread = {};
    for (const e of chat.textChats().filter((x) => chat.canEnter(x, user))) {
      chat.ensureReadMark(user.id, e.id);
      element_unread[String(e.id)] = chat.readState(user.id, e.id);
    }
    return { element_unread };
  }, { auth: true });

  router.post('/api/chat/upload-image', async ({ req }) => {
    const body = await readBody(req);
    const part = filePart(req.headers['content-type'], body);
    if (!part) throw new HttpError(400, 'Файл не передан');
    if (part.bytes.length > IMAGE_LIMIT) throw new HttpError(413, '');
    const ext = IMAGE_TYPES.get(part.type.split(';')[0].trim().toLowerCase());
    if (!ext) throw new HttpError(415, '');
    const name = `${randomBytes(8).toString('hex')}.${ext}`;
    chat.images.set(name, { type: part.type, bytes: Buffer.from(part.bytes) });
    return { image_url: `/uploads/chat/${name}` };
  }, { auth: true, raw: true });

  router.get('/uploads/chat/:name', ({ params, res }) => {
    const image = chat.images.get(params.name);
    if (!image) throw new HttpError(404, 'Нет такого файла');
    res.writeHead(200, { 'Content-Type': image.type, 'Content-Length': image.bytes.length, 'Cache-Control': 'no-store' });
    res.end(image.bytes);
  });

  // ---- WebSocket -----------------------------------------------------------------------

  /**
   * A message reaches every connected member who may enter its element: those in other elements
   * count it as unread.
   */
  const relay = (record) => {
    const element = chat.element(record.element_id);
    hub.broadcast(record, (c) => chat.canEnter(element, c.user));
    for (const listener of chat.relayListeners) listener(record);
  };
  chat.relay = relay;
  // Features that follow the members' messages (personal notifications).
  chat.relayListeners = [];

  const sendTyping = (elementId) => hub.broadcast({ type: 'typing_update', element_id: elementId, typing_users: chat.typingList(elementId) });

  const stopTyping = (user, elementId) => {
    const set = chat.typing.get(elementId);
    if (set?.delete(user.id)) sendTyping(elementId);
  };

  hub.on('heartbeat', () => {});

  hub.onUntyped(({ client }, frame) => {
    const element = chat.element(frame.element_id);
    if (!element) {
      client.send({ type: 'error', message: 'Элемент не найден' });
      return;
    }
    const user = client.user;
    if (!chat.canEnter(element, user)) {
      client.send({ type: 'error', message: 'Нет доступа к комнате' });
      return;
    }
    const announcement = frame.message_kind === 'system';
    if (announcement) {
      const allowed =
        user.profile.role === 'super-admin' &&
        element.name === 'Системный чат' &&
        frame.message_scope === 'system_chat' &&
        frame.system_event_type === 'super_admin_announcement';
      if (!allowed) {
        client.send({ type: 'error', message: 'Системное объявление доступно только владельцу в Системном чате' });
        return;
      }
    }
    const content = typeof frame.content === 'string' ? frame.content.trim() : '';
    if (content === '' && !frame.embed_payload_json) {
      client.send({ type: 'error', message: 'Пустое сообщение' });
      return;
    }
    const fields = announcement
      ? { element_id: element.id, content, message_kind: 'system', message_scope: 'system_chat', system_event_type: 'super_admin_announcement' }
      : { ...frame, element_id: element.id, content, message_kind: 'user', message_scope: 'element', system_event_type: null };
    if (!announcement && !chat.mayPostText(element, user, frame.override_room_rules === true)) {
      client.send({ type: 'error', message: 'Правила комнаты запрещают отправку текста' });
      return;
    }
    stopTyping(user, element.id);
    relay(chat.addMessage(user, fields));
  });

  hub.on('image', ({ client }, frame) => {
    const element = chat.element(frame.element_id);
    const url = typeof frame.image_url === 'string' ? frame.image_url : '';
    if (!element || !url.startsWith('/uploads/chat/') || !chat.images.has(url.slice('/uploads/chat/'.length))) {
      client.send({ type: 'error', message: 'Картинка не найдена' });
      return;
    }
    if (!chat.canEnter(element, client.user)) {
      client.send({ type: 'error', message: 'Нет доступа к комнате' });
      return;
    }
    if (!chat.mayPostImage(element, client.user, frame.override_room_rules === true)) {
      client.send({ type: 'error', message: 'Правила комнаты запрещают картинки' });
      return;
    }
    relay(chat.addMessage(client.user, { ...frame, content: '', image_url: url, element_id: element.id, message_kind: 'user', message_scope: 'element' }));
  });

  hub.on('typing_start', ({ client }, frame) => {
    const element = chat.element(frame.element_id);
    if (!element) return;
    const set = chat.typing.get(element.id) ?? new Map();
    chat.typing.set(element.id, set);
    set.set(client.user.id, client.user.profile.username);
    sendTyping(element.id);
  });

  hub.on('typing_stop', ({ client }, frame) => {
    const element = chat.element(frame.element_id);
    if (element) stopTyping(client.user, element.id);
  });

  hub.onClose(({ client }) => {
    const stillHere = [...hub.clients].some((c) => c.user.id === client.user.id);
    if (stillHere) return;
    for (const elementId of chat.typing.keys()) stopTyping(client.user, elementId);
  });

  // ---- control paths for tests ---------------------------------------------------------

  // Closes the chat sockets (all, or one member's), as a service restart would.
  router.post('/__dev/chat/drop', ({ body }) => {
    const name = typeof body.username === 'string' ? body.username : '';
    let dropped = 0;
    for (const client of [...hub.clients]) {
      if (name !== '' && client.user.profile.username !== name) continue;
      client.ws.close(1012, 'dev-service restart');
      dropped++;
    }
    return { dropped };
  });

  // {element_id, count, username?, prefix?}: that many messages, oldest first.
  router.post('/__dev/chat/seed', ({ body }) => {
    const element = chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    const user = state.findByUsername(body.username ?? 'admin') ?? [...state.users.values()][0];
    const count = Math.min(positiveInt(body.count) ?? 0, 20_000);
    const prefix = typeof body.prefix === 'string' ? body.prefix : 'Сообщение';
    const first = chat.nextMessageId;
    for (let i = 1; i <= count; i++) chat.addMessage(user, { element_id: element.id, content: `<p>${prefix} ${i}</p>` });
    return { first_id: first, last_id: chat.nextMessageId - 1 };
  });

  // {element_id, messages}: whole records stored as given (edited, deleted, file cards), not relayed.
  router.post('/__dev/chat/messages', ({ body }) => {
    const element = chat.element(body.element_id);
    if (!element) throw new HttpError(404, 'Элемент не найден');
    if (!Array.isArray(body.messages)) throw new HttpError(400, 'messages: ожидается список');
    const stored = body.messages.filter((m) => m && typeof m === 'object').map((m) => chat.storeRecord({ ...m, element_id: element.id }));
    return { ids: stored.map((m) => m.id) };
  });

  // {frames, username?}: raw frames to the sockets (all, or one member's).
  router.post('/__dev/chat/push', ({ body }) => {
    const frames = Array.isArray(body.frames) ? body.frames : [];
    const name = typeof body.username === 'string' ? body.username : '';
    for (const client of hub.clients) {
      if (name !== '' && client.user.profile.username !== name) continue;
      for (const frame of frames) client.send(frame);
    }
    return { sent: frames.length };
  });

  // {username, element_id, content, reply_to_message_id?}: a message as if that member sent it.
  router.post('/__dev/chat/say', ({ body }) => {
    const user = state.findByUsername(body.username);
    const element = chat.element(body.element_id);
    if (!user || !element) throw new HttpError(404, 'unknown member or element');
    const record = chat.addMessage(user, { element_id: element.id, content: String(body.content ?? ''), reply_to_message_id: body.reply_to_message_id });
    relay(record);
    return record;
  });
}
