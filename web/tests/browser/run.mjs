#!/usr/bin/env node
// Browser tests of the built front end: serves web/build on loopback with the route fallback,
// drives Debian's Chromium through puppeteer-core with a fake native bridge, and runs every
// web/tests/browser/*.test.mjs. Usage: node web/tests/browser/run.mjs [name-filter]
// CORVANE_FAILED_TO=<file> writes the labels of the failed cases there, one per line;
// CORVANE_RERUN_FROM=<file> runs only the cases that file lists.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: timed out after ${ms} ms`)), ms);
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

async function main() {
  const index = join(buildDir, 'index.html');
  if (!existsSync(index) || statSync(index).mtimeMs < newestSource()) {
    console.error('web/build is missing or older than its sources; building the front end');
    const r = spawnSync('npm', ['run', 'build'], { cwd: webDir, stdio: 'inherit' });
    if (r.status !== 0) fail('npm run build failed');
  }
  if (!existsSync(chromium)) fail(`${chromium} not found (apt-get install chromium)`);

  const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
  for (const file of files) {
    const before = registered.length;
    await import(pathToFileURL(join(here, file)).href);
    for (const entry of registered.slice(before)) entry.file = file;
  }
  const labelOf = (c) => `${c.file.replace(/\.test\.mjs$/, '')}: ${c.name}`;
  const rerun = process.env.CORVANE_RERUN_FROM ? new Set(readFileSync(process.env.CORVANE_RERUN_FROM, 'utf8').split('\n').filter(Boolean)) : null;
  const cases = registered.filter((c) => `${c.file} ${c.name}`.includes(filter) && (!rerun || rerun.has(labelOf(c))));
  if (rerun && cases.length !== rerun.size) fail(`${rerun.size} cases to run again, ${cases.length} found`);
  const failedLabels = [];

  const scratch = mkdtempSync(join(tmpdir(), 'corvane-browser-'));
  const nativeJs = await bundleModule(join(scratch, 'native'), 'lib/native/index.ts', 'native.js');
  const voiceJs = await bundleModule(join(scratch, 'voice'), 'voice/room/testing/browserEntry.ts', 'voice.js');
  const soundsJs = await bundleModule(join(scratch, 'sounds'), 'voice/sounds/testing/browserEntry.ts', 'sounds.js');
  const messagesJs = await bundleModule(join(scratch, 'messages'), 'voice/messages/testing/browserEntry.ts', 'messages.js');
  // the recogniser's library is a chunk of its own, loaded on first use
  const messageChunks = Object.fromEntries(
    readdirSync(join(scratch, 'messages'))
      .filter((f) => f.endsWith('.js') && f !== 'messages.js')
      .map((f) => [`/__test__/${f}`, { type: 'text/javascript; charset=utf-8', body: readFileSync(join(scratch, 'messages', f), 'utf8') }]),
  );
  const js = 'text/javascript; charset=utf-8';
  const server = await startServer(buildDir, {
    extra: {
      '/__test__/native.js': { type: js, body: nativeJs },
      '/__test__/voice.js': { type: js, body: voiceJs },
      '/__test__/sounds.js': { type: js, body: soundsJs },
      '/__test__/messages.js': { type: js, body: messagesJs },
      ...messageChunks,
      '/__test__/broken-model.tar.gz': { type: 'application/gzip', body: Buffer.from('this is not a gzip archive') },
      '/__test__/blank.html': { type: 'text/html; charset=utf-8', body: '<!doctype html><html><body></body></html>' }
    }
  });
  const browser = await launchChromium(puppeteer, join(scratch, 'profile'));

  // The local service double every page is pointed at (env.serviceOrigin) unless a case says otherwise.
  const service = await startService({ port: 0 });
  // The spell-check double every page is pointed at (env.spellcheckOrigin).
  const spell = await startSpellService({ port: 0 });
  const ctx = makeContext({ browser, server, service, spell, webDir, scratch });

  let passed = 0;
  let failed = 0;
  try {
    for (const c of cases) {
      const label = labelOf(c);
      try {
        await withTimeout(c.fn(ctx), c.timeoutMs ?? CASE_TIMEOUT_MS, label);
        passed++;
        console.log(`ok   ${label}`);
      } catch (error) {
        failed++;
        failedLabels.push(label);
        console.log(`FAIL ${label}\n     ${String(error?.stack ?? error).split('\n').join('\n     ')}`);
      }
      // Whatever a case left open goes with it.
      for (const extra of ctx.extraBrowsers.splice(0)) await extra.close().catch(() => {});
      for (const context of browser.browserContexts()) {
        if (context !== browser.defaultBrowserContext()) await context.close().catch(() => {});
      }
    }
  } finally {
    await browser.close().catch(() => {});
    await server.close();
    await service.close();
    await spell.close();
    rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (process.env.CORVANE_FAILED_TO) writeFileSync(process.env.CORVANE_FAILED_TO, failedLabels.map((l) => `${l}\n`).join(''));
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

main().catch((error) => fail(String(error?.stack ?? error)));
