// How sessions end and come back against the dev-service: sign-out with other windows open,
// another member signing in on the same computer, a token the service stops taking.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { followNewest } from './chat.test.mjs';
import { memberLink, startStore } from './dmLink.mjs';

async function dev(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, {
    method: body ? 'POST' : 'GET',
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

const atPath = (page, path, timeout = 20_000) => page.waitForFunction((p) => location.pathname === p, { timeout }, path);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent?.trim() ?? '');

/** Signs in through the form of "/" and waits for the chat page with its socket. */
async function signIn(page, username, password) {
  await page.waitForSelector('[data-panel="form"]', { timeout: 15_000 });
  await page.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 20_000 });
  for (const [name, value] of Object.entries({ username, password })) {
    await page.$eval(`input[name="${name}"]`, (e) => {
      e.value = '';
    });
    await page.type(`input[name="${name}"]`, value);
  }
  await page.click('button[type="submit"]');
  await atPath(page, '/chat');
  await page.waitForSelector('.server-status-indicator.online', { timeout: 20_000 });
  // The start-up overlay of a sign-in goes on a click.
  await page.$eval('.startup-overlay', (e) => e.click()).catch(() => {});
}

async function openDmWindow(ctx, link) {
  const page = await link.page('dm-window');
  await page.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.dm-connection')?.textContent === 'Подключено', { timeout: 15_000 });
  return page;
}

const closeAsked = (page) => page.evaluate(() => window.__corvaneFake.calls.some((c) => c.cmd === 'plugin:window|close'));

test('sign-out closes the DM window at once, and the next member on this computer sees none of it', async (ctx) => {
  const store = startStore();
  const link = memberLink(ctx, store);
  try {
    await dev(ctx, '/__dev/dm/say', { from: 'admin', to: 'member', body: 'только для member' });
    const main = await link.page('main');
    await main.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    // A download of the first member's, done on this computer.
    const done = { fileMessageId: 777001, messageId: 1, fileName: 'только-для-member.bin', fileSizeBytes: 10, state: 'completed', progress: 100, localFilePath: '/tmp/только-для-member.bin' };
    await main.evaluate((t) => localStorage.setItem('p2p.transfer.tasks.v1', JSON.stringify([t])), done);
    await signIn(main, 'member', 'member-pass');
    const tasksShown = () => main.evaluate(() => JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]').map((t) => t.fileName));
    assert.deepEqual(await tasksShown(), [done.fileName], "the member's own list");
    const dm = await openDmWindow(ctx, link);
    await dm.waitForFunction(() => document.querySelector('.dm-conversations')?.textContent?.includes('только для member'), { timeout: 15_000 });

    await main.click('button[title="Выйти из профиля"]');
    await atPath(main, '/');
    await dm.waitForFunction(() => !document.querySelector('.dm-window'), { timeout: 5_000 });
    assert.equal(await closeAsked(dm), true, 'the window asked the host to close');
    assert.equal(await dm.evaluate(() => document.body.textContent.includes('только для member')), false);

    await signIn(main, 'moderator', 'moder-pass');
    assert.deepEqual(await tasksShown(), [], "none of the last member's transfers");
    const next = await openDmWindow(ctx, link);
    await next.waitForFunction(() => !document.querySelector('.dm-conversations .dm-placeholder')?.textContent?.includes('Синхронизация'), { timeout: 15_000 });
    assert.equal(await next.evaluate(() => document.body.textContent.includes('только для member')), false);
    // Back as the first member: their list is theirs again.
    await main.click('button[title="Выйти из профиля"]');
    await atPath(main, '/');
    await signIn(main, 'member', 'member-pass');
    assert.deepEqual(await tasksShown(), [done.fileName]);
  } finally {
    for (const page of link.pages.values()) await page.close().catch(() => {});
    store.close();
  }
});

test('a token the service stops taking: one notice, back to sign-in, the draft there after signing in again', async (ctx) => {
  const main = await ctx.newPage();
  await main.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
  await signIn(main, 'member', 'member-pass');
  await main.waitForSelector('.content-editor');
  await main.click('.content-editor');
  await main.type('.content-editor', 'недописанное');
  const token = await main.evaluate(() => localStorage.getItem('token'));
  await dev(ctx, '/__dev/tokens/expire', { token });
  // The socket drops and finds its token refused; any request of the page would do the same.
  await dev(ctx, '/__dev/chat/drop', { username: 'member' });
  await atPath(main, '/', 15_000);
  await main.waitForSelector('.error');
  assert.equal(await textOf(main, '.error'), 'Сессия истекла. Войдите снова.');
  assert.equal(await main.evaluate(() => localStorage.getItem('token')), null);

  await signIn(main, 'member', 'member-pass');
  await main.waitForFunction(() => document.querySelector('.content-editor')?.textContent?.includes('недописанное'), { timeout: 10_000 });
  // The refusal itself is expected: a request's 401, or the engine's line for the socket's
  // refused handshake when the socket is what finds the dead token.
  assert.deepEqual(main.problems.filter((p) => !p.includes('401') && !p.includes('HTTP Authentication failed')), []);
  await main.close();
});

