// End-to-end tests of the real executable: scripts/test.sh runs this under Xvfb with openbox.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { acceptHostDialog, artifacts, dismissStartupVideo, exe, freePort, invoke, launch, root, signInThroughForm, sleep, waitFor, x11WindowTitles } from './lib.mjs';

// A stand-in for the system's default program: records what the opener hands it.
const stubDir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-open-'));
const opened = path.join(stubDir, 'opened.txt');
writeFileSync(opened, '');
for (const name of ['xdg-open', 'stub-browser']) {
  writeFileSync(path.join(stubDir, name), `#!/bin/sh\necho "$1" >> ${opened}\n`);
  chmodSync(path.join(stubDir, name), 0o755);
}
const stubEnv = { PATH: `${stubDir}:${process.env.PATH}`, BROWSER: path.join(stubDir, 'stub-browser'), DEFAULT_BROWSER: path.join(stubDir, 'stub-browser') };
const openedUrls = () => readFileSync(opened, 'utf8').split('\n').filter(Boolean);
import { startService } from '../tools/dev-service/server.mjs';
import { startSpellService } from '../tools/dev-service/spell/server.mjs';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../web/tests/browser/harness.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { openChat } from '../web/tests/browser/chat.test.mjs';
import { chatPagePoints, colourMisses, decodePng, glowIsGreen } from '../web/tests/browser/pngPixels.mjs';
import { registerDmTests } from './dm.mjs';
import { registerCommunityTests } from './community.mjs';
import { registerNoticeTests } from './notices.mjs';
import { registerSessionTests } from './session.mjs';
import { hostDialogTests } from './hostDialogs.mjs';
import { transferTests } from './transfer.mjs';
import { adminTests } from './admin.mjs';
import { soundsTests } from './sounds.mjs';
import { looksTests } from './looks.mjs';
import { bridgeTests } from './bridge.mjs';
import { voiceTests } from './voice.mjs';

if (!process.env.DISPLAY) {
  console.log('e2e: skipped, no X display (run through scripts/test.sh or xvfb-run)');
  process.exit(0);
}
if (!existsSync(exe)) {
  console.error(`e2e: ${exe} is missing; build first (scripts/build.sh)`);
  process.exit(1);
}

// Every launch talks to a local service double, never to the service's real domains.
const devService = await startService({ port: 0 });
process.env.CORVANE_SERVICE_ORIGIN = devService.url;
// ... and to a local spell-check double.
const spellService = await startSpellService({ port: 0 });
process.env.CORVANE_SPELLCHECK_ORIGIN = spellService.url;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let app;
let main;

test('the main window opens with its title and "/" renders from the embedded table', async () => {
  app = await launch(stubEnv);
  await app.attach();
  main = await app.page('main');
  await waitFor('the X11 window "Corvane v1.0.2 - Final"', () => x11WindowTitles().includes('Corvane v1.0.2 - Final'));
  assert.equal(new URL(main.url()).origin, app.origin);
  assert.equal(new URL(main.url()).pathname, '/');
  await main.waitForSelector('h1', { timeout: 20000 });
  // The display's OpenGL is Mesa's software rasterizer: the window composes in software.
  assert.match(app.stderr(), /software OpenGL: the windows compose in software\n/);
  assert.equal(await main.title(), 'Корвейн');
  assert.deepEqual(await invoke(main, 'plugin:window|is_maximized', { label: 'main' }), { ok: true, value: true });
  assert.deepEqual(await invoke(main, 'plugin:window|title', {}), { ok: true, value: 'Corvane v1.0.2 - Final' });
  await main.screenshot({ path: path.join(artifacts, 'e2e-main.png') }).catch((e) => console.log(`  (no screenshot: ${e.message})`));
});

test('the page has exactly one shell global and greet answers', async () => {
  const keys = await main.evaluate(() => Object.getOwnPropertyNames(window).filter((k) => k.includes('CORVANE')));
  assert.deepEqual(keys, ['__CORVANE_INTERNALS__']);
  const r = await invoke(main, 'greet', { name: 'Тест' });
  assert.deepEqual(r, { ok: true, value: 'Hello, Тест! This greeting comes from the Corvane native host.' });
  const missing = await invoke(main, 'greet', {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /^invalid args `name` for command `greet`: /);
});

test('large answers arrive whole and in call order, bytes as lists of numbers', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-bytes-'));
  const big = Buffer.alloc(300000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 31) & 255;
  writeFileSync(path.join(dir, 'big.bin'), big);
  writeFileSync(path.join(dir, 'small.bin'), Buffer.from([0, 1, 255]));
  const got = await main.evaluate(async (dir) => {
    const inv = window.__CORVANE_INTERNALS__.invoke;
    const order = [];
    const name = 'я'.repeat(100000);
    // Its channel parts end inside characters of one to four bytes; the last answer is past
    // the channel's size and comes as a body.
    const mixed = 'a😀я'.repeat(60000);
    const huge = 'я'.repeat(2200000);
    const greeting = (n) => `Hello, ${n}! This greeting comes from the Corvane native host.`;
    const calls = [
      inv('greet', { name }).then((v) => (order.push('large'), v)),
      inv('greet', { name: 'x' }).then((v) => (order.push('small'), v)),
      inv('read_local_file_bytes_for_transfer', { path: dir + '/big.bin' }),
      inv('read_local_file_bytes_for_transfer', { path: dir + '/small.bin' }),
      inv('read_local_file_bytes_for_transfer', { path: dir + '/missing.bin' }).catch((e) => ({ error: e }))
    ];
    const [large, small, bigBytes, smallBytes, missing] = await Promise.all(calls);
    const [mixedAnswer, hugeAnswer] = await Promise.all([inv('greet', { name: mixed }), inv('greet', { name: huge })]);
    return {
      order,
      large: large === greeting(name),
      mixed: mixedAnswer === greeting(mixed),
      huge: hugeAnswer === greeting(huge),
      small,
      bigIsArray: Array.isArray(bigBytes),
      bigBytes: bigBytes.join(','),
      smallBytes,
      missing
    };
  }, dir);
  assert.deepEqual(got.order, ['large', 'small']);
  assert.equal(got.large, true);
  assert.equal(got.mixed, true);
  assert.equal(got.huge, true);
  assert.equal(got.small, 'Hello, x! This greeting comes from the Corvane native host.');
  assert.equal(got.bigIsArray, true);
  assert.equal(got.bigBytes, [...big].join(','));
  assert.deepEqual(got.smallBytes, [0, 1, 255]);
  assert.equal(typeof got.missing.error, 'string');
});

