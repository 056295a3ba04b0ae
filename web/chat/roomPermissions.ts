// What the member may do with elements, folders and other members. "Owner" is the role
// "super-admin"; the levels are those of the role ladder.
import { roleRank } from '$shell/roles';
import { voiceRoomTransport } from '$voice/room/memberState';

export interface ElementRights {
  id?: number;
  element_type?: string;
  is_active?: boolean;
  can_enter?: boolean;
  can_delete_element?: boolean;
  can_manage_access?: boolean;
  can_manage_room?: boolean;
  can_delete_messages?: boolean;
  is_afk_room?: boolean;
  metadata_json?: unknown;
}

export interface FolderRights {
  is_system_ip0?: boolean;
}

const owner = (role: unknown) => role === 'super-admin';

export const HISTORY_TYPES: ReadonlySet<string> = new Set(['text_chat', 'voice_chat', 'isolation_voice']);
export const LIMIT_TYPES = HISTORY_TYPES;
export const VOICE_TYPES: ReadonlySet<string> = new Set(['voice_chat', 'isolation_voice']);
export const PRESENCE_TYPES: ReadonlySet<string> = new Set(['text_chat', 'voice_chat', 'isolation_voice', 'external_bridge', 'guide', 'text_element']);
const MOVE_TARGET_TYPES: ReadonlySet<string> = new Set(['text_chat', 'voice_chat', 'isolation_voice', 'external_bridge']);

export const mayEnterElement = (e: ElementRights | null | undefined) => !!e && e.can_enter !== false;
export const mayDeleteElement = (e: ElementRights, role: unknown) => owner(role) || e.can_delete_element === true;
export const mayManageElementAccess = (e: ElementRights, role: unknown) => owner(role) || e.can_manage_access === true;
export const mayCreateElementsIn = (folder: FolderRights, role: unknown) => (folder.is_system_ip0 ? owner(role) : roleRank(role) >= 3);
/** Folders, the environment settings, dragging elements between folders and bridges. */
export const mayManageWorkspace = (role: unknown) => owner(role);
export const mayEditInfoBanner = (current: ElementRights | null | undefined, role: unknown) => owner(role) || current?.can_manage_room === true;
export const kindNeedsAccessList = (elementType: string) => elementType !== 'external_bridge';
export const mayMakeStartPage = (folder: FolderRights, e: ElementRights, role: unknown) =>
  owner(role) && folder.is_system_ip0 === true && (e.element_type === 'text_chat' || e.element_type === 'voice_chat');
export const mayUseBroadcastNotices = (role: unknown) => roleRank(role) >= 3;
export const mayManageNoticePresets = (role: unknown) => roleRank(role) >= 4;
export const mayReceiveMovedMember = (e: ElementRights) => MOVE_TARGET_TYPES.has(e.element_type ?? '');
export const isPresenceKind = (e: ElementRights) => PRESENCE_TYPES.has(e.element_type ?? '');

/** Someone else with a user id whose level is not above one's own. */
export function mayActOnMember(member: { user_id?: unknown; role?: unknown }, ownUserId: string, ownRole: unknown): boolean {
  const id = member.user_id === undefined || member.user_id === null ? '' : String(member.user_id).trim();
  return id !== '' && id !== ownUserId && roleRank(ownRole) >= roleRank(member.role);
}

function metadataObject(raw: unknown): Record<string, unknown> | null {
  let value = raw;
  if (typeof raw === 'string') {
    try {
      value = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function isAfkRoom(e: ElementRights | null | undefined): boolean {
  if (!e || e.element_type !== 'text_chat') return false;
  if (e.is_afk_room === true) return true;
  const afk = metadataObject(e.metadata_json)?.afk_room;
  return !!afk && typeof afk === 'object' && !!(afk as Record<string, unknown>).enabled;
}

/** The voice rooms' own transport rule (an empty own value falls back to the metadata). */
export function voiceTransportOf(e: ElementRights & { voice_transport?: unknown }): 'p2p' | 'sfu' {
  return voiceRoomTransport({ id: 0, ...e });
}
