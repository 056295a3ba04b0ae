#!/usr/bin/env node
// Browser tests of the built front end: serves web/build on loopback with the route fallback,
// drives Debian's Chromium through puppeteer-core with a fake native bridge, and runs every
// web/tests/browser/*.test.mjs. Usage: node web/tests/browser/run.mjs [name-filter]
// CORVANE_FAILED_TO=<file> writes the labels of the failed cases there, one per line;
// CORVANE_RERUN_FROM=<file> runs only the cases that file lists.
import { fork, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { build } from 'vite';
import { chromiumPath as chromium, launchChromium, makeContext, registered } from './harness.mjs';
import { startServer } from './server.mjs';
import { startService } from '../../../tools/dev-service/server.mjs';
import { startSpellService } from '../../../tools/dev-service/spell/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../..');
const buildDir = join(webDir, 'build');
const filter = process.argv[2] ?? '';
const CASE_TIMEOUT_MS = 60_000;

function fail(message) {
  console.error(message);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

// Front-end modules as modules of their own, so that cases can call them from a page: the
// native client, and the voice modules (on a blank page, without the application around them).
async function bundleModule(outDir, entry, name) {
  const alias = Object.fromEntries(['shell', 'chat', 'dm', 'transfer', 'voice', 'admin', 'community', 'lib'].map((d) => [`$${d}`, join(webDir, d)]));
  await build({
    configFile: false,
    root: webDir,
    logLevel: 'warn',
    resolve: { alias },
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(webDir, entry), formats: ['es'], fileName: () => name }
    }
  });
  return readFileSync(join(outDir, name), 'utf8');
}

