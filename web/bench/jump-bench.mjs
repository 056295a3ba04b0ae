#!/usr/bin/env node
// Jump benchmark: a jump (the administration panel's "jump to message") to a message 900 messages
// up in the open element of 5,000, from the jump to the message centred in the list, with the
// history requests it made. Reference in the same run: the same jump into another element of
// 5,000, which opens that element first.
// Usage: node web/bench/jump-bench.mjs   (builds web/ first when web/build is missing)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../tests/browser/harness.mjs';
import { closeBench, runBench, seedSession, servicePost, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const HISTORY = 5000;
const UP = 900;
const ROUNDS = 7;

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const figures = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}) over ${xs.length}`;

/** Delivers the jump and waits until the message's item stands in the middle of the list. */
async function jumpAndCentre(page, id) {
  return page.evaluate(async (id) => {
    const list = document.querySelector('.chat-messages');
    const t0 = performance.now();
    window.__corvaneFake.deliver('cv:chat-admin:jump-to-message', { messageId: String(id) });
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const item = document.querySelector(`.chat-messages .message[data-message-id="${id}"]`);
      const box = document.querySelector('.chat-messages')?.getBoundingClientRect();
      if (item && box && list.isConnected) {
        const r = item.getBoundingClientRect();
        if (Math.abs(r.top + r.height / 2 - (box.top + box.height / 2)) <= Math.max(24, r.height / 2)) return performance.now() - t0;
      }
      if (performance.now() - t0 > 30_000) throw new Error(`message ${id} never centred`);
    }
  }, id);
}

async function toNewest(page) {
  await page.evaluate(async () => {
    const list = document.querySelector('.chat-messages');
    for (let i = 0; i < 20; i++) {
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  await servicePost(service, '/__dev/chat/element', { id: 71, room_id: 2, name: 'Длинный' });
  await servicePost(service, '/__dev/chat/element', { id: 72, room_id: 2, name: 'Соседний' });
  const own = await servicePost(service, '/__dev/chat/seed', { element_id: 71, count: HISTORY, prefix: 'Длинный' });
  const other = await servicePost(service, '/__dev/chat/seed', { element_id: 72, count: HISTORY, prefix: 'Соседний' });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-jump-bench-'));
  const browser = await launchChromium(puppeteer, join(scratch, 'profile'));
  const ctx = makeContext({ browser, server, service, webDir });
  const results = [];
  try {
    const page = await ctx.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    const { token } = await servicePost(service, '/__dev/tokens', { username: 'member' });
    await seedSession(page, service.url, token, 'member', { quiet: true });
    const history = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/api/chat/history/runtime' && url.searchParams.get('limit') !== '1') history.push(url.search);
    });
    await page.goto(server.url + '/chat', { waitUntil: 'load' });
    const opened = async (id) => {
      await page.waitForFunction((id) => document.querySelector('.room-element.active')?.dataset.elementId === String(id), { timeout: 60_000 }, id);
      await page.waitForFunction(() => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0) >= 1000 && document.querySelector('.chat-messages .message'), { timeout: 60_000 });
    };
    await page.waitForSelector('.server-status-indicator.online', { timeout: 60_000 });
    await page.waitForSelector('.room-element[data-element-id="71"]', { timeout: 60_000 });
    await page.click('.room-element[data-element-id="71"]');
    await opened(71);
    await page.waitForFunction(() => window.__corvaneFake.subscribed('cv:chat-admin:jump-to-message').length > 0, { timeout: 30_000 });

    const within = [];
    const across = [];
    let withinRequests = 0;
    for (let round = 0; round < ROUNDS; round++) {
      // In the open element: a loaded message 900 up from the newest.
      await toNewest(page);
      await new Promise((r) => setTimeout(r, 300));
      const before = history.length;
      within.push(await jumpAndCentre(page, own.last_id - UP - round));
      withinRequests += history.length - before;
      // Into the other element, and back the same way: each jump opens its element.
      await new Promise((r) => setTimeout(r, 300));
      across.push(await jumpAndCentre(page, other.last_id - UP - round));
      await opened(72);
      await new Promise((r) => setTimeout(r, 300));
      await jumpAndCentre(page, own.last_id - 450 - round);
      await opened(71);
    }
    results.push([`jump ${UP} messages up in the open element of ${HISTORY} (loaded), to centred`, figures(within)]);
    results.push(['  history requests of those jumps', String(withinRequests)]);
    results.push([`reference: jump ${UP} messages up into another element of ${HISTORY}, to centred`, figures(across)]);
    results.push(['cores', String((await import('node:os')).cpus().length)]);
    results.push(['load average at the end (1/5/15 min)', (await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' / ')]);
    await page.close();
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
