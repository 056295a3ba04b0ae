import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { P2P_BOOTSTRAP_WAIT_MS } from './constants';
import { disposeTransferEngine, installTransferEngine, resyncTransfers } from './frames';
import { MemoryStorage, fakeHost, fileMessage, json, quiet, scriptedFetch, scriptedNative, type FakeRequest, type NativeScript } from './testing/fakeHost';
import { scriptedEngine } from './testing/scriptedEngine';
import type { TransferStatus } from './swarm';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  disposeTransferEngine();
  vi.useRealTimers();
});

const P2P_META = JSON.stringify({ transfer_mode: 'p2p_only', server_payloads: false, p2p_ready: true, p2p_torrent_b64: 'ZDQ6', p2p_info_hash: 'a'.repeat(40) });
const OPEN_META = JSON.stringify({ p2p_ready: true, p2p_torrent_b64: 'ZDQ6', p2p_info_hash: 'a'.repeat(40) });

const live = (progress: number, speed = 0): TransferStatus => ({
  available: true,
  state: 'live',
  progress_percent: progress,
  download_speed_mbps: speed,
  upload_speed_mbps: 0,
  uploaded_bytes: 0,
});

/** An engine whose native status answers come from `next()`; the service answers from `route`. */
function setup(meta: string, seeds: number, next: () => TransferStatus | Promise<TransferStatus>, route: (r: FakeRequest) => Response = () => json(200, { peers: [] }), script: NativeScript = {}) {
  const m = fileMessage({ file_torrent_meta_json: meta, file_seeds: seeds, file_size_bytes: 1000 });
  const host = fakeHost({ messages: [m] });
  const native = scriptedNative({
    get_or_create_transfer_download_dir: () => '/dl',
    p2p_start_or_resume_transfer: () => ({ available: true, state: 'initializing', progress_percent: 0 }),
    p2p_get_transfer_status: () => next(),
    p2p_get_advertise_address: () => ({ ip: '127.0.0.1', port: 43000 }),
    p2p_forget_transfer: () => true,
    p2p_pause_transfer: () => Promise.reject('Не удалось захватить P2P runtime lock'),
    p2p_resume_transfer: () => ({ available: false, state: 'missing' }),
    append_transfer_debug_log_lines: () => 'ok',
    get_local_file_metadata: () => Promise.reject('нет'),
    save_file_bytes_to_transfer_dir: () => '/dl/a.bin',
    ...script,
  });
  const t = scriptedEngine(host, native, route);
  return { ...t, host, native, m };
}

const texts = (t: ReturnType<typeof setup>) => t.engine.debug.entriesOf(42).map((e) => e.text);

describe('starting a download', () => {
  it('a peer-to-peer file whose sender is offline waits in stalled_no_seed within 30 s; one seed brings it back', async () => {
    const t = setup(P2P_META, 0, () => live(0));
    const start = t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(P2P_BOOTSTRAP_WAIT_MS + 1000);
    await start;
    expect(t.engine.store.find(42)?.state).toBe('stalled_no_seed');
    expect(texts(t)).toContain('Серверный fallback отключён: P2P остаётся в режиме ожидания источника');
    const starts = t.native.calls.filter((c) => c.cmd === 'p2p_start_or_resume_transfer');
    expect(starts).toHaveLength(1);
    expect(starts[0].args).toMatchObject({ outputDir: '/dl/Corvane_P2P_Cache/file-42', finalDir: '/dl', sourcePath: null });
    // A poll of the still-idle transfer does not undo the wait.
    await vi.advanceTimersByTimeAsync(1500);
    expect(t.engine.store.find(42)?.state).toBe('stalled_no_seed');
    t.engine.applySwarmFrame({ type: 'file_swarm_update', file_message_id: 42, seeds: 1, peers: 2 });
    expect(t.engine.store.find(42)?.state).toBe('downloading');
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_start_or_resume_transfer')).toHaveLength(1);
    expect(t.http.requests.some((r) => r.url.includes('/inline'))).toBe(false);
  });

  it('data flowing in the bootstrap makes it active at once', async () => {
    const t = setup(P2P_META, 1, () => live(3, 0.5));
    const start = t.receiving.startTransferDownload(t.m, 'auto');
    await vi.advanceTimersByTimeAsync(0);
    await start;
    expect(t.engine.store.find(42)).toMatchObject({ state: 'downloading', progress: 3, source: 'auto' });
    expect(texts(t)).toContain('P2P начал передавать данные (3%)');
  });

  it('a file with server copies allowed and no torrent goes straight to the inline copy', async () => {
    const t = setup('', 0, () => live(0), (r) => (r.url.endsWith('/inline') ? new Response(new Uint8Array(1000)) : json(200, {})));
    await t.receiving.startTransferDownload(t.m, 'manual');
    expect(t.engine.store.find(42)).toMatchObject({ state: 'completed', localFilePath: '/dl/a.bin' });
    expect(t.native.calls.some((c) => c.cmd === 'p2p_start_or_resume_transfer')).toBe(false);
  });
});

