// Importing a local sound of 100 MiB (the import's limit) through the bridge in the real window,
// as the sounds page does it: metadata, the bytes read, the bytes written into the sound folder.
// Time and the page's peak JavaScript heap, beside the same import of a 1 MiB file in the same run.
// Run under a display:
//   bash -c 'source scripts/test-env.sh; nice node bench/sound_import_bench.mjs'
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../e2e/lib.mjs';

const MIB = 1024 * 1024;
const picks = mkdtempSync(path.join(os.tmpdir(), 'cv-import-bench-'));
const files = { small: path.join(picks, 'small.wav'), large: path.join(picks, 'large.wav') };
writeFileSync(files.small, '');
truncateSync(files.small, MIB);
writeFileSync(files.large, '');
truncateSync(files.large, 100 * MIB);

const app = await launch();
try {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  // Puppeteer's network log copies every posted and fetched body over the debugging protocol;
  // a member's window has none.
  await page._client().send('Network.disable');
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const heap = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;

  const importOnce = async (file) => {
    await cdp.send('HeapProfiler.collectGarbage').catch(() => {});
    const before = await heap();
    let peak = before;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await heap().catch(() => peak));
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    // Started in the page and polled: one call can outlast the debugging protocol's time-out.
    await page.evaluate((p) => {
      const cv = window.__CORVANE_INTERNALS__;
      window.__importResult = undefined;
      (async () => {
        const t0 = performance.now();
        const folder = await cv.invoke('get_or_create_sound_library_dir', {});
        await cv.invoke('get_local_file_metadata', { path: p });
        const bytes = await cv.invokeBytes('read_local_file_bytes_for_transfer', { path: p, maxSizeBytes: 104857600 });
        await cv.invoke('save_file_bytes_to_transfer_dir', { dirPath: folder, fileName: `bench-${Date.now()}.wav`, bytes });
        return performance.now() - t0;
      })().then(
        (ms) => (window.__importResult = ms),
        (e) => (window.__importResult = String(e?.message ?? e)),
      );
    }, file);
    let ms;
    while ((ms = await page.evaluate(() => window.__importResult).catch(() => undefined)) === undefined) await new Promise((r) => setTimeout(r, 500));
    if (typeof ms !== 'number') throw new Error(`the import failed: ${ms}`);
    sampling = false;
    await sampler;
    return { ms, peakMiB: (peak - before) / MIB };
  };

  const rows = { small: [], large: [] };
  for (let r = 0; r < 3; r++) rows.small.push(await importOnce(files.small));
  // one round: it takes long enough to stand for itself
  rows.large.push(await importOnce(files.large));
  const best = (k) => rows[k].reduce((a, b) => (b.ms < a.ms ? b : a));
  const s = best('small');
  const l = best('large');
  console.log(`import 1 MiB    best ${s.ms.toFixed(0)} ms, heap peak +${s.peakMiB.toFixed(0)} MiB (reference)`);
  console.log(`import 100 MiB  best ${l.ms.toFixed(0)} ms, heap peak +${l.peakMiB.toFixed(0)} MiB (${(l.ms / s.ms).toFixed(0)}× the reference's time)`);
} finally {
  await app.stop();
  rmSync(picks, { recursive: true, force: true });
}
