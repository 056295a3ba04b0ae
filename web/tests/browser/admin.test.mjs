// The administration panel of the settings window against the dev-service: the access check per
// role, the tab in the address, the retired routes, users and callsigns as admin and owner
// (refusals, the deletion plan), emojis and the stats tab with /health failing.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

const env = (ctx) => ({ serviceOrigin: ctx.serviceUrl, rootOwnerUsername: 'owner' });

async function tokenFor(ctx, username) {
  const res = await fetch(ctx.serviceUrl + '/__dev/tokens', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) });
  return (await res.json()).token;
}

async function control(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return res.status === 204 ? null : res.json();
}

/** The panel signed in as `username`; native confirmations answered from `answers`. */
export async function openPanel(ctx, username, query = '', { extra = {}, answers = [], handlers = {} } = {}) {
  const dialogs = [];
  const page = await ctx.newPage({
    label: 'settings-v2-window',
    env: env(ctx),
    handlers: {
      'plugin:dialog|confirm': (args) => {
        dialogs.push(args);
        return answers.shift() ?? false;
      },
      ...handlers,
    },
  });
  const values = { token: await tokenFor(ctx, username), server_base_url: ctx.serviceUrl, server_profile: 'custom', ...extra };
  await page.evaluateOnNewDocument((values) => {
    if (sessionStorage.getItem('__preset')) return;
    sessionStorage.setItem('__preset', '1');
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
  }, values);
  await page.goto(`${ctx.baseUrl}/settings-v2/admin${query}`, { waitUntil: 'load' });
  return Object.assign(page, { dialogs });
}

const access = (page, state) => page.waitForSelector(`.admin-panel[data-access="${state}"]`, { timeout: 15_000 });
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout: 10_000 }, selector, text);
const clickText = (page, selector, text) =>
  page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim() === t);
    if (!el) throw new Error(`no ${t}`);
    el.click();
  }, text);

test('access: a moderator is denied with every tab listed; admin and owner get their subtitle', async (ctx) => {
  const page = await openPanel(ctx, 'moderator');
  await access(page, 'denied');
  assert.equal(await textOf(page, '.admin-subtitle'), 'Доступ к панели отсутствует.');
  assert.equal(await page.$$eval('.admin-tab-link', (l) => l.length), 10);
  assert.equal(await page.$('.admin-nav-group[data-group="status"]'), null);
  await page.click('.admin-tab-link[data-tab="mail"]');
  await page.waitForFunction(() => location.search === '?tab=mail');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv:settings-v2:admin:tab')), 'mail');
  assert.equal(await page.$('.admin-tab-placeholder'), null);
  assert.equal(await page.title(), 'Corvane — Админ-панель');
  await page.close();

  for (const [name, subtitle] of [
    ['admin', 'Режим администратора: просмотр + управление пользователями ниже админа.'],
    ['owner', 'Полный доступ владельца.'],
  ]) {
    const p = await openPanel(ctx, name);
    await access(p, 'ready');
    assert.equal(await textOf(p, '.admin-subtitle'), subtitle);
    assert.equal(await p.$eval('.admin-nav-group[data-group="status"] .admin-nav-link', (e) => e.dataset.section), 'admin');
    assert.deepEqual(p.problems, []);
    await p.close();
  }
});

test('the tab: address first, then storage (trimmed), else users; rewritten without a history entry', async (ctx) => {
  const page = await openPanel(ctx, 'admin', '?tab=nonsense');
  await access(page, 'ready');
  await page.waitForFunction(() => location.search === '?tab=users');
  assert.equal(await page.evaluate(() => history.length), 2);
  await page.close();

  const stored = await openPanel(ctx, 'admin', '', { extra: { 'cv:settings-v2:admin:tab': ' mail ' } });
  await access(stored, 'ready');
  await stored.waitForFunction(() => location.search === '?tab=mail');
  await stored.waitForSelector('.admin-mail-tab');
  await stored.close();

  const emojis = await openPanel(ctx, 'admin', '?tab=emojis', { extra: { 'cv:settings-v2:admin:tab': 'mail' } });
  await access(emojis, 'ready');
  await emojis.waitForSelector('.admin-emojis-tab');
  assert.equal(await emojis.evaluate(() => localStorage.getItem('cv:settings-v2:admin:tab')), 'emojis');
  await emojis.close();
});

