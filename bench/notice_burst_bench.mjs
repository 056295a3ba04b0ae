// 100 chat messages pushed by the service in one burst into the open text element of the real
// window, until the page has taken every one and drawn the last (the list draws the newest rows): with the host's notice "Комната отдыха" open, beside
// the same burst with no dialog open, rounds alternating in one run.
// Run under a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; scripts/netns.sh nice node bench/notice_burst_bench.mjs'
// CORVANE_NOTICE_BENCH_ROUNDS (default 5) sets the rounds of each kind.
import os from 'node:os';
import { spawnSync } from 'node:child_process';
import { signedInApp } from '../e2e/dm.mjs';
import { sleep, visibleWindow, waitFor } from '../e2e/lib.mjs';
import { startService } from '../tools/dev-service/server.mjs';

const ROUNDS = Number(process.env.CORVANE_NOTICE_BENCH_ROUNDS ?? 5);
const BURST = 100;
const NOTICE = 'Комната отдыха';

const service = await startService({ port: 0 });
process.env.CORVANE_SERVICE_ORIGIN = service.url;
const post = (p, body) => fetch(service.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());

const a = await signedInApp(service, 'member');
const page = a.main;
const elementId = Number(await page.$eval('.room-element.active', (e) => e.dataset.elementId));
// One message as the service relays it: the burst's frames are copies with their own ids and texts.
const template = await post('/__dev/chat/say', { username: 'moderator', element_id: elementId, content: 'образец' });
await page.waitForFunction(() => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes('образец')), { timeout: 15000 });
let nextId = Number(template.id) + 1000;

/** Milliseconds from the push of the burst to the frame after its last message was drawn. */
async function burst(tag) {
  await page.evaluate((tag, count) => {
    window.__burst = new Promise((resolve) => {
      const seen = new Set();
      const look = () => {
        // The list draws the newest rows only: the burst is in when its last message is drawn.
        for (const e of document.querySelectorAll('.message-text')) if (e.textContent.startsWith(tag)) seen.add(e.textContent.trim());
        if (!seen.has(`${tag} ${count - 1}`)) return false;
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(seen.size)));
        return true;
      };
      const observer = new MutationObserver(look);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  }, tag, BURST);
  const frames = Array.from({ length: BURST }, (_, i) => ({ ...template, id: nextId++, content: `${tag} ${i}`, created_at: new Date().toISOString() }));
  const t0 = performance.now();
  await post('/__dev/chat/push', { username: 'member', frames });
  await page.evaluate(() => window.__burst);
  return performance.now() - t0;
}

async function openNotice() {
  await post('/__dev/chat/push', { username: 'member', frames: [{ type: 'voice_isolation_error', message: 'Голосование уже идёт.' }] });
  await waitFor('the notice', () => visibleWindow(NOTICE) !== null, 15000, 100);
}

async function closeNotice() {
  await waitFor('the notice closed', async () => {
    const xid = visibleWindow(NOTICE);
    if (!xid) return true;
    spawnSync('xdotool', ['windowactivate', '--sync', xid]);
    await sleep(150);
    spawnSync('xdotool', ['key', 'Return']);
    await sleep(250);
    return visibleWindow(NOTICE) === null;
  }, 15000, 0);
}

const none = [];
const notice = [];
const load = [os.loadavg()[0]];
try {
  await burst('разогрев');
  for (let r = 0; r < ROUNDS; r++) {
    none.push(await burst(`без-окна-${r}`));
    await openNotice();
    notice.push(await burst(`с-окном-${r}`));
    await closeNotice();
    load.push(os.loadavg()[0]);
  }
} finally {
  await a.app.stop();
  await service.close();
}

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;
console.log(`${BURST} pushed chat messages until drawn, ${ROUNDS} rounds each, load ${Math.min(...load).toFixed(1)}-${Math.max(...load).toFixed(1)}`);
console.log(`  no dialog open:          median ${ms(median(none))}  (${none.map(ms).join(', ')})`);
console.log(`  "${NOTICE}" notice open: median ${ms(median(notice))}  (${notice.map(ms).join(', ')})`);
console.log(`  ratio: ${(median(notice) / median(none)).toFixed(2)}×`);
process.exit(0);