test('a bytes call answers a Uint8Array by either path, with the errors of invoke', async () => {
  // In the application's local folder: the file-system commands reach it, and the host's own.
  const dir = await main.evaluate(() => window.__CORVANE_INTERNALS__.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' }));
  mkdirSync(dir, { recursive: true });
  const big = Buffer.alloc(300000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 31) & 255;
  writeFileSync(path.join(dir, 'big.bin'), big);
  writeFileSync(path.join(dir, 'small.bin'), Buffer.from([0, 1, 255]));
  const got = await main.evaluate(async (dir) => {
    const { invoke, invokeBytes } = window.__CORVANE_INTERNALS__;
    const caught = (p) => p.catch((e) => ({ error: e }));
    const kind = (v) => Object.prototype.toString.call(v);
    const pattern = (v) => v.length === 300000 && Array.prototype.every.call(v, (b, i) => b === ((i * 31) & 255));
    const out = {};
    // The host's command and the shell's: the large answer is a body the page fetches, the small
    // one comes over the channel; invoke still answers lists of numbers.
    for (const cmd of ['read_local_file_bytes_for_transfer', 'plugin:fs|read_file']) {
      const read = (name, call = invokeBytes) => call(cmd, { path: dir + '/' + name });
      const [big, small, bigList, smallList, missing, missingAsList] = await Promise.all([
        read('big.bin'),
        read('small.bin'),
        read('big.bin', invoke),
        read('small.bin', invoke),
        caught(read('missing.bin')),
        caught(read('missing.bin', invoke))
      ]);
      out[cmd] = {
        kinds: [kind(big), kind(small), kind(bigList), kind(smallList)],
        same: pattern(big) && pattern(bigList),
        small: [Array.from(small), smallList],
        missing,
        missingAsList
      };
    }
    out.notBytes = await caught(invokeBytes('greet', { name: 'x' }));
    return out;
  }, dir);
  for (const cmd of ['read_local_file_bytes_for_transfer', 'plugin:fs|read_file']) {
    const r = got[cmd];
    assert.deepEqual(r.kinds, ['[object Uint8Array]', '[object Uint8Array]', '[object Array]', '[object Array]'], cmd);
    assert.equal(r.same, true, cmd);
    assert.deepEqual(r.small, [[0, 1, 255], [0, 1, 255]], cmd);
    assert.equal(typeof r.missing.error, 'string', cmd);
    assert.equal(r.missing.error, r.missingAsList.error, cmd);
  }
  assert.equal(got.notBytes.error, 'command greet: the answer is not bytes');
});

test('large byte arguments reach the host whole and in call order, as Uint8Arrays or lists of numbers', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-args-'));
  const got = await main.evaluate(async (dir) => {
    const inv = window.__CORVANE_INTERNALS__.invoke;
    const u8 = new Uint8Array(300000).map((_, i) => (i * 31) & 255);
    const save = (fileName, bytes) => inv('save_file_bytes_to_transfer_dir', { dirPath: dir, fileName, bytes });
    const [fromU8, fromList, small, bad] = await Promise.all([
      save('u8.bin', u8),
      save('list.bin', Array.from(u8)),
      save('small.bin', new Uint8Array([0, 1, 255])),
      // Not all bytes: sent in the call as it is, and refused there.
      save('bad.bin', [...new Array(70000).fill(1), 256]).catch((e) => ({ error: e })),
    ]);
    // The order calls reach the host in, seen through calls it answers on its UI thread in turn
    // (the bytes are no picture, so each decode is refused once its bytes have arrived).
    const order = [];
    const seen = (tag, p) => p.then(() => order.push(tag), () => order.push(tag));
    const decode = (bytes) => inv('plugin:image|from_bytes', { bytes });
    await Promise.all([seen('u8', decode(u8)), seen('greet', inv('greet', { name: 'x' })), seen('list', decode(Array.from(u8)))]);
    return { order, fromU8, fromList, small, bad };
  }, dir);
  assert.deepEqual(got.order, ['u8', 'greet', 'list']);
  const want = Buffer.from(Array.from({ length: 300000 }, (_, i) => (i * 31) & 255));
  assert.ok(readFileSync(got.fromU8).equals(want));
  assert.ok(readFileSync(got.fromList).equals(want));
  assert.deepEqual([...readFileSync(got.small)], [0, 1, 255]);
  assert.match(String(got.bad.error), /bytes/);
  assert.ok(!existsSync(path.join(dir, 'bad.bin')));
  // Bytes posted without a live window's token are not taken.
  const origin = new URL(main.url()).origin;
  for (const headers of [{}, { 'X-Corvane-Token': 'not-a-window' }]) {
    const r = await fetch(`${origin}/__cv/upload`, { method: 'POST', headers, body: new Uint8Array(10) });
    assert.equal(r.status, 403);
  }
});

// Collects the native events of one name that reach a page.
async function collect(page, event) {
  await page.evaluate(async (name) => {
    window.__native = window.__native ?? {};
    window.__native[name] = [];
    window.__CORVANE_INTERNALS__.addEventSink((e, payload) => {
      if (e === name) window.__native[name].push(payload);
    });
    await window.__CORVANE_INTERNALS__.invoke('plugin:event|listen', { event: name });
  }, event);
  return async (n) => {
    await waitFor(`${n} "${event}" events`, () => page.evaluate(([name, k]) => window.__native[name].length >= k, [event, n]));
    await sleep(200);
    return page.evaluate((name) => window.__native[name].splice(0), event);
  };
}

test('a middle click reaches the page as the voice-input mouse shortcut', async () => {
  const events = await collect(main, 'corvane://voice-input-mouse-shortcut');
  await waitFor('the mouse hook', () => app.stderr().includes('[voice-input-mode] mouse hook active for middle/back/forward buttons\n'));
  execFileSync('xdotool', ['search', '--name', '^Corvane v1.0.2 - Final$', 'mousemove', '--window', '%1', '300', '300']);
  execFileSync('xdotool', ['keydown', 'ctrl', 'sleep', '0.2', 'click', '2', 'sleep', '0.2', 'keyup', 'ctrl']);
  const got = (await events(2)).map(({ triggeredAt, ...rest }) => {
    assert.ok(Number.isInteger(triggeredAt) && Math.abs(Date.now() - triggeredAt) < 60000, `triggeredAt ${triggeredAt}`);
    return rest;
  });
  const base = { shortcut: 'CommandOrControl+MouseMiddle', button: 'MouseMiddle', ctrl: true, alt: false, shift: false };
  // Member order as well as values: the payload is compared as JSON text.
  const order = ({ shortcut, button, state, ctrl, alt, shift }) => ({ shortcut, button, state, ctrl, alt, shift });
  assert.equal(JSON.stringify(got), JSON.stringify([order({ ...base, state: 'Pressed' }), order({ ...base, state: 'Released' })]));
});

test('Ctrl+0 reaches the page with the snapshot of the window in front', async () => {
  const events = await collect(main, 'corvane://bridge-hotkey-ctrl0');
  await waitFor('the hotkey', () => app.stderr().includes('\u{1F309} [bridge-hotkey] Ctrl+0 registration active\n'));
  const xid = Number(execFileSync('xdotool', ['search', '--name', '^Corvane v1.0.2 - Final$'], { encoding: 'utf8' }).split('\n')[0]);
  execFileSync('xdotool', ['windowactivate', '--sync', String(xid)]);
  execFileSync('xdotool', ['key', 'ctrl+0']);
  const [e] = await events(1);
  assert.deepEqual(Object.keys(e), ['triggeredAt', 'hwnd', 'processId', 'processExecutable', 'title', 'className', 'bounds']);
  assert.equal(e.hwnd, `0x${xid.toString(16).toUpperCase()}`);
  assert.equal(e.processId, app.proc.pid);
  assert.equal(e.processExecutable, 'corvane');
  assert.equal(e.title, 'Corvane v1.0.2 - Final');
  assert.ok(e.bounds && e.bounds.width > 0 && e.bounds.height > 0, JSON.stringify(e.bounds));
  assert.match(app.stderr(), new RegExp(`\u{1F309} \\[bridge-hotkey\\] Ctrl\\+0 fired: hwnd=${e.hwnd}, pid=${app.proc.pid}, exe=corvane, title=Corvane v1\\.0\\.2 - Final, `, 'u'));
});

// The window manager's state atoms of an X window.
function wmState(xid) {
  const out = execFileSync('xprop', ['-id', String(xid), '_NET_WM_STATE'], { encoding: 'utf8' });
  return out.includes('=') ? out.split('=')[1].split(',').map((a) => a.trim()) : [];
}
const xidOf = (title) => Number(execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).split('\n')[0]);

test('always-on-top is set and cleared on every open window, read back from the window manager', async () => {
  const r = await invoke(main, 'plugin:webview|create_webview_window', {
    options: { label: 'guild-games-window', url: '/guild-games', title: 'Игры гильдии', width: 700, height: 500 }
  });
  assert.equal(r.ok, true, r.error);
  await waitFor('the second X window', () => x11WindowTitles().includes('Игры гильдии'));
  const windows = [xidOf('Corvane v1.0.2 - Final'), xidOf('Игры гильдии')];
  try {
    assert.deepEqual(await invoke(main, 'set_windows_always_on_top', { enabled: true }), { ok: true, value: null });
    await waitFor('both windows above', () => windows.every((w) => wmState(w).includes('_NET_WM_STATE_ABOVE')));
    assert.deepEqual(await invoke(main, 'set_windows_always_on_top', { enabled: false }), { ok: true, value: null });
    await waitFor('neither window above', () => windows.every((w) => !wmState(w).includes('_NET_WM_STATE_ABOVE')));
    const missing = await invoke(main, 'set_windows_always_on_top', {});
    assert.equal(missing.error, 'invalid args `enabled` for command `set_windows_always_on_top`: command set_windows_always_on_top missing required key enabled');
  } finally {
    await invoke(main, 'plugin:window|close', { label: 'guild-games-window' });
    await waitFor('the second window closed', () => !x11WindowTitles().includes('Игры гильдии'));
  }
});