test('a tab click asks the new tab\'s lists once and the old tab\'s never again; the address follows', async (ctx) => {
  const page = await openPanel(ctx, 'admin', '?tab=users');
  await access(page, 'ready');
  await page.waitForSelector('.user-row');
  // the users tab's own lists are in before the log starts
  await page.waitForNetworkIdle({ idleTime: 500, timeout: 15_000 });
  const asked = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.origin === ctx.serviceUrl && url.pathname.startsWith('/api/admin/') && r.method() !== 'OPTIONS') asked.push(`${r.method()} ${url.pathname}`);
  });
  const tabs = [];
  await page.exposeFunction('__tabSeen', (name) => tabs.push(name));
  await page.evaluate(() => {
    // every tab root put into the page, even one taken out again in the same turn
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node.classList?.contains('admin-users-tab')) window.__tabSeen('admin-users-tab');
      }
    }).observe(document.querySelector('.admin-content'), { childList: true, subtree: true });
  });
  await page.click('.admin-tab-link[data-tab="emojis"]');
  await page.waitForSelector('.admin-emojis-tab');
  await page.waitForFunction(() => location.search === '?tab=emojis');
  await page.waitForNetworkIdle({ idleTime: 800, timeout: 15_000 });
  assert.deepEqual(asked, ['GET /api/admin/emojis']);
  // the users tab never came back, not even for a moment
  assert.equal(tabs.includes('admin-users-tab'), false);
  assert.equal(await page.$eval('.admin-tab-link.active', (b) => b.dataset.tab), 'emojis');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv:settings-v2:admin:tab')), 'emojis');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the retired routes lead to their tabs without a history entry', async (ctx) => {
  for (const [path, tab, heading] of [
    ['/admin', 'users', 'Перенаправляем в новую админ-панель'],
    ['/admin/emojis', 'emojis', 'Перенаправляем в раздел смайликов'],
  ]) {
    const page = await ctx.newPage({ label: 'settings-v2-window', env: env(ctx) });
    const token = await tokenFor(ctx, 'admin');
    await page.evaluateOnNewDocument((token, origin) => {
      localStorage.setItem('token', token);
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
    }, token, ctx.serviceUrl);
    await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
    await page.waitForFunction((t) => location.pathname === '/settings-v2/admin' && location.search === `?tab=${t}`, { timeout: 10_000 }, tab);
    assert.equal(await page.evaluate(() => history.length), 2);
    await access(page, 'ready');
    const served = await (await fetch(ctx.baseUrl + path)).text();
    assert.match(served, /<html/);
    void heading;
    await page.close();
  }
});

