// The room access form: participant limits, Russian counting of the summaries, the checks before
// a save and the bodies sent for each kind of element.
import { LIMIT_TYPES } from '../roomPermissions';

/** The slider's stops: unlimited, 2, 3, 5, then every even number from 6 to 100 (52 stops). */
export const LIMIT_STOPS: ReadonlyArray<number | null> = [null, 2, 3, 5, ...Array.from({ length: 48 }, (_, i) => 6 + 2 * i)];

export function limitStopIndex(value: number | null): number {
  const at = LIMIT_STOPS.indexOf(value);
  return at >= 0 ? at : LIMIT_STOPS.length - 1;
}

/** What the limit field keeps of a typed text: its first 3 characters. */
export const clipLimitEntry = (text: string) => [...text].slice(0, 3).join('');

/** A limit entry: blank or "♾️" is unlimited, else the digits it contains; valid from 2 to 999. */
export function readLimitEntry(text: string): { value: number | null; valid: boolean } {
  const entry = text.trim();
  if (entry === '' || entry === '♾️' || entry === '♾') return { value: null, valid: true };
  const digits = entry.replace(/\D/g, '');
  if (digits === '') return { value: null, valid: false };
  const value = Number(digits);
  return { value, valid: value >= 2 && value <= 999 };
}

export const limitText = (value: number | null) => (value === null ? '♾️' : String(value));

export type Noun = readonly [one: string, few: string, many: string];
export const ROLES_NOUN: Noun = ['роль', 'роли', 'ролей'];
export const USERS_NOUN: Noun = ['пользователь', 'пользователя', 'пользователей'];
export const RESPONSIBLES_NOUN: Noun = ['ответственный', 'ответственных', 'ответственных'];

export function countSummary(n: number, noun: Noun): string {
  if (n === 0) return 'Не выбраны';
  const mod100 = n % 100;
  const mod10 = n % 10;
  const form = mod100 >= 11 && mod100 <= 14 ? noun[2] : mod10 === 1 ? noun[0] : mod10 >= 2 && mod10 <= 4 ? noun[1] : noun[2];
  return `${n} ${form}`;
}

export const ROLE_OPTIONS: ReadonlyArray<readonly [string, string]> = [
  ['novice', 'Новички'],
  ['member', 'Участники'],
  ['moderator', 'Модераторы'],
  ['admin', 'Админы'],
];

export const roleOptionLabel = (role: string) => ROLE_OPTIONS.find(([r]) => r === role)?.[1] ?? role;

export interface AccessChoice {
  mode: 'create' | 'edit';
  elementType: string;
  name: string;
  accessRoles: string[];
  accessUserIds: string[];
  limit: { value: number | null; valid: boolean };
}

/** The first failing check of the access window, in its order, or null. */
export function accessFormError(f: AccessChoice): string | null {
  if (f.mode === 'edit' && f.name.trim() === '') return 'У комнаты должно быть название.';
  if (f.elementType !== 'external_bridge' && f.accessRoles.length === 0 && f.accessUserIds.length === 0) return 'Нужно выбрать хотя бы одну роль или хотя бы одного пользователя.';
  if (LIMIT_TYPES.has(f.elementType) && !f.limit.valid) return 'Лимит участников должен быть ♾️ или числом от 2 до 999.';
  return null;
}

export interface SettingsBodyInput {
  name: string;
  elementType: string;
  limit: number | null;
  accessRoles: string[];
  accessUserIds: string[];
  responsibleUserIds: string[];
  rules: unknown;
  afk: boolean;
  transport: 'p2p' | 'sfu';
  startPage: boolean;
  startPageOffered: boolean;
}

