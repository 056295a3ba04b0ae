// The date field reads what a member types in the Russian order, day.month.year, and refuses a
// date the calendar does not have (31.02, 29.02 of a common year) instead of rolling it over.

export const DATE_FIELD_PLACEHOLDER = 'ДД.ММ.ГГГГ';
export const DATE_FIELD_FORMAT_ERROR = 'Введите дату в виде ДД.ММ.ГГГГ.';
export const DATE_FIELD_IMPOSSIBLE_ERROR = 'Такой даты нет в календаре.';

export interface DateFieldValue {
  day: number;
  month: number;
  /** null only where the field allows leaving the year out. */
  year: number | null;
}

export type DateFieldResult =
  | { ok: true; value: DateFieldValue | null; iso: string | null }
  | { ok: false; error: string };

export interface DateFieldOptions {
  /** "ДД.ММ" alone is a whole answer (a birthday without the year). */
  yearOptional?: boolean;
  minYear?: number;
  maxYear?: number;
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** Days in `month` (1..12); a year left out allows 29 February. */
export function daysInMonth(month: number, year: number | null): number {
  if (month === 2) {
    if (year === null) return 29;
    return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  }
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/**
 * Reads the field's text. Empty text is no date (value null). Day and month take one or two
 * digits, the year four; dots, slashes, dashes or spaces separate them.
 */
export function parseDateField(text: string, options: DateFieldOptions = {}): DateFieldResult {
  const { yearOptional = false, minYear = 1900, maxYear = 2100 } = options;
  const trimmed = text.trim();
  if (!trimmed) return { ok: true, value: null, iso: null };
  const m = /^(\d{1,2})[.\/\- ](\d{1,2})(?:[.\/\- ](\d{4}))?$/.exec(trimmed);
  if (!m || (!m[3] && !yearOptional)) return { ok: false, error: DATE_FIELD_FORMAT_ERROR };
  const day = Number(m[1]);
  const month = Number(m[2]);
  const year = m[3] ? Number(m[3]) : null;
  if (year !== null && (year < minYear || year > maxYear)) {
    return { ok: false, error: `Год должен быть от ${minYear} до ${maxYear}.` };
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year)) {
    return { ok: false, error: DATE_FIELD_IMPOSSIBLE_ERROR };
  }
  const iso = year === null ? null : `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
  return { ok: true, value: { day, month, year }, iso };
}

/** The field's text for a stored date ("1990-03-07" or a value), "" for none. */
export function formatDateField(value: DateFieldValue | string | null | undefined): string {
  if (!value) return '';
  if (typeof value === 'string') {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
    return m ? `${m[3]}.${m[2]}.${m[1]}` : '';
  }
  const head = `${pad(value.day, 2)}.${pad(value.month, 2)}`;
  return value.year === null ? head : `${head}.${pad(value.year, 4)}`;
}

/**
 * Typing help: the dots come by themselves ("3102" → "31.02"), so a member never has to type a
 * separator; text already separated in a readable way ("1.2.1990") is left as typed.
 */
export function maskDateInput(text: string): string {
  if (!/^[\d.]*$/.test(text) || /^\d{1,2}(\.(\d{1,2}(\.\d{0,4})?)?)?$/.test(text)) return text;
  const digits = text.replace(/\D/g, '').slice(0, 8);
  return [digits.slice(0, 2), digits.slice(2, 4), digits.slice(4)].filter(Boolean).join('.');
}
