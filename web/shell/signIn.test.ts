import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installStorage } from './testing/memoryStorage';
import { startDevService, type DevService } from './testing/devService';
import {
  AUTO_LOGIN_TEXTS,
  authFailureText,
  autoLoginFailureText,
  logTime,
  offsetLabel,
  redactedAnswer,
  redactedJson,
  registrationRequest,
  removesStoredToken,
  storeSignIn,
} from './signIn';

describe('sign-in texts', () => {
  it.each([
    [401, AUTO_LOGIN_TEXTS.expired, true],
    [403, AUTO_LOGIN_TEXTS.expired, true],
    [500, AUTO_LOGIN_TEXTS.serverError, false],
    [404, AUTO_LOGIN_TEXTS.serverError, false],
    [null, AUTO_LOGIN_TEXTS.unreachable, false],
  ])('automatic sign-in answered %s', (status, text, removes) => {
    expect(autoLoginFailureText(status)).toBe(text);
    if (status !== null) expect(removesStoredToken(status)).toBe(removes);
  });

  it.each([
    ['{"message":"Неверный логин или пароль"}', 'Неверный логин или пароль'],
    ['{"message":""}', 'Ошибка аутентификации'],
    ['{"error":"x"}', 'Ошибка аутентификации'],
    ['<html>502 Bad Gateway</html>', 'Ошибка аутентификации'],
    ['', 'Ошибка аутентификации'],
    ['"text"', 'Ошибка аутентификации'],
  ])('failed answer %j → %j', (body, text) => {
    expect(authFailureText(body)).toBe(text);
  });

  it('log lines never carry the password or the token', () => {
    expect(redactedJson({ username: 'u', password: 'secret' }, 'password')).toBe('{"username":"u"}');
    expect(redactedAnswer('{"token":"abc","user":{"id":1}}')).toBe('{"user":{"id":1}}');
    expect(redactedAnswer('{"message":"x"}')).toBe('{"message":"x"}');
    expect(redactedAnswer('plain')).toBe('plain');
  });

  it.each([
    [180, 'UTC+03:00'],
    [0, 'UTC+00:00'],
    [-330, 'UTC-05:30'],
    [345, 'UTC+05:45'],
  ])('offset %d minutes → %s', (minutes, label) => {
    expect(offsetLabel(minutes)).toBe(label);
  });

  // The log's clock is the Russian one the engine would write, without starting its formatter.
  it.each([
    [0, 0, 0, '00:00:00'],
    [9, 5, 3, '09:05:03'],
    [12, 30, 0, '12:30:00'],
    [23, 59, 59, '23:59:59'],
  ])('log time of %d:%d:%d → %s', (h, m, s, text) => {
    const date = new Date(2026, 2, 29, h, m, s);
    expect(logTime(date)).toBe(text);
    expect(logTime(date)).toBe(date.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit' }));
  });

  it('the registration body keeps typed values and turns empty fields into null', () => {
    const body = registrationRequest(
      { username: ' u ', password: ' p ', email: ' a@b.ru ', realName: 'Имя', gameNickname: 'Ник', gender: 'female', birthDay: '5', birthMonth: '12', birthYear: '', birthPlace: '  ' },
      { iana: '', label: 'UTC+03:00' },
    );
    expect(Object.keys(body)).toEqual([
      'username', 'password', 'game_nickname', 'real_name', 'gender', 'birth_day', 'birth_month', 'birth_year',
      'birth_place_text', 'birth_timezone_iana', 'birth_timezone_label', 'email',
    ]);
    expect(body).toMatchObject({ username: ' u ', password: ' p ', email: 'a@b.ru', birth_day: 5, birth_month: 12, birth_year: null, birth_place_text: null, birth_timezone_iana: null });
  });
});

describe('storing a sign-in', () => {
  let service: DevService;
  let local: Storage;
  const log = { lines: [] as string[], info(t: string) { this.lines.push(t); }, success(t: string) { this.lines.push(t); }, error(t: string) { this.lines.push(t); } };
  beforeAll(async () => { service = await startDevService(); });
  afterAll(() => service.close());
  beforeEach(() => {
    ({ local } = installStorage());
    log.lines = [];
    for (const [k, v] of Object.entries({ user_id: '99', realName: 'Прежний', gameNickname: 'Старый', custom_title: 'Титул' })) local.setItem(k, v);
  });

  async function tokenFor(username: string) {
    const res = await fetch(`${service.url}/__dev/tokens`, { method: 'POST', body: JSON.stringify({ username }) });
    return (await res.json()).token as string;
  }

  it('writes the profile keys and the auto-login switch', async () => {
    await storeSignIn(service.url, await tokenFor('member'), 'member', true, log);
    expect(local.getItem('user_id')).toBe('4');
    expect(local.getItem('role')).toBe('member');
    expect(local.getItem('realName')).toBe('Иван Петров');
    expect(local.getItem('gameNickname')).toBe('Кормчий');
    expect(local.getItem('auto_login_enabled')).toBe('true');
    expect(local.getItem('custom_title')).toBeNull();
    expect(log.lines.join('\n')).not.toContain(local.getItem('token'));
  });

  it('a failed profile gives the role novice and leaves no previous member behind', async () => {
    await storeSignIn(service.url, 'unknown-token', 'someone', null, log);
    expect(local.getItem('token')).toBe('unknown-token');
    expect(local.getItem('username')).toBe('someone');
    expect(local.getItem('role')).toBe('novice');
    for (const key of ['user_id', 'realName', 'gameNickname', 'custom_title']) expect(local.getItem(key)).toBeNull();
    expect(local.getItem('auto_login_enabled')).toBeNull();
  });

  it('an unreachable service is the same: novice, the sign-in goes on', async () => {
    await storeSignIn('http://127.0.0.1:9', 'T', 'someone', false, log);
    expect(local.getItem('role')).toBe('novice');
    expect(local.getItem('auto_login_enabled')).toBe('false');
    expect(log.lines.some((l) => l.startsWith('❌ Ошибка загрузки профиля: '))).toBe(true);
  });

  // Whether the windows of the member before are told their session is over.
  it.each([
    ['another member', '99', 'member', true],
    ['the same member again', '4', 'member', false],
    ['the first sign-in on this computer', null, 'member', false],
    ['a sign-in whose profile did not load', '99', null, true],
  ])('%s', async (_name, previous, login, ends) => {
    if (previous === null) local.removeItem('user_id');
    else local.setItem('user_id', previous);
    const token = login ? await tokenFor(login) : 'unknown-token';
    await storeSignIn(service.url, token, login ?? 'someone', true, log);
    // The end every window hears is the stored record (this test has no window to hear it in).
    const end = JSON.parse(local.getItem('session_end') ?? 'null');
    expect(end && `${end.reason}:${end.memberId}`).toBe(ends ? `other-member:${previous}` : null);
    // The new member's token stays either way.
    expect(local.getItem('token')).toBe(token);
  });
});
