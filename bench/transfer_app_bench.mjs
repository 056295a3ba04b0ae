// File messages between two real executables, measured: 1 GiB from the click on "Скачать" to
// "completed" beside the runtime-to-runtime figure of the same run (bench/p2p_bench), and a 20 MiB
// inline copy handed to the host through the bridge (time and the page's heap peak) beside a
// 1 MiB one. Run under a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; node bench/transfer_app_bench.mjs'
import { execFileSync } from 'node:child_process';
import { createWriteStream, existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, root, waitFor } from '../e2e/lib.mjs';
import { startService } from '../tools/dev-service/server.mjs';

const GiB = 1 << 30;
const P2P_ENV = { CORVANE_P2P_LOCAL_ONLY: '1', CORVANE_P2P_ROUTE_PROBE: '127.0.0.1' };
const service = await startService({ port: 0 });
process.env.CORVANE_SERVICE_ORIGIN = service.url;
const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-transfer-bench-'));

async function post(p, body) {
  const res = await fetch(service.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return res.json();
}

/** A client signed in by its stored session, on the chat page with the start element open. */
async function client(username, extra = {}) {
  const home = mkdtempSync(path.join(scratch, `${username}-`));
  const app = await launch({ ...P2P_ENV, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), ...extra });
  await app.attach();
  const page = await app.page('main');
  // Puppeteer's network log copies every posted and fetched body over the debugging protocol (a
  // 20 MiB post took seconds in the host's DevTools thread); a member's window has none.
  await page._client().send('Network.disable');
  const { token } = await post('/__dev/tokens', { username });
  await page.evaluate(
    (origin, token, username) => {
      localStorage.setItem('token', token);
      localStorage.setItem('username', username);
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
    },
    service.url,
    token,
    username,
  );
  await page.goto(`${app.origin}/chat`);
  await page.waitForSelector('.server-status-indicator.online', { timeout: 30000 });
  if (await page.$('.startup-overlay')) await page.click('.startup-overlay').catch(() => {});
  return { app, page, home };
}

function writePattern(file, size) {
  return new Promise((resolve, reject) => {
    const out = createWriteStream(file);
    const block = Buffer.alloc(8 << 20);
    let written = 0;
    const more = () => {
      while (written < size) {
        for (let i = 0; i < block.length; i += 4) block.writeUInt32LE((written + i) >>> 0, i);
        written += block.length;
        if (!out.write(block)) return out.once('drain', more);
      }
      out.end(resolve);
    };
    out.on('error', reject);
    more();
  });
}

