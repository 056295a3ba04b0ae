// End-to-end cases of direct messages: two real executables, each with its own store, signed in
// as two members of the dev-service; their main windows run the hub, their "dm-window"s talk
// to the main windows through the host's events.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { acceptHostDialog, artifacts, dismissStartupVideo, invoke, launch, sleep, waitFor } from './lib.mjs';

/** A member's executable on "/chat", signed in through the saved session. */
export async function signedInApp(devService, username, env = {}) {
  const user = devService.state.findByUsername(username);
  const token = devService.state.issueToken(user);
  const app = await launch(env);
  await app.attach();
  const main = await app.page('main');
  await main.waitForFunction(() => document.readyState === 'complete', { timeout: 30000 });
  await main.evaluate(
    (token, username, id, origin) => {
      localStorage.setItem('token', token);
      localStorage.setItem('username', username);
      localStorage.setItem('user_id', String(id));
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
    },
    token,
    username,
    user.id,
    devService.url,
  );
  await main.goto(app.origin + '/chat', { waitUntil: 'load' });
  await dismissStartupVideo(main);
  return { app, main, id: String(user.id), name: username };
}

/** The page's console lines, kept for the report of a failed case. */
function recordConsole(page, name, lines) {
  page.on('console', (m) => lines.push(`[${name}] ${m.type()}: ${m.text()}`.slice(0, 400)));
  page.on('pageerror', (e) => lines.push(`[${name}] page error: ${e.message}`));
}

async function openDmWindow(member, lines) {
  await member.main.click('button[title="Личка"]');
  const win = await member.app.page('dm-window', 30000);
  if (lines) recordConsole(win, `${member.name} dm-window`, lines);
  await win.waitForFunction(() => document.querySelector('.dm-connection')?.textContent === 'Подключено', { timeout: 20000 });
  await win.waitForSelector('.dm-entry', { timeout: 20000 });
  return win;
}

async function write(win, peerId, text) {
  await win.click(`.dm-entry[data-peer-id="${peerId}"]`);
  await win.waitForSelector('.dm-compose textarea', { timeout: 10000 });
  await win.click('.dm-compose textarea');
  await win.keyboard.type(text);
  await win.keyboard.press('Enter');
}

const cardState = (win, text) =>
  win.$$eval('.dm-message.outgoing', (els, t) => els.find((e) => e.textContent.includes(t))?.querySelector('.dm-message-state')?.textContent ?? null, text);

function notifications() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return null;
  const monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  let seen = '';
  monitor.stdout.on('data', (d) => (seen += d));
  return { seen: () => seen, stop: () => monitor.kill() };
}

async function serviceMessages(devService) {
  return (await (await fetch(devService.url + '/__dev/dm/messages')).json()).messages;
}

