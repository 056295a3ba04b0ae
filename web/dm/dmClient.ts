// What both halves of the direct-message client share: the records, the service's "/api/dm/"
// calls, the shell events between the windows, the socket frames and their target rules, message
// identifiers, display names, labels and time formats.
import { noteRefusedToken } from '$shell/sessionEnd';
import { apiPath, isOk, jsonHeaders } from '$shell/rest';
import { normalizeOrigin, originFromHostPort } from '$shell/serverOrigin';
import { readText } from '$shell/storage';

export interface DmUserDigest {
  user_id: string;
  username: string;
  game_nickname: string;
  real_name: string;
  role: string;
  avatar_url?: string | null;
  custom_title?: string | null;
}

export interface DmMessageItem {
  message_uuid: string;
  server_message_id?: number | null;
  local_temp_id?: string | null;
  peer_user_id: string;
  direction: 'incoming' | 'outgoing' | string;
  body: string;
  transport_kind: string;
  delivery_state: string;
  created_at: string;
  delivered_at?: string | null;
  read_at?: string | null;
}

export interface DmStatusUpdate {
  message_uuid: string;
  message_id?: number | null;
  peer_user_id: string;
  delivery_state: string;
  transport_kind?: string | null;
  delivered_at?: string | null;
  read_at?: string | null;
}

export interface DmConversationSummary {
  peer: DmUserDigest;
  preview: string;
  last_message_at: string;
  unread_count: number;
  online_hint: boolean;
  transport_label: string;
}

export interface DmConversationList {
  conversations: DmConversationSummary[];
  unread_total: number;
}

export interface DmServerBootstrapResponse {
  unread_total: number;
  conversations: DmConversationSummary[];
  pending_incoming: DmMessageItem[];
  status_updates: DmStatusUpdate[];
}

export interface DmOutboxItem {
  local_temp_id: string;
  message_uuid: string;
  peer_user_id: string;
  body: string;
  created_at: string;
  retry_count: number;
}

export interface DmRtcConfig {
  ice_servers: Array<{ urls: string | string[]; username?: string; credential?: string }>;
  ttl_seconds?: number;
}

export type PeerState = 'direct' | 'connecting' | 'server';

/**
 * A member id as comparable text: a string trimmed, a finite number as its decimal text, anything
 * else empty. Services answer ids as numbers or as text; both must name the same member.
 */
