// The direct-message window and the main window's hub against the dev-service and the real
// store (through the test-only runner), each member's "main" and "dm-window" pages linked.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { memberLink, startStore } from './dmLink.mjs';

async function control(ctx, path, body = {}) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

async function signedIn(ctx, page, username) {
  const { token, user_id } = await control(ctx, '/__dev/tokens', { username });
  await page.evaluateOnNewDocument(
    (origin, token, username, userId) => {
      if (!localStorage.getItem('token')) {
        localStorage.setItem('token', token);
        localStorage.setItem('username', username);
        localStorage.setItem('user_id', String(userId));
        localStorage.setItem('server_base_url', origin);
        localStorage.setItem('server_profile', 'custom');
      }
    },
    ctx.serviceUrl,
    token,
    username,
    user_id,
  );
  return String(user_id);
}

/** A member's chat page ("main") with its hub running. */
export async function openMain(ctx, link, username) {
  const page = await link.page('main');
  await signedIn(ctx, page, username);
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await page.waitForSelector('.server-status-indicator.online', { timeout: 20_000 });
  return page;
}

/** The member's "dm-window", connected through the main window's session. */
export async function openWindow(ctx, link, { width = 1280, height = 800 } = {}) {
  const page = await link.page('dm-window');
  await page.setViewport({ width, height });
  await page.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.dm-connection')?.textContent === 'Подключено', { timeout: 15_000 });
  await page.waitForFunction(() => !document.querySelector('.dm-conversations .dm-placeholder')?.textContent?.includes('Синхронизация'), { timeout: 15_000 });
  return page;
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
export const waitText = (page, selector, text, timeout = 10_000) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout }, selector, text);

export function withMember(ctx, fn) {
  return async () => {
    const store = startStore();
    const link = memberLink(ctx, store);
    try {
      await fn(link);
    } finally {
      for (const page of link.pages.values()) await page.close().catch(() => {});
      store.close();
    }
  };
}

test('without the main window the window fails after 1800 ms and leaves the stored session alone', async (ctx) => {
  await withMember(ctx, async (link) => {
    const page = await link.page('dm-window', { windows: ['dm-window'] });
    await signedIn(ctx, page, 'member');
    const started = Date.now();
    await page.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
    await waitText(page, '.dm-error', 'Не удалось запустить окно ЛС.');
    assert.ok(Date.now() - started >= 1700, `failed after ${Date.now() - started} ms`);
    assert.equal(await page.$eval('.dm-connection', (e) => e.textContent), 'Ожидание связи');
    assert.deepEqual(await texts(page, '.pill'), ['офлайн', 'Непрочитано: 0']);
    const calls = await page.evaluate(() => window.__corvaneFake.calls.map((c) => c.cmd));
    assert.equal(calls.filter((c) => c.startsWith('dm_')).length, 0);
    assert.deepEqual(page.problems, []);
  })();
});

test('list, send, states, mark-read and delete between the window and the hub', async (ctx) => {
  await withMember(ctx, async (link) => {
    await openMain(ctx, link, 'owner');
    const win = await openWindow(ctx, link);
    // The seeded conversation first, then every writable member by name; never oneself.
    const ids = await win.$$eval('.dm-entry', (els) => els.map((e) => e.dataset.peerId));
    assert.equal(ids[0], '3');
    assert.ok(!ids.includes('1'), `self listed: ${ids}`);
    assert.ok(!ids.includes('6'), 'blocked member listed');
    const names = await texts(win, '.dm-entry-name');
    const rest = names.slice(1);
    assert.deepEqual(rest, [...rest].sort((a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base' })));

    // A new conversation: open the empty entry and write.
    await win.click('.dm-entry[data-peer-id="5"]');
    await waitText(win, '.dm-messages', 'Начните разговор. История будет храниться локально на этом ПК.');
    const body = `строка один\n<b>не разметка</b> ${Date.now()}`;
    await win.click('.dm-compose textarea');
    await win.keyboard.type('строка один');
    await win.keyboard.down('Shift');
    await win.keyboard.press('Enter');
    await win.keyboard.up('Shift');
    await win.keyboard.type(body.split('\n')[1]);
    // The hub's write of the service's answer is held back a moment, so the queued state shows.
    link.store.delay = (cmd) => (cmd === 'dm_apply_server_send_result' ? 1500 : 0);
    await win.keyboard.press('Enter');
    await waitText(win, '.dm-message.outgoing .dm-message-state', 'Отправляется · Сервер');
    assert.equal(await win.$eval('.dm-compose textarea', (t) => t.value), '');
    link.store.delay = () => 0;
    await waitText(win, '.dm-message.outgoing .dm-message-state', 'Отправлено');
    const shown = await win.$eval('.dm-message.outgoing .dm-message-body', (e) => ({ text: e.textContent, html: e.innerHTML }));
    assert.equal(shown.text, body);
    assert.ok(!shown.html.includes('<b>'), 'the body is text, not markup');
    const sent = (await (await fetch(ctx.serviceUrl + '/__dev/dm/messages')).json()).messages.filter((m) => m.body === body);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].sends, 1);

    // Mark-read with nothing unread loaded still asks the main window, with an empty list.
    await win.click('.dm-mark-read');
    await win.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 300));
    const reads = link.emitted.filter((e) => e.event === 'cv:dm:read-request');
    assert.deepEqual(reads.at(-1).payload.messageUuids, []);
    assert.equal(reads.at(-1).target, 'main');

    // Delete keeps the peer selected, as an empty conversation.
    win.dialogAnswers.push(true);
    await win.click('.dm-entry[data-peer-id="5"]', { button: 'right' });
    await win.click('.dm-menu button');
    await waitText(win, '.dm-entry[data-peer-id="5"] .dm-entry-preview', 'Пустая переписка');
    assert.equal(await win.$eval('.dm-entry.selected', (e) => e.dataset.peerId), '5');
    await waitText(win, '.dm-messages', 'Начните разговор');
    assert.ok(link.emitted.some((e) => e.event === 'cv:dm:delete-request' && e.payload.peerUserId === '5'));
    assert.equal(win.hostDialogs.length, 1);
    assert.match(win.hostDialogs[0].message, /^Удалить локальную переписку с .+ на этом ПК\?$/);
    assert.deepEqual(win.problems, []);
  })();
});

