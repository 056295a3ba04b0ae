// The profile settings page's rules: reading its inputs into a passport update with the checks
// in their order, and which of several overlapping reloads may fill the page.
import { parseDateField } from '$lib/ui';
import type { PassportProfileUpdate } from './profileApi';
import type { UserProfile } from './userProfile';

/** An input's number: null when empty or not a number. */
export function numberInput(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export interface PassportInputs {
  realName: string;
  gameNickname: string;
  day: string;
  month: string;
  year: string;
  birthPlace: string;
  timezoneIana: string;
  timezoneLabel: string;
}

const present = (n: number | null) => n !== null && n !== 0;
const orNull = (t: string) => (t.trim() === '' ? null : t.trim());

/** The passport inputs a check can find at fault. */
export type PassportField = 'realName' | 'gameNickname' | 'day' | 'month' | 'year';

export interface PassportProblem {
  error: string;
  /** The inputs the page marks. */
  fields: PassportField[];
}

/** The update to send, or the first check that fails. A 0 passes and is sent as 0. */
export function passportUpdate(inputs: PassportInputs, profile: Pick<UserProfile, 'real_name'>, role: string): PassportProblem | { update: PassportProfileUpdate } {
  const superAdmin = role === 'super-admin';
  // Only a super-admin edits the real name; everyone else sends the stored one unchanged.
  const realName = superAdmin ? inputs.realName.trim() : String(profile.real_name ?? '').trim();
  const nickname = inputs.gameNickname.trim();
  const day = numberInput(inputs.day);
  const month = numberInput(inputs.month);
  const year = numberInput(inputs.year);
  const given = ([['day', day], ['month', month], ['year', year]] as const).filter(([, n]) => present(n)).map(([field]) => field);
  if (nickname === '') return { error: 'Фамилия в игре Black Desert должна быть заполнена.', fields: ['gameNickname'] };
  if (superAdmin && realName === '') return { error: 'Реальное имя должно быть заполнено.', fields: ['realName'] };
  if (present(day) !== present(month)) return { error: 'День и месяц рождения должны быть указаны вместе.', fields: [present(day) ? 'month' : 'day'] };
  if (present(day) && ((day as number) < 1 || (day as number) > 31)) return { error: 'День рождения должен быть от 1 до 31.', fields: ['day'] };
  if (present(month) && ((month as number) < 1 || (month as number) > 12)) return { error: 'Месяц рождения должен быть от 1 до 12.', fields: ['month'] };
  if (present(year) && ((year as number) < 1900 || (year as number) > 2100)) return { error: 'Год рождения должен быть в разумных пределах.', fields: ['year'] };
  // What the service cannot keep as a birthday: a part of a day, or a day its month does not have.
  const fractional = given.filter((field) => !Number.isInteger({ day, month, year }[field]));
  if (fractional.length > 0) return { error: 'День, месяц и год рождения должны быть целыми числами.', fields: fractional };
  if (present(day)) {
    const typed = [day, month, ...(present(year) ? [year] : [])].map((n) => String(n).padStart(2, '0')).join('.');
    const read = parseDateField(typed, { yearOptional: true });
    if (!read.ok) return { error: read.error, fields: given };
  }
  return {
    update: {
      real_name: realName,
      game_nickname: nickname,
      birth_day: day,
      birth_month: month,
      birth_year: year,
      birth_place_text: orNull(inputs.birthPlace),
      birth_timezone_iana: orNull(inputs.timezoneIana),
      birth_timezone_label: orNull(inputs.timezoneLabel),
    },
  };
}

/**
 * Overlapping reloads: an answer fills the page only when no reload started after it has filled
 * it already, so a late answer of an older reload cannot put pre-save values back.
 */
export class ReloadOrder {
  private started = 0;
  private applied = 0;
  private running = 0;
  begin(): number {
    this.running++;
    return ++this.started;
  }
  mayApply(ticket: number): boolean {
    if (ticket < this.applied) return false;
    this.applied = ticket;
    return true;
  }
  end(): boolean {
    this.running = Math.max(0, this.running - 1);
    return this.running > 0;
  }
}
