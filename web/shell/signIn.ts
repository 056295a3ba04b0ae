// Logic of the sign-in page that needs no page: requests, texts, time zone and the log.
import { apiPath, authHeaders, isOk, jsonHeaders } from './rest';
import { forgetPreviousMember, writeProfileKeys, type ProfileAnswer } from './session';
import { endSession } from './sessionEnd';
import { TOKEN_ORIGIN_KEY, normalizeOrigin } from './serverOrigin';
import { readText, writeKey } from './storage';

export const AUTO_LOGIN_TEXTS = {
  expired: 'Автовход не выполнен: сохранённая сессия устарела. Войдите вручную.',
  serverError: 'Автовход не выполнен: сервер временно не смог загрузить профиль. Войдите вручную или попробуйте позже.',
  unreachable: 'Автовход не выполнен: сервер недоступен или сеть не ответила. Войдите вручную или попробуйте позже.',
} as const;

/** The text an automatic sign-in shows for a profile status (null: no answer at all). */
export function autoLoginFailureText(status: number | null): string {
  if (status === null) return AUTO_LOGIN_TEXTS.unreachable;
  return status === 401 || status === 403 ? AUTO_LOGIN_TEXTS.expired : AUTO_LOGIN_TEXTS.serverError;
}

/** Whether an automatic sign-in answer means the stored token must go. */
export function removesStoredToken(status: number): boolean {
  return status === 401 || status === 403;
}

/** Error text of a failed sign-in or registration answer: its JSON message, else the generic one. */
export function authFailureText(bodyText: string): string {
  try {
    const parsed = JSON.parse(bodyText);
    if (parsed && typeof parsed === 'object' && typeof parsed.message === 'string' && parsed.message !== '') {
      return parsed.message;
    }
  } catch {
    /* not JSON */
  }
  return 'Ошибка аутентификации';
}

export const statusText = {
  confirm: (status: number) => `Код не подошёл или устарел (${status}).`,
  resend: (status: number) => `Повторная отправка пока недоступна (${status}).`,
  resetStart: (status: number) => `Не удалось запросить сброс пароля (${status}).`,
  resetConfirm: (status: number) => `Не удалось сменить пароль (${status}).`,
};

/** The body as a log line may show it: a JSON object without `password` or `token`. */
export function redactedJson(value: unknown, member: 'password' | 'token'): string {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const copy = { ...(value as Record<string, unknown>) };
    delete copy[member];
    return JSON.stringify(copy);
  }
  return JSON.stringify(value);
}

/** The answer text for the log: a JSON object carrying a token is shown without it. */
export function redactedAnswer(text: string): string {
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && 'token' in parsed) {
      return redactedJson(parsed, 'token');
    }
  } catch {
    /* not JSON: shown as it is */
  }
  return text;
}

export interface TimeZoneInfo {
  iana: string;
  label: string;
}

export function offsetLabel(minutesEast: number): string {
  const sign = minutesEast >= 0 ? '+' : '-';
  const abs = Math.abs(minutesEast);
  const hh = String(Math.floor(abs / 60)).padStart(2, '0');
  const mm = String(abs % 60).padStart(2, '0');
  return `UTC${sign}${hh}:${mm}`;
}

export function detectTimeZone(now: Date = new Date()): TimeZoneInfo {
  let iana = '';
  try {
    iana = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    iana = '';
  }
  const label = offsetLabel(-now.getTimezoneOffset());
  return { iana, label: iana ? `${label} • ${iana}` : label };
}

export interface RegistrationForm {
  username: string;
  password: string;
  email: string;
  realName: string;
  gameNickname: string;
  gender: '' | 'male' | 'female';
  birthDay: string;
  birthMonth: string;
  birthYear: string;
  birthPlace: string;
}

const numberOrNull = (text: string) => (String(text ?? '').trim() === '' ? null : Number(text));

