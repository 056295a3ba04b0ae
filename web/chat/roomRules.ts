// The rules of a chat element: which composer tools are on, who may send text, who may use the
// room's voice. Bad input never fails: anything unreadable falls back to the defaults. The page
// only keeps members from doing what the rules forbid; the owner may override after a question.
import { nativeDialogs, type ChatDialogs } from './dialogs';

export type RoomToolKey =
  | 'emoji'
  | 'image'
  | 'file'
  | 'html_embed'
  | 'underline'
  | 'strike'
  | 'bold'
  | 'italic'
  | 'internal_link'
  | 'external_link'
  | 'quote'
  | 'calculator'
  | 'mention'
  | 'voice_message'
  | 'system_presence_messages';

export type RuleRole = 'novice' | 'member' | 'moderator' | 'admin';

export interface RoomRules {
  schema: 1;
  chat_tools: Record<RoomToolKey, boolean>;
  text_send_roles: RuleRole[];
  voice_access: { roles: RuleRole[]; user_ids: string[] };
  updated_at: string | null;
  updated_by_user_id: string | null;
}

export interface RoomTool {
  key: RoomToolKey;
  icon: string;
  label: string;
  hint: string;
}

export const ROOM_TOOLS: readonly RoomTool[] = Object.freeze([
  { key: 'emoji', icon: '🙂', label: 'Смайлики', hint: 'Emoji и кастомные смайлики' },
  { key: 'image', icon: '📷', label: 'Картинки', hint: 'Загрузка изображений в чат' },
  { key: 'file', icon: '📎', label: 'Файлы', hint: 'Файловые карточки и P2P-передача' },
  { key: 'html_embed', icon: 'HTML+', label: 'HTML+', hint: 'Вставки из поддерживаемых источников' },
  { key: 'underline', icon: 'П', label: 'Подчёркивание', hint: 'Форматирование выделенного текста' },
  { key: 'strike', icon: 'З', label: 'Зачёркивание', hint: 'Форматирование выделенного текста' },
  { key: 'bold', icon: 'Ж', label: 'Жирный', hint: 'Форматирование выделенного текста' },
  { key: 'italic', icon: 'К', label: 'Курсив', hint: 'Форматирование выделенного текста' },
  { key: 'internal_link', icon: 'С*', label: 'Внутренняя ссылка', hint: 'Ссылка внутри текста чата' },
  { key: 'external_link', icon: 'C', label: 'Внешняя ссылка', hint: 'Открытие URL из выделения' },
  { key: 'quote', icon: 'Ц', label: 'Цитата', hint: 'Оформление цитаты' },
  { key: 'calculator', icon: '🧮', label: 'Калькулятор', hint: 'Автоответ после знака =' },
  { key: 'mention', icon: '@', label: 'Упоминания', hint: 'Окно выбора пользователя' },
  { key: 'voice_message', icon: '🎙', label: 'Голосовое сообщение', hint: 'Голосовое внутри текстового чата' },
  { key: 'system_presence_messages', icon: 'SYS', label: 'Системные события', hint: 'Показывать входы, выходы и переносы в ленте' },
]);

export const RULE_ROLES: readonly RuleRole[] = Object.freeze(['novice', 'member', 'moderator', 'admin']);
export const RULE_ROLE_LABELS: Readonly<Record<RuleRole, string>> = Object.freeze({
  novice: 'Новички',
  member: 'Участники',
  moderator: 'Модераторы',
  admin: 'Админы',
});

const DEFAULT_TEXT_ROLES: readonly RuleRole[] = ['novice', 'member', 'moderator', 'admin'];
const DEFAULT_VOICE_ROLES: readonly RuleRole[] = ['member', 'moderator', 'admin'];
const RULE_TYPES = new Set(['text_chat', 'voice_chat', 'isolation_voice']);

export function isRuleBearingType(elementType: unknown): boolean {
  return typeof elementType === 'string' && RULE_TYPES.has(elementType);
}

