import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEBUG_LOGS_KEY, DOWNLOAD_DIR_KEY, LOCAL_PATHS_BY_HASH_KEY, LOCAL_PATHS_KEY, TASKS_KEY } from './constants';
import { DEBUG_FLUSH_RETRY_MS, TransferDebugLog, clampTransferText, getTransferDebugErrorText, transferLogOwnerLogin, type TransferDebugEntry } from './debugLog';
import { TransferTaskStore, readLimitMb } from './taskStore';
import { MemoryStorage, fileMessage, quiet, scriptedNative } from './testing/fakeHost';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 15, 23, 59, 50));
});
afterEach(() => vi.useRealTimers());

function storeWith(stored: Record<string, string> = {}, files: Record<string, boolean> = {}) {
  const storage = new MemoryStorage();
  for (const [k, v] of Object.entries(stored)) storage.map.set(k, v);
  const native = scriptedNative({
    get_local_file_metadata: ({ path }) => (files[path as string] ? { file_name: 'x', size_bytes: 1 } : Promise.reject('Не удалось прочитать файл')),
    get_or_create_transfer_download_dir: ({ preferredPath }) => preferredPath ?? '/home/u/Документы/Файлы Корвейна',
  });
  const debug: Array<[number, string, string]> = [];
  const reports: Array<[number, string, number]> = [];
  let messages = [fileMessage()];
  const store = new TransferTaskStore({
    storage,
    native,
    messages: () => messages,
    addDebug: (id, level, text) => debug.push([id, level, text]),
    reportPeerState: (id, state, progress) => reports.push([id, state, progress]),
    changed: () => {},
    log: quiet,
  });
  store.load();
  return { store, storage, native, debug, reports, setMessages: (m: typeof messages) => (messages = m) };
}

describe('stored transfer state', () => {
  it('reads odd stored tasks into sound ones and drops what has no id', () => {
    const { store } = storeWith({
      [TASKS_KEY]: JSON.stringify([
        { fileMessageId: 1, state: 'seeding', progress: 250, fileName: '  ', uploadedBytes: -5, source: 'weird', autoCleanupUnit: 'weeks' },
        { fileMessageId: '2', state: 'error', progress: 'x', localFilePath: 'C:/a/b.bin', autoCleanupValue: -1, autoCleanupDeleteFile: 'yes' },
        { fileMessageId: null },
        'junk',
      ]),
      [LOCAL_PATHS_KEY]: JSON.stringify({ 0: '/x', 5: '  ', 6: '/home/u/f.bin' }),
      [LOCAL_PATHS_BY_HASH_KEY]: '["not an object"]',
      [DEBUG_LOGS_KEY]: '{broken',
      'p2p.transfer.auto_limit_mb.v1': '2,5',
    });
    expect(store.tasks.map((t) => [t.fileMessageId, t.state, t.progress, t.fileName, t.uploadedBytes, t.source, t.autoCleanupUnit])).toEqual([
      [1, 'queued', 100, 'Файл #1', 0, 'manual', 'hours'],
      [2, 'queued', 0, 'Файл #2', 0, 'manual', 'hours'],
    ]);
    expect(store.tasks[1]).toMatchObject({ localFilePath: 'C:\\a\\b.bin', autoCleanupValue: null, autoCleanupDeleteFile: false });
    expect(Object.fromEntries(store.localPathsById)).toEqual({ 2: 'C:\\a\\b.bin', 6: '/home/u/f.bin' });
    expect(store.localPathsByHash.size).toBe(0);
    expect(store.autoLimitMb).toBe(2.5);
  });

  it('keeps the first of two stored tasks for one file, and reads a broken list as none while the other keys still load', () => {
    const twice = storeWith({ [TASKS_KEY]: JSON.stringify([{ fileMessageId: 3, fileName: 'first' }, { fileMessageId: 3, fileName: 'second' }]) });
    expect(twice.store.tasks.map((t) => t.fileName)).toEqual(['first']);
    const broken = storeWith({ [TASKS_KEY]: '[{broken', [LOCAL_PATHS_KEY]: JSON.stringify({ 6: '/home/u/f.bin' }) });
    expect(broken.store.tasks).toEqual([]);
    expect(Object.fromEntries(broken.store.localPathsById)).toEqual({ 6: '/home/u/f.bin' });
  });

  it.each([
    ['', 0],
    ['-1', 0],
    ['abc', 0],
    ['0.1', 0.1],
    ['10', 10],
  ])('auto limit text %j reads as %s', (text, n) => {
    expect(readLimitMb(text)).toBe(n);
  });

  it('a burst of changes writes each key once, and an unchanged key not again', async () => {
    const { store, storage } = storeWith();
    for (let i = 0; i < 20; i++) store.ensureTask(fileMessage({ file_message_id: 100 + i, id: 200 + i }), 'manual');
    await Promise.resolve();
    const keys = storage.writes.map(([k]) => k);
    expect(keys.filter((k) => k === TASKS_KEY)).toHaveLength(1);
    expect(new Set(keys).size).toBe(keys.length);
    storage.writes = [];
    store.save();
    await Promise.resolve();
    expect(storage.writes).toEqual([]);
  });

  it('a folder stored by another window is adopted, not overwritten by an older one', async () => {
    const { store, storage } = storeWith({ [DOWNLOAD_DIR_KEY]: '/old' });
    storage.map.set(DOWNLOAD_DIR_KEY, '/chosen/in/settings');
    store.ensureTask(fileMessage(), 'manual');
    await Promise.resolve();
    expect(storage.getItem(DOWNLOAD_DIR_KEY)).toBe('/chosen/in/settings');
    expect(store.downloadDir).toBe('/chosen/in/settings');
    store.adoptStoredDownloadDir('/third');
    expect(store.downloadDir).toBe('/third');
  });
});