test('the keep-awake request is held only while a window is in view', async () => {
  const service = spawn(path.join(root, 'build', 'platform', 'fake_screensaver_service'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  service.stdout.on('data', (d) => (out += d));
  try {
    await waitFor('the screensaver stand-in', () => out.startsWith('ready\n'));
    assert.deepEqual(await invoke(main, 'set_windows_idle_power_behavior', { behavior: 'display_required' }), { ok: true, value: null });
    await waitFor('the inhibit', () => out.includes('Inhibit Corvane|Corvane keeps visible windows awake -> 1\n'));
    execFileSync('xdotool', ['windowminimize', '--sync', String(xidOf('Corvane v1.0.2 - Final'))]);
    await waitFor('the release once the only window is minimised', () => out.includes('UnInhibit 1\n'));
    execFileSync('xdotool', ['windowactivate', '--sync', String(xidOf('Corvane v1.0.2 - Final'))]);
    await waitFor('a new inhibit once it is back', () => out.includes('-> 2\n'));
    assert.deepEqual(await invoke(main, 'set_windows_idle_power_behavior', { behavior: 'disabled' }), { ok: true, value: null });
    await waitFor('the release', () => out.includes('UnInhibit 2\n'));
  } finally {
    service.kill('SIGTERM');
  }
  // Without the service the command answers the bus's own reason.
  await sleep(300);
  const r = await invoke(main, 'set_windows_idle_power_behavior', { behavior: 'display_required' });
  assert.equal(r.ok, false);
  assert.match(r.error, /^Не удалось включить Windows power request Display: .*org\.freedesktop\.ScreenSaver/);
  await invoke(main, 'set_windows_idle_power_behavior', { behavior: 'disabled' });
});

test('unknown and refused commands fail without running anything', async () => {
  assert.deepEqual(await invoke(main, 'Greet', { name: 'x' }), { ok: false, error: 'command Greet not found' });
  for (const cmd of ['set_size', 'minimize']) {
    const r = await invoke(main, `plugin:window|${cmd}`, { label: 'main', value: { Physical: { width: 10, height: 10 } } });
    assert.deepEqual(r, { ok: false, error: `window.${cmd} not allowed on window "main"` });
  }
  assert.equal((await invoke(main, 'plugin:window|is_minimized', { label: 'main' })).value, false);
  assert.deepEqual(await invoke(main, 'plugin:fs|size', { path: '/tmp' }), {
    ok: false,
    error: 'fs.size not allowed on window "main"'
  });
  assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: '1.0.2' });
});

test('an inline script that is not in the hash list does not run', async () => {
  const ran = await main.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__cvInlineRan = true;';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 200));
    return window.__cvInlineRan === true;
  });
  assert.equal(ran, false);
  const csp = await main.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
  assert.match(csp, /script-src 'self' 'unsafe-inline' 'unsafe-eval' https:\/\/vk\.com https:\/\/\*\.vk\.com 'sha256-/);
});

test('the opener takes new-window and modified clicks on web, mail and phone links', async () => {
  const before = main.url();
  await main.evaluate(() => {
    const add = (id, href, target) => {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.cssText = 'display:block;padding:4px;font-size:20px';
      document.body.prepend(a);
    };
    add('blank-https', 'https://example.org/blank', '_blank');
    add('ctrl-http', 'http://example.org/ctrl');
    add('blank-ftp', 'ftp://example.org/file', '_blank');
    add('blank-alt', 'https://example.org/alt', '_blank');
    add('mail', 'mailto:someone@example.org', '_blank');
    add('cancelled', 'https://example.org/cancelled', '_blank');
    document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());
  });
  await main.click('#blank-https');
  await main.keyboard.down('Control');
  await main.click('#ctrl-http');
  await main.keyboard.up('Control');
  await main.click('#blank-ftp');
  await main.keyboard.down('Alt');
  await main.click('#blank-alt');
  await main.keyboard.up('Alt');
  await main.click('#mail');
  await main.click('#cancelled');
  await waitFor('three opened addresses', () => openedUrls().length >= 3);
  await sleep(500);
  assert.deepEqual(openedUrls(), ['https://example.org/blank', 'http://example.org/ctrl', 'mailto:someone@example.org']);
  assert.equal(main.url(), before);
  assert.deepEqual(await invoke(main, 'plugin:opener|open_url', { url: 'ms-settings:display' }), {
    ok: false,
    error: 'Not allowed to open url ms-settings:display'
  });
  assert.equal((await invoke(main, 'plugin:opener|open_path', { path: '/etc/hostname' })).ok, false);
  await main.evaluate(() => document.querySelectorAll('a[id]').forEach((a) => a.remove()));
});

