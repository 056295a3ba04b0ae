import { describe, expect, it } from 'vitest';
import {
  dueDateTimeValue,
  attachmentCacheFileName,
  attachmentExtension,
  attachmentKindLabel,
  chosenFilesLine,
  formatAttachmentSize,
  formatInfrastructureDateTime,
  formatRubles,
  fromDateTimeLocalValue,
  globalStatusLabel,
  kopecksToInputText,
  openableCopyName,
  parseRublesToKopecks,
  readRublesField,
  recurrenceLabel,
  safeAttachmentFileName,
  toDateTimeLocalValue,
} from './infrastructureFormat';

process.env.TZ = 'Europe/Moscow';
const fold = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

describe('money', () => {
  it.each([
    [150000, '1 500 ₽'],
    [725, '7,25 ₽'],
    [700, '7 ₽'],
    [123456789, '1 234 567,89 ₽'],
    [Number.NaN, '0 ₽'],
    [undefined, '0 ₽'],
  ])('formatRubles(%s)', (k, text) => expect(fold(formatRubles(k))).toBe(text));

  it.each([
    ['7,25', 725],
    ['7.25', 725],
    ['1 000', 100000],
    ['1\u00a0000,5', 100050],
    ['12,3,4', 0],
    ['-5', 0],
    ['', 0],
    ['abc', 0],
    ['0.1', 10],
  ])('parseRublesToKopecks(%j)', (text, k) => expect(parseRublesToKopecks(text)).toBe(k));

  // What a form may store: refused values keep their reason instead of becoming 0.
  it.each([
    ['', { kopecks: 0 }],
    ['  ', { kopecks: 0 }],
    ['7,25', { kopecks: 725 }],
    ['1 000', { kopecks: 100000 }],
    ['0', { kopecks: 0 }],
    ['-0', { kopecks: 0 }],
    ['-500', { error: 'Сумма не может быть отрицательной.' }],
    ['-0,01', { error: 'Сумма не может быть отрицательной.' }],
    ['12,3,4', { error: 'Сумма должна быть числом в рублях, например 1 500,25.' }],
    ['abc', { error: 'Сумма должна быть числом в рублях, например 1 500,25.' }],
    ['Infinity', { error: 'Сумма должна быть числом в рублях, например 1 500,25.' }],
    ['1e300', { error: 'Сумма слишком велика.' }],
  ])('readRublesField(%j)', (text, read) => expect(readRublesField(text)).toEqual(read));

  it.each([
    [0, ''],
    [null, ''],
    [undefined, ''],
    [725, '7.25'],
    [750, '7.5'],
    [100000, '1000'],
  ])('kopecksToInputText(%s)', (k, text) => expect(kopecksToInputText(k)).toBe(text));
});

describe('the next charge of the obligation form', () => {
  it.each([
    ['2027-03-01', '10:00', { value: '2027-03-01T10:00' }],
    ['2027-03-01', ' 9:05 ', { value: '2027-03-01T09:05' }],
    ['2027-03-01', '23:59', { value: '2027-03-01T23:59' }],
    // the date field holds nothing while it is empty or wrong (31.02)
    ['', '10:00', { error: 'Укажите дату следующего списания в виде ДД.ММ.ГГГГ.', field: 'due-date' }],
    ['2027-03-01', '', { error: 'Укажите время списания в виде ЧЧ:ММ.', field: 'due-time' }],
    ['2027-03-01', '24:00', { error: 'Укажите время списания в виде ЧЧ:ММ.', field: 'due-time' }],
    ['2027-03-01', '10:60', { error: 'Укажите время списания в виде ЧЧ:ММ.', field: 'due-time' }],
    ['2027-03-01', '1000', { error: 'Укажите время списания в виде ЧЧ:ММ.', field: 'due-time' }],
  ])('%j %j', (date, time, read) => expect(dueDateTimeValue(date, time)).toEqual(read));
});

