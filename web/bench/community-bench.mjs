#!/usr/bin/env node
// Community benchmark: a burst of 500 presence frames against 1,000 loaded messages (beside a
// burst of 500 frames that change nothing drawn), and the guild-games grid with 1,000 cards
// (beside the same page with an empty list). Usage: node web/bench/community-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, runBench, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BURST = 500;

async function post(service, path, body) {
  const res = await fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

async function signedInPage(browser, service, token, username, label) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.evaluateOnNewDocument(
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
  return page;
}

async function presenceBurst(browser, server, service, results) {
  await post(service, '/__dev/chat/seed', { element_id: 2, count: 1000, prefix: 'История', username: 'member' });
  const { token } = await post(service, '/__dev/tokens', { username: 'moderator' });
  const page = await signedInPage(browser, service, token, 'moderator');
  await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => document.querySelectorAll('.chat-messages .message').length >= 1000, { timeout: 60_000 });
  await page.waitForSelector('.server-status-indicator.online');
  const memberId = String((await (await fetch(service.url + '/api/users/member')).json()).id);

  // Reference: frames the page reads but that change nothing drawn, then one typing notice.
  const idle = Array.from({ length: BURST }, (_, i) => ({ type: 'voice_rtc_ice', seq: i }));
  idle.push({ type: 'typing_update', element_id: 2, typing_users: [{ user_id: 9, username: 'конец-пачки' }] });
  let t0 = Date.now();
  await post(service, '/__dev/chat/push', { username: 'moderator', frames: idle });
  await page.waitForFunction(() => document.querySelector('.typing-status-full')?.textContent.includes('конец-пачки'), { timeout: 60_000, polling: 'raf' });
  results.push([`reference: ${BURST} frames that change nothing drawn, then a typing notice`, `${Date.now() - t0} ms`]);

  // Presence of many members flipping, the member's own game last: every one of 1,000 messages
  // of that member must show it.
  const frames = [];
  for (let i = 0; i < BURST - 1; i++) {
    const user = String(100 + (i % 50));
    frames.push(i % 2
      ? { type: 'bdo_presence_updated', user_id: user, presence: { game_key: 'bdo', display_name: 'BDO', is_running: i % 4 === 1, last_seen_at: null } }
      : { type: 'game_presence_updated', user_id: user, games: [{ game_id: 1, display_name: 'Warframe', image_url: null, description: null, source_kind: 'manual', source_url: null, is_running: true }] });
  }
  frames.push({ type: 'game_presence_updated', user_id: memberId, games: [{ game_id: 2, display_name: 'Конец пачки', image_url: null, description: null, source_kind: 'manual', source_url: null, is_running: true }] });
  t0 = Date.now();
  await post(service, '/__dev/chat/push', { username: 'moderator', frames });
  await page.waitForFunction(
    () => document.querySelectorAll('.game-presence-badge[title="Конец пачки"]').length >= 1000,
    { timeout: 60_000, polling: 'raf' },
  );
  results.push([`burst of ${BURST} presence frames until the last shows on all 1,000 messages`, `${Date.now() - t0} ms (target 500 ms)`]);
  await page.browserContext().close();
}

async function guildGrid(browser, server, service, results) {
  const { token } = await post(service, '/__dev/tokens', { username: 'member' });
  const cards = Array.from({ length: 1000 }, (_, i) => ({
    game_id: i + 1,
    display_name: `Игра ${i + 1}`,
    image_url: null,
    description: 'Описание игры в две строки для карточки общей базы.',
    source_kind: i % 2 ? 'manual' : 'igromania',
    source_url: i % 2 ? null : `http://127.0.0.1:9/g/${i}`,
    metadata_json: { genre: ['RPG', 'MMO'], platforms: ['PC'] },
    player_count: 1000 - i,
    last_seen_at: '2026-03-01T12:00:00Z',
  }));
  for (const [what, games, selector] of [
    ['reference: the page with an empty list, from the answer to the text on screen', [], '.guild-games-state'],
    ['guild-games grid with 1,000 cards, from the answer to the last card on screen', cards, '.guild-game-card:nth-child(1000)'],
  ]) {
    const page = await signedInPage(browser, service, token, 'member');
    let answeredAt = 0;
    await page.setRequestInterception(true);
    page.on('request', (req) => {
      if (req.url().endsWith('/api/games/popular')) {
        answeredAt = Date.now();
        void req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ games }) });
      } else void req.continue();
    });
    await page.goto(server.url + '/guild-games', { waitUntil: 'domcontentloaded' });
    await page.waitForSelector(selector, { timeout: 60_000 });
    const drawn = Date.now();
    results.push([what, `${drawn - answeredAt} ms${games.length ? ' (target 300 ms)' : ''}`]);
    await page.browserContext().close();
  }
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'p'), args });
  const results = [];
  try {
    await presenceBurst(browser, server, service, results);
    await guildGrid(browser, server, service, results);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
