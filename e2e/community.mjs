// End-to-end cases of game presence, the guild-games and community-point windows and the profile
// page's easter window, with the real executable: its native scan and process checks, a second
// member in Debian's Chromium seeing the badges.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { root, waitFor, x11WindowTitles } from './lib.mjs';
import { signedInApp } from './dm.mjs';
import { launchChromium, makeContext } from '../web/tests/browser/harness.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { openChat } from '../web/tests/browser/chat.test.mjs';

/** A copy of a small program under a game's name, running until stopped. */
async function runAs(file) {
  copyFileSync('/bin/sleep', file);
  const child = spawn(file, ['600'], { stdio: 'ignore' });
  await once(child, 'spawn');
  return child;
}

export function registerCommunityTests(test, { devService }) {
  test('game presence: the page scans a folder natively; running copies reach the service and a second member', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-games-'));
    const games = path.join(dir, 'Games');
    mkdirSync(path.join(games, 'Warframe'), { recursive: true });
    mkdirSync(path.join(games, 'Tools'), { recursive: true });
    writeFileSync(path.join(games, 'Tools', 'Updater.exe'), 'MZ not a game');
    const warframe = path.join(games, 'Warframe', 'Warframe.exe');
    copyFileSync('/bin/sleep', warframe);
    const running = [];
    // Igromania look-ups go to a closed loopback port: nothing leaves the machine.
    const member = await signedInApp(devService, 'member', { CORVANE_IGROMANIA_ORIGIN: 'http://127.0.0.1:9' });
    let browser;
    let server;
    try {
      const main = member.main;
      // The folder as the picker would have added it; the page reads the stored library.
      await main.evaluate((folder) => {
        localStorage.setItem('cv:game-library:v1', JSON.stringify({ schema: 2, sources: [folder], games: [], ignoredCandidates: [] }));
      }, games);
      await main.click('button[title="Настройки"]');
      const settings = await member.app.page('settings-v2-window', 30000);
      await settings.waitForSelector('.settings-nav-link[data-section="game-library"]', { timeout: 20000 });
      await settings.click('.settings-nav-link[data-section="game-library"]');
      await settings.waitForSelector('.gl-scan', { timeout: 20000 });
      await settings.click('.gl-scan');
      await settings.waitForFunction(() => document.querySelector('.gl-notice')?.textContent.startsWith('Проверка'), { timeout: 60000 });
      const rows = await settings.$$eval('tbody tr', (trs) => trs.map((tr) => [tr.dataset.exe, tr.querySelector('.gl-status').textContent]));
      assert.deepEqual(rows.find((r) => r[0] === 'Warframe.exe'), ['Warframe.exe', 'Уже есть на сервере']);
      // Anything else the scanner offers is hidden; then the decisions are saved.
      await settings.$$eval('tbody tr', (trs) => {
        for (const tr of trs) if (tr.dataset.exe !== 'Warframe.exe') [...tr.querySelectorAll('button')].find((b) => b.textContent === 'Не игра' && !b.disabled)?.click();
      });
      await settings.waitForFunction(() => !document.querySelector('.gl-save')?.disabled, { timeout: 10000 });
      await settings.click('.gl-save');
      await settings.waitForFunction(() => document.querySelector('.gl-notice')?.textContent.startsWith('Локальные решения сохранены'), { timeout: 10000 });

      // The game and the Black Desert Online client run now; a window opened now checks at once.
      running.push(await runAs(warframe), await runAs(path.join(dir, 'BlackDesert64.exe')));
      await main.click('.btn-guild-games');
      const gamesWindow = await member.app.page('guild-games-window', 30000);
      const reported = () => {
        const sent = devService.state;
        return sent.presenceOfUser(Number(member.id));
      };
      await waitFor('both reports at the service', () => {
        const p = reported();
        return p.bdo_presence.is_running && p.game_presence.some((g) => g.display_name === 'Warframe');
      }, 90000, 250);

      // The guild-games window got the session from "main"; its list, loaded once, may have
      // come before the reports, so it is refreshed once they are in.
      await gamesWindow.waitForSelector('.guild-games-refresh:not([disabled])', { timeout: 30000 });
      await gamesWindow.click('.guild-games-refresh');
      await gamesWindow.waitForFunction(() => [...document.querySelectorAll('.guild-game-card h2')].some((h) => h.textContent === 'Warframe'), { timeout: 30000 });

      // A second member in Chromium sees the tag and the badge after the member's name.
      const webBuild = path.join(root, 'web', 'build');
      const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-peer-'));
      server = await startServer(webBuild);
      browser = await launchChromium(puppeteer, path.join(scratch, 'profile'));
      const peer = await openChat(makeContext({ browser, server, service: devService }), 'admin');
      const stamp = `играю ${Date.now()}`;
      await main.click('.room-element[data-element-id="2"]');
      await main.waitForFunction(() => document.querySelector('.room-element.active')?.dataset.elementId === '2', { timeout: 10000 });
      await main.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
      await main.click('.content-editor');
      await main.keyboard.type(stamp);
      await main.keyboard.press('Enter');
      await peer.waitForFunction(
        (s) => {
          const m = [...document.querySelectorAll('[data-message-id]')].find((e) => e.textContent.includes(s));
          return m && m.querySelector('.bdo-presence-badge')?.textContent === 'BDO' && m.querySelector('.game-presence-badge[title="Warframe"]');
        },
        { timeout: 30000 },
        stamp,
      );

      // The community point window opens from the top bar with the live session.
      await main.click('.btn-community-point');
      const point = await member.app.page('community-point-window', 30000);
      await point.waitForFunction(() => [...document.querySelectorAll('.cp-item')].some((b) => b.textContent.includes('Сбор на осаду')), { timeout: 60000 });
    } finally {
      for (const p of running) p.kill('SIGTERM');
      await browser?.close().catch(() => {});
      await server?.close();
      await member.app.stop();
    }
  });

  test('profile: the own card shows the member; three MAX clicks open the easter window, which plays and closes', async () => {
    const member = await signedInApp(devService, 'member');
    try {
      const main = member.main;
      await main.click('.user-info[title="Мой профиль"]');
      await main.waitForFunction(() => document.querySelector('.passport-card .passport-username')?.textContent === 'member', { timeout: 20000 });
      // The card covers the top bar; it is closed before the settings button is pressed.
      await main.click('.passport-card .passport-close');
      await main.waitForFunction(() => !document.querySelector('.passport-card'), { timeout: 10000 });
      await main.click('button[title="Настройки"]');
      const settings = await member.app.page('settings-v2-window', 30000);
      await settings.waitForSelector('.settings-nav-link[data-section="profile"]', { timeout: 20000 });
      await settings.click('.settings-nav-link[data-section="profile"]');
      await settings.waitForSelector('.pf-chip-max', { timeout: 20000 });
      for (let i = 0; i < 2; i++) {
        await settings.click('.pf-chip-max');
        await settings.waitForSelector('.pf-easter', { timeout: 10000 });
        await settings.click('.pf-easter .pf-close');
        await settings.waitForFunction(() => !document.querySelector('.pf-easter'), { timeout: 10000 });
      }
      // The window lives only while its short video plays: it is caught as it is created.
      const created = member.app.browser.waitForTarget((t) => t.type() === 'page' && t.url().endsWith('/max-easter'), { timeout: 30000 });
      await settings.click('.pf-chip-max');
      const easter = await (await created).page();
      await easter.waitForFunction(() => document.querySelector('video')?.currentTime > 0, { timeout: 20000 });
      assert.equal(await easter.evaluate(() => globalThis.__CORVANE_INTERNALS__?.label), 'max-easter-window');
      await waitFor('the window titled "Corvane — MAX"', () => x11WindowTitles().includes('Corvane — MAX'), 10000, 100);
      await waitFor('the window closed by itself', () => !x11WindowTitles().includes('Corvane — MAX'), 30000, 200);
    } finally {
      await member.app.stop();
    }
  });
}