test('a global shortcut registered by the page reports presses of the real X11 keys', async () => {
  const keys = await collect(main, 'corvane-internal://global-shortcut');
  assert.deepEqual(await invoke(main, 'plugin:global-shortcut|register', { shortcuts: ['Ctrl+Shift+F11'] }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+F11' }), { ok: true, value: true });
  assert.equal((await invoke(main, 'plugin:global-shortcut|register', { shortcuts: ['Ctrl+Shift+F11'] })).ok, false);
  execFileSync('xdotool', ['key', 'ctrl+shift+F11']);
  assert.deepEqual(await keys(2), [
    { shortcut: 'Ctrl+Shift+F11', state: 'Pressed' },
    { shortcut: 'Ctrl+Shift+F11', state: 'Released' }
  ]);
  await invoke(main, 'plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+Shift+F11'] });
  assert.deepEqual(await invoke(main, 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Shift+F11' }), { ok: true, value: false });
});

test('a page opens, reads and closes a file by handle and hears a watched file change', async () => {
  const dir = (await invoke(main, 'plugin:path|resolve_directory', { directory: 'AppLocalData' })).value;
  const file = path.join(dir, 'e2e-handle.txt');
  assert.deepEqual(await invoke(main, 'plugin:fs|mkdir', { path: dir, options: { recursive: true } }), { ok: true, value: null });
  await invoke(main, 'plugin:fs|write_text_file', { path: file, data: 'abcdef' });
  const rid = (await invoke(main, 'plugin:fs|open', { path: file, options: { read: true } })).value;
  assert.equal(typeof rid, 'number');
  assert.deepEqual(await invoke(main, 'plugin:fs|seek', { rid, offset: 2, whence: 0 }), { ok: true, value: 2 });
  assert.deepEqual(await invoke(main, 'plugin:fs|read', { rid, len: 3 }), { ok: true, value: [99, 100, 101] });
  assert.equal((await invoke(main, 'plugin:fs|fstat', { rid })).value.size, 6);
  // A route change inside the page keeps its handles; only a new document drops them.
  await main.evaluate(() => { const at = location.href; history.pushState({}, '', '/e2e-route'); history.replaceState({}, '', at); });
  assert.deepEqual(await invoke(main, 'plugin:fs|read', { rid, len: 1 }), { ok: true, value: [102] });
  assert.deepEqual(await invoke(main, 'plugin:resources|close', { rid }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:fs|read', { rid, len: 1 }), { ok: false, error: `resource id ${rid} is invalid` });
  assert.equal((await invoke(main, 'plugin:fs|open', { path: '/etc/hostname' })).ok, false);

  await main.evaluate(() => {
    window.__watched = [];
    window.__CORVANE_INTERNALS__.addEventSink((event, payload) => {
      if (event === 'corvane-internal://fs-watch') window.__watched.push(payload);
    });
  });
  const watch = (await invoke(main, 'plugin:fs|watch', { paths: [file], options: {} })).value;
  writeFileSync(file, 'changed from outside');
  await waitFor('the watch event', () => main.evaluate(() => window.__watched.length > 0));
  assert.deepEqual(await main.evaluate(() => window.__watched[0]), { rid: watch, type: 'modify', paths: [file] });
  assert.deepEqual(await invoke(main, 'plugin:fs|unwatch', { rid: watch }), { ok: true, value: null });
});

test('a reloaded page starts without the handles of the document before it', async () => {
  const r = await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'guild-games-window', url: '/', width: 400, height: 300 } });
  assert.equal(r.ok, true);
  let games = await app.page('guild-games-window');
  const dir = (await invoke(games, 'plugin:path|resolve_directory', { directory: 'AppLocalData' })).value;
  const file = path.join(dir, 'e2e-reload.txt');
  assert.deepEqual(await invoke(main, 'plugin:fs|mkdir', { path: dir, options: { recursive: true } }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:fs|write_text_file', { path: file, data: 'x' }), { ok: true, value: null });
  const rid = (await invoke(games, 'plugin:fs|open', { path: file })).value;
  assert.equal(typeof rid, 'number');
  await games.reload();
  games = await app.page('guild-games-window');
  assert.deepEqual(await invoke(games, 'plugin:fs|read', { rid, len: 1 }), { ok: false, error: `resource id ${rid} is invalid` });
  await invoke(main, 'plugin:window|close', { label: 'guild-games-window' });
  await waitFor('the window to close', async () => !(await invoke(main, 'plugin:window|get_all_windows', {})).value.includes('guild-games-window'));
});

test('the configured tray icon takes a tooltip and hides and shows again', async () => {
  const rid = (await invoke(main, 'plugin:tray|get_by_id', { id: 'main' })).value;
  assert.equal(typeof rid, 'number');
  assert.deepEqual(await invoke(main, 'plugin:tray|get_by_id', { id: 'nope' }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:tray|set_tooltip', { rid, tooltip: 'Корвейн: 3 новых' }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:tray|set_visible', { rid, visible: false }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:tray|set_visible', { rid, visible: true }), { ok: true, value: null });
  assert.equal((await invoke(main, 'plugin:tray|set_visible', { rid })).ok, false);
  const menu = (await invoke(main, 'plugin:menu|new', { kind: 'Menu', options: { items: [{ id: 'open', text: 'Открыть' }] } })).value;
  assert.deepEqual(await invoke(main, 'plugin:tray|set_menu', { rid, menu: [menu[0], 'Menu'] }), { ok: true, value: null });
  assert.deepEqual((await invoke(main, 'plugin:menu|items', { rid: menu[0], kind: 'Menu' })).value.map((i) => [i.id, i.text]), [['open', 'Открыть']]);
  assert.deepEqual(await invoke(main, 'plugin:tray|set_menu', { rid, menu: null }), { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:resources|close', { rid }), { ok: true, value: null });
  assert.equal((await invoke(main, 'plugin:tray|set_tooltip', { rid, tooltip: 'x' })).ok, false);
});

test('a menu built by the page keeps its items in order and reports the one picked', async () => {
  const ok = (r) => { assert.equal(r.ok, true, r.error); return r.value; };
  const [menu] = ok(await invoke(main, 'plugin:menu|new', { kind: 'Menu', options: { items: [{ id: 'first', text: 'Первый' }] } }));
  const [check] = ok(await invoke(main, 'plugin:menu|new', { kind: 'Check', options: { id: 'mute', text: 'Без звука', checked: false } }));
  const [sub] = ok(await invoke(main, 'plugin:menu|new', { kind: 'Submenu', options: { id: 'more', text: 'Ещё', items: [{ id: 'deep', text: 'Глубже' }] } }));
  ok(await invoke(main, 'plugin:menu|prepend', { rid: menu, kind: 'Menu', items: [check, 'Check'] }));
  ok(await invoke(main, 'plugin:menu|insert', { rid: menu, kind: 'Menu', items: [[sub, 'Submenu']], position: 1 }));
  const ids = async () => ok(await invoke(main, 'plugin:menu|items', { rid: menu, kind: 'Menu' })).map((i) => i.id);
  assert.deepEqual(await ids(), ['mute', 'more', 'first']);
  assert.equal(ok(await invoke(main, 'plugin:menu|get', { rid: menu, kind: 'Menu', id: 'deep' })).text, 'Глубже');
  ok(await invoke(main, 'plugin:menu|set_checked', { rid: check, kind: 'Check', checked: true }));
  assert.equal(ok(await invoke(main, 'plugin:menu|is_checked', { rid: check, kind: 'Check' })), true);
  assert.equal((await invoke(main, 'plugin:menu|append', { rid: sub, kind: 'Submenu', items: [[menu, 'Menu']] })).ok, false);
  assert.equal(ok(await invoke(main, 'plugin:menu|remove_at', { rid: menu, kind: 'Menu', position: 1 })).id, 'more');
  assert.deepEqual(await ids(), ['mute', 'first']);

  await main.evaluate(async () => {
    window.__menu = [];
    window.__CORVANE_INTERNALS__.addEventSink((event, payload) => {
      if (event === 'corvane-internal://menu-event') window.__menu.push(payload);
    });
    await window.__CORVANE_INTERNALS__.invoke('plugin:event|listen', { event: 'corvane-internal://menu-event' });
  });
  // A loaded machine may map the popup late: keys sent before it shows go elsewhere, so try again.
  for (let attempt = 0; attempt < 5; attempt++) {
    ok(await invoke(main, 'plugin:menu|popup', { rid: menu, kind: 'Menu', at: { x: 100, y: 100 } }));
    await sleep(300 + attempt * 400);
    execFileSync('xdotool', ['key', 'Down', 'Down', 'Return']);
    const picked = await waitFor('the menu event', () => main.evaluate(() => window.__menu.length > 0), 2000).catch(() => false);
    if (picked) break;
    execFileSync('xdotool', ['key', 'Escape']);
  }
  assert.deepEqual(await main.evaluate(() => window.__menu), ['first']);
});

test('a notification goes to the freedesktop notification service on the session bus', async () => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    console.log('  (skipped: no session bus)');
    return;
  }
  const monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"], {
    stdio: ['ignore', 'pipe', 'ignore']
  });
  let seen = '';
  monitor.stdout.on('data', (d) => (seen += d));
  try {
    await sleep(500);
    const r = await invoke(main, 'plugin:notification|notify', { options: { title: 'Новое сообщение', body: 'Привет из теста' } });
    assert.deepEqual(r, { ok: true, value: null });
    await waitFor('the Notify call on the bus', () => seen.includes('Привет из теста'), 5000);
    assert.match(seen, /string "Corvane"[\s\S]*string "Новое сообщение"[\s\S]*string "Привет из теста"/);
    assert.deepEqual(await invoke(main, 'plugin:notification|is_permission_granted', {}), { ok: true, value: true });
  } finally {
    monitor.kill();
  }
});

test('files dropped on main through XDND reach the page as the event and as DOM drops', async () => {
  const helper = path.join(stubDir, 'xdnd-drop');
  execFileSync('cc', ['-O1', '-o', helper, path.join(path.dirname(new URL(import.meta.url).pathname), 'xdnd-drop.c'), '-lX11']);
  const files = [path.join(stubDir, 'отчёт 1.txt'), path.join(stubDir, 'b.png')];
  for (const f of files) writeFileSync(f, 'x');
  await main.evaluate(() => {
    window.__dom = [];
    for (const t of ['dragenter', 'dragover', 'drop'])
      document.addEventListener(t, (e) => {
        e.preventDefault();
        if (!window.__dom.includes(t)) window.__dom.push(t);
      });
  });
  const drops = await collect(main, 'cv://smart-attachment-file-drop');
  const id = execFileSync('xdotool', ['search', '--name', '^Corvane v1\\.0\\.2 - Final$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync(helper, [id, '600', '400', ...files.map((f) => new URL(`file://${f}`).href)]);
  assert.deepEqual(await drops(1), [{ paths: files }]);
  assert.deepEqual(await main.evaluate(() => window.__dom), ['dragenter', 'dragover', 'drop']);
});

test('events reach listening pages; emit_to reaches one window', async () => {
  const r = await invoke(main, 'plugin:webview|create_webview_window', {
    // A page that stays without a token: the settings pages go on to sign-in.
    options: { label: 'settings-v2-window', url: '/guild-games', title: 'Настройки', width: 900, height: 700 }
  });
  assert.deepEqual(r, { ok: true, value: null });
  const settings = await app.page('settings-v2-window');
  assert.equal(new URL(settings.url()).pathname, '/guild-games');
  await settings.waitForSelector('h1', { timeout: 20000 });
  await settings.evaluate(async () => {
    window.__got = [];
    window.__CORVANE_INTERNALS__.addEventSink((event, payload) => window.__got.push([event, payload]));
    await window.__CORVANE_INTERNALS__.invoke('plugin:event|listen', { event: 'cv:e2e' });
  });
  await invoke(main, 'plugin:event|emit', { event: 'cv:e2e', payload: { n: 1 } });
  await invoke(main, 'plugin:event|emit_to', { target: 'settings-v2-window', event: 'cv:e2e', payload: { n: 2 } });
  await invoke(main, 'plugin:event|emit_to', { target: 'dm-window', event: 'cv:e2e', payload: { n: 3 } });
  await waitFor('two events', () => settings.evaluate(() => window.__got.length >= 2));
  await sleep(200);
  assert.deepEqual(await settings.evaluate(() => window.__got), [
    ['cv:e2e', { n: 1 }],
    ['cv:e2e', { n: 2 }]
  ]);
  const dup = await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'settings-v2-window', url: '/' } });
  assert.equal(dup.ok, false);
});

test('a window of any other label gets no plugin command but the application commands', async () => {
  const r = await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'popup-window', url: '/', width: 400, height: 300 } });
  assert.equal(r.ok, true, r.error);
  const popup = await app.page('popup-window');
  assert.deepEqual(await invoke(popup, 'plugin:app|version', {}), { ok: false, error: 'app.version not allowed on window "popup-window"' });
  assert.equal((await invoke(popup, 'greet', { name: 'x' })).ok, true);
  assert.deepEqual(await invoke(main, 'plugin:window|close', { label: 'popup-window' }), { ok: true, value: null });
  await waitFor('the popup to close', async () => !(await invoke(main, 'plugin:window|get_all_windows', {})).value.includes('popup-window'));
});

