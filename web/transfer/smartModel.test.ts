import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CLIENT_INSTANCE_KEY,
  MIB,
  SMART_LOCAL_PATHS_KEY,
  SmartLocalPaths,
  dayWord,
  fitsSmartLimit,
  hasSmartDraftPreview,
  mimeTypeForDroppedName,
  readClientInstanceId,
  readSmartAttachments,
  retentionPolicy,
  smartAttachmentCategoryOf,
} from './smartModel';
import { RetentionChooser, confirmedRetention, leftDaysField, movedSlider, openedRetention, retentionWarning, typedDays } from './smartRetention';
import { MemoryStorage } from './testing/fakeHost';

describe('categories, limits and types', () => {
  it.each([
    [null, 'photo.PNG', 'image'],
    ['application/json', 'data.json', 'text'],
    ['text/plain; charset=utf-8', 'notes.txt', 'text'],
    [null, 'backup.tar.gz', 'archive'],
    [null, 'README', 'other'],
    [null, 'x.', 'other'],
    ['video/mp4', 'a.zip', 'video'],
    ['application/octet-stream', 'clip.mkv', 'video'],
    ['application/octet-stream', 'pic.bmp', 'image'],
    ['', 'report.PDF', 'document'],
  ])('%s %s → %s', (mime, name, category) => expect(smartAttachmentCategoryOf(mime, name)).toBe(category));

  it.each([
    ['member', 'image', 5 * MIB, true],
    ['member', 'image', 5 * MIB + 1, false],
    ['member', 'document', 20 * MIB, true],
    ['member', 'audio', 10 * MIB + 1, false],
    ['member', 'text', 10 * MIB, true],
    ['admin', 'video', 200 * MIB, true],
    ['super-admin', 'other', 200 * MIB + 1, false],
    ['admin', 'image', 0, false],
    ['', 'other', 1, true],
  ])('%s with %s of %s bytes fits: %s', (role, category, size, fits) => expect(fitsSmartLimit({ size, category: category as 'image' }, role)).toBe(fits));

  it('an admin\'s 6 MiB picture fits but has no preview chip', () => {
    const d = { size: 6 * MIB, category: 'image' as const };
    expect([fitsSmartLimit(d, 'admin'), hasSmartDraftPreview(d)]).toEqual([true, false]);
  });

  it.each([
    ['a.PNG', 'image/png'],
    ['b.jpeg', 'image/jpeg'],
    ['c.svg', 'image/svg+xml'],
    ['d.m4a', 'audio/mp4'],
    ['e.mov', 'video/quicktime'],
    ['f.log', 'text/plain'],
    ['g.json', 'application/json'],
    ['clip.mkv', 'application/octet-stream'],
    ['README', 'application/octet-stream'],
  ])('dropped %s is typed %s', (name, mime) => expect(mimeTypeForDroppedName(name)).toBe(mime));

  it('attachment lists: the parsed list first, else the JSON text; bad input is empty', () => {
    const a = { id: 5, category: 'image', file_name: 'p.png', file_size_bytes: 10, mime_type: 'image/png', storage_state: 'ready', extra: { kept: true } };
    expect(readSmartAttachments({ smart_attachments: [a] })[0]).toEqual(a);
    expect(readSmartAttachments({ smart_attachments_json: JSON.stringify([a]) })[0].extra).toEqual({ kept: true });
    for (const bad of [{ smart_attachments_json: '{' }, { smart_attachments_json: '{"a":1}' }, { smart_attachments_json: 5 }, {}, null]) expect(readSmartAttachments(bad)).toEqual([]);
  });
});

