#!/usr/bin/env node
// Room tree benchmark in Chromium: 2,000 elements in the open folder with 500 members listed;
// first render until the folder lists them all, its first row's member shown (beside the same page
// with a tree of five; after a warm-up page the two take turns), and the redraw after
// "element_members_updated" beside the round trip of a typing notice (the reference: the same
// push, a lighter redraw). 1,000 "reaction_update" frames beside 1,000 frames nobody draws.
// Usage: node web/bench/rooms-tree-bench.mjs (builds web/ when needed)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts } from './support.mjs';
import { startService } from '../../tools/dev-service/server.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ELEMENTS = 2000;
const MEMBERS = 500;
const FRAMES = 1000;

const roles = ['novice', 'member', 'moderator', 'admin', 'super-admin'];
const member = (i, elementId) => ({ user_id: `v${i}`, username: `user${i}`, game_nickname: `Ник${i}`, real_name: `Имя Фамилия ${i}`, role: roles[i % 5], element_id: elementId });

/** A service whose open folder holds `count` more elements, with a member listed in each of the first `members`. */
async function treeService(service, count, members) {
  for (let i = 0; i < count; i++) await post(service, '/__dev/chat/element', { id: 1000 + i, room_id: 2, name: `Элемент ${i + 1}`, element_type: i % 3 ? 'text_chat' : 'voice_chat', sort_order: 10 + i, max_users: i % 5 ? null : 10 });
  await post(service, '/__dev/chat/presence', { members: Array.from({ length: members }, (_, i) => member(i, 1000 + ((i * 7) % count))) });
}

/**
 * Navigation to the open folder's tree drawn: listing all its `count` elements (the rows near the
 * view drawn, the rest stood for) with the first one's member shown.
 */
async function firstRender(page, url, count) {
  const t0 = Date.now();
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(
    (n) => {
      const folder = document.querySelector('.room-folder[data-folder-id="2"]');
      // a tree drawn in full (before it was windowed) has the last row itself
      const listed = Number(folder?.querySelector('[data-windowed-count]')?.dataset.windowedCount) >= n || !!folder?.querySelector(`.room-element[data-element-id="${1000 + n - 1}"]`);
      return listed && folder.querySelector('[data-members-of="1000"] .element-member[data-user-id="v0"]');
    },
    { timeout: 120_000, polling: 'raf' },
    count,
  );
  const elapsed = Date.now() - t0;
  const [drawn, listed] = await page.$eval('.room-folder[data-folder-id="2"]', (f) => [f.querySelectorAll('.room-element').length, f.querySelector('[data-windowed-count]')?.dataset.windowedCount ?? 'all']);
  return { elapsed, text: `${elapsed} ms (${drawn} of ${listed} rows drawn)` };
}

