#!/usr/bin/env node
// Voice room benchmark, each figure beside a reference measured in the same run:
// - 1,000 "voice_member_state_updated" frames applied and redrawn (reference: 1,000 typing frames);
// - the first render of a 100-member voice room panel (reference: opening a text chat);
// - plan resolution warm and cold (reference: reading the routing record alone);
// - a six-member mesh in one Chromium: time to all links "connected" and the page's CPU time
//   (reference: a two-member mesh);
// - a two-member mesh where one or both members join listen-only (no microphone): time to
//   "connected" (reference: both with microphones, alternated in the same run);
// - a broadcast from one source to eight listeners in one Chromium: time to all links
//   "connected" (reference: one listener).
// Usage: scripts/netns.sh node web/bench/voice-bench.mjs (the mesh needs the namespace);
// VOICE_BENCH_NO_PAGE=1 leaves out the chat page's rows (the 100-member room and its frames).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { loadSeed } from '../../tools/dev-service/server.mjs';
import { bundleModule, closeBench, launchBenchBrowser, seedSession, servicePost as post, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const MEMBERS = 100;
const FRAMES = 1000;

/** The seed with enough members for a 100-member room. */
function crowdedSeed() {
  const seed = loadSeed();
  const users = [...seed.users];
  for (let i = users.length + 1; i <= MEMBERS + 1; i++) users.push({ id: i, username: `bench${i}`, password: 'bench-pass', role: 'member', real_name: `Участник ${i}` });
  return { ...seed, users };
}

const ms = (n) => `${n.toFixed(1)} ms`;

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-voice-bench-'));
  const voiceJs = await bundleModule(webDir, 'voice/room/testing/browserEntry.ts', join(scratch, 'voice'), 'voice.js', { minify: false, single: true });
  const seed = crowdedSeed();
  const { server, service } = await startBenchParts(webDir, {
    server: {
      extra: {
        '/__test__/voice.js': { type: 'text/javascript; charset=utf-8', body: voiceJs },
        '/__test__/blank.html': { type: 'text/html; charset=utf-8', body: '<!doctype html><html><body></body></html>' },
      },
    },
    service: { seed },
  });
  for (const u of seed.users.filter((x) => !['member', 'blocked'].includes(x.username)).slice(0, MEMBERS - 1)) {
    await post(service, '/__dev/chat/presence', { username: u.username, element_id: 4 });
  }
  const browser = await launchBenchBrowser(puppeteer, scratch, ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required']);
  const rows = [];
  try {
    // ---- the chat page in a 100-member voice room -------------------------------------
    if (!process.env.VOICE_BENCH_NO_PAGE) {
      const { token } = await post(service, '/__dev/tokens', { username: 'member' });
      const page = await browser.newPage();
      // Puppeteer's network log reports every request and every picture taken from the memory cache
      // (each drawn member row has three) over the debugging protocol; a member's window has none.
      await page._client().send('Network.disable');
      await page.setViewport({ width: 1280, height: 800 });
      await seedSession(page, service.url, token, 'member', { quiet: true });
      await page.evaluateOnNewDocument(() => {
        console.info = () => {};
      });
      await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
      await page.waitForSelector('.server-status-indicator.online', { timeout: 30_000 });
      await page.waitForSelector('.room-element[data-element-id="3"]', { timeout: 30_000 });
      const open = (id, ready, arg) =>
        // Timed in the page, from a DOM click (the side bar still shifts by a row while the page
        // settles after start, and a click at computed coordinates can then land on the
        // neighbouring element) to the frame in which the panel is ready.
        page.evaluate(
          async (id, ready, arg) => {
            const done = new Function('arg', `return (${ready})(arg);`);
            const t0 = performance.now();
            document.querySelector(`.room-element[data-element-id="${id}"]`).click();
            await new Promise((resolve) => {
              const check = () => (done(arg) ? resolve() : requestAnimationFrame(check));
              check();
            });
            return performance.now() - t0;
          },
          id,
          ready.toString(),
          arg,
        );
      const openText = () => open(3, () => document.querySelector('.chat-title')?.textContent === 'Флудилка' && !document.querySelector('.chat-messages .loading'));
      // the rows in view drawn, in groups that hold every member
      const openPanel = () =>
        open(
          4,
          (n) => {
            const lists = [...document.querySelectorAll('.voice-member-list [data-windowed-count]')];
            const held = lists.length ? lists.reduce((sum, l) => sum + Number(l.dataset.windowedCount), 0) : document.querySelectorAll('.voice-member-row').length;
            return held >= n && !!document.querySelector('.voice-member-row');
          },
          MEMBERS,
        );
      // The first open joins the room; later ones draw the panel of a room already joined. Taking
      // turns with the text chat, one open is one sample, each noisy on its own. Each open is ready
      // at its first frame, while its join and history requests may still be on their way: the
      // next click waits for those (300 ms), so that no sample carries the one before it.
      const settle = () => new Promise((r) => setTimeout(r, 300));
      const textChats = [];
      const panels = [];
      for (let i = 0; i < 5; i++) {
        textChats.push(await openText());
        await settle();
        panels.push(await openPanel());
        await settle();
      }
      const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
      const textChat = median(textChats);
      const panel = panels[0];
      rows.push([`first render of a ${MEMBERS}-member panel, joining`, ms(panel), `opening a text chat: ${ms(textChat)} (median of 5)`]);
      rows.push([`the panel again, the room joined (median of 4)`, ms(median(panels.slice(1))), `${panels.slice(1).map((x) => x.toFixed(0)).join(' / ')} ms`]);

      // Frames the service pushes: states for the listed members, and typing notices as reference.
      const ids = (await page.$$eval('.voice-member-row', (els) => els.map((e) => e.dataset.voiceUserId))).filter((id) => id !== '4');
      const states = Array.from({ length: FRAMES }, (_, i) => ({
        type: 'voice_member_state_updated',
        element_id: 4,
        state: { user_id: ids[i % ids.length], element_id: 4, mic_level_percent: i === FRAMES - 1 ? 37 : i % 100, output_volume_percent: 80, mic_activity_percent: i % 60, is_muted: false, input_mode: 'always', is_transmitting: i % 2 === 0 },
      }));
      const last = ids[(FRAMES - 1) % ids.length];
      const typing = Array.from({ length: FRAMES }, (_, i) => ({ type: 'typing_update', element_id: 4, typing_users: i === FRAMES - 1 ? [{ user_id: '1', username: 'bench-last' }] : [] }));
      const burst = async (frames, ready, arg) => {
        const t0 = await page.evaluate(() => performance.now());
        await post(service, '/__dev/chat/push', { frames, username: 'member' });
        await page.waitForFunction(ready, { timeout: 30_000, polling: 'raf' }, arg);
        return (await page.evaluate(() => performance.now())) - t0;
      };
      const typingMs = await burst(typing, () => document.body.textContent.includes('bench-last'));
      const statesMs = await burst(states, (u) => document.querySelector(`.voice-member-row[data-voice-user-id="${u}"]`)?.dataset.voiceMic === '37', last);
      rows.push([`${FRAMES} voice state frames applied and redrawn`, ms(statesMs), `${FRAMES} typing frames: ${ms(typingMs)}`]);
      await page.close();
    }

    // ---- plans and the mesh on a blank page ----------------------------------------------
    const blank = await browser.newPage();
    await blank.goto(server.url + '/__test__/blank.html');
    const plans = await blank.evaluate(async () => {
      const v = await import('/__test__/voice.js');
      const time = async (fn, n) => {
        const t0 = performance.now();
        for (let i = 0; i < n; i++) await fn();
        return (performance.now() - t0) / n;
      };
      await v.resolveAudioScenarioPlan('voice_room_playback');
      const warm = await time(() => v.resolveAudioScenarioPlan('voice_room_playback'), 200);
      const cold = await time(() => (v.resetAudioDeviceRegistryCache(), v.resolveAudioScenarioPlan('voice_room_playback')), 50);
      const record = await time(() => v.loadAudioCoreSettings(), 200);
      return { warm, cold, record };
    });
    rows.push(['plan resolution, warm', ms(plans.warm), `reading the routing record: ${ms(plans.record)}`]);
    rows.push(['plan resolution, cold (fresh device list)', ms(plans.cold), `reading the routing record: ${ms(plans.record)}`]);

    // `silent`: members whose microphone did not open (they join listen-only).
    const mesh = async (n, silent = []) => {
      const p = await browser.newPage();
      await p.goto(server.url + '/__test__/blank.html');
      const cdp = await p.createCDPSession();
      await cdp.send('Performance.enable');
      const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
      const c0 = await cpu();
      const result = await p.evaluate(async (n, silent) => {
        const v = await import('/__test__/voice.js');
        const ids = Array.from({ length: n }, (_, i) => String(i + 1));
        const meshes = {};
        const connected = {};
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        let retries = 0;
        const t0 = performance.now();
        const done = new Promise((resolve) => {
          const check = () => {
            if (ids.every((id) => Object.values(connected[id] ?? {}).filter((s) => s === 'connected').length === n - 1)) resolve(performance.now() - t0);
          };
          for (const id of ids) {
            connected[id] = {};
            meshes[id] = new v.VoiceRoomP2pManager({
              currentUserId: id,
              elementId: 5,
              voiceSessionId: v.newVoiceSessionId(),
              apiUrl: location.origin,
              fetchRtcConfig: async () => v.normalizeVoiceRtcConfig({}),
              sendSignal: (f) => {
                const targets = f.target_user_id ? [String(f.target_user_id)] : ids.filter((x) => x !== id);
                for (const t of targets) setTimeout(() => void meshes[t]?.handleSignalPayload({ ...f, sender_user_id: id }), 0);
              },
              applyRemoteOutput: async () => undefined,
              onPeerState: (u, s) => {
                connected[id][u] = s;
                check();
              },
              env: { log: { log() {}, info() {}, warn: (_tag, event) => void (event === 'peer retry scheduled' && retries++), error() {} } },
            });
            if (!silent.includes(id)) meshes[id].updateLocalStream(stream.clone());
          }
          for (const id of ids) meshes[id].setPeers(ids.filter((x) => x !== id));
        });
        const took = await Promise.race([done, new Promise((r) => setTimeout(() => r(-1), 60_000))]);
        for (const m of Object.values(meshes)) m.closeAll('bench', false);
        return { took, retries };
      }, n, silent);
      const c1 = await cpu();
      await p.close();
      return { connectedMs: result.took, retries: result.retries, cpuMs: (c1 - c0) * 1000 };
    };
    // One source and n listeners; only the source offers, so this is the broadcast's own cost.
    const broadcast = async (n) => {
      const p = await browser.newPage();
      await p.goto(server.url + '/__test__/blank.html');
      const result = await p.evaluate(async (n, silent) => {
        const v = await import('/__test__/voice.js');
        const source = 'src';
        const listeners = Array.from({ length: n }, (_, i) => `l${i + 1}`);
        const runtimes = {};
        const connected = new Set();
        let retries = 0;
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const t0 = performance.now();
        const done = new Promise((resolve) => {
          for (const id of [source, ...listeners]) {
            runtimes[id] = new v.VoiceBroadcastRuntime({
              currentUserId: id,
              sessionId: 'bench',
              sourceUserId: source,
              role: id === source ? 'source' : 'listener',
              fetchRtcConfig: async () => v.normalizeVoiceRtcConfig({}),
              sendSignal: (f) => setTimeout(() => void runtimes[f.target_user_id]?.handleSignalPayload({ ...f, sender_user_id: id }), 0),
              applyRemoteOutput: async () => undefined,
              onPeerState: (_s, u, state) => {
                if (id !== source) return;
                if (state === 'connected') connected.add(u);
                else connected.delete(u);
                if (connected.size === n) resolve(performance.now() - t0);
              },
              env: { log: { log() {}, info() {}, warn: (_tag, event) => void (event === 'peer retry scheduled' && retries++), error() {} } },
            });
          }
          runtimes[source].updateLocalStream(stream);
          runtimes[source].setListeners(listeners);
        });
        const took = await Promise.race([done, new Promise((r) => setTimeout(() => r(-1), 60_000))]);
        for (const r of Object.values(runtimes)) r.closeAll('bench', false);
        return { took, retries };
      }, n);
      await p.close();
      return result;
    };
    const one = await broadcast(1);
    const eight = await broadcast(8);
    rows.push(['broadcast to eight listeners: all "connected"', ms(eight.took), `one listener: ${ms(one.took)}`]);
    rows.push(['broadcast to eight listeners: watchdog retries', String(eight.retries), `one listener: ${one.retries}`]);

    // Listen-only joins beside normal ones, alternated, the median of five each.
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const joins = { normal: [], one: [], both: [] };
    for (let i = 0; i < 5; i++) {
      joins.normal.push((await mesh(2)).connectedMs);
      joins.one.push((await mesh(2, ['1'])).connectedMs);
      joins.both.push((await mesh(2, ['1', '2'])).connectedMs);
    }
    rows.push(['two members, one listen-only: "connected"', ms(median(joins.one)), `both with microphones: ${ms(median(joins.normal))}`]);
    rows.push(['two members, both listen-only: "connected"', ms(median(joins.both)), `both with microphones: ${ms(median(joins.normal))}`]);

    const two = await mesh(2);
    const six = await mesh(6);
    rows.push(['six-member mesh: all 30 links "connected"', ms(six.connectedMs), `two-member mesh: ${ms(two.connectedMs)}`]);
    rows.push(['six-member mesh: watchdog retries until then', String(six.retries), `two-member mesh: ${two.retries}`]);
    rows.push(['six-member mesh: page CPU time until then', ms(six.cpuMs), `two-member mesh: ${ms(two.cpuMs)}`]);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  for (const [what, value, reference] of rows) console.log(`${what.padEnd(48)} ${value.padStart(10)}   (${reference})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
