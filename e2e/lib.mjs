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

// A port for a client to listen on later. Taken below the kernel's range for ports handed out on
// request (32768 and up): a port found free there could be handed to any other program's
// listener or connection before the client binds it (the browser layer runs beside, with its
// servers), and the client's DevTools address then answered with another server's page.
// A port handed out once is not handed out again by this process: a client's HTTP and DevTools
// ports are both found free before it binds either, so the same draw could name both.
const FIXED_PORTS = { from: 20000, to: 32000 };
const handedOut = new Set();
export async function freePort() {
  for (;;) {
    const port = FIXED_PORTS.from + Math.floor(Math.random() * (FIXED_PORTS.to - FIXED_PORTS.from));
    if (handedOut.has(port)) continue;
    const free = await new Promise((resolve) => {
      const srv = net.createServer();
      srv.once('error', () => resolve(false));
      srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
    });
    if (free) {
      handedOut.add(port);
      return port;
    }
  }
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

// Clients still running when this run ends are ended with it: one left behind holds the desktop's
// Ctrl+0, its windows and its keep-awake request, and every window case of a rerun would meet them.
const running = new Set();
process.on('exit', () => {
  for (const proc of running) {
    try {
      proc.kill('SIGKILL');
    } catch {}
  }
});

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
  running.add(proc);
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
    running.delete(proc);
    resolve({ code, signal });
  }));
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
      try {
        await waitFor('the DevTools endpoint', async () => (await fetch(`${url}/json/version`)).ok, 30000, 200);
        this.browser = await puppeteer.connect({ browserURL: url, defaultViewport: null, protocolTimeout: 120000 });
      } catch (error) {
        // A client the case cannot drive is ended here, not left to the cases after it.
        await this.stop();
        throw error;
      }
      return this.browser;
    },
    // The page of the window with this label.
    async page(label, timeoutMs = 20000) {
      // What the last look found, for the message when the window does not come.
      let seen = [];
      return waitFor(`the page of window ${label}`, async () => {
        seen = [];
        for (const target of this.browser.targets()) {
          if (target.type() !== 'page') continue;
          const page = await target.page();
          if (!page) continue;
          const l = await page.evaluate(() => globalThis.__CORVANE_INTERNALS__?.label ?? null).catch(() => null);
          seen.push(`${l ?? '(no label)'} at ${target.url()}`);
          if (l === label) {
            // A slow two-core machine takes far longer than puppeteer's 30 s for a page to settle;
            // the cases' own waits name what they wait for.
            page.setDefaultTimeout(90000);
            return page;
          }
        }
        return null;
      }, timeoutMs, 200).catch((error) => {
        throw new Error(`${error.message}; pages: ${seen.join(', ') || 'none'}; X windows: ${x11WindowTitles().join(', ')}`);
      });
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

/**
 * The X id of a client's main window (other clients' windows carry the same title): both the
 * process and the title, as xdotool's search otherwise takes windows matching either.
 */
export const mainWindowOf = (app) =>
  Number(execFileSync('xdotool', ['search', '--all', '--pid', String(app.proc.pid), '--name', '^Corvane v1\\.0\\.2 - Final$'], { encoding: 'utf8' }).split('\n')[0]);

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

// A page's own question or notice is the host's dialog titled with the product's name; it is
// answered (its first button) through X11.
export async function acceptHostDialog() {
  const dialogs = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Corvane$'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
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

/** The X id of the visible window titled exactly `title`, or null. */
export const visibleWindow = (title) => spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).stdout?.split('\n').filter(Boolean)[0] ?? null;

/**
 * Types `file` into the name field of the real file dialog titled `title`, which the page opens
 * a moment after `start` runs in it, and presses Enter; three attempts, a picture of the screen
 * named `shot`-N after each one that left the dialog open.
 */
export async function typeInFileDialog(page, title, start, file, shot) {
  // While the modal dialog is open the host answers no DevTools call: the click is queued.
  await page.evaluate(start);
  for (let attempt = 0; attempt < 3; attempt++) {
    const xid = await waitFor(`the "${title}" dialog`, () => visibleWindow(title), 20000, 200);
    await sleep(1000);
    // A window manager that has only just started may not take the activation yet: focus is enough.
    for (const step of [['windowactivate', '--sync', xid], ['windowfocus', '--sync', xid]]) spawnSync('xdotool', step, { stdio: 'ignore' });
    await sleep(300);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '15', file]);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return']);
    try {
      await waitFor('the dialog closed', () => visibleWindow(title) === null, 5000, 200);
      return;
    } catch {
      // The name went elsewhere; the dialog is still open, type it again.
      spawnSync('import', ['-window', 'root', path.join(artifacts, `${shot}-${attempt}.png`)]);
    }
  }
  throw new Error(`the "${title}" dialog did not take the path`);
}

