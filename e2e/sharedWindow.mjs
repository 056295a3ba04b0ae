// The cases that share one window of the real executable, opened by the first of them: the
// page's calls to the host and their answers, the window's keys, states and menus, the opener,
// files, events and how the window closes.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, invoke, launch, root, sleep, waitFor, wmState, x11WindowTitles } from './lib.mjs';
import { openedUrls, stubDir, stubEnv } from './opener.mjs';

export let app;
export let main;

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

const xidOf = (title) => Number(execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).split('\n')[0]);

// Before the transfer clients start: they stay up to the end and hold the desktop's Ctrl+0.
// The shared window holds it too while it runs: in a whole run it has closed by now, but a rerun
// starts it and may go straight on to a bridge case, which then closes it first.
export async function releaseSharedWindow() {
  if (!app) return;
  await app.stop();
  app = null;
  main = null;
}

export function sharedWindowTests(test) {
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
}
