// The settings window against the dev-service: the frame, its sections per role, its own
// history, the fallback page and the display page with its way into the chat page.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openChat } from './chat.test.mjs';

async function tokenFor(ctx, username) {
  const res = await fetch(ctx.serviceUrl + '/__dev/tokens', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) });
  return (await res.json()).token;
}

/** A settings-window page signed in as `username`, with `extra` local storage, at `path`. */
export async function openSettings(ctx, username, path = '/settings-v2', { extra = {}, ...options } = {}) {
  const page = await ctx.newPage({ label: 'settings-v2-window', ...options });
  const values = username ? { token: await tokenFor(ctx, username), server_base_url: ctx.serviceUrl, server_profile: 'custom', ...extra } : extra;
  await page.evaluateOnNewDocument((values) => {
    if (sessionStorage.getItem('__preset')) return;
    sessionStorage.setItem('__preset', '1');
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
  }, values);
  await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
  return page;
}

const atPath = (page, path) => page.waitForFunction((p) => location.pathname === p, { timeout: 10_000 }, path);
const heading = (page, text) => page.waitForFunction((t) => document.querySelector('h1')?.textContent === t, { timeout: 10_000 }, text);
const history = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('cv:settings-v2:navigation') ?? 'null'));
const clickText = (page, selector, text) =>
  page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim().includes(t));
    if (!el) throw new Error(`no ${t}`);
    el.click();
  }, text);

test('settings pages without a token go to sign-in', async (ctx) => {
  for (const path of ['/settings-v2', '/settings-v2/display', '/settings-v2/whatever']) {
    const page = await openSettings(ctx, null, path);
    await atPath(page, '/');
    await page.close();
  }
});

test('the role refresh shows the status group without a reload', async (ctx) => {
  const page = await openSettings(ctx, 'admin', '/settings-v2/profile', { extra: { role: 'member' } });
  await page.waitForSelector('.settings-nav-link[data-section="admin"]', { timeout: 10_000 });
  assert.equal(await page.evaluate(() => localStorage.getItem('role')), 'admin');
  assert.equal(await page.$eval('.settings-nav-link.active', (e) => e.dataset.section), 'profile');
  assert.equal(await page.title(), 'Corvane — Профиль');
  await page.close();

  const home = await openSettings(ctx, 'moderator');
  await home.waitForFunction(() => document.querySelector('.settings-nav-empty')?.textContent === 'У вас нет прав для специальных настроек среды.');
  assert.equal(await home.$$eval('.settings-home-card', (c) => c.length), 7);
  assert.equal(await home.$('.settings-history-back'), null);
  assert.equal(await home.title(), 'Corvane — настройки');
  await home.close();
});

