import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INLINE_PAYLOAD_MAX_BYTES } from './constants';
import { disposeTransferEngine } from './frames';
import { newSelectedFile } from './sending';
import { TransferPeerStateReporter, P2pSwarmCoordinator } from './swarm';
import { fakeHost, fileMessage, json, quiet, scriptedFetch, scriptedNative, type FakeRequest, type NativeScript } from './testing/fakeHost';
import { scriptedEngine } from './testing/scriptedEngine';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  disposeTransferEngine();
  vi.useRealTimers();
});

const HASH = 'c'.repeat(40);
const META = { info_hash: HASH.toUpperCase(), magnet: `magnet:?xt=urn:btih:${HASH}`, torrent_base64: 'ZDQ6aW5mb2Vl' };

function engineWith(route: (req: FakeRequest) => Response | Promise<Response>, script: NativeScript = {}, hostInit = {}) {
  const host = fakeHost(hostInit);
  const native = scriptedNative({
    get_or_create_transfer_download_dir: () => '/home/u/Files',
    build_torrent_metadata_from_local_file: () => META,
    get_local_file_metadata: () => ({ file_name: 'x', size_bytes: 5 }),
    p2p_start_or_resume_transfer: () => ({ available: true, state: 'completed', progress_percent: 100 }),
    p2p_get_advertise_address: () => ({ ip: '127.0.0.1', port: 43000 }),
    append_transfer_debug_log_lines: () => 'ok',
    ...script,
  });
  const t = scriptedEngine(host, native, route);
  return { ...t, host, native };
}

