// File messages in the built page against the dev-service, with the native side faked: files
// picked in the shell's dialog become file messages that the sender seeds and announces.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { followNewest, openChat } from './chat.test.mjs';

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

/** A member's chat page whose native side is `handlers`. */
export const openChatWith = (ctx, username, handlers) => openChat(ctx, username, { handlers });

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

test('a second member downloads from the card, follows the swarm counts, and a hostile name stays text', async (ctx) => {
  const name = `<img src=x onerror=alert(1)>-${Date.now()}.txt`;
  const a = await openChatWith(ctx, 'moderator', fakeTransferNative({ picked: [`/home/u/${name}`] }));
  // While its page is in front: a page behind another draws no frames, and the list measures in them.
  await followNewest(a);
  let polls = 0;
  const bCalls = [];
  const b = await openChatWith(
    ctx,
    'admin',
    fakeTransferNative({
      calls: bCalls,
      statuses: {
        start: () => ({ available: true, state: 'initializing', progress_percent: 0 }),
        poll: () => {
          polls++;
          if (polls < 3) return { available: true, state: 'live', progress_percent: 40 * polls, download_speed_mbps: 1.5, upload_speed_mbps: 0, uploaded_bytes: 0 };
          return { available: true, state: 'completed', progress_percent: 100, download_speed_mbps: 0, upload_speed_mbps: 0.2, uploaded_bytes: 5, completed_path: '/dl/got.txt', info_hash: HASH };
        },
      },
    }),
  );
  // Earlier cases leave unread messages in the start element, and the list draws only what is
  // near view: both members look at the newest, where the card and the reply come.
  await followNewest(b);
  await a.click('.btn-attach-file');
  await a.waitForSelector('.file-readiness.is-ready', { timeout: 10_000 });
  await a.click('.btn-send');
  await b.waitForFunction((n) => [...document.querySelectorAll('.message-file-card .file-card-name')].some((e) => e.textContent === n), { timeout: 15_000 }, name);
  const cardOf = (page) =>
    page.evaluate((n) => {
      const el = [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === n);
      return el ? { swarm: el.querySelector('.file-card-swarm')?.textContent, primary: el.querySelector('.file-card-primary')?.textContent, line: el.querySelector('.file-card-transfer')?.textContent ?? '', imgs: el.querySelectorAll('img').length, meta: el.querySelector('.file-card-meta')?.textContent } : null;
    }, name);
  await b.waitForFunction((n) => [...document.querySelectorAll('.message-file-card')].some((c) => c.querySelector('.file-card-name')?.textContent === n && c.querySelector('.file-card-swarm')?.textContent === 'S 1 / P 1'), { timeout: 15_000 }, name);
  const before = await cardOf(b);
  assert.deepEqual([before.primary, before.imgs, before.meta], ['Скачать', 0, 'TXT · 5 B']);
  await b.evaluate((n) => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === n).querySelector('.file-card-primary').click(), name);
  await b.waitForFunction((n) => [...document.querySelectorAll('.message-file-card')].some((c) => c.querySelector('.file-card-name')?.textContent === n && c.querySelector('.file-card-primary')?.textContent === 'Открыть'), { timeout: 20_000 }, name);
  const start = bCalls.find((c) => c.cmd === 'p2p_start_or_resume_transfer');
  assert.equal(start.args.outputDir, `/dl/Corvane_P2P_Cache/file-${start.args.fileMessageId}`);
  assert.deepEqual(start.args.initialPeers, ['127.0.0.1:43001']);
  await b.waitForFunction((n) => [...document.querySelectorAll('.message-file-card')].some((c) => c.querySelector('.file-card-name')?.textContent === n && c.querySelector('.file-card-swarm')?.textContent === 'S 2 / P 2'), { timeout: 15_000 }, name);
  const seen = await control(ctx, '/__dev/transfers');
  const file = seen.files.find((f) => f.message?.file_name === name);
  assert.equal(file.requests.inline_get ?? 0, 0);
  assert.equal(file.requests.relay_get ?? 0, 0);
  // The download opened the transfer panel over the list; Escape closes it.
  await b.waitForSelector('.transfer-window', { timeout: 10_000 });
  await b.keyboard.press('Escape');
  await b.waitForFunction(() => !document.querySelector('.transfer-window'), { timeout: 10_000 });
  // The reply preview carries the card as text.
  const id = await b.evaluate((n) => [...document.querySelectorAll('.message')].find((m) => m.querySelector('.file-card-name')?.textContent === n).dataset.messageId, name);
  await b.hover(`.message[data-message-id="${id}"]`);
  await b.click(`.message[data-message-id="${id}"] button[title="Ответить на сообщение"]`);
  await b.click('.content-editor');
  await b.keyboard.type('получил');
  await b.keyboard.press('Enter');
  await a.waitForFunction((n) => [...document.querySelectorAll('.thread-preview')].some((p) => p.textContent.includes(n)), { timeout: 15_000 }, name);
  assert.equal(await a.$$eval('.thread-preview img, .message-file-card img', (els) => els.length), 0);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});
