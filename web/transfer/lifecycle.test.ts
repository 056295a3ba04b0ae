import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disposeTransferEngine, forgetFileMessageLocally } from './frames';
import { fileCardView } from './fileCard';
import {
  countActiveTransferTasks,
  fitsAutoDownloadLimit,
  formatTransferBadge,
  formatTransferSpeed,
  getDownloadTasks,
  getSeedingTasks,
  getTransferDisplayStateLabel,
} from './labels';
import { formatFileSize } from '$chat/composer';
import type { TransferState } from './transferTask';
import { fakeHost, fileMessage, json, recordingDialog, scriptedNative, type FakeRequest, type NativeScript } from './testing/fakeHost';
import { scriptedEngine } from './testing/scriptedEngine';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  disposeTransferEngine();
  vi.useRealTimers();
});

const TORRENT = JSON.stringify({ transfer_mode: 'p2p_only', server_payloads: false, p2p_ready: true, p2p_torrent_b64: 'ZDQ6', p2p_info_hash: 'a'.repeat(40) });

function setup(messages = [fileMessage({ file_torrent_meta_json: TORRENT })], files: string[] = [], route: (r: FakeRequest) => Response = () => json(200, {}), script: NativeScript = {}) {
  const host = fakeHost({ messages, userId: '1' });
  const dialog = recordingDialog();
  const native = scriptedNative({
    get_or_create_transfer_download_dir: () => '/dl',
    get_local_file_metadata: ({ path }) => (files.includes(path as string) ? { file_name: 'x', size_bytes: 1 } : Promise.reject('нет файла')),
    p2p_start_or_resume_transfer: () => ({ available: true, state: 'completed', progress_percent: 100 }),
    p2p_get_advertise_address: () => ({ ip: '127.0.0.1', port: 43000 }),
    p2p_forget_transfer: () => true,
    p2p_get_transfer_status: () => ({ available: false, state: 'missing' }),
    append_transfer_debug_log_lines: () => 'ok',
    ...script,
  });
  const installed = scriptedEngine(host, native, route, { dialog: dialog.port });
  installed.engine.store.downloadDir = '/dl';
  return { ...installed, host, native, dialog };
}

const posts = (t: ReturnType<typeof setup>, suffix: string) => t.http.requests.filter((r) => r.url.endsWith(suffix)).map((r) => r.body);

describe('resync', () => {
  it('an own file still on disk is seeded again with seeding 1 and an announce', async () => {
    const t = setup([fileMessage({ user_id: '1', file_torrent_meta_json: TORRENT })], ['/home/u/a.bin']);
    t.engine.store.rememberLocalPath(42, '/home/u/a.bin', null);
    await t.lifecycle.resyncTransfers();
    await vi.advanceTimersByTimeAsync(0);
    const seed = t.native.calls.find((c) => c.cmd === 'p2p_start_or_resume_transfer')!;
    expect(seed.args).toMatchObject({ sourcePath: '/home/u/a.bin', fileMessageId: 42 });
    expect(posts(t, '/peer-state')).toEqual([{ state: 'seeding', progress: 1 }]);
    expect(posts(t, '/p2p/announce')).toHaveLength(1);
    expect(t.engine.store.find(42)).toMatchObject({ state: 'completed', localFilePath: '/home/u/a.bin' });
  });

  it('a message deleted for good while its seeding starts leaves no task, no seeding and no report', async () => {
    let started!: () => void;
    const t = setup([fileMessage({ user_id: '1', file_torrent_meta_json: TORRENT })], ['/home/u/a.bin'], undefined, {
      p2p_start_or_resume_transfer: () => new Promise((resolve) => (started = () => resolve({ available: true, state: 'completed', progress_percent: 100 }))),
    });
    t.engine.store.rememberLocalPath(42, '/home/u/a.bin', null);
    const resync = t.lifecycle.resyncTransfers();
    await vi.waitUntil(() => started !== undefined);
    forgetFileMessageLocally(t.host.messages()[0]);
    started();
    await resync;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.store.find(42)).toBeNull();
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_forget_transfer')).toHaveLength(2);
    expect(posts(t, '/peer-state')).toEqual([]);
  });

  it('a completed download whose file was deleted is stopped and not seeded', async () => {
    const t = setup();
    t.engine.store.recordSeedingTask(42, 100, 'a.bin', 1000, '/dl/gone.bin', null);
    await t.lifecycle.resyncTransfers();
    expect(t.engine.store.find(42)).toMatchObject({ state: 'stopped', localFilePath: null });
    expect(t.native.calls.some((c) => c.cmd === 'p2p_start_or_resume_transfer')).toBe(false);
  });

  it.each([
    ['paused', 30, { state: 'paused', progress: 0.3 }],
    ['stopped', 30, { state: 'stopped', progress: 0 }],
    ['stalled_no_seed', 20, { state: 'downloading', progress: 0.2 }],
  ])('a %s task with a local file reports its state', async (state, progress, body) => {
    const t = setup([fileMessage({ file_torrent_meta_json: TORRENT })], ['/dl/part.bin']);
    t.engine.store.ensureTask(fileMessage(), 'manual');
    t.engine.store.setStateQuietly(42, { state: state as TransferState, progress, localFilePath: '/dl/part.bin' });
    await t.lifecycle.resyncTransfers();
    await vi.advanceTimersByTimeAsync(0);
    expect(posts(t, '/peer-state')).toEqual([body]);
  });

  it('a hydration that a newer history load overtakes stops after its current step', async () => {
    const t = setup();
    let stale = false;
    t.engine.store.rememberLocalPath(42, '/dl/a.bin', null);
    const verify = vi.spyOn(t.engine.store, 'verifyLoadedFileMessages').mockImplementation(async () => {
      stale = true;
    });
    const resync = vi.spyOn(t.lifecycle, 'resyncTransfers');
    await t.lifecycle.hydrateTransfersForHistory(() => stale);
    expect(verify).toHaveBeenCalledOnce();
    expect(resync).not.toHaveBeenCalled();
  });
});

