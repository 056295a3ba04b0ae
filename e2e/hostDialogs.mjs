// End-to-end cases of the host's own dialogs and menus in the real executable: an open notice
// holds nothing, the engine's own menu never shows, the edit menu is Russian and pastes.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { signedInApp } from './dm.mjs';
import { invoke, mainWindowOf, sleep, visibleWindow, waitFor } from './lib.mjs';

const post = (devService, p, body) =>
  fetch(devService.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());

/** The visible windows of the process `pid`, menus included. */
const windowsOf = (pid) => spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);

/** A right click through X11 at the middle of the first element that `selector` names. */
async function rightClick(page, app, selector) {
  const r = await page.$eval(selector, (e) => {
    e.scrollIntoView({ block: 'center' });
    const b = e.getBoundingClientRect();
    return { x: Math.round(b.left + Math.min(b.width / 2, 40)), y: Math.round(b.top + b.height / 2) };
  });
  const xid = String(mainWindowOf(app));
  execFileSync('xdotool', ['windowactivate', '--sync', xid]);
  execFileSync('xdotool', ['mousemove', '--window', xid, String(r.x), String(r.y), 'click', '3']);
  await sleep(600);
}

export function hostDialogTests(test, { devService, answerNative }) {
  test('with the rest-room notice open a chat message pushed by the service is drawn and commands answer', async () => {
    const a = await signedInApp(devService, 'member');
    try {
      const elementId = Number(await a.main.$eval('.room-element.active', (e) => e.dataset.elementId));
      await post(devService, '/__dev/chat/push', { username: 'member', frames: [{ type: 'voice_isolation_error', message: 'Голосование уже идёт.' }] });
      await waitFor('the "Комната отдыха" notice', () => visibleWindow('Комната отдыха') !== null, 15000, 200);
      const text = `при открытом окне ${Date.now() % 100000}`;
      await post(devService, '/__dev/chat/say', { username: 'moderator', element_id: elementId, content: text });
      await a.main.waitForFunction((t) => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes(t)), { timeout: 10000 }, text);
      const version = await invoke(a.main, 'plugin:app|version');
      assert.equal(version.ok, true);
      assert.ok(visibleWindow('Комната отдыха'), 'the notice is still open');
      await answerNative('Комната отдыха');
    } finally {
      await a.app.stop();
    }
  });

  test('a right click shows no engine menu on a message; in the composer the Russian edit menu pastes', async () => {
    const a = await signedInApp(devService, 'member');
    try {
      const pid = a.app.proc.pid;
      const elementId = Number(await a.main.$eval('.room-element.active', (e) => e.dataset.elementId));
      const said = `под правой кнопкой ${Date.now() % 100000}`;
      await post(devService, '/__dev/chat/say', { username: 'moderator', element_id: elementId, content: said });
      const message = '.message-text';
      await a.main.waitForFunction((t) => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes(t)), { timeout: 10000 }, said);
      const before = windowsOf(pid).length;

      // On a message: nothing of the engine's; "Back" (its first entry) cannot be reached.
      await rightClick(a.main, a.app, message);
      assert.equal(windowsOf(pid).length, before, 'no menu window');
      execFileSync('xdotool', ['key', 'Down', 'Return']);
      await sleep(500);
      for (const key of ['alt+Left', 'BackSpace']) {
        execFileSync('xdotool', ['key', key]);
        await sleep(500);
      }
      assert.equal(await a.main.evaluate(() => location.pathname), '/chat');

      // In the composer: the edit menu, its first usable entry "Вставить" pastes the clipboard.
      const pasted = `из буфера ${Date.now() % 100000}`;
      await a.main.evaluate((t) => {
        const area = document.createElement('textarea');
        area.value = t;
        document.body.append(area);
        area.select();
        document.execCommand('copy');
        area.remove();
      }, pasted);
      await rightClick(a.main, a.app, '.content-editor');
      await waitFor('the edit menu', () => windowsOf(pid).length === before + 1, 5000, 100);
      execFileSync('xdotool', ['key', 'Down', 'Return']);
      await a.main.waitForFunction((t) => document.querySelector('.content-editor')?.textContent.includes(t), { timeout: 5000 }, pasted);
      assert.equal(await a.main.evaluate(() => location.pathname), '/chat');
    } finally {
      await a.app.stop();
    }
  });
}
