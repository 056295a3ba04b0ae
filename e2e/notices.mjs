// End-to-end cases of the chat page's notices and management in the real executable.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { launchChromium, makeContext } from '../web/tests/browser/harness.mjs';
import { startServer } from '../web/tests/browser/server.mjs';
import { openChat } from '../web/tests/browser/chat.test.mjs';
import { signedInApp } from './dm.mjs';
import { root, sleep, waitFor } from './lib.mjs';

const post = (devService, p, body) =>
  fetch(devService.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());

function notifyCalls() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return null;
  const monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  let seen = '';
  monitor.stdout.on('data', (d) => (seen += d));
  return { count: (text) => seen.split('member=Notify').filter((call) => call.includes(text)).length, stop: () => monitor.kill() };
}

export function registerNoticeTests(test, { devService, answerNative }) {
  test('a birthday delivery pushed twice to the window gives one toast on the session bus and one confirmation', async () => {
    const bus = notifyCalls();
    const a = await signedInApp(devService, 'moderator');
    try {
      const { delivery } = await post(devService, '/__dev/birthday', { username: 'moderator', times: 2 });
      const confirmations = async () => (await (await fetch(devService.url + '/__dev/birthday')).json()).find((d) => d.id === delivery.id)?.confirmations ?? 0;
      await waitFor('the confirmation', async () => (await confirmations()) >= 1, 20000);
      if (bus) await waitFor('the toast on the bus', () => bus.count(delivery.body) >= 1, 15000);
      // The greeting message is drawn as its card in the open start element.
      await a.main.waitForSelector('.birthday-greeting-card', { timeout: 15000 });
      await sleep(1500);
      assert.equal(await confirmations(), 1);
      if (bus) assert.equal(bus.count(delivery.body), 1, 'one toast');
      else console.log('  (toast count skipped: no session bus)');
    } finally {
      bus?.stop();
      await a.app.stop();
    }
  });

  test('an element deleted through the native confirmation leaves a second member\'s tree', async () => {
    const owner = devService.state.findByUsername('owner');
    const token = devService.state.issueToken(owner);
    const made = await (
      await fetch(`${devService.url}/api/rooms/2/elements`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: `Временный ${Date.now() % 10000}`, element_type: 'text_chat', access_roles: ['member'], access_user_ids: [] }),
      })
    ).json();
    const webBuild = path.join(root, 'web', 'build');
    assert.ok(existsSync(path.join(webBuild, 'index.html')), `${webBuild} is missing`);
    const server = await startServer(webBuild);
    const browser = await launchChromium(puppeteer, path.join(mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-manage-')), 'profile'));
    const a = await signedInApp(devService, 'owner');
    try {
      const peer = await openChat(makeContext({ browser, server, service: devService }), 'member');
      const row = `.room-element[data-element-id="${made.id}"]`;
      await peer.waitForSelector(row, { timeout: 15000 });
      await a.main.waitForSelector(row, { timeout: 15000 });
      await a.main.click('.btn-room-management');
      const remove = `${row} ~ .btn-delete-element`;
      await a.main.waitForSelector(remove, { timeout: 10000 });
      // The click opens the host's confirmation, answered through X11.
      await a.main.evaluate((s) => setTimeout(() => document.querySelector(s).click(), 0), remove);
      await answerNative('Подтверждение удаления');
      await peer.waitForFunction((s) => !document.querySelector(s), { timeout: 15000 }, row);
      await a.main.waitForFunction((s) => !document.querySelector(s), { timeout: 15000 }, row);
      assert.equal(devService.state.chat.element(made.id), null);
      assert.deepEqual(peer.problems, []);
    } finally {
      await browser.close().catch(() => {});
      await server.close();
      await a.app.stop();
    }
  });
}
