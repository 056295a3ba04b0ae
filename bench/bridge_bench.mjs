// The command bridge measured inside one page of the real window, in one run: the web channel's
// own round trip with no command layer behind it (the floor), greet, a 1 MiB text answer and a
// 20 MiB byte answer (as `invoke`'s list of numbers and as `invokeBytes`'s Uint8Array), beside what a 20 MiB list of numbers and a page-local 20 MiB fetch cost
// the page by themselves. Run under a display:
//   bash -c 'source scripts/test-env.sh; nice node bench/bridge_bench.mjs'
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch } from '../e2e/lib.mjs';

const app = await launch();
try {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  // Puppeteer's network log copies every fetched body over the debugging protocol; a member's
  // window has none. BRIDGE_BENCH_NETWORK_LOG=1 keeps it, for figures taken with it.
  if (!process.env.BRIDGE_BENCH_NETWORK_LOG) await page._client().send('Network.disable');
  const dir = await page.evaluate(() =>
    window.__CORVANE_INTERNALS__.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' })
  );
  mkdirSync(dir, { recursive: true });
  const text = path.join(dir, 'bench-1mib.txt');
  const bytes = path.join(dir, 'bench-20mib.bin');
  writeFileSync(text, 'ж'.repeat(1 << 19));
  const buf = Buffer.alloc(20 << 20);
  for (let i = 0; i < buf.length; i++) buf[i] = (i * 131) & 255;
  writeFileSync(bytes, buf);

  const results = await page.evaluate(
    async ({ text, bytes }) => {
      const cv = window.__CORVANE_INTERNALS__;
      // The page's clock is coarse (0.1 ms): each sample is the mean of `batch` calls in a row.
      const median = async (n, fn, batch = 1) => {
        const t = [];
        for (let i = 0; i < n; i++) {
          const t0 = performance.now();
          for (let k = 0; k < batch; k++) await fn();
          t.push((performance.now() - t0) / batch);
        }
        t.sort((a, b) => a - b);
        return { p50: t[Math.floor(t.length / 2)], p90: t[Math.floor(t.length * 0.9)], n };
      };
      // What any byte answer of that size costs the page before a transport is involved: the
      // list of numbers the contract returns, and a fetch of a page-local body of that size.
      const local = new Uint8Array(20 << 20).map((_, i) => (i * 131) & 255);
      const localUrl = URL.createObjectURL(new Blob([local]));
      const toNumbers = (b) => {
        const out = new Array(b.length);
        for (let i = 0; i < b.length; i++) out[i] = b[i];
        return out;
      };
      const rounds = [];
      // Interleaved rounds, so that a busy moment of the machine touches every row alike.
      for (let r = 0; r < 3; r++) {
        rounds.push({
          raw: await median(40, () => cv.ping(), 25),
          greet: await median(40, () => cv.invoke('greet', { name: 'bench' }), 25),
          text1MiB: await median(10, async () => {
            const v = await cv.invoke('plugin:fs|read_text_file', { path: text });
            if (v.length !== 1 << 19) throw new Error('short text answer');
          }),
          bytes20MiB: await median(3, async () => {
            const v = await cv.invoke('read_local_file_bytes_for_transfer', { path: bytes });
            if (v.length !== 20 << 20) throw new Error('short byte answer');
          }),
          bytes20MiBAsBytes: await median(3, async () => {
            const v = await cv.invokeBytes('read_local_file_bytes_for_transfer', { path: bytes });
            if (v.length !== 20 << 20) throw new Error('short byte answer');
          }),
          numbers20MiB: await median(3, async () => {
            if (toNumbers(local).length !== 20 << 20) throw new Error('short list');
          }),
          blobFetch20MiB: await median(3, async () => {
            const b = await fetch(localUrl).then((r) => r.arrayBuffer());
            if (b.byteLength !== 20 << 20) throw new Error('short blob');
          })
        });
      }
      return rounds;
    },
    { text, bytes }
  );
  const rows = Object.keys(results[0]);
  const best = Object.fromEntries(rows.map((k) => [k, results.map((r) => r[k]).sort((a, b) => a.p50 - b.p50)[0]]));
  for (const k of rows) {
    const ratio =
      k === 'raw'
        ? ''
        : k === 'numbers20MiB' || k === 'blobFetch20MiB'
          ? '  (page-local floor of the byte row, no command)'
          : `  (${(best[k].p50 / best.raw.p50).toFixed(2)}× the raw round trip)`;
    console.log(`${k.padEnd(11)} p50 ${best[k].p50.toFixed(3)} ms  p90 ${best[k].p90.toFixed(3)} ms  n=${best[k].n}${ratio}`);
  }
} finally {
  await app.stop();
}
