// A bridge element in the real window with Debian's Chromium on a self-signed loopback https page:
// the browser chosen in the dialog, the marker window captured and docked over the element, kept
// there while the main window moves and minimises, Ctrl+0 from the desktop, detached, and closed on
// leaving while a window of the same site opened before stays.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { artifacts, dismissStartupVideo, invoke, launch, mainWindowOf, sleep, waitFor } from './lib.mjs';

const HOST = 'bridge.corvane.test';

/** A self-signed certificate for HOST and an https server on loopback with two pages of that site. */
export async function startSitePages(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', `/CN=${HOST}`, '-addext', `subjectAltName=DNS:${HOST}`, '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const title = req.url.startsWith('/board') ? `Доска ${HOST}` : `Заметки ${HOST}`;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>${title}</title><body style="background:#345">${title}</body>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `https://${HOST}:${server.address().port}` };
}

/**
 * A "chromium" for the host's browser search path: Debian's binary with a fresh profile for each
 * launch (so each is a process of its own), the test certificate accepted, HOST on loopback and
 * every other name unresolved, so nothing leaves the machine.
 */
export function browserWrapper(dir) {
  const bin = path.join(dir, 'bin');
  execFileSync('mkdir', ['-p', bin]);
  const flags = [
    '--ignore-certificate-errors',
    `--host-resolver-rules="MAP ${HOST} 127.0.0.1, MAP * ~NOTFOUND"`,
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-gpu',
    '--disable-dev-shm-usage',
    '--password-store=basic',
    ...(process.getuid?.() === 0 ? ['--no-sandbox', '--test-type'] : []),
  ];
  const file = path.join(bin, 'chromium');
  writeFileSync(file, `#!/bin/sh\nexec /usr/lib/chromium/chromium --user-data-dir="$(mktemp -d ${dir}/profile-XXXXXX)" ${flags.join(' ')} "$@"\n`);
  chmodSync(file, 0o755);
  return { bin, file };
}

/** Ends the browsers started through the wrapper of `dir` (their profiles live there). */
export function stopBrowsers(dir) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    let cmdline = '';
    try {
      cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (!cmdline.includes(`--user-data-dir=${dir}/profile-`)) continue;
    try {
      process.kill(Number(pid), 'SIGTERM');
    } catch {
      /* gone already */
    }
  }
}

/** The X11 geometry of a window's client area in screen pixels. */
function geometry(xid) {
  const out = execFileSync('xwininfo', ['-id', String(xid)], { encoding: 'utf8' });
  const n = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { left: n('Absolute upper-left X'), top: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

function wmState(xid) {
  const out = execFileSync('xprop', ['-id', String(xid), '_NET_WM_STATE'], { encoding: 'utf8' });
  return out.includes('=') ? out.split('=')[1].split(',').map((a) => a.trim()) : [];
}

/** The window manager's frame around a window (left, right, top, bottom), zero without one. */
function frameExtents(xid) {
  const out = spawnSync('xprop', ['-id', String(xid), '_NET_FRAME_EXTENTS'], { encoding: 'utf8' }).stdout;
  return out.includes('=') ? out.split('=')[1].split(',').map((v) => Number(v.trim())) : [0, 0, 0, 0];
}

const windowsNamed = (pattern) => spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean).map(Number);
const windowExists = (xid) => spawnSync('xwininfo', ['-id', String(xid)], { stdio: 'ignore' }).status === 0 && spawnSync('xprop', ['-id', String(xid), 'WM_STATE'], { encoding: 'utf8' }).stdout.includes('Normal');

/** "W×H @ L, T" of a panel line, as numbers. */
const parseBounds = (text) => {
  const m = /^(-?\d+)×(-?\d+) @ (-?\d+), (-?\d+)$/.exec(text);
  return m ? { width: Number(m[1]), height: Number(m[2]), left: Number(m[3]), top: Number(m[4]) } : null;
};

const panelLine = (page, label) =>
  page.evaluate((l) => [...document.querySelectorAll('.external-bridge-line')].find((e) => e.querySelector('span')?.textContent === l)?.querySelector('b')?.textContent ?? null, label);

const close = (a, b, tolerance = 2) => ['left', 'top', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) <= tolerance);