test('users as admin: filters, online marks, the card and the wake-alarm ban', async (ctx) => {
  const page = await openPanel(ctx, 'admin');
  await access(page, 'ready');
  await page.waitForSelector('.user-row');
  assert.equal(await page.$eval('.user-row', (r) => r.textContent.includes('owner') && r.textContent.includes('ROOT')), true);
  await page.type('.users-search', '  Модератор ');
  await page.waitForFunction(() => [...document.querySelectorAll('.user-row-name')].map((e) => e.textContent).join() === 'moderator');
  await page.click('.user-row');
  await page.waitForFunction(() => document.querySelector('.user-card h2')?.textContent === 'moderator');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv:settings-v2:admin:selected-user')), '3');
  await page.click('[data-wake="6h"]');
  await waitText(page, '.wake-state.blocked', 'Запрещён до ');
  await page.click('[data-wake="clear"]');
  await waitText(page, '.wake-state', 'Разрешён');
  await page.$eval('.users-search', (e) => { e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.click('.users-online-only');
  // The tab's own list of who is online (an earlier case's page may drop out of the service's
  // list meanwhile): only marked rows remain, the viewer's own among them.
  const self = String(ctx.service.state.findByUsername('admin').id);
  await page.waitForFunction((self) => {
    const rows = [...document.querySelectorAll('.user-row')];
    return rows.some((r) => r.dataset.userId === self) && rows.every((r) => r.querySelector('.status-dot.online'));
  }, { timeout: 10_000 }, self);
  assert.ok((await page.$$('.user-row')).length < (await (await fetch(ctx.serviceUrl + '/api/admin/users', { headers: { Authorization: `Bearer ${await tokenFor(ctx, 'admin')}` } })).json()).length);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('callsigns: an admin edits only roles below admin; a refusal reads "label (status): body"', async (ctx) => {
  const helper = ctx.service.state.addUser({ username: `helper${Date.now()}`, role: 'member', real_name: 'Помощник' });
  const page = await openPanel(ctx, 'admin', '?tab=callsigns', { extra: { 'cv:settings-v2:admin:selected-user': String(helper.id) } });
  await access(page, 'ready');
  await page.waitForSelector('.role-select option');
  assert.deepEqual(await page.$$eval('.role-select option', (o) => o.map((x) => x.textContent)), ['Новичок', 'Участник', 'Модератор']);
  for (const sel of ['.save-callsign', '.save-data', '.save-email', '.delete-user']) assert.equal(await page.$eval(sel, (b) => b.disabled), true, sel);
  await page.select('.role-select', 'moderator');
  await page.click('.save-role');
  await waitText(page, '.feedback.success', 'Роль пользователя обновлена.');
  assert.equal(ctx.service.state.users.get(helper.id).profile.role, 'moderator');
  await control(ctx, '/__dev/faults', { method: 'POST', path: `/api/admin/users/${helper.id}/role`, status: 403, body: 'Нельзя сегодня' });
  try {
    await page.click('.save-role');
    await waitText(page, '.feedback.error', 'Не удалось изменить роль (403): Нельзя сегодня');
  } finally {
    await control(ctx, '/__dev/faults/clear', {});
  }
  await page.close();
});

test('callsigns as owner: callsign, names, the deletion plan and its result', async (ctx) => {
  const leaving = ctx.service.state.addUser({ username: `leaving${Date.now()}`, role: 'member', gender: '' });
  ctx.service.state.infrastructure.posts.push({ id: 9000 + leaving.id, feed_type: 'support_comment', title: 'Прощальный', content: 'Пока', amount_kopecks: null, show_amount: false, is_pinned: false, is_hidden: false, author_user_id: leaving.id, created_at: '2026-01-01T00:00:00Z', attachments: [] });
  const page = await openPanel(ctx, 'owner', '?tab=callsigns', { extra: { 'cv:settings-v2:admin:selected-user': String(leaving.id) }, answers: [] });
  await access(page, 'ready');
  await page.waitForSelector('.callsign-input:not([readonly])');
  await page.type('.callsign-input', 'Странник');
  await page.click('.save-callsign');
  await waitText(page, '.feedback.success', 'Позывной сохранён.');
  await waitText(page, '.shown-title', 'Странник');
  await page.type('.real-name-input', 'Пётр');
  await page.click('.save-data');
  await waitText(page, '.feedback.success', 'Данные пользователя сохранены.');
  // a user without a gender gets the shown "male" with the name
  assert.deepEqual([leaving.profile.real_name, leaving.profile.gender], ['Пётр', 'male']);
  await page.click('.delete-user');
  await page.waitForSelector('.admin-plan-dep[data-dependency="infrastructure_posts"]');
  assert.equal(await page.$eval('.admin-plan-dep select', (s) => s.options[s.selectedIndex].textContent), 'Удалить связанные записи');
  await page.select('.admin-plan-dep select', 'transfer_to_actor');
  await page.click('.confirm-delete');
  await waitText(page, '.feedback.success', 'Пользователь удалён.');
  await waitText(page, '.callsigns-summary', 'Сначала выберите пользователя в разделе управления пользователями.');
  assert.equal(ctx.service.state.users.has(leaving.id), false);
  assert.equal(ctx.service.state.infrastructure.posts.find((p) => p.id === 9000 + leaving.id).author_user_id, 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('emojis: admins only look; the owner uploads, renames and deletes', async (ctx) => {
  const admin = await openPanel(ctx, 'admin', '?tab=emojis');
  await access(admin, 'ready');
  await admin.waitForSelector('.emoji-row');
  assert.equal(await admin.$('.emoji-upload'), null);
  await waitText(admin, '.emoji-row', 'Только просмотр');
  assert.match(await admin.$eval('.emoji-row img', (i) => i.src), new RegExp(`^${ctx.serviceUrl}/uploads/emojis/`));
  await admin.close();

  const page = await openPanel(ctx, 'owner', '?tab=emojis', { answers: [false, true] });
  await access(page, 'ready');
  await page.waitForSelector('.emoji-upload-button');
  await page.click('.emoji-upload-button');
  await waitText(page, '.feedback.error', 'Введите название смайлика и выберите файл.');
  const name = `parrot_${Date.now() % 100000}`;
  await page.type('.emoji-name', name);
  const input = await page.$('.emoji-file');
  const { writeFileSync, mkdtempSync } = await import('node:fs');
  const { join } = await import('node:path');
  const dir = mkdtempSync(join(ctx.scratch, 'emoji-'));
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  writeFileSync(join(dir, 'p.png'), png);
  await input.uploadFile(join(dir, 'p.png'));
  await page.click('.emoji-upload-button');
  await waitText(page, '.feedback.success', 'Смайлик загружен.');
  await waitText(page, '.emoji-name-text', name);
  await page.$$eval('.emoji-row', (rows, n) => rows.find((r) => r.textContent.includes(n)).querySelector('.emoji-rename').click(), name);
  await page.$eval('.emoji-edit-name', (e) => { e.value = 'corvin'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.click('.emoji-save');
  await waitText(page, '.feedback.error', 'Не удалось переименовать смайлик (409)');
  await page.$eval('.emoji-edit-name', (e, n) => { e.value = `${n}_2`; e.dispatchEvent(new Event('input', { bubbles: true })); }, name);
  await page.click('.emoji-save');
  await waitText(page, '.feedback.success', 'Название смайлика обновлено.');
  const del = () => page.$$eval('.emoji-row', (rows, n) => rows.find((r) => r.textContent.includes(n)).querySelector('.emoji-delete').click(), `${name}_2`);
  await del();
  await page.waitForFunction(() => true);
  await del();
  await waitText(page, '.feedback.success', 'Смайлик удалён.');
  assert.deepEqual(page.dialogs.map((d) => d.message), [`Удалить смайлик ${name}_2?`, `Удалить смайлик ${name}_2?`]);
  assert.equal(ctx.service.state.emojis.some((e) => e.name.startsWith(name)), false);
  await page.close();
});

test('stats: figures, the owner-only server card and the health log through a failing /health', async (ctx) => {
  const admin = await openPanel(ctx, 'admin', '?tab=stats');
  await access(admin, 'ready');
  await waitText(admin, '.stats-vds', 'Состояние VDS доступно только владельцу.');
  await admin.close();

  const page = await openPanel(ctx, 'owner', '?tab=stats', { extra: { 'cv:local-server-status-log': '{"not":"a list"}' } });
  await access(page, 'ready');
  await page.waitForSelector('.status-line[data-status="online"]', { timeout: 15_000 });
  await page.waitForSelector('.resource-path.error[data-path-id="backups"]', { timeout: 15_000 });
  await waitText(page, '.resource-path[data-path-id="backups"]', 'путь не найден');
  assert.ok(Number(await textOf(page, '.stats-rooms')) > 0);
  await control(ctx, '/__dev/faults', { path: '/health', status: 503, body: 'down' });
  try {
    await page.waitForSelector('.status-line[data-status="offline"]', { timeout: 20_000 });
  } finally {
    await control(ctx, '/__dev/faults/clear', {});
  }
  await page.waitForFunction(() => document.querySelectorAll('.status-line').length === 3, { timeout: 20_000 });
  const log = await page.evaluate(() => JSON.parse(localStorage.getItem('cv:local-server-status-log')).map((e) => e.status));
  assert.deepEqual(log, ['online', 'offline', 'online']);
  await page.close();
});

test('branding and mail: owner only; the name is saved normalised and reaches the store; the switch follows the answer', async (ctx) => {
  const admin = await openPanel(ctx, 'admin', '?tab=branding');
  await access(admin, 'ready');
  await waitText(admin, '.admin-branding-tab', 'Доступно только владельцу');
  await admin.click('.admin-tab-link[data-tab="mail"]');
  await waitText(admin, '.admin-mail-tab', 'Настройки почты доступны только владельцу.');
  await admin.close();

  const before = ctx.service.state.branding.guild_name;
  const page = await openPanel(ctx, 'owner', '?tab=branding');
  try {
    await access(page, 'ready');
    await page.waitForFunction((n) => document.querySelector('.guild-name')?.value === n, { timeout: 10_000 }, before);
    assert.equal(await page.$eval('.branding-save', (b) => b.disabled), true);
    await page.$eval('.guild-name', (e) => { e.value = '  Северная   Гавань '; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await waitText(page, '.preview-passport', 'Гильдия: «Северная Гавань»');
    await page.click('.branding-save');
    await waitText(page, '.status-message.success', 'Название гильдии обновлено.');
    assert.equal(ctx.service.state.branding.guild_name, 'Северная Гавань');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('cv:branding:v1'))).guildName, 'Северная Гавань');
    await new Promise((r) => setTimeout(r, 2600));
    assert.equal(await page.$('.status-message.success') !== null, true, 'the success text does not fade');

    await page.click('.admin-tab-link[data-tab="mail"]');
    await page.waitForSelector('.mail-switch.on');
    await page.click('.mail-switch');
    await waitText(page, '.feedback.success', 'Подтверждение почты при регистрации выключено.');
    assert.equal(ctx.service.state.requireEmailConfirmation, false);
    await page.waitForSelector('.mail-switch:not(.on)');
    await page.click('.mail-switch');
    await waitText(page, '.feedback.success', 'Подтверждение почты при регистрации включено.');
    assert.equal(ctx.service.state.requireEmailConfirmation, true);
    assert.deepEqual(page.problems, []);
  } finally {
    ctx.service.state.setBranding({ guild_name: before });
    ctx.service.state.requireEmailConfirmation = true;
    await page.close();
  }
});

test('storage: owner only; a switch, a limit and the self-test; the keys are only "set"', async (ctx) => {
  const admin = await openPanel(ctx, 'admin', '?tab=storage');
  await access(admin, 'ready');
  await waitText(admin, '.admin-storage-tab', 'Настройки S3 доступны только владельцу.');
  assert.equal(await admin.$eval('.s3-smoke', (b) => b.disabled), true);
  await admin.close();

  const saved = structuredClone(ctx.service.state.storageSettings);
  const page = await openPanel(ctx, 'owner', '?tab=storage');
  try {
    await access(page, 'ready');
    await waitText(page, '.storage-keys.set', 'ключи заданы');
    await waitText(page, '.storage-local-usage', '1.5 ГБ из 4.0 ГБ');
    assert.equal(await page.$eval('.storage-limit.selected', (b) => b.textContent), '4 ГБ');
    await page.click('.storage-switch[data-category="chat_images_s3_enabled"]');
    await waitText(page, '.feedback.success', 'Настройки S3 сохранены.');
    await waitText(page, '.storage-switch[data-category="chat_images_s3_enabled"]', 'Изображения: S3 при пороге');
    await page.$$eval('.storage-limit', (b) => b.find((x) => x.textContent === '8 ГБ').click());
    await waitText(page, '.feedback.success', 'Лимит локального хранилища обновлён.');
    await waitText(page, '.storage-fill', '18.8%');
    await page.click('.s3-smoke');
    await waitText(page, '.feedback.success', 'S3 доступен');
    const html = await page.content();
    const { secret } = ctx.service.state.objectStore.keys;
    assert.equal(html.includes(secret), false);
    assert.deepEqual(page.problems, []);
  } finally {
    Object.assign(ctx.service.state.storageSettings, saved);
    await page.close();
  }
});