test('the window opened on an unread conversation reads it at once', async (ctx) => {
  await withMember(ctx, async (link) => {
    const main = await openMain(ctx, link, 'owner');
    const body = `непрочитанное ${Date.now()}`;
    await control(ctx, '/__dev/dm/say', { from: 'moderator', to: 'owner', body });
    await main.waitForSelector('.btn-direct-dot', { timeout: 15_000 });
    const win = await openWindow(ctx, link);
    await waitText(win, '.dm-messages', body);
    assert.equal(await win.$eval('.dm-entry.selected', (e) => e.dataset.peerId), '3');
    const deadline = Date.now() + 10_000;
    const read = () => link.emitted.find((e) => e.event === 'cv:dm:read-request' && e.payload.peerUserId === '3' && e.payload.messageUuids.length > 0);
    while (!read() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.ok(read(), 'no read request for the open conversation');
    await win.waitForFunction(() => !document.querySelector('.dm-entry.selected .dm-unread'), { timeout: 10_000 });
    await main.waitForFunction(() => !document.querySelector('.btn-direct-dot'), { timeout: 15_000 });
    assert.deepEqual(win.problems, []);
  })();
});

test('layouts at 859, 860, 1199 and 1200 px, and the context menu kept inside the window', async (ctx) => {
  await withMember(ctx, async (link) => {
    await openMain(ctx, link, 'moderator');
    const win = await openWindow(ctx, link, { width: 859, height: 700 });
    const state = () =>
      win.evaluate(() => ({
        layout: document.querySelector('.dm-window').dataset.layout,
        list: Boolean(document.querySelector('.dm-conversations')),
        chat: Boolean(document.querySelector('.dm-chat')),
        width: document.querySelector('.dm-conversations')?.getBoundingClientRect().width ?? 0,
      }));
    assert.deepEqual(await state(), { layout: 'single-pane', list: true, chat: false, width: 859 });
    await win.click('.dm-entry');
    await win.waitForSelector('.dm-chat');
    assert.equal((await state()).list, false);
    for (const [width, layout, column] of [
      [860, 'compact-split', 280],
      [1199, 'compact-split', 280],
      [1200, 'wide-split', 300],
    ]) {
      await win.setViewport({ width, height: 700 });
      await win.waitForFunction((l) => document.querySelector('.dm-window').dataset.layout === l, {}, layout);
      assert.deepEqual(await state(), { layout, list: true, chat: true, width: column });
    }
    await win.setViewport({ width: 900, height: 700 });
    await win.waitForFunction(() => document.querySelector('.dm-window').dataset.layout === 'compact-split');
    const entry = await win.$('.dm-entry');
    const box = await entry.boundingBox();
    await win.mouse.click(box.x + 10, box.y + 10, { button: 'right' });
    assert.deepEqual(await win.$eval('.dm-menu', (m) => [m.style.left, m.style.top]), [`${box.x + 10}px`, `${box.y + 10}px`]);
    await win.click('.dm-menu-backdrop');
    await win.evaluate(() => {
      const e = document.querySelector('.dm-entry');
      e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 890, clientY: 695 }));
    });
    assert.deepEqual(await win.$eval('.dm-menu', (m) => [m.style.left, m.style.top]), ['668px', '628px']);
    assert.deepEqual(win.problems, []);
  })();
});

