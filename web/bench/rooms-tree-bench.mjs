#!/usr/bin/env node
// Room tree benchmark in Chromium: 2,000 elements in the open folder with 500 members listed;
// first render, and the redraw after "element_members_updated" beside the round trip of a typing
// notice (the reference: the same push, a lighter redraw). 1,000 "reaction_update" frames beside
// 1,000 frames nobody draws. Usage: node web/bench/rooms-tree-bench.mjs (builds web/ when needed)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ELEMENTS = 2000;
const MEMBERS = 500;
const FRAMES = 1000;

const roles = ['novice', 'member', 'moderator', 'admin', 'super-admin'];
const member = (i, elementId) => ({ user_id: `v${i}`, username: `user${i}`, game_nickname: `Ник${i}`, real_name: `Имя Фамилия ${i}`, role: roles[i % 5], element_id: elementId });

async function main() {
  const { server, service } = await startBenchParts(webDir);
  for (let i = 0; i < ELEMENTS; i++) await post(service, '/__dev/chat/element', { id: 1000 + i, room_id: 2, name: `Элемент ${i + 1}`, element_type: i % 3 ? 'text_chat' : 'voice_chat', sort_order: 10 + i, max_users: i % 5 ? null : 10 });
  await post(service, '/__dev/chat/presence', { members: Array.from({ length: MEMBERS }, (_, i) => member(i, 1000 + ((i * 7) % ELEMENTS))) });
  await post(service, '/__dev/chat/seed', { element_id: 2, count: 50, prefix: 'Реакции' });
  const { token } = await post(service, '/__dev/tokens', { username: 'member' });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
  const results = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await seedSession(page, service.url, token, 'member', { quiet: true });
    const t0 = Date.now();
    await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
    await page.waitForFunction((n, m) => document.querySelectorAll('.room-element').length >= n && document.querySelectorAll('.element-member').length >= m, { timeout: 120_000, polling: 'raf' }, ELEMENTS, MEMBERS);
    results.push([`first render of the tree (${ELEMENTS} elements, ${MEMBERS} members), from navigation`, `${Date.now() - t0} ms`]);
    await page.waitForSelector('.server-status-indicator.online');
    await new Promise((r) => setTimeout(r, 1000));

    const moves = [];
    const typing = [];
    for (let round = 0; round < 5; round++) {
      const target = 1000 + ((round * 131 + 3) % ELEMENTS);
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