export function registrationRequest(form: RegistrationForm, tz: TimeZoneInfo) {
  return {
    username: form.username,
    password: form.password,
    game_nickname: form.gameNickname,
    real_name: form.realName,
    gender: form.gender,
    birth_day: numberOrNull(form.birthDay),
    birth_month: numberOrNull(form.birthMonth),
    birth_year: numberOrNull(form.birthYear),
    birth_place_text: form.birthPlace.trim() === '' ? null : form.birthPlace.trim(),
    birth_timezone_iana: tz.iana || null,
    birth_timezone_label: tz.label || null,
    email: form.email.trim(),
  };
}

export interface AuthAnswer {
  token?: string;
  requires_email_confirmation?: boolean;
  user_id?: string | number;
  email?: string;
  duplicate_email_warning?: string;
  message?: string;
}

export interface Logger {
  info(text: string): void;
  success(text: string): void;
  error(text: string): void;
}

/** POST a JSON body without a token; answers status and text. */
export async function postJson(origin: string, path: string, body: unknown): Promise<{ status: number; statusText: string; text: string }> {
  const res = await fetch(apiPath(origin, path), { method: 'POST', headers: jsonHeaders(), body: JSON.stringify(body) });
  return { status: res.status, statusText: res.statusText, text: await res.text() };
}

/** Sends a request whose failure text is the given status text; succeeds with the parsed answer. */
export async function postExpectingOk(origin: string, path: string, body: unknown, failure: (status: number) => string): Promise<AuthAnswer> {
  const answer = await postJson(origin, path, body);
  if (!isOk(answer.status)) throw new Error(failure(answer.status));
  try {
    return answer.text ? JSON.parse(answer.text) : {};
  } catch {
    return {};
  }
}

export type ProfileLoad =
  | { kind: 'ok'; profile: ProfileAnswer }
  | { kind: 'status'; status: number }
  | { kind: 'failed'; error: unknown };

export async function loadProfile(origin: string, token: string): Promise<ProfileLoad> {
  try {
    const res = await fetch(apiPath(origin, '/api/auth/profile'), { headers: authHeaders(token) });
    if (!isOk(res.status)) return { kind: 'status', status: res.status };
    return { kind: 'ok', profile: (await res.json()) as ProfileAnswer };
  } catch (error) {
    return { kind: 'failed', error };
  }
}

/**
 * The storage part of completing a sign-in: token and login, the auto-login switch (sign-in
 * mode only), then the profile. A failed profile load gives the role "novice" and never stops
 * the sign-in; the previous member's identity is gone either way.
 */
export async function storeSignIn(
  origin: string,
  token: string,
  login: string,
  autoLogin: boolean | null,
  log: Logger,
): Promise<void> {
  const previousMember = readText('user_id');
  writeKey(TOKEN_ORIGIN_KEY, normalizeOrigin(origin) ?? origin);
  writeKey('token', token);
  writeKey('username', login);
  forgetPreviousMember();
  if (autoLogin !== null) {
    writeKey('auto_login_enabled', autoLogin ? 'true' : 'false');
    log.info(`🔁 Автовход: ${autoLogin ? 'включён' : 'выключен'}`);
  }
  log.info('💾 Токен сохранён в localStorage');
  log.info('📥 Загрузка профиля...');
  const loaded = await loadProfile(origin, token);
  if (loaded.kind === 'ok') {
    log.info('📡 Статус профиля: 200');
    writeProfileKeys(loaded.profile, login);
    log.success(`✅ Профиль загружен: ${String(loaded.profile.username ?? login)} (${String(loaded.profile.role ?? '')})`);
  } else if (loaded.kind === 'status') {
    log.info(`📡 Статус профиля: ${loaded.status}`);
    writeKey('role', 'novice');
  } else {
    log.error(`❌ Ошибка загрузки профиля: ${loaded.error instanceof Error ? loaded.error.message : String(loaded.error)}`);
    writeKey('role', 'novice');
  }
  // A window still holding the previous member's session must not show it to this one; when the
  // profile did not load, who signed in is unknown and the windows end all the same.
  const member = readText('user_id');
  if (previousMember !== '' && member !== previousMember) endSession('other-member', previousMember);
}

// The Russian clock, "09:05:03", from the date's own fields: the engine's date formatting starts
// its locale and calendar data at its first use (some 20 ms), which the sign-in page's first log
// line would otherwise pay before the page is first drawn.
export function logTime(date: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
