import { describe, expect, test, vi } from 'vitest';
import { normalizeContact, onlineText, parseServiceTime, shownContacts, type Contact } from './contacts';
import { checkSelfAlarms, readSelfAlarms, saveSelfAlarm, startSelfAlarmChecker, type AlarmStore, type SelfAlarm } from './selfAlarms';
import { refusalText, sendWakeAlarm } from './wakeAlarm';
import { formatWaitDuration } from '$shell/windowsToasts';

const contact = (fields: Partial<Contact> & { id: string }) => normalizeContact({ username: fields.id, ...fields }) as Contact;

describe('contacts', () => {
  test('service times: "T" kept, a space becomes "T" and UTC is added, nonsense is missing', () => {
    expect(parseServiceTime('2026-01-02 03:04:05')).toBe(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(parseServiceTime('2026-01-02 03:04:05Z')).toBe(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(parseServiceTime('2026-01-02T03:04:05+03:00')).toBe(Date.UTC(2026, 0, 2, 0, 4, 5));
    expect(parseServiceTime('вчера')).toBeNull();
    expect(parseServiceTime('')).toBeNull();
  });

  test('online order, descending: online first (ties by name in Russian order), then the most recent; own entry first', () => {
    const list = [
      contact({ id: '1', real_name: 'Яна', last_seen_at: '2026-01-01 10:00:00' }),
      contact({ id: '2', real_name: 'Борис', is_online: true }),
      contact({ id: '3', real_name: 'Алла', is_online: true }),
      contact({ id: '4', real_name: 'Ёжик', last_seen_at: '2026-01-01 12:00:00' }),
      contact({ id: '5', real_name: 'Вера' }),
      contact({ id: '9', real_name: 'Я сам', is_current_user: true }),
    ];
    expect(shownContacts(list, '9', 'online', 'desc', false).map((c) => c.id)).toEqual(['9', '3', '2', '4', '1', '5']);
    expect(shownContacts(list, '9', 'online', 'asc', false).map((c) => c.id)).toEqual(['9', '5', '1', '4', '3', '2']);
  });

  test('role and registration orders; favourites only keeps the own entry', () => {
    const list = [
      contact({ id: '1', role: 'admin', registered_at: '2025-01-01 00:00:00', is_favorite: true }),
      contact({ id: '2', role: 'novice', registered_at: '2026-01-01 00:00:00' }),
      contact({ id: '3', role: 'strange', registered_at: '' }),
      contact({ id: '4', role: 'member', is_current_user: true }),
    ];
    expect(shownContacts(list, '', 'role', 'desc', false).map((c) => c.id)).toEqual(['4', '1', '2', '3']);
    expect(shownContacts(list, '', 'registered', 'asc', false).map((c) => c.id)).toEqual(['4', '3', '1', '2']);
    expect(shownContacts(list, '', 'registered', 'desc', true).map((c) => c.id)).toEqual(['4', '1']);
  });

  test.each([
    [{ is_online: true }, 'В сети'],
    [{ last_seen_at: '' }, 'Был(а) в сети: неизвестно'],
    [{ last_seen_at: '2026-01-01 12:30:00' }, 'Был(а) в сети недавно'],
    [{ last_seen_at: '2026-01-01 11:59:30' }, 'Был(а) в сети только что'],
    [{ last_seen_at: '2026-01-01 11:15:00' }, 'Был(а) в сети 45 мин назад'],
    [{ last_seen_at: '2026-01-01 10:00:00' }, 'Был(а) в сети 2 ч назад'],
    [{ last_seen_at: '2026-01-01 09:55:00' }, 'Был(а) в сети 2 ч 5 мин назад'],
  ])('online text %o', (fields, text) => {
    expect(onlineText({ is_online: false, last_seen_at: '', ...fields }, Date.UTC(2026, 0, 1, 12, 0, 0))).toBe(text);
  });

  test('a day and more: the date and time', () => {
    expect(onlineText({ is_online: false, last_seen_at: '2025-12-30T12:00:00Z' }, Date.UTC(2026, 0, 1, 12))).toMatch(/^Был\(а\) в сети 30\.12\.2025, \d\d:\d\d$/);
  });
});

function memoryStore(initial: unknown = null): AlarmStore & { text: string | null } {
  const s = { text: initial === null ? null : JSON.stringify(initial), read: () => s.text, write: (t: string) => void (s.text = t) };
  return s;
}

describe('self alarms', () => {
  test('reading: bad times dropped, weekdays cleaned, notes cut, unreadable is empty', () => {
    const store = memoryStore([
      { id: 'a', time: '9:00' },
      { id: 'b', time: ' 08:30 ', repeatWeekdays: [7, 1, 1, 0, 'x'], note: 'я'.repeat(60), enabled: 'no' },
    ]);
    const list = readSelfAlarms(store);
    expect(list.map((a) => [a.id, a.time, a.repeatWeekdays, [...a.note].length, a.enabled])).toEqual([['b', '08:30', [0, 1], 50, true]]);
    const warn = vi.fn();
    expect(readSelfAlarms(memoryStore({ not: 'a list' }), new Date(), { warn })).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Не удалось прочитать личные будильники:', expect.any(Error));
  });

  test('saving keeps createdAt and lastTriggeredKey of an edited alarm and sorts by time', () => {
    const first = saveSelfAlarm([], { id: null, time: '10:00', note: 'a', repeatWeekdays: [3, 3, 1], enabled: true }, new Date('2026-01-01T00:00:00Z'));
    const withKey = [{ ...first[0], lastTriggeredKey: 'k' }];
    const edited = saveSelfAlarm(withKey, { id: first[0].id, time: '07:00', note: 'b', repeatWeekdays: [], enabled: true }, new Date('2026-02-01T00:00:00Z'));
    expect(edited[0]).toMatchObject({ id: first[0].id, time: '07:00', createdAt: '2026-01-01T00:00:00.000Z', lastTriggeredKey: 'k', updatedAt: '2026-02-01T00:00:00.000Z' });
    expect(first[0].repeatWeekdays).toEqual([1, 3]);
    const two = saveSelfAlarm(edited, { id: null, time: '06:00', note: '', repeatWeekdays: [], enabled: true });
    expect(two.map((a) => a.time)).toEqual(['06:00', '07:00']);
  });

  const alarm = (fields: Partial<SelfAlarm>): SelfAlarm => ({ id: 'x', time: '09:00', note: '', repeatWeekdays: [], enabled: true, createdAt: '', updatedAt: '', lastTriggeredKey: null, ...fields });
  // 2026-01-05 is a Monday.
  const at = (day: number, h: number, m: number, s = 0) => new Date(2026, 0, day, h, m, s);

  test('a one-time alarm fires once within its minute and turns off', () => {
    let list = [alarm({})];
    const first = checkSelfAlarms(list, at(5, 9, 0, 1));
    expect(first.fired.map((f) => f.body)).toEqual(['Будильник сработал в 09:00, как вы и просили!']);
    expect(first.list[0].enabled).toBe(false);
    list = first.list;
    expect(checkSelfAlarms(list, at(5, 9, 0, 16)).fired).toEqual([]);
    expect(checkSelfAlarms(list, at(6, 9, 0)).fired).toEqual([]);
  });

  test('a Monday alarm: once per minute, not on Tuesday, again next Monday', () => {
    let list = [alarm({ repeatWeekdays: [1], note: ' Подъём ' })];
    const run = (d: Date) => {
      const r = checkSelfAlarms(list, d);
      list = r.list;
      return r.fired.map((f) => f.body);
    };
    expect(run(at(5, 8, 59, 50))).toEqual([]);
    expect(run(at(5, 9, 0, 5))).toEqual(['Подъём']);
    expect(run(at(5, 9, 0, 20))).toEqual([]);
    expect(run(at(6, 9, 0, 5))).toEqual([]);
    expect(run(at(12, 9, 0, 5))).toEqual(['Подъём']);
    expect(list[0].enabled).toBe(true);
  });

  test('the checker runs at once, then every 15 s on its clock, stores after a firing and stops', () => {
    vi.useFakeTimers();
    try {
      let now = at(5, 8, 59, 40);
      const store = memoryStore([alarm({ id: 'm', repeatWeekdays: [1] })]);
      const toast = vi.fn();
      const sound = vi.fn();
      const stop = startSelfAlarmChecker({ store, now: () => now, toast, sound });
      expect(toast).not.toHaveBeenCalled();
      now = at(5, 8, 59, 55);
      vi.advanceTimersByTime(15_000);
      now = at(5, 9, 0, 10);
      vi.advanceTimersByTime(15_000);
      now = at(5, 9, 0, 25);
      vi.advanceTimersByTime(15_000);
      expect(toast).toHaveBeenCalledTimes(1);
      expect(sound).toHaveBeenCalledTimes(1);
      expect(JSON.parse(store.text!)[0].lastTriggeredKey).toBe('2026-01-05:m:09:00');
      stop();
      now = at(12, 9, 0, 5);
      vi.advanceTimersByTime(60_000);
      expect(toast).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('wake alarms', () => {
  test.each([
    [{ message: 'Рано.', wait_seconds: 3725, target_display_name: ' Анна ' }, 'Рано. Подождите ещё 1 ч 2 мин. Лимит относится только к пользователю Анна.'],
    [{ wait_seconds: 125 }, 'Сейчас разбудить пользователя нельзя. Подождите ещё 2 мин 5 сек. Лимит относится только к пользователю этой цели.'],
    [{ message: 'Нет.', wait_seconds: 0 }, 'Нет. Ограничение относится только к пользователю этой цели.'],
  ])('refusal text %o', (payload, text) => {
    expect(refusalText(payload, formatWaitDuration)).toBe(text);
  });

  function deps(answer: () => Promise<Response>, toastShown: boolean) {
    const toast = vi.fn(async () => toastShown);
    const warn = vi.fn(async () => {});
    const fetch = vi.fn(answer);
    return { toast, warn, d: { api: { origin: () => 'http://127.0.0.1:1', token: () => 't', fetch: fetch as unknown as typeof globalThis.fetch }, formatWait: formatWaitDuration, toast, warn } };
  }

  test('success shows nothing; a refusal goes to the toast, or to the native dialog when no toast was shown', async () => {
    const ok = deps(async () => new Response('', { status: 200 }), true);
    await sendWakeAlarm(ok.d, { user_id: '4', username: 'm' });
    expect(ok.toast).not.toHaveBeenCalled();

    const refusal = () => new Response(JSON.stringify({ message: 'Рано.', wait_seconds: 60, target_display_name: 'Анна' }), { status: 429 });
    const shown = deps(async () => refusal(), true);
    await sendWakeAlarm(shown.d, { user_id: '4', username: 'm' });
    expect(shown.toast).toHaveBeenCalledWith('Будильник недоступен', 'Рано. Подождите ещё 1 мин 0 сек. Лимит относится только к пользователю Анна.');
    expect(shown.warn).not.toHaveBeenCalled();

    const hidden = deps(async () => refusal(), false);
    await sendWakeAlarm(hidden.d, { user_id: '4', username: 'm' });
    expect(hidden.warn).toHaveBeenCalledWith('Будильник недоступен', expect.stringContaining('Анна'));
  });

  test('a network failure names the member and the error', async () => {
    const net = deps(async () => {
      throw new Error('сеть недоступна');
    }, true);
    await sendWakeAlarm(net.d, { user_id: '4', username: 'm', real_name: '', game_nickname: 'Ник' });
    expect(net.toast).toHaveBeenCalledWith('Будильник недоступен', 'сеть недоступна Ограничение относится только к пользователю Ник.');
  });
});