describe('retention', () => {
  it.each([
    [['image'], undefined, { permanent: false, maxDays: 31, initialDays: 30, allowPermanent: false }],
    [['image'], 'moderator', { permanent: false, maxDays: 365, initialDays: 30, allowPermanent: false }],
    [['image'], 'super-admin', { permanent: false, maxDays: 365, initialDays: 30, allowPermanent: true }],
    [['image', 'text'], 'member', { permanent: true }],
  ])('%o for %s', (categories, role, policy) => expect(retentionPolicy(categories.map((category) => ({ category: category as 'image' })), role)).toEqual(policy));

  it.each([
    [21, '21 день'],
    [12, '12 дней'],
    [3, '3 дня'],
    [111, '111 дней'],
    [31, '31 день'],
    [365, '365 дней'],
    [2, '2 дня'],
  ])('%s days read "%s"', (n, word) => expect(dayWord(n)).toBe(word));

  it('the dialog: 30 preselected, typing clamps, a blank field left gives 1, letters change nothing, the last slider step is permanent', () => {
    const open = openedRetention(30, 365);
    expect(open).toEqual({ days: 30, daysText: '30', sliderValue: 30, permanent: false });
    expect(typedDays(open, '500', 365)).toMatchObject({ days: 365, daysText: '365' });
    expect(typedDays(open, '0', 365)).toMatchObject({ days: 1, daysText: '1' });
    expect(typedDays(open, '12345', 365)).toMatchObject({ days: 123 });
    const letters = typedDays(open, 'abc', 365);
    expect(letters).toMatchObject({ days: 30, daysText: '' });
    expect(leftDaysField(letters)).toMatchObject({ days: 1, daysText: '1', sliderValue: 1 });
    const forever = movedSlider(open, 366, 365, true);
    expect(forever).toMatchObject({ permanent: true, daysText: '' });
    expect(confirmedRetention(forever, 365)).toBeNull();
    expect(retentionWarning(forever)).toBe('Файл будет храниться бессрочно, пока сообщение или файл не удалят вручную.');
    expect(movedSlider(open, 40, 31, false)).toMatchObject({ sliderValue: 31, days: 31, permanent: false });
    expect(retentionWarning(typedDays(open, '21', 31))).toBe('Файл будет удален через выбранный период: 21 день.');
  });

  it('a newer question answers the older one with nothing and keeps the dialog open', async () => {
    const chooser = new RetentionChooser();
    const first = chooser.chooseRetention(31, false);
    const second = chooser.chooseRetention(365, true);
    expect(await first).toBeUndefined();
    expect(chooser.dialog).toMatchObject({ open: true, maxDays: 31 });
    chooser.confirm(7);
    expect(await second).toBe(7);
    expect(chooser.dialog.open).toBe(false);
    const third = chooser.chooseRetention(31, false);
    chooser.cancel();
    expect(await third).toBeUndefined();
  });
});

describe('stored installation id and local copies', () => {
  beforeEach(() => vi.spyOn(crypto, 'randomUUID').mockReturnValue('11111111-2222-3333-4444-555555555555'));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['  abc  ', 'abc', false],
    ['x'.repeat(129), 'cv-11111111-2222-3333-4444-555555555555', true],
    ['a b', 'cv-11111111-2222-3333-4444-555555555555', true],
    ['a/b', 'cv-11111111-2222-3333-4444-555555555555', true],
    [null, 'cv-11111111-2222-3333-4444-555555555555', true],
    ['cv-ok:1.2_3', 'cv-ok:1.2_3', false],
  ])('stored %s reads %s', (stored, id, written) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem(CLIENT_INSTANCE_KEY, stored);
    s.writes = [];
    expect(readClientInstanceId(s)).toBe(id);
    expect(s.writes.length > 0).toBe(written);
  });

  it('no storage gives the fixed id', () => expect(readClientInstanceId(null)).toBe('cv-browser-unavailable'));

  it('the local-path map keeps only positive ids with real paths; set and remove write it whole', () => {
    const s = new MemoryStorage();
    s.setItem(SMART_LOCAL_PATHS_KEY, JSON.stringify({ 12: '  /dl/a.png  ', 0: '/x', '-3': '/y', abc: '/z', 7: '   ' }));
    const paths = new SmartLocalPaths(() => s);
    expect(paths.load()).toEqual({ 12: '/dl/a.png' });
    paths.set(0, '/no');
    paths.set(9, '  ');
    paths.set(9, ' /dl/b.mp3 ');
    expect(JSON.parse(s.getItem(SMART_LOCAL_PATHS_KEY)!)).toEqual({ 12: '/dl/a.png', 9: '/dl/b.mp3' });
    paths.remove(12);
    expect(JSON.parse(s.getItem(SMART_LOCAL_PATHS_KEY)!)).toEqual({ 9: '/dl/b.mp3' });
    for (const bad of ['not json', '[1]', 'null']) {
      s.setItem(SMART_LOCAL_PATHS_KEY, bad);
      expect(new SmartLocalPaths(() => s).load()).toEqual({});
    }
  });
});