describe('the peer-state reporter', () => {
  function reporter(status = 200) {
    const http = scriptedFetch(() => json(status, { file_seeds: 1, file_peers: 2 }));
    const debug: string[] = [];
    const swarm: number[][] = [];
    const r = new TransferPeerStateReporter({
      apiUrl: 'http://svc',
      getToken: () => 't',
      addTransferDebugLog: (_id, _l, text) => debug.push(text),
      getTransferDebugErrorText: String,
      applyFileSwarmUpdate: (id, s, p) => swarm.push([id, s, p]),
      fetch: http.fetch,
      log: quiet,
    });
    return { r, http, debug, swarm };
  }
  const bodies = (http: { requests: FakeRequest[] }) => http.requests.map((q) => q.body);

  it('drops unchanged states within 8 s and spaces changes 1.2 s apart', async () => {
    const { r, http, swarm } = reporter();
    r.reportFilePeerState(5, 'downloading', 0.5);
    await vi.advanceTimersByTimeAsync(0);
    r.reportFilePeerState(5, 'downloading', 0.5);
    r.reportFilePeerState(5, 'downloading', 0.505);
    await vi.advanceTimersByTimeAsync(100);
    expect(bodies(http)).toEqual([{ state: 'downloading', progress: 0.5 }]);
    r.reportFilePeerState(5, 'downloading', 0.52);
    await vi.advanceTimersByTimeAsync(1000);
    expect(http.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(bodies(http)).toEqual([
      { state: 'downloading', progress: 0.5 },
      { state: 'downloading', progress: 0.52 },
    ]);
    expect(swarm[0]).toEqual([5, 1, 2]);
    await vi.advanceTimersByTimeAsync(8000);
    r.reportFilePeerState(5, 'downloading', 0.52);
    await vi.advanceTimersByTimeAsync(0);
    expect(http.requests).toHaveLength(3);
  });

  it('ten reports while a post is in flight give one more post, with the last of them', async () => {
    const { r, http } = reporter();
    r.reportFilePeerState(6, 'downloading', 0);
    for (let i = 1; i <= 10; i++) r.reportFilePeerState(6, 'downloading', i / 10);
    await vi.advanceTimersByTimeAsync(5000);
    expect(bodies(http)).toEqual([
      { state: 'downloading', progress: 0 },
      { state: 'downloading', progress: 1 },
    ]);
  });

  it('a failed post leaves no last report: the next one goes at once', async () => {
    const { r, http, debug } = reporter(500);
    r.reportFilePeerState(7, 'seeding', 1);
    await vi.advanceTimersByTimeAsync(0);
    r.reportFilePeerState(7, 'seeding', 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(http.requests).toHaveLength(2);
    expect(debug[0]).toBe('Сервер не принял peer-state (500)');
  });
});

describe('the swarm coordinator', () => {
  function coordinator(peers: unknown, native: NativeScript = {}) {
    const http = scriptedFetch((req) => (req.url.endsWith('/p2p/peers') ? json(200, { peers }) : json(200, { ok: true })));
    const debug: string[] = [];
    const c = new P2pSwarmCoordinator({
      apiUrl: 'http://svc',
      getToken: () => 't',
      addTransferDebugLog: (_id, _l, t) => debug.push(t),
      getTransferDebugErrorText: String,
      native: scriptedNative(native),
      fetch: http.fetch,
      log: quiet,
    });
    return { c, http, debug };
  }

  it('takes at most 64 distinct valid peers', async () => {
    const list = Array.from({ length: 100 }, (_, i) => `10.0.${i}.1:6881`);
    const { c } = coordinator([...list, list[0], 'junk']);
    expect(await c.fetchP2pInitialPeers(3)).toHaveLength(64);
    const bad = coordinator(['x', ':1', 7]);
    expect(await bad.c.fetchP2pInitialPeers(3)).toEqual([]);
    expect(bad.debug.at(-1)).toBe('Начальные пиры не найдены');
  });

  it('an announce without a running session is skipped and not recorded; once one is accepted only forced ones go out', async () => {
    let running = false;
    const { c, http, debug } = coordinator([], { p2p_get_advertise_address: () => (running ? { ip: '10.1.1.1', port: 43000 } : null) });
    await c.announceTransferIfDue(9, HASH);
    expect(debug).toEqual(['P2P announce пропущен: локальный адрес недоступен']);
    running = true;
    await c.announceTransferIfDue(9, ` ${HASH} `);
    expect(http.requests.map((r) => r.body)).toEqual([{ listen_port: 43000, local_ip: '10.1.1.1', info_hash: HASH }]);
    await c.announceTransferIfDue(9, HASH);
    vi.advanceTimersByTime(5999);
    await c.announceTransferIfDue(9, HASH);
    expect(http.requests).toHaveLength(1);
    vi.advanceTimersByTime(60_000);
    await c.announceTransferIfDue(9, HASH);
    expect(http.requests).toHaveLength(1);
    await c.announceTransferIfDue(9, HASH, true);
    expect(http.requests).toHaveLength(2);
    // A forgotten record (a stop, a removal, a switch) lets the next unforced one go again.
    c.forgetAnnounce(9);
    await c.announceTransferIfDue(9, null);
    expect(http.requests).toHaveLength(3);
  });

  it('while an announce awaits a slow answer, an unforced one does not go out; a forced one does', async () => {
    const answers: Array<() => void> = [];
    const http = scriptedFetch(() => new Promise<Response>((resolve) => answers.push(() => resolve(json(200, { ok: true })))));
    const c = new P2pSwarmCoordinator({
      apiUrl: 'http://svc',
      getToken: () => 't',
      addTransferDebugLog: () => {},
      getTransferDebugErrorText: String,
      native: scriptedNative({ p2p_get_advertise_address: () => ({ ip: '10.1.1.1', port: 43000 }) }),
      fetch: http.fetch,
      log: quiet,
    });
    const seeded = c.announceTransferIfDue(9, HASH, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(http.requests).toHaveLength(1);
    // The download finishing meanwhile asks for an unforced one: the first has no answer yet.
    await c.announceTransferIfDue(9, HASH);
    expect(http.requests).toHaveLength(1);
    const resumed = c.announceTransferIfDue(9, HASH, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(http.requests).toHaveLength(2);
    answers.shift()!();
    await seeded;
    // One still awaits its answer.
    await c.announceTransferIfDue(9, HASH);
    expect(http.requests).toHaveLength(2);
    answers.shift()!();
    await resumed;
    await c.announceTransferIfDue(9, HASH);
    expect(http.requests).toHaveLength(2);
  });
});

describe('server copies', () => {
  it('20971520 bytes go inline, one more byte to the relay; a small forced relay is allowed', async () => {
    const { copies, http } = engineWith(() => json(200, { ok: true }), { upload_local_file_to_url: () => null });
    const file = (n: number) => new File([new Uint8Array(n)], 'v.webm');
    expect(await copies.uploadInlinePayloadForFileMessageV2(1, { name: 'v', file: file(INLINE_PAYLOAD_MAX_BYTES) }, INLINE_PAYLOAD_MAX_BYTES)).toBe(true);
    expect(await copies.uploadInlinePayloadForFileMessageV2(1, { name: 'v', file: file(10) }, INLINE_PAYLOAD_MAX_BYTES + 1)).toBe(false);
    expect(await copies.uploadRelayPayloadForFileMessageV2(1, { name: 'v', file: file(1024) }, 1024)).toBe(false);
    expect(await copies.uploadRelayPayloadForFileMessageV2(1, { name: 'v', file: file(1024) }, 1024, true)).toBe(true);
    expect(http.requests.map((r) => r.url.replace('http://svc/api/chat/file-message/', ''))).toEqual(['1/inline', '1/relay']);
    expect(http.requests[1].body).toBeInstanceOf(Blob);
  });

  it('an inline upload whose file is 10 bytes short sends nothing and names both counts', async () => {
    const { copies, http, engine } = engineWith(() => json(200, {}));
    expect(await copies.uploadInlinePayloadForFileMessageV2(2, { name: 'v', file: new File([new Uint8Array(90)], 'v') }, 100)).toBe(false);
    expect(http.requests).toEqual([]);
    expect(engine.debug.entriesOf(2).at(-1)?.text).toBe('Inline upload через fetch остановлен: размер File не совпал (90 / 100 байт)');
  });

  it('the chain: inline 404, the relay refuses a small file, the failure line ends it', async () => {
    const { copies, engine } = engineWith(() => new Response('', { status: 404 }));
    const m = fileMessage({ file_size_bytes: 1000 });
    expect(await copies.serverCopyFallback(m)).toBe(false);
    expect(engine.debug.entriesOf(42).map((e) => e.text)).toEqual([
      'Переходим на резервные источники сервера',
      'Пробуем скачать inline-копию с сервера в /home/u/Files',
      'Inline-копия на сервере не найдена',
      'Ни один источник загрузки не сработал',
    ]);
  });

  it('an inline copy of the wrong size is not saved; a right one completes the task', async () => {
    let body = new Uint8Array(999);
    const saved: unknown[] = [];
    const { copies, engine } = engineWith(() => new Response(body, { status: 200 }), {
      save_file_bytes_to_transfer_dir: (a) => (saved.push(a), '/home/u/Files/a.bin'),
    });
    const m = fileMessage({ file_size_bytes: 1000 });
    engine.store.ensureTask(m, 'manual');
    expect(await copies.downloadInlineCopy(m)).toBe(false);
    expect(saved).toEqual([]);
    body = new Uint8Array(1000);
    expect(await copies.downloadInlineCopy(m)).toBe(true);
    expect(engine.store.find(42)).toMatchObject({ state: 'completed', progress: 100, localFilePath: '/home/u/Files/a.bin' });
    expect(engine.store.localPathByHash(HASH.replace(/c/g, 'a'))).toBe('/home/u/Files/a.bin');
  });

  it('a second inline download of one file answers false at once; an abort ends the first quietly', async () => {
    const { copies, engine } = engineWith(
      (req) =>
        new Promise<Response>((_resolve, reject) => {
          req.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const m = fileMessage({ file_size_bytes: 1000 });
    const first = copies.downloadInlineCopy(m);
    await vi.advanceTimersByTimeAsync(0);
    expect(await copies.downloadInlineCopy(m)).toBe(false);
    copies.abortInlineDownload(42);
    expect(await first).toBe(false);
    expect(engine.debug.entriesOf(42).at(-1)).toMatchObject({ level: 'info', text: 'Inline-загрузка была прервана' });
  });

  it('a second relay download of one file while one runs answers false', async () => {
    let finish!: (v: string) => void;
    const { copies } = engineWith(() => json(200, {}), { download_file_to_transfer_dir: () => new Promise((r) => (finish = r)) });
    const big = fileMessage({ file_message_id: 43, file_size_bytes: INLINE_PAYLOAD_MAX_BYTES + 1 });
    const first = copies.downloadRelayCopy(big);
    await vi.advanceTimersByTimeAsync(0);
    expect(await copies.downloadRelayCopy(big)).toBe(false);
    finish('/home/u/Files/big.bin');
    expect(await first).toBe(true);
  });
});

describe('sending a file', () => {
  const created = (req: FakeRequest) =>
    req.url.endsWith('/create') ? json(200, { file_message_id: 42, chat_message_id: 100 }) : json(200, { file_seeds: 1, file_peers: 1 });

  async function prepared(t: ReturnType<typeof engineWith>, path: string | null = '/home/u/a.bin') {
    const rec = newSelectedFile('a.bin', 5, path, null);
    t.sending.addFiles([rec]);
    await vi.advanceTimersByTimeAsync(0);
    return t.sending.files.find((f) => f.id === rec.id)!;
  }

  it('creates the message, adds the provisional card, seeds in place and records the completed task', async () => {
    const t = engineWith(created);
    const rec = await prepared(t);
    expect(rec.prepareState).toBe('ready');
    expect(await t.sending.sendFileMessage(rec, { messageContent: '  привет ' })).toBe(true);
    const create = t.http.requests[0];
    expect(create.body).toMatchObject({
      element_id: 10,
      file_name: 'a.bin',
      file_ext: 'bin',
      file_size_bytes: 5,
      info_hash: HASH,
      content: 'привет',
      override_room_rules: false,
      torrent_meta_json: { source: 'codex-p2p-only', server_payloads: false, p2p_ready: true, p2p_info_hash: HASH, p2p_torrent_b64: META.torrent_base64 },
    });
    expect(create.headers.authorization).toBe('Bearer t');
    expect(t.host.state.messages).toHaveLength(1);
    expect(t.host.state.messages[0]).toMatchObject({ id: 100, file_message_id: 42, user_id: '1', file_seeds: 0 });
    const seed = t.native.calls.find((c) => c.cmd === 'p2p_start_or_resume_transfer')!;
    expect(seed.args).toMatchObject({ fileMessageId: 42, sourcePath: '/home/u/a.bin', outputDir: '/home/u/Files', finalDir: null, initialPeers: [] });
    expect(t.engine.store.find(42)).toMatchObject({ state: 'completed', source: 'manual', localFilePath: '/home/u/a.bin' });
    await vi.advanceTimersByTimeAsync(0);
    const urls = t.http.requests.map((r) => r.url.replace('http://svc/api/chat/file-message/', ''));
    expect(urls).toEqual(['create', '42/p2p/announce', '42/peer-state']);
    expect(t.http.requests[2].body).toEqual({ state: 'seeding', progress: 1 });
  });

  it.each([
    ['a 500', () => new Response('boom', { status: 500 })],
    ['an answer without a numeric id', () => json(200, { ok: true })],
  ])('%s leaves nothing behind and keeps the file listed', async (_n, answer) => {
    const t = engineWith(answer);
    await prepared(t);
    await t.sending.sendSelectedFiles({ text: 'x', reply: null, clear: () => {} });
    expect(t.sending.files).toHaveLength(1);
    expect(t.engine.store.tasks).toEqual([]);
    expect(t.engine.store.localPathsById.size).toBe(0);
    expect(t.host.state.messages).toEqual([]);
    expect(t.native.calls.some((c) => c.cmd === 'p2p_start_or_resume_transfer')).toBe(false);
  });

  it('three files, the first failing: text and reply go with the second only', async () => {
    let n = 0;
    const t = engineWith((req) => {
      if (!req.url.endsWith('/create')) return json(200, {});
      n++;
      return n === 1 ? new Response('', { status: 500 }) : json(200, { file_message_id: 40 + n, chat_message_id: 100 + n });
    });
    for (const name of ['1.bin', '2.bin', '3.bin']) t.sending.addFiles([newSelectedFile(name, 5, `/home/u/${name}`, null)]);
    await vi.advanceTimersByTimeAsync(0);
    let cleared = 0;
    const reply = { reply_to_message_id: 7, reply_preview_content: 'q', reply_preview_username: 'bob', reply_preview_html: null };
    await t.sending.sendSelectedFiles({ text: ' hi ', reply, clear: () => cleared++ });
    const creates = t.http.requests.filter((r) => r.url.endsWith('/create')).map((r) => r.body as Record<string, unknown>);
    expect(creates.map((b) => [b.file_name, b.content, b.reply_to_message_id])).toEqual([
      ['1.bin', 'hi', 7],
      ['2.bin', 'hi', 7],
      ['3.bin', '', null],
    ]);
    expect(t.sending.files.map((f) => f.name)).toEqual(['1.bin']);
    expect(cleared).toBe(1);
  });

  it.each([
    ['no local path', null, META, 'Не найден локальный путь файла'],
    ['an info hash of 39 digits', '/home/u/a.bin', { ...META, info_hash: 'c'.repeat(39) }, 'Не удалось подготовить файл к торрент-отправке'],
  ])('preparation with %s fails and blocks the send', async (_n, path, meta, error) => {
    const t = engineWith(created, { build_torrent_metadata_from_local_file: () => meta });
    const rec = await prepared(t, path);
    expect(rec).toMatchObject({ prepareState: 'error', prepareError: error });
    await t.sending.sendSelectedFiles({ text: '', reply: null, clear: () => {} });
    expect(t.http.requests).toEqual([]);
  });

  it('a file of size 0 is not sent; a switch of element during the create adds no card', async () => {
    const t = engineWith(async (req) => {
      if (req.url.endsWith('/create')) t.host.state.elementId = 11;
      return created(req);
    });
    const empty = newSelectedFile('e.bin', 0, '/home/u/e.bin', null);
    const zero = engineWith(created, { get_local_file_metadata: () => ({ file_name: 'e.bin', size_bytes: 0 }) });
    expect(await zero.sending.sendFileMessage({ ...empty, prepareState: 'ready', preparedTorrentMeta: META })).toBe(false);
    expect(zero.http.requests).toEqual([]);
    const rec = await prepared(t);
    expect(await t.sending.sendFileMessage(rec)).toBe(true);
    expect(t.host.state.messages).toEqual([]);
  });

  it('a voice message without a torrent and with the relay forced goes to the relay', async () => {
    const t = engineWith(created);
    const blob = new File([new Uint8Array(100 * 1024)], 'voice.webm');
    const rec = { ...newSelectedFile('voice.webm', blob.size, null, blob), prepareState: 'ready' as const };
    const ok = await t.sending.sendFileMessage(rec, { bypassP2p: true, forceRelayUpload: true, customTorrentMetaJson: { role: 'voice', voice_duration_ms: 1200 } });
    expect(ok).toBe(true);
    const [create, upload] = t.http.requests;
    expect(create.body).toMatchObject({ info_hash: expect.stringMatching(/^local-[0-9a-f-]{36}$/), torrent_meta_json: { role: 'voice', voice_duration_ms: 1200 } });
    expect(upload.url).toBe('http://svc/api/chat/file-message/42/relay');
  });
});
