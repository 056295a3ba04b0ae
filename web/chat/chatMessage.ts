// The chat message record as the page keeps it, normalised from frames and history answers.
import { readId, trimmed } from './ids';
import { normalizeJsonField, parseJsonList } from './jsonFields';

export interface ChatMessage {
  id: number;
  user_id: string;
  username: string;
  real_name: string;
  game_nickname: string;
  role: string;
  custom_title: string;
  avatar_url: string;
  element_id: number | string;
  content: string;
  image_url: string;
  created_at: string;
  edited_at: string | null;
  is_deleted: boolean;
  message_kind: string;
  message_scope: string;
  system_event_type: string | null;
  system_payload_json: string | null;
  reply_to_message_id: number | null;
  reply_preview_content: string;
  reply_preview_username: string;
  reply_preview_html: string | null;
  link_preview_json: string | null;
  embed_payload_json: string | null;
  smart_attachments_json: string | null;
  smart_attachments: unknown[];
  file_message_id: number | null;
  file_size_bytes: number | null;
  file_seeds: number | null;
  file_peers: number | null;
  file_name: string;
  file_ext: string;
  file_info_hash: string;
  file_torrent_meta_json: string;
  [other: string]: unknown;
}

// The four presence words as they read when their UTF-8 bytes are taken for code page 1251.
const CP1251_UPPER = 'ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\u0098™љ›њќћџ\u00a0ЎўЈ¤Ґ¦§Ё©Є«¬\u00ad®Ї°±Ііґµ¶·ё№є»јЅѕї';

function cp1251Char(byte: number): string {
  if (byte < 0x80) return String.fromCharCode(byte);
  if (byte >= 0xc0) return String.fromCharCode(0x410 + (byte - 0xc0));
  return CP1251_UPPER[byte - 0x80];
}

function misread(word: string): string {
  return [...new TextEncoder().encode(word)].map(cp1251Char).join('');
}

const REPAIRS = new Map(['покинул', 'зашёл', 'вошёл', 'вышел'].map((w) => [misread(w), w]));
// One scan of the text for all four words: every listed message's text and reply preview goes
// through here as a history page lands (the garbled forms hold no pattern characters).
const GARBLED = new RegExp([...REPAIRS.keys()].join('|'), 'g');

/** Puts back the presence words that an earlier encoding mix-up left garbled. */
export function repairText(text: string): string {
  return text === '' ? text : text.replace(GARBLED, (bad) => REPAIRS.get(bad) ?? bad);
}

function text(value: unknown, fallback = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return fallback;
}

function textOrNone(value: unknown): string | null {
  const t = trimmed(value);
  return t === '' ? null : t;
}

export function normalizeChatMessage(raw: Record<string, unknown>): ChatMessage {
  const smartJson = normalizeJsonField(raw.smart_attachments_json);
  const elementRead = readId(raw.element_id);
  const message: ChatMessage = {
    id: readId(raw.id) ?? 0,
    user_id: text(raw.user_id),
    username: text(raw.username),
    real_name: text(raw.real_name),
    game_nickname: text(raw.game_nickname),
    role: text(raw.role) || 'novice',
    custom_title: text(raw.custom_title),
    avatar_url: text(raw.avatar_url),
    element_id: elementRead ?? text(raw.element_id),
    content: repairText(text(raw.content)),
    image_url: text(raw.image_url),
    created_at: text(raw.created_at),
    edited_at: typeof raw.edited_at === 'string' && raw.edited_at !== '' ? raw.edited_at : null,
    is_deleted: raw.is_deleted === true || raw.is_deleted === 1,
    message_kind: trimmed(raw.message_kind) || 'user',
    message_scope: trimmed(raw.message_scope) || 'element',
    system_event_type: textOrNone(raw.system_event_type),
    system_payload_json: normalizeJsonField(raw.system_payload_json),
    reply_to_message_id: readId(raw.reply_to_message_id),
    reply_preview_content: repairText(text(raw.reply_preview_content)),
    reply_preview_username: text(raw.reply_preview_username),
    reply_preview_html: textOrNone(raw.reply_preview_html),
    link_preview_json: normalizeJsonField(raw.link_preview_json),
    embed_payload_json: normalizeJsonField(raw.embed_payload_json),
    smart_attachments_json: smartJson,
    smart_attachments: smartJson !== null ? parseJsonList(smartJson) : Array.isArray(raw.smart_attachments) ? raw.smart_attachments : [],
    file_message_id: readId(raw.file_message_id),
    file_size_bytes: readId(raw.file_size_bytes),
    file_seeds: readId(raw.file_seeds),
    file_peers: readId(raw.file_peers),
    file_name: text(raw.file_name),
    file_ext: text(raw.file_ext),
    file_info_hash: text(raw.file_info_hash),
    file_torrent_meta_json: text(raw.file_torrent_meta_json),
  };
  // The frame's other fields are kept beside the normalised ones, added after them: a spread of the
  // frame followed by the fields it lacks cost the window's engine about 0.1 ms a record (every
  // message of a history page and of a burst), a hundred times this.
  for (const key of Object.keys(raw)) {
    if (Object.hasOwn(message, key)) continue;
    if (key === '__proto__') Object.defineProperty(message, key, { value: raw[key], enumerable: true, writable: true, configurable: true });
    else message[key] = raw[key];
  }
  return message;
}

export const ROLE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  novice: 'Новичок',
  member: 'Участник',
  moderator: 'Модератор',
  admin: 'Админ',
  'super-admin': 'Владелец',
});

export const ROLE_COLOURS: Readonly<Record<string, string>> = Object.freeze({
  novice: '#72767d',
  member: '#43b581',
  moderator: '#faa61a',
  admin: '#f04747',
  'super-admin': '#9b59b6',
});

export function roleLabel(role: unknown, customTitle?: unknown): string {
  const title = trimmed(customTitle);
  if (title !== '') return title;
  return ROLE_LABELS[String(role)] ?? 'Пользователь';
}

export function roleColour(role: unknown): string {
  return ROLE_COLOURS[String(role)] ?? '#7289da';
}

/** "Real [Nick] (Role)" or "Nick (Role)". */
export function authorLabel(m: Pick<ChatMessage, 'real_name' | 'game_nickname' | 'username' | 'role' | 'custom_title'>): string {
  const nick = trimmed(m.game_nickname) || trimmed(m.username) || 'Пользователь';
  const label = roleLabel(m.role, m.custom_title);
  const real = trimmed(m.real_name);
  return real ? `${real} [${nick}] (${label})` : `${nick} (${label})`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "HH:MM" within 12 hours, else "HH:MM / DD.MM.YY". */
export function chatTimeText(value: string, now: number = Date.now()): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  const time = `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
  if (now - date.getTime() < 12 * 3600 * 1000) return time;
  return `${time} / ${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${pad2(date.getFullYear() % 100)}`;
}
