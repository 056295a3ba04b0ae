// What every page benchmark starts and ends with: the built pages and the service double, its
// parts closed, its figures printed, a failure reported.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer } from '../tests/browser/server.mjs';
import { startService } from '../../tools/dev-service/server.mjs';

/** The built pages on loopback (built first when missing) and a fresh service double. */
export async function startBenchParts(webDir) {
  if (!existsSync(join(webDir, 'build/index.html'))) {
    const r = spawnSync('npm', ['run', 'build'], { cwd: webDir, stdio: 'inherit' });
    if (r.status !== 0) throw new Error('build failed');
  }
  const server = await startServer(join(webDir, 'build'));
  const service = await startService({ port: 0 });
  return { server, service };
}

/** Closes the browser, the pages' server, the service and the scratch folder, whatever happened. */
export async function closeBench({ browser, server, service, scratch, rm }) {
  await browser?.close().catch(() => {});
  await server?.close();
  await service?.close();
  if (scratch) rm(scratch, { recursive: true, force: true });
}

/** Runs a benchmark's main and prints its [what, value] figures. */
export function runBench(main) {
  main()
    .then((results) => {
      for (const [what, value] of results) console.log(`${what}: ${value}`);
    })
    .catch((error) => {
      console.error(error);
      process.exit(1);
    });
}

/** Debian's Chromium, headless, with a profile in the scratch folder. */
export function launchBenchBrowser(puppeteer, scratch) {
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'p'), args });
}