describe('the loss and stall rules', () => {
  async function running(meta: string, seeds: number) {
    const statuses: TransferStatus[] = [];
    let last = live(0);
    const t = setup(meta, seeds, () => (last = statuses.shift() ?? last), (r) => (r.url.endsWith('/inline') ? new Response('', { status: 404 }) : json(200, { peers: [] })));
    statuses.push(live(40, 2));
    const start = t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(0);
    await start;
    return { t, statuses };
  }

  it.each([
    ['server copies allowed', OPEN_META, 'P2P потерял уже полученный прогресс (40% -> 1%), переключаемся на резервный источник'],
    ['peer to peer only', P2P_META, 'P2P потерял прогресс (40% -> 1%), продолжаем ждать стабильный источник'],
  ])('40 %% then 0.5 %%, %s', async (_n, meta, line) => {
    const { t, statuses } = await running(meta, 0);
    statuses.push(live(0.5, 0));
    await vi.advanceTimersByTimeAsync(1500);
    expect(texts(t)).toContain(line);
    const switched = t.http.requests.some((r) => r.url.endsWith('/inline'));
    expect(switched).toBe(meta === OPEN_META);
    if (meta === P2P_META) expect(t.engine.store.find(42)?.state).toBe('stalled_no_seed');
  });

  it.each([
    ['server copies allowed', OPEN_META, 'P2P завис после старта передачи, переключаемся на резервный источник'],
    ['peer to peer only', P2P_META, 'P2P временно не двигается, продолжаем ждать активный источник без серверного fallback'],
  ])('35 %% idle for 8 s is stuck, %s', async (_n, meta, line) => {
    const { t, statuses } = await running(meta, 1);
    for (let i = 0; i < 8; i++) statuses.push(live(35, 0));
    await vi.advanceTimersByTimeAsync(6000);
    expect(texts(t)).not.toContain(line);
    await vi.advanceTimersByTimeAsync(4500);
    expect(texts(t)).toContain(line);
  });

  it('0.05 % without data is never judged stuck', async () => {
    const t = setup(P2P_META, 1, () => live(0.05, 0));
    const start = t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(60_000);
    await start;
    expect(texts(t).some((x) => x.includes('не двигается') || x.includes('завис'))).toBe(false);
  });

  it('a status older than the last applied one of the file is dropped', async () => {
    const gates: Array<(s: TransferStatus) => void> = [];
    const t = setup(P2P_META, 1, () => new Promise<TransferStatus>((r) => gates.push(r)));
    t.engine.store.ensureTask(t.m, 'manual');
    t.engine.store.setStateQuietly(42, { state: 'downloading', progress: 10 });
    const slow = t.receiving.pollActiveTransfers();
    await vi.advanceTimersByTimeAsync(0);
    // The resume's answer is newer than the pending poll's.
    t.native.calls.length = 0;
    t.receiving.applyTransferStatus(42, live(50, 1), t.m);
    (t.receiving as unknown as { markApplied(id: number): void }).markApplied(42);
    gates[0](live(20, 1));
    await slow;
    expect(t.engine.store.find(42)?.progress).toBe(50);
  });
});

