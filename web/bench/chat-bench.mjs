#!/usr/bin/env node
// Chat page benchmark: an element with 5,000 messages of history (time to the first render of the
// newest page, memory, loading every older page by scrolling) and the cost of a burst of 1,000
// frames. Usage: node web/bench/chat-bench.mjs   (builds web/ first when web/build is missing)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, runBench, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const HISTORY = 5000;
const BURST = 1000;

async function post(service, path, body) {
  const res = await fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

async function main() {
  const { server, service } = await startBenchParts(webDir);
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
    // Keep the console quiet for the measurement: the page writes a line per frame.
    await page.evaluateOnNewDocument(
      (origin, token) => {
        localStorage.setItem('token', token);
        localStorage.setItem('username', 'member');
        localStorage.setItem('server_base_url', origin);
        localStorage.setItem('server_profile', 'custom');
      },
      service.url,
      token,
    );
    const started = Date.now();
    await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.querySelectorAll('.chat-messages .message').length >= 1000, { timeout: 60_000, polling: 'raf' });
    const firstRender = Date.now() - started;
    await page.waitForSelector('.server-status.is-online');
    await new Promise((r) => setTimeout(r, 500));
    let m = await page.metrics();
    results.push(['first render of the newest page (1000 of 5000), from navigation', `${firstRender} ms`]);
    results.push(['JS heap after first render', mb(m.JSHeapUsedSize)]);
    results.push(['DOM nodes after first render', String(m.Nodes)]);

    // Scroll to the top until the whole history is in the list.
    const pages = [];
    for (;;) {
      const before = await page.$$eval('.chat-messages .message', (els) => els.length);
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
      await page.waitForFunction((n) => document.querySelectorAll('.chat-messages .message').length > n, { timeout: 30_000, polling: 'raf' }, before);
      pages.push(Date.now() - t0);
    }
    const scrollTotal = pages.reduce((a, b) => a + b, 0);
    m = await page.metrics();
    results.push(['older pages of 500 loaded by scrolling to the top', `${pages.length} pages, ${pages.join(' / ')} ms each (scroll to page on screen), ${scrollTotal} ms together`]);
    results.push(['JS heap with 5000 messages in the list', mb(m.JSHeapUsedSize)]);
    results.push(['DOM nodes with 5000 messages', String(m.Nodes)]);

    // A scroll from top to bottom through 5000 rendered messages, one frame per step.
    const scrollFrames = await page.evaluate(async () => {
      const list = document.querySelector('.chat-messages');
      const steps = 50;
      const t0 = performance.now();
      for (let i = 0; i <= steps; i++) {
        list.scrollTop = (list.scrollHeight * i) / steps;
        await new Promise((r) => requestAnimationFrame(r));
      }
      return (performance.now() - t0) / steps;
    });
    results.push(['scrolling the 5000-message list, mean frame time (50 steps)', `${scrollFrames.toFixed(1)} ms`]);

    // Burst of 1000 chat message frames for the open element.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.querySelectorAll('.chat-messages .message').length >= 1000, { timeout: 60_000 });
    await page.waitForSelector('.server-status.is-online');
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
