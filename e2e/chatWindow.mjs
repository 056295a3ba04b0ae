// The chat page in the real window: a member signed in through it, its composer, the settings
// window, the voice element and push-to-talk, the native questions, and messages that reach a
// second member in a browser.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { acceptHostDialog, answerNative, artifacts, dismissStartupVideo, invoke, launch, root, signInThroughForm, sleep, waitFor, wmState } from './lib.mjs';
import { launchChromium, makeContext } from '../web/tests/browser/harness.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { openChat } from '../web/tests/browser/chat.test.mjs';
import { chatPagePoints, colourMisses, decodePng, glowIsGreen } from '../web/tests/browser/pngPixels.mjs';

// Signed in through the real window; the next case sends from it.
export let signedIn;

const visibleWindowsOf = (pid) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean).map(Number);

export function chatWindowTests(test, { devService, spellService }) {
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
}
