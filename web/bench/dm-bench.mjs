#!/usr/bin/env node
// Direct-message window benchmark over the real store (the test-only command runner) and the
// dev-service: 200 conversations and 3,000 writable members (time from the last answer to the
// drawn list, one search keystroke), a 300-message thread, and 100 "dm_message" frames with the
// conversation open. Each figure comes with a reference measured in the same page: the same
// number of plain rows built with innerHTML. Usage: node web/bench/dm-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../tests/browser/harness.mjs';
import { memberLink, startStore } from '../tests/browser/dmLink.mjs';
import { closeBench, runBench, seedSession, servicePost, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const CONVERSATIONS = 200;
const MEMBERS = 3000;
const THREAD = 300;
const FRAMES = 100;

const digest = (u) => ({ user_id: String(u.id), username: u.profile.username, game_nickname: u.profile.game_nickname, real_name: u.profile.real_name, role: 'member' });

async function reference(page, rows) {
  return page.evaluate((n) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const t0 = performance.now();
    host.innerHTML = Array.from({ length: n }, (_, i) => `<div class="ref"><span>Участник ${i}</span><span>превью ${i}</span></div>`).join('');
    void host.offsetHeight;
    const ms = performance.now() - t0;
    host.remove();
    return ms;
  }, rows);
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  const users = Array.from({ length: MEMBERS }, (_, i) =>
    service.state.addUser({ username: `bench${i}`, real_name: `Участник ${String(i).padStart(4, '0')}`, game_nickname: `Ник${i}`, role: 'member' }),
  );
  const owner = service.state.findByUsername('member');
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-dm-bench-'));
  const browser = await launchChromium(puppeteer, join(scratch, 'profile'));
  const ctx = makeContext({ browser, server, service, webDir });
  const store = startStore();
  const link = memberLink(ctx, store);
  const results = [];
  try {
    // 200 stored conversations, one of them with 300 messages.
    const now = Date.now();
    await store.call('dm_merge_server_bootstrap', {
      ownerUserId: '4',
      payload: {
        unread_total: 0,
        conversations: users.slice(0, CONVERSATIONS).map((u, i) => ({ peer: digest(u), preview: `превью ${i}`, last_message_at: new Date(now - i * 60000).toISOString(), unread_count: i % 3, online_hint: false, transport_label: 'через сервер' })),
        pending_incoming: Array.from({ length: THREAD }, (_, i) => ({
          message_uuid: `bench-${i}`, server_message_id: null, local_temp_id: null, peer_user_id: String(users[0].id), direction: 'incoming',
          body: `сообщение ${i}`, transport_kind: 'server', delivery_state: 'delivered', created_at: new Date(now - (THREAD - i) * 1000).toISOString(), delivered_at: null, read_at: null,
        })),
        status_updates: [],
      },
    });
    const main = await link.page('main');
    const { token } = await servicePost(service, '/__dev/tokens', { username: 'member' });
    await seedSession(main, service.url, token, 'member', { extra: { user_id: '4' } });
    await main.goto(server.url + '/chat', { waitUntil: 'load' });
    await main.waitForSelector('.server-status-indicator.online', { timeout: 60_000 });

    // The last answer of the first load is the thread's; the list is drawn after the users and conversations.
    let lastAnswer = 0;
    const call = store.call.bind(store);
    store.call = async (cmd, args) => {
      const v = await call(cmd, args);
      if (cmd === 'dm_list_local_conversations') lastAnswer = Date.now();
      return v;
    };
    const win = await link.page('dm-window');
    await win.setViewport({ width: 1280, height: 800 });
    await win.evaluateOnNewDocument((total) => {
      new MutationObserver(() => {
        if (!window.__listDrawnAt && document.querySelectorAll('.dm-entry').length >= total) window.__listDrawnAt = performance.timeOrigin + performance.now();
      }).observe(document, { childList: true, subtree: true });
    }, CONVERSATIONS + MEMBERS - CONVERSATIONS + 4);
    await win.goto(server.url + '/dm', { waitUntil: 'load' });
    await win.waitForFunction(() => window.__listDrawnAt, { timeout: 60_000 });
    const drawnAt = await win.evaluate(() => window.__listDrawnAt);
    results.push([`merged list (${CONVERSATIONS} conversations + ${MEMBERS} members) drawn after the conversations answer`, `${Math.round(drawnAt - lastAnswer)} ms (limit 300 ms; reference, ${MEMBERS + 5} plain rows: ${(await reference(win, MEMBERS + 5)).toFixed(1)} ms)`]);

    const keystroke = await win.evaluate(async () => {
      const input = document.querySelector('.dm-search');
      const shown = () => document.querySelectorAll('.dm-entry').length;
      const before = shown();
      const t0 = performance.now();
      input.value = 'Участник 12';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      // The view updates in a microtask; the frame after it shows the result.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const ms = performance.now() - t0;
      if (shown() === before) throw new Error('the search changed nothing');
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return ms;
    });
    results.push(['one search keystroke over the merged list, to the next frame', `${keystroke.toFixed(1)} ms (limit 50 ms)`]);

    await win.click(`.dm-entry[data-peer-id="${users[1].id}"]`);
    await win.waitForFunction(() => document.querySelectorAll('.dm-message').length === 0);
    const threadMs = await win.evaluate(async (peer, n) => {
      const t0 = performance.now();
      document.querySelector(`.dm-entry[data-peer-id="${peer}"]`).click();
      while (document.querySelectorAll('.dm-message').length < n) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(r));
      return Math.round(performance.now() - t0);
    }, String(users[0].id), THREAD);
    const roundTrip = await win.evaluate(async (peer) => {
      const t = performance.now();
      await window.__CORVANE_INTERNALS__.invoke('dm_list_local_messages', { ownerUserId: '4', peerUserId: peer, limit: 300 });
      return performance.now() - t;
    }, String(users[0].id));
    results.push([`${THREAD}-message thread from the click`, `${threadMs} ms (limit 150 ms; reference, ${THREAD} plain rows: ${(await reference(win, THREAD)).toFixed(1)} ms; one store read of the thread through this test bridge: ${roundTrip.toFixed(1)} ms)`]);

    const sender = users[0].profile.username;
    const t1 = Date.now();
    for (let i = 0; i < FRAMES; i++) {
      await fetch(service.url + '/__dev/dm/say', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ from: sender, to: 'member', body: `пачка ${i}` }) });
    }
    const sent = Date.now() - t1;
    await win.waitForFunction((t) => [...document.querySelectorAll('.dm-message-body')].some((e) => e.textContent === t), { timeout: 60_000, polling: 'raf' }, `пачка ${FRAMES - 1}`);
    results.push([`${FRAMES} "dm_message" frames with the conversation open, until the last is shown`, `${Date.now() - t1} ms (limit 2000 ms; posting them took ${sent} ms)`]);
  } finally {
    for (const p of link.pages.values()) await p.close().catch(() => {});
    store.close();
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
