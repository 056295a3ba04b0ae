import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disposeTransferEngine, forgetFileMessageLocally, transferBootstrap } from './frames';
import { autoCleanupDelayMs, formatTransferCleanupSummary, readCleanupAmount } from './cleanup';
import type { ChatMessage } from '$chat/chatMessage';
import { fakeHost, fileMessage, json, recordingDialog, scriptedNative, type FakeRequest, type NativeScript } from './testing/fakeHost';
import { scriptedEngine } from './testing/scriptedEngine';

const NOW = Date.parse('2026-12-16T12:00:00Z');
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  disposeTransferEngine();
  vi.useRealTimers();
});

function setup(messages: ChatMessage[] = [fileMessage({ user_id: '1' })], route: (r: FakeRequest) => Response = () => json(200, {}), script: NativeScript = {}) {
  const host = fakeHost({ messages, userId: '1' });
  const deletedWithRestore: number[] = [];
  host.deleteMessageWithRestore = async (m) => void deletedWithRestore.push(m.id);
  const dialog = recordingDialog();
  const native = scriptedNative({
    get_or_create_transfer_download_dir: () => '/dl',
    get_local_file_metadata: () => ({ file_name: 'a.bin', size_bytes: 1000 }),
    p2p_forget_transfer: () => true,
    delete_local_file_path: () => true,
    append_transfer_debug_log_lines: () => 'ok',
    ...script,
  });
  const installed = scriptedEngine(host, native, route, { now: () => Date.now(), dialog: dialog.port });
  installed.engine.store.downloadDir = '/dl';
  // A seeding task of the file: the member's own shared copy.
  installed.engine.store.recordSeedingTask(42, 100, 'a.bin', 1000, '/home/u/a.bin', 'a'.repeat(40));
  const debug = () => (installed.engine.store.debugEntries.get('42') ?? []).map((e) => e.text);
  return { ...installed, host, native, dialog, deletedWithRestore, debug };
}

const task = (t: ReturnType<typeof setup>) => t.engine.store.find(42)!;
const due = (t: ReturnType<typeof setup>, deleteFile: boolean, extra: Record<string, unknown> = {}) =>
  t.engine.store.setStateQuietly(42, { autoCleanupValue: 1, autoCleanupUnit: 'hours', autoCleanupAt: new Date(NOW - 1000).toISOString(), autoCleanupDeleteFile: deleteFile, ...extra });

describe('timer amounts and summaries', () => {
  it.each([
    [1.5, 'hours', 5_400_000],
    [2, 'days', 172_800_000],
    [10, 'minutes', 600_000],
    [1, 'weeks', 3_600_000],
    [0, 'hours', null],
    [-1, 'hours', null],
    [Number.NaN, 'hours', null],
    [Infinity, 'hours', null],
  ])('%s %s → %s ms', (amount, unit, ms) => {
    expect(autoCleanupDelayMs(amount, unit)).toBe(ms);
  });

  it.each([
    ['1,5', 1.5],
    [' 2 ', 2],
    ['', 0],
    ['abc', 0],
  ])('the field "%s" reads %s', (text, n) => expect(readCleanupAmount(text)).toBe(n));

  const HOUR = 3_600_000;
  it.each([
    ['days', 30 * HOUR, 'Удаление через 1.3 дн.'],
    ['days', 12 * 24 * HOUR, 'Удаление через 12 дн.'],
    ['days', 5 * HOUR, 'Удаление через 5.0 ч.'],
    ['days', 3 * 60_000, 'Удаление через 0.1 ч.'],
    ['days', -5000, 'Удаление через 0.1 ч.'],
    ['minutes', 30_000, 'Удаление скоро'],
    ['minutes', 12 * 60_000, 'Удаление через 12 мин.'],
    ['minutes', 90_000, 'Удаление через 1.5 мин.'],
    ['hours', 1.5 * HOUR - 5, 'Удаление через 1.5 ч.'],
    ['hours', 25 * HOUR, 'Удаление через 25 ч.'],
    ['hours', 30 * 60_000, 'Удаление скоро'],
  ])('%s with %s ms left: %s', (unit, left, text) => {
    const t = { autoCleanupValue: 1, autoCleanupUnit: unit as 'hours', autoCleanupAt: new Date(NOW + left).toISOString() };
    expect(formatTransferCleanupSummary(t, NOW)).toBe(text);
  });

  it.each([
    [{ autoCleanupValue: null, autoCleanupAt: '2026-12-16T13:00:00Z' }, 'Автоудаление выключено'],
    [{ autoCleanupValue: 2, autoCleanupAt: null }, 'Автоудаление выключено'],
    [{ autoCleanupValue: 2, autoCleanupAt: 'soon' }, 'Автоудаление настроено'],
  ])('%o: %s', (t, text) => expect(formatTransferCleanupSummary({ autoCleanupUnit: 'hours', ...t }, NOW)).toBe(text));
});

