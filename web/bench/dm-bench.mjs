#!/usr/bin/env node
// Direct-message window benchmark over the real store (the test-only command runner) and the
// dev-service: 200 conversations and 3,000 writable members (time from the last answer to the
// drawn list, one search keystroke), a 300-message thread, and 100 "dm_message" frames with the
// conversation open. Each figure comes with a reference measured in the same page: the same
// number of plain rows built with innerHTML. Then two further members' main windows with a real
// peer connection: how soon a message's copy over the data channel reaches the receiving page
// against its copy from the service, both timed from the one send. Usage, inside the test
// scripts' network namespace (peer connections need an interface besides loopback):
// scripts/netns.sh node web/bench/dm-bench.mjs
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
const COPIES = 30;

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

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];

/** A member's main window whose page notes when each channel message and each socket frame arrives. */
async function memberMain(ctx, service, user) {
  const store = startStore();
  const link = memberLink(ctx, store);
  const page = await link.page('main', { handlers: { 'plugin:notification|is_permission_granted': () => true, 'plugin:notification|notify': () => null } });
  const { token } = await servicePost(service, '/__dev/tokens', { username: user.profile.username });
  await seedSession(page, service.url, token, user.profile.username, { quiet: true });
  await page.evaluateOnNewDocument(() => {
    window.__arrivals = [];
    const note = (kind) => (e) => window.__arrivals.push({ kind, at: performance.timeOrigin + performance.now(), data: String(e.data) });
    const hook = (channel) => channel.addEventListener('message', note('channel'));
    const NativePc = window.RTCPeerConnection;
    window.__pcs = [];
    window.RTCPeerConnection = class extends NativePc {
      constructor(...args) {
        super(...args);
        window.__pcs.push(this);
        this.addEventListener('datachannel', (e) => hook(e.channel));
      }
      createDataChannel(...args) {
        const channel = super.createDataChannel(...args);
        hook(channel);
        return channel;
      }
    };
    const NativeWs = window.WebSocket;
    window.WebSocket = class extends NativeWs {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', note('service'));
      }
    };
  });
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await page.waitForSelector('.server-status-indicator.online', { timeout: 60_000 });
  return { page, store, link, id: String(user.id), user };
}

/** A send as the window makes it: the local row, then the request to the main window; its start time. */
async function sendCopy(from, to, body) {
  const request = {
    ownerUserId: from.id,
    peer: digest(to.user),
    body,
    localTempId: `t-${Math.random().toString(16).slice(2)}`,
    messageUuid: await from.page.evaluate(() => crypto.randomUUID()),
    createdAt: new Date().toISOString(),
  };
  await from.store.call('dm_create_local_outgoing', { ...request, transportKind: 'server' });
  const at = await from.page.evaluate((r) => {
    const t = performance.timeOrigin + performance.now();
    window.__corvaneFake.deliver('cv:dm:send-request', r);
    return t;
  }, request);
  return { uuid: request.messageUuid, at };
}

/** Both copies of one message at the receiver: the first arrival of each kind that names it. */
async function arrivals(to, uuid) {
  const handle = await to.page.waitForFunction(
    (u) => {
      const first = (kind) => window.__arrivals.find((a) => a.kind === kind && a.data.includes(u))?.at;
      const channel = first('channel');
      const service = first('service');
      return channel && service ? { channel, service } : null;
    },
    { timeout: 20_000, polling: 50 },
    uuid,
  );
  return handle.jsonValue();
}

async function channelAgainstService(ctx, service, a, b) {
  const from = await memberMain(ctx, service, a);
  const to = await memberMain(ctx, service, b);
  try {
    // Online for each other (presence every 1.5 s, the page's online list every 3 s), then a first
    // message opens the connection.
    await new Promise((r) => setTimeout(r, 4500));
    const first = await sendCopy(from, to, 'первое');
    await to.page.waitForFunction(() => window.__pcs.some((pc) => pc.connectionState === 'connected'), { timeout: 30_000 });
    await arrivals(to, first.uuid);
    const channel = [];
    const served = [];
    for (let i = 0; i < COPIES; i++) {
      const sent = await sendCopy(from, to, `копия ${i}`);
      const got = await arrivals(to, sent.uuid);
      channel.push(got.channel - sent.at);
      served.push(got.service - sent.at);
    }
    const c = median(channel);
    const s = median(served);
    return [
      `a message's copy over the data channel against its copy from the service, send to arrival at the receiving page (median of ${COPIES}, loopback)`,
      `channel ${c.toFixed(1)} ms, service ${s.toFixed(1)} ms (reference), ratio ${(c / s).toFixed(2)}; worst channel ${Math.max(...channel).toFixed(1)} ms, worst service ${Math.max(...served).toFixed(1)} ms`,
    ];
  } finally {
    for (const m of [from, to]) {
      for (const p of m.link.pages.values()) await p.close().catch(() => {});
      m.store.close();
    }
  }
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
    // The list draws the rows in view and gives the number it holds; drawn is the frame after it
    // holds them all.
    await win.evaluateOnNewDocument((total) => {
      const observer = new MutationObserver(() => {
        const list = document.querySelector('.dm-list');
        if (!list || Number(list.dataset.total) < total || !list.querySelector('.dm-entry')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__listDrawnAt = performance.timeOrigin + performance.now()), 0));
      });
      observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-total'] });
    }, CONVERSATIONS + MEMBERS - CONVERSATIONS + 4);
    await win.goto(server.url + '/dm', { waitUntil: 'load' });
    await win.waitForFunction(() => window.__listDrawnAt, { timeout: 60_000 });
    const drawnAt = await win.evaluate(() => window.__listDrawnAt);
    results.push([`merged list (${CONVERSATIONS} conversations + ${MEMBERS} members) drawn after the conversations answer`, `${Math.round(drawnAt - lastAnswer)} ms (limit 300 ms; reference, ${MEMBERS + 5} plain rows: ${(await reference(win, MEMBERS + 5)).toFixed(1)} ms)`]);

    const [keystroke, cleared] = await win.evaluate(async () => {
      const input = document.querySelector('.dm-search');
      const total = () => Number(document.querySelector('.dm-list').dataset.total);
      const type = async (text) => {
        const before = total();
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        // The view updates in a microtask; the frame after it shows the result.
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const ms = performance.now() - t0;
        if (total() === before || !document.querySelector('.dm-entry')) throw new Error(`the search for "${text}" changed nothing`);
        return ms;
      };
      return [await type('Участник 12'), await type('')];
    });
    results.push(['one search keystroke over the merged list, to the next frame', `${keystroke.toFixed(1)} ms (limit 50 ms); clearing it again: ${cleared.toFixed(1)} ms`]);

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
    results.push(await channelAgainstService(ctx, service, users[CONVERSATIONS + 10], users[CONVERSATIONS + 11]));
  } finally {
    for (const p of link.pages.values()) await p.close().catch(() => {});
    store.close();
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
