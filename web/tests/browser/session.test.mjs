// How sessions end and come back against the dev-service: sign-out with other windows open,
// another member signing in on the same computer, a token the service stops taking.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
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
    await signIn(main, 'member', 'member-pass');
    const dm = await openDmWindow(ctx, link);
    await dm.waitForFunction(() => document.querySelector('.dm-conversations')?.textContent?.includes('только для member'), { timeout: 15_000 });

    await main.click('button[title="Выйти из профиля"]');
    await atPath(main, '/');
    await dm.waitForFunction(() => !document.querySelector('.dm-window'), { timeout: 5_000 });
    assert.equal(await closeAsked(dm), true, 'the window asked the host to close');
    assert.equal(await dm.evaluate(() => document.body.textContent.includes('только для member')), false);

    await signIn(main, 'moderator', 'moder-pass');
    const next = await openDmWindow(ctx, link);
    await next.waitForFunction(() => !document.querySelector('.dm-conversations .dm-placeholder')?.textContent?.includes('Синхронизация'), { timeout: 15_000 });
    assert.equal(await next.evaluate(() => document.body.textContent.includes('только для member')), false);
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
  assert.deepEqual(main.problems.filter((p) => !p.includes('401')), []);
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