const tokenOf = async (devService, username) =>
  (await (await fetch(`${devService.url}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) })).json()).token;

/** Points the seeded bridge (id 14) at the test site; answers the step that puts it back. */
export async function pointSeededBridgeAt(devService, origin) {
  const token = await tokenOf(devService, 'owner');
  const api = (method, p, body) => fetch(devService.url + p, { method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
  const seeded = (await (await api('GET', '/api/rooms/2/elements')).json()).find((e) => e.id === 14);
  const metadata = { start_url: `${origin}/board`, allowed_domain: 'corvane.test', capture_policy: 'strict_hwnd', leave_behavior: 'close_domain_windows' };
  const res = await api('PUT', '/api/elements/14', { name: seeded.name, metadata_json: JSON.stringify(metadata) });
  if (res.status !== 200) throw new Error(`the bridge's settings: ${res.status}`);
  return () => api('PUT', '/api/elements/14', { name: seeded.name, metadata_json: seeded.metadata_json });
}

/** The chat page of a launched client, signed in as `username` by its stored session. */
export async function chatAs(app, devService, username, role = username) {
  await app.attach();
  const page = await app.page('main');
  await page.waitForSelector('h1', { timeout: 30000 });
  const token = await tokenOf(devService, username);
  await page.evaluate((t, origin, u, r) => {
    Object.entries({ token: t, username: u, role: r, server_base_url: origin, server_profile: 'custom' }).forEach(([k, v]) => localStorage.setItem(k, v));
  }, token, devService.url, username, role);
  await page.goto(`${app.origin}/chat`, { waitUntil: 'load' });
  await dismissStartupVideo(page);
  // The page's bridge lines, kept in the page (its console does not reach this side).
  await page.evaluate(() => {
    window.__bridgeLines = [];
    const log = console.log.bind(console);
    console.log = (...args) => {
      if (typeof args[0] === 'string' && args[0].startsWith('🌉 [bridge]')) window.__bridgeLines.push(args[0]);
      log(...args);
    };
  });
  return page;
}

/** The main window restored to a size of its own at 20, 20 and in front; answers its X id. */
export async function placeMainWindow(app, page) {
  const maximized = async () => (await invoke(page, 'plugin:window|is_maximized', { label: 'main' })).value;
  if (await maximized()) await invoke(page, 'plugin:window|internal_toggle_maximize', { label: 'main' });
  await waitFor('the window restored', async () => !(await maximized()), 10000);
  const xid = mainWindowOf(app);
  execFileSync('xdotool', ['windowsize', '--sync', String(xid), '1100', '760']);
  execFileSync('xdotool', ['windowmove', '--sync', String(xid), '20', '20']);
  execFileSync('xdotool', ['windowactivate', '--sync', String(xid)]);
  return xid;
}

/** Enters the seeded bridge, chooses the wrapper's browser in the dialog and waits until docked. */
export async function dockSeededBridge(page, wrapper) {
  await page.click('.room-element[data-element-id="14"]');
  await page.waitForSelector('.bridge-browser-modal', { timeout: 15000 });
  await page.waitForSelector('.bridge-browser-option[data-browser-id="chrome"]:not([disabled])', { timeout: 15000 });
  assert.equal(await page.$eval('.bridge-browser-option[data-browser-id="chrome"] .bridge-browser-path', (e) => e.textContent), wrapper.file);
  await page.click('.bridge-browser-option[data-browser-id="chrome"]');
  await page.click('.bridge-modal-save');
  await waitFor('"приклеен"', () => page.$eval('.external-bridge-status', (e) => e.textContent === 'Статус: приклеен'), 60000, 200).catch(async (e) => {
    await page.screenshot({ path: path.join(artifacts, 'e2e-bridge-capture.png') }).catch(() => {});
    throw new Error(`${e.message}; panel: ${await page.$eval('.external-bridge-card', (c) => c.textContent).catch(() => '')}`);
  });
}

export function bridgeTests(test, { devService, releaseSharedWindow }) {
  test('bridge: a detach asked while a position of the same window runs answers after it, and the window keeps its frame', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-bridge-turns-'));
    const site = await startSitePages(dir);
    const wrapper = browserWrapper(dir);
    spawn(wrapper.file, [`--app=${site.origin}/board`, '--window-size=700,500', '--window-position=300,200'], { stdio: 'ignore' });
    let app = null;
    try {
      const [xid] = await waitFor('the browser window', () => windowsNamed(`^Доска ${HOST}`).length > 0 && windowsNamed(`^Доска ${HOST}`), 60000, 250);
      await waitFor('its frame', () => frameExtents(xid).some((v) => v > 0), 15000, 200);
      app = await launch({ CORVANE_BROWSER_SEARCH_PATH: wrapper.bin });
      await app.attach();
      const page = await app.page('main');
      await page.waitForFunction(() => !!window.__CORVANE_INTERNALS__, { timeout: 30000 });
      const hwnd = `0x${xid.toString(16).toUpperCase()}`;
      // Both asked at once, the position first: the answers come in that order and the detach's
      // frame is the one that stays.
      const order = await page.evaluate(async (hwnd) => {
        const I = window.__CORVANE_INTERNALS__;
        const query = { bridgeId: 77, browserId: 'chrome', preferredHwnd: hwnd, allowBrowserFallback: false };
        const done = [];
        const position = I.invoke('position_external_bridge_window', { ...query, viewportLeft: 10, viewportTop: 10, viewportWidth: 400, viewportHeight: 300 })
          .then((a) => done.push(['position', a.applied]));
        const detach = I.invoke('set_external_bridge_detached', query).then((a) => done.push(['detach', a.applied]));
        await Promise.all([position, detach]);
        return done;
      }, hwnd);
      assert.deepEqual(order, [['position', true], ['detach', true]]);
      await sleep(1500);
      assert.ok(frameExtents(xid).some((v) => v > 0), `the window keeps its frame: ${frameExtents(xid)}`);
    } finally {
      if (app) await app.stop();
      stopBrowsers(dir);
      site.server.close();
    }
  });


  test('bridge: the seeded bridge in the real window docks a real browser window over its element, follows the window, detaches and closes on leaving', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-bridge-'));
    const site = await startSitePages(dir);
    const wrapper = browserWrapper(dir);
    const restore = await pointSeededBridgeAt(devService, site.origin);

    // A window of the same site that the bridge did not open.
    const before = spawn(wrapper.file, [`--app=${site.origin}/notes`, '--window-size=700,500', '--window-position=900,500'], { stdio: 'ignore' });
    let app = null;
    try {
      const [beforeXid] = await waitFor('the window opened before', () => windowsNamed(`^Заметки ${HOST}`).length > 0 && windowsNamed(`^Заметки ${HOST}`), 60000, 250);
      // Ctrl+0 is grabbed by one client of the desktop at a time.
      await releaseSharedWindow();
      app = await launch({ CORVANE_BROWSER_SEARCH_PATH: wrapper.bin });
      const page = await chatAs(app, devService, 'member');
      const lines = () => page.evaluate(() => window.__bridgeLines);
      const mainXid = await placeMainWindow(app, page);
      await dockSeededBridge(page, wrapper);
      // Docked: the frame of the captured window is the anchor rectangle in screen pixels.
      const captured = Number.parseInt(await waitFor('the captured handle', async () => (await panelLine(page, 'Captured HWND: ')) !== '—' && panelLine(page, 'Captured HWND: '), 10000), 16);
      assert.notEqual(captured, beforeXid);
      const docked = async () => {
        const anchor = parseBounds(await panelLine(page, 'Anchor rect: '));
        const origin = geometry(mainXid);
        const want = { left: origin.left + anchor.left, top: origin.top + anchor.top, width: anchor.width, height: anchor.height };
        return { want, got: geometry(captured), anchor };
      };
      await waitFor('the window on the anchors', async () => {
        const { want, got } = await docked();
        return close(want, got);
      }, 15000, 200).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await docked())}`);
      });
      assert.deepEqual(frameExtents(captured), [0, 0, 0, 0], 'docked without a frame');
      // The new browser window took the focus; with the main window in front again it is kept above.
      execFileSync('xdotool', ['windowactivate', '--sync', String(mainXid)]);
      await waitFor('kept above the focused main window', () => wmState(captured).includes('_NET_WM_STATE_ABOVE'), 15000, 200);

      // The main window moves: the bridge window follows.
      const start = geometry(captured);
      const movedAt = Date.now();
      execFileSync('xdotool', ['windowmove', '--sync', String(mainXid), '140', '90']);
      await waitFor('the window following the move', async () => {
        const { want, got } = await docked();
        return got.left !== start.left && close(want, got);
      }, 15000, 100).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await docked())}`);
      });
      console.log(`  (the bridge window followed the move after ${Date.now() - movedAt} ms)`);

      // Minimised, the main window asks for no keep-above.
      execFileSync('xdotool', ['windowminimize', '--sync', String(mainXid)]);
      await waitFor('no keep-above while minimised', () => !wmState(captured).includes('_NET_WM_STATE_ABOVE'), 15000, 200);
      execFileSync('xdotool', ['windowactivate', '--sync', String(mainXid)]);
      await waitFor('the main window back', async () => !(await invoke(page, 'plugin:window|is_minimized', { label: 'main' })).value, 15000);

      // Ctrl+0 anywhere on the desktop inspects the window.
      await waitFor('the hotkey', () => app.stderr().includes('\u{1F309} [bridge-hotkey] Ctrl+0 registration active\n'), 15000).catch((e) => {
        throw new Error(`${e.message}; host: ${app.stderr().split('\n').filter((l) => l.includes('bridge-hotkey')).join(' | ') || 'no hotkey line'}`);
      });
      execFileSync('xdotool', ['windowactivate', '--sync', String(beforeXid)]);
      execFileSync('xdotool', ['key', 'ctrl+0']);
      await waitFor('the global-hotkey probe', async () => (await lines()).some((l) => l.includes('manual probe requested (global-hotkey): bridge=#14')), 15000, 200).catch(async (e) => {
        throw new Error(`${e.message}; lines: ${(await lines()).slice(-5).join(' | ')}; host: ${app.stderr().split('\n').filter((l) => l.includes('bridge-hotkey')).join(' | ')}`);
      });

      // "Отклеить" gives the window its frame back and stops the docking.
      await page.click('.external-bridge-detach');
      await waitFor('"отклеен"', () => page.$eval('.external-bridge-status', (e) => e.textContent === 'Статус: отклеен'), 15000, 200).catch(async (e) => {
        const status = await page.$eval('.external-bridge-status', (el) => el.textContent).catch(() => 'no status');
        throw new Error(`${e.message}; ${status}; lines: ${(await lines()).slice(-8).join(' | ')}`);
      });
      await waitFor('the frame back', () => frameExtents(captured).some((v) => v > 0), 15000, 200);

      // Leaving closes the bridge's window; the window of the same site opened before stays.
      await page.click('.room-element[data-element-id="2"]');
      await waitFor('the bridge window closed', () => !windowExists(captured), 20000, 200);
      assert.ok(windowExists(beforeXid), 'the window opened before stays');
      await page.screenshot({ path: path.join(artifacts, 'e2e-bridge-left.png') }).catch(() => {});
    } finally {
      if (app) await app.stop();
      stopBrowsers(dir);
      site.server.close();
      await restore();
    }
  });
}
