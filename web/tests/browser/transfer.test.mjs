// File messages in the built page against the dev-service, with the native side faked: files
// picked in the shell's dialog become file messages that the sender seeds and announces.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

const HASH = '0123456789abcdef0123456789abcdef01234567';

async function control(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

/** The native side of one member: a dialog that picks `picked`, a torrent builder and a runtime. */
export function fakeTransferNative({ picked = [], statuses = {}, calls = [] } = {}) {
  const record = (cmd, fn) => (args) => {
    calls.push({ cmd, args });
    return fn(args);
  };
  return {
    'plugin:dialog|open': record('plugin:dialog|open', () => picked),
    get_local_file_metadata: record('get_local_file_metadata', ({ path }) => {
      if (!picked.includes(path) && !String(path).startsWith('/dl/')) throw 'Не удалось прочитать файл: нет такого файла';
      return { file_name: path.split('/').pop(), size_bytes: 5 };
    }),
    get_or_create_transfer_download_dir: record('get_or_create_transfer_download_dir', () => '/dl'),
    build_torrent_metadata_from_local_file: record('build_torrent_metadata_from_local_file', () => ({
      info_hash: HASH,
      magnet: `magnet:?xt=urn:btih:${HASH}`,
      torrent_base64: 'ZDQ6aW5mb2Vl',
    })),
    p2p_start_or_resume_transfer: record('p2p_start_or_resume_transfer', (a) => statuses.start?.(a) ?? { available: true, state: a.sourcePath ? 'completed' : 'initializing', progress_percent: a.sourcePath ? 100 : 0 }),
    p2p_get_transfer_status: record('p2p_get_transfer_status', (a) => statuses.poll?.(a) ?? { available: false, state: 'missing' }),
    p2p_pause_transfer: record('p2p_pause_transfer', () => ({ available: true, state: 'paused', progress_percent: 10 })),
    p2p_resume_transfer: record('p2p_resume_transfer', () => ({ available: true, state: 'live', progress_percent: 10 })),
    p2p_forget_transfer: record('p2p_forget_transfer', () => true),
    p2p_get_advertise_address: record('p2p_get_advertise_address', () => ({ ip: '127.0.0.1', port: 43001 })),
    append_transfer_debug_log_lines: record('append_transfer_debug_log_lines', () => '/dl/log.log'),
  };
}

export async function openChatWith(ctx, username, handlers) {
  const { token } = await control(ctx, '/__dev/tokens', { username });
  const page = await ctx.newPage({ handlers });
  await page.evaluateOnNewDocument(
    (origin, token, username) => {
      if (!localStorage.getItem('token')) {
        localStorage.setItem('token', token);
        localStorage.setItem('username', username);
        localStorage.setItem('server_base_url', origin);
        localStorage.setItem('server_profile', 'custom');
      }
    },
    ctx.serviceUrl,
    token,
    username,
  );
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await page.waitForSelector('.server-status.is-online', { timeout: 10_000 });
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 10_000 });
  return page;
}

async function waitForService(ctx, check, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const seen = await control(ctx, '/__dev/transfers');
    const found = check(seen.files);
    if (found) return found;
    if (Date.now() > end) throw new Error(`the service never saw it: ${JSON.stringify(seen.files).slice(0, 800)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a file picked in the dialog becomes a file message that its sender seeds and announces', async (ctx) => {
  const name = `отчёт-${Date.now()}.bin`;
  const calls = [];
  const page = await openChatWith(ctx, 'moderator', fakeTransferNative({ picked: [`/home/u/${name}`], calls }));
  await page.click('.btn-attach-file');
  await page.waitForFunction((n) => [...document.querySelectorAll('.file-attachment')].some((e) => e.textContent.includes(n)), { timeout: 10_000 }, name);
  await page.waitForSelector('.file-readiness.is-ready', { timeout: 10_000 });
  await page.click('.btn-send');
  const file = await waitForService(ctx, (files) => files.find((f) => f.message?.file_name === name && Object.values(f.peer_states).some((s) => s.state === 'seeding') && Object.keys(f.announces).length > 0));
  assert.equal(file.message.file_info_hash, HASH);
  assert.equal(file.size, 5);
  assert.equal(Object.values(file.announces)[0].port, 43001);
  const seed = calls.find((c) => c.cmd === 'p2p_start_or_resume_transfer');
  assert.equal(seed.args.sourcePath, `/home/u/${name}`);
  assert.equal(calls.find((c) => c.cmd === 'plugin:dialog|open').args.options.title, 'Выберите файлы');
  await page.waitForFunction(() => document.querySelectorAll('.file-attachment').length === 0, { timeout: 10_000 });
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]'));
  assert.equal(stored[0].state, 'completed');
  assert.deepEqual(page.problems, []);
  await page.close();
});
