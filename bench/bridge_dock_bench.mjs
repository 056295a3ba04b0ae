// An attached bridge in the real window with Debian's Chromium docked over it, measured in one run:
// the page's CPU over 10 s while the docking loops run, beside the same 10 s on a text chat before
// the bridge opens (the renderer processes' and the executable's CPU beside it); and a burst of
// 200 scroll events over 20 frames, counting the dock-surface computations beside the frames
// painted and the computations of 20 frames without scrolling.
// Run under a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; nice node bench/bridge_dock_bench.mjs'
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserWrapper, chatAs, stopBrowsers, dockSeededBridge, placeMainWindow, pointSeededBridgeAt, startSitePages } from '../e2e/bridge.mjs';
import { launch, sleep } from '../e2e/lib.mjs';
import { startService } from '../tools/dev-service/server.mjs';

const service = await startService({ port: 0 });
process.env.CORVANE_SERVICE_ORIGIN = service.url;
const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-bridge-bench-'));
const site = await startSitePages(scratch);
const wrapper = browserWrapper(scratch);
const restore = await pointSeededBridgeAt(service, site.origin);
const app = await launch({ CORVANE_BROWSER_SEARCH_PATH: wrapper.bin });

/** CPU time (ms, user and system) of the executable and of its web engine's renderer processes. */
function processCpu() {
  const stat = {};
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      stat[pid] = { ppid: f[1], ms: (Number(f[11]) + Number(f[12])) * 10, renderer: readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer') };
    } catch {}
  }
  const root = String(app.proc.pid);
  const ours = (pid) => {
    for (let p = stat[pid]?.ppid, n = 0; p && n < 10; p = stat[p]?.ppid, n++) if (p === root) return true;
    return false;
  };
  let renderer = 0;
  for (const [pid, s] of Object.entries(stat)) if (s.renderer && ours(pid)) renderer += s.ms;
  return { host: stat[root]?.ms ?? 0, renderer };
}

/**
 * The page's share of one core over `ms`: its task time (main thread) over the wall time; beside
 * it the shares of the renderer processes and of the executable (which composes the window).
 */
async function cpuShare(page, ms) {
  const metric = async () => Object.fromEntries((await page._client().send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await metric();
  const p0 = processCpu();
  await sleep(ms);
  const p1 = processCpu();
  const b = await metric();
  const wall = (b.Timestamp - a.Timestamp) * 1000;
  return { page: (b.TaskDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp), renderer: (p1.renderer - p0.renderer) / wall, host: (p1.host - p0.host) / wall };
}
const pct = (x) => `${(x * 100).toFixed(2)} %`;

/** Dock-surface computations (each reads the panel's box once) over `frames` frames, `perFrame` scroll events in each. */
const burst = (page, frames, perFrame) =>
  page.evaluate(
    async (frames, perFrame) => {
      const panel = document.querySelector('.external-bridge-panel');
      let reads = 0;
      const own = panel.getBoundingClientRect;
      panel.getBoundingClientRect = function () {
        reads++;
        return own.call(this);
      };
      for (let f = 0; f < frames; f++) {
        for (let k = 0; k < perFrame; k++) document.body.dispatchEvent(new Event('scroll'));
        await new Promise((r) => requestAnimationFrame(r));
      }
      // The frame after the last events carries their computation.
      await new Promise((r) => requestAnimationFrame(r));
      delete panel.getBoundingClientRect;
      return reads;
    },
    frames,
    perFrame,
  );

try {
  const page = await chatAs(app, service, 'member');
  await page._client().send('Performance.enable');
  await placeMainWindow(app, page);
  await page.click('.room-element[data-element-id="2"]');
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
  await sleep(2000);
  const chat = await cpuShare(page, 10000);
  await dockSeededBridge(page, wrapper);
  await sleep(3000);
  const bridge = await cpuShare(page, 10000);
  const idle = await burst(page, 20, 0);
  const scrolled = await burst(page, 20, 10);
  console.log(`page CPU on a text chat (reference): ${pct(chat.page)} of one core over 10 s (renderer processes ${pct(chat.renderer)}, executable ${pct(chat.host)})`);
  const loops = bridge.page - chat.page;
  console.log(`page CPU with the bridge attached: ${pct(bridge.page)} of one core over 10 s; the docking loops' share ${pct(loops)} (limit 3 % ${loops < 0.03 ? 'met' : 'MISSED'})`);
  console.log(`  the same 10 s: renderer processes ${pct(bridge.renderer)} (+${pct(bridge.renderer - chat.renderer)}), executable ${pct(bridge.host)} (+${pct(bridge.host - chat.host)})`);
  console.log(`dock-surface computations in 21 frames without scrolling (reference): ${idle}`);
  console.log(`dock-surface computations in 21 frames with 200 scroll events: ${scrolled} (at most one a frame ${scrolled <= 21 ? 'met' : 'MISSED'})`);
} finally {
  await app.stop();
  stopBrowsers(scratch);
  await restore();
  site.server.close();
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
}