describe('forgetting and deleting', () => {
  it('two messages share a hash: forgetting one keeps the hash entry, the last one removes it', () => {
    const hash = 'b'.repeat(40);
    const one = fileMessage({ id: 100, file_message_id: 42, file_info_hash: hash });
    const two = fileMessage({ id: 101, file_message_id: 43, file_info_hash: hash });
    const t = setup([one, two]);
    t.engine.store.recordSeedingTask(42, 100, 'a', 1, '/dl/a.bin', hash);
    t.engine.store.rememberLocalPath(43, '/dl/a.bin', hash);
    forgetFileMessageLocally(one);
    expect(t.engine.store.find(42)).toBeNull();
    expect(t.engine.store.localPathByHash(hash)).toBe('/dl/a.bin');
    t.host.state.messages = [two];
    forgetFileMessageLocally(two);
    expect(t.engine.store.localPathByHash(hash)).toBeNull();
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_forget_transfer')).toHaveLength(2);
    forgetFileMessageLocally({ id: 5, file_message_id: null });
  });

  it.each([
    [404, 'нет', 'local_only', true],
    [403, 'Сообщение не найдено', 'error', false],
    [500, 'не найден', 'error', false],
    [200, '', 'deleted', true],
  ])('deleting by id answered %s (%s) gives %s', async (status, text, answer, forgotten) => {
    const t = setup([], [], () => new Response(text, { status }));
    const task = t.engine.store.ensureTask(fileMessage({ id: 100 }), 'manual')!;
    expect(await t.lifecycle.deleteFileMessageById(task)).toBe(answer);
    expect(t.engine.store.find(42) === null).toBe(forgotten);
    expect(t.http.requests[0]).toMatchObject({ url: 'http://svc/api/chat/100/delete', body: { action: 'delete_now' } });
    if (status === 404) expect(t.dialog.messages).toEqual(['Исходное торрент-сообщение уже отсутствует. Удаляем только локальную запись из списка раздач.']);
    if (status === 403) expect(t.dialog.messages).toEqual(['Ошибка удаления: 403 Сообщение не найдено']);
  });

  it('a deletion by id drops the message\'s restore countdown; with restore it starts one and keeps the task', async () => {
    const t = setup([], [], () => new Response('', { status: 200 }));
    const countdowns: Array<[number, boolean]> = [];
    t.host.restoreCountdown = (id, running) => void countdowns.push([id, running]);
    const task = t.engine.store.ensureTask(fileMessage({ id: 100 }), 'manual')!;
    expect(await t.lifecycle.deleteFileMessageById(task, { skipConfirmation: true, withRestore: true })).toBe('deleted');
    expect(t.http.requests.at(-1)?.body).toEqual({ action: 'delete' });
    expect(t.engine.store.find(42)).not.toBeNull();
    expect(await t.lifecycle.deleteFileMessageById(task, { skipConfirmation: true })).toBe('deleted');
    expect(countdowns).toEqual([[100, true], [100, false]]);
    expect(t.engine.store.find(42)).toBeNull();
  });

  it('deleting by id without a message id sends nothing; notifyIfMessageMissing false shows nothing', async () => {
    const t = setup([], [], () => new Response('', { status: 404 }));
    const task = t.engine.store.ensureTask(fileMessage({ id: 0 }), 'manual')!;
    expect(await t.lifecycle.deleteFileMessageById(task, { skipConfirmation: true })).toBe('error');
    expect(t.http.requests).toEqual([]);
    expect(t.dialog.messages).toEqual(['Ошибка удаления: Некорректный ID торрент-сообщения']);
    const other = t.engine.store.ensureTask(fileMessage({ id: 7, file_message_id: 8 }), 'manual')!;
    t.dialog.messages.length = 0;
    expect(await t.lifecycle.deleteFileMessageById(other, { skipConfirmation: true, notifyIfMessageMissing: false })).toBe('local_only');
    expect(t.dialog.messages).toEqual([]);
    expect(t.dialog.confirms).toEqual([]);
  });
});

