import { describe, expect, it } from 'vitest';
import {
  DATE_FIELD_FORMAT_ERROR,
  DATE_FIELD_IMPOSSIBLE_ERROR,
  formatDateField,
  maskDateInput,
  parseDateField,
} from './dateField';

describe('parseDateField', () => {
  // [typed, options, iso or the error]
  const cases: [string, Parameters<typeof parseDateField>[1], string | null][] = [
    ['07.03.1990', {}, '1990-03-07'],
    ['7.3.1990', {}, '1990-03-07'],
    [' 29.02.2024 ', {}, '2024-02-29'],
    ['29/02/2000', {}, '2000-02-29'],
    ['31.12.2100', {}, '2100-12-31'],
    ['31.02.2024', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['29.02.2023', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['29.02.1900', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['31.04.2020', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['00.01.2020', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['15.13.2020', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['15.00.2020', {}, DATE_FIELD_IMPOSSIBLE_ERROR],
    ['01.01.1899', {}, 'Год должен быть от 1900 до 2100.'],
    ['01.01.2030', { maxYear: 2026 }, 'Год должен быть от 1900 до 2026.'],
    ['1990-03-07', {}, DATE_FIELD_FORMAT_ERROR],
    ['03/07/90', {}, DATE_FIELD_FORMAT_ERROR],
    ['mm/dd/yyyy', {}, DATE_FIELD_FORMAT_ERROR],
    ['07.03', {}, DATE_FIELD_FORMAT_ERROR],
    ['123.03.1990', {}, DATE_FIELD_FORMAT_ERROR],
  ];
  it.each(cases)('%s %o → %s', (typed, options, expected) => {
    const result = parseDateField(typed, options);
    if (expected && /^\d{4}-/.test(expected)) expect(result).toMatchObject({ ok: true, iso: expected });
    else expect(result).toEqual({ ok: false, error: expected });
  });

  it('reads day and month alone where the year may be left out, with 29 February allowed', () => {
    expect(parseDateField('29.02', { yearOptional: true })).toEqual({ ok: true, value: { day: 29, month: 2, year: null }, iso: null });
    expect(parseDateField('31.02', { yearOptional: true })).toEqual({ ok: false, error: DATE_FIELD_IMPOSSIBLE_ERROR });
    expect(parseDateField('30.02.2024', { yearOptional: true })).toEqual({ ok: false, error: DATE_FIELD_IMPOSSIBLE_ERROR });
  });

  it('answers no date for an empty field', () => {
    expect(parseDateField('   ')).toEqual({ ok: true, value: null, iso: null });
  });
});

describe('date field text', () => {
  it.each([
    ['3102', '31.02'],
    ['310', '31.0'],
    ['31021990', '31.02.1990'],
    ['310219901', '31.02.1990'],
    ['31.021', '31.02.1'],
    ['1.2.1990', '1.2.1990'],
    ['31.', '31.'],
    ['07 03 1990', '07 03 1990'],
    ['', ''],
  ])('typing %s shows %s', (typed, shown) => expect(maskDateInput(typed)).toBe(shown));

  it.each([
    ['1990-03-07', '07.03.1990'],
    ['1990-03-07T00:00:00Z', '07.03.1990'],
    ['garbage', ''],
    [null, ''],
  ])('a stored %s reads %s', (stored, shown) => expect(formatDateField(stored)).toBe(shown));

  it('shows a value without its year as day and month', () => {
    expect(formatDateField({ day: 5, month: 9, year: null })).toBe('05.09');
    expect(parseDateField(formatDateField({ day: 5, month: 9, year: 2001 }))).toMatchObject({ iso: '2001-09-05' });
  });
});
