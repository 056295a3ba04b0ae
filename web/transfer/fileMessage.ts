// File messages: the torrent metadata a message carries, whether its receivers may use the
// service's copies, the peer addresses of the service's list, and the create request.
import type { ChatMessage } from '$chat/chatMessage';
import { apiPath, jsonHeaders } from '$shell/rest';

export type FileMessageLike = Partial<ChatMessage> & Record<string, unknown>;

export interface TorrentMeta {
  source: 'codex-p2p-only';
  transfer_mode: 'p2p_only';
  storage_mode: 'p2p_only';
  server_payloads: false;
  p2p_proto: 'bittorrent-v1';
  p2p_ready: true;
  p2p_info_hash: string;
  p2p_magnet: string;
  p2p_torrent_b64: string;
}

export interface TorrentMetadataResult {
  info_hash: string;
  magnet: string;
  torrent_base64: string;
}

export function buildTorrentMeta(m: TorrentMetadataResult): TorrentMeta {
  return {
    source: 'codex-p2p-only',
    transfer_mode: 'p2p_only',
    storage_mode: 'p2p_only',
    server_payloads: false,
    p2p_proto: 'bittorrent-v1',
    p2p_ready: true,
    p2p_info_hash: m.info_hash,
    p2p_magnet: m.magnet,
    p2p_torrent_b64: m.torrent_base64,
  };
}

/** A positive finite number read from a number or numeric text, else null. */
export function positiveNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function isFileMessage(m: FileMessageLike | null | undefined): boolean {
  return positiveNumber(m?.file_message_id) !== null;
}

export function parseTorrentMeta(m: FileMessageLike | null | undefined, log: Pick<Console, 'warn'> = console): Record<string, unknown> | null {
  const raw = m?.file_torrent_meta_json;
  if (typeof raw !== 'string' || raw.trim() === '') return null;
  try {
    const value = JSON.parse(raw);
    return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : null;
  } catch (error) {
    log.warn('⚠️ Не удалось распарсить file_torrent_meta_json:', error);
    return null;
  }
}

export interface TorrentOfMessage {
  torrentBase64: string;
  infoHash: string | null;
}

export function torrentOfFileMessage(m: FileMessageLike | null | undefined): TorrentOfMessage | null {
  const meta = parseTorrentMeta(m);
  if (!meta || meta.p2p_ready !== true) return null;
  const b64 = typeof meta.p2p_torrent_b64 === 'string' ? meta.p2p_torrent_b64.trim() : '';
  if (b64 === '') return null;
  const hash = typeof meta.p2p_info_hash === 'string' ? meta.p2p_info_hash.trim() : '';
  return { torrentBase64: b64, infoHash: hash === '' ? null : hash };
}

export function serverCopiesAllowed(m: FileMessageLike | null | undefined): boolean {
  const meta = parseTorrentMeta(m);
  if (!meta) return true;
  return !(meta.transfer_mode === 'p2p_only' || meta.server_payloads === false || meta.storage_mode === 'p2p_only');
}

/** "host:port" or "[v6]:port", or null for anything that is not a usable address. */
export function normalizePeerAddress(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  let host: string;
  let port: string;
  if (text.startsWith('[')) {
    const at = text.lastIndexOf(']:');
    if (at < 2) return null;
    host = text.slice(1, at).trim();
    port = text.slice(at + 2).trim();
  } else {
    const at = text.lastIndexOf(':');
    if (at <= 0) return null;
    host = text.slice(0, at).trim();
    port = text.slice(at + 1).trim();
  }
  if (!/^\d+$/.test(port)) return null;
  const n = Number(port);
  if (n < 1 || n > 65535 || host === '') return null;
  return host.includes(':') ? `[${host}]:${n}` : `${host}:${n}`;
}

export interface FileMessageCreateRequest {
  element_id: number;
  file_name: string;
  file_ext: string | null;
  file_size_bytes: number;
  info_hash: string;
  torrent_meta_json: Record<string, unknown>;
  content: string;
  reply_to_message_id: number | null;
  reply_preview_content: string | null;
  reply_preview_username: string | null;
  reply_preview_html: string | null;
  link_preview_json: unknown;
  embed_payload_json: unknown;
  override_room_rules: boolean;
}

export type CreateAnswer =
  | { ok: true; fileMessageId: number; chatMessageId: number | null }
  | { ok: true; fileMessageId: null; chatMessageId: null }
  | { ok: false };

export async function createFileMessage(
  apiUrl: string,
  token: string,
  body: FileMessageCreateRequest,
  f: typeof fetch = fetch,
  log: Pick<Console, 'error'> = console,
): Promise<CreateAnswer> {
  let res: Response;
  let text = '';
  try {
    res = await f(apiPath(apiUrl, '/api/chat/file-message/create'), { method: 'POST', headers: jsonHeaders(token), body: JSON.stringify(body) });
    text = await res.text().catch(() => '');
  } catch (error) {
    log.error('❌ Ошибка отправки файловой карточки:', error);
    return { ok: false };
  }
  if (!res.ok) {
    log.error('❌ Ошибка создания файлового сообщения:', res.status, text);
    return { ok: false };
  }
  let answer: Record<string, unknown> | null = null;
  try {
    answer = JSON.parse(text);
  } catch {
    answer = null;
  }
  const id = answer ? positiveNumber(answer.file_message_id) : null;
  if (id === null) return { ok: true, fileMessageId: null, chatMessageId: null };
  return { ok: true, fileMessageId: id, chatMessageId: positiveNumber(answer?.chat_message_id) };
}