describe('task transitions', () => {
  it('paused zeroes speeds, downloading keeps them; a state change writes its line', () => {
    const { store, debug } = storeWith();
    store.ensureTask(fileMessage(), 'auto');
    store.setStateQuietly(42, { downloadSpeedMbps: 3, uploadedBytes: 9, state: 'downloading' });
    store.setState(42, 'downloading', 10);
    expect(store.find(42)).toMatchObject({ downloadSpeedMbps: 3, uploadedBytes: 9 });
    expect(debug).toEqual([]);
    store.setState(42, 'paused');
    expect(store.find(42)).toMatchObject({ state: 'paused', downloadSpeedMbps: 0, uploadedBytes: 0, progress: 10 });
    expect(debug).toEqual([[42, 'info', 'Статус: Пауза']]);
  });

  it('a progress drop of 5 points or more warns, except into completed', () => {
    const { store, debug } = storeWith();
    store.ensureTask(fileMessage(), 'manual');
    store.setState(42, 'downloading', 60);
    debug.length = 0;
    store.setState(42, 'downloading', 40);
    expect(debug).toEqual([[42, 'warn', 'Прогресс изменился назад: 60% -> 40%']]);
    debug.length = 0;
    store.setState(42, 'completed', 10);
    expect(debug).toEqual([[42, 'success', 'Статус: Готово']]);
  });

  it('ensureTask keeps state and path, moves the source only away from auto', () => {
    const { store } = storeWith();
    store.ensureTask(fileMessage(), 'manual');
    store.setStateQuietly(42, { state: 'completed', localFilePath: '/a' });
    const t = store.ensureTask(fileMessage({ file_name: 'new.bin', file_size_bytes: 0 }), 'auto');
    expect(t).toMatchObject({ state: 'completed', localFilePath: '/a', source: 'manual', fileName: 'new.bin', fileSizeBytes: 0 });
    expect(store.ensureTask(fileMessage({ file_message_id: null }), 'auto')).toBeNull();
  });

  it('swarm counts move downloads between downloading and stalled, without a line', () => {
    const { store, debug, setMessages } = storeWith();
    store.ensureTask(fileMessage(), 'manual');
    store.setStateQuietly(42, { state: 'downloading' });
    setMessages([fileMessage({ file_seeds: 0 })]);
    store.recheckStallsFromSeeds();
    expect(store.find(42)?.state).toBe('stalled_no_seed');
    setMessages([fileMessage({ file_seeds: 1 })]);
    store.recheckStallsFromSeeds();
    expect(store.find(42)?.state).toBe('downloading');
    expect(debug).toEqual([]);
  });

  it('start-up reconcile: a completed task whose file is gone stops; present paths stay', async () => {
    const { store } = storeWith(
      {
        [TASKS_KEY]: JSON.stringify([
          { fileMessageId: 1, state: 'completed', progress: 100, localFilePath: '/gone.bin' },
          { fileMessageId: 2, state: 'completed', progress: 100 },
          { fileMessageId: 3, state: 'paused', progress: 30 },
          { fileMessageId: -4, state: 'paused' },
        ]),
        [LOCAL_PATHS_KEY]: JSON.stringify({ 2: '/here.bin', 9: '/gone2.bin' }),
        [LOCAL_PATHS_BY_HASH_KEY]: JSON.stringify({ ' AB ': '/here.bin', cd: '/gone.bin' }),
      },
      { '/here.bin': true },
    );
    await store.reconcileLocalPaths();
    expect(store.tasks.map((t) => [t.fileMessageId, t.state, t.progress, t.localFilePath])).toEqual([
      [1, 'stopped', 0, null],
      [2, 'completed', 100, '/here.bin'],
      [3, 'paused', 30, null],
    ]);
    expect(Object.fromEntries(store.localPathsById)).toEqual({ 2: '/here.bin' });
    expect(Object.fromEntries(store.localPathsByHash)).toEqual({ ab: '/here.bin' });
  });

  it('start-up reconcile: a task removed while the disk answers stays removed, a task changed meanwhile keeps its change', async () => {
    const storage = new MemoryStorage();
    storage.map.set(
      TASKS_KEY,
      JSON.stringify([1, 2, 3].map((id) => ({ fileMessageId: id, state: 'completed', progress: 100, localFilePath: `/f${id}.bin` }))),
    );
    let answer: () => void = () => {};
    const held = new Promise<void>((r) => (answer = r));
    const store = new TransferTaskStore({
      storage,
      native: async () => {
        await held;
        return { file_name: 'x', size_bytes: 1 };
      },
      messages: () => [],
      addDebug: () => {},
      reportPeerState: () => {},
      changed: () => {},
      log: quiet,
    });
    store.load();
    const reconcile = store.reconcileLocalPaths();
    await vi.advanceTimersByTimeAsync(0);
    // The first disk check is under way: the message of 2 goes for good, 3 is stopped by its timer.
    store.removeTask(2);
    store.setStateQuietly(3, { state: 'stopped', localFilePath: null });
    store.localPathsById.delete('3');
    answer();
    await reconcile;
    expect(store.tasks.map((t) => [t.fileMessageId, t.state, t.localFilePath])).toEqual([
      [1, 'completed', '/f1.bin'],
      [3, 'stopped', null],
    ]);
    expect(JSON.parse(storage.map.get(TASKS_KEY)!).map((t: { fileMessageId: number }) => t.fileMessageId)).toEqual([1, 3]);
  });

  it('a vanished file found by the path check stops its task and reports stopped', async () => {
    const { store, reports } = storeWith();
    store.recordSeedingTask(42, 100, 'a.bin', 1000, '/gone.bin', 'A'.repeat(40));
    expect(await store.verifiedLocalPath(fileMessage())).toBeNull();
    expect(store.find(42)).toMatchObject({ state: 'stopped', progress: 0, localFilePath: null });
    expect(store.localPathsByHash.size).toBe(0);
    expect(reports).toEqual([[42, 'stopped', 0]]);
  });

  it('without a stored folder and a failing command the folder is empty text', async () => {
    const { store, native } = storeWith();
    (native as unknown as { calls: unknown[] }).calls.length = 0;
    const failing = new TransferTaskStore({
      storage: null,
      native: () => Promise.reject('Не удалось создать папку: нет прав'),
      messages: () => [],
      addDebug: () => {},
      reportPeerState: () => {},
      changed: () => {},
      log: quiet,
    });
    expect(await failing.ensureDownloadDirReady()).toBe('');
    expect(await store.ensureDownloadDirReady()).toBe('/home/u/Документы/Файлы Корвейна');
  });
});