test('started with the service down, the sign-in page keeps searching its own origin and goes on when it answers', async (ctx) => {
  await ctx.service.stop();
  let page;
  try {
    page = await ctx.newPage();
    const asked = [];
    page.on('request', (r) => asked.push(new URL(r.url()).origin));
    await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Ищем сервер…', { timeout: 10_000 });
    assert.equal(await page.$eval('button[type="submit"]', (b) => b.disabled), true, 'nothing is sent while no service answers');
    assert.ok(await page.$('.retry-search'), 'a "Повторить" button');
    // Two rounds of the search go by with no other origin asked.
    await new Promise((r) => setTimeout(r, 4000));
    const probes = asked.filter((o) => o === ctx.serviceUrl).length;
    assert.ok(probes >= 2, `the origin was asked again (${probes} times)`);
    await ctx.service.start();
    await page.click('.retry-search').catch(() => {});
    await page.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 10_000 });
    assert.equal(await page.$eval('button[type="submit"]', (b) => b.disabled), false);
    assert.deepEqual([...new Set(asked)].filter((o) => o !== ctx.serviceUrl && o !== ctx.baseUrl), []);
    assert.deepEqual(page.blocked, []);
    await signIn(page, 'member', 'member-pass');
  } finally {
    await ctx.service.start();
    await page?.close();
  }
});

/** The figures the lost-service cases measure, printed for the speed notes. */
function figure(name, ms) {
  console.log(`figure: ${name} ${ms} ms`);
}

const itemText = (page, id) => page.$eval(`[data-message-id="${id}"]`, (e) => e.textContent).catch(() => null);

test('the service lost and back: banner and greyed presence, then every message as it now is and the rooms reloaded', async (ctx) => {
  const stamp = Date.now().toString(36);
  const { ids } = await dev(ctx, '/__dev/chat/messages', {
    element_id: 2,
    messages: ['правка-до', 'удалю', 'верну', 'сотру'].map((w) => ({ username: 'moderator', content: `<p>${w} ${stamp}</p>`, ...(w === 'верну' ? { is_deleted: true } : {}) })),
  });
  const [edited, deleted, restored, purged] = ids;
  const page = await ctx.newPage();
  try {
    await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    await signIn(page, 'member', 'member-pass');
    // Earlier cases leave unread messages in the start element: the member looks at the newest,
    // where this case's messages stand (the list draws only what is near view).
    await page.waitForFunction(() => document.querySelector('.chat-messages') && !document.querySelector('.chat-messages .loading'), { timeout: 30_000 });
    await followNewest(page);
    await page.waitForSelector(`[data-message-id="${purged}"]`, { timeout: 15_000 });

    const lostAt = Date.now();
    await ctx.service.stop();
    await page.waitForSelector('.connection-banner', { timeout: 5_000 });
    figure('service loss to banner', Date.now() - lostAt);
    assert.equal(await textOf(page, '.connection-banner'), '⚠️ Нет подключения к чату. Переподключение...');
    assert.equal(await page.$eval('.online-stats', (e) => getComputedStyle(e).filter).catch(() => 'none'), 'grayscale(1)');

    // Meanwhile others go on: an edit, a deletion, a restore, a deletion for good and a new room.
    const messages = ctx.service.state.chat.messages;
    const byId = (id) => messages.find((m) => m.id === id);
    byId(edited).content = `<p>правка-после ${stamp}</p>`;
    byId(edited).edited_at = new Date().toISOString();
    byId(deleted).is_deleted = true;
    byId(restored).is_deleted = false;
    messages.splice(messages.indexOf(byId(purged)), 1);
    const roomName = `Комната ${stamp}`;
    ctx.service.state.chat.elements.push({ ...ctx.service.state.chat.element(3), id: 900 + (Date.now() % 90), name: roomName, sort_order: 9 });

    const backAt = Date.now();
    await ctx.service.start();
    await page.waitForFunction((n) => document.querySelector('.room-tree')?.textContent?.includes(n), { timeout: 15_000 }, roomName);
    figure('service return to rooms drawn', Date.now() - backAt);
    await page.waitForFunction(() => !document.querySelector('.connection-banner'), { timeout: 10_000 });
    await page.waitForFunction((id) => !document.querySelector(`[data-message-id="${id}"]`), { timeout: 10_000 }, purged);
    assert.match(await itemText(page, edited), /правка-после/);
    assert.match(await itemText(page, deleted), /Сообщение удалено/);
    assert.match(await itemText(page, restored), new RegExp(`верну ${stamp}`));
    assert.equal(await page.$('.chat-container.is-stale'), null);
  } finally {
    await ctx.service.start();
    await page.close();
  }
});

