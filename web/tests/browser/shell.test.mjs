// The web shell in the browser against the dev-service: service search, sign-in, registration,
// password reset, automatic sign-in, "/setup", presence and the session hand-over.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from './harness.mjs';

const IDN_API = 'https://api.xn--b1agmbsco.xn--p1ai';
const LATIN_API = 'https://api.corvane.ru';
const IDN_FALLBACK = 'https://xn--b1agmbsco.xn--p1ai';

async function dev(ctx, method, path, body) {
  const res = await fetch(ctx.serviceUrl + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return res.json();
}

async function tokenFor(ctx, username) {
  return (await dev(ctx, 'POST', '/__dev/tokens', { username })).token;
}

async function lastCode(ctx, email) {
  const { messages } = await dev(ctx, 'GET', `/__dev/outbox?to=${encodeURIComponent(email)}`);
  return messages.at(-1)?.code;
}

/** A loopback port nobody listens on. */
async function refusedPort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/** Local storage set before the first page script of the first document only. */
async function presetStorage(page, entries) {
  await page.evaluateOnNewDocument((values) => {
    if (sessionStorage.getItem('__preset')) return;
    sessionStorage.setItem('__preset', '1');
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
  }, entries);
}

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const atPath = (page, path, timeout = 15_000) =>
  page.waitForFunction((p) => location.pathname === p, { timeout }, path);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent?.trim() ?? '');
const formShown = (page) => page.waitForSelector('[data-panel="form"]', { timeout: 15_000 });
const serviceFound = (page) =>
  page.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 15_000 });

async function fill(page, fields) {
  for (const [name, value] of Object.entries(fields)) {
    await page.$eval(`input[name="${name}"]`, (e) => {
      e.value = '';
    });
    await page.type(`input[name="${name}"]`, value);
  }
}

test('service search: a refused custom origin, then a slow, a failing and an answering built-in', async (ctx) => {
  const probes = [];
  const cors = { 'Access-Control-Allow-Origin': '*' };
  // A stored custom origin, not one the host pins: a pinned origin is never replaced.
  const page = await ctx.newPage({
    env: {},
    intercept: async (request) => {
      const url = new URL(request.url());
      if (url.protocol !== 'https:') return false;
      if (url.pathname === '/health') probes.push(`${url.origin} ${Date.now()}`);
      if (url.origin === IDN_API && url.pathname === '/health') return true; // never answers
      if (url.origin === LATIN_API && url.pathname === '/health') {
        await request.respond({ status: 500, headers: cors, body: 'down' });
        return true;
      }
      if (url.origin === IDN_FALLBACK && url.pathname === '/health') {
        await request.respond({ status: 200, headers: cors, contentType: 'text/plain', body: 'OK' });
        return true;
      }
      await request.respond({ status: 404, headers: cors, body: '{}' });
      return true;
    },
  });
  await presetStorage(page, { server_base_url: `http://127.0.0.1:${await refusedPort()}`, server_profile: 'custom' });
  const started = Date.now();
  await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.status')?.getAttribute('data-state') === 'ok', { timeout: 20_000 });
  const elapsed = Date.now() - started;
  assert.equal(await textOf(page, '.status-label'), 'корвейн.рф');
  assert.deepEqual(probes.map((p) => p.split(' ')[0]), [IDN_API, LATIN_API, IDN_FALLBACK], 'each built-in probed once, in order');
  assert.ok(elapsed >= 2500, `the slow origin was given its 2500 ms (${elapsed} ms)`);
  assert.equal(await storage(page, 'server_base_url'), IDN_FALLBACK);
  assert.equal(await storage(page, 'server_profile'), 'production');
  await page.close();
});

/** "/" with its form shown and the dev-service found; SHELL_DEBUG=1 echoes the page's console. */
async function openSignIn(ctx) {
  const page = await ctx.newPage();
  if (process.env.SHELL_DEBUG) page.on('console', (m) => console.log(`[page ${m.type()}] ${m.text()}`));
  await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
  await formShown(page);
  await serviceFound(page);
  return page;
}