export function defaultRoomRules(): RoomRules {
  const chat_tools = {} as Record<RoomToolKey, boolean>;
  for (const tool of ROOM_TOOLS) chat_tools[tool.key] = true;
  return {
    schema: 1,
    chat_tools,
    text_send_roles: [...DEFAULT_TEXT_ROLES],
    voice_access: { roles: [...DEFAULT_VOICE_ROLES], user_ids: [] },
    updated_at: null,
    updated_by_user_id: null,
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function readObject(raw: unknown): Record<string, unknown> | null {
  if (typeof raw === 'string') {
    try {
      const parsed: unknown = JSON.parse(raw);
      return isObject(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }
  return isObject(raw) ? raw : null;
}

function roleList(raw: unknown, fallback: readonly RuleRole[]): RuleRole[] {
  const out: RuleRole[] = [];
  if (Array.isArray(raw)) {
    for (const v of raw) if (typeof v === 'string' && (RULE_ROLES as readonly string[]).includes(v) && !out.includes(v as RuleRole)) out.push(v as RuleRole);
  }
  return out.length > 0 ? out : [...fallback];
}

function idList(raw: unknown): string[] {
  const out: string[] = [];
  if (!Array.isArray(raw)) return out;
  for (const v of raw) {
    if (v === null || v === undefined || typeof v === 'object') continue;
    const id = String(v).trim();
    if (id !== '' && !out.includes(id)) out.push(id);
  }
  return out;
}

const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null);

/** The element's rules as the page uses them: the defaults for other types, other schemas and bad input. */
export function normalizeRoomRules(rules: unknown, elementType: string = 'text_chat'): RoomRules {
  const result = defaultRoomRules();
  const obj = readObject(rules);
  if (!isRuleBearingType(elementType) || !obj || obj.schema !== 1) return result;
  const tools = isObject(obj.chat_tools) ? obj.chat_tools : {};
  for (const tool of ROOM_TOOLS) {
    const v = tools[tool.key];
    result.chat_tools[tool.key] = typeof v === 'boolean' ? v : true;
  }
  result.text_send_roles = roleList(obj.text_send_roles, DEFAULT_TEXT_ROLES);
  const voice = isObject(obj.voice_access) ? obj.voice_access : {};
  result.voice_access = { roles: roleList(voice.roles, DEFAULT_VOICE_ROLES), user_ids: idList(voice.user_ids) };
  result.updated_at = textOrNull(obj.updated_at);
  result.updated_by_user_id = textOrNull(obj.updated_by_user_id);
  return result;
}

export function isRoomToolAllowed(rules: unknown, elementType: string, tool: RoomToolKey): boolean {
  if (!isRuleBearingType(elementType)) return true;
  return normalizeRoomRules(rules, elementType).chat_tools[tool] !== false;
}

const isOwner = (role: unknown) => role === 'super-admin';
const roleOrNovice = (role: unknown) => (typeof role === 'string' && role !== '' ? role : 'novice');

export function canSendTextByRules(rules: unknown, elementType: string, role: unknown, ownerOverride = false): boolean {
  if (isOwner(role) && ownerOverride) return true;
  const roles = normalizeRoomRules(rules, elementType).text_send_roles as string[];
  return roles.includes(isOwner(role) ? 'admin' : roleOrNovice(role));
}

export interface OutgoingParts {
  text?: boolean;
  image?: boolean;
  file?: boolean;
  htmlEmbed?: boolean;
  voiceMessage?: boolean;
}

/** What of an outgoing message the rules forbid, as the labels the gate names. */
export function blockedSendParts(rules: unknown, elementType: string, role: unknown, parts: OutgoingParts): string[] {
  const out: string[] = [];
  const allowed = (key: RoomToolKey) => isRoomToolAllowed(rules, elementType, key);
  if (parts.text && !canSendTextByRules(rules, elementType, role)) out.push('отправка текста');
  if (parts.image && !allowed('image')) out.push('картинки');
  if (parts.file && !allowed('file')) out.push('файлы');
  if (parts.htmlEmbed && !allowed('html_embed')) out.push('HTML+');
  if (parts.voiceMessage && !allowed('voice_message')) out.push('голосовое сообщение');
  return out;
}

export function showPresenceLines(rules: unknown, elementType: string): boolean {
  return isRoomToolAllowed(rules, elementType, 'system_presence_messages');
}

/** Messages whose display the presence-line switch governs (the event type as received). */
export const PRESENCE_LINE_EVENTS: ReadonlySet<string> = new Set([
  'room_enter',
  'room_leave',
  'room_member_moved',
  'user_entered_room',
  'user_left_room',
  'user_moved_room',
  'user_went_online',
  'user_went_offline',
]);

export function isPresenceLine(m: { message_kind?: unknown; system_event_type?: unknown }): boolean {
  return m.message_kind === 'system' && typeof m.system_event_type === 'string' && PRESENCE_LINE_EVENTS.has(m.system_event_type);
}

export const RULE_REFUSAL = 'Отключено правилами комнаты';

/**
 * A composer tool button under the rules: the "room-tool-disabled" class when blocked, disabled
 * for everyone but the owner, and the tooltip that says why.
 */
export function roomToolButton(
  rules: unknown,
  elementType: string,
  role: unknown,
  tool: RoomToolKey,
  normalTooltip: string,
): { blocked: boolean; className: string; disabled: boolean; title: string } {
  if (isRoomToolAllowed(rules, elementType, tool)) return { blocked: false, className: '', disabled: false, title: normalTooltip };
  if (isOwner(role)) {
    return {
      blocked: true,
      className: 'room-tool-disabled',
      disabled: false,
      title: `${normalTooltip}. Правила комнаты запрещают это действие, потребуется подтверждение.`,
    };
  }
  return { blocked: true, className: 'room-tool-disabled', disabled: true, title: RULE_REFUSAL };
}

/** The owner's question, or everybody else's refusal; true when the action may run. */
export async function confirmRuleOverride(labels: string[], role: unknown, dialogs: ChatDialogs = nativeDialogs): Promise<boolean> {
  const named = labels.join(', ');
  if (isOwner(role)) {
    return dialogs.confirm(`Правила комнаты это запрещают. Уверен?\n\nОграничение: ${named}.`, { title: 'Правила комнаты', kind: 'warning' });
  }
  dialogs.alert(`${RULE_REFUSAL}: ${named}.`);
  return false;
}

/** The gate of one tool's action: true when it may run (allowed, or the owner said yes). */
export async function ruleGate(
  rules: unknown,
  elementType: string,
  role: unknown,
  tool: RoomToolKey,
  label: string,
  dialogs: ChatDialogs = nativeDialogs,
): Promise<boolean> {
  if (isRoomToolAllowed(rules, elementType, tool)) return true;
  return confirmRuleOverride([label], role, dialogs);
}

/**
 * The gate of a send: whether to send, and whether the owner overrode the rules (then every frame
 * and request of that send carries override_room_rules).
 */
export async function sendRuleGate(
  rules: unknown,
  elementType: string,
  role: unknown,
  parts: OutgoingParts,
  dialogs: ChatDialogs = nativeDialogs,
): Promise<{ send: boolean; override: boolean }> {
  const blocked = blockedSendParts(rules, elementType, role, parts);
  if (blocked.length === 0) return { send: true, override: false };
  const yes = await confirmRuleOverride(blocked, role, dialogs);
  return { send: yes, override: yes };
}

// ---- the rules editor's changes: one switch, role or member at a time, normalised after --------

export function toggleRuleTool(rules: unknown, elementType: string, tool: RoomToolKey): RoomRules {
  const r = normalizeRoomRules(rules, elementType);
  r.chat_tools[tool] = !r.chat_tools[tool];
  return normalizeRoomRules(r, elementType);
}

/** Unticking the last ticked role brings that list's default roles back. */
export function toggleRuleRole(rules: unknown, elementType: string, list: 'text_send_roles' | 'voice_roles', role: RuleRole): RoomRules {
  const r = normalizeRoomRules(rules, elementType);
  const roles = list === 'text_send_roles' ? r.text_send_roles : r.voice_access.roles;
  const next = roles.includes(role) ? roles.filter((x) => x !== role) : [...roles, role];
  if (list === 'text_send_roles') r.text_send_roles = next;
  else r.voice_access.roles = next;
  return normalizeRoomRules(r, elementType);
}

export function toggleRuleVoiceUser(rules: unknown, elementType: string, userId: string): RoomRules {
  const r = normalizeRoomRules(rules, elementType);
  const ids = r.voice_access.user_ids;
  r.voice_access.user_ids = ids.includes(userId) ? ids.filter((x) => x !== userId) : [...ids, userId];
  return normalizeRoomRules(r, elementType);
}

export const roleListSummary = (roles: readonly RuleRole[]) => roles.map((r) => RULE_ROLE_LABELS[r]).join(', ');