describe('task operations', () => {
  it('pausing while the native side fails still pauses and reports paused 0', async () => {
    const t = setup(P2P_META, 1, () => live(10, 1));
    t.engine.store.ensureTask(t.m, 'manual');
    await t.receiving.pauseTransferTask(42);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.store.find(42)?.state).toBe('paused');
    expect(t.http.requests.filter((r) => r.url.endsWith('/peer-state')).map((r) => r.body)).toEqual([{ state: 'paused', progress: 0 }]);
  });

  it('resuming a task whose message is not loaded changes nothing and calls nothing', async () => {
    const t = setup(P2P_META, 1, () => live(10, 1));
    t.engine.store.ensureTask(fileMessage({ file_message_id: 77 }), 'manual');
    t.engine.store.setStateQuietly(77, { state: 'paused' });
    t.native.calls.length = 0;
    await t.receiving.resumeTransferTask(77);
    expect(t.engine.store.find(77)?.state).toBe('paused');
    expect(t.native.calls).toEqual([]);
    expect(t.http.requests).toEqual([]);
  });

  it('a resume the runtime does not know waits for a source on a peer-to-peer file', async () => {
    const t = setup(P2P_META, 0, () => live(10, 1));
    t.engine.store.ensureTask(t.m, 'manual');
    await t.receiving.resumeTransferTask(42);
    expect(t.engine.store.find(42)?.state).toBe('stalled_no_seed');
    expect(texts(t)).toContain('P2P возобновлён без серверного fallback, продолжаем ждать источник');
  });

  it('removing a downloading task lowers the peers shown, never below 0; stop keeps the task', async () => {
    const t = setup(P2P_META, 2, () => live(10, 1));
    t.host.state.messages = [fileMessage({ file_seeds: 2, file_peers: 0, file_torrent_meta_json: P2P_META })];
    t.engine.store.ensureTask(t.m, 'manual');
    t.engine.store.setStateQuietly(42, { state: 'downloading' });
    await t.receiving.removeTransferTask(42);
    expect(t.host.state.messages[0]).toMatchObject({ file_seeds: 2, file_peers: 0 });
    expect(t.engine.store.find(42)).toBeNull();
    t.engine.store.ensureTask(t.m, 'manual');
    await t.receiving.stopTransferTask(42);
    expect(t.engine.store.find(42)?.state).toBe('stopped');
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_forget_transfer')).toHaveLength(2);
  });

  it('a polling pass over 100 seeding and 20 downloading tasks writes each key once at most', async () => {
    const t = setup(P2P_META, 1, () => live(10, 1));
    const storage = new MemoryStorage();
    disposeTransferEngine();
    const native = scriptedNative({
      p2p_get_transfer_status: ({ fileMessageId }) =>
        (fileMessageId as number) <= 100 ? { available: true, state: 'completed', progress_percent: 100, uploaded_bytes: 5, info_hash: 'b'.repeat(40) } : live(20, 1),
      p2p_get_advertise_address: () => null,
      append_transfer_debug_log_lines: () => 'ok',
      get_or_create_transfer_download_dir: () => '/dl',
    });
    const x = installTransferEngine(t.host, { native, fetch: scriptedFetch(() => json(200, {})).fetch, storage, log: quiet });
    for (let i = 1; i <= 120; i++) {
      x.engine.store.ensureTask(fileMessage({ file_message_id: i, id: 1000 + i }), 'manual');
      if (i <= 100) x.engine.store.recordSeedingTask(i, 1000 + i, `f${i}`, 10, `/dl/f${i}`, null);
      else x.engine.store.setStateQuietly(i, { state: 'downloading' });
    }
    await vi.advanceTimersByTimeAsync(0);
    storage.writes = [];
    await x.receiving.pollActiveTransfers();
    await vi.advanceTimersByTimeAsync(0);
    const keys = storage.writes.map(([k]) => k);
    expect(new Set(keys).size).toBe(keys.length);
    expect(x.engine.store.find(110)?.progress).toBe(20);
  });
});