test('sign-in: a wrong password shows the service text; the right one lands on "/chat" with the session', async (ctx) => {
  const page = await openSignIn(ctx);
  assert.equal(await textOf(page, '.subtitle'), 'Ясная Гавань');
  await fill(page, { username: 'member', password: 'wrong-pass' });
  await page.click('button[type="submit"]');
  await page.waitForSelector('.error');
  assert.equal(await textOf(page, '.error'), 'Неверный логин или пароль');

  await fill(page, { password: 'member-pass' });
  await page.click('input[name="auto-login"]');
  await page.click('button[type="submit"]');
  await atPath(page, '/chat');
  await page.waitForSelector('[data-testid="chat-page"]');
  assert.equal(await storage(page, 'user_id'), '4');
  assert.equal(await storage(page, 'role'), 'member');
  assert.equal(await storage(page, 'auto_login_enabled'), 'true');
  const token = await storage(page, 'token');
  assert.ok(token && token.length > 10);
  const logText = await page.$$eval('.log li', (items) => items.map((i) => i.textContent).join('\n')).catch(() => '');
  assert.ok(!logText.includes(token));

  // The start-up video overlay was armed by the sign-in and goes on a click.
  await page.waitForSelector('.startup-overlay');
  await page.click('.startup-overlay');
  await page.waitForFunction(() => !document.querySelector('.startup-overlay'), { timeout: 2000 });

  // Presence: heartbeats make the member online; signing out sends the disconnect.
  await page.waitForFunction(
    async (url) => (await (await fetch(url + '/api/users/online')).json()).user_ids.includes(4),
    { timeout: 5000 },
    ctx.serviceUrl,
  );
  // An earlier case's page of the same member may still be listed until its heartbeat expires,
  // so the disconnect itself is what is looked for.
  const disconnectsOf4 = async () => (await (await fetch(ctx.serviceUrl + '/__dev/presence')).json()).disconnects.filter((id) => id === 4).length;
  const before = await disconnectsOf4();
  await page.click('button[title="Выйти из профиля"]');
  await atPath(page, '/');
  for (let i = 0; i < 100 && (await disconnectsOf4()) === before; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await disconnectsOf4(), before + 1, 'signing out sends one disconnect');
  assert.equal(await storage(page, 'token'), null);
  assert.equal(await storage(page, 'user_id'), '4', 'sign-out keeps the other keys');
  // The refused first attempt: the browser's own line for the 401 and the page's raw error line.
  assert.deepEqual(page.problems.filter((p) => !p.includes('Raw auth startup error') && !p.includes('status of 401')), []);
  assert.deepEqual(page.blocked, []);
  await page.close();
});

test('registration with the e-mail code: wrong code refused, right code signs in', async (ctx) => {
  const page = await openSignIn(ctx);
  await page.$$eval('button.link', (buttons) => buttons.find((b) => b.textContent === 'Зарегистрироваться')?.click());
  await page.waitForSelector('input[name="email"]');
  // The page reads the time zone only after its first frame; the form shows it all the same.
  const zone = await page.$$eval('[data-panel="form"] p.hint', (hints) => hints.map((h) => h.textContent).find((t) => t.startsWith('Часовой пояс')));
  assert.match(zone, /^Часовой пояс определён автоматически: UTC[+-]\d\d:\d\d/);
  const email = `new${Date.now()}@corvane.test`;
  await fill(page, {
    username: `user${Date.now() % 100000}`,
    email,
    'real-name': 'Нина',
    'game-nickname': 'Новенькая',
    'birth-day': '5',
    'birth-month': '6',
    password: 'secret-pass',
  });
  // No gender chosen: nothing is sent.
  await page.click('button[type="submit"]');
  await page.waitForSelector('.error');
  assert.equal(await textOf(page, '.error'), 'Выберите пол.');
  await page.click('button[data-gender="female"]');
  await page.click('button[type="submit"]');
  await page.waitForSelector('[data-panel="confirm"]');
  assert.match(await textOf(page, '[data-panel="confirm"] p'), new RegExp(email.replace('.', '\\.')));

  await fill(page, { code: '   ' });
  await page.$$eval('[data-panel="confirm"] button', (b) => b.find((x) => x.textContent === 'Завершить регистрацию').click());
  await page.waitForSelector('.error');
  assert.equal(await textOf(page, '.error'), 'Введите код из письма.');

  const code = await lastCode(ctx, email);
  await fill(page, { code: code === '000000' ? '111111' : '000000' });
  await page.$$eval('[data-panel="confirm"] button', (b) => b.find((x) => x.textContent === 'Завершить регистрацию').click());
  await page.waitForFunction(() => document.querySelector('.error')?.textContent?.includes('(400)'));
  assert.equal(await textOf(page, '.error'), 'Код не подошёл или устарел (400).');

  await fill(page, { code });
  await page.$$eval('[data-panel="confirm"] button', (b) => b.find((x) => x.textContent === 'Завершить регистрацию').click());
  await atPath(page, '/chat');
  assert.equal(await storage(page, 'role'), 'novice');
  assert.equal(await storage(page, 'auto_login_enabled'), null, 'a registration never writes the switch');
  await page.close();
});