function withTimeout(promise, ms, what, where = () => '') {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: timed out after ${ms} ms${where() ? `; ${where()}` : ''}`)), ms);
    })
  ]).finally(() => clearTimeout(timer));
}

// The newest modification time among the sources of the build.
function newestSource(dir = webDir, top = true) {
  let newest = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (top && ['node_modules', 'build', '.svelte-kit', 'tests', 'scripts'].includes(entry.name)) continue;
    const path = join(dir, entry.name);
    newest = Math.max(newest, entry.isDirectory() ? newestSource(path, false) : statSync(path).mtimeMs);
  }
  return newest;
}

// Runs in the first process: builds what every worker needs once (the front end when stale, the
// test bundles), then either runs every case itself or hands whole test files, largest first, to
// forked workers as they come free. A file's cases keep their order and share one worker.
async function main() {
  const index = join(buildDir, 'index.html');
  if (!existsSync(index) || statSync(index).mtimeMs < newestSource()) {
    console.error('web/build is missing or older than its sources; building the front end');
    const r = spawnSync('npm', ['run', 'build'], { cwd: webDir, stdio: 'inherit' });
    if (r.status !== 0) fail('npm run build failed');
  }
  if (!existsSync(chromium)) fail(`${chromium} not found (apt-get install chromium)`);

  const cases = await registerCases();
  const rerun = process.env.CORVANE_RERUN_FROM ? new Set(readFileSync(process.env.CORVANE_RERUN_FROM, 'utf8').split('\n').filter(Boolean)) : null;
  const chosen = cases.filter((c) => `${c.file} ${c.name}`.includes(filter) && (!rerun || rerun.has(c.label)));
  if (rerun && chosen.length !== rerun.size) fail(`${rerun.size} cases to run again, ${chosen.length} found`);

  const scratch = mkdtempSync(join(tmpdir(), 'corvane-browser-'));
  const bundles = join(scratch, 'bundles');
  await bundleModule(join(bundles, 'native'), 'lib/native/index.ts', 'native.js');
  await bundleModule(join(bundles, 'voice'), 'voice/room/testing/browserEntry.ts', 'voice.js');
  await bundleModule(join(bundles, 'sounds'), 'voice/sounds/testing/browserEntry.ts', 'sounds.js');
  await bundleModule(join(bundles, 'messages'), 'voice/messages/testing/browserEntry.ts', 'messages.js');

  const byFile = new Map();
  for (const c of chosen) byFile.set(c.file, [...(byFile.get(c.file) ?? []), c.label]);
  const queue = [...byFile.entries()].sort((a, b) => b[1].length - a[1].length);
  const workers = Math.max(1, Math.min(workerCount(), queue.length));
  console.error(`browser: ${chosen.length} cases in ${queue.length} files, ${workers} worker${workers === 1 ? '' : 's'}`);
  const next = fileScheduler(queue);

  let passed = 0;
  const failedLabels = [];
  const finished = new Set();
  const report = ({ label, ok, ms, text }) => {
    finished.add(label);
    if (ok) passed++;
    else failedLabels.push(label);
    console.log(ok ? `ok   ${label} (${ms} ms)` : `FAIL ${label} (${ms} ms)\n     ${text.split('\n').join('\n     ')}`);
  };
  let unfinished = 0;
  try {
    if (workers === 1) {
      await runWorker({ scratch, bundles, next: () => next(0), report });
    } else {
      unfinished = (await Promise.all(Array.from({ length: workers }, (_, i) => forkWorker(i, scratch, bundles, next, report)))).reduce((a, b) => a + b, 0);
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  // A worker that died takes its file's remaining cases with it: they count as failed and run again.
  const lost = chosen.filter((c) => !finished.has(c.label)).map((c) => c.label);
  if (lost.length || unfinished) console.log(`browser: ${lost.length} cases never finished (a worker ended early): ${lost.join('; ')}`);
  failedLabels.push(...lost);
  console.log(`${passed} passed, ${failedLabels.length} failed`);
  if (process.env.CORVANE_FAILED_TO) writeFileSync(process.env.CORVANE_FAILED_TO, failedLabels.map((l) => `${l}\n`).join(''));
  process.exit(failedLabels.length === 0 && passed > 0 ? 0 : 1);
}

// Each worker is a browser, a page server, a service double and a spell double of its own. A
// case spends much of its time waiting (the service's answers, a window's timers, frames), and
// one worker keeps two cores a little over a third busy: a machine of two or more runs two.
function workerCount() {
  if (process.env.CORVANE_BROWSER_WORKERS) return Math.max(1, Number(process.env.CORVANE_BROWSER_WORKERS) || 1);
  const cores = availableParallelism();
  return Math.max(cores >= 2 ? 2 : 1, Math.min(4, Math.floor(cores / 3)));
}

// Hands out whole files as workers ask, answering a worker's request with a promise. A voice file
// (one that starts its members' browsers) never runs beside another: two of them would give each
// member a fraction of a core and its audio would stutter. They come first, as one chain that cannot
// be split, beside the rest in the other workers; a worker whose only choice is a second voice file
// waits for the running one to end.
function fileScheduler(queue) {
  const voice = new Set(queue.map(([file]) => file).filter(isVoiceFile));
  let voiceIn = null;
  const waiting = [];
  const pick = (worker) => {
    const index = voiceIn === null ? queue.findIndex(([file]) => voice.has(file)) : -1;
    const at = index >= 0 ? index : queue.findIndex(([file]) => !voice.has(file));
    if (at < 0) return queue.length ? undefined : null;
    const [item] = queue.splice(at, 1);
    if (voice.has(item[0])) voiceIn = worker;
    return item;
  };
  const serve = () => {
    for (let i = 0; i < waiting.length; ) {
      const item = pick(waiting[i].worker);
      if (item === undefined) { i++; continue; }
      waiting.splice(i, 1)[0].resolve(item);
    }
  };
  // A worker asks for its next file once it has finished the one before.
  return (worker) => new Promise((resolve) => {
    if (voiceIn === worker) voiceIn = null;
    waiting.push({ worker, resolve });
    serve();
  });
}

// A file whose cases start voice members (voiceMembers.mjs), each a browser with a fake microphone.
function isVoiceFile(file) {
  return /\b(launchMember|memberPage)\(/.test(readFileSync(join(here, file), 'utf8'));
}

async function registerCases() {
  const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
  for (const file of files) {
    const before = registered.length;
    await import(pathToFileURL(join(here, file)).href);
    for (const entry of registered.slice(before)) {
      entry.file ??= file;
      entry.label = `${entry.file.replace(/\.test\.mjs$/, '')}: ${entry.name}`;
    }
  }
  return registered;
}

function forkWorker(index, scratch, bundles, next, report) {
  return new Promise((resolveWorker) => {
    const child = fork(fileURLToPath(import.meta.url), [], {
      env: { ...process.env, CORVANE_BROWSER_WORKER: String(index), CORVANE_BROWSER_SCRATCH: scratch, CORVANE_BROWSER_BUNDLES: bundles },
      stdio: ['ignore', 'inherit', 'inherit', 'ipc']
    });
    let current = null;
    child.on('message', async (m) => {
      if (m.type === 'next') {
        current = await next(index);
        child.send({ type: 'file', file: current });
      } else if (m.type === 'result') {
        report(m);
      }
    });
    child.on('exit', (code) => {
      if (code !== 0) console.log(`browser: worker ${index} ended with status ${code}${current ? ` during ${current[0]}` : ''}`);
      resolveWorker(code === 0 ? 0 : 1);
    });
  });
}

// A worker: runs the files it is handed, one case after another, until there are none left.
async function runWorker({ scratch, bundles, next, report }) {
  const cases = registered.length ? registered : await registerCases();
  const read = (dir, name) => readFileSync(join(bundles, dir, name), 'utf8');
  // the recogniser's library is a chunk of its own, loaded on first use
  const messageChunks = Object.fromEntries(
    readdirSync(join(bundles, 'messages'))
      .filter((f) => f.endsWith('.js') && f !== 'messages.js')
      .map((f) => [`/__test__/${f}`, { type: 'text/javascript; charset=utf-8', body: read('messages', f) }]),
  );
  const js = 'text/javascript; charset=utf-8';
  const server = await startServer(buildDir, {
    extra: {
      '/__test__/native.js': { type: js, body: read('native', 'native.js') },
      '/__test__/voice.js': { type: js, body: read('voice', 'voice.js') },
      '/__test__/sounds.js': { type: js, body: read('sounds', 'sounds.js') },
      '/__test__/messages.js': { type: js, body: read('messages', 'messages.js') },
      ...messageChunks,
      '/__test__/broken-model.tar.gz': { type: 'application/gzip', body: Buffer.from('this is not a gzip archive') },
      '/__test__/blank.html': { type: 'text/html; charset=utf-8', body: '<!doctype html><html><body></body></html>' }
    }
  });
  const own = mkdtempSync(join(scratch, 'worker-'));
  const browser = await launchChromium(puppeteer, join(own, 'profile'));
  // The local service double every page is pointed at (env.serviceOrigin) unless a case says otherwise.
  const service = await startService({ port: 0 });
  // The spell-check double every page is pointed at (env.spellcheckOrigin).
  const spell = await startSpellService({ port: 0 });
  const ctx = makeContext({ browser, server, service, spell, webDir, scratch: own });
  try {
    for (let item = await next(); item; item = await next()) {
      const labels = new Set(item[1]);
      for (const c of cases.filter((entry) => labels.has(entry.label))) {
        const t0 = Date.now();
        try {
          ctx.steps.clear();
          ctx.lastStep = null;
          await withTimeout(c.fn(ctx), c.timeoutMs ?? CASE_TIMEOUT_MS, c.label, ctx.stepsNow);
          await report({ label: c.label, ok: true, ms: Date.now() - t0 });
        } catch (error) {
          await report({ label: c.label, ok: false, ms: Date.now() - t0, text: String(error?.stack ?? error) });
        }
        // Whatever a case left open goes with it.
        for (const extra of ctx.extraBrowsers.splice(0)) await extra.close().catch(() => {});
        for (const context of browser.browserContexts()) {
          if (context !== browser.defaultBrowserContext()) await context.close().catch(() => {});
        }
      }
    }
  } finally {
    await browser.close().catch(() => {});
    await server.close();
    await service.close();
    await spell.close();
  }
}

async function workerMain() {
  let waiting = null;
  process.on('message', (m) => waiting?.(m.file));
  const next = () => new Promise((resolveNext) => {
    waiting = resolveNext;
    process.send({ type: 'next' });
  });
  const report = (result) => new Promise((sent) => process.send({ type: 'result', ...result }, sent));
  await runWorker({ scratch: process.env.CORVANE_BROWSER_SCRATCH, bundles: process.env.CORVANE_BROWSER_BUNDLES, next, report });
  process.exit(0);
}

if (process.env.CORVANE_BROWSER_WORKER) {
  workerMain().catch((error) => {
    console.error(String(error?.stack ?? error));
    process.exit(1);
  });
} else {
  main().catch((error) => fail(String(error?.stack ?? error)));
}
