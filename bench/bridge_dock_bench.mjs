// An attached bridge in the real window with Debian's Chromium docked over it, measured in one run:
// the page's CPU over 10 s while the docking loops run, beside the same 10 s on a text chat before
// the bridge opens; and a burst of 200 scroll events over 20 frames, counting the dock-surface
// computations beside the frames painted and the computations of 20 frames without scrolling.
// Run under a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; nice node bench/bridge_dock_bench.mjs'
import { mkdtempSync, rmSync } from 'node:fs';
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

/** The page's share of one core over `ms`: its task time (main thread) over the wall time. */
async function cpuShare(page, ms) {
  const metric = async () => Object.fromEntries((await page._client().send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await metric();
  await sleep(ms);
  const b = await metric();
  return (b.TaskDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp);
}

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
  console.log(`page CPU on a text chat (reference): ${(chat * 100).toFixed(2)} % of one core over 10 s`);
  const loops = bridge - chat;
  console.log(`page CPU with the bridge attached: ${(bridge * 100).toFixed(2)} % of one core over 10 s; the docking loops' share ${(loops * 100).toFixed(2)} % (limit 3 % ${loops < 0.03 ? 'met' : 'MISSED'})`);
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
