#!/usr/bin/env node
// Diagnostics benchmark: the F9 test log opened in a page while 1,000 distinct warnings and then
// 10,000 repeats of one are written (until the panel has drawn them), against the same writes
// with the panel closed; and the diagnostic sanitiser on a 5,000-member record with nested lists,
// against a JSON round trip of the same record. Usage: node web/bench/diagnostics-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { startServer } from '../tests/browser/server.mjs';
import { bundleModule, closeBench, ensureBuilt, launchBenchBrowser, runBench } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = 20;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(2)} ms`;

async function sanitiserBench(scratch) {
  await bundleModule(webDir, 'shell/remoteDiagnostics.ts', join(scratch, 'lib'), 'diag.js', { minify: false });
  const { sanitizeDiagnosticValue } = await import(pathToFileURL(join(scratch, 'lib', 'diag.js')).href);
  const record = {};
  for (let i = 0; i < 5000; i += 1) {
    record[`member_${i}`] = i % 3 === 0 ? { list: [1, 'два', { token: 'x', deep: [1, 2, 3] }], text: 'т'.repeat(40) } : i % 3 === 1 ? ['a', ['b', ['c', ['d']]]] : `значение ${i} ?token=abc`;
  }
  const time = (fn) => {
    const runs = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      const t0 = performance.now();
      fn();
      runs.push(performance.now() - t0);
    }
    return median(runs);
  };
  const sanitise = time(() => sanitizeDiagnosticValue(record));
  const reference = time(() => JSON.parse(JSON.stringify(record)));
  return [
    ['sanitising a 5,000-member record with nested lists (median of 20)', ms(sanitise)],
    ['reference: JSON round trip of the same record', ms(reference)],
  ];
}

async function panelBench(scratch) {
  ensureBuilt(webDir);
  const server = await startServer(join(webDir, 'build'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
  const results = [];
  try {
    const page = await browser.newPage();
    await page.goto(server.url + '/max-easter', { waitUntil: 'load' });
    await page.waitForSelector('h1');
    // Writes `count` warnings (distinct or one repeated), then waits two frames for the drawing.
    const write = (count, distinct) =>
      page.evaluate(async (count, distinct) => {
        const t0 = performance.now();
        for (let i = 0; i < count; i += 1) console.warn(distinct ? `⚠️ предупреждение ${i}` : '⚠️ одно и то же');
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - t0;
      }, count, distinct);
    const open = async (on) => {
      const shown = !!(await page.$('.test-log-panel'));
      if (shown !== on) await page.keyboard.press('F9');
      await page.waitForFunction((on) => !!document.querySelector('.test-log-panel') === on, {}, on);
    };
    for (const [count, distinct, label] of [[1000, true, '1,000 distinct warnings'], [10000, false, '10,000 repeats of one warning']]) {
      const withPanel = [];
      const without = [];
      for (let r = 0; r < 5; r += 1) {
        await open(false);
        without.push(await write(count, distinct));
        await open(true);
        withPanel.push(await write(count, distinct));
      }
      const drawn = await page.$$eval('.test-log-entry', (e) => e.length);
      results.push([`${label} captured and drawn, panel open (median of 5; ${drawn} entries drawn)`, ms(median(withPanel))]);
      results.push([`reference: the same writes with the panel closed`, ms(median(without))]);
    }
  } finally {
    await closeBench({ browser, server });
  }
  return results;
}

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-diag-bench-'));
  try {
    return [...(await sanitiserBench(scratch)), ...(await panelBench(scratch))];
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

runBench(main);
