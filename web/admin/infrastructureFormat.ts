// Money, dates and attachment names of the infrastructure window.

/** Kopecks as rubles in the Russian form: "1 500 ₽", "7,25 ₽". */
// Formatters are made once: a locale lookup per call was most of a long feed's script time.
const WHOLE_RUBLES = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 0, maximumFractionDigits: 0 });
const RUBLES_AND_KOPECKS = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function formatRubles(kopecks: unknown): string {
  const k = typeof kopecks === 'number' && Number.isFinite(kopecks) ? kopecks : 0;
  return `${(k % 100 === 0 ? WHOLE_RUBLES : RUBLES_AND_KOPECKS).format(k / 100)} ₽`;
}

/** Typed rubles as whole kopecks; anything unreadable or negative is 0. */
export function parseRublesToKopecks(text: string): number {
  const value = Number(String(text ?? '').replace(/\s+/g, '').replace(',', '.'));
  if (!Number.isFinite(value) || value < 0) return 0;
  return Math.round(value * 100);
}

export const NEGATIVE_AMOUNT = 'Сумма не может быть отрицательной.';
export const UNREADABLE_AMOUNT = 'Сумма должна быть числом в рублях, например 1 500,25.';
export const HUGE_AMOUNT = 'Сумма слишком велика.';

/**
 * A typed amount as a form may store it: an empty field is 0 kopecks; a text that is no number,
 * a negative one, or one beyond exact kopecks is refused with its reason, never stored as 0.
 */
export function readRublesField(text: string): { kopecks: number } | { error: string } {
  const cleaned = String(text ?? '').replace(/\s+/g, '');
  if (cleaned === '') return { kopecks: 0 };
  const value = Number(cleaned.replace(',', '.'));
  if (!Number.isFinite(value)) return { error: UNREADABLE_AMOUNT };
  if (value < 0) return { error: NEGATIVE_AMOUNT };
  const kopecks = parseRublesToKopecks(cleaned) || 0;
  return Number.isSafeInteger(kopecks) ? { kopecks } : { error: HUGE_AMOUNT };
}

export function kopecksToInputText(kopecks: number | null | undefined): string {
  if (!kopecks) return '';
  return String(kopecks / 100);
}

// Made on first use, so that it takes the zone in force then, not at the module's load.
let dateTime: Intl.DateTimeFormat | undefined;

export function formatInfrastructureDateTime(time: string | null | undefined): string {
  if (!time) return 'не задано';
  const t = Date.parse(time);
  return Number.isNaN(t) ? time : (dateTime ??= new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })).format(t);
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The value of a local date-time field: YYYY-MM-DDTHH:MM in local time. */
export function toDateTimeLocalValue(time: string | null | undefined): string {
  const t = time ? Date.parse(time) : NaN;
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export const DUE_DATE_MISSING = 'Укажите дату следующего списания в виде ДД.ММ.ГГГГ.';
export const DUE_TIME_WRONG = 'Укажите время списания в виде ЧЧ:ММ.';

/** The date field's day ("YYYY-MM-DD") and the typed time ("9:05") as a local date-time value. */
export function dueDateTimeValue(date: string, time: string): { value: string } | { error: string; field: 'due-date' | 'due-time' } {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) return { error: DUE_DATE_MISSING, field: 'due-date' };
  const m = /^(\d{1,2}):(\d{2})$/.exec(time.trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return { error: DUE_TIME_WRONG, field: 'due-time' };
  return { value: `${date}T${pad(Number(m[1]))}:${m[2]}` };
}

export function fromDateTimeLocalValue(text: string, now = () => new Date()): string {
  const t = text ? new Date(text).getTime() : NaN;
  return Number.isNaN(t) ? now().toISOString() : new Date(t).toISOString();
}

export function recurrenceLabel(recurrence: string): string {
  return ({ day: 'ежедневно', year: 'раз в год', one_time: 'разово' } as Record<string, string>)[recurrence] ?? 'раз в месяц';
}

export function globalStatusLabel(status: string): string {
  return ({ green: 'запас есть', yellow: 'меньше месяца', red: 'нужна оплата', red_blink: 'критично' } as Record<string, string>)[status] ?? 'нет данных';
}

export function attachmentKindLabel(mime: string): string {
  const known: Record<string, string> = { 'application/pdf': 'PDF', 'image/png': 'PNG', 'image/jpeg': 'JPG', 'image/webp': 'WEBP' };
  if (Object.hasOwn(known, mime)) return known[mime];
  return typeof mime === 'string' && mime.startsWith('image/') ? 'IMG' : 'Файл';
}

export function safeAttachmentFileName(name: string): string {
  const cleaned = String(name ?? '')
    .trim()
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_')
    .replace(/\s+/g, ' ');
  const cut = Array.from(cleaned).slice(0, 140).join('');
  return cut === '' ? 'corvane-attachment' : cut;
}

export function attachmentCacheFileName(attachment: { id: unknown; original_name: string }): string {
  const id = Array.from(String(attachment.id ?? '').replace(/[^A-Za-z0-9_-]/g, '_')).slice(0, 40).join('');
  return `${id || 'attachment'}_${safeAttachmentFileName(attachment.original_name)}`;
}

export function attachmentExtension(name: string): string | null {
  const at = name.lastIndexOf('.');
  if (at < 0 || at === name.length - 1) return null;
  const ext = name.slice(at + 1).toLowerCase().replace(/[^a-z0-9]/g, '').slice(0, 12);
  return ext === '' ? null : ext;
}

export function formatAttachmentSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} МБ`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} КБ`;
  return `${bytes} Б`;
}

// Only these go to the system's opener; a script or a desktop entry would be started by it.
const OPENABLE: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'application/pdf': 'pdf' };

/** The local copy's name for "Открыть", its extension from the type; null when not openable. */
export function openableCopyName(attachment: { id: unknown; original_name: string; mime_type: string }): string | null {
  const ext = Object.hasOwn(OPENABLE, attachment.mime_type) ? OPENABLE[attachment.mime_type] : null;
  if (!ext) return null;
  const base = attachmentCacheFileName(attachment);
  const at = base.lastIndexOf('.');
  const stem = at > base.indexOf('_') ? base.slice(0, at) : base;
  return `${stem}.${ext}`;
}

export const ATTACHMENT_ACCEPT = 'image/png,image/jpeg,image/webp,application/pdf';
export const MAX_CHOSEN_FILES = 4;

/** "N файл(а), size, size" of the chosen files. */
export function chosenFilesLine(files: readonly File[]): string {
  return `${files.length} файл(а), ${files.map((f) => formatAttachmentSize(f.size)).join(', ')}`;
}