test('back twice then a card gives [home, profile]; forward entries are gone', async (ctx) => {
  const page = await openSettings(ctx, 'member');
  await heading(page, 'Настройки');
  const entries = await page.evaluate(() => window.history.length);
  assert.equal(await history(page), null, 'opening the home page writes nothing');
  await clickText(page, '.settings-home-card', 'Отображение');
  await heading(page, 'Настройки отображения');
  await clickText(page, '.settings-nav-link', 'Сочетания клавиш');
  await atPath(page, '/settings-v2/hotkeys');
  assert.deepEqual(await history(page), { stack: ['/settings-v2', '/settings-v2/display', '/settings-v2/hotkeys'], index: 2 });
  await page.waitForSelector('.settings-history-back:not([disabled])');
  assert.equal(await page.$eval('.settings-history-forward', (b) => b.disabled), true);
  await page.click('.settings-history-back');
  await atPath(page, '/settings-v2/display');
  await page.waitForSelector('.settings-history-forward:not([disabled])');
  await page.click('.settings-history-back');
  await atPath(page, '/settings-v2');
  await clickText(page, '.settings-home-card', 'Профиль');
  await atPath(page, '/settings-v2/profile');
  assert.deepEqual(await history(page), { stack: ['/settings-v2', '/settings-v2/profile'], index: 1 });
  // The moves replaced the browser entry: the window's own history did not grow.
  assert.equal(await page.evaluate(() => window.history.length), entries);
  // The section already shown: nothing changes.
  await clickText(page, '.settings-nav-link', 'Профиль');
  assert.deepEqual(await history(page), { stack: ['/settings-v2', '/settings-v2/profile'], index: 1 });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('an unknown section and the hidden admin section go home', async (ctx) => {
  for (const path of ['/settings-v2/nope', '/settings-v2/admin']) {
    const page = await openSettings(ctx, 'member', path);
    await atPath(page, '/settings-v2');
    await heading(page, 'Настройки');
    await page.close();
  }
  const admin = await openSettings(ctx, 'admin', '/settings-v2/admin');
  await heading(admin, 'Админ-панель');
  await admin.waitForFunction(() => document.querySelector('.settings-placeholder h2')?.textContent === 'Админ-панель пока пустой');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await admin.evaluate(() => location.pathname), '/settings-v2/admin');
  await admin.close();
});

test('a display save reaches the chat page of the same client without a reload', async (ctx) => {
  const chat = await openChat(ctx, 'moderator');
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: 'проверка размера' });
  await chat.waitForFunction(() => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes('проверка размера')), { timeout: 10_000 });
  const size = () => chat.$$eval('.message-text', (els) => getComputedStyle(els.find((e) => e.textContent.includes('проверка размера'))).fontSize);
  assert.equal(await size(), '14px');
  assert.equal(await chat.$eval('.content-editor', (e) => getComputedStyle(e).fontSize), '16px');

  const calls = [];
  const record = (cmd) => (args) => {
    calls.push([cmd, args]);
    return null;
  };
  const settings = await ctx.newPage({
    context: chat.browserContext(),
    label: 'settings-v2-window',
    handlers: { set_windows_idle_power_behavior: record('idle'), set_windows_always_on_top: record('top') },
  });
  await settings.goto(ctx.baseUrl + '/settings-v2/display', { waitUntil: 'load' });
  await heading(settings, 'Настройки отображения');
  await settings.waitForFunction(() => document.querySelectorAll('.display-panel').length === 7);
  assert.deepEqual(await settings.$$eval('.panel-summary', (s) => s.map((e) => e.textContent)), ['100%', '100%', '100%', '100%', '100%', 'Отключено', 'Выключено']);
  assert.equal(await settings.$$eval('.panel-body', (b) => b.length), 0, 'panels start collapsed');

  await settings.click('[data-panel="chat_scale"] .panel-toggle');
  for (let i = 0; i < 7; i += 1) await settings.click('[data-panel="chat_scale"] .scale-up');
  await settings.waitForFunction(() => document.querySelector('[data-panel="chat_scale"] .scale-value')?.textContent === '121%');
  assert.deepEqual(await settings.$$eval('[data-panel="chat_scale"] .size-line', (s) => s.map((e) => e.textContent)), ['14px', '17px']);
  await settings.waitForSelector('[data-panel="input_scale"]');
  await settings.click('[data-panel="input_scale"] .panel-toggle');
  await settings.click('[data-panel="input_scale"] .scale-up');
  // Saving the chat panel drops the input panel's unsaved change.
  calls.length = 0;
  await settings.click('[data-panel="chat_scale"] .panel-save');
  await settings.waitForFunction(() => document.querySelector('[data-panel="chat_scale"] .panel-save')?.textContent === 'Сохранено');
  assert.equal(await settings.$eval('[data-panel="chat_scale"] .panel-save', (b) => b.disabled), true);
  assert.equal(await settings.$eval('[data-panel="input_scale"] .scale-value', (e) => e.textContent), '100%');
  // The chat page is in the background: poll on a timer, animation frames do not run there.
  await chat.waitForFunction(() => getComputedStyle([...document.querySelectorAll('.message-text')].find((e) => e.textContent.includes('проверка размера'))).fontSize === '17px', { timeout: 5_000, polling: 100 });
  assert.equal(await chat.evaluate(() => localStorage.getItem('display.chat_scale')), '121');
  await settings.waitForFunction(() => document.querySelector('[data-panel="chat_scale"] .panel-save')?.textContent === 'Сохранить', { timeout: 4_000 });
  assert.deepEqual(calls, [['idle', { behavior: 'disabled' }], ['top', { enabled: false }]]);

  // A declined question saves nothing and turns the box off again.
  await settings.click('[data-panel="windows_always_on_top"] .panel-toggle');
  await settings.click('input[name="windows_always_on_top"]');
  const asked = [];
  settings.once('dialog', (d) => {
    asked.push(d.message());
    void d.dismiss();
  });
  await settings.click('[data-panel="windows_always_on_top"] .panel-save');
  await settings.waitForFunction(() => document.querySelector('input[name="windows_always_on_top"]')?.checked === false);
  assert.match(asked[0] ?? '', /^Режим "поверх всех окон" может мешать внешним мостам/);
  assert.equal(await settings.evaluate(() => localStorage.getItem('display.windows_always_on_top')), 'false');

  await clickText(settings, '.display-reset', 'Сбросить всё к 100%');
  await chat.waitForFunction(() => getComputedStyle([...document.querySelectorAll('.message-text')].find((e) => e.textContent.includes('проверка размера'))).fontSize === '14px', { timeout: 5_000, polling: 100 });
  assert.deepEqual([...chat.problems, ...settings.problems], []);
  await settings.close();
  await chat.close();
});

async function control(ctx, path, body = {}) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

test('the display page previews the first custom emoji of the service', async (ctx) => {
  const page = await openSettings(ctx, 'member', '/settings-v2/display');
  await page.waitForSelector('[data-panel="emoji_scale"] .panel-toggle');
  await page.click('[data-panel="emoji_scale"] .panel-toggle');
  await page.waitForSelector('[data-panel="emoji_scale"] img[alt="corvin"]');
  assert.deepEqual(await page.$$eval('[data-panel="emoji_scale"] .size-line', (s) => s.map((e) => e.textContent)), ['32px / 72px', '32px / 72px']);
  for (let i = 0; i < 40; i += 1) await page.click('[data-panel="emoji_scale"] .scale-up');
  assert.equal(await page.$eval('[data-panel="emoji_scale"] .scale-value', (e) => e.textContent), '300%');
  assert.equal(await page.$eval('[data-panel="emoji_scale"] .scale-up', (b) => b.disabled), true);
  assert.deepEqual(await page.$$eval('[data-panel="emoji_scale"] .size-line', (s) => s.map((e) => e.textContent)), ['32px / 72px', '96px / 100px']);
  assert.deepEqual(page.problems, []);
  await page.close();
});