test('a hang of the service: the banner within 5 s, a message sent meanwhile stays as pending and arrives on resume', async (ctx) => {
  const page = await ctx.newPage();
  try {
    await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    await signIn(page, 'member', 'member-pass');
    await page.waitForSelector('.content-editor');
    const text = `во время зависания ${Date.now().toString(36)}`;
    const hungAt = Date.now();
    ctx.service.hang();
    await page.click('.content-editor');
    await page.type('.content-editor', text);
    await page.keyboard.press('Enter');
    await page.waitForFunction((t) => document.querySelector('.message-pending')?.textContent?.includes(t), { timeout: 3_000 }, text);
    assert.match(await textOf(page, '.message-pending-state'), /Отправляется/);
    assert.equal(await page.$eval('.content-editor', (e) => e.textContent), '');
    await page.waitForSelector('.connection-banner', { timeout: 6_000 });
    figure('service hang to banner', Date.now() - hungAt);
    ctx.service.resume();
    await page.waitForFunction((t) => [...document.querySelectorAll('[data-message-id]')].some((e) => e.textContent.includes(t)), { timeout: 10_000 }, text);
    await page.waitForFunction(() => !document.querySelector('.message-pending') && !document.querySelector('.connection-banner'), { timeout: 10_000 });
  } finally {
    ctx.service.resume();
    await page.close();
  }
});

test('a start with the service down: the banner, then the rooms and the start room appear without reloading the page', async (ctx) => {
  const store = startStore();
  const link = memberLink(ctx, store);
  try {
    const { token, user_id } = await dev(ctx, '/__dev/tokens', { username: 'member' });
    const page = await link.page('main');
    await page.evaluateOnNewDocument(
      (origin, token, userId) => {
        if (sessionStorage.getItem('__preset')) return;
        sessionStorage.setItem('__preset', '1');
        Object.entries({ token, token_origin: origin, username: 'member', user_id: String(userId), server_base_url: origin, server_profile: 'custom' }).forEach(([k, v]) => localStorage.setItem(k, v));
      },
      ctx.serviceUrl,
      token,
      user_id,
    );
    await ctx.service.stop();
    await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
    await page.waitForSelector('.connection-banner', { timeout: 15_000 });
    const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
    const backAt = Date.now();
    await ctx.service.start();
    await page.waitForFunction(() => document.querySelector('.room-tree')?.textContent?.includes('Общий чат'), { timeout: 15_000 });
    figure('service up after a start without it to rooms drawn', Date.now() - backAt);
    await page.waitForFunction(() => document.querySelectorAll('[data-message-id]').length > 0 || document.querySelector('.no-messages'), { timeout: 15_000 });
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), loads);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('__preset')), '1', 'the same document');
  } finally {
    await ctx.service.start();
    for (const p of link.pages.values()) await p.close().catch(() => {});
    store.close();
  }
});

test('a direct message kept in the outbox shows as queued when a later step fails, and leaves with the next bootstrap', async (ctx) => {
  const store = startStore();
  const link = memberLink(ctx, store);
  try {
    const main = await link.page('main');
    await main.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    await signIn(main, 'member', 'member-pass');
    // The window's hand-off to the main window fails while `handOffFails` is set.
    let handOffFails = false;
    const dm = await link.page('dm-window', {
      handlers: {
        'plugin:event|emit_to': async ({ target, event, payload }) => {
          if (handOffFails && event.includes('send')) throw 'main window gone';
          link.emitted.push({ from: 'dm-window', target, event, payload });
          await link.pages.get(target)?.evaluate((e, p) => window.__corvaneFake.deliver(e, p), event, payload).catch(() => {});
          return null;
        },
      },
    });
    await dm.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
    await dm.waitForFunction(() => document.querySelector('.dm-connection')?.textContent === 'Подключено', { timeout: 15_000 });
    await dm.waitForSelector('.dm-entry[data-peer-id="5"]', { timeout: 15_000 });
    await dm.click('.dm-entry[data-peer-id="5"]');
    const body = `в очереди ${Date.now().toString(36)}`;
    // The store takes the message, then its read fails; the hand-off to the main window too.
    store.fail = (cmd) => (cmd === 'dm_list_local_messages' ? 'чтение не удалось' : null);
    const handOff = link.emitted.length;
    handOffFails = true;
    await dm.click('.dm-compose textarea');
    await dm.keyboard.type(body);
    await dm.keyboard.press('Enter');
    await dm.waitForFunction((b) => [...document.querySelectorAll('.dm-message.outgoing')].some((e) => e.textContent.includes(b) && e.textContent.includes('Отправляется')), { timeout: 10_000 }, body);
    assert.equal(await dm.$('.dm-error'), null, 'no failure shown for a message that is queued');
    assert.equal(await dm.$eval('.dm-compose textarea', (t) => t.value), '');
    assert.equal(link.emitted.slice(handOff).some((e) => e.event.includes('send')), false);
    store.fail = () => null;
    // The outbox goes at the main window's next bootstrap (a socket open runs one).
    await dev(ctx, '/__dev/chat/drop', { username: 'member' });
    await waitFor(async () => (await dev(ctx, '/__dev/dm/messages')).messages.some((m) => m.body === body), 20_000);
  } finally {
    for (const page of link.pages.values()) await page.close().catch(() => {});
    store.close();
  }
});

async function waitFor(check, timeout) {
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error('timed out');
}