test("main's close closes settings-v2-window and dm-window but not infrastructure-window", async () => {
  // The events case leaves the settings window open; a rerun of this case alone opens its own.
  const open = (await invoke(main, 'plugin:window|get_all_windows', {})).value;
  const windows = [['dm-window', '/dm'], ['infrastructure-window', '/infrastructure']];
  if (!open.includes('settings-v2-window')) windows.unshift(['settings-v2-window', '/guild-games']);
  for (const [label, url] of windows) {
    const r = await invoke(main, 'plugin:webview|create_webview_window', { options: { label, url, width: 800, height: 600 } });
    assert.equal(r.ok, true, r.error);
  }
  const infra = await app.page('infrastructure-window');
  const labels = async () => (await invoke(infra, 'plugin:window|get_all_windows', {})).value.sort();
  await waitFor('four windows', async () => (await labels()).length === 4);
  // The window manager's close, as the title bar button sends it.
  try {
    execFileSync('wmctrl', ['-c', 'Corvane v1.0.2 - Final']);
  } catch {
    await invoke(main, 'plugin:window|close', { label: 'main' });
  }
  await waitFor('only the infrastructure window', async () => JSON.stringify(await labels()) === '["infrastructure-window"]');
  assert.equal(app.proc.exitCode, null, 'the process keeps running');
  await invoke(infra, 'plugin:window|close', { label: 'infrastructure-window' }).catch(() => {});
  const end = await Promise.race([app.exited, sleep(15000).then(() => null)]);
  assert.ok(end, 'the process ends with its last window');
  assert.equal(end.code, 0);
  await app.browser.disconnect().catch(() => {});
  app = null;
});

// The pid of the one process listening on a loopback port, from the socket table. A child in
// the middle of being started (forked, not yet exec'd) shows up there too for a moment; the
// answer is null while more than one process is listed.
function listeningPid(port) {
  const out = execFileSync('ss', ['-Htlnp', `sport = :${port}`], { encoding: 'utf8' });
  const pids = [...out.matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
  return pids.length === 1 ? pids[0] : null;
}

test('restart_current_app starts the executable again with its arguments and the old one exits 0', async () => {
  const first = await launch();
  await first.attach();
  const page = await first.page('main');
  await page.waitForSelector('h1', { timeout: 20000 });
  invoke(page, 'restart_current_app', {}).catch(() => {}); // the answer may not outlive the process
  const end = await Promise.race([first.exited, sleep(20000).then(() => null)]);
  assert.ok(end, 'the old process ends');
  assert.equal(end.code, 0);
  await first.browser.disconnect().catch(() => {});
  // The new instance takes over the same origin once the old one has let it go.
  let pid = null;
  await waitFor('the new instance serving', async () => {
    pid = listeningPid(first.httpPort);
    return pid && pid !== first.proc.pid && (await fetch(`${first.origin}/`)).ok;
  }, 30000, 300).catch((e) => {
    const sockets = execFileSync('ss', ['-Htlnp', `sport = :${first.httpPort}`], { encoding: 'utf8' });
    throw new Error(`${e.message}\nlisteners: ${sockets}\nhost output:\n${first.stderr().slice(-3000)}`);
  });
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    assert.deepEqual(cmdline.split('\0').filter(Boolean), [exe], `pid ${pid}: ${JSON.stringify(cmdline)}\n${first.stderr().slice(-2000)}`);
    assert.equal(readlinkSync(`/proc/${pid}/exe`), realpathSync(exe));
  } finally {
    process.kill(pid, 'SIGTERM');
  }
});

test('web storage written in one run is still there in the next', async () => {
  const port = String(await freePort());
  const home = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-keep-'));
  const env = {
    CORVANE_HTTP_PORT: port,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache')
  };
  const first = await launch(env);
  await first.attach();
  const p1 = await first.page('main');
  await p1.evaluate(() => localStorage.setItem('cv:e2e:kept', 'да'));
  // Closed a moment later, so the DevTools answer to this call is not lost with the page.
  await p1.evaluate(() => {
    setTimeout(() => window.__CORVANE_INTERNALS__.invoke('plugin:window|close', { label: 'main' }), 200);
  });
  const end = await Promise.race([first.exited, sleep(15000).then(() => null)]);
  assert.equal(end?.code, 0, 'the first run ends with its window');
  await first.stop();
  const second = await launch(env);
  await second.attach();
  const p2 = await second.page('main');
  assert.equal(await p2.evaluate(() => localStorage.getItem('cv:e2e:kept')), 'да');
  await second.stop();
});

test('the host refuses to start when its port is taken', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const port = String(blocker.address().port);
  const taken = await launch({ CORVANE_HTTP_PORT: port });
  const end = await Promise.race([taken.exited, sleep(20000).then(() => null)]);
  blocker.close();
  if (!end) await taken.stop();
  assert.ok(end, 'the process ends by itself');
  assert.equal(end.code, 101);
  assert.match(taken.stderr(), new RegExp(`cannot bind 127\\.0\\.0\\.1:${port}`));
});

// Signed in through the real window; the next case sends from it.
let signedIn;

test('a member signs in against the dev-service and lands on "/chat", drawn in its palette', async () => {
  const service = devService;
  signedIn = await launch();
  await signedIn.attach();
  const page = await signedIn.page('main');
  await signInThroughForm(page, 'member', 'member-pass');
  assert.equal(await page.evaluate(() => localStorage.getItem('user_id')), '4');
  await waitFor('the heartbeat', () => service.state.onlineUserIds().includes(4), 10000);
  // The heartbeat carries the token in a header: a CORS request whose preflight the engine keeps
  // (the service allows 600 s) only in the default cache mode, so the next ones go without one.
  const heartbeatSeen = { POST: 0, OPTIONS: 0 };
  service.router.handle = function (req, res) {
    if (req.url.startsWith('/api/app-presence/heartbeat') && req.method in heartbeatSeen) heartbeatSeen[req.method]++;
    return Object.getPrototypeOf(this).handle.call(this, req, res);
  };
  try {
    await waitFor('three more heartbeats', () => heartbeatSeen.POST >= 3, 15000);
  } finally {
    delete service.router.handle;
  }
  assert.ok(heartbeatSeen.OPTIONS <= 1, `${heartbeatSeen.OPTIONS} preflights for ${heartbeatSeen.POST} heartbeats`);
  // The start-up video covers the page until a click (or its two plays).
  await dismissStartupVideo(page);
  await page.screenshot({ path: path.join(artifacts, 'e2e-signin-chat.png') }).catch((e) => console.log(`  (no screenshot: ${e.message})`));

  // The real window's page takes its looks: computed rows and colours read back from its screenshot.
  await page.waitForSelector('.server-status-indicator.online', { timeout: 20000 });
  await page.waitForSelector('.btn-send', { timeout: 20000 });
  await page.mouse.move(2, 2);
  await waitFor('transitions run out', () => page.evaluate(() => !document.getAnimations().some((a) => a instanceof CSSTransition)), 10000);
  const rows = await page.evaluate(() => {
    const cs = (s) => getComputedStyle(document.querySelector(s));
    return {
      body: [cs('body').backgroundColor, cs('body').overflow, getComputedStyle(document.documentElement).overflow],
      sidebar: [cs('.sidebar').backgroundColor, cs('.sidebar').width],
      userPanel: cs('.user-panel').backgroundColor,
      headerButton: [cs('.btn-guild-games').width, cs('.btn-guild-games').backgroundColor],
      send: cs('.btn-send').backgroundColor,
      layer: cs('.server-status-indicator').zIndex,
    };
  });
  assert.deepEqual(rows, {
    body: ['rgb(54, 57, 63)', 'hidden', 'hidden'],
    sidebar: ['rgb(47, 49, 54)', '240px'],
    userPanel: 'rgb(41, 43, 47)',
    headerButton: ['40px', 'rgb(74, 85, 104)'],
    send: 'rgb(114, 137, 218)',
    layer: '3',
  });
  const png = await page.screenshot();
  writeFileSync(path.join(artifacts, 'e2e-chat-layout.png'), png);
  const shot = decodePng(png);
  const scale = shot.width / (await page.evaluate(() => window.innerWidth));
  assert.deepEqual(colourMisses(shot, await chatPagePoints(page), { tolerance: 12, scale }), []);
  assert.ok(await glowIsGreen(page, shot, scale), 'the status glow is green while connected');
});