test('password reset: code by mail, new password set, sign-in with it', async (ctx) => {
  const page = await openSignIn(ctx);
  await fill(page, { username: 'moderator' });
  await page.$$eval('button.link', (b) => b.find((x) => x.textContent === 'Забыли пароль?').click());
  await page.waitForSelector('[data-panel="reset"]');
  assert.equal(await page.$eval('input[name="reset-login"]', (e) => e.value), 'moderator');
  await fill(page, { 'reset-email': 'moderator@corvane.test' });
  await page.click('[data-panel="reset"] button.primary');
  await page.waitForSelector('input[name="reset-code"]');
  await fill(page, { 'reset-code': await lastCode(ctx, 'moderator@corvane.test'), 'reset-password': 'moder-new-pass' });
  await page.click('[data-panel="reset"] button.primary');
  await formShown(page);
  assert.equal(await page.$eval('input[name="username"]', (e) => e.value), 'moderator');
  await fill(page, { password: 'moder-new-pass' });
  await page.click('button[type="submit"]');
  await atPath(page, '/chat');
  assert.equal(await storage(page, 'role'), 'moderator');
  await page.close();
  // The service is shared by the cases after this one, in any order: the seeded password comes back.
  const email = 'moderator@corvane.test';
  await dev(ctx, 'POST', '/api/auth/password-reset/start', { username: 'moderator', email });
  const back = await dev(ctx, 'POST', '/api/auth/password-reset/confirm', { username: 'moderator', email, code: await lastCode(ctx, email), new_password: 'moder-pass' });
  assert.deepEqual(back, { ok: true });
});

test('automatic sign-in: valid, expired (401 and 403) and unreachable sessions', async (ctx) => {
  const expired = 'Автовход не выполнен: сохранённая сессия устарела. Войдите вручную.';
  const cases = [
    { name: 'valid', token: await tokenFor(ctx, 'admin'), lands: true },
    { name: 'unknown token (401)', token: 'no-such-token', text: expired, tokenKept: false },
    { name: 'blocked member (403)', token: await tokenFor(ctx, 'blocked'), text: expired, tokenKept: false },
    // No service answers: the page goes on searching its one origin and the token waits for it.
    { name: 'service unreachable', token: await tokenFor(ctx, 'admin'), searching: true, tokenKept: true, down: true },
  ];
  for (const c of cases) {
    const page = await ctx.newPage(c.down ? { env: { serviceOrigin: `http://127.0.0.1:${await refusedPort()}` } } : {});
    await presetStorage(page, { token: c.token, auto_login_enabled: 'true', username: 'admin', realName: 'Кто-то' });
    await page.goto(ctx.baseUrl + '/', { waitUntil: 'load' });
    if (c.searching) {
      await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Ищем сервер…', { timeout: 10_000 });
      assert.equal(await page.$eval('p.error', (e) => e.textContent).catch(() => null), null, c.name);
      assert.equal(await storage(page, 'token'), c.token, c.name);
      assert.deepEqual(page.blocked, [], `${c.name}: no other origin asked`);
    } else if (c.lands) {
      await atPath(page, '/chat', 20_000);
      assert.equal(await storage(page, 'role'), 'admin', c.name);
      assert.equal(await storage(page, 'user_id'), '2', c.name);
    } else {
      await formShown(page);
      await page.waitForSelector('.error', { timeout: 20_000 });
      assert.equal(await textOf(page, '.error'), c.text, c.name);
      assert.equal(await storage(page, 'token'), c.tokenKept ? c.token : null, c.name);
      assert.equal(await storage(page, 'realName'), 'Кто-то', `${c.name}: the other keys stay`);
      assert.equal(await page.$eval('input[name="auto-login"]', (e) => e.checked), true, c.name);
    }
    await page.close();
  }
});

