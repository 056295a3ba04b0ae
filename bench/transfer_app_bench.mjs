// File messages between two real executables, measured: 1 GiB from the click on "Скачать" to
// "completed" beside the runtime-to-runtime figure of the same run (bench/p2p_bench), and a 20 MiB
// inline copy handed to the host through the bridge (time and the page's heap peak) beside a
// 1 MiB one. Run under a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; node bench/transfer_app_bench.mjs'
import { execFileSync } from 'node:child_process';
import { createWriteStream, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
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


// CPU ticks (1/100 s) of a process tree by thread name: `host:<thread>` for the client's own
// threads (its UI thread `host:main`), `web <type>:<thread>` for its web processes (names are summed).
function treeTicks(rootPid) {
  const stat = (p) => {
    try {
      const t = readFileSync(p, 'utf8');
      const close = t.lastIndexOf(')');
      const name = t.slice(t.indexOf('(') + 1, close);
      const f = t.slice(close + 2).split(' ');
      return { name, ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
    } catch {
      return null;
    }
  };
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => ({ pid: Number(d), s: stat(`/proc/${d}/stat`) })).filter((x) => x.s);
  const tree = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const x of all) if (!tree.has(x.pid) && tree.has(x.s.ppid)) (tree.add(x.pid), (grew = true));
  }
  const out = {};
  for (const x of all) {
    if (!tree.has(x.pid)) continue;
    if (x.pid !== rootPid) {
      let type = '';
      try {
        type = /--type=([\w-]+)/.exec(readFileSync(`/proc/${x.pid}/cmdline`, 'utf8'))?.[1] ?? '';
      } catch {}
      const proc = type ? `web ${type}` : x.s.name;
      for (const t of readdirSync(`/proc/${x.pid}/task`)) {
        const ts = stat(`/proc/${x.pid}/task/${t}/stat`);
        const name = `${proc}:${Number(t) === x.pid ? 'main' : ts?.name}`;
        if (ts) out[name] = (out[name] ?? 0) + ts.ticks;
      }
      continue;
    }
    for (const t of readdirSync(`/proc/${x.pid}/task`)) {
      const ts = stat(`/proc/${x.pid}/task/${t}/stat`);
      const name = Number(t) === rootPid ? 'host:main' : `host:${ts?.name}`;
      if (ts) out[name] = (out[name] ?? 0) + ts.ticks;
    }
  }
  return out;
}

function ticksSince(before, after) {
  const d = Object.entries(after).map(([k, v]) => [k, v - (before[k] ?? 0)]).filter(([, v]) => v > 0).sort((x, y) => y[1] - x[1]);
  const total = d.reduce((s, [, v]) => s + v, 0);
  return `${(total / 100).toFixed(2)} s (${d.map(([k, v]) => `${k} ${(v / 100).toFixed(2)}`).join(', ')})`;
}

async function oneGiB() {
  const ref = path.join(root, 'build', 'bench', 'p2p_bench');
  let reference = null;
  let referenceDetail = '';
  if (existsSync(ref)) {
    const out = JSON.parse(execFileSync(ref, ['--benchmark_filter=BM_RuntimeToRuntime/0', '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
    reference = out.benchmarks[0]?.real_time ?? null;
    const r = out.benchmarks[0] ?? {};
    referenceDetail = `first bytes ${(r.first_bytes_s ?? NaN).toFixed(2)} s; CPU receiver ${(r.receiver_cpu_s ?? NaN).toFixed(2)} s, sender ${(r.sender_cpu_s ?? NaN).toFixed(2)} s`;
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
    const cpu0 = { a: treeTicks(a.app.proc.pid), b: treeTicks(b.app.proc.pid), bench: process.cpuUsage() };
    const t0 = Date.now();
    await b.page.evaluate(() => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === 'payload.bin').querySelector('.file-card-primary').click());
    // Phases as the page's store and the native runtime show them, watched inside the page: its
    // store every 25 ms, the native status (a bridge call) every 25 ms until the first bytes and
    // every 100 ms after. Asked from here, each look was a debugger round trip into the page and a
    // bridge call, some 0.5 s of CPU per run on the cores the two clients share.
    const phases = { 'sender ready': atClick === 'completed' ? 0 : undefined };
    const senderReady = atClick === 'completed' ? null : waitFor('the sender ready', async () => (await senderState()) === 'completed' && (phases['sender ready'] = Date.now() - t0), 600000, 25);
    Object.assign(
      phases,
      await b.page.evaluate(async (t0) => {
        const seen = {};
        const mark = (name) => (seen[name] ??= Date.now() - t0);
        for (let n = 0; Date.now() - t0 < 300000; n++) {
          const task = JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]').find((t) => t.fileName === 'payload.bin');
          if (task) mark('task stored');
          if (task?.state === 'completed') {
            mark('page completed');
            return seen;
          }
          if (task && (seen['first bytes'] === undefined || n % 4 === 0)) {
            const native = await window.__CORVANE_INTERNALS__.invoke('p2p_get_transfer_status', { fileMessageId: task.fileMessageId }).catch(() => null);
            if (native?.available) mark('native transfer added');
            if (native?.progress_bytes > 0) mark('first bytes');
            if (native?.state === 'completed') mark('runtime completed');
          }
          await new Promise((r) => setTimeout(r, 25));
        }
        throw new Error('no "completed" within 300 s');
      }, t0),
    );
    await senderReady;
    if (phases['sender ready'] === undefined) delete phases['sender ready'];
    const secs = phases['page completed'] / 1000;
    const cpu1 = { a: treeTicks(a.app.proc.pid), b: treeTicks(b.app.proc.pid), bench: process.cpuUsage(cpu0.bench) };
    console.log(`1 GiB click to completed: ${secs.toFixed(2)} s (${(1024 / secs).toFixed(1)} MiB/s)`);
    console.log(`  the sender's engine at the click: ${atClick}`);
    console.log(`  CPU from the click to completed: receiver ${ticksSince(cpu0.b, cpu1.b)}`);
    console.log(`    sender ${ticksSince(cpu0.a, cpu1.a)}`);
    console.log(`    this bench's process (its polls, the service) ${((cpu1.bench.user + cpu1.bench.system) / 1e6).toFixed(2)} s`);
    console.log(`  phases after the click: ${Object.entries(phases).map(([k, v]) => `${k} ${v} ms`).join(', ')}`);
    const lines = await b.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('p2p.transfer.debug_logs.v1') ?? '{}')).flat());
    for (const l of lines) {
      const at = Date.parse(l.at) - t0;
      if (at >= -500) console.log(`  ${String(at).padStart(6)} ms  ${l.text}`);
    }
    if (reference !== null) {
      console.log(`runtime to runtime, same run: ${reference.toFixed(2)} s (${(1024 / reference).toFixed(1)} MiB/s); ratio ${(secs / reference).toFixed(3)} (${secs <= reference * 1.1 ? 'within' : 'OUTSIDE'} 10 %)`);
      console.log(`  the reference's ${referenceDetail}`);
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
