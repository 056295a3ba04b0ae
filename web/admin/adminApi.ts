// The administration panel's request module: the session snapshot, headers, the time-out and
// error-text conventions, service-given addresses, the user requests several tabs share and the
// interface picture previews.
import { getApiUrl } from '$shell/serverOrigin';
import { apiPath, fetchWithTimeout, isOk, requestErrorText } from '$shell/rest';
import { noteRefusedToken } from '$shell/sessionEnd';
import { readText } from '$shell/storage';
import { shellEvents } from '$shell/shellEvents';
import { clearUiAssetPreview, setUiAssetPreview } from '$shell/uiAssets';
import { normalizeAdminUser, type AdminUser } from './adminRoles';

export { fetchWithTimeout };

export const ADMIN_TIMEOUT_MS = 6000;
export const JUMP_TO_MESSAGE_EVENT = 'cv:chat-admin:jump-to-message';

export interface AdminSession {
  apiUrl: string;
  token: string;
  role: string;
  userId: string;
  username: string;
}

export function adminSession(): AdminSession {
  return {
    apiUrl: getApiUrl(),
    token: readText('token'),
    role: readText('role') || 'novice',
    userId: readText('user_id'),
    username: readText('username'),
  };
}

export function authHeader(token: string): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

/** "label (status): body", without the colon part for an empty body. */
export function describeRequestError(answer: { status: number }, label: string, body: string): string {
  return requestErrorText(label, answer.status, body);
}

async function bodyText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return '';
  }
}

/**
 * Throws the described error of a failed answer. A 401 also ends the session (for `token`, the
 * request's own, when the caller knows it; else for the stored one).
 */
export async function ensureOk(res: Response, label: string, token?: string): Promise<Response> {
  if (isOk(res.status)) return res;
  noteRefusedToken(res.status, token);
  throw new Error(describeRequestError(res, label, await bodyText(res)));
}

export async function fetchAdminJson(url: string, token: string, init: RequestInit = {}, timeoutMs = ADMIN_TIMEOUT_MS): Promise<unknown> {
  const headers = { ...(init.headers as Record<string, string> | undefined), ...authHeader(token) };
  const res = await fetchWithTimeout(url, { ...init, headers }, timeoutMs);
  await ensureOk(res, 'Не удалось загрузить данные', token);
  return res.json();
}

/** A service-given file address made absolute: schemes stay, paths join the origin. */
export function resolveServiceUrl(origin: string, path: string): string {
  const value = (path ?? '').trim();
  if (value === '') return '';
  if (/^[a-z][a-z0-9+.-]*:/i.test(value)) return value;
  const base = origin.replace(/\/+$/, '');
  return value.startsWith('/') ? base + value : `${base}/${value}`;
}

/** A record id inserted into a path, percent-encoded. */
export const idPath = (id: unknown): string => encodeURIComponent(String(id ?? ''));

const userPath = (apiUrl: string, id: string, suffix: string) => apiPath(apiUrl, `/api/admin/users/${idPath(id)}${suffix}`);

function jsonInit(method: string, token: string, body?: unknown): RequestInit {
  const headers: Record<string, string> = { ...authHeader(token) };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  return { method, headers, body: body === undefined ? undefined : JSON.stringify(body) };
}

const bearerOf = (init: RequestInit): string => (new Headers(init.headers).get('Authorization') ?? '').replace(/^Bearer /, '');

async function send(url: string, init: RequestInit, label: string): Promise<Response> {
  return ensureOk(await fetchWithTimeout(url, init, ADMIN_TIMEOUT_MS), label, bearerOf(init));
}

/** A request whose answer is not read: its body is drained so the request ends cleanly. */
async function sendOnly(url: string, init: RequestInit, label: string): Promise<void> {
  const res = await send(url, init, label);
  await bodyText(res);
}

export async function listAdminUsers(apiUrl: string, token: string): Promise<AdminUser[]> {
  const res = await send(apiPath(apiUrl, '/api/admin/users'), jsonInit('GET', token), 'Не удалось загрузить пользователей');
  const text = (await bodyText(res)).trim();
  if (text === '') return [];
  const value = JSON.parse(text) as unknown;
  if (!Array.isArray(value)) return [];
  return value.map(normalizeAdminUser).filter((u): u is AdminUser => u !== null);
}

export async function setUserRole(apiUrl: string, token: string, id: string, role: string): Promise<void> {
  await sendOnly(userPath(apiUrl, id, '/role'), jsonInit('POST', token, { role }), 'Не удалось изменить роль');
}

/** Both names at once, each only when given; the first failure (real name first) is thrown. */
export async function saveUserNames(apiUrl: string, token: string, id: string, realName: string | null, gameNickname: string | null): Promise<void> {
  const label = 'Не удалось сохранить профиль';
  const requests: Array<Promise<Response>> = [];
  if (realName !== null) requests.push(fetch(userPath(apiUrl, id, '/real-name'), jsonInit('POST', token, { real_name: realName })));
  if (gameNickname !== null) requests.push(fetch(userPath(apiUrl, id, '/nickname'), jsonInit('POST', token, { game_nickname: gameNickname })));
  const answers = await Promise.all(requests);
  for (const res of answers) await ensureOk(res, label);
  await Promise.all(answers.map(bodyText));
}

export async function setUserGender(apiUrl: string, token: string, id: string, gender: string): Promise<void> {
  await sendOnly(userPath(apiUrl, id, '/gender'), jsonInit('POST', token, { gender }), 'Не удалось изменить пол');
}