export function registerDmTests(test, { devService }) {
  test('direct messages: "Личка" opens the window; a message reaches the other member with dot and toast and reads "Прочитано"; a send under a fault goes once', async () => {
    const bus = notifications();
    const lines = [];
    // Peer connections only inside the test scripts' network namespace; elsewhere the service
    // switches the direct channel off, so no peer traffic leaves loopback.
    const inNamespace = process.env.CORVANE_NETNS === '1';
    await fetch(devService.url + '/__dev/dm/rtc', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ enabled: inNamespace }) });
    const a = await signedInApp(devService, 'moderator');
    const b = await signedInApp(devService, 'novice');
    recordConsole(a.main, 'moderator main', lines);
    recordConsole(b.main, 'novice main', lines);
    try {
      const winA = await openDmWindow(a, lines);
      const text = `лично ${Date.now()}`;
      await write(winA, b.id, text);
      // Accepted by the service; with both members online the peer's client may acknowledge at once.
      await waitFor('the message accepted', async () => /^(Отправлено|Получено|Прочитано)/.test((await cardState(winA, text)) ?? ''), 20000);

      // The other member: the dot in the main window, the toast on the bus, the window's list.
      await b.main.waitForSelector('.btn-direct-dot', { timeout: 20000 });
      if (bus) await waitFor('the toast on the bus', () => bus.seen().includes(text), 15000);
      const winB = await openDmWindow(b, lines);
      // Unread in the list, or already open: a window that opens on an unread conversation reads it at once.
      await winB.waitForFunction(
        (id, t) => document.querySelector(`.dm-entry[data-peer-id="${id}"] .dm-unread`) || [...document.querySelectorAll('.dm-message-body')].some((e) => e.textContent === t),
        { timeout: 20000 },
        a.id,
        text,
      );
      await winB.click(`.dm-entry[data-peer-id="${a.id}"]`);
      await winB.waitForFunction((t) => [...document.querySelectorAll('.dm-message-body')].some((e) => e.textContent === t), { timeout: 20000 }, text);
      await waitFor('"Прочитано" for the sender', async () => (await cardState(winA, text))?.startsWith('Прочитано'), 30000);
      await b.main.waitForFunction(() => !document.querySelector('.btn-direct-dot'), { timeout: 20000 });

      // With the service's frame held, the copy over the peer channel reaches the other member
      // first, is acknowledged "direct", and once released stays one row and one toast.
      if (!inNamespace) console.log('  (channel copy skipped: not inside the network namespace)');
      else await channelCopy();
      async function channelCopy() {
        // The channel is opened by a send to a member known to be online, and a send waits only a
        // moment for it (then the copy goes through the service alone): on a loaded machine the
        // first sends may not have had it yet. Another send opens it again until it is open.
        let poked = Date.now();
        await waitFor('the direct channel open', async () => {
          const status = await winA.$eval('.dm-chat-status', (e) => e.textContent).catch(() => '');
          if (status.includes('прямое соединение')) return true;
          if (Date.now() - poked > 9000) {
            poked = Date.now();
            await write(winA, b.id, `проверка канала ${poked}`);
          }
          return false;
        }, 45000, 250);
        await fetch(devService.url + '/__dev/dm/hold', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'novice', types: ['dm_message'] }) });
        const quick = `напрямую ${Date.now()}`;
        await write(winA, b.id, quick);
        const shownInB = () => winB.$$eval('.dm-message-body', (els, t) => els.filter((e) => e.textContent === t).length, quick);
        await waitFor('the channel copy in the other window', async () => (await shownInB()) === 1, 30000);
        await waitFor('the direct acknowledgement', async () => (await serviceMessages(devService)).find((m) => m.body === quick)?.acks.includes('direct'), 15000);
        await fetch(devService.url + '/__dev/dm/hold', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'novice', release: true }) });
        await sleep(2000);
        assert.equal(await shownInB(), 1, 'one row for both copies');
        if (bus) assert.equal(bus.seen().split('member=Notify').filter((call) => call.includes(quick)).length, 1, 'one toast');
      }

      // A send while the service refuses it waits in the outbox and goes once after the fault clears.
      await fetch(devService.url + '/__dev/faults', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ method: 'POST', path: '/api/dm/send', status: 503 }) });
      const late = `позже ${Date.now()}`;
      await write(winA, b.id, late);
      await sleep(1500);
      assert.equal(await cardState(winA, late), 'Отправляется · Сервер');
      assert.equal((await serviceMessages(devService)).filter((m) => m.body === late).length, 0);
      await fetch(devService.url + '/__dev/faults/clear', { method: 'POST' });
      // A socket open runs the hub's bootstrap, which flushes the outbox.
      await fetch(devService.url + '/__dev/chat/drop', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'moderator' }) });
      await waitFor('the late message accepted', async () => /^(Отправлено|Получено|Прочитано)/.test((await cardState(winA, late)) ?? ''), 30000);
      const sent = (await serviceMessages(devService)).filter((m) => m.body === late);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].sends, 1);
    } catch (error) {
      console.log(lines.slice(-60).join('\n'));
      for (const [name, page] of [['a-main', a.main], ['b-main', b.main], ...(await Promise.all(['dm-window'].map(async (l) => [['a-dm', await a.app.page(l, 2000).catch(() => null)], ['b-dm', await b.app.page(l, 2000).catch(() => null)]]))).flat()]) {
        if (!page) continue;
        await page.screenshot({ path: path.join(artifacts, `e2e-dm-${name}.png`) }).catch(() => {});
        console.log(name, (await page.evaluate(() => document.body.innerText.slice(0, 600)).catch(() => '')).replace(/\n+/g, ' | '));
      }
      throw error;
    } finally {
      bus?.stop();
      await a.app.stop();
      await b.app.stop();
      await fetch(devService.url + '/__dev/faults/clear', { method: 'POST' }).catch(() => {});
      await fetch(devService.url + '/__dev/dm/rtc', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ enabled: true }) }).catch(() => {});
    }
  });

  test('direct messages: deleting a conversation asks in the host\'s box; the reset keeps a backup, moves the files aside and restarts with an empty store', async () => {
    const a = await signedInApp(devService, 'admin');
    let restarted = null;
    try {
      await fetch(devService.url + '/__dev/dm/say', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ from: 'member', to: 'admin', body: 'на удаление' }) });
      const win = await openDmWindow(a);
      await win.waitForFunction(() => document.querySelector('.dm-entry[data-peer-id="4"] .dm-entry-preview')?.textContent === 'на удаление', { timeout: 20000 });
      await win.click('.dm-entry[data-peer-id="4"]', { button: 'right' });
      await win.waitForSelector('.dm-menu button');
      // The question is the host's box, answered through X11.
      await win.evaluate(() => setTimeout(() => document.querySelector('.dm-menu button').click(), 0));
      await acceptHostDialog();
      await win.waitForFunction(() => document.querySelector('.dm-entry[data-peer-id="4"] .dm-entry-preview')?.textContent === 'Пустая переписка', { timeout: 20000 });

      const folder = (await invoke(a.main, 'plugin:path|resolve_directory', { directory: 'AppLocalData' })).value;
      const dmDir = path.join(folder, 'CorvaneDm');
      assert.ok(existsSync(path.join(dmDir, 'direct_messages.sqlite')));
      const r = await invoke(a.main, 'plugin:webview|create_webview_window', { options: { label: 'settings-v2-window', url: '/settings-v2/local-data', width: 1100, height: 800 } });
      assert.equal(r.ok, true, r.error);
      const settings = await a.app.page('settings-v2-window', 30000);
      await settings.waitForSelector('.dm-reset', { timeout: 20000 });
      await settings.click('.dm-reset');
      await waitFor('the old instance to end', async () => a.app.proc.exitCode !== null, 20000);
      assert.equal(a.app.proc.exitCode, 0);
      const files = readdirSync(dmDir);
      assert.ok(files.some((f) => f.startsWith('direct_messages.sqlite.disabled-')), files.join(', '));
      const backups = readdirSync(path.join(folder, 'backup')).map((d) => path.join(folder, 'backup', d));
      assert.ok(backups.some((d) => existsSync(path.join(d, 'direct_messages.sqlite'))), `backup copy in ${backups.join(', ')}`);
      // The new instance listens on the same ports; its store starts empty.
      const puppeteer = (await import('puppeteer-core')).default;
      restarted = await waitFor('the restarted instance', async () => {
        const res = await fetch(`http://127.0.0.1:${a.app.debugPort}/json/version`);
        return res.ok ? puppeteer.connect({ browserURL: `http://127.0.0.1:${a.app.debugPort}`, defaultViewport: null }) : null;
      }, 60000, 300);
      const page = await waitFor('its main page', async () => {
        for (const t of restarted.targets()) {
          if (t.type() !== 'page') continue;
          const p = await t.page();
          if (p && (await p.evaluate(() => globalThis.__CORVANE_INTERNALS__?.label ?? null).catch(() => null)) === 'main') return p;
        }
        return null;
      }, 30000, 300);
      const list = await invoke(page, 'dm_list_local_conversations', { ownerUserId: a.id });
      assert.deepEqual(list, { ok: true, value: { conversations: [], unread_total: 0 } });
    } catch (error) {
      console.log(a.app.stderr().split('\n').slice(-25).join('\n'));
      throw error;
    } finally {
      if (restarted) {
        await invoke((await restarted.pages())[0], 'plugin:app|version', {}).catch(() => {});
        await restarted.disconnect().catch(() => {});
        try {
          const out = execFileSync('ss', ['-Htlnp', `sport = :${a.app.httpPort}`], { encoding: 'utf8' });
          for (const m of out.matchAll(/pid=(\d+)/g)) process.kill(Number(m[1]), 'SIGTERM');
        } catch {}
      }
      await a.app.stop();
    }
  });
}
