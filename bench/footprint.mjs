// The client's idle footprint beside a blank Qt WebEngine window (bench/blank_window), in one run:
// start to first paint, PSS per process of each process tree, and CPU over a quiet stretch with
// the composer unfocused and with the caret in it (the blank window: with and without focus in
// its text field; Qt's default composition through OpenGL and, as the client chooses on a software
// OpenGL, composition in software), and what one bare request from the blank page costs. The
// client is signed in against the dev-service on "/chat" with a text element open and no voice
// room. Run under a display:
//   bash -c 'source scripts/test-env.sh; nice node bench/footprint.mjs'
// FOOTPRINT_WAIT_S (default 30) and FOOTPRINT_CPU_S (default 60) bound the run; FOOTPRINT_STARTS
// (default 9) more starts of each, in turn, give the start-up medians. FOOTPRINT_IDLE_ONLY=1 measures
// only the idle row: the blank page's same requests, then the idle client, each split by thread
// (CPU and wake-ups); FOOTPRINT_START_ONLY=1 only the starts. FOOTPRINT_SETTLE_S (default 0: not
// measured) adds, with the starts, the CPU each process tree spends from its spawn until that many
// seconds later (the client's sign-in page left alone), median of as many starts of each, in turn.
// The idle client has no vote left to answer; with one, the top bar's button glows (a few pulses,
// then a held glow), which is measured on its own at the end, once the pulse has settled.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { launch, root, sleep, waitFor } from '../e2e/lib.mjs';
import { openIdleChat } from './idle_chat.mjs';
import { loadSeed, startService } from '../tools/dev-service/server.mjs';

const waitS = Number(process.env.FOOTPRINT_WAIT_S ?? 30);
const cpuS = Number(process.env.FOOTPRINT_CPU_S ?? 60);
const startRounds = Number(process.env.FOOTPRINT_STARTS ?? 9);
const idleOnly = process.env.FOOTPRINT_IDLE_ONLY === '1';
const startOnly = process.env.FOOTPRINT_START_ONLY === '1';
const settleS = Number(process.env.FOOTPRINT_SETTLE_S ?? 0);
const blankExe = path.join(root, 'build', 'bench', 'blank_window');
const TICK = 100; // clock ticks per second of /proc/<pid>/stat on Linux

function tree(pid) {
  const parents = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parents.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parents) if (pp === out[i]) out.push(p);
  return out;
}
const name = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const rollup = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
const pssKiB = (pid) => rollup(pid, 'Pss');
// PSS splits shared library pages among every process that maps them, other programs' included;
// the private part (USS) does not move with what else runs on the machine.
const ussKiB = (pid) => rollup(pid, 'Private_Clean') + rollup(pid, 'Private_Dirty');
function ticks(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      const f = readFileSync(`/proc/${p}/stat`, 'utf8').slice(readFileSync(`/proc/${p}/stat`, 'utf8').lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return sum;
}
function memory(pid) {
  const rows = tree(pid).map((p) => ({ pid: p, name: name(p), pssMiB: pssKiB(p) / 1024, ussMiB: ussKiB(p) / 1024 }));
  const sum = (k) => rows.reduce((s, r) => s + r[k], 0);
  return { rows, total: sum('pssMiB'), host: rows[0].pssMiB, totalUss: sum('ussMiB'), hostUss: rows[0].ussMiB };
}
// Ticks of every thread of the given processes, and the times each went to sleep and was woken
// (its voluntary context switches: every wake-up costs the engine work of its own beside what it
// was woken for), keyed by process, thread name and thread id; byName adds up a measure's
// differences by process and thread name (a thread that ended meanwhile drops out, rather than
// taking its whole count off the others of its name).
function threadTicks(pids) {
  const out = new Map();
  for (const p of pids) {
    let proc;
    try {
      // The engine's processes share one name; their kind is in the command line.
      const cmdline = readFileSync(`/proc/${p}/cmdline`, 'utf8').replaceAll('\0', ' ');
      const type = /--type=([\w-]+)/.exec(cmdline)?.[1];
      const sub = /--utility-sub-type=[\w.]*?(\w+)\.mojom/.exec(cmdline)?.[1];
      proc = type ? `${type}${sub ? ` ${sub}` : ''}` : 'host';
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const stat = readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${proc}/${t === String(p) ? 'main' : stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`;
        const wakes = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/task/${t}/status`, 'utf8'))?.[1] ?? 0);
        out.set(`${key}#${p}/${t}`, { name: key, ticks: Number(f[11]) + Number(f[12]), wakes });
      }
    } catch {}
  }
  return out;
}
// The last measure's share of each process of the tree, largest first, and of each thread.
let lastCpuRows = [];
let lastThreadRows = [];
let lastTraffic = null;
async function cpuPercent(pid, traffic = null) {
  traffic?.reset();
  const pids = tree(pid);
  const before = pids.map((p) => ticks([p]));
  const threadsBefore = threadTicks(pids);
  await sleep(cpuS * 1000);
  const threadsAfter = threadTicks(pids);
  lastTraffic = traffic?.snapshot() ?? null;
  const rows = pids.map((p, i) => ({ name: (() => { try { return name(p); } catch { return String(p); } })(), pct: ((ticks([p]) - before[i]) / TICK / cpuS) * 100 }));
  lastCpuRows = rows.sort((a, b) => b.pct - a.pct);
  const byName = new Map();
  for (const [k, v] of threadsAfter) {
    const row = byName.get(v.name) ?? { name: v.name, pct: 0, wakesPerS: 0 };
    row.pct += ((v.ticks - (threadsBefore.get(k)?.ticks ?? 0)) / TICK / cpuS) * 100;
    row.wakesPerS += (v.wakes - (threadsBefore.get(k)?.wakes ?? 0)) / cpuS;
    byName.set(v.name, row);
  }
  lastThreadRows = [...byName.values()].sort((a, b) => b.pct - a.pct);
  return rows.reduce((sum, r) => sum + r.pct, 0);
}
const byProcess = (rows) => rows.filter((r) => r.pct > 0).map((r) => `${r.name} ${r.pct.toFixed(2)} %`).join(', ') || 'none';