test('a calculation goes from the window\'s composer into a sent message; a spell check passes the page policy', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  await page.waitForSelector('.server-status-indicator.online', { timeout: 20000 });
  await page.click('.room-element[data-element-id="2"]');
  await page.waitForFunction(() => document.querySelector('.room-element.active')?.dataset.elementId === '2', { timeout: 10000 });
  const stamp = `счёт ${Date.now()} и`;
  await page.click('.content-editor');
  await page.keyboard.type(`${stamp} 6*7=`);
  await page.waitForSelector('.inline-calc-suggestion', { timeout: 10000 });
  await page.click('.inline-calc-suggestion button[title="Перенести результат в чат"]');
  await page.waitForFunction(() => document.querySelector('.content-editor .smart-calc-block')?.textContent === '42', { timeout: 10000 });
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (s) => [...document.querySelectorAll('.message')].some((m) => m.textContent.includes(s) && m.querySelector('.smart-calc-block')?.textContent === '42'),
    { timeout: 15000 },
    stamp,
  );
  const stored = devService.state.chat.messages.find((m) => String(m.content).includes(stamp));
  assert.match(stored.content, /<span class="smart-calc-block is-result" contenteditable="false" data-smart-calc="true" data-calc-kind="result" data-calc-formula="6\*7" data-calc-result="42" data-calc-format="equals">42<\/span>/);

  // The composer's hidden spell field, shown for the test: its check leaves the real web view.
  assert.equal(spellService.requests.length, 0);
  await page.$eval('.textarea-wrapper', (w) => (w.style.display = 'block'));
  await page.click('.spellcheck-textarea');
  await page.keyboard.type('превет');
  // Slow typing may let a check of the unfinished word go first; the whole word's check follows.
  await waitFor('the check of the whole word', () => spellService.requests.at(-1)?.values.text === 'превет', 15000);
  await page.waitForSelector('.spell-error', { timeout: 15000 });
  for (const request of spellService.requests) assert.equal(request.origin, signedIn.origin);
  await page.$eval('.textarea-wrapper', (w) => (w.style.display = 'none'));
});

const visibleWindowsOf = (pid) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean).map(Number);

