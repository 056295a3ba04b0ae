// The sound tab's pass over an archive of 200 file sounds whose copies are already in the sound
// library folder, in the real window: one "sync_sound_file_to_library" after another, as the tab
// makes them. The reference in the same run is 200 greet calls in a row (the bridge's floor).
// Run under a display:
//   bash -c 'source scripts/test-env.sh; nice node bench/sound_sync_bench.mjs'
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch } from '../e2e/lib.mjs';

const COUNT = 200;
const app = await launch();
try {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  const folder = await page.evaluate(() => window.__CORVANE_INTERNALS__.invoke('get_or_create_sound_library_dir', {}));
  const names = Array.from({ length: COUNT }, (_, i) => `bench-${String(i).padStart(3, '0')}.wav`);
  for (const name of names) writeFileSync(path.join(folder, name), Buffer.alloc(48_000, 1));
  const rounds = await page.evaluate(async (names) => {
    const cv = window.__CORVANE_INTERNALS__;
    const pass = async (fn) => {
      const t0 = performance.now();
      for (const name of names) await fn(name);
      return performance.now() - t0;
    };
    const out = [];
    // Interleaved, so that a busy moment of the machine touches both rows alike.
    for (let r = 0; r < 5; r++) {
      out.push({
        greet: await pass((name) => cv.invoke('greet', { name })),
        sync: await pass(async (name) => {
          const local = await cv.invoke('sync_sound_file_to_library', { url: `http://127.0.0.1:9/api/sounds/files/${name}`, fileName: name, authToken: 'bench' });
          if (!String(local).endsWith(name)) throw new Error(`unexpected path ${local}`);
        }),
      });
    }
    return out;
  }, names);
  const best = (k) => Math.min(...rounds.map((r) => r[k]));
  console.log(`greet x${COUNT}  best ${best('greet').toFixed(1)} ms (reference)`);
  console.log(`sync  x${COUNT}  best ${best('sync').toFixed(1)} ms  (${(best('sync') / best('greet')).toFixed(2)}× the reference; limit 1000 ms)`);
} finally {
  await app.stop();
}