// What a page asks of its service while it is measured: each kind of request (method, path, whether
// it carries a token, the asking origin) with its count and answer bytes, and the socket frames each
// way. The idle client and the blank page that stands for its requests should show the same table.
function recordTraffic(service) {
  const rows = new Map();
  const add = (key, bytes) => {
    const r = rows.get(key) ?? { n: 0, bytes: 0 };
    r.n++;
    r.bytes += bytes;
    rows.set(key, r);
  };
  const handle = service.router.handle.bind(service.router);
  service.router.handle = (req, res) => {
    const { pathname } = new URL(req.url, 'http://service.invalid');
    const key = `${req.method} ${pathname}${req.headers.authorization ? ' +token' : ''} from ${req.headers.origin ?? '-'}`;
    let bytes = 0;
    const write = res.write.bind(res), end = res.end.bind(res);
    const count = (chunk) => (bytes += chunk ? Buffer.byteLength(chunk) : 0);
    res.write = (chunk, ...rest) => (count(chunk), write(chunk, ...rest));
    res.end = (chunk, ...rest) => (typeof chunk !== 'function' && count(chunk), add(key, bytes), end(chunk, ...rest));
    return handle(req, res);
  };
  const accept = service.hub.accept.bind(service.hub);
  service.hub.accept = (ws, user, token) => {
    ws.on('message', (data) => add(`socket frame in ${String(data).slice(0, 40)}`, data.length));
    const send = ws.send.bind(ws);
    ws.send = (data, ...rest) => (add(`socket frame out ${String(data).slice(0, 40)}`, Buffer.byteLength(data)), send(data, ...rest));
    return accept(ws, user, token);
  };
  return { reset: () => rows.clear(), snapshot: () => [...rows].sort((a, b) => b[1].n - a[1].n) };
}
const showTraffic = (label, rows) => {
  console.log(`  ${label}:`);
  for (const [k, v] of rows ?? []) console.log(`    ${String(v.n).padStart(5)} × ${k}, ${v.bytes} bytes`);
};

// Starts the blank window; `painted` is the time from the spawn to its "painted" line, taken when
// the line arrives (looking for it every so often would add up to that period to the floor).
function spawnBlank(args) {
  const t0 = Date.now();
  const proc = spawn(blankExe, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  const painted = new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error('timed out waiting for the blank window to paint')), 90000);
    proc.stdout.on('data', (d) => {
      out += d;
      if (!/painted \d+/.test(out)) return;
      clearTimeout(limit);
      resolve(Date.now() - t0);
    });
  });
  return { proc, painted };
}

async function blank(focus, software = false, extra = [], traffic = null) {
  const { proc, painted } = spawnBlank([...(focus ? ['--focus'] : []), ...(software ? ['--software'] : []), ...extra]);
  const paintedMs = await painted;
  await sleep(waitS * 1000);
  const mem = memory(proc.pid);
  const cpu = await cpuPercent(proc.pid, traffic);
  const cpuRows = lastCpuRows;
  const threadRows = lastThreadRows;
  proc.kill('SIGTERM');
  return { paintedMs, mem, cpu, cpuRows, threadRows, traffic: lastTraffic };
}