describe('automatic download', () => {
  it.each([
    [0, 10485760, '2', false],
    ['', 10485760, '2', false],
    [-3, 10485760, '2', false],
    [10, 10485760, '2', true],
    [10, 10485761, '2', false],
    ['10,5', 10485761, '2', true],
    [10, 100, '1', false],
  ])('limit %j MB, size %s, author %s: %s', (limit, size, author, fits) => {
    expect(fitsAutoDownloadLimit(limit, fileMessage({ file_size_bytes: size, user_id: author }), '1')).toBe(fits);
  });

  it('a known readable file gets no task; one known only by a path that is gone gets an auto task', async () => {
    const t = setup([], ['/dl/have.bin'], () => json(200, { peers: [] }), {
      p2p_start_or_resume_transfer: () => ({ available: true, state: 'completed', progress_percent: 100, completed_path: '/dl/a.bin' }),
    });
    t.engine.store.autoLimitMb = 10;
    t.engine.store.rememberLocalPath(42, '/dl/have.bin', null);
    await t.lifecycle.autoStartTransferForMessage(fileMessage({ file_torrent_meta_json: TORRENT }));
    expect(t.engine.store.find(42)).toBeNull();
    t.engine.store.rememberLocalPath(43, '/dl/gone.bin', null);
    await t.lifecycle.autoStartTransferForMessage(fileMessage({ file_message_id: 43, file_torrent_meta_json: TORRENT }));
    expect(t.engine.store.find(43)).toMatchObject({ source: 'auto', state: 'completed' });
    await t.lifecycle.autoStartTransferForMessage(fileMessage({ file_message_id: 44, file_torrent_meta_json: JSON.stringify({ role: 'voice', voice_duration_ms: 900 }) }));
    expect(t.engine.store.find(44)).toBeNull();
  });
});