/** Scrolls the tree until the element's row is drawn in the middle of it (ids grow down the folder). */
async function showElement(page, id) {
  await page.waitForFunction(
    (id) => {
      const row = document.querySelector(`.room-element[data-element-id="${id}"]`);
      if (row) {
        row.scrollIntoView({ block: 'center' });
        return true;
      }
      const tree = document.querySelector('.room-tree');
      const ids = [...document.querySelectorAll('.room-folder[data-folder-id="2"] .room-element')].map((e) => Number(e.dataset.elementId));
      tree.scrollTop += (ids.length > 0 && Math.max(...ids) < id ? 1 : -1) * tree.clientHeight;
      return false;
    },
    { timeout: 60_000, polling: 'raf' },
    id,
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  // Reference: the same page with a tree of five elements (a second service).
  const small = await startService({ port: 0 });
  await treeService(small, 5, 5);
  await treeService(service, ELEMENTS, MEMBERS);
  await post(service, '/__dev/chat/seed', { element_id: 2, count: 50, prefix: 'Реакции' });
  const { token } = await post(service, '/__dev/tokens', { username: 'member' });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
  const results = [];
  try {
    const { token: smallToken } = await post(small, '/__dev/tokens', { username: 'member' });
    const open = async (svc, t, count) => {
      const p = await browser.newPage();
      await p.setViewport({ width: 1280, height: 800 });
      await seedSession(p, svc.url, t, 'member', { quiet: true });
      return [p, await firstRender(p, server.url + '/chat', count)];
    };
    // The browser's first page pays for starting its renderer: a warm-up page is not counted, and
    // the two trees then take turns.
    await (await open(small, smallToken, 5))[0].close();
    const figures = { small: [], big: [] };
    let page;
    for (const order of [['small', 'big'], ['big', 'small'], ['small', 'big']]) {
      for (const which of order) {
        if (which === 'small') {
          const [p, figure] = await open(small, smallToken, 5);
          figures.small.push(figure);
          await p.close();
        } else {
          if (page) await page.close();
          let figure;
          [page, figure] = await open(service, token, ELEMENTS);
          figures.big.push(figure);
        }
      }
    }
    await small.close();
    const mean = (list) => Math.round(list.reduce((a, f) => a + f.elapsed, 0) / list.length);
    results.push(['reference: the same page with a tree of 5 elements and 5 members, from navigation', `mean ${mean(figures.small)} ms: ${figures.small.map((f) => f.text).join(' / ')}`]);
    results.push([`first render of the tree (${ELEMENTS} elements, ${MEMBERS} members), from navigation`, `mean ${mean(figures.big)} ms: ${figures.big.map((f) => f.text).join(' / ')}`]);
    await page.waitForSelector('.server-status-indicator.online');
    await new Promise((r) => setTimeout(r, 1000));

    const moves = [];
    const typing = [];
    for (let round = 0; round < 5; round++) {
      const target = 1000 + ((round * 131 + 3) % ELEMENTS);
      await showElement(page, target);
      const t1 = Date.now();
      await post(service, '/__dev/chat/presence', { members: [member(0, target)] });
      await page.waitForFunction((id) => !!document.querySelector(`[data-members-of="${id}"] .element-member[data-user-id="v0"]`), { timeout: 30_000, polling: 'raf' }, target);
      moves.push(Date.now() - t1);
      const t2 = Date.now();
      await post(service, '/__dev/chat/push', { username: 'member', frames: [{ type: 'typing_update', element_id: 2, typing_users: [{ user_id: 9, username: `пишет-${round}` }] }] });
      await page.waitForFunction((r) => document.querySelector('.typing-status-full')?.textContent.includes(`пишет-${r}`), { timeout: 30_000, polling: 'raf' }, round);
      typing.push(Date.now() - t2);
    }
    results.push(['"element_members_updated" until the moved member shows (GET members and the redraw)', `${moves.join(' / ')} ms`]);
    results.push(['reference: a typing notice until it shows', `${typing.join(' / ')} ms`]);

    const ids = await page.$$eval('.message[data-message-id]', (els) => els.map((e) => Number(e.dataset.messageId)).slice(-50));
    const target = ids.at(-1) ?? 1;
    const reactions = Array.from({ length: FRAMES }, (_, i) => ({ type: 'reaction_update', message_id: ids[i % Math.max(1, ids.length)] ?? target, reactions: { likes: i, dislikes: 0, users: [] } }));
    reactions.push({ type: 'reaction_update', message_id: target, reactions: { likes: 4242, dislikes: 0, users: [] } });
    const t3 = Date.now();
    await post(service, '/__dev/chat/push', { username: 'member', frames: reactions });
    if (ids.length > 0) await page.waitForFunction((id) => document.querySelector(`.message[data-message-id="${id}"] .reaction-like`)?.textContent.includes('4242'), { timeout: 60_000, polling: 'raf' }, target);
    results.push([`${FRAMES} "reaction_update" frames until the last count shows${ids.length ? '' : ' (no messages: frames only)'}`, `${Date.now() - t3} ms`]);
    const quiet = Array.from({ length: FRAMES }, (_, i) => ({ type: 'voice_rtc_ice', seq: i }));
    quiet.push({ type: 'typing_update', element_id: 2, typing_users: [{ user_id: 9, username: 'конец' }] });
    const t4 = Date.now();
    await post(service, '/__dev/chat/push', { username: 'member', frames: quiet });
    await page.waitForFunction(() => document.querySelector('.typing-status-full')?.textContent.includes('конец'), { timeout: 60_000, polling: 'raf' });
    results.push([`reference: ${FRAMES} frames nobody draws and one typing notice`, `${Date.now() - t4} ms`]);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