describe('the host\'s word that a transfer finished', () => {
  const done: TransferStatus = { available: true, state: 'completed', progress_percent: 100, download_speed_mbps: 0, upload_speed_mbps: 0, uploaded_bytes: 0, info_hash: 'a'.repeat(40), completed_path: '/dl/a.bin' };

  it('completes a running download at once, between polls; other files and other words change nothing', async () => {
    let finished = false;
    const handlers = new Map<string, (payload: unknown) => void>();
    const events = { listen: async (event: string, h: (payload: unknown) => void) => (handlers.set(event, h), () => handlers.delete(event)) };
    const m = fileMessage({ file_torrent_meta_json: P2P_META, file_seeds: 1, file_size_bytes: 1000 });
    const native = scriptedNative({
      get_or_create_transfer_download_dir: () => '/dl',
      p2p_start_or_resume_transfer: () => live(0),
      p2p_get_transfer_status: () => (finished ? done : live(50, 5)),
      p2p_get_advertise_address: () => ({ ip: '127.0.0.1', port: 43000 }),
      append_transfer_debug_log_lines: () => 'ok',
    });
    const t = scriptedEngine(fakeHost({ messages: [m] }), native, () => json(200, { peers: [] }), { events });
    const start = t.receiving.startTransferDownload(m, 'manual');
    await vi.advanceTimersByTimeAsync(1000);
    await start;
    expect(t.engine.store.find(42)).toMatchObject({ state: 'downloading', progress: 50 });
    const polls = () => native.calls.filter((c) => c.cmd === 'p2p_get_transfer_status').length;
    const before = polls();
    const finishedWord = handlers.get('cv://p2p-transfer-finished')!;
    // Not finished yet (a word about another file, or one the runtime does not confirm).
    finishedWord({ fileMessageId: 7 });
    finishedWord({ fileMessageId: 42 });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.store.find(42)?.state).toBe('downloading');
    expect(polls()).toBe(before + 1);
    finished = true;
    finishedWord({ fileMessageId: 42 });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.store.find(42)).toMatchObject({ state: 'completed', progress: 100, localFilePath: '/dl/a.bin' });
    // A completed file is not asked again for the same word.
    finishedWord({ fileMessageId: 42 });
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toBe(before + 2);
    disposeTransferEngine();
    expect(handlers.has('cv://p2p-transfer-finished')).toBe(false);
  });
});

describe('a pause the native side settles late', () => {
  it('an answer still reading live does not undo the member pause; resume lets statuses through again', async () => {
    const t = setup(P2P_META, 1, () => live(30, 2));
    (t.native as unknown as { calls: unknown[] }).calls.length = 0;
    t.engine.store.ensureTask(t.m, 'manual');
    t.engine.store.setStateQuietly(42, { state: 'downloading', progress: 20 });
    const pauseAnswer = scriptedNative({ p2p_pause_transfer: () => live(25, 2) });
    (t.engine as unknown as { native: unknown }).native = pauseAnswer;
    await t.receiving.pauseTransferTask(42);
    expect(t.engine.store.find(42)?.state).toBe('paused');
    t.receiving.applyTransferStatus(42, live(31, 2), t.m);
    expect(t.engine.store.find(42)?.state).toBe('paused');
    (t.engine as unknown as { native: unknown }).native = scriptedNative({ p2p_resume_transfer: () => live(31, 2), p2p_get_advertise_address: () => null, append_transfer_debug_log_lines: () => 'ok', get_or_create_transfer_download_dir: () => '/dl' });
    await t.receiving.resumeTransferTask(42);
    expect(t.engine.store.find(42)).toMatchObject({ state: 'downloading', progress: 31 });
  });
});