describe('labels and the card', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10240, '10.0 KB'],
    [157286400, '150 MB'],
    [0, '0 B'],
    [-5, '0 B'],
  ])('size %s is %s', (n, text) => expect(formatFileSize(n)).toBe(text));

  it.each([
    [0.5, '512 KB/s'],
    [0.005, '5.1 KB/s'],
    [0.0005, '0 KB/s'],
    [1.234, '1.23 MB/s'],
    [12.34, '12.3 MB/s'],
    [2048, '2.00 GB/s'],
    [-1, '0 KB/s'],
    ['x', '0 KB/s'],
  ])('speed %s is %s', (v, text) => expect(formatTransferSpeed(v)).toBe(text));

  it('badge: 10, 99+, none for completed and stopped only', () => {
    const tasks = (n: number, state: TransferState) => Array.from({ length: n }, () => ({ state }) as never);
    expect(formatTransferBadge(countActiveTransferTasks(tasks(10, 'paused')))).toBe('10');
    expect(formatTransferBadge(countActiveTransferTasks(tasks(100, 'downloading')))).toBe('99+');
    expect(formatTransferBadge(countActiveTransferTasks([...tasks(3, 'completed'), ...tasks(2, 'stopped')]))).toBe('');
  });

  it('a completed manual task reads Раздаётся while its path is known, Готово after; tabs follow the path', () => {
    const t = setup();
    t.engine.store.recordSeedingTask(42, 100, 'a.bin', 10, '/dl/a.bin', null);
    const task = () => t.engine.store.find(42)!;
    expect(getTransferDisplayStateLabel(t.engine.store, task())).toBe('Раздаётся');
    t.engine.store.setStateQuietly(42, { localFilePath: null });
    t.engine.store.forgetLocalPathById(42);
    expect(getTransferDisplayStateLabel(t.engine.store, task())).toBe('Готово');
    expect(getSeedingTasks(t.engine.store)).toHaveLength(1);
    t.engine.store.setStateQuietly(42, { state: 'stopped' });
    expect(getDownloadTasks(t.engine.store)).toHaveLength(1);
    t.engine.store.rememberLocalPath(42, '/dl/a.bin', null);
    expect(getSeedingTasks(t.engine.store)).toHaveLength(1);
  });

  it.each([
    [{ file_ext: '', file_name: 'report.final.PDF' }, 'PDF · 1000 B'],
    [{ file_ext: '', file_name: 'README' }, 'FILE · 1000 B'],
    [{ file_ext: 'zip', file_name: '' }, 'ZIP · 1000 B'],
  ])('card meta of %j', (extra, meta) => {
    setup();
    expect(fileCardView(fileMessage(extra)).meta).toBe(meta);
  });

  it.each<[TransferState | null, boolean, string, string | null, string, string]>([
    [null, false, 'Скачать', null, '', ''],
    ['downloading', false, 'В загрузках', 'Пауза', 'Скачивается · 42%', '↓ 1.50 MB/s · ↑ 256 KB/s'],
    ['paused', false, 'Продолжить', 'Старт', 'Пауза', '↓ 1.50 MB/s · ↑ 256 KB/s'],
    ['stalled_no_seed', false, 'Ожидание сидов', 'Нет сидов', 'Ожидание источника · 42%', '↓ 1.50 MB/s · ↑ 256 KB/s'],
    ['stopped', false, 'Снова', 'Снова', 'Остановлено', ''],
    // A complete file shows no speed, seeding or not.
    ['completed', false, 'Скачать снова', null, 'Готово · 42%', ''],
    ['completed', true, 'Открыть', null, '', ''],
  ])('card with task %s (file known: %s)', (state, known, primary, toggle, line, speedLine) => {
    const t = setup();
    const m = fileMessage({ file_name: '' });
    if (state) {
      t.engine.store.ensureTask(m, 'auto');
      t.engine.store.setStateQuietly(42, { state, progress: 41.6, downloadSpeedMbps: 1.5, uploadSpeedMbps: 0.25 });
    }
    if (known) t.engine.store.rememberLocalPath(42, '/dl/a.bin', null);
    const v = fileCardView(m);
    expect([v.primaryLabel, v.stateButton?.label ?? null, v.transferLine, v.name, v.swarmLine, v.speedLine]).toEqual([primary, toggle, line, 'Файл без названия', 'S 0 / P 0', speedLine]);
    expect(v.folderPath).toBe('/dl');
  });

  it('the own file without a known path has no folder; only the last three debug lines show', () => {
    const t = setup();
    expect(fileCardView(fileMessage({ user_id: '1' })).folderPath).toBeNull();
    for (let i = 1; i <= 4; i++) t.engine.addTransferDebugLog(42, 'info', `строка ${i}`);
    expect(fileCardView(fileMessage()).debugLines.map((l) => l.text)).toEqual(['строка 2', 'строка 3', 'строка 4']);
    // The engine's own steps stay in the log but not on the card; its warnings show.
    t.engine.addTransferDebugLog(42, 'info', 'Bootstrap poll: state=live, progress=96.18%, speed=1.000 MB/s');
    t.engine.addTransferDebugLog(42, 'info', 'Отправляем P2P announce (127.0.0.1:43000)');
    t.engine.addTransferDebugLog(42, 'success', 'P2P announce принят сервером');
    t.engine.addTransferDebugLog(42, 'warn', 'P2P announce не принят сервером (500)');
    expect(fileCardView(fileMessage()).debugLines.map((l) => l.text)).toEqual(['строка 3', 'строка 4', 'P2P announce не принят сервером (500)']);
    expect(t.engine.debug.entriesOf(42)).toHaveLength(8);
  });
});
