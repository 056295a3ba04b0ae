// Measures the real executable over DevTools: start-up to the first paint of "/", and the command
// round trip (invoke -> answer) for a small and a 1 MiB answer. Run under a display:
//   bash -c 'source scripts/test-env.sh; node bench/app_bench.mjs'
import { invoke, launch } from '../e2e/lib.mjs';

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(3)} ms, p90 ${q(0.9).toFixed(3)} ms, n=${s.length}`;
}

const starts = [];
for (let run = 0; run < 3; run++) {
  const app = await launch();
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1');
  const paint = await page.evaluate(() => {
    const fp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ??
      performance.getEntriesByType('paint')[0];
    return fp ? performance.timeOrigin + fp.startTime : null;
  });
  if (paint) starts.push(paint - app.started);
  if (run === 0) {
    const small = [];
    for (let i = 0; i < 300; i++) {
      const t = await page.evaluate(async () => {
        const t0 = performance.now();
        await window.__CORVANE_INTERNALS__.invoke('greet', { name: 'bench' });
        return performance.now() - t0;
      });
      small.push(t);
    }
    console.log(`round trip, small answer (greet): ${stats(small)}`);
    const big = [];
    for (let i = 0; i < 20; i++) {
      const t = await page.evaluate(async () => {
        const name = 'x'.repeat(1 << 20);
        const t0 = performance.now();
        const answer = await window.__CORVANE_INTERNALS__.invoke('greet', { name });
        if (answer.length < 1 << 20) throw new Error('short answer');
        return performance.now() - t0;
      });
      big.push(t);
    }
    console.log(`round trip, 1 MiB answer (greet with a 1 MiB name): ${stats(big)}`);
    const r = await invoke(page, 'plugin:app|version', {});
    if (!r.ok) throw new Error(r.error);
  }
  await app.stop();
}
console.log(`start-up to first paint of "/": ${stats(starts)}`);