export async function setUserEmail(apiUrl: string, token: string, id: string, email: string): Promise<void> {
  await sendOnly(userPath(apiUrl, id, '/email'), jsonInit('POST', token, { email }), 'Не удалось изменить почту');
}

export type WakeAlarmAction = '6h' | '12h' | '24h' | 'permanent' | 'clear';

export async function setWakeAlarmBlock(apiUrl: string, token: string, id: string, action: WakeAlarmAction): Promise<void> {
  await sendOnly(userPath(apiUrl, id, '/wake-alarm-block'), jsonInit('PUT', token, { action }), 'Не удалось обновить запрет будильника');
}

export interface UserDeleteDependency {
  id: string;
  label: string;
  count: number;
  previews: Array<{ title: string; description?: string }>;
  actions: string[];
  recommended_action?: string;
}

export interface UserDeletePlan {
  user: { id: string };
  dependencies: UserDeleteDependency[];
}

export interface UserDeleteResult {
  deleted: boolean;
  plan?: UserDeletePlan;
}

export function normalizeDeletePlan(raw: unknown): UserDeletePlan | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const r = raw as { user?: { id?: unknown }; dependencies?: unknown };
  const deps = Array.isArray(r.dependencies) ? r.dependencies : [];
  return {
    user: { id: String(r.user?.id ?? '') },
    dependencies: deps
      .filter((d): d is Record<string, unknown> => !!d && typeof d === 'object')
      .map((d) => ({
        id: String(d.id ?? ''),
        label: String(d.label ?? ''),
        count: Number(d.count) || 0,
        previews: Array.isArray(d.previews)
          ? d.previews.filter((p) => p && typeof p === 'object').map((p) => ({ title: String(p.title ?? ''), description: p.description ? String(p.description) : undefined }))
          : [],
        actions: Array.isArray(d.actions) ? d.actions.map(String) : [],
        recommended_action: typeof d.recommended_action === 'string' ? d.recommended_action : undefined,
      })),
  };
}

export async function getUserDeletePlan(apiUrl: string, token: string, id: string): Promise<UserDeletePlan> {
  const res = await send(userPath(apiUrl, id, '/delete-plan'), jsonInit('GET', token), 'Не удалось проверить связи пользователя');
  return normalizeDeletePlan(await res.json()) ?? { user: { id }, dependencies: [] };
}

export async function deleteUser(
  apiUrl: string,
  token: string,
  id: string,
  resolutions: Array<{ dependency_id: string; action: string }>,
): Promise<UserDeleteResult> {
  const res = await send(userPath(apiUrl, id, '/delete'), jsonInit('POST', token, { resolutions }), 'Не удалось удалить пользователя');
  const body = (await res.json()) as { deleted?: unknown; plan?: unknown };
  return { deleted: body?.deleted === true, plan: normalizeDeletePlan(body?.plan) };
}

/** Never throws: true on success, false (and the cause on the console) otherwise. */
export async function setUserCustomTitle(id: string, title: string): Promise<boolean> {
  const { apiUrl, token } = adminSession();
  try {
    await sendOnly(userPath(apiUrl, id, '/custom-title'), jsonInit('PUT', token, { custom_title: title }), 'Не удалось сохранить позывной');
    return true;
  } catch (error) {
    console.error('Failed to set user custom title:', error);
    return false;
  }
}

export async function removeUserCustomTitle(id: string): Promise<boolean> {
  const { apiUrl, token } = adminSession();
  try {
    await sendOnly(userPath(apiUrl, id, '/custom-title'), jsonInit('DELETE', token), 'Не удалось удалить позывной');
    return true;
  } catch (error) {
    console.error('Failed to remove user custom title:', error);
    return false;
  }
}

const RU_DATE_TIME: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' };

/** DD.MM.YYYY, HH:MM in the Russian form; "Не указано" for nothing; unparsable text unchanged. */
export function formatDateTime(value: string | null | undefined): string {
  if (!value) return 'Не указано';
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleString('ru-RU', RU_DATE_TIME);
}

/** HH:MM:SS; "--:--" for nothing; unparsable text unchanged. */
export function formatClockTime(value: string | null | undefined): string {
  if (!value) return '--:--';
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** The error text a tab shows: the failure's message, else its own sentence. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}

// ---- interface picture previews, shown here and on the main window's real buttons ----

export const UI_ASSET_PREVIEW_EVENT = 'cv:ui-assets:preview';
export const UI_ASSET_PREVIEW_CLEAR_EVENT = 'cv:ui-assets:preview-clear';

type Emit = (label: string, event: string, payload: unknown) => Promise<void>;
const emitShell: Emit = (label, event, payload) => shellEvents.emitTo(label, event, payload);

/** The preview here at once; the main window gets it as an event (a failure only warns). */
export async function broadcastUiAssetPreview(slotId: string, source: string, label: string, emit: Emit = emitShell): Promise<void> {
  setUiAssetPreview(slotId, source, label);
  try {
    await emit('main', UI_ASSET_PREVIEW_EVENT, { slotId, source, label });
  } catch (error) {
    console.warn('[ui-assets] Failed to broadcast preview to main window:', error);
  }
}

/** Clears one slot's preview, or every slot's without a slot id, here and in the main window. */
export async function clearUiAssetPreviewEverywhere(slotId?: string, emit: Emit = emitShell): Promise<void> {
  clearUiAssetPreview(slotId);
  try {
    await emit('main', UI_ASSET_PREVIEW_CLEAR_EVENT, slotId ? { slotId } : {});
  } catch (error) {
    console.warn('[ui-assets] Failed to clear preview in main window:', error);
  }
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error ?? new Error('Не удалось прочитать файл.'));
    reader.readAsDataURL(file);
  });
}