/** PUT /api/elements/:id/settings from the access window. */
export function settingsBody(f: SettingsBodyInput): Record<string, unknown> {
  const bridge = f.elementType === 'external_bridge';
  const body: Record<string, unknown> = {
    name: f.name.trim(),
    max_users: LIMIT_TYPES.has(f.elementType) ? f.limit : null,
    access_roles: bridge ? [] : f.accessRoles,
    access_user_ids: bridge ? [] : f.accessUserIds,
    responsible_user_ids: f.responsibleUserIds,
    room_rules: f.rules,
  };
  if (f.elementType === 'text_chat') body.afk_room_enabled = f.afk;
  if (f.elementType === 'voice_chat') body.voice_transport = f.transport;
  if (f.startPageOffered && f.startPage) body.is_start_page = true;
  return body;
}

export interface ElementTypeTab {
  label: string;
  type: string;
  afk?: boolean;
  ownerOnly?: boolean;
}

export const ELEMENT_TABS: readonly ElementTypeTab[] = [
  { label: '💬 Текстовый чат', type: 'text_chat' },
  { label: '💤 АФК', type: 'text_chat', afk: true },
  { label: '🎤 Голосовая связь', type: 'voice_chat' },
  { label: '☕ Комната отдыха', type: 'isolation_voice' },
  { label: '📖 Гайды', type: 'guide' },
  { label: '📄 Текст', type: 'text_element' },
  { label: '🌐 Мост', type: 'external_bridge', ownerOnly: true },
];

export function typeCard(type: string, afk: boolean, transport: 'p2p' | 'sfu'): { icon: string; title: string; hint: string } {
  if (type === 'text_chat' && afk) return { icon: '💤', title: 'АФК', hint: 'АФК-комната работает как обычный текстовый чат, но при входе ставит микрофон и вывод звука в 0%.' };
  switch (type) {
    case 'text_chat':
      return { icon: '💬', title: 'Текстовый чат', hint: 'Обычный текстовый чат без дополнительных параметров для этого этапа.' };
    case 'voice_chat':
      return {
        icon: '🎤',
        title: 'Голосовая связь',
        hint: transport === 'sfu' ? 'Обычная голосовая комната через серверный голосовой транспорт.' : 'Обычная голосовая комната через P2P-соединения участников.',
      };
    case 'isolation_voice':
      return { icon: '☕', title: 'Комната отдыха', hint: 'Комната отдыха работает как голосовая комната, но без трансляций в другие комнаты.' };
    case 'guide':
      return { icon: '📖', title: 'Гайды', hint: 'Будет создана guide-комната, которая откроется во встроенном document-view.' };
    case 'text_element':
      return { icon: '📄', title: 'Текст', hint: 'Будет создан текстовый документ-элемент с обычным встроенным room-view.' };
    default:
      return { icon: '🌐', title: 'Мост', hint: 'Настройте стартовую ссылку и политику моста только в этой вкладке.' };
  }
}

/**
 * The metadata_json text of a new element (the service keeps the field as JSON text), null for
 * none, or undefined when a bridge's metadata cannot be built.
 */
export function newElementMetadata(type: string, afk: boolean, transport: 'p2p' | 'sfu', bridge: () => string | null): string | null | undefined {
  if (type === 'external_bridge') return bridge() ?? undefined;
  if (type === 'text_chat' && afk) return JSON.stringify({ afk_room: { schema: 1, enabled: true } });
  if (type === 'voice_chat' && transport === 'sfu') return JSON.stringify({ voice_transport: 'sfu' });
  return null;
}

/** The checks of "Создать" in the add element window, in their order: the alert, or null. */
export function addElementError(f: { folderId: number | null; name: string; type: string; accessRoles: string[]; accessUserIds: string[] }): string | null {
  if (f.folderId === null) return 'Сначала выберите папку для нового элемента.';
  if (f.name.trim() === '') return f.type === 'external_bridge' ? 'Введите название элемента.' : 'Введите название комнаты.';
  if (f.type !== 'external_bridge' && f.accessRoles.length === 0 && f.accessUserIds.length === 0) {
    return 'Для обычной комнаты сначала настройте доступ: выберите хотя бы одну роль или хотя бы одного пользователя.';
  }
  return null;
}
