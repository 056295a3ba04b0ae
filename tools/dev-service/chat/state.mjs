// Rooms, elements, messages and read marks of the chat, in memory, from the seed's "chat" record.

const MESSAGE_DEFAULTS = Object.freeze({
  image_url: null,
  edited_at: null,
  is_deleted: false,
  message_kind: 'user',
  message_scope: 'element',
  system_event_type: null,
  system_payload_json: null,
  reply_to_message_id: null,
  reply_preview_content: null,
  reply_preview_username: null,
  reply_preview_html: null,
  link_preview_json: null,
  embed_payload_json: null,
});

const DEFAULT_CHAT = {
  rooms: [
    { id: 1, name: 'Системная', is_folder: true, sort_order: 0, is_system_ip0: true },
    { id: 2, name: 'Гавань', is_folder: true, sort_order: 1 },
    { id: 3, name: 'Полигон', is_folder: true, sort_order: 2 },
  ],
  elements: [
    { id: 1, room_id: 1, name: 'Системный чат', element_type: 'text_chat', sort_order: 0 },
    { id: 2, room_id: 2, name: 'Общий чат', element_type: 'text_chat', sort_order: 0, is_start_page: true },
    { id: 3, room_id: 2, name: 'Флудилка', element_type: 'text_chat', sort_order: 1 },
    { id: 4, room_id: 2, name: 'Голосовая', element_type: 'voice_chat', sort_order: 2, voice_transport: 'p2p' },
    { id: 11, room_id: 2, name: 'Гайд гавани', element_type: 'guide', sort_order: 3 },
    { id: 12, room_id: 2, name: 'Правила гавани', element_type: 'text_element', sort_order: 4 },
    { id: 5, room_id: 3, name: 'Тесная', element_type: 'voice_chat', sort_order: 0, max_users: 2 },
    { id: 6, room_id: 3, name: 'Стройка', element_type: 'text_chat', sort_order: 1, is_active: false },
    { id: 7, room_id: 3, name: 'Штаб', element_type: 'text_chat', sort_order: 2, access_roles: ['admin'], entry_block_reason: 'Только для админов' },
    { id: 8, room_id: 3, name: 'АФК', element_type: 'text_chat', sort_order: 3, is_afk_room: true },
    { id: 9, room_id: 3, name: 'Путеводитель', element_type: 'guide', sort_order: 4 },
    {
      id: 10,
      room_id: 3,
      name: 'Строгий чат',
      element_type: 'text_chat',
      sort_order: 5,
      responsible_user_ids: [3],
      room_rules: { schema: 1, chat_tools: { image: false }, text_send_roles: ['novice', 'member', 'moderator'] },
    },
    { id: 13, room_id: 2, name: 'Серверная', element_type: 'voice_chat', sort_order: 5, voice_transport: 'sfu', metadata_json: '{"voice_transport":"sfu"}' },
    // A bridge to a loopback https page (the end-to-end test serves it; its address is a setting).
    {
      id: 14,
      room_id: 2,
      name: 'Мост',
      element_type: 'external_bridge',
      sort_order: 6,
      metadata_json: JSON.stringify({
        start_url: process.env.CORVANE_DEV_BRIDGE_URL || 'https://127.0.0.1:44300/bridge',
        allowed_domain: process.env.CORVANE_DEV_BRIDGE_DOMAIN || '127.0.0.1',
        capture_policy: 'strict_hwnd',
        leave_behavior: 'close_domain_windows',
      }),
    },
  ],
  // Members listed in an element without a socket of their own (they never leave).
  presence: [
    { username: 'moderator', element_id: 5 },
    { username: 'novice', element_id: 5 },
  ],
  messages: [],
};

// Every member of a stored chat message besides its author and content: a seeded record or one
// laid in by a test keeps them as given (edits, deletions, file cards).
const RECORD_MEMBERS = [
  ...Object.keys(MESSAGE_DEFAULTS),
  'smart_attachments_json',
  'file_message_id',
  'file_size_bytes',
  'file_seeds',
  'file_peers',
  'file_name',
  'file_ext',
  'file_info_hash',
  'file_torrent_meta_json',
];
const AUTHOR_MEMBERS = ['username', 'real_name', 'game_nickname', 'role', 'custom_title', 'avatar_url'];
const JSON_MEMBERS = new Set(['system_payload_json', 'link_preview_json', 'embed_payload_json', 'smart_attachments_json', 'file_torrent_meta_json']);

/** A new record's defaults, id and author members from the member's profile. */
function authorOf(user, id) {
  const p = user.profile;
  return { ...MESSAGE_DEFAULTS, id, user_id: user.id, username: p.username, real_name: p.real_name, game_nickname: p.game_nickname, role: p.role, custom_title: p.custom_title, avatar_url: p.avatar_url };
}

