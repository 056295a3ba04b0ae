// A smart attachment's video preview in the real window, measured: the receiving side reads its
// local copy of 20 MiB through the bridge into an object URL until a video element can play it
// (time and the page's heap peak), beside a 1 MiB copy of the same video in the same run. Run under
// a display, after scripts/build.sh:
//   bash -c 'source scripts/test-env.sh; nice node web/bench/smart-preview-bench.mjs'
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, root } from '../../e2e/lib.mjs';
import { bundleModule, exposeExport } from './support.mjs';

const MiB = 1 << 20;
const webDir = path.join(root, 'web');
const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-preview-bench-'));

// One second of noisy video, repeated without encoding again, then cut to size (a cut WebM plays
// up to its last whole frame).
const clip = path.join(scratch, 'clip.webm');
execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25,noise=alls=60:allf=t', '-t', '1', '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '16M', clip]);
const long = path.join(scratch, 'long.webm');
execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-stream_loop', '30', '-i', clip, '-c', 'copy', long]);
const sizes = { small: MiB, big: 20 * MiB - 1024 };
const files = {};
for (const [k, size] of Object.entries(sizes)) {
  files[k] = path.join(scratch, `${k}.webm`);
  writeFileSync(files[k], readFileSync(long));
  truncateSync(files[k], size);
}

const code = await bundleModule(webDir, 'bench/smart-preview-entry.ts', path.join(scratch, 'out'), 'bench.js', { single: true });

// Precise heap figures in the web view (its default rounds them).
const app = await launch({ QTWEBENGINE_CHROMIUM_FLAGS: '--enable-precise-memory-info' });
try {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  // The bundle is injected inline, which the pages' policy would refuse.
  await page.setBypassCSP(true);
  await page.reload({ waitUntil: 'load' });
  await exposeExport(page, code, 'previewPass');
  const rounds = { small: [], big: [] };
  let id = 1;
  // Interleaved, so that a busy moment of the machine touches both rows alike.
  for (let r = 0; r < 5; r++) {
    for (const k of ['small', 'big']) rounds[k].push(await page.evaluate((i, p, s) => window.__previewPass(i, p, s), id++, files[k], sizes[k]));
  }
  const median = (list, key) => list.map((x) => x[key]).sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const row = (k) => `${median(rounds[k], 'ms').toFixed(0)} ms to a playable object URL, heap peak +${median(rounds[k], 'heapPeakMiB').toFixed(1)} MiB (median of ${rounds[k].length})`;
  console.log(`video preview through the bridge, 1 MiB (reference): ${row('small')}`);
  console.log(`video preview through the bridge, 20 MiB: ${row('big')}`);
  console.log(`ratio of the times: ${(median(rounds.big, 'ms') / median(rounds.small, 'ms')).toFixed(1)}× for 20× the bytes`);
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}