export function idText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// ---- identifiers ----

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A version 7 UUID: 48 bits of milliseconds, then 74 random bits under the version and variant. */
export function newDmMessageUuid(
  now: number = Date.now(),
  random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b),
): string {
  const r = random(new Uint8Array(10));
  const b = new Uint8Array(16);
  let ms = Math.max(0, Math.floor(now));
  for (let i = 5; i >= 0; i--) {
    b[i] = ms % 256;
    ms = Math.floor(ms / 256);
  }
  b[6] = 0x70 | (r[0] & 0x0f);
  b[7] = r[1];
  b[8] = 0x80 | (r[2] & 0x3f);
  b.set(r.subarray(3, 10), 9);
  const h = hex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The outbox key of a new message: a random UUID, else time and a random number. */
export function newDmLocalTempId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).replace(/^0\./, '')}`;
}

// ---- names and labels ----

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function buildDisplayName(user: Partial<DmUserDigest> | null | undefined): string {
  const username = trimmed(user?.username);
  const name = trimmed(user?.game_nickname) || username;
  const real = trimmed(user?.real_name);
  if (real && name) return `${real} [${name}]`;
  return real || name || username || 'Пользователь';
}

const collator = new Intl.Collator('ru', { sensitivity: 'base' });

export function compareDmUsers(a: Partial<DmUserDigest>, b: Partial<DmUserDigest>): number {
  return collator.compare(buildDisplayName(a), buildDisplayName(b));
}

const DELIVERY_LABELS: Record<string, string> = {
  queued: 'Отправляется',
  server_received: 'Отправлено',
  delivered: 'Получено',
  read: 'Прочитано',
};

export function getDeliveryLabel(message: { delivery_state?: unknown } | null | undefined): string {
  return DELIVERY_LABELS[trimmed(message?.delivery_state)] ?? 'Отправляется';
}

export function getMessageTransportLabel(message: { transport_kind?: unknown } | null | undefined): string {
  const kind = trimmed(message?.transport_kind).toLowerCase();
  if (kind === 'direct') return 'P2P';
  if (kind === 'hybrid') return 'Гибрид';
  return 'Сервер';
}

export function peerStateLabel(state: unknown): string {
  if (state === 'direct') return 'прямое соединение';
  if (state === 'connecting') return 'ожидание прямого канала';
  return 'через сервер';
}

const two = (n: number) => String(n).padStart(2, '0');

function parseTime(value: unknown): Date | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatConversationTime(value: unknown, now: Date = new Date()): string {
  const date = parseTime(value);
  if (!date) return '';
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  return today ? `${two(date.getHours())}:${two(date.getMinutes())}` : `${two(date.getDate())}.${two(date.getMonth() + 1)}`;
}

export function formatMessageTime(value: unknown): string {
  const date = parseTime(value);
  return date ? `${two(date.getHours())}:${two(date.getMinutes())}` : '';
}

export function emptyConversationSummary(peer: DmUserDigest): DmConversationSummary {
  return { peer, preview: '', last_message_at: '', unread_count: 0, online_hint: false, transport_label: 'через сервер' };
}

// ---- service origin and REST calls ----

export interface DmSessionFields {
  server_base_url?: unknown;
  server_ip?: unknown;
  server_port?: unknown;
}

export function resolveDmApiOrigin(session: DmSessionFields | null | undefined): string {
  const fromBase = normalizeOrigin(session?.server_base_url);
  if (fromBase) return fromBase;
  const host = trimmed(session?.server_ip) || readText('server_ip').trim() || 'localhost';
  const port = trimmed(session?.server_port) || readText('server_port').trim() || '3000';
  return originFromHostPort(host, port);
}

export interface DmApi {
  apiUrl: string;
  token: string;
  fetch?: typeof fetch;
}

export const DM_BOOTSTRAP_PATH = '/api/dm/bootstrap';

/** The headers of every "/api/dm/" call. */
export const dmHeaders = (token: string) => jsonHeaders(token);

async function call(api: DmApi, method: 'GET' | 'POST', path: string, failure: string, body?: unknown): Promise<Response> {
  const f = api.fetch ?? fetch;
  const init: RequestInit = { method, headers: dmHeaders(api.token) };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await f(apiPath(api.apiUrl, path), init);
  // A refused token ends the session in every window, the DM window's included.
  noteRefusedToken(res.status, api.token);
  if (!isOk(res.status)) throw new Error(`${failure} ${res.status}`);
  return res;
}

export async function fetchDmBootstrap(api: DmApi): Promise<DmServerBootstrapResponse> {
  const res = await call(api, 'GET', DM_BOOTSTRAP_PATH, 'DM bootstrap failed with status');
  return (await res.json()) as DmServerBootstrapResponse;
}

export async function fetchDmUsers(api: DmApi): Promise<DmUserDigest[]> {
  const res = await call(api, 'GET', '/api/dm/users', 'DM users failed with status');
  return (await res.json()) as DmUserDigest[];
}

/** The ICE configuration, or null when the service switched the direct channel off (204). */
export async function fetchDmRtcConfig(api: DmApi): Promise<DmRtcConfig | null> {
  const res = await call(api, 'GET', '/api/dm/rtc-config', 'DM RTC config failed with status');
  if (res.status === 204) return null;
  return (await res.json()) as DmRtcConfig;
}

export interface DmSendRequest {
  recipient_user_id: string;
  body: string;
  local_temp_id: string;
  message_uuid: string;
}

export interface DmSendAnswer {
  message_uuid: string;
  server_message_id: number | null;
  delivery_state: string;
  created_at: string;
  transport_kind: string;
}

export async function postDmSend(api: DmApi, request: DmSendRequest): Promise<DmSendAnswer> {
  const res = await call(api, 'POST', '/api/dm/send', 'DM send failed with status', request);
  const message = ((await res.json()) as { message?: Record<string, unknown> })?.message ?? {};
  return {
    message_uuid: typeof message.message_uuid === 'string' ? message.message_uuid : request.message_uuid,
    server_message_id: typeof message.server_message_id === 'number' ? message.server_message_id : null,
    delivery_state: typeof message.delivery_state === 'string' ? message.delivery_state : 'server_received',
    created_at: typeof message.created_at === 'string' ? message.created_at : '',
    transport_kind: typeof message.transport_kind === 'string' ? message.transport_kind : 'server',
  };
}

/** Tells the service this client stored the messages; sends nothing when no id or uuid is left. */
export async function postDmAckIngested(
  api: DmApi,
  ack: { message_ids?: unknown[]; message_uuids?: unknown[]; transport_kind?: string | null },
): Promise<boolean> {
  const ids = (ack.message_ids ?? []).filter((v): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0);
  const uuids = (ack.message_uuids ?? []).filter((v): v is string => typeof v === 'string' && v.trim() !== '');
  if (ids.length === 0 && uuids.length === 0) return false;
  await call(api, 'POST', '/api/dm/ack-ingested', 'DM ack failed with status', {
    message_ids: ids,
    message_uuids: uuids,
    transport_kind: ack.transport_kind ?? null,
  });
  return true;
}

export async function postDmRead(api: DmApi, peerUserId: string, messageUuids: string[]): Promise<void> {
  const res = await call(api, 'POST', '/api/dm/read', 'DM read failed with status', {
    peer_user_id: peerUserId,
    message_uuids: messageUuids,
    last_message_id: null,
  });
  await res.text();
}

// ---- shell events between the windows ----

export const DM_EVENTS = Object.freeze({
  sendRequest: 'cv:dm:send-request',
  readRequest: 'cv:dm:read-request',
  deleteRequest: 'cv:dm:delete-request',
  openPeer: 'cv:dm:open-peer',
  peerState: 'cv:dm:peer-state',
  syncUpdated: 'cv:dm:sync-updated',
  localStoreDebug: 'cv:dm:local-store-debug',
});

export type SyncReason = 'bootstrap' | 'send' | 'error' | 'incoming' | 'status' | 'read';

export interface DmSendRequestEvent {
  ownerUserId: string;
  peer: DmUserDigest;
  body: string;
  localTempId: string;
  messageUuid: string;
  createdAt: string;
}

// ---- socket frames ----

export const DM_SIGNAL_TYPES = Object.freeze(['dm_rtc_offer', 'dm_rtc_answer', 'dm_rtc_ice', 'dm_rtc_hangup']);

/** A service frame ("dm_message", "dm_message_status", "dm_summary_changed") for this member. */
export function serviceFrameIsForMember(frame: { target_user_id?: unknown }, userId: string): boolean {
  const target = idText(frame.target_user_id);
  return target === '' || target === idText(userId);
}

/** A signalling frame is for this member only when it names the member as its target. */
export function signalFrameIsForMember(frame: { target_user_id?: unknown }, userId: string): boolean {
  return idText(frame.target_user_id) === idText(userId);
}

/** The member who sent a signalling frame: sender_user_id, else peer_user_id. */
export function signalSender(frame: { sender_user_id?: unknown; peer_user_id?: unknown }): string {
  return idText(frame.sender_user_id) || idText(frame.peer_user_id);
}