// The main window's page, attached only once it has painted. A DevTools client holds every page
// that starts while it is attached until it lets it run; one that attaches while the page loads
// (the domains it turns on, its calls into the page) slowed the client's first paint by some
// 20-30 ms and made its widest outliers, a cost the blank window never pays. The page's target shows
// when the window asks for "/"; the attach waits `settle` × the time that took (at least 0.5 s),
// and `attachedAt` tells whether the paint still came later.
async function startedPage(app, settle = 2) {
  await waitFor('the page started', async () => {
    const targets = await (await fetch(`http://127.0.0.1:${app.debugPort}/json/list`)).json();
    return targets.some((t) => t.type === 'page' && t.url.startsWith(app.origin));
  }, 90000, 50);
  await sleep(Math.max(500, settle * (Date.now() - app.started)));
  const attachedAt = Date.now();
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('[data-panel="form"]', { timeout: 30000 });
  return { page, attachedAt };
}
// Start to the first contentful paint of "/", in ms; NaN when the page painted only after the
// bench attached to it.
async function paintedAfter(app, { page, attachedAt }) {
  const paint = await page.evaluate(() => {
    const fp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ?? performance.getEntriesByType('paint')[0];
    return fp ? performance.timeOrigin + fp.startTime : null;
  });
  return paint && paint < attachedAt ? paint - app.started : NaN;
}