describe('the timer dialog', () => {
  it('opens with the task\'s values, saves a timer 1.5 hours ahead and closes', async () => {
    const t = setup();
    t.cleanup.openAutoCleanupDialog(42);
    expect(t.cleanup.dialog).toMatchObject({ open: true, fileMessageId: 42, amount: '1', unit: 'hours', deleteFile: false });
    t.cleanup.setDialogFields({ amount: '1,5', deleteFile: true });
    await t.cleanup.saveAutoCleanupDialog();
    expect(task(t)).toMatchObject({ autoCleanupValue: 1.5, autoCleanupUnit: 'hours', autoCleanupDeleteFile: true, autoCleanupAt: new Date(NOW + 5_400_000).toISOString() });
    expect(formatTransferCleanupSummary(task(t), Date.now())).toBe('Удаление через 1.5 ч.');
    expect(t.debug()).toContain('Автоудаление запланировано (часы)');
    expect(t.cleanup.dialog.open).toBe(false);
    t.cleanup.openAutoCleanupDialog(42);
    expect(t.cleanup.dialog).toMatchObject({ amount: '1.5', deleteFile: true });
  });

  it.each(['0', '', '-3'])('an amount of "%s" warns and keeps the dialog open, nothing saved', async (amount) => {
    const t = setup();
    t.cleanup.openAutoCleanupDialog(42);
    t.cleanup.setDialogFields({ amount });
    await t.cleanup.saveAutoCleanupDialog();
    expect(t.dialog.confirms).toEqual(['Укажи время больше нуля.']);
    expect(t.cleanup.dialog.open).toBe(true);
    expect(task(t).autoCleanupAt).toBeNull();
  });

  it('a new timer replaces the active one; cancelling asks first and keeps the amount', async () => {
    const t = setup();
    t.cleanup.openAutoCleanupDialog(42);
    t.cleanup.setDialogFields({ amount: '3', unit: 'days' });
    await t.cleanup.saveAutoCleanupDialog();
    t.cleanup.openAutoCleanupDialog(42);
    t.cleanup.setDialogFields({ amount: '10', unit: 'minutes' });
    await t.cleanup.saveAutoCleanupDialog();
    expect(task(t).autoCleanupAt).toBe(new Date(NOW + 600_000).toISOString());

    t.dialog.answer = false;
    await t.cleanup.cancelAutoCleanup(42);
    expect(task(t).autoCleanupAt).not.toBeNull();
    t.dialog.answer = true;
    await t.cleanup.cancelAutoCleanup(42);
    expect(t.dialog.confirms).toEqual(['Отключить активный таймер удаления для этой раздачи?', 'Отключить активный таймер удаления для этой раздачи?']);
    expect(task(t)).toMatchObject({ autoCleanupAt: null, autoCleanupValue: 10, autoCleanupUnit: 'minutes' });
    expect(t.debug()).toContain('Автоудаление отключено');
    // No timer: nothing asked.
    await t.cleanup.cancelAutoCleanup(42);
    expect(t.dialog.confirms).toHaveLength(2);
  });

  it('opening for an unknown task does nothing', () => {
    const t = setup();
    t.cleanup.openAutoCleanupDialog(7);
    expect(t.cleanup.dialog.open).toBe(false);
  });
});