test('the settings window: opened by its button, its display choices reach every window and the screensaver', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  await page.waitForSelector('button[title="Настройки"]', { timeout: 20000 });
  await page.click('button[title="Настройки"]');
  const settings = await signedIn.page('settings-v2-window');
  await waitFor('"/settings-v2"', () => settings.evaluate(() => location.pathname === '/settings-v2'), 20000);
  await settings.waitForSelector('.settings-home-card', { timeout: 20000 });
  await settings.$$eval('.settings-home-card', (cards) => cards.find((c) => c.textContent.includes('Отображение')).click());
  await settings.waitForSelector('[data-panel="windows_always_on_top"] .panel-toggle', { timeout: 20000 });
  await settings.click('[data-panel="windows_always_on_top"] .panel-toggle');
  await settings.click('input[name="windows_always_on_top"]');
  const windows = visibleWindowsOf(signedIn.proc.pid);
  assert.ok(windows.length >= 2, `two windows of the client, found ${windows.length}`);
  // The save asks first; the page stays blocked until the question is answered.
  await settings.evaluate(() => setTimeout(() => document.querySelector('[data-panel="windows_always_on_top"] .panel-save').click(), 0));
  await acceptHostDialog();
  await waitFor('every window above', () => windows.every((w) => wmState(w).includes('_NET_WM_STATE_ABOVE')), 15000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(windows.map((w) => [w, wmState(w)]))}`);
  });
  assert.equal(await settings.evaluate(() => localStorage.getItem('display.windows_always_on_top')), 'true');
  await waitFor('the save mark gone', () => settings.$eval('[data-panel="windows_always_on_top"] .panel-save', (b) => !b.disabled), 5000);
  await settings.click('input[name="windows_always_on_top"]');
  await settings.click('[data-panel="windows_always_on_top"] .panel-save');
  await waitFor('no window above', () => windows.every((w) => !wmState(w).includes('_NET_WM_STATE_ABOVE')), 15000);

  const service = spawn(path.join(root, 'build', 'platform', 'fake_screensaver_service'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  service.stdout.on('data', (d) => (out += d));
  try {
    await waitFor('the screensaver stand-in', () => out.startsWith('ready\n'));
    await settings.click('[data-panel="windows_idle_behavior"] .panel-toggle');
    await settings.click('input[name="windows_idle_behavior"][value="display_required"]');
    await settings.click('[data-panel="windows_idle_behavior"] .panel-save');
    await waitFor('the inhibit', () => out.includes('Inhibit Corvane|Corvane keeps visible windows awake -> '), 15000);
    await waitFor('the save mark gone', () => settings.$eval('[data-panel="windows_idle_behavior"] .panel-save', (b) => !b.disabled), 5000);
    await settings.click('input[name="windows_idle_behavior"][value="disabled"]');
    await settings.click('[data-panel="windows_idle_behavior"] .panel-save');
    await waitFor('the release', () => out.includes('UnInhibit '), 15000);
  } finally {
    service.kill('SIGTERM');
  }
  await invoke(page, 'plugin:window|close', { label: 'settings-v2-window' });
  await waitFor('the settings window closed', async () => visibleWindowsOf(signedIn.proc.pid).length < windows.length, 10000);
});

test('the voice element shows the host\'s own CPU and RAM figures, and leaving resets the chips', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  await page.waitForSelector('.room-element[data-element-id="4"]', { timeout: 20000 });
  // Every state the chips pass through is kept: under load the second answer may come before a read.
  await page.evaluate(() => {
    const seen = (window.__loadChips = []);
    const observer = (window.__loadChipsObserver = new MutationObserver(() => {
      const bar = document.querySelector('.voice-room-toolbar-diagnostics');
      const rev = bar?.dataset.runtimeLoadRevision;
      const ram = bar?.querySelector('.load-ram')?.textContent ?? '';
      // Only the host's answers carry a memory figure.
      if (/\d/.test(ram) && !seen.some((s) => s.rev === rev)) seen.push({ rev, cpu: bar.querySelector('.load-cpu')?.textContent });
    }));
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click('.room-element[data-element-id="4"]');
  await page.waitForSelector('.voice-room-toolbar-diagnostics', { timeout: 10000 });
  // The sampler needs two samples for processor figures: the first answer is "warming".
  await waitFor('the first answer', () => page.evaluate(() => window.__loadChips.length > 0), 10000);
  assert.equal(await page.evaluate(() => window.__loadChips[0].cpu), 'CPU: --');
  await page.evaluate(() => window.__loadChipsObserver.disconnect());
  await waitFor('memory figures', () => page.$eval('.load-ram', (e) => /^RAM: \d+(\.\d)? (MB|GB)$/.test(e.textContent)), 10000);
  await waitFor('processor figures', () => page.$eval('.load-cpu', (e) => /^CPU: \d+(\.\d)?%$/.test(e.textContent)), 10000);
  assert.match(await page.$eval('.load-ram', (e) => e.title), /^Память Corvane: .*WebView2-процессы интерфейса\.$/);
  await page.click('.room-element[data-element-id="2"]');
  await waitFor('the chips gone', async () => !(await page.$('.voice-room-toolbar-diagnostics')), 10000);
});

test('push-to-talk on a keypad key through the real X11 grab: transmitting only while held; leaving releases the grab', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  await page.evaluate(() => {
    const record = { version: 1, mode: 'ptt', pttShortcut: 'Num5', pttBehavior: 'hold', updatedAt: new Date().toISOString() };
    localStorage.setItem('cv:voice-input-mode:v1', JSON.stringify(record));
    window.dispatchEvent(new CustomEvent('corvane:voice-input-mode-change', { detail: record }));
  });
  const states = () => devService.state.voice.frames.filter((f) => f.user_id === '4' && f.frame.type === 'voice_member_state').map((f) => f.frame.is_transmitting);
  const registered = async () => (await invoke(page, 'plugin:global-shortcut|is_registered', { shortcut: 'Num5' })).value === true;
  await page.click('.room-element[data-element-id="4"]');
  await waitFor('the keypad key grabbed', registered, 15000);
  await waitFor('a state that does not transmit', () => states().length > 0 && states().at(-1) === false, 15000);
  execFileSync('xdotool', ['keydown', 'KP_5']);
  try {
    await waitFor('transmitting while held', () => states().at(-1) === true, 10000);
  } finally {
    execFileSync('xdotool', ['keyup', 'KP_5']);
  }
  await waitFor('not transmitting after the release', () => states().at(-1) === false, 10000);
  await page.click('.room-element[data-element-id="2"]');
  await waitFor('the grab released', async () => !(await registered()), 10000);
  await page.evaluate(() => localStorage.removeItem('cv:voice-input-mode:v1'));
});

/** Answers the native question or notice titled `title` with `key` through X11, until it is gone. */
async function answerNative(title, key = 'Return') {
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

test('a blocked element answers in the native "Доступ ограничен" and the open element stays', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  await page.waitForSelector('.server-status-indicator.online', { timeout: 20000 });
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
  const before = await page.$eval('.room-element.active', (e) => e.dataset.elementId);
  await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
  await page.waitForSelector('.room-element[data-element-id="7"]');
  // The click opens the host's notice, answered through X11.
  await page.evaluate(() => setTimeout(() => document.querySelector('.room-element[data-element-id="7"]').click(), 0));
  await answerNative('Доступ ограничен');
  assert.equal(await page.$eval('.room-element.active', (e) => e.dataset.elementId), before);
});

test('a message sent in the start element from the window reaches a second member in a browser', async () => {
  assert.ok(signedIn, 'the member signed in');
  const page = await signedIn.page('main');
  // The second member: Debian's Chromium on the built pages, with the fake bridge, same service.
  const webBuild = path.join(root, 'web', 'build');
  assert.ok(existsSync(path.join(webBuild, 'index.html')), `${webBuild} is missing; build with the web front end (scripts/build.sh)`);
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-peer-'));
  const server = await startServer(webBuild);
  const browser = await launchChromium(puppeteer, path.join(scratch, 'profile'));
  try {
    const peer = await openChat(makeContext({ browser, server, service: devService }), 'admin');
    // The start element is the one the page opens by itself.
    await page.waitForSelector('.server-status-indicator.online', { timeout: 20000 });
    await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
    await page.click('.room-element[data-element-id="2"]');
    await page.waitForFunction(() => document.querySelector('.room-element.active')?.dataset.elementId === '2', { timeout: 10000 });
    assert.equal(await page.$eval('.chat-title', (h) => h.textContent), 'Общий чат');
    assert.equal(await peer.$eval('.chat-title', (h) => h.textContent), 'Общий чат');

    const text = `из окна ${Date.now()}`;
    await page.click('.content-editor');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    const arrived = (p) =>
      p.waitForFunction((t) => [...document.querySelectorAll('.message .message-text')].some((e) => e.textContent.includes(t)), { timeout: 15000 }, text);
    await arrived(peer);
    await arrived(page);
    const author = await peer.$$eval('.message', (els, t) => els.find((e) => e.textContent.includes(t))?.querySelector('.message-author')?.textContent, text);
    assert.equal(author, 'Иван Петров [Кормчий] (Участник)');
    assert.equal(await page.$eval('.content-editor', (e) => e.textContent), '');
    await page.screenshot({ path: path.join(artifacts, 'e2e-chat-sent.png') }).catch((e) => console.log(`  (no screenshot: ${e.message})`));
    await peer.screenshot({ path: path.join(artifacts, 'e2e-chat-received.png') }).catch((e) => console.log(`  (no screenshot: ${e.message})`));
    assert.deepEqual(peer.problems, []);
  } finally {
    await browser.close().catch(() => {});
    await server.close();
    await signedIn.stop();
    signedIn = null;
  }
});

test("the owner's send against the room rules, confirmed in the native question, reaches a member", async () => {
  const owner = await launch();
  const webBuild = path.join(root, 'web', 'build');
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-rules-'));
  const server = await startServer(webBuild);
  const browser = await launchChromium(puppeteer, path.join(scratch, 'profile'));
  try {
    await owner.attach();
    const page = await owner.page('main');
    await signInThroughForm(page, 'owner', 'owner-pass');
    await dismissStartupVideo(page);
    const peer = await openChat(makeContext({ browser, server, service: devService }), 'novice');
    for (const p of [page, peer]) {
      // A late start-up overlay may take a click: open the folder until its elements show.
      await waitFor('the folder open', async () => {
        if (await p.$('.room-element[data-element-id="10"]')) return true;
        const arrow = await p.$eval('.room-folder[data-folder-id="3"] .folder-icon', (e) => e.textContent).catch(() => '');
        if (arrow === '▶') await p.click('.room-folder[data-folder-id="3"] .room-folder-header').catch(() => {});
        await sleep(400);
        return !!(await p.$('.room-element[data-element-id="10"]'));
      }, 15000, 0);
      await p.click('.room-element[data-element-id="10"]');
      await p.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Строгий чат', { timeout: 15000 });
    }
    const text = `по правилам ${Date.now()}`;
    await page.click('.content-editor');
    await page.keyboard.type(text);
    await page.evaluate(() => setTimeout(() => document.querySelector('.btn-send').click(), 0));
    await answerNative('Правила комнаты');
    await peer.waitForFunction((t) => [...document.querySelectorAll('.message .message-text')].some((e) => e.textContent.includes(t)), { timeout: 15000 }, text);
    await page.screenshot({ path: path.join(artifacts, 'e2e-rules-override.png') }).catch(() => {});
    assert.deepEqual(peer.problems, []);
  } finally {
    await browser.close().catch(() => {});
    await server.close();
    await owner.stop();
  }
});

test('documents and VK posts in the window: a guide edited and saved, maximised once per tab; a sandboxed post reports its height, opens outside and is drawn at half size in a reply', async () => {
  // No outside host resolves: VK's widget script fails to load and the post page shows its card.
  const docs = await launch({ ...stubEnv, QTWEBENGINE_CHROMIUM_FLAGS: '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1' });
  try {
    await docs.attach();
    const page = await docs.page('main');
    await page.waitForSelector('h1', { timeout: 30000 });
    const { token } = await (await fetch(`${devService.url}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'moderator' }) })).json();
    await page.evaluate((t, origin) => {
      Object.entries({ token: t, username: 'moderator', role: 'moderator', server_base_url: origin, server_profile: 'custom' }).forEach(([k, v]) => localStorage.setItem(k, v));
    }, token, devService.url);
    await page.goto(`${docs.origin}/chat`, { waitUntil: 'load' });
    await dismissStartupVideo(page);
    const maximized = async () => (await invoke(page, 'plugin:window|is_maximized', { label: 'main' })).value;
    const toggle = () => invoke(page, 'plugin:window|internal_toggle_maximize', { label: 'main' });
    if (await maximized()) await toggle();
    await waitFor('the window restored', async () => !(await maximized()), 10000);

    await page.click('.room-element[data-element-id="11"]');
    await page.waitForSelector('.cv-document-room-page.embedded .cv-document-article-canvas', { timeout: 20000 });
    await waitFor('the window maximised by the document', maximized, 10000);
    await toggle();
    await waitFor('the window restored again', async () => !(await maximized()), 10000);
    await page.click('.room-element[data-element-id="2"]');
    await page.click('.room-element[data-element-id="11"]');
    await page.waitForSelector('.cv-document-room-edit', { timeout: 20000 });
    await sleep(1000);
    assert.equal(await maximized(), false, 'once per tab');

    await page.click('.cv-document-room-edit');
    await page.waitForSelector('.rich-text-editor__content', { timeout: 10000 });
    await page.click('.rich-text-editor__content p:last-of-type');
    await page.keyboard.press('End');
    await page.keyboard.type(' Из окна.');
    await page.click('.cv-document-room-save');
    await acceptHostDialog();
    await waitFor('the saved guide', () => devService.state.documents.guides.get(11).content_html.includes('Из окна.'), 15000);
    await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10000 });

    // A VK post in a message: its frame is sandboxed, reports its height and offers the wall post.
    await page.click('.room-element[data-element-id="2"]');
    await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
    const embed = { provider: 'vk_post', source_url: 'https://vk.com/wall-1_2', embed_url: '/embed/vk-post?owner_id=-1&post_id=2&hash=abc', title: 'VK Post · -1_2' };
    // Stored as well as relayed, so a reload of the history keeps it.
    const record = devService.state.chat.addMessage(devService.state.findByUsername('owner'), { element_id: 2, content: '', embed_payload_json: embed });
    devService.hub.broadcast(record);
    const id = record.id;
    const frame = await page.waitForSelector(`.message[data-message-id="${id}"] iframe.message-html-embed-frame.provider-vk_post`, { timeout: 20000 });
    assert.equal(await frame.evaluate((f) => f.getAttribute('sandbox')), 'allow-scripts allow-popups allow-popups-to-escape-sandbox');
    const wrap = `.message[data-message-id="${id}"] .message-html-embed-frame-wrap`;
    const post = await waitFor('the post page', async () => {
      const f = await (await page.$(`${wrap} iframe`))?.contentFrame();
      return f && (await f.$('.vk-post-embed-link')) ? f : null;
    }, 20000);
    // The page reports the tallest of its document, body and container (at least 360); the frame takes it.
    const reported = await post.evaluate(() => Math.max(document.documentElement.scrollHeight, document.body.scrollHeight, document.querySelector('.vk-post-embed-root')?.scrollHeight ?? 0, 360));
    await waitFor('the reported height on the frame', () => page.$eval(wrap, (w, h) => w.style.height === `${h}px`, Math.min(reported, 1800)), 20000);
    assert.equal(await post.$eval('.vk-post-embed-description', (e) => e.textContent), 'VK Post не удалось встроить в чат. Открой его во внешнем браузере.');
    // Below the card the frame shows the chat behind it: the post page is dark like the chat, or
    // the engine would draw it on an opaque white.
    const shot = decodePng(await (await page.$(wrap)).screenshot());
    const below = shot.pixel(20, shot.height - 20);
    assert.ok(below.every((v) => v < 90), `the frame below the card: rgb ${below}`);
    // The list settles around the frame's new height (and follows the newest) before the click:
    // a click aimed at where the link was a moment ago lands beside it.
    let last = '';
    await waitFor('the link at rest', async () => {
      const box = JSON.stringify(await (await post.$('.vk-post-embed-link'))?.boundingBox());
      const still = box === last && box !== 'null';
      last = box;
      return still;
    }, 10000, 250);
    const before = openedUrls().length;
    await post.click('.vk-post-embed-link');
    await waitFor('the post in the system browser', () => openedUrls().length > before, 15000);
    assert.equal(openedUrls().at(-1), 'https://vk.com/wall-1_2');
    await page.screenshot({ path: path.join(artifacts, 'e2e-vk-post.png') }).catch(() => {});

    // A reply to it: the bar draws the post at half size, the page inside its frame with it (this
    // engine zooms a frame's box but not the page inside it, so a zoomed snapshot showed the post
    // at full size, cut off).
    await page.hover(`.message[data-message-id="${id}"] .message-content`);
    await page.click(`.message[data-message-id="${id}"] .reaction-reply-btn:not(.reaction-quote-btn)`);
    const snapshot = await page.waitForSelector('.reply-target-rich iframe.provider-vk_post', { timeout: 10000 });
    const inside = await waitFor('the snapshot post page', async () => {
      const f = await snapshot.contentFrame();
      return f && (await f.$('.vk-post-embed-link')) ? f : null;
    }, 20000);
    const box = await snapshot.evaluate((f) => ({ laidOut: f.clientWidth, drawn: Math.round(f.getBoundingClientRect().width) }));
    assert.ok(Math.abs(box.drawn - box.laidOut / 2) <= 1, `frame drawn at half size: ${JSON.stringify(box)}`);
    assert.equal(await inside.evaluate(() => innerWidth), box.laidOut, 'the post page is laid out as wide as its frame before scaling');
    // The bar is as high as what it draws (the snapshot's 220 px limit, halved), no higher.
    assert.equal(await page.$eval('.reply-target-rich', (e) => Math.round(e.getBoundingClientRect().height)), 110);
    await page.screenshot({ path: path.join(artifacts, 'e2e-vk-reply.png') }).catch(() => {});
    await page.click('.reply-target-clear');
  } finally {
    await docs.stop();
  }
});