describe('dates', () => {
  it.each([
    ['2026-03-05T11:07:00Z', '05.03.2026, 14:07'],
    ['', 'не задано'],
    ['скоро', 'скоро'],
  ])('formatInfrastructureDateTime(%j)', (t, text) => expect(fold(formatInfrastructureDateTime(t))).toBe(text));

  it('round-trips a local date-time field in the pinned zone', () => {
    expect(toDateTimeLocalValue('2026-03-05T11:07:30Z')).toBe('2026-03-05T14:07');
    expect(toDateTimeLocalValue('')).toBe('');
    expect(toDateTimeLocalValue('нет')).toBe('');
    expect(fromDateTimeLocalValue('2026-03-05T14:07')).toBe('2026-03-05T11:07:00.000Z');
    const now = new Date('2026-01-01T00:00:00Z');
    expect(fromDateTimeLocalValue('', () => now)).toBe(now.toISOString());
    expect(fromDateTimeLocalValue('мусор', () => now)).toBe(now.toISOString());
  });

  it('labels', () => {
    expect(['day', 'year', 'one_time', 'month', 'x'].map(recurrenceLabel)).toEqual(['ежедневно', 'раз в год', 'разово', 'раз в месяц', 'раз в месяц']);
    expect(['green', 'yellow', 'red', 'red_blink', 'unknown'].map(globalStatusLabel)).toEqual(['запас есть', 'меньше месяца', 'нужна оплата', 'критично', 'нет данных']);
  });
});

describe('attachment names', () => {
  it.each([
    ['???.png', '___.png'],
    ['   ', 'corvane-attachment'],
    [' a\\b/c:d*e"f<g>h|i ', 'a_b_c_d_e_f_g_h_i'],
    ['tab\there  and\nline', 'tab_here and_line'],
    ['x'.repeat(150), 'x'.repeat(140)],
  ])('safeAttachmentFileName(%j)', (name, safe) => expect(safeAttachmentFileName(name)).toBe(safe));

  it.each([
    [{ id: 'a/b:c', original_name: 'чек.png' }, 'a_b_c_чек.png'],
    [{ id: 'z'.repeat(50), original_name: 'r.pdf' }, `${'z'.repeat(40)}_r.pdf`],
    [{ id: '', original_name: '' }, 'attachment_corvane-attachment'],
    [{ id: 17, original_name: 'a b.png' }, '17_a b.png'],
  ])('attachmentCacheFileName(%j)', (a, name) => expect(attachmentCacheFileName(a)).toBe(name));

  it.each([
    ['report.PDF', 'pdf'],
    ['archive.tar.gz', 'gz'],
    ['dot.', null],
    ['none', null],
    ['x.ab-c_d', 'abcd'],
    ['x.abcdefghijklmnop', 'abcdefghijkl'],
  ])('attachmentExtension(%j)', (name, ext) => expect(attachmentExtension(name)).toBe(ext));

  it.each([
    ['application/pdf', 'PDF'],
    ['image/png', 'PNG'],
    ['image/jpeg', 'JPG'],
    ['image/webp', 'WEBP'],
    ['image/gif', 'IMG'],
    ['application/x-sh', 'Файл'],
  ])('attachmentKindLabel(%s)', (mime, label) => expect(attachmentKindLabel(mime)).toBe(label));

  it.each([
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '2 КБ'],
    [1_048_576, '1.0 МБ'],
    [10 * 1_048_576 - 1, '10.0 МБ'],
  ])('formatAttachmentSize(%i)', (b, text) => expect(formatAttachmentSize(b)).toBe(text));

  it.each([
    [{ id: 5, original_name: 'receipt.png', mime_type: 'image/png' }, '5_receipt.png'],
    [{ id: 5, original_name: 'receipt.desktop', mime_type: 'image/jpeg' }, '5_receipt.jpg'],
    [{ id: 5, original_name: 'noext', mime_type: 'application/pdf' }, '5_noext.pdf'],
    [{ id: 'x.y', original_name: 'plain', mime_type: 'image/webp' }, 'x_y_plain.webp'],
    [{ id: 6, original_name: 'run.sh', mime_type: 'application/x-sh' }, null],
    [{ id: 6, original_name: 'pic.svg', mime_type: 'image/svg+xml' }, null],
  ])('openableCopyName(%j)', (a, name) => expect(openableCopyName(a)).toBe(name));

  it('the chosen-files line', () => {
    const files = [new File(['x'.repeat(2048)], 'a.png'), new File(['y'], 'b.pdf')];
    expect(chosenFilesLine(files)).toBe('2 файл(а), 2 КБ, 1 Б');
  });
});