/**
 * Clicks away the start-up video a sign-in arms. The chat page shows it once its start has reached
 * it, after several calls into the host (seconds on a loaded machine), and connects its socket
 * after: once the page is online the video has shown if it will, so a look before that could find
 * no video yet, and the video then came over the next click.
 */
export async function dismissStartupVideo(page, timeoutMs = 30000) {
  await page.waitForSelector('.server-status-indicator.online', { timeout: timeoutMs });
  if (await page.$('.startup-overlay')) await page.click('.startup-overlay').catch(() => {});
  await waitFor('the start-up video gone', async () => !(await page.$('.startup-overlay')), 15000);
}

/** The sign-in form of the real window, against the dev-service, until the chat page is there. */
export async function signInThroughForm(page, username, password) {
  await page.waitForSelector('[data-panel="form"]', { timeout: 30000 });
  await waitFor('the service found', () => page.$eval('.status', (e) => e.dataset.state === 'ok'), 20000);
  await page.type('input[name="username"]', username);
  await page.type('input[name="password"]', password);
  // What the page reported on its way to the chat, for a wait that runs out.
  const reported = [];
  const onConsole = (m) => m.type() === 'error' && reported.push(m.text());
  const onError = (e) => reported.push(String(e?.stack ?? e?.message ?? e));
  page.on('console', onConsole);
  page.on('pageerror', onError);
  await page.click('button[type="submit"]');
  // The address changes once the route's modules are in, and the page is drawn in that same task:
  // one wait for both. Each look into the window queues behind the chat's start-up work, which on
  // a loaded machine takes seconds, so a second wait with a budget of its own ran out after a
  // page that had long been there.
  await waitFor('the chat page', () => page.evaluate(() => location.pathname === '/chat' && !!document.querySelector('[data-testid="chat-page"]')), 50000).catch(async (e) => {
    // Where the window stood, for a run that cannot be repeated.
    const seen = await page
      .evaluate(() => `at ${location.pathname}; the page says: ${document.body.innerText.replace(/\s+/g, ' ').slice(0, 400)}`)
      .catch((err) => `the window did not answer: ${err.message}`);
    throw new Error(`${e.message} (${seen}; its errors: ${reported.slice(0, 5).join(' | ').slice(0, 1200) || 'none'})`);
  }).finally(() => {
    page.off('console', onConsole);
    page.off('pageerror', onError);
  });
}

// The window manager's state atoms of an X window.
export function wmState(xid) {
  const out = execFileSync('xprop', ['-id', String(xid), '_NET_WM_STATE'], { encoding: 'utf8' });
  return out.includes('=') ? out.split('=')[1].split(',').map((a) => a.trim()) : [];
}

/** Answers the native question or notice titled `title` with `key` through X11, until it is gone. */
export async function answerNative(title, key = 'Return') {
  const windows = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  await waitFor(`the "${title}" dialog`, () => windows().length > 0, 15000);
  await waitFor(`the "${title}" dialog answered`, async () => {
    const [xid] = windows();
    if (!xid) return true;
    spawnSync('xdotool', ['windowactivate', '--sync', xid]);
    await sleep(200);
    spawnSync('xdotool', ['key', key]);
    await sleep(300);
    return windows().length === 0;
  }, 15000, 0);
}
