#!/usr/bin/env node
// The transfer panel in Chromium, from the click on the top-bar button to the first frame painted
// with the panel, over 1,000 stored tasks beside the same opening over 10 tasks in the same run.
// Usage: node web/bench/transfer-panel-bench.mjs (builds web/ when needed)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../tests/browser/harness.mjs';
import { openChat } from '../tests/browser/chat.test.mjs';
import { fakeTransferNative } from '../tests/browser/transfer.test.mjs';
import { closeBench, runBench, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** `n` stored tasks, half of them paused downloads (the tab that opens) and half seeding. */
const tasks = (n) =>
  Array.from({ length: n }, (_, i) => ({
    fileMessageId: i + 1,
    messageId: 0,
    fileName: `файл-${i + 1}.bin`,
    fileSizeBytes: 1 << 20,
    state: i % 2 === 0 ? 'paused' : 'seeding',
    progress: i % 2 === 0 ? 40 : 100,
    source: 'manual',
    localFilePath: i % 2 === 0 ? null : `/dl/файл-${i + 1}.bin`,
  }));

async function openings(ctx, n, rounds) {
  const page = await openChat(ctx, 'member', {
    handlers: fakeTransferNative(),
    init: {
      fn: (stored) => {
        if (window.top !== window || sessionStorage.getItem('tasks-seeded')) return;
        sessionStorage.setItem('tasks-seeded', '1');
        localStorage.setItem('p2p.transfer.tasks.v1', stored);
        console.log = () => {};
      },
      args: [JSON.stringify(tasks(n))],
    },
  });
  await page.setViewport({ width: 1400, height: 900 });
  const times = [];
  for (let r = 0; r < rounds; r++) {
    times.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        document.querySelector('.btn-transfer').click();
        // The panel in the document, then the frame that shows it painted.
        await new Promise((done) => {
          const check = () => (document.querySelector('.transfer-window') ? requestAnimationFrame(() => setTimeout(done, 0)) : requestAnimationFrame(check));
          check();
        });
        const ms = performance.now() - t0;
        document.querySelector('.btn-transfer').click();
        await new Promise((done) => {
          const gone = () => (document.querySelector('.transfer-window') ? requestAnimationFrame(gone) : done());
          gone();
        });
        return ms;
      }),
    );
  }
  const rows = await page.evaluate(async () => {
    document.querySelector('.btn-transfer').click();
    await new Promise((done) => requestAnimationFrame(done));
    return document.querySelectorAll('.transfer-window .transfer-row').length;
  });
  await page.close();
  return { ms: [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)], rows };
}

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-panel-bench-'));
  const { server, service } = await startBenchParts(webDir);
  const browser = await launchChromium(puppeteer, join(scratch, 'profile'));
  try {
    const ctx = makeContext({ browser, server, service, webDir, scratch });
    const small = await openings(ctx, 10, 9);
    const big = await openings(ctx, 1000, 9);
    return [
      ['panel open to first paint, 10 tasks (reference)', `${small.ms.toFixed(1)} ms (median of 9)`],
      ['panel open to first paint, 1,000 tasks', `${big.ms.toFixed(1)} ms (median of 9; limit 200 ms ${big.ms < 200 ? 'met' : 'MISSED'}); ${big.rows} rows in the open tab`],
    ];
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
}

runBench(main);