function jsonText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value.trim() === '' ? null : value;
  if (typeof value === 'object' && !Array.isArray(value)) return JSON.stringify(value);
  return null;
}

/** The message fields a file or attachment request carries beside its files, for `addMessage`. */
export function messageFieldsOf(body, elementId) {
  return {
    element_id: elementId,
    content: typeof body.content === 'string' ? body.content.trim() : '',
    reply_to_message_id: body.reply_to_message_id,
    reply_preview_content: body.reply_preview_content,
    reply_preview_username: body.reply_preview_username,
    reply_preview_html: body.reply_preview_html,
    link_preview_json: body.link_preview_json,
    embed_payload_json: body.embed_payload_json,
  };
}

export class ChatState {
  constructor(service, seed = {}) {
    this.service = service;
    const chat = seed.chat ?? DEFAULT_CHAT;
    this.rooms = (chat.rooms ?? []).map((r) => ({ is_folder: true, sort_order: 0, is_system_ip0: false, ...r }));
    this.elements = (chat.elements ?? []).map((e) => ({
      is_active: true,
      sort_order: 0,
      is_start_page: false,
      max_users: null,
      metadata_json: null,
      voice_transport: 'p2p',
      is_afk_room: false,
      room_rules: null,
      access_roles: [],
      access_user_ids: [],
      responsible_user_ids: [],
      creator_user_id: null,
      entry_block_reason: null,
      ...e,
    }));
    this.presence = new Map(); // userId -> elementId, one element per member
    this.virtualPresence = new Map(); // user id text -> {element_id, member}: listed members without an account
    for (const p of chat.presence ?? []) {
      const user = service.findByUsername(p.username);
      if (user && this.element(p.element_id)) this.presence.set(user.id, Number(p.element_id));
    }
    // {user_id, username, real_name, role, element_id}: members without an account, as the
    // presence control lists them.
    for (const { element_id, ...member } of chat.listed ?? []) {
      const id = String(member.user_id ?? '');
      if (id && this.element(element_id)) this.virtualPresence.set(id, { element_id: Number(element_id), member: { role: 'member', ...member, user_id: id } });
    }
    this.messages = [];
    this.nextMessageId = 1;
    this.readMarks = new Map(); // "userId:elementId" -> last read id
    this.typing = new Map(); // elementId -> Map(userId -> username)
    this.images = new Map(); // name -> {type, bytes}
    for (const m of chat.messages ?? []) this.storeRecord(m);
    // Read marks as of the seed: {username, element_id, last_read_message_id}.
    for (const r of chat.read_marks ?? []) {
      const user = service.findByUsername(r.username);
      if (user && this.element(r.element_id)) this.readMarks.set(`${user.id}:${Number(r.element_id)}`, Number(r.last_read_message_id) || 0);
    }
  }

  /**
   * Stores a whole record as given (seed, test control path): the author by user_id or username,
   * their profile unless the record names its own, and every member of the record; a free positive
   * id is kept. Answers the stored record, or null for an unknown element.
   */
  storeRecord(fields) {
    const element = this.element(fields.element_id);
    if (!element) return null;
    const users = [...this.service.users.values()];
    const user = this.service.users.get(Number(fields.user_id)) ?? this.service.findByUsername(fields.username) ?? users[0];
    const wanted = Number(fields.id);
    const id = Number.isInteger(wanted) && wanted > 0 && !this.messages.some((m) => m.id === wanted) ? wanted : this.nextMessageId;
    this.nextMessageId = Math.max(this.nextMessageId, id + 1);
    const record = {
      ...authorOf(user, id),
      element_id: element.id,
      content: typeof fields.content === 'string' ? fields.content : '',
      created_at: typeof fields.created_at === 'string' && fields.created_at !== '' ? fields.created_at : new Date(this.service.now()).toISOString(),
    };
    for (const key of AUTHOR_MEMBERS) if (fields[key] !== undefined) record[key] = fields[key];
    for (const key of RECORD_MEMBERS) {
      if (fields[key] === undefined) continue;
      const value = fields[key];
      record[key] = JSON_MEMBERS.has(key) && value !== null && typeof value === 'object' ? JSON.stringify(value) : value;
    }
    const last = this.messages[this.messages.length - 1];
    this.messages.push(record);
    if (last && last.id > id) this.messages.sort((a, b) => a.id - b.id);
    return record;
  }

  element(id) {
    return this.elements.find((e) => e.id === Number(id)) ?? null;
  }

