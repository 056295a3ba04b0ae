import { describe, expect, test } from 'vitest';
import { numberInput, passportUpdate, ReloadOrder, type PassportInputs } from './profileSettings';

const inputs = (over: Partial<PassportInputs> = {}): PassportInputs => ({
  realName: 'Новое Имя', gameNickname: ' Кормчий ', day: '', month: '', year: '', birthPlace: '', timezoneIana: 'Europe/Moscow', timezoneLabel: 'UTC+03:00', ...over,
});

test.each([['', null], ['  ', null], ['12', 12], ['0', 0], ['x', null], ['1e1', 10]])('numberInput(%j) = %j', (text, n) => expect(numberInput(text)).toBe(n));

describe('passport checks, in order', () => {
  test.each([
    ['no family name, bad day too', { gameNickname: ' ', day: '40' }, 'member', 'Фамилия в игре Black Desert должна быть заполнена.', ['gameNickname']],
    ['super-admin without a real name', { realName: ' ' }, 'super-admin', 'Реальное имя должно быть заполнено.', ['realName']],
    ['day without month', { day: '5' }, 'member', 'День и месяц рождения должны быть указаны вместе.', ['month']],
    ['month without day', { month: '5', year: '3000' }, 'member', 'День и месяц рождения должны быть указаны вместе.', ['day']],
    ['day 32', { day: '32', month: '1' }, 'member', 'День рождения должен быть от 1 до 31.', ['day']],
    ['month 13', { day: '3', month: '13' }, 'member', 'Месяц рождения должен быть от 1 до 12.', ['month']],
    ['year 1899', { day: '3', month: '3', year: '1899' }, 'member', 'Год рождения должен быть в разумных пределах.', ['year']],
    // days the calendar does not have are refused, not sent
    ['31.02', { day: '31', month: '2' }, 'member', 'Такой даты нет в календаре.', ['day', 'month']],
    ['31.04.1990', { day: '31', month: '04', year: '1990' }, 'member', 'Такой даты нет в календаре.', ['day', 'month', 'year']],
    ['29.02 of a common year', { day: '29', month: '2', year: '2023' }, 'member', 'Такой даты нет в календаре.', ['day', 'month', 'year']],
    ['a part of a day', { day: '1.5', month: '3' }, 'member', 'День, месяц и год рождения должны быть целыми числами.', ['day']],
    ['a part of a year', { day: '1', month: '3', year: '1990.5' }, 'member', 'День, месяц и год рождения должны быть целыми числами.', ['year']],
  ])('%s', (_name, over, role, error, fields) => expect(passportUpdate(inputs(over), { real_name: 'Иван' }, role)).toEqual({ error, fields }));

  test.each([
    ['29.02 without a year', { day: '29', month: '2' }, [29, 2, null]],
    ['29.02 of a leap year', { day: '29', month: '02', year: '2024' }, [29, 2, 2024]],
    ['31.12.2100', { day: '31', month: '12', year: '2100' }, [31, 12, 2100]],
    ['30.04 with a year of 0', { day: '30', month: '4', year: '0' }, [30, 4, 0]],
  ])('%s is sent', (_name, over, [day, month, year]) =>
    expect(passportUpdate(inputs(over), { real_name: 'Иван' }, 'member')).toMatchObject({ update: { birth_day: day, birth_month: month, birth_year: year } }));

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