describe('the debug log', () => {
  function logWith(append: (args: Record<string, unknown>) => unknown, dir = '/dl') {
    const entries = new Map<string, TransferDebugEntry[]>();
    const native = scriptedNative({ append_transfer_debug_log_lines: append });
    let login = ' night owl / 2 ';
    const log = new TransferDebugLog({ entries, save: () => {}, ensureDownloadDir: async () => dir, ownerLogin: () => login, native, log: quiet });
    return { log, entries, native, setLogin: (l: string) => (login = l) };
  }

  it('merges repeats within 4 s, keeps 24 entries, and writes one line per new entry', async () => {
    const { log, native } = logWith(() => '/dl/x.log');
    log.add(42, 'warn', 'Одно и то же');
    vi.advanceTimersByTime(1500);
    log.add(42, 'warn', 'Одно   и то же ');
    vi.advanceTimersByTime(1500);
    log.add(42, 'warn', 'Одно и то же');
    expect(log.entriesOf(42)).toHaveLength(1);
    expect(log.entriesOf(42)[0].at).toBe(new Date().toISOString());
    log.add(42, 'error', 'Одно и то же');
    vi.advanceTimersByTime(5000);
    log.add(42, 'error', 'Одно и то же');
    expect(log.entriesOf(42).map((e) => e.level)).toEqual(['warn', 'error', 'error']);
    for (let i = 0; i < 30; i++) log.add(42, 'info', `шаг ${i}`);
    expect(log.entriesOf(42)).toHaveLength(24);
    expect(log.entriesOf(42)[0].text).toBe('шаг 6');
    await vi.runAllTimersAsync();
    const lines = native.calls.flatMap((c) => c.args.lines as string[]);
    expect(lines).toHaveLength(33);
    expect(lines[0]).toMatch(/^\[23:59:50\] \[file:42\] \[WARN\] Одно и то же$/);
    expect(log.entriesOf(0)).toEqual([]);
  });

  it('lines of both sides of midnight go to two dated files of the safe login', async () => {
    const { log, native } = logWith(() => 'ok');
    log.add(7, 'info', 'до полуночи');
    vi.advanceTimersByTime(20_000);
    log.add(7, 'info', 'после полуночи');
    await vi.runAllTimersAsync();
    expect(native.calls.map((c) => [c.args.ownerLogin, c.args.dateStamp, c.args.dirPath])).toEqual([
      ['night_owl_2', '2026-12-15', '/dl'],
      ['night_owl_2', '2026-12-16', '/dl'],
    ]);
  });

  it('a failed append keeps the lines in order and tries again after a bounded delay, never twice', async () => {
    let fail = true;
    const { log, native } = logWith((args) => (fail ? Promise.reject('Не удалось открыть лог-файл: EACCES') : args.lines));
    log.add(1, 'info', 'первая');
    log.add(1, 'info', 'вторая');
    await vi.advanceTimersByTimeAsync(0);
    expect(log.pendingLines()).toBe(2);
    fail = false;
    await vi.advanceTimersByTimeAsync(DEBUG_FLUSH_RETRY_MS);
    expect(log.pendingLines()).toBe(0);
    const written = native.calls.filter((c) => c !== native.calls[0]).flatMap((c) => c.args.lines as string[]);
    expect(written.map((l) => l.replace(/^.*\] /, ''))).toEqual(['первая', 'вторая']);
  });

  it('without a download folder nothing is written and nothing is lost', async () => {
    const { log, native } = logWith(() => 'ok', '');
    log.add(3, 'info', 'строка');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.calls).toEqual([]);
    expect(log.pendingLines()).toBe(1);
  });

  it.each([
    ['x'.repeat(300), `${'x'.repeat(139)}...`],
    ['  a \n\t b  ', 'a b'],
    ['   ', ''],
    [null, ''],
  ])('clamp %j', (input, out) => {
    expect(clampTransferText(input)).toBe(out);
  });

  it.each([
    [new Error('сеть упала'), 'сеть упала'],
    [Object.assign(new Error(''), { name: '' }), '{"name":""}'],
    ['текст', 'текст'],
    [{ code: 5 }, '{"code":5}'],
    [undefined, 'undefined'],
  ])('error text of %j', (error, out) => {
    expect(getTransferDebugErrorText(error)).toBe(out);
  });

  it.each([
    [' night owl / 2 ', 'night_owl_2'],
    ['', 'unknown-user'],
    ['a<b>:c"d|e?f*g\u0001h', 'a_b_c_d_e_f_g_h'],
    ['__x__', 'x'],
  ])('login %j in a file name is %j', (login, out) => {
    expect(transferLogOwnerLogin(login)).toBe(out);
  });
});

