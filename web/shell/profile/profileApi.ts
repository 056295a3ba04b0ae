// Requests that read and change profiles.
import { apiPath, authHeaders, isOk, jsonHeaders, requestErrorText } from '../rest';
import { getApiUrl } from '../serverOrigin';
import { readText } from '../storage';
import { mergeProfile, type UserProfile } from './userProfile';

export type PassportProfileUpdate = Pick<
  UserProfile,
  'real_name' | 'game_nickname' | 'birth_day' | 'birth_month' | 'birth_year' | 'birth_place_text' | 'birth_timezone_iana' | 'birth_timezone_label'
>;

export type AdditionalInfoUpdate = Pick<
  UserProfile,
  'about_text' | 'link_vk' | 'link_telegram' | 'link_steam' | 'contact_email' | 'contact_phone'
>;

export async function profileRequestError(title: string, res: Response): Promise<Error> {
  let body = '';
  try {
    body = await res.text();
  } catch {
    body = '';
  }
  return new Error(requestErrorText(title, res.status, body));
}

async function expectOk(res: Response, title: string): Promise<Response> {
  if (!isOk(res.status)) throw await profileRequestError(title, res);
  return res;
}

export async function fetchOwnProfile(origin: string, token: string): Promise<UserProfile> {
  const res = await fetch(apiPath(origin, '/api/auth/profile'), { headers: authHeaders(token) });
  await expectOk(res, 'Не удалось загрузить профиль');
  return mergeProfile(await res.json());
}

export async function fetchPublicProfile(origin: string, username: string): Promise<UserProfile> {
  const res = await fetch(apiPath(origin, `/api/users/${encodeURIComponent(username)}`));
  if (!isOk(res.status)) {
    throw await profileRequestError(res.status === 404 ? 'Пользователь не найден' : 'Ошибка загрузки профиля', res);
  }
  return mergeProfile(await res.json());
}

async function postJson(origin: string, token: string, path: string, body: unknown, title: string): Promise<void> {
  const res = await fetch(apiPath(origin, path), { method: 'POST', headers: jsonHeaders(token), body: JSON.stringify(body) });
  await expectOk(res, title);
}

export const savePassportProfile = (origin: string, token: string, update: PassportProfileUpdate) =>
  postJson(origin, token, '/api/auth/profile/passport', update, 'Сохранение не удалось');

export const saveAdditionalInfo = (origin: string, token: string, update: AdditionalInfoUpdate) =>
  postJson(origin, token, '/api/auth/profile/additional-info', update, 'Сохранение не удалось');

export const startEmailChange = (origin: string, token: string, newEmail: string) =>
  postJson(origin, token, '/api/auth/profile/email-change/start', { new_email: newEmail }, 'Не удалось отправить код подтверждения');

export const confirmEmailChange = (origin: string, token: string, newEmail: string, code: string) =>
  postJson(origin, token, '/api/auth/profile/email-change/confirm', { new_email: newEmail, code }, 'Не удалось подтвердить новую почту');

export async function uploadProfileAvatar(origin: string, token: string, file: Blob): Promise<void> {
  const res = await fetch(apiPath(origin, '/api/auth/profile/avatar'), {
    method: 'POST',
    headers: { ...authHeaders(token), 'Content-Type': file.type || 'application/octet-stream' },
    body: file,
  });
  await expectOk(res, 'Загрузка аватарки не удалась');
}

export const profileApiOrigin = () => getApiUrl();
export const readStoredToken = () => readText('token');
export const readStoredRole = () => readText('role') || 'novice';
