#!/usr/bin/env node
// Community benchmark: a burst of 500 presence frames against 1,000 loaded messages (beside a
// burst of 500 frames that change nothing drawn), and the guild-games grid with 1,000 cards
// (beside the same page with an empty list). Usage: node web/bench/community-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BURST = 500;

async function signedInPage(browser, service, token, username, label) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await seedSession(page, service.url, token, username);
  return page;
}

async function presenceBurst(browser, server, service, results) {
  await post(service, '/__dev/chat/seed', { element_id: 2, count: 1000, prefix: 'История', username: 'member' });
  const { token } = await post(service, '/__dev/tokens', { username: 'moderator' });
  const page = await signedInPage(browser, service, token, 'moderator');
  await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
  // The list holds all 1,000 and draws those in and near the view.
  await page.waitForFunction(() => Number(document.querySelector('.chat-messages')?.dataset.messageCount) >= 1000 && document.querySelectorAll('.chat-messages .message').length > 0, { timeout: 60_000 });
  await page.waitForSelector('.server-status-indicator.online');
  const memberId = String((await (await fetch(service.url + '/api/users/member')).json()).id);

  // Reference: frames the page reads but that change nothing drawn, then one typing notice.
  const idle = Array.from({ length: BURST }, (_, i) => ({ type: 'voice_rtc_ice', seq: i }));
  idle.push({ type: 'typing_update', element_id: 2, typing_users: [{ user_id: 9, username: 'конец-пачки' }] });
  let t0 = Date.now();
  await post(service, '/__dev/chat/push', { username: 'moderator', frames: idle });
  await page.waitForFunction(() => document.querySelector('.typing-status-full')?.textContent.includes('конец-пачки'), { timeout: 60_000, polling: 'raf' });
  results.push([`reference: ${BURST} frames that change nothing drawn, then a typing notice`, `${Date.now() - t0} ms`]);

  // Presence of many members flipping, the member's own game last: every drawn message of that
  // member (all 1,000 are theirs) must show it.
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
    () => {
      const drawn = document.querySelectorAll('.chat-messages .message').length;
      return drawn > 0 && document.querySelectorAll('.chat-messages .message .game-presence-badge[title="Конец пачки"]').length === drawn;
    },
    { timeout: 60_000, polling: 'raf' },
  );
  results.push([`burst of ${BURST} presence frames until the last shows on every drawn message of 1,000`, `${Date.now() - t0} ms (target 500 ms)`]);
  await page.browserContext().close();
}

async function authed(service, token, path, body) {
  const res = await fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

/** From the end of the ranking's answer (resource timing) to each of `shown` holding, in the page's clock. */
async function answerToScreen(page, ...shown) {
  const drawnAt = [];
  for (const check of shown) drawnAt.push(await (await page.waitForFunction(`(${check})() && performance.now()`, { timeout: 60_000, polling: 'raf' })).jsonValue());
  const answeredAt = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/games/popular')).at(-1)?.responseEnd);
  if (!answeredAt) throw new Error('no answer of /api/games/popular in the resource timings');
  return drawnAt.map((at) => Math.round(at - answeredAt));
}

// The ranking comes from the service double itself: a CORS answer made up in the page's request
// interception was refused for the authorised request.
async function guildGrid(browser, server, service, results) {
  const tokens = {};
  for (const name of ['member', 'moderator', 'admin']) tokens[name] = (await post(service, '/__dev/tokens', { username: name })).token;
  const open = async (...shown) => {
    const page = await signedInPage(browser, service, tokens.member, 'member');
    await page.goto(server.url + '/guild-games', { waitUntil: 'domcontentloaded' });
    const ms = await answerToScreen(page, ...shown);
    await page.browserContext().close();
    return ms;
  };
  // Nobody has launched a game yet: the page's empty state.
  const [empty] = await open(() => document.querySelector('.guild-games-state')?.textContent.startsWith('Пока нет общей статистики'));
  const before = (await (await fetch(service.url + '/api/games/popular', { headers: { Authorization: `Bearer ${tokens.member}` } })).json()).games.length;
  if (before !== 0) throw new Error(`the ranking is not empty at the start (${before})`);
  results.push(['reference: the page with an empty ranking, from the answer to the text on screen', `${empty} ms`]);

  const ids = [];
  for (let i = 0; i < 1000; i++) {
    const card = await authed(service, tokens.member, '/api/games', {
      display_name: `Игра ${i + 1}`,
      description: 'Описание игры в две строки для карточки общей базы.',
      metadata_json: { genre: ['RPG', 'MMO'], platforms: ['PC'] },
    });
    ids.push(card.id);
  }
  // Three members launched different numbers of games, so the ranking has three tiers.
  await authed(service, tokens.member, '/api/game-presence', { active_games: ids.map((game_id) => ({ game_id })) });
  await authed(service, tokens.moderator, '/api/game-presence', { active_games: ids.slice(0, 500).map((game_id) => ({ game_id })) });
  await authed(service, tokens.admin, '/api/game-presence', { active_games: ids.slice(0, 100).map((game_id) => ({ game_id })) });
  // Five openings: one alone swings by a factor of two on a loaded machine.
  const runs = [];
  for (let i = 0; i < 5; i++) [runs[i]] = await open(() => document.querySelectorAll('.guild-game-card').length === 1000);
  const median = [...runs].sort((a, b) => a - b)[2];
  results.push(['guild-games grid with 1,000 cards, from the answer to the last card on screen (median of 5)', `${median} ms (${runs.join(', ')}; target 300 ms)`]);
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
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