test('foreign events are ignored; one self-heal at a time; a slow thread never shows under another peer', async (ctx) => {
  await withMember(ctx, async (link) => {
    await openMain(ctx, link, 'admin');
    const win = await openWindow(ctx, link);
    const listCalls = () => win.evaluate(() => window.__corvaneFake.calls.filter((c) => c.cmd === 'dm_list_local_conversations').length);
    const before = await listCalls();
    await win.evaluate(() => {
      window.__corvaneFake.deliver('cv:dm:sync-updated', { ownerUserId: '99', reason: 'incoming' });
      window.__corvaneFake.deliver('cv:dm:peer-state', { ownerUserId: '99', peerUserId: '3', state: 'direct', label: 'прямое соединение' });
    });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await listCalls(), before);

    // A conversation whose preview the open thread lacks: two syncs, one snapshot request.
    await link.store.call('dm_merge_server_bootstrap', {
      ownerUserId: '2',
      payload: {
        unread_total: 0,
        conversations: [{ peer: { user_id: '4', username: 'member', game_nickname: 'Волк', real_name: 'Иван', role: 'member' }, preview: 'пропавшее', last_message_at: new Date().toISOString(), unread_count: 0, online_hint: false, transport_label: 'через сервер' }],
        pending_incoming: [],
        status_updates: [],
      },
    });
    await win.click('.dm-entry[data-peer-id="4"]');
    // Each sync may heal again while the thread still lacks the message; never two at once.
    let snapshots = 0;
    let inFlight = 0;
    let most = 0;
    const isSnapshot = (r) => r.url().endsWith('/api/dm/bootstrap') && r.method() === 'GET';
    win.on('request', (r) => {
      if (!isSnapshot(r)) return;
      snapshots++;
      most = Math.max(most, ++inFlight);
    });
    const done = (r) => {
      if (isSnapshot(r)) inFlight--;
    };
    win.on('requestfinished', done);
    win.on('requestfailed', done);
    await win.evaluate(() => {
      for (let i = 0; i < 3; i++) window.__corvaneFake.deliver('cv:dm:sync-updated', { ownerUserId: '2', reason: 'incoming', peerUserId: '4' });
    });
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(snapshots >= 1, 'no self-heal');
    assert.equal(most, 1, `${most} self-heals at once`);

    // A: slow thread; B opened meanwhile keeps B's thread and name.
    await control(ctx, '/__dev/dm/say', { from: 'moderator', to: 'admin', body: 'от модератора' });
    await new Promise((r) => setTimeout(r, 500));
    link.store.delay = (cmd, args) => (cmd === 'dm_list_local_messages' && args.peerUserId === '3' ? 1500 : 0);
    await win.click('.dm-entry[data-peer-id="3"]');
    await win.click('.dm-entry[data-peer-id="5"]');
    await new Promise((r) => setTimeout(r, 2200));
    link.store.delay = () => 0;
    assert.equal(await win.$eval('.dm-entry.selected', (e) => e.dataset.peerId), '5');
    assert.ok(!(await texts(win, '.dm-message-body')).includes('от модератора'));
    assert.deepEqual(win.problems, []);
  })();
});

test('a failed first load ends the waiting text, shows a banner and still follows the hub', async (ctx) => {
  await withMember(ctx, async (link) => {
    await openMain(ctx, link, 'novice');
    let failing = true;
    link.store.fail = (cmd) => (failing && cmd === 'dm_list_local_conversations' ? 'Не удалось прочитать список локальных переписок: disk' : null);
    const page = await link.page('dm-window');
    await page.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
    await waitText(page, '.dm-error', 'Не удалось загрузить локальные переписки.');
    assert.equal(await page.$eval('.dm-conversations .dm-placeholder', (e) => e.textContent), 'Пока нет переписок.');
    failing = false;
    await page.evaluate(() => window.__corvaneFake.deliver('cv:dm:sync-updated', { ownerUserId: '5', reason: 'bootstrap' }));
    await page.waitForSelector('.dm-entry', { timeout: 10_000 });
  })();
});