describe('a finished download goes quiet', () => {
  const done: TransferStatus = { available: true, state: 'completed', progress_percent: 100, download_speed_mbps: 0, upload_speed_mbps: 0.2, uploaded_bytes: 10, info_hash: 'a'.repeat(40), completed_path: '/dl/a.bin' };
  const diskLines = (t: ReturnType<typeof setup>) =>
    t.native.calls.filter((c) => c.cmd === 'append_transfer_debug_log_lines').flatMap((c) => c.args.lines as string[]);
  const posts = (t: ReturnType<typeof setup>, suffix: string) => t.http.requests.filter((r) => r.url.endsWith(suffix));

  async function completedDownload(route?: (r: FakeRequest) => Response) {
    const t = setup(P2P_META, 1, () => done, route, { get_local_file_metadata: () => ({ file_name: 'a.bin', size_bytes: 1000 }) });
    const start = t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(0);
    await start;
    expect(t.engine.store.find(42)?.state).toBe('completed');
    return t;
  }

  it('polled for 10 minutes, a seeding download announces and says it is saved once, and reports seeding once', async () => {
    const t = await completedDownload();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    const lines = diskLines(t);
    expect(lines.filter((l) => l.includes('P2P announce принят сервером'))).toHaveLength(1);
    expect(lines.filter((l) => l.includes('Отправляем P2P announce'))).toHaveLength(1);
    expect(lines.filter((l) => l.includes('P2P-файл полностью сохранён локально'))).toHaveLength(1);
    expect(posts(t, '/p2p/announce')).toHaveLength(1);
    expect(posts(t, '/peer-state').map((r) => (r.body as { state: string }).state)).toEqual(['downloading', 'seeding']);
    // Still polled: the counters follow the runtime.
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_get_transfer_status').length).toBeGreaterThan(300);
    // A new connection (the service forgot the member's states): the next poll tells it again, once.
    await resyncTransfers();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posts(t, '/peer-state').map((r) => (r.body as { state: string }).state)).toEqual(['downloading', 'seeding', 'seeding']);
    expect(posts(t, '/p2p/announce')).toHaveLength(2);
  });

  it('a refused unforced announce is tried again later and later, each refusal logged, until one is accepted', async () => {
    let status = 500;
    let announces = 0;
    const t = setup(P2P_META, 1, () => done, (r) => (r.url.endsWith('/p2p/announce') ? (announces++, json(status, {})) : json(200, { peers: [] })));
    t.engine.store.recordSeedingTask(42, 100, 'a.bin', 1000, '/dl/a.bin', null);
    t.receiving.startTransferPolling();
    await vi.advanceTimersByTimeAsync(60_000);
    // 1.5 s, then 6, 12 and 24 s after each refusal: not every poll.
    expect(announces).toBe(4);
    expect(t.engine.debug.entriesOf(42).filter((e) => e.text === 'P2P announce не принят сервером (500)')).toHaveLength(4);
    status = 200;
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(announces).toBe(5);
    expect(texts(t).filter((x) => x === 'P2P announce принят сервером')).toHaveLength(1);
    expect(texts(t).some((x) => x.startsWith('Отправляем P2P announce'))).toBe(false);
  });

  it.each([
    ['the peer-state', '/peer-state'],
    ['the announce', '/p2p/announce'],
  ])('a 404 for %s ends the file\'s requests and polls; the task stays listed', async (_what, path) => {
    const t = await completedDownload((r) => (r.url.endsWith(path) ? json(404, { detail: 'Файл не найден' }) : json(200, { peers: [] })));
    await vi.advanceTimersByTimeAsync(3000);
    const polls = t.native.calls.filter((c) => c.cmd === 'p2p_get_transfer_status').length;
    const requests = t.http.requests.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.native.calls.filter((c) => c.cmd === 'p2p_get_transfer_status').length).toBe(polls);
    expect(t.http.requests.length).toBe(requests);
    expect(t.receiving.pollingActive).toBe(false);
    expect(t.engine.store.find(42)?.state).toBe('completed');
  });

  it('a 401 stops every transfer request until a new sign-in brings another token', async () => {
    const t = await completedDownload((r) => (r.headers.authorization === 'Bearer t' ? json(401, { detail: 'Токен недействителен' }) : json(200, { peers: [] })));
    const requests = t.http.requests.length;
    await vi.advanceTimersByTimeAsync(60_000);
    t.receiving.resumeTransferTask(42);
    t.engine.reportPeerState(42, 'stopped', 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.http.requests.length).toBe(requests);
    t.host.state.token = 't2';
    t.engine.reportPeerState(42, 'paused', 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.http.requests.at(-1)).toMatchObject({ url: 'http://svc/api/chat/file-message/42/peer-state', headers: { authorization: 'Bearer t2' } });
  });
});

