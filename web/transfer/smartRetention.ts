// The retention question of a send: the dialog's state rules and the one pending question.
import { dayWord } from './smartModel';

export interface RetentionState {
  days: number;
  daysText: string;
  sliderValue: number;
  permanent: boolean;
}

export function clampDays(x: number, maxDays: number): number {
  if (!Number.isFinite(x)) return Math.min(30, maxDays);
  return Math.min(maxDays, Math.max(1, Math.round(x)));
}

export const sliderMax = (maxDays: number, allowPermanent: boolean) => (allowPermanent ? maxDays + 1 : maxDays);

export function openedRetention(initialDays: number, maxDays: number): RetentionState {
  const days = clampDays(initialDays, maxDays);
  return { days, daysText: String(days), sliderValue: days, permanent: false };
}

/** Typing: digits only, at most three; an empty field changes nothing but the text. */
export function typedDays(s: RetentionState, text: string, maxDays: number): RetentionState {
  const digits = text.replace(/\D/g, '').slice(0, 3);
  if (digits === '') return { ...s, daysText: '', permanent: false };
  const days = clampDays(Number(digits), maxDays);
  return { days, daysText: String(days), sliderValue: days, permanent: false };
}

export function leftDaysField(s: RetentionState): RetentionState {
  return !s.permanent && s.daysText === '' ? { ...s, days: 1, daysText: '1', sliderValue: 1 } : s;
}

export function movedSlider(s: RetentionState, value: number, maxDays: number, allowPermanent: boolean): RetentionState {
  const v = Math.min(sliderMax(maxDays, allowPermanent), Math.max(1, Math.round(Number.isFinite(value) ? value : 1)));
  if (allowPermanent && v > maxDays) return { ...s, sliderValue: v, permanent: true, daysText: '' };
  const days = clampDays(v, maxDays);
  return { sliderValue: v, permanent: false, days, daysText: String(days) };
}

export const confirmedRetention = (s: RetentionState, maxDays: number): number | null => (s.permanent ? null : clampDays(s.days, maxDays));

export function retentionWarning(s: RetentionState): string {
  return s.permanent ? 'Файл будет храниться бессрочно, пока сообщение или файл не удалят вручную.' : `Файл будет удален через выбранный период: ${dayWord(s.days)}.`;
}

export interface RetentionQuestion {
  open: boolean;
  maxDays: number;
  initialDays: number;
  allowPermanent: boolean;
}

/** At most one pending question: a newer one answers the older with nothing. */
export class RetentionChooser {
  dialog: RetentionQuestion = { open: false, maxDays: 31, initialDays: 30, allowPermanent: false };
  private pending: ((answer: number | null | undefined) => void) | null = null;

  constructor(private readonly changed: () => void = () => {}) {}

  chooseRetention(maxDays: number, allowPermanent: boolean): Promise<number | null | undefined> {
    this.pending?.(undefined);
    this.pending = null;
    if (!this.dialog.open) this.dialog = { open: true, maxDays, initialDays: Math.min(maxDays, 30), allowPermanent };
    this.changed();
    return new Promise((resolve) => (this.pending = resolve));
  }

  private answer(value: number | null | undefined): void {
    const resolve = this.pending;
    this.pending = null;
    this.dialog = { ...this.dialog, open: false };
    this.changed();
    resolve?.(value);
  }

  confirm(days: number | null): void {
    this.answer(days);
  }

  cancel(): void {
    this.answer(undefined);
  }
}
