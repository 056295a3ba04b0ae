// Launching the real executable under the test display and attaching to it over DevTools.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const artifacts = path.join(root, 'artifacts');
mkdirSync(artifacts, { recursive: true });

export const exe = process.env.CORVANE_EXE ?? path.join(root, 'build', 'app_host', 'corvane');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

// Starts corvane with a fresh home folder; `extraEnv` may fix the ports.
export async function launch(extraEnv = {}) {
  const httpPort = extraEnv.CORVANE_HTTP_PORT ?? String(await freePort());
  const debugPort = String(await freePort());
  const home = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-home-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    CORVANE_HTTP_PORT: httpPort,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    ...extraEnv
  };
  const started = Date.now();
  const proc = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stdout.on('data', (d) => (stderr += d));
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const app = {
    proc,
    exited,
    started,
    httpPort,
    debugPort,
    origin: `http://127.0.0.1:${httpPort}`,
    stderr: () => stderr,
    browser: null,
    async attach() {
      const url = `http://127.0.0.1:${debugPort}`;
      await waitFor('the DevTools endpoint', async () => (await fetch(`${url}/json/version`)).ok, 30000, 200);
      this.browser = await puppeteer.connect({ browserURL: url, defaultViewport: null, protocolTimeout: 120000 });
      return this.browser;
    },
    // The page of the window with this label.
    async page(label, timeoutMs = 20000) {
      return waitFor(`the page of window ${label}`, async () => {
        for (const target of this.browser.targets()) {
          if (target.type() !== 'page') continue;
          const page = await target.page();
          if (!page) continue;
          const l = await page.evaluate(() => globalThis.__CORVANE_INTERNALS__?.label ?? null).catch(() => null);
          if (l === label) {
            // A slow two-core machine takes far longer than puppeteer's 30 s for a page to settle;
            // the cases' own waits name what they wait for.
            page.setDefaultTimeout(90000);
            return page;
          }
        }
        return null;
      }, timeoutMs, 200);
    },
    async stop() {
      try {
        await this.browser?.disconnect();
      } catch {}
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      return exited;
    }
  };
  return app;
}

export function invoke(page, cmd, args) {
  return page.evaluate(
    (c, a) =>
      globalThis.__CORVANE_INTERNALS__.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error })
      ),
    cmd,
    args
  );
}

/** The X id of a client's main window (other clients' windows carry the same title). */
export const mainWindowOf = (app) =>
  Number(execFileSync('xdotool', ['search', '--pid', String(app.proc.pid), '--name', '^Corvane v1\\.0\\.2 - Final$'], { encoding: 'utf8' }).split('\n')[0]);

export function x11WindowTitles() {
  try {
    return execFileSync('wmctrl', ['-l'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map((l) => l.split(/\s+/).slice(3).join(' '));
  } catch {
    return [];
  }
}

// The web view's own confirm() opens a window of its own that blocks the page; it is answered
// through X11 like a native dialog.
export async function acceptWebConfirm() {
  const dialogs = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Javascript'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  await waitFor('the confirm window', () => dialogs().length > 0, 15000);
  // The window manager may be slow to hand it the focus: press until it is gone.
  await waitFor('the confirm answered', async () => {
    const [xid] = dialogs();
    if (!xid) return true;
    spawnSync('xdotool', ['windowactivate', '--sync', xid]);
    await sleep(200);
    spawnSync('xdotool', ['key', 'Return']);
    await sleep(300);
    return dialogs().length === 0;
  }, 15000, 0);
}
