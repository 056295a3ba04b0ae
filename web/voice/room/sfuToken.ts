// The SFU token request: the service's answer read and checked, every step in the log with the
// page's context, and the error an SFU failure carries to the session.
import { summarizeError } from './diagnostics';

export const SFU_UNAVAILABLE = 'Серверная голосовая связь сейчас недоступна. Устраните проблему на сервере или переключите комнату на P2P.';
export const SFU_MALFORMED = 'Серверная голосовая связь вернула неполные данные подключения.';

export class VoiceRoomSfuError extends Error {
  constructor(message: string, public status = 0, public code = 'voice_sfu_error') {
    super(message);
    this.name = 'VoiceRoomSfuError';
  }
}

export interface VoiceSfuTokenResponse {
  server_url: string;
  token: string;
  room_name: string;
  participant_identity: string;
  ttl_seconds: number;
  issued_at: string;
}

export type Diag = (level: 'info' | 'warn', event: string, data: Record<string, unknown>) => void;

export function pageContext(): Record<string, unknown> {
  const loc = typeof location !== 'undefined' ? location : null;
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  return { pageUrl: loc?.href ?? '', pageHost: loc?.host ?? '', online: nav?.onLine ?? true, userAgent: nav?.userAgent ?? '' };
}

const LOOPBACK = new Set(['localhost', '127.0.0.1', '::1', '[::1]']);

export function sfuEndpointSummary(rawUrl: string, apiUrl?: string): Record<string, unknown> {
  const parse = (u: string | undefined) => {
    try {
      return u ? new URL(u) : null;
    } catch {
      return null;
    }
  };
  const u = parse(rawUrl);
  const a = parse(apiUrl);
  const isLoopback = Boolean(u && LOOPBACK.has(u.hostname.trim().toLowerCase()));
  const apiIsLoopback = Boolean(a && LOOPBACK.has(a.hostname.trim().toLowerCase()));
  return {
    rawUrl,
    protocol: u?.protocol ?? '',
    host: u?.host ?? '',
    hostname: u?.hostname ?? '',
    port: u?.port ?? '',
    isLoopback,
    apiUrl: apiUrl ?? '',
    apiHost: a?.host ?? '',
    apiHostname: a?.hostname ?? '',
    apiPort: a?.port ?? '',
    apiIsLoopback,
    sameHostAsApi: Boolean(u && a && u.hostname === a.hostname),
    loopbackForRemoteApi: isLoopback && Boolean(a) && !apiIsLoopback,
  };
}

export async function requestSfuToken(apiUrl: string, token: string, elementId: number, diag?: Diag, f: typeof fetch = fetch, log: Pick<Console, 'info' | 'warn'> = console): Promise<VoiceSfuTokenResponse> {
  const endpoint = `${apiUrl.replace(/\/+$/, '')}/api/voice/sfu/token`;
  const line = (level: 'info' | 'warn', event: string, data: Record<string, unknown>) => {
    (level === 'warn' ? log.warn : log.info).call(log, `[voice-room-sfu] ${event}`, data);
    diag?.(level, event, data);
  };
  const started = Date.now();
  line('info', 'token request http', { elementId, endpoint, ...pageContext() });
  let res: Response;
  try {
    res = await f(endpoint, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ element_id: elementId }) });
  } catch (error) {
    line('warn', 'token request network failure', { elementId, endpoint, elapsedMs: Date.now() - started, error: summarizeError(error), ...pageContext() });
    throw error;
  }
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  const elapsedMs = Date.now() - started;
  if (res.status < 200 || res.status > 299) {
    const obj = body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
    const message = typeof obj.message === 'string' ? obj.message : SFU_UNAVAILABLE;
    const code = typeof obj.code === 'string' ? obj.code : 'voice_sfu_token_failed';
    line('warn', 'token request rejected', { elementId, endpoint, status: res.status, code, elapsedMs, response: obj, ...pageContext() });
    throw new VoiceRoomSfuError(message, res.status, code);
  }
  const b = (body ?? {}) as Record<string, unknown>;
  if (!['server_url', 'token', 'room_name', 'participant_identity'].every((k) => typeof b[k] === 'string')) {
    throw new VoiceRoomSfuError(SFU_MALFORMED, res.status, 'voice_sfu_token_malformed');
  }
  const answer: VoiceSfuTokenResponse = {
    server_url: b.server_url as string,
    token: b.token as string,
    room_name: b.room_name as string,
    participant_identity: b.participant_identity as string,
    ttl_seconds: typeof b.ttl_seconds === 'number' ? b.ttl_seconds : 0,
    issued_at: typeof b.issued_at === 'string' ? b.issued_at : '',
  };
  const livekitEndpoint = sfuEndpointSummary(answer.server_url, apiUrl);
  line('info', 'token response', {
    elementId,
    endpoint,
    status: res.status,
    elapsedMs,
    roomName: answer.room_name,
    participantIdentity: answer.participant_identity,
    ttlSeconds: answer.ttl_seconds,
    issuedAt: answer.issued_at,
    livekitEndpoint,
    ...pageContext(),
  });
  if (livekitEndpoint.loopbackForRemoteApi) {
    line('warn', 'suspicious LiveKit URL for another PC', { elementId, reason: 'Corvane API is remote, but LiveKit URL points to localhost on this client', livekitEndpoint });
  }
  return answer;
}