test('a list longer than the window draws what is in view and keeps the selected row through a search', async (ctx) => {
  const stamp = Date.now();
  const readers = Array.from({ length: 60 }, (_, i) =>
    ctx.service.state.addUser({ username: `reader${stamp}x${i}`, real_name: `Ярослав ${String(i).padStart(2, '0')}`, game_nickname: `Чтец${i}`, role: 'member' }),
  );
  const last = String(readers.at(-1).id);
  try {
    await withMember(ctx, async (link) => {
      await openMain(ctx, link, 'owner');
      const win = await openWindow(ctx, link, { width: 1280, height: 500 });
      const state = () =>
        win.evaluate(() => {
          const list = document.querySelector('.dm-list');
          const box = list.getBoundingClientRect();
          const rows = [...list.querySelectorAll('.dm-entry')].map((e) => {
            const r = e.getBoundingClientRect();
            return { id: e.dataset.peerId, selected: e.classList.contains('selected'), seen: r.bottom > box.top && r.top < box.bottom, atTop: Math.abs(r.top - box.top) < 1 };
          });
          return { total: Number(list.dataset.total), rows };
        });
      const full = await state();
      assert.ok(full.total >= 60 && full.rows.length < full.total, `${full.rows.length} of ${full.total} rows drawn`);
      const first = full.rows[0].id;

      await win.$eval('.dm-list', (l) => (l.scrollTop = l.scrollHeight));
      await win.waitForSelector(`.dm-entry[data-peer-id="${last}"]`);
      assert.ok(!(await state()).rows.some((r) => r.id === first), 'the first row is still drawn at the end');
      await win.click(`.dm-entry[data-peer-id="${last}"]`);
      await win.waitForSelector(`.dm-entry.selected[data-peer-id="${last}"]`);

      await win.click('.dm-search');
      await win.keyboard.type('Ярослав 59');
      await win.waitForFunction(() => document.querySelector('.dm-list').dataset.total === '1');
      assert.deepEqual((await state()).rows, [{ id: last, selected: true, seen: true, atTop: true }]);

      // Cleared, the list holds everyone again and the selected row stays where one sees it.
      for (let i = 0; i < 'Ярослав 59'.length; i++) await win.keyboard.press('Backspace');
      await win.waitForFunction((n) => document.querySelector('.dm-list').dataset.total === String(n), {}, full.total);
      assert.deepEqual((await state()).rows.find((r) => r.id === last), { id: last, selected: true, seen: true, atTop: false });

      // A conversation from below moving to the top leaves the rows in view where they are.
      const mover = readers[55];
      const firstSeen = () =>
        win.evaluate(() => {
          const top = document.querySelector('.dm-list').getBoundingClientRect().top;
          const row = [...document.querySelectorAll('.dm-entry')].find((e) => e.getBoundingClientRect().bottom > top);
          return { id: row.dataset.peerId, y: Math.round(row.getBoundingClientRect().top - top) };
        });
      await win.$eval('.dm-list', (l) => (l.scrollTop = 10 * l.querySelector('.dm-entry').offsetHeight + 20));
      await win.waitForFunction(() => !document.querySelector('.dm-entry.selected'));
      const seen = await firstSeen();
      const unread = await win.$eval('.dm-pills', (e) => e.textContent);
      await link.store.call('dm_merge_server_bootstrap', {
        ownerUserId: '1',
        payload: {
          unread_total: 1,
          conversations: [{ peer: { user_id: String(mover.id), username: mover.profile.username, game_nickname: 'Чтец55', real_name: 'Ярослав 55', role: 'member' }, preview: 'поверх всех', last_message_at: new Date().toISOString(), unread_count: 1, online_hint: false, transport_label: 'через сервер' }],
          pending_incoming: [{ message_uuid: `mover-${stamp}`, server_message_id: null, local_temp_id: null, peer_user_id: String(mover.id), direction: 'incoming', body: 'поверх всех', transport_kind: 'server', delivery_state: 'delivered', created_at: new Date().toISOString(), delivered_at: null, read_at: null }],
          status_updates: [],
        },
      });
      await win.evaluate(() => window.__corvaneFake.deliver('cv:dm:sync-updated', { ownerUserId: '1', reason: 'incoming' }));
      await win.waitForFunction((before) => document.querySelector('.dm-pills').textContent !== before, {}, unread);
      assert.deepEqual(await firstSeen(), seen);
      await win.$eval('.dm-list', (l) => (l.scrollTop = 0));
      await waitText(win, '.dm-entry-preview', 'поверх всех');
      assert.equal((await state()).rows[0].id, String(mover.id));
      assert.deepEqual(win.problems, []);
    })();
  } finally {
    for (const r of readers) ctx.service.state.users.delete(r.id);
  }
});