describe('a download started before the sender announced', () => {
  const SENDER = '127.0.0.1:43001';
  it.each([
    ['the seeds rise', 0, (t: ReturnType<typeof setup>) => t.engine.applySwarmFrame({ type: 'file_swarm_update', file_message_id: 42, file_seeds: 1, file_peers: 2 }), 0],
    ['the poll finds no data while a seed is known', 1, () => {}, 12_000],
  ])('asks for the peers again when %s and then connects', async (_when, seeds, trigger, within) => {
    let announced = false;
    let connected = false;
    const t = setup(P2P_META, seeds, () => (connected ? live(30, 2) : live(0)), (r) => (r.url.endsWith('/p2p/peers') ? json(200, { peers: announced ? [SENDER] : [] }) : json(200, {})));
    (t.native as unknown as { calls: unknown[] }).calls.length = 0;
    const starts = () => t.native.calls.filter((c) => c.cmd === 'p2p_start_or_resume_transfer');
    void t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(4000);
    expect(starts().map((c) => c.args.initialPeers)).toEqual([[]]);
    announced = true;
    trigger(t);
    await vi.advanceTimersByTimeAsync(within);
    expect(starts().map((c) => c.args.initialPeers).slice(0, 2)).toEqual([[], [SENDER]]);
    connected = true;
    await vi.advanceTimersByTimeAsync(1500);
    expect(t.engine.store.find(42)).toMatchObject({ state: 'downloading', progress: 30 });
    // With data flowing nothing is asked again.
    const asks = t.http.requests.filter((r) => r.url.endsWith('/p2p/peers')).length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.http.requests.filter((r) => r.url.endsWith('/p2p/peers')).length).toBe(asks);
  });

  it('without a seed the peers are not asked again; the asks back off to once a minute', async () => {
    const t = setup(P2P_META, 0, () => live(0), () => json(200, { peers: [] }));
    void t.receiving.startTransferDownload(t.m, 'manual');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.http.requests.filter((r) => r.url.endsWith('/p2p/peers'))).toHaveLength(1);
    t.host.state.messages = [{ ...t.host.state.messages[0], file_seeds: 1 }];
    const before = t.http.requests.filter((r) => r.url.endsWith('/p2p/peers')).length;
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    const asks = t.http.requests.filter((r) => r.url.endsWith('/p2p/peers')).length - before;
    // 3, 6, 12, 24, 48 s, then once a minute: about 14 in ten minutes, never one per poll.
    expect(asks).toBeGreaterThan(8);
    expect(asks).toBeLessThan(20);
  });
});

describe('removing a download tells the service it stopped', () => {
  it.each([
    ['a post in flight', true],
    ['a post just accepted', false],
  ])('with %s, "stopped" 0 is the last report and the reporter forgets the file', async (_n, hold) => {
    const gates: Array<() => void> = [];
    const t = setup(P2P_META, 1, () => live(30, 2), (r) =>
      r.url.endsWith('/peer-state') && hold && gates.length === 0
        ? (new Promise<Response>((done) => gates.push(() => done(json(200, { file_seeds: 1, file_peers: 2 })))) as unknown as Response)
        : json(200, { file_seeds: 1, file_peers: 2 }),
    );
    t.engine.store.ensureTask(t.m, 'manual');
    t.engine.store.setStateQuietly(42, { state: 'downloading', progress: 30 });
    t.engine.reportPeerState(42, 'downloading', 0.3);
    await vi.advanceTimersByTimeAsync(0);
    t.engine.reportPeerState(42, 'downloading', 0.31);
    await t.receiving.removeTransferTask(42);
    gates.forEach((open) => open());
    await vi.advanceTimersByTimeAsync(5000);
    const bodies = t.http.requests.filter((r) => r.url.endsWith('/peer-state')).map((r) => r.body);
    expect(bodies.at(-1)).toEqual({ state: 'stopped', progress: 0 });
    expect(bodies).toHaveLength(2);
    // A later start of the same file is reported as usual.
    t.engine.reportPeerState(42, 'downloading', 0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.http.requests.filter((r) => r.url.endsWith('/peer-state')).at(-1)?.body).toEqual({ state: 'downloading', progress: 0 });
  });
});