test('"/setup": stored address shown, the test answers refused, failing and reachable servers', async (ctx) => {
  const service = new URL(ctx.serviceUrl);
  // No start-up origin here: it would be saved over the stored address before the page shows it.
  const page = await ctx.newPage({ env: {} });
  await presetStorage(page, { server_ip: 'stored-host', server_port: '4444' });
  await page.goto(ctx.baseUrl + '/setup', { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('input[name="ip"]')?.value === 'stored-host');
  assert.equal(await page.$eval('input[name="port"]', (e) => e.value), '4444');
  const testButton = 'button.test';

  await fill(page, { ip: '127.0.0.1', port: String(await refusedPort()) });
  await page.click(testButton);
  await page.waitForSelector('.error');
  assert.match(await textOf(page, '.error'), /^Не удалось подключиться: /);

  await dev(ctx, 'POST', '/__dev/faults', { path: '/health', status: 500 });
  try {
    await fill(page, { port: service.port });
    await page.click(testButton);
    await page.waitForFunction(() => document.querySelector('.error')?.textContent === 'Сервер ответил, но что-то не так');
  } finally {
    await dev(ctx, 'POST', '/__dev/faults/clear');
  }

  await page.click(testButton);
  await page.waitForSelector('.success');
  assert.equal(await textOf(page, '.success'), '✅ Подключено! Переход...');
  await atPath(page, '/');
  assert.equal(await storage(page, 'server_base_url'), ctx.serviceUrl);
  assert.equal(await storage(page, 'server_profile'), 'custom');
  await page.close();
});

test('session hand-over: a secondary window gets the session in time; an unknown label gets nothing', async (ctx) => {
  const pages = {};
  const emitted = [];
  const relay = async ({ target, event, payload }) => {
    emitted.push(`${target} ${event}`);
    const page = pages[target];
    if (page) await page.evaluate((e, p) => window.__corvaneFake.deliver(e, p), event, payload);
    return null;
  };
  const windows = ['main', 'dm-window', 'evil-window'];
  const open = (label) => ctx.newPage({ label, windows, handlers: { 'plugin:event|emit_to': relay } });
  pages.main = await open('main');
  pages['dm-window'] = await open('dm-window');
  pages['evil-window'] = await open('evil-window');
  const token = await tokenFor(ctx, 'member');
  await presetStorage(pages.main, { token });
  await pages.main.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await pages.main.waitForSelector('[data-testid="chat-page"]', { timeout: 15_000 });

  const ask = (label) =>
    pages[label].evaluate(async (own) => {
      const native = await import('/__test__/native.js');
      const started = performance.now();
      let stop = () => {};
      const reply = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), 1800);
        native
          .listen(`cv:secondary-window:session:${own}`, (e) => {
            clearTimeout(timer);
            resolve(e.payload);
          })
          .then((unlisten) => {
            stop = unlisten;
            return native.emitTo('main', 'cv:secondary-window:request-session', { source: own, targetLabel: own, sentAt: Date.now() });
          });
      });
      stop();
      return { reply, elapsed: performance.now() - started };
    }, label);

  for (const label of ['dm-window', 'evil-window']) {
    await pages[label].goto(ctx.baseUrl + '/startup-splash', { waitUntil: 'load' });
  }
  const dm = await ask('dm-window');
  assert.ok(dm.reply, 'the dm window got a session');
  assert.ok(dm.elapsed < 1800, `within 1800 ms (${dm.elapsed} ms)`);
  assert.equal(dm.reply.token, token);
  assert.equal(dm.reply.role, 'member');
  assert.equal(dm.reply.user_id, '4');
  assert.equal(dm.reply.server_base_url, ctx.serviceUrl);
  assert.equal(dm.reply.server_profile, 'custom');

  const evil = await ask('evil-window');
  assert.equal(evil.reply, null);
  assert.ok(!emitted.some((e) => e.endsWith('cv:secondary-window:session:evil-window')), 'nothing was sent to the unknown label');
  for (const page of Object.values(pages)) await page.close();
});