async function oneGiB() {
  const ref = path.join(root, 'build', 'bench', 'p2p_bench');
  let reference = null;
  if (existsSync(ref)) {
    const out = JSON.parse(execFileSync(ref, ['--benchmark_filter=BM_RuntimeToRuntime/0', '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
    reference = out.benchmarks[0]?.real_time ?? null;
  }
  const a = await client('moderator');
  const b = await client('novice');
  try {
    const file = path.join(a.home, 'payload.bin');
    await writePattern(file, GiB);
    // Picked in the real dialog, as in e2e/transfer.mjs (the click is queued: the dialog is modal).
    await a.page.evaluate(() => void setTimeout(() => document.querySelector('.btn-attach-file')?.click(), 500));
    const xid = await waitFor('the file dialog', () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Выберите файлы$'], { encoding: 'utf8' }).trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    }, 20000, 200);
    await new Promise((r) => setTimeout(r, 1000));
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', xid], { stdio: 'ignore' });
    } catch {
      /* typed into the focused dialog anyway */
    }
    execFileSync('xdotool', ['type', '--delay', '15', file]);
    execFileSync('xdotool', ['key', 'Return']);
    await a.page.waitForSelector('.file-readiness.is-ready', { timeout: 300000 });
    await a.page.click('.btn-send');
    const cardButton = () =>
      b.page.evaluate(() => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === 'payload.bin')?.querySelector('.file-card-swarm')?.textContent ?? '');
    await waitFor('the card seeded', async () => (await cardButton()) === 'S 1 / P 1', 120000, 200);
    // The sender's engine as the click finds it: "initializing" while it still reads the file.
    const senderState = () =>
      a.page.evaluate(async () => {
        const task = JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]').find((t) => t.fileName === 'payload.bin');
        const native = task && (await window.__CORVANE_INTERNALS__.invoke('p2p_get_transfer_status', { fileMessageId: task.fileMessageId }).catch(() => null));
        return native?.state ?? null;
      });
    const atClick = await senderState();
    const t0 = Date.now();
    await b.page.evaluate(() => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === 'payload.bin').querySelector('.file-card-primary').click());
    // Phases as the page's store and the native runtime show them, looked at every 25 ms.
    const phases = {};
    const mark = (name) => (phases[name] ??= Date.now() - t0);
    await waitFor('completed', async () => {
      const seen = await b.page.evaluate(async () => {
        const task = JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]').find((t) => t.fileName === 'payload.bin');
        if (!task) return { task: null, native: null };
        const native = await window.__CORVANE_INTERNALS__.invoke('p2p_get_transfer_status', { fileMessageId: task.fileMessageId }).catch(() => null);
        return { task: task.state, native: native && { available: native.available, state: native.state, bytes: native.progress_bytes } };
      });
      if (phases['sender ready'] === undefined && (await senderState()) === 'completed') mark('sender ready');
      if (seen.task) mark('task stored');
      if (seen.native?.available) mark('native transfer added');
      if (seen.native?.bytes > 0) mark('first bytes');
      if (seen.native?.state === 'completed') mark('runtime completed');
      return seen.task === 'completed' && mark('page completed');
    }, 600000, 25);
    const secs = (Date.now() - t0) / 1000;
    console.log(`1 GiB click to completed: ${secs.toFixed(2)} s (${(1024 / secs).toFixed(1)} MiB/s)`);
    console.log(`  the sender's engine at the click: ${atClick}`);
    console.log(`  phases after the click: ${Object.entries(phases).map(([k, v]) => `${k} ${v} ms`).join(', ')}`);
    const lines = await b.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('p2p.transfer.debug_logs.v1') ?? '{}')).flat());
    for (const l of lines) {
      const at = Date.parse(l.at) - t0;
      if (at >= -500) console.log(`  ${String(at).padStart(6)} ms  ${l.text}`);
    }
    if (reference !== null) {
      console.log(`runtime to runtime, same run: ${reference.toFixed(2)} s (${(1024 / reference).toFixed(1)} MiB/s); ratio ${(secs / reference).toFixed(3)} (${secs <= reference * 1.1 ? 'within' : 'OUTSIDE'} 10 %)`);
    }
  } finally {
    await a.app.stop();
    await b.app.stop();
  }
}

async function inlineCopy() {
  // Precise heap figures in the web view (its default rounds them).
  const c = await client('member', { QTWEBENGINE_CHROMIUM_FLAGS: '--enable-precise-memory-info' });
  try {
    const measure = (size) =>
      c.page.evaluate(async (size) => {
        const dir = localStorage.getItem('p2p.transfer.download_dir.v1') || (await window.__CORVANE_INTERNALS__.invoke('get_or_create_transfer_download_dir', { preferredPath: null }));
        const heap = () => performance.memory?.usedJSHeapSize ?? 0;
        const base = heap();
        let peak = base;
        const sampler = setInterval(() => (peak = Math.max(peak, heap())), 5);
        const t0 = performance.now();
        // As the inline download does: the bytes themselves to save_file_bytes_to_transfer_dir (the
        // bridge posts a large byte argument as a raw body).
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
        await window.__CORVANE_INTERNALS__.invoke('save_file_bytes_to_transfer_dir', { dirPath: dir, fileName: `inline-${size}.bin`, bytes });
        const ms = performance.now() - t0;
        clearInterval(sampler);
        peak = Math.max(peak, heap());
        return { ms, peakMiB: (peak - base) / 1048576 };
      }, size);
    const small = await measure(1 << 20);
    const big = await measure(20 * 1024 * 1024);
    console.log(`inline copy through the bridge, 1 MiB (reference): ${small.ms.toFixed(0)} ms, heap peak +${small.peakMiB.toFixed(1)} MiB`);
    console.log(`inline copy through the bridge, 20 MiB: ${big.ms.toFixed(0)} ms (${big.ms < 2000 ? 'under' : 'OVER'} 2 s), heap peak +${big.peakMiB.toFixed(1)} MiB`);
  } finally {
    await c.app.stop();
  }
}

// node bench/transfer_app_bench.mjs [inline|gib]: one of the two parts only.
const only = process.argv[2] ?? '';
try {
  if (only !== 'gib') await inlineCopy();
  if (only !== 'inline') await oneGiB();
} finally {
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
}
