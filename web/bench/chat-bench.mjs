#!/usr/bin/env node
// Chat page benchmark: an element with 5,000 messages of history (time from navigation to the
// newest page painted, and the part after the history answer; memory and nodes; loading every
// older page by scrolling; frame times while scrolling all 5,000) and the cost of a burst of 1,000
// frames; the script the start still runs in the 3 s after its paint (follow-up requests such as
// the newest messages' reactions, redraws), and when the newest message's reactions are in.
// References in the same run: a blank page of the same server, navigation to painted; the same
// page start against an empty history (also its script after the paint), and the same
// scroll steps over an empty box of the same height on the same page.
// Usage: node web/bench/chat-bench.mjs   (builds web/ first when web/build is missing)
// CHAT_BENCH_ONLY=burst: only the two bursts (the chat frames and their reference), on a reloaded
// page as in the full run. CHAT_BENCH_WEB=<a web/ folder>: serve that folder's build (another
// checkout's), so that two builds are measured by the same script in turns.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, runBench, seedSession, startBenchParts } from './support.mjs';
import { startService } from '../../tools/dev-service/server.mjs';

const webDir = resolve(process.env.CHAT_BENCH_WEB ?? resolve(dirname(fileURLToPath(import.meta.url)), '..'));
const burstOnly = process.env.CHAT_BENCH_ONLY === 'burst';
const HISTORY = 5000;
const BURST = 1000;