  /** The owner always; else an open element (both lists empty), a listed role or member, or a responsible. */
  canEnter(element, user) {
    if (!element || !user) return false;
    if (user.profile.role === 'super-admin') return true;
    const roles = element.access_roles ?? [];
    const ids = (element.access_user_ids ?? []).map(Number);
    const responsible = (element.responsible_user_ids ?? []).map(Number).includes(user.id);
    if (responsible || (roles.length === 0 && ids.length === 0)) return true;
    return roles.includes(user.profile.role) || ids.includes(user.id);
  }

  isResponsible(element, user) {
    return (element.responsible_user_ids ?? []).map(Number).includes(user.id);
  }

  /** The stored rules as the service reads them; the owner's override counts, nobody else's. */
  rulesOf(element) {
    const r = element.room_rules;
    const ok = r && typeof r === 'object' && r.schema === 1 && ['text_chat', 'voice_chat', 'isolation_voice'].includes(element.element_type);
    return ok ? r : null;
  }

  mayPostText(element, user, override) {
    const rules = this.rulesOf(element);
    const owner = user.profile.role === 'super-admin';
    if (!rules || (owner && override)) return true;
    const roles = Array.isArray(rules.text_send_roles) ? rules.text_send_roles.filter((x) => ['novice', 'member', 'moderator', 'admin'].includes(x)) : [];
    if (roles.length === 0) return true;
    return roles.includes(owner ? 'admin' : user.profile.role);
  }

  mayPostImage(element, user, override) {
    const rules = this.rulesOf(element);
    if (!rules || (user.profile.role === 'super-admin' && override)) return true;
    return rules.chat_tools?.image !== false;
  }

  membersOf(elementId) {
    return [...this.presence.entries()].filter(([, e]) => e === elementId).map(([userId]) => this.service.users.get(userId)).filter(Boolean);
  }

  textChats() {
    return this.elements.filter((e) => e.element_type === 'text_chat' && e.is_active);
  }

  /** Stores a message of a member; answers the record as frames and history carry it. */
  addMessage(user, fields, createdAt) {
    const record = {
      ...authorOf(user, this.nextMessageId++),
      element_id: Number(fields.element_id),
      content: typeof fields.content === 'string' ? fields.content : '',
      created_at: createdAt ?? new Date(this.service.now()).toISOString(),
    };
    for (const key of ['image_url', 'message_kind', 'message_scope', 'system_event_type', 'reply_preview_content', 'reply_preview_username', 'reply_preview_html']) {
      if (typeof fields[key] === 'string' && fields[key] !== '') record[key] = fields[key];
    }
    for (const key of ['system_payload_json', 'link_preview_json', 'embed_payload_json']) record[key] = jsonText(fields[key]);
    const replyTo = Number(fields.reply_to_message_id);
    if (Number.isInteger(replyTo) && replyTo > 0) {
      const target = this.messages.find((m) => m.id === replyTo && m.element_id === record.element_id);
      if (target) record.reply_to_message_id = replyTo;
      else {
        record.reply_preview_content = null;
        record.reply_preview_username = null;
        record.reply_preview_html = null;
      }
    }
    this.messages.push(record);
    return record;
  }

  /** Newest first, at most `limit`, before `beforeId` when given. */
  page(elementId, limit, beforeId) {
    const list = this.messages.filter((m) => m.element_id === elementId && (!beforeId || m.id < beforeId));
    return list.slice(-limit).reverse();
  }

  readState(userId, elementId) {
    const list = this.messages.filter((m) => m.element_id === elementId && m.message_scope === 'element');
    const key = `${userId}:${elementId}`;
    const lastRead = this.readMarks.get(key) ?? null;
    const unread = list.filter((m) => m.user_id !== userId && (lastRead === null || m.id > lastRead));
    return {
      element_id: elementId,
      unread_count: lastRead === null ? 0 : unread.length,
      last_read_message_id: lastRead,
      first_unread_message_id: lastRead === null ? null : unread[0]?.id ?? null,
      newest_message_id: list[list.length - 1]?.id ?? null,
    };
  }

  /** A member who never read an element has read all of it as of their first look. */
  ensureReadMark(userId, elementId) {
    const key = `${userId}:${elementId}`;
    if (!this.readMarks.has(key)) {
      const newest = this.messages.filter((m) => m.element_id === elementId).pop();
      this.readMarks.set(key, newest?.id ?? 0);
    }
  }

  markRead(userId, elementId, upTo) {
    const key = `${userId}:${elementId}`;
    this.readMarks.set(key, Math.max(this.readMarks.get(key) ?? 0, upTo));
    return this.readState(userId, elementId);
  }

  typingList(elementId) {
    return [...(this.typing.get(elementId) ?? new Map()).entries()].map(([user_id, username]) => ({ user_id, username }));
  }
}
