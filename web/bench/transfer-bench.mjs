#!/usr/bin/env node
// Transfer engine benchmark in Debian's Chromium: one status-polling pass over 100 seeding and 20
// downloading tasks (page time, web-storage bytes and writes per key), beside a pass over 10 and 2
// tasks as the reference of the same run. Usage: node web/bench/transfer-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { startServer } from '../tests/browser/server.mjs';
import { bundleModule, closeBench, exposeExport, launchBenchBrowser } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const scratch = mkdtempSync(join(tmpdir(), 'corvane-transfer-bench-'));
const code = await bundleModule(webDir, 'bench/transfer-bench-entry.ts', join(scratch, 'out'), 'bench.js', { single: true });
const server = await startServer(join(webDir, 'build'));
const browser = await launchBenchBrowser(puppeteer, scratch);
try {
  const page = await browser.newPage();
  // The bundle is injected inline, which the pages' policy would refuse.
  await page.setBypassCSP(true);
  await page.goto(server.url + '/', { waitUntil: 'load' });
  await exposeExport(page, code, 'pollingPass');
  const run = (s, d) => page.evaluate((s, d) => window.__pollingPass(s, d), s, d);
  const median = async (s, d, n = 7) => {
    const runs = [];
    for (let i = 0; i < n; i++) runs.push(await run(s, d));
    runs.sort((a, b) => a.ms - b.ms);
    return runs[Math.floor(n / 2)];
  };
  const ref = await median(10, 2);
  const big = await median(100, 20);
  const worst = Math.max(...Object.values(big.writes));
  console.log(`reference pass (10 seeding, 2 downloading): ${ref.ms.toFixed(2)} ms, ${ref.bytes} bytes written`);
  console.log(`pass (100 seeding, 20 downloading): ${big.ms.toFixed(2)} ms, ${big.bytes} bytes written, writes per key ${JSON.stringify(big.writes)}`);
  console.log(`limits: under 20 ms ${big.ms < 20 ? 'met' : 'MISSED'}; each key written once at most ${worst <= 1 ? 'met' : 'MISSED'}`);
} finally {
  await closeBench({ browser, server, scratch, rm: rmSync });
}