test('interface pictures: assigned, broken and previewed slots on the chat page', async (ctx) => {
  await dev(ctx, 'POST', '/__dev/ui-assets', {
    revision: 5,
    assignments: [
      { slot_id: 'guild.logo', file_url: '/api/ui-assets/files/test-logo.svg', revision: 2, asset_id: 'logo-1' },
      { slot_id: 'header.logout', file_url: 'api/ui-assets/files/missing.png', revision: 1, asset_id: 'gone' },
    ],
  });
  try {
    const page = await ctx.newPage();
    await presetStorage(page, { token: await tokenFor(ctx, 'member') });
    await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
    const slot = (id) => `[data-slot="${id}"]`;
    await page.waitForFunction((s) => document.querySelector(s)?.dataset.source === 'server', { timeout: 10_000 }, slot('guild.logo'));
    assert.equal(
      await page.$eval(slot('guild.logo'), (e) => e.getAttribute('src')),
      `${ctx.serviceUrl}/api/ui-assets/files/test-logo.svg?ui_asset_rev=2`,
    );
    // The missing picture falls back to the slot's own text.
    await page.waitForFunction((s) => document.querySelector(s)?.tagName === 'SPAN', { timeout: 10_000 }, slot('header.logout'));
    assert.equal(await textOf(page, slot('header.logout')), '🚪');
    // A preview from the administration panel wins until it is cleared.
    await page.evaluate(() => window.__corvaneFake.deliver('cv:ui-assets:preview', { slotId: 'guild.logo', source: '/guild-logo.jpg', label: 'проба' }));
    await page.waitForFunction((s) => document.querySelector(s)?.dataset.source === 'preview', {}, slot('guild.logo'));
    await page.evaluate(() => window.__corvaneFake.deliver('cv:ui-assets:preview-clear', {}));
    await page.waitForFunction((s) => document.querySelector(s)?.dataset.source === 'server', {}, slot('guild.logo'));
    await page.close();
  } finally {
    await dev(ctx, 'POST', '/__dev/ui-assets', { revision: 6, assignments: [] });
  }
});

test('notification switches page: master switch, permission request, reset', async (ctx) => {
  let granted = false;
  const page = await ctx.newPage({
    handlers: {
      'plugin:notification|is_permission_granted': () => granted,
      'plugin:notification|request_permission': () => {
        granted = true;
        return 'granted';
      },
    },
  });
  await presetStorage(page, { token: await tokenFor(ctx, 'member'), 'cv.windowsNotifications.communityPoint': '0' });
  await page.goto(ctx.baseUrl + '/settings-v2/notifications', { waitUntil: 'load' });
  await page.waitForSelector('input[name="enabled"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="permission"]')?.textContent === 'Разрешение ещё не выдано');
  assert.equal(await page.$eval('input[name="communityPoint"]', (e) => e.checked), false);
  await page.click('input[name="enabled"]');
  assert.equal(await storage(page, 'cv.windowsNotifications.enabled'), '0');
  for (const name of ['directMessages', 'manualSystemLevel1', 'birthdayGreetings', 'communityPoint']) {
    assert.equal(await page.$eval(`input[name="${name}"]`, (e) => e.disabled), true, name);
  }
  await page.$$eval('button', (b) => b.find((x) => x.textContent === 'Запросить').click());
  await page.waitForFunction(() => document.querySelector('[data-testid="permission"]')?.textContent === 'Разрешено Windows');
  await page.$$eval('button', (b) => b.find((x) => x.textContent === 'Вернуть значения по умолчанию').click());
  await page.waitForFunction(() => [...document.querySelectorAll('.switches input')].every((e) => e.checked && !e.disabled));
  assert.equal(await storage(page, 'cv.windowsNotifications.communityPoint'), '1');
  await page.close();
});

test('the notification page without a token goes to "/"', async (ctx) => {
  const page = await ctx.newPage();
  await page.goto(ctx.baseUrl + '/settings-v2/notifications', { waitUntil: 'load' });
  await atPath(page, '/');
  assert.equal(await storage(page, 'cv.windowsNotifications.enabled'), null);
  await page.close();
});

test('the settings button opens the settings window once, then only shows and focuses it', async (ctx) => {
  const page = await ctx.newPage();
  await presetStorage(page, { token: await tokenFor(ctx, 'member') });
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await page.waitForSelector('button[title="Настройки"]', { timeout: 15_000 });
  await page.click('button[title="Настройки"]');
  await page.waitForFunction(() => window.__corvaneFake.windows.has('settings-v2-window'));
  await page.click('button[title="Настройки"]');
  await page.waitForFunction(() => window.__corvaneFake.calls.some((c) => c.cmd === 'plugin:window|set_focus'));
  const calls = await page.evaluate(() =>
    window.__corvaneFake.calls.filter((c) => /create_webview_window|window\|show|set_focus/.test(c.cmd)),
  );
  assert.deepEqual(calls.map((c) => c.cmd), [
    'plugin:webview|create_webview_window',
    'plugin:window|show',
    'plugin:window|set_focus',
  ]);
  assert.deepEqual(calls[0].args.options, {
    label: 'settings-v2-window',
    url: '/settings-v2',
    title: 'Corvane v1.0.2 — Новые настройки',
    width: 1220,
    height: 860,
    minWidth: 980,
    minHeight: 660,
    center: true,
    resizable: true,
    focus: true,
  });
  await page.close();
});