describe('firing', () => {
  it('a due timer of a loaded message stops sharing, deletes the file and the message, and switches off', async () => {
    const t = setup();
    due(t, true);
    await t.cleanup.runDueAutoCleanups();
    expect(t.native.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['p2p_forget_transfer', 'delete_local_file_path']));
    expect(t.native.calls.find((c) => c.cmd === 'delete_local_file_path')!.args).toEqual({ path: '/home/u/a.bin' });
    expect(t.deletedWithRestore).toEqual([100]);
    expect(task(t)).toMatchObject({ state: 'stopped', localFilePath: null, autoCleanupAt: null });
    expect(t.engine.store.localPathById(42)).toBeNull();
    expect(t.engine.store.localPathByHash('a'.repeat(40))).toBeNull();
    expect(t.debug()).toEqual(
      expect.arrayContaining(['Пользователь остановил задачу', 'Локальный файл удалён по таймеру', 'Автоудаление запустило удаление торрент-сообщения', 'Автоудаление отключено']),
    );
  });

  it('with the file switch off the file stays; a failing delete is logged and the message still goes', async () => {
    const off = setup();
    due(off, false);
    await off.cleanup.runDueAutoCleanups();
    expect(off.native.calls.some((c) => c.cmd === 'delete_local_file_path')).toBe(false);
    expect(off.deletedWithRestore).toEqual([100]);
    disposeTransferEngine();

    const failing = setup(undefined, undefined, { delete_local_file_path: () => Promise.reject('занято') });
    due(failing, true);
    await failing.cleanup.runDueAutoCleanups();
    expect(failing.debug()).toContain('Не удалось удалить локальный файл по таймеру');
    expect(failing.deletedWithRestore).toEqual([100]);
    expect(task(failing).autoCleanupAt).toBeNull();
  });

  it('a timer not yet due, or of a task outside the seeding tab, does not fire', async () => {
    const t = setup();
    t.engine.store.setStateQuietly(42, { autoCleanupValue: 1, autoCleanupAt: new Date(NOW + 60_000).toISOString() });
    await t.cleanup.runDueAutoCleanups();
    expect(t.deletedWithRestore).toEqual([]);
    // A download (no local file, not complete) with a past timer stays untouched.
    t.engine.store.ensureTask(fileMessage({ id: 101, file_message_id: 43 }), 'manual');
    t.engine.store.setStateQuietly(43, { state: 'downloading', autoCleanupValue: 1, autoCleanupAt: new Date(NOW - 1).toISOString() });
    await t.cleanup.runDueAutoCleanups();
    expect(t.engine.store.find(43)!.autoCleanupAt).not.toBeNull();
  });

  it('two overlapping checks clean a due task up once', async () => {
    const t = setup();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    t.host.deleteMessageWithRestore = async (m) => {
      t.deletedWithRestore.push(m.id);
      await held;
    };
    due(t, false);
    const first = t.cleanup.runDueAutoCleanups();
    await vi.advanceTimersByTimeAsync(0);
    await t.cleanup.runDueAutoCleanups();
    release();
    await first;
    expect(t.deletedWithRestore).toEqual([100]);
  });

  it('a timer due while its message is not loaded (the start-up run) deletes it by its id as the open room would: restorable, asking nothing', async () => {
    const t = setup([], (r) => (r.url.endsWith('/api/chat/100/delete') ? json(200, { ok: true }) : json(200, {})));
    const countdowns: Array<[number, boolean]> = [];
    t.host.restoreCountdown = (id, running) => void countdowns.push([id, running]);
    due(t, true);
    await transferBootstrap();
    const del = t.http.requests.find((r) => r.url.endsWith('/api/chat/100/delete'))!;
    expect(del.body).toEqual({ action: 'delete' });
    expect(countdowns).toEqual([[100, true]]);
    expect(t.native.calls.some((c) => c.cmd === 'delete_local_file_path')).toBe(true);
    expect(t.dialog.confirms).toEqual([]);
    expect(t.dialog.messages).toEqual([]);
    expect(t.debug()).toContain('Автоудаление запустило удаление торрент-сообщения');
    // Restorable for 30 s: the task stays, stopped and without a timer, until the deletion is final.
    expect(task(t)).toMatchObject({ state: 'stopped', autoCleanupAt: null });
    forgetFileMessageLocally({ id: 555 });
    expect(t.engine.store.find(42)).not.toBeNull();
    forgetFileMessageLocally({ id: 100 });
    expect(t.engine.store.find(42)).toBeNull();
  });

  it('a message already gone from the service: the local record goes, without the notice', async () => {
    const t = setup([], () => json(404, { message: 'Сообщение не найдено' }));
    due(t, false);
    await t.cleanup.runDueAutoCleanups();
    expect(t.dialog.messages).toEqual([]);
    expect(t.engine.store.find(42)).toBeNull();
  });

  it('without a message id the timer stays and the file\'s log says why, once', async () => {
    const t = setup([]);
    t.engine.store.setStateQuietly(42, { messageId: 0 });
    due(t, false);
    await t.cleanup.runDueAutoCleanups();
    await t.cleanup.runDueAutoCleanups();
    expect(task(t).autoCleanupAt).not.toBeNull();
    expect(t.http.requests).toEqual([]);
    expect(t.debug().filter((x) => x.startsWith('Автоудаление ждёт'))).toHaveLength(1);
  });
});