registerDmTests(test, { devService });
registerCommunityTests(test, { devService });
adminTests(test);
looksTests(test);
registerNoticeTests(test, { devService, answerNative });
registerSessionTests(test);
hostDialogTests(test, { devService, answerNative });
// Before the transfer clients start: they stay up to the end and hold the desktop's Ctrl+0.
// The shared window holds it too while it runs: in a whole run it has closed by now, but a rerun
// starts it and may go straight on to a bridge case, which then closes it first.
async function releaseSharedWindow() {
  if (!app) return;
  await app.stop();
  app = null;
  main = null;
}
bridgeTests(test, { devService, releaseSharedWindow });
const stopTransferClients = transferTests(test, devService);
soundsTests(test, { devService });
const stopVoice = voiceTests(test, { devService });

// node e2e/run.mjs [name-filter]: only the cases whose name holds the filter (each must stand alone).
// CORVANE_FAILED_TO=<file> writes the names of the failed cases there, one per line;
// CORVANE_RERUN_FROM=<file> runs only the cases that file names, after the first case: it opens the
// main window the cases after it share.
const filter = process.argv[2] ?? '';
const rerun = process.env.CORVANE_RERUN_FROM ? new Set(readFileSync(process.env.CORVANE_RERUN_FROM, 'utf8').split('\n').filter(Boolean)) : null;
const chosen = tests.filter((c, i) => (rerun ? rerun.has(c.name) || i === 0 : c.name.includes(filter)));
const missingReruns = rerun ? [...rerun].filter((n) => !tests.some((c) => c.name === n)) : [];
let failed = 0;
const failedNames = [];
for (const t of chosen) {
  const t0 = Date.now();
  try {
    await t.fn();
    console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed++;
    failedNames.push(t.name);
    console.log(`FAIL ${t.name}\n     ${e.stack ?? e}`);
    if (app) console.log(`     host output:\n${app.stderr().split('\n').slice(-20).join('\n')}`);
  }
}
await stopTransferClients();
await stopVoice();
if (app) await app.stop();
if (signedIn) await signedIn.stop();
await devService.close();
await spellService.close();
const selected = chosen.length;
console.log(failed ? `e2e: ${failed} of ${selected} failed` : `e2e: all ${selected} passed`);
if (process.env.CORVANE_FAILED_TO) writeFileSync(process.env.CORVANE_FAILED_TO, failedNames.map((n) => `${n}\n`).join(''));
if (missingReruns.length) console.log(`e2e: no case named ${missingReruns.map((n) => `"${n}"`).join(', ')}`);
process.exit(failed || missingReruns.length ? 1 : 0);
