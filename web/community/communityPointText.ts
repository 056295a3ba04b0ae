// Texts of the community point window: Russian counts, durations, remaining time, times, and
// the announcement markup as it may be shown.
import DOMPurify from 'dompurify';

export function russianCount(n: number, one: string, few: string, many: string): string {
  const abs = Math.abs(Math.trunc(n));
  const mod10 = abs % 10;
  const mod100 = abs % 100;
  if (mod10 === 1 && mod100 !== 11) return one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return few;
  return many;
}

const dayWord = (n: number) => russianCount(n, 'день', 'дня', 'дней');
const hourWord = (n: number) => russianCount(n, 'час', 'часа', 'часов');
const minuteWord = (n: number) => russianCount(n, 'минута', 'минуты', 'минут');

/** A typed duration as the form keeps it: 24 for no number, else rounded into 1..720. */
export function readDurationHours(value: unknown): number {
  const n = value === '' || value === null || value === undefined ? 0 : Number(value);
  if (!Number.isFinite(n)) return 24;
  return Math.min(720, Math.max(1, Math.round(n)));
}

export function durationText(hours: unknown): string {
  const n = Number(hours);
  const h = Number.isFinite(n) ? Math.min(720, Math.max(1, Math.round(n))) : 1;
  const days = Math.floor(h / 24);
  const rest = h % 24;
  const parts: string[] = [];
  if (days > 0) parts.push(`${days} ${dayWord(days)}`);
  if (rest > 0 || days === 0) parts.push(`${rest} ${hourWord(rest)}`);
  return parts.join(' ');
}

export function remainingText(endsAt: unknown, now: number): string {
  const end = typeof endsAt === 'string' ? Date.parse(endsAt) : NaN;
  if (!Number.isFinite(end)) return '';
  const left = end - now;
  if (left <= 0) return 'завершено';
  const total = Math.max(1, Math.ceil(left / 60_000));
  const days = Math.floor(total / 1440);
  const hours = Math.floor((total % 1440) / 60);
  const minutes = total % 60;
  const parts: string[] = [];
  if (days > 0) parts.push(`${days} ${dayWord(days)}`);
  if (hours > 0 || days > 0) parts.push(`${hours} ${hourWord(hours)}`);
  parts.push(`${minutes} ${minuteWord(minutes)}`);
  return `Осталось ${parts.join(', ')}`;
}

export function timeText(value: unknown): string {
  if (typeof value !== 'string' || value === '') return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString('ru-RU');
}

export function voteLine(vote: { ends_at: string; is_active: boolean }, now: number): string {
  const running = vote.is_active && remainingText(vote.ends_at, now) !== 'завершено';
  return running ? `до ${timeText(vote.ends_at)} · ${remainingText(vote.ends_at, now)}` : 'завершено';
}

const REPAIRS: Array<[RegExp, string]> = [
  [/&amp;nbsp;/g, '&nbsp;'],
  [/&amp;#160;/g, '&#160;'],
  [/&amp;#xA0;/gi, '&#xA0;'],
  [/&amp;amp;/g, '&amp;'],
  [/&amp;lt;/g, '&lt;'],
  [/&amp;gt;/g, '&gt;'],
  [/&amp;quot;/g, '&quot;'],
  [/&amp;#39;/g, '&#39;'],
];

/** Entities escaped twice by older clients, back to what was meant. */
export function repairAnnouncementMarkup(html: unknown): string {
  let text = typeof html === 'string' ? html : '';
  for (const [pattern, replacement] of REPAIRS) text = text.replace(pattern, replacement);
  return text;
}

/** What the editing area produces, without any attribute; everything else goes. */
export const ANNOUNCEMENT_TAGS = ['b', 'strong', 'i', 'em', 'u', 'ul', 'ol', 'li', 'p', 'div', 'br'];

let purifier: ReturnType<typeof DOMPurify> | null = null;

export function cleanAnnouncementMarkup(html: unknown): string {
  const repaired = repairAnnouncementMarkup(html);
  if (repaired === '') return '';
  // An instance of its own: the chat's link hooks do not apply here.
  purifier ??= DOMPurify(window);
  return purifier.sanitize(repaired, { ALLOWED_TAGS: ANNOUNCEMENT_TAGS, ALLOWED_ATTR: [] }) as string;
}