async function post(service, path, body) {
  const res = await fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

/**
 * What the metrics' node count is made of: the nodes of the live document, and what is left of
 * the count after a garbage collection (the sanitiser parses every message into a document of its
 * own, which the count holds until it is collected).
 */
async function nodeParts(page) {
  const live = await page.evaluate(() => {
    let n = 1;
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    while (walker.nextNode()) n++;
    return n;
  });
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.detach();
  const m = await page.metrics();
  return `${live} in the document; ${m.Nodes} counted after a garbage collection (${m.Documents} documents)`;
}

/**
 * Script time of the page's main thread from now until `stop` is called at least `ms` later (a
 * CPU profile: what is not idle, the engine's own work or garbage collection), for what a start
 * still does after its first paint.
 */
async function scriptTime(page, ms) {
  const started = Date.now();
  const cdp = await page.createCDPSession();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.start');
  return async () => {
    await new Promise((r) => setTimeout(r, Math.max(0, started + ms - Date.now())));
    const { profile } = await cdp.send('Profiler.stop');
    await cdp.detach();
    const other = new Set(profile.nodes.filter((n) => ['(idle)', '(program)', '(garbage collector)'].includes(n.callFrame.functionName)).map((n) => n.id));
    let us = 0;
    for (let i = 0; i < profile.samples.length; i++) if (!other.has(profile.samples[i])) us += profile.timeDeltas[i + 1] ?? 0;
    return `${Math.round(us / 1000)} ms`;
  };
}

const AFTER_PAINT_MS = 3000;

async function main() {
  const { server, service } = await startBenchParts(webDir, { server: { extra: { '/__bench__/blank.html': { type: 'text/html; charset=utf-8', body: '<!doctype html><html><body></body></html>' } } } });
  await post(service, '/__dev/chat/seed', { element_id: 2, count: HISTORY, prefix: 'История' });
  const { token } = await post(service, '/__dev/tokens', { username: 'member' });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'p'), args });
  const results = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    // Keep the console quiet for the measurement: the page writes lines per frame, and the bench's
    // DevTools client would pay for each one (references included).
    await seedSession(page, service.url, token, 'member', { quiet: true });
    if (!burstOnly) {
      // Reference: a blank page from the same server, navigation to painted.
      {
        const blank = await browser.newPage();
        await blank.setViewport({ width: 1280, height: 800 });
        const t0 = Date.now();
        await blank.goto(server.url + '/__bench__/blank.html', { waitUntil: 'domcontentloaded' });
        await blank.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        results.push(['reference: a blank page from navigation to painted', `${Date.now() - t0} ms`]);
        await blank.close();
      }
      // Reference: the same start against an element without history (a second, empty service).
      {
        const empty = await startService({ port: 0 });
        const { token: t } = await post(empty, '/__dev/tokens', { username: 'member' });
        const ref = await browser.newPage();
        await ref.setViewport({ width: 1280, height: 800 });
        await seedSession(ref, empty.url, t, 'member', { quiet: true });
        const t0 = Date.now();
        await ref.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
        await ref.waitForSelector('.chat-messages .no-messages', { timeout: 60_000 });
        await ref.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        results.push(['reference: empty history from navigation to painted', `${Date.now() - t0} ms`]);
        results.push([`reference: empty history, script in the ${AFTER_PAINT_MS / 1000} s after painted`, await (await scriptTime(ref, AFTER_PAINT_MS))()]);
        await ref.close();
        await empty.close();
      }
      let answered = 0;
      const reactionsAt = new Map();
      page.on('response', (r) => {
        const path = new URL(r.url()).pathname;
        if (!answered && path.startsWith('/api/chat/history')) answered = Date.now();
        if (path.endsWith('/reactions') && !reactionsAt.has(path)) reactionsAt.set(path, Date.now());
      });
      const started = Date.now();
      await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0) >= 1000 && document.querySelector('.chat-messages .message'), {
        timeout: 60_000,
        polling: 'raf',
      });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const painted = Date.now();
      const afterPaint = await scriptTime(page, AFTER_PAINT_MS);
      await page.waitForSelector('.server-status-indicator.online');
      await new Promise((r) => setTimeout(r, 500));
      let m = await page.metrics();
      const afterPaintScript = await afterPaint();
      // When the newest (drawn) message's reactions were in, from navigation.
      const newestId = await page.evaluate(() => [...document.querySelectorAll('.chat-messages .message[data-message-id]')].at(-1)?.dataset.messageId);
      const newestAt = reactionsAt.get(`/api/chat/${newestId}/reactions`);
      const newestReactions = newestAt ? `${newestAt - started} ms` : `not in by ${Date.now() - started} ms`;
      results.push(['newest page (1000 of 5000) from navigation to painted', `${painted - started} ms`]);
      results.push(['  of it after the history answer', answered ? `${painted - answered} ms` : 'answer not seen']);
      results.push([`  script in the ${AFTER_PAINT_MS / 1000} s after painted`, afterPaintScript]);
      results.push(['  the newest message\'s reactions answered, from navigation', newestReactions]);
      results.push(['JS heap after first render', mb(m.JSHeapUsedSize)]);
      results.push(['DOM nodes after first render', String(m.Nodes)]);
      results.push(['  of them', await nodeParts(page)]);
      results.push(['message items drawn', String(await page.$$eval('.chat-messages .message', (els) => els.length))]);

      // Scroll to the top until the whole history is in the list.
      const pages = [];
      for (;;) {
        const before = await page.$eval('.chat-messages', (l) => Number(l.dataset.messageCount));
        if (before >= HISTORY) break;
        const t0 = Date.now();
        await page.evaluate(async () => {
          const list = document.querySelector('.chat-messages');
          list.scrollTop = 1000;
          list.dispatchEvent(new Event('scroll'));
          await new Promise((r) => setTimeout(r, 20));
          list.scrollTop = 0;
          list.dispatchEvent(new Event('scroll'));
        });
        await page.waitForFunction((n) => Number(document.querySelector('.chat-messages').dataset.messageCount) > n, { timeout: 30_000, polling: 'raf' }, before);
        pages.push(Date.now() - t0);
      }
      const scrollTotal = pages.reduce((a, b) => a + b, 0);
      m = await page.metrics();
      results.push(['older pages of 500 loaded by scrolling to the top', `${pages.length} pages, ${pages.join(' / ')} ms each (scroll to page on screen), ${scrollTotal} ms together`]);
      results.push(['JS heap with 5000 messages in the list', mb(m.JSHeapUsedSize)]);
      results.push(['DOM nodes with 5000 messages', String(m.Nodes)]);
      results.push(['  of them', await nodeParts(page)]);

      results.push(['message items drawn with 5000 loaded', String(await page.$$eval('.chat-messages .message', (els) => els.length))]);

      // A scroll from top to bottom through the 5000 messages, one frame per step; the reference is
      // the same steps over an empty box of the same height on the same page.
      const scroll = (selector) =>
        page.evaluate(async (selector) => {
          const list = document.querySelector(selector);
          const steps = 200;
          const frames = [];
          let last = performance.now();
          for (let i = 0; i <= steps; i++) {
            list.scrollTop = (list.scrollHeight * i) / steps;
            await new Promise((r) => requestAnimationFrame(r));
            const now = performance.now();
            frames.push(now - last);
            last = now;
          }
          frames.shift();
          return { mean: frames.reduce((a, b) => a + b, 0) / frames.length, worst: Math.max(...frames) };
        }, selector);
      await page.evaluate(() => {
        const list = document.querySelector('.chat-messages');
        const box = document.createElement('div');
        box.className = 'bench-empty-scroller';
        box.style.cssText = `position:fixed;left:0;top:0;width:300px;height:${list.clientHeight}px;overflow-y:auto;opacity:0.01`;
        box.innerHTML = `<div style="height:${list.scrollHeight}px"></div>`;
        document.body.append(box);
      });
      const ref = await scroll('.bench-empty-scroller');
      const listed = await scroll('.chat-messages');
      results.push(['reference: the same scroll over an empty box, frame time', `mean ${ref.mean.toFixed(1)} ms, worst ${ref.worst.toFixed(1)} ms`]);
      results.push(['scrolling the 5000-message list, frame time (200 steps)', `mean ${listed.mean.toFixed(1)} ms, worst ${listed.worst.toFixed(1)} ms`]);
      await page.evaluate(() => document.querySelector('.bench-empty-scroller').remove());
    }

    // Burst of 1000 chat message frames for the open element.
    let reactionsAnswered = 0;
    page.on('response', (r) => {
      if (/^\/api\/chat\/\d+\/reactions$/.test(new URL(r.url()).pathname)) reactionsAnswered = Date.now();
    });
    // Alone, the bursts meet a reloaded page all the same, as after the rows above.
    if (burstOnly) {
      await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0) >= 1000, { timeout: 60_000 });
    }
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0) >= 1000, { timeout: 60_000 });
    await page.waitForSelector('.server-status-indicator.online');
    // The start's follow-up requests (the newest messages' reactions) end first: the burst, like its
    // reference measured after it, meets a settled page.
    for (const until = Date.now() + 60_000; Date.now() < until; ) {
      if (reactionsAnswered && Date.now() - reactionsAnswered > 1000) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    // The debugging protocol's network log reports every socket frame with its payload, in both
    // bursts: a member's window has none, so both are measured without it.
    await page._client().send('Network.disable');
    const base = 10_000_000;
    const frames = Array.from({ length: BURST }, (_, i) => ({
      id: base + i,
      user_id: 2,
      username: 'admin',
      element_id: 2,
      content: `<p>Пачка ${i}</p>`,
      created_at: new Date().toISOString(),
    }));
    const t0 = Date.now();
    await post(service, '/__dev/chat/push', { username: 'member', frames });
    await page.waitForFunction(
      (last) => document.querySelector(`.message[data-message-id="${last}"]`) !== null,
      { timeout: 60_000, polling: 'raf' },
      base + BURST - 1,
    );
    results.push([`burst of ${BURST} chat message frames until the last is on screen`, `${Date.now() - t0} ms`]);

    // Burst of 1000 typed frames that change no list (signalling of a voice room).
    const typed = Array.from({ length: BURST }, (_, i) => ({ type: 'voice_rtc_ice', seq: i }));
    typed.push({ type: 'typing_update', element_id: 2, typing_users: [{ user_id: 9, username: 'конец-пачки' }] });
    const t1 = Date.now();
    await post(service, '/__dev/chat/push', { username: 'member', frames: typed });
    await page.waitForFunction(() => document.querySelector('.typing-status-full')?.textContent.includes('конец-пачки'), { timeout: 60_000, polling: 'raf' });
    results.push([`burst of ${BURST} typed frames (voice signalling) and one typing notice`, `${Date.now() - t1} ms`]);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
