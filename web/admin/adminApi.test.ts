import { afterEach, describe, expect, it, vi } from 'vitest';
import { describeRequestError, formatClockTime, formatDateTime, listAdminUsers, resolveServiceUrl, saveUserNames, setUserCustomTitle, setWakeAlarmBlock } from './adminApi';

process.env.TZ = 'Europe/Moscow';
const fold = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('describeRequestError', () => {
  it.each([
    [403, 'forbidden', 'Не удалось изменить роль (403): forbidden'],
    [500, '  boom \n', 'Не удалось изменить роль (500): boom'],
    [404, '', 'Не удалось изменить роль (404)'],
    [404, '   ', 'Не удалось изменить роль (404)'],
    // a refusal always says why: the service's message, else the fixed text
    [403, '', 'Не удалось изменить роль (403): Недостаточно прав'],
    [401, '{"message":"Сессия истекла"}', 'Не удалось изменить роль (401): Сессия истекла'],
    [403, '<html><body>Forbidden</body></html>', 'Не удалось изменить роль (403): Недостаточно прав'],
  ])('%i %j', (status, body, expected) => {
    expect(describeRequestError({ status }, 'Не удалось изменить роль', body)).toBe(expected);
  });
});

describe('resolveServiceUrl', () => {
  it.each([
    ['/uploads/e.png', 'http://h:1/uploads/e.png'],
    ['uploads/e.png', 'http://h:1/uploads/e.png'],
    ['  /x  ', 'http://h:1/x'],
    ['HTTPS://cdn/x.png', 'HTTPS://cdn/x.png'],
    ['experimental://tone', 'experimental://tone'],
    ['', ''],
    ['   ', ''],
  ])('%j', (path, expected) => {
    expect(resolveServiceUrl('http://h:1/', path)).toBe(expected);
  });
});

describe('date formats', () => {
  it.each([
    ['2026-03-05T11:07:09Z', '05.03.2026, 14:07', '14:07:09'],
    ['вчера', 'вчера', 'вчера'],
    ['', 'Не указано', '--:--'],
  ])('%j', (value, dateTime, clock) => {
    expect(fold(formatDateTime(value))).toBe(dateTime);
    expect(formatClockTime(value)).toBe(clock);
  });
});

function answer(status: number, body: string) {
  const calls: Array<{ url: string; init: RequestInit }> = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return new Response(status === 204 ? null : body, { status });
  });
  return calls;
}

describe('user requests', () => {
  it.each([
    ['', []],
    ['  ', []],
    ['{"users":[]}', []],
    ['[{"id":7,"username":"x","role":"member","extra":1}]', ['7:x:member']],
  ])('the user list of %j', async (body, expected) => {
    answer(200, body);
    const users = await listAdminUsers('http://h', 't');
    expect(users.map((u) => `${u.id}:${u.username}:${u.role}`)).toEqual(expected);
  });

  it('fails with the label, status and body; encodes the id', async () => {
    const calls = answer(403, 'Недостаточно прав');
    await expect(setWakeAlarmBlock('http://h', 't', 'a/b', '6h')).rejects.toThrow('Не удалось обновить запрет будильника (403): Недостаточно прав');
    expect(calls[0].url).toBe('http://h/api/admin/users/a%2Fb/wake-alarm-block');
    expect(calls[0].init.method).toBe('PUT');
    expect(new Headers(calls[0].init.headers).get('Authorization')).toBe('Bearer t');
  });

  it('a request that hangs past 6000 ms fails', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const pending = listAdminUsers('http://h', 't');
    const settled = expect(pending).rejects.toThrow();
    await vi.advanceTimersByTimeAsync(6000);
    await settled;
  });

  it('saves only the given names and reports the real-name failure first', async () => {
    const seen: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      seen.push(url.replace('http://h/api/admin/users/5', ''));
      return new Response(url.endsWith('/nickname') ? 'nick' : 'real', { status: 422 });
    });
    await expect(saveUserNames('http://h', 't', '5', 'Иван', 'Кормчий')).rejects.toThrow('Не удалось сохранить профиль (422): real');
    expect(seen.sort()).toEqual(['/nickname', '/real-name']);
    seen.length = 0;
    await expect(saveUserNames('http://h', 't', '5', null, 'Кормчий')).rejects.toThrow('(422): nick');
    expect(seen).toEqual(['/nickname']);
  });

  it('the callsign save answers false instead of throwing', async () => {
    answer(500, 'x');
    const warn = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await setUserCustomTitle('1', 'Кэп')).toBe(false);
    expect(warn).toHaveBeenCalledWith('Failed to set user custom title:', expect.any(Error));
    warn.mockRestore();
  });
});
