import { describe, expect, test } from 'vitest';
import { numberInput, passportUpdate, ReloadOrder, type PassportInputs } from './profileSettings';

const inputs = (over: Partial<PassportInputs> = {}): PassportInputs => ({
  realName: 'Новое Имя', gameNickname: ' Кормчий ', day: '', month: '', year: '', birthPlace: '', timezoneIana: 'Europe/Moscow', timezoneLabel: 'UTC+03:00', ...over,
});

test.each([['', null], ['  ', null], ['12', 12], ['0', 0], ['x', null], ['1e1', 10]])('numberInput(%j) = %j', (text, n) => expect(numberInput(text)).toBe(n));

describe('passport checks, in order', () => {
  test.each([
    ['no family name, bad day too', { gameNickname: ' ', day: '40' }, 'member', 'Фамилия в игре Black Desert должна быть заполнена.'],
    ['super-admin without a real name', { realName: ' ' }, 'super-admin', 'Реальное имя должно быть заполнено.'],
    ['day without month', { day: '5' }, 'member', 'День и месяц рождения должны быть указаны вместе.'],
    ['month without day', { month: '5', year: '3000' }, 'member', 'День и месяц рождения должны быть указаны вместе.'],
    ['day 32', { day: '32', month: '1' }, 'member', 'День рождения должен быть от 1 до 31.'],
    ['month 13', { day: '3', month: '13' }, 'member', 'Месяц рождения должен быть от 1 до 12.'],
    ['year 1899', { day: '3', month: '3', year: '1899' }, 'member', 'Год рождения должен быть в разумных пределах.'],
  ])('%s', (_name, over, role, error) => expect(passportUpdate(inputs(over), { real_name: 'Иван' }, role)).toEqual({ error }));

  test('0 passes and is sent as 0; text that is no number goes as null; a year alone is accepted', () => {
    const zero = passportUpdate(inputs({ day: '0', month: '0', year: 'abc' }), { real_name: 'Иван' }, 'member');
    expect(zero).toMatchObject({ update: { birth_day: 0, birth_month: 0, birth_year: null } });
    expect(passportUpdate(inputs({ year: '1990' }), { real_name: 'Иван' }, 'member')).toMatchObject({ update: { birth_day: null, birth_month: null, birth_year: 1990 } });
  });

  test('a member sends the stored real name; a super-admin the typed one; blanks become null', () => {
    expect(passportUpdate(inputs({ birthPlace: '  ' }), { real_name: ' Иван ' }, 'member')).toEqual({
      update: { real_name: 'Иван', game_nickname: 'Кормчий', birth_day: null, birth_month: null, birth_year: null, birth_place_text: null, birth_timezone_iana: 'Europe/Moscow', birth_timezone_label: 'UTC+03:00' },
    });
    expect(passportUpdate(inputs(), { real_name: 'Иван' }, 'super-admin')).toMatchObject({ update: { real_name: 'Новое Имя' } });
  });
});

test('reload order: a later-started reload that filled the page wins over an older late answer', () => {
  const order = new ReloadOrder();
  const a = order.begin();
  const b = order.begin();
  expect(order.mayApply(b)).toBe(true);
  expect(order.end()).toBe(true);
  expect(order.mayApply(a)).toBe(false);
  expect(order.end()).toBe(false);
  // In order they both apply.
  const c = order.begin();
  expect(order.mayApply(c)).toBe(true);
  const d = order.begin();
  expect(order.mayApply(d)).toBe(true);
});