describe('each member has a transfer list of their own', () => {
  const task = (id: number) => JSON.stringify([{ fileMessageId: id, fileName: `f${id}.bin`, state: 'completed', progress: 100 }]);
  function signInAs(storage: MemoryStorage, memberId: string) {
    const store = new TransferTaskStore({
      storage,
      native: scriptedNative({}),
      messages: () => [],
      addDebug: () => {},
      reportPeerState: () => {},
      changed: () => {},
      log: quiet,
      memberId: () => memberId,
    });
    store.load();
    return store.tasks.map((t) => t.fileMessageId);
  }

  it.each([
    // [who signs in, in order] → the tasks each one sees
    { name: 'a list from before owners were kept is the first member’s', stored: { [TASKS_KEY]: task(1) }, order: ['4', '7', '4'], sees: [[1], [], [1]] },
    { name: 'two members keep theirs apart and get them back', stored: { [TASKS_KEY]: task(1), 'p2p.transfer.owner.v1': '4', [`${TASKS_KEY}.7`]: task(2) }, order: ['7', '4', '7'], sees: [[2], [1], [2]] },
    { name: 'the same member again changes nothing', stored: { [TASKS_KEY]: task(3), 'p2p.transfer.owner.v1': '4' }, order: ['4', '4'], sees: [[3], [3]] },
  ])('$name', ({ stored, order, sees }) => {
    const storage = new MemoryStorage();
    for (const [k, v] of Object.entries(stored)) storage.map.set(k, v);
    expect(order.map((id) => signInAs(storage, id))).toEqual(sees);
  });

  it('the paths on disk and the logs go with the list: the next member seeds nothing of the last', () => {
    const storage = new MemoryStorage();
    storage.map.set('p2p.transfer.owner.v1', '4');
    storage.map.set(LOCAL_PATHS_KEY, JSON.stringify({ 1: '/dl/f1.bin' }));
    storage.map.set(LOCAL_PATHS_BY_HASH_KEY, JSON.stringify({ ab: '/dl/f1.bin' }));
    storage.map.set(DEBUG_LOGS_KEY, JSON.stringify({ 1: { lines: [] } }));
    storage.map.set(DOWNLOAD_DIR_KEY, '/dl');
    signInAs(storage, '7');
    for (const key of [LOCAL_PATHS_KEY, LOCAL_PATHS_BY_HASH_KEY, DEBUG_LOGS_KEY]) expect(storage.map.has(key)).toBe(false);
    // The download folder is the computer's, not the member's.
    expect(storage.map.get(DOWNLOAD_DIR_KEY)).toBe('/dl');
    signInAs(storage, '4');
    expect(JSON.parse(storage.map.get(LOCAL_PATHS_KEY)!)).toEqual({ 1: '/dl/f1.bin' });
  });
});