// Start-up alone, a few times each in turn: one start on a shared machine is mostly noise.
async function blankStart(software = false) {
  const { proc, painted } = spawnBlank(software ? ['--software'] : []);
  const exited = new Promise((r) => proc.on('exit', r));
  const ms = await painted;
  proc.kill('SIGTERM');
  await exited;
  return ms;
}
// A start whose page painted only after the attach is started again with a longer wait.
async function clientStart(service) {
  for (let settle = 2; ; settle *= 2) {
    const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
    try {
      const ms = await paintedAfter(app, await startedPage(app, settle));
      if (!Number.isNaN(ms) || settle >= 16) return ms;
    } finally {
      await app.stop();
    }
  }
}
async function starts() {
  const service = await warm(await startService({ port: 0 }));
  const out = { blank: [], softBlank: [], client: [] };
  try {
    for (let i = 0; i < startRounds; i++) {
      out.blank.push(await blankStart());
      out.softBlank.push(await blankStart(true));
      out.client.push(await clientStart(service));
    }
  } finally {
    await service.close();
  }
  return out;
}
// The service's first answers (its code still compiling) can outlast the page's 2 s search on a
// loaded machine; the page then finds no service and the run would measure nothing.
async function warm(service) {
  for (let i = 0; i < 3; i++) await (await fetch(`${service.url}/health`)).text();
  return service;
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// Nothing pending for the member: no vote of the community point to answer.
function idleSeed() {
  const seed = loadSeed();
  seed.communityPoint.votes = [];
  return seed;
}
async function addVote(service) {
  const login = await (await fetch(`${service.url}/api/auth/login`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ username: 'moderator', password: 'moder-pass' }) })).json();
  const res = await fetch(`${service.url}/api/community-point/votes`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${login.token}` },
    body: JSON.stringify({ title: 'Сбор', body: 'Когда?', response_mode: 'single', options: ['В 19:00', 'В 21:00'], duration_hours: 24 })
  });
  if (!res.ok) throw new Error(`the vote was not added: ${res.status}`);
}

async function client() {
  const service = await warm(await startService({ port: 0, seed: idleSeed() }));
  const traffic = recordTraffic(service);
  const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
  try {
    const started = await startedPage(app);
    const paintedMs = await paintedAfter(app, started);
    const { page } = started;
    await openIdleChat(page);
    await app.browser.disconnect();
    await sleep(waitS * 1000);
    const mem = memory(app.proc.pid);
    const cpu = await cpuPercent(app.proc.pid, traffic);
    const cpuRows = lastCpuRows;
    const threadRows = lastThreadRows;
    const idleTraffic = lastTraffic;
    if (idleOnly) return { paintedMs, mem, cpu, cpuRows, threadRows, traffic: idleTraffic };
    // The caret in the composer.
    await app.attach();
    const again = await app.page('main');
    await again.click('.content-editor');
    await app.browser.disconnect();
    const caretCpu = await cpuPercent(app.proc.pid);
    // A vote to answer: the button glows until it is answered (the page looks every 60 s).
    await addVote(service);
    await app.attach();
    const third = await app.page('main');
    await third.evaluate(() => document.activeElement?.blur());
    await third.waitForSelector('.btn-community-point--pulse', { timeout: 150000 });
    await app.browser.disconnect();
    // The glow pulses for three cycles of 2.8 s, then holds until the vote is answered: the
    // waiting is what lasts.
    await sleep(12000);
    const pulseCpu = await cpuPercent(app.proc.pid);
    return { paintedMs, mem, cpu, cpuRows, threadRows, traffic: idleTraffic, caretCpu, pulseCpu };
  } finally {
    await app.stop();
    await service.close();
  }
}

const byThread = (rows) => rows.filter((r) => r.pct >= 0.01).map((r) => `${r.name} ${r.pct.toFixed(2)} (${r.wakesPerS.toFixed(1)}/s)`).join(', ');
const wakesPerS = (rows) => rows.reduce((sum, r) => sum + r.wakesPerS, 0).toFixed(1);
if (idleOnly) {
  const timersOnly = await timersFloor();
  const corvane = await client();
  console.log(`idle CPU over ${cpuS} s: client ${corvane.cpu.toFixed(2)} %, the blank page running only the signed-in window's repeating service requests ${timersOnly.cpu.toFixed(2)} % (client ${(corvane.cpu / timersOnly.cpu).toFixed(2)}×)`);
  console.log(`  by process: client ${byProcess(corvane.cpuRows)}; that blank page ${byProcess(timersOnly.cpuRows)}`);
  console.log(`  by thread, % of a core (wake-ups a second): client ${byThread(corvane.threadRows)}`);
  console.log(`  by thread, that blank page: ${byThread(timersOnly.threadRows)}`);
  console.log(`  wake-ups a second, every thread: client ${wakesPerS(corvane.threadRows)}, that blank page ${wakesPerS(timersOnly.threadRows)}`);
  showTraffic('what the client asked of its service meanwhile', corvane.traffic);
  showTraffic('what that blank page asked', timersOnly.traffic);
  process.exit(0);
}
const shown = (a) => a.filter((v) => !Number.isNaN(v));
function showStarts(paints) {
  const client = shown(paints.client);
  console.log(`start to first paint, median of ${client.length} starts (blank ${paints.blank.length}): client ${median(client).toFixed(0)} ms, blank ${median(paints.blank).toFixed(0)} ms (${(median(client) / median(paints.blank)).toFixed(2)}×)`);
  console.log(`  client ${client.map((v) => v.toFixed(0)).join(' ')}${client.length < paints.client.length ? ` (${paints.client.length - client.length} painted only after the attach, left out)` : ''}; blank ${paints.blank.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  blank composing in software ${median(paints.softBlank).toFixed(0)} ms (client ${(median(client) / median(paints.softBlank)).toFixed(2)}×): ${paints.softBlank.map((v) => v.toFixed(0)).join(' ')}`);
}
// What a start costs beyond its first paint: the process tree's CPU from the spawn until settleS
// seconds later, nothing asked of it meanwhile (the client's page looks for its service).
async function settled() {
  const service = await warm(await startService({ port: 0 }));
  const out = { blank: [], client: [] };
  const cpuMs = (pid) => (ticks(tree(pid)) / TICK) * 1000;
  try {
    for (let i = 0; i < startRounds; i++) {
      const { proc } = spawnBlank(['--software']);
      const exited = new Promise((r) => proc.on('exit', r));
      await sleep(settleS * 1000);
      out.blank.push(cpuMs(proc.pid));
      proc.kill('SIGTERM');
      await exited;
      const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
      await sleep(settleS * 1000);
      out.client.push(cpuMs(app.proc.pid));
      await app.stop();
    }
  } finally {
    await service.close();
  }
  console.log(`CPU from the spawn to ${settleS} s after it, median of ${startRounds}: client ${median(out.client).toFixed(0)} ms, blank window composing in software ${median(out.blank).toFixed(0)} ms (${(median(out.client) / median(out.blank)).toFixed(2)}×)`);
  console.log(`  client ${out.client.map((v) => v.toFixed(0)).join(' ')}; blank ${out.blank.map((v) => v.toFixed(0)).join(' ')}`);
}
if (startOnly) {
  showStarts(await starts());
  if (settleS > 0) await settled();
  process.exit(0);
}
const floor = await blank(false);
const floorFocused = await blank(true);
// The client composes in software on a software OpenGL; Qt's default composes through it.
const softFloor = await blank(false, true);
const softFloorFocused = await blank(true, true);
// What the signed-in window's repeating service requests cost on their own, in the blank page.
async function timersFloor() {
  const service = await warm(await startService({ port: 0, seed: idleSeed() }));
  try {
    const { token } = await (await fetch(`${service.url}/__dev/tokens`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ username: 'member' }) })).json();
    return await blank(false, true, ['--timers', service.url, token], recordTraffic(service));
  } finally {
    await service.close();
  }
}
const timersOnly = await timersFloor();
// The price of one request in the web engine, whoever sends it: the blank page sending only
// GET "/health", ten a second.
const REQUESTS_PER_S = 10;
async function requestsFloor() {
  const service = await warm(await startService({ port: 0, seed: idleSeed() }));
  try {
    return await blank(false, true, ['--requests', service.url, String(REQUESTS_PER_S)]);
  } finally {
    await service.close();
  }
}
const requestsOnly = await requestsFloor();
const corvane = await client();
const startup = await starts();
const show = (label, m) => {
  console.log(`${label}: total PSS ${m.total.toFixed(1)} MiB`);
  for (const r of m.rows)
    console.log(`  ${String(r.pid).padStart(7)} ${r.name.padEnd(18)} PSS ${r.pssMiB.toFixed(1)} MiB, private ${r.ussMiB.toFixed(1)} MiB`);
};
show('blank window', floor.mem);
show('blank window composing in software', softFloor.mem);
show('client', corvane.mem);
console.log(`total PSS: client ${corvane.mem.total.toFixed(1)} MiB = ${(corvane.mem.total / floor.mem.total).toFixed(2)}× the blank window`);
console.log(`host process PSS: client ${corvane.mem.host.toFixed(1)} MiB = ${(corvane.mem.host / floor.mem.host).toFixed(2)}× the blank window's`);
console.log(`private memory: client ${corvane.mem.totalUss.toFixed(1)} MiB = ${(corvane.mem.totalUss / floor.mem.totalUss).toFixed(2)}× the blank window; host ${corvane.mem.hostUss.toFixed(1)} MiB = ${(corvane.mem.hostUss / floor.mem.hostUss).toFixed(2)}×`);
console.log(`  beside the blank window composing in software: total PSS ${(corvane.mem.total / softFloor.mem.total).toFixed(2)}×, host ${(corvane.mem.host / softFloor.mem.host).toFixed(2)}×, private ${(corvane.mem.totalUss / softFloor.mem.totalUss).toFixed(2)}×, host private ${(corvane.mem.hostUss / softFloor.mem.hostUss).toFixed(2)}×`);
console.log(`idle CPU over ${cpuS} s: client ${corvane.cpu.toFixed(2)} % of a core, blank ${floor.cpu.toFixed(2)} %, blank composing in software ${softFloor.cpu.toFixed(2)} %`);
console.log(`  the blank page running only the signed-in window's repeating service requests: ${timersOnly.cpu.toFixed(2)} % (client ${(corvane.cpu / timersOnly.cpu).toFixed(2)}×)`);
console.log(`  by process: client ${byProcess(corvane.cpuRows)}; that blank page ${byProcess(timersOnly.cpuRows)}`);
console.log(`  the blank page sending ${REQUESTS_PER_S} bare requests a second: ${requestsOnly.cpu.toFixed(2)} %, ${(((requestsOnly.cpu - softFloor.cpu) * 10) / REQUESTS_PER_S).toFixed(2)} ms of CPU per request`);
console.log(`CPU with a vote to answer (the top bar's button glowing, after its pulse): client ${corvane.pulseCpu.toFixed(2)} %, idle ${corvane.cpu.toFixed(2)} % (${(corvane.pulseCpu / corvane.cpu).toFixed(2)}×)`);
console.log(`CPU with the caret: client ${corvane.caretCpu.toFixed(2)} %, blank with a focused field ${floorFocused.cpu.toFixed(2)} % (${(corvane.caretCpu / floorFocused.cpu).toFixed(2)}×), composing in software ${softFloorFocused.cpu.toFixed(2)} % (${(corvane.caretCpu / softFloorFocused.cpu).toFixed(2)}×)`);
const paints = { blank: [floor.paintedMs, floorFocused.paintedMs, ...startup.blank], softBlank: [softFloor.paintedMs, softFloorFocused.paintedMs, ...startup.softBlank], client: [corvane.paintedMs, ...startup.client] };
showStarts(paints);
process.exit(0);
