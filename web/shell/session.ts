// The signed-in session in shared storage, and the snapshot the main window hands over.
import { TOKEN_ORIGIN_KEY, applyServerFields, currentEndpoint, getApiUrl, normalizeOrigin, originFromHostPort } from './serverOrigin';
import { readText, removeKey, writeKey } from './storage';

export const SESSION_KEYS = ['token', 'username', 'user_id', 'role', 'realName', 'gameNickname', 'custom_title'] as const;
export const AUTO_LOGIN_KEY = 'auto_login_enabled';

export interface ClientSession {
  token: string;
  role: string;
  user_id: string;
  username: string;
  realName: string;
  gameNickname: string;
  server_ip: string;
  server_port: string;
  server_base_url: string;
  server_profile: string;
}

/** The chat page's live values; each falls back to its storage key. */
export interface LiveSessionValues {
  token?: string;
  role?: string;
  userId?: string;
  username?: string;
  realName?: string;
  gameNickname?: string;
  /** The origin the page took from getApiUrl at its mount. */
  origin?: string;
}

function pickText(live: string | undefined, key: string, fallback: string): string {
  if (typeof live === 'string' && live !== '') return live;
  const stored = readText(key, '');
  return stored !== '' ? stored : fallback;
}

export function buildClientSession(live: LiveSessionValues = {}): ClientSession {
  const endpoint = currentEndpoint();
  return {
    token: pickText(live.token, 'token', ''),
    role: pickText(live.role, 'role', 'novice'),
    user_id: pickText(live.userId, 'user_id', ''),
    username: pickText(live.username, 'username', ''),
    realName: pickText(live.realName, 'realName', ''),
    gameNickname: pickText(live.gameNickname, 'gameNickname', ''),
    server_ip: endpoint.host,
    server_port: endpoint.port,
    server_base_url: live.origin || endpoint.apiUrl,
    server_profile: endpoint.profile,
  };
}

function asText(value: unknown, fallback = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return fallback;
}

/** The origin of a received session: its base URL, else its host and port. */
export function sessionOrigin(session: Partial<Record<keyof ClientSession, unknown>>): string {
  return (
    normalizeOrigin(session.server_base_url ?? '') ??
    originFromHostPort(asText(session.server_ip) || 'localhost', asText(session.server_port) || '3000')
  );
}

/**
 * A secondary window stores a received session, then its server settings. The main window's
 * token was issued by the origin it hands over, so that origin is stored as the token's.
 */
export function applyClientSession(session: Partial<Record<keyof ClientSession, unknown>>): void {
  writeKey(TOKEN_ORIGIN_KEY, sessionOrigin(session));
  writeKey('token', asText(session.token));
  writeKey('user_id', asText(session.user_id));
  writeKey('username', asText(session.username));
  writeKey('role', asText(session.role) || 'novice');
  writeKey('realName', asText(session.realName));
  writeKey('gameNickname', asText(session.gameNickname));
  applyServerFields({
    server_base_url: session.server_base_url,
    server_profile: session.server_profile,
    server_ip: session.server_ip,
    server_port: session.server_port,
  });
}

/** The session a page reads from storage, with the defaults of the hand-over. */
export function storedSession(): ClientSession {
  return {
    token: readText('token'),
    role: readText('role') || 'novice',
    user_id: readText('user_id'),
    username: readText('username'),
    realName: readText('realName'),
    gameNickname: readText('gameNickname'),
    server_ip: readText('server_ip') || 'localhost',
    server_port: readText('server_port') || '3000',
    server_base_url: getApiUrl(),
    server_profile: readText('server_profile') || 'production',
  };
}

export interface ProfileAnswer {
  id?: unknown;
  username?: unknown;
  role?: unknown;
  real_name?: unknown;
  game_nickname?: unknown;
}

/** Writes the profile's members to the session keys after a successful profile load. */
export function writeProfileKeys(profile: ProfileAnswer, fallbackUsername: string): void {
  writeKey('user_id', asText(profile.id));
  writeKey('username', asText(profile.username) || fallbackUsername);
  writeKey('role', asText(profile.role) || 'novice');
  writeKey('realName', asText(profile.real_name));
  writeKey('gameNickname', asText(profile.game_nickname));
}

/**
 * Before a new sign-in loads its profile, the previous member's identity goes: a failed profile
 * load must not leave another member's id as the owner of this session's local data.
 */
export function forgetPreviousMember(): void {
  for (const key of ['user_id', 'realName', 'gameNickname', 'custom_title']) removeKey(key);
}

export function autoLoginEnabled(): boolean {
  return readText(AUTO_LOGIN_KEY) === 'true';
}
