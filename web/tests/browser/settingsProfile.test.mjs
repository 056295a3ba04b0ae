// The settings window's profile page against the dev-service: links, passport checks, "О себе",
// avatar limits, the e-mail change with the mailed code, overlapping reloads and the MAX chip.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from './harness.mjs';
import { control, hasText } from './chat.test.mjs';
import { openSettings } from './settings.test.mjs';

const PATH = '/settings-v2/profile';

async function profileOf(ctx, username) {
  const { token } = await control(ctx, '/__dev/tokens', { username });
  const res = await fetch(ctx.serviceUrl + '/api/auth/profile', { headers: { Authorization: `Bearer ${token}` } });
  return res.json();
}

/** The page, loaded, with every POST body to the service recorded. */
async function openProfilePage(ctx, username) {
  // hold.next: the next profile read is answered as the service sees it now, but only later.
  const hold = { next: false };
  const intercept = async (request) => {
    if (!hold.next || request.method() !== 'GET' || !request.url().endsWith('/api/auth/profile')) return false;
    hold.next = false;
    const answer = await fetch(request.url(), { headers: request.headers() });
    const body = await answer.text();
    const headers = Object.fromEntries(answer.headers);
    setTimeout(() => void request.respond({ status: answer.status, headers, body }).catch(() => {}), 2500);
    return true;
  };
  const page = await openSettings(ctx, username, PATH, { intercept });
  page.hold = hold;
  page.posts = [];
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().startsWith(ctx.serviceUrl)) page.posts.push({ path: new URL(req.url()).pathname, body: req.postData() ?? null });
  });
  await page.waitForSelector('.pf-passport', { timeout: 10_000 });
  return page;
}

const clickText = (page, selector, text) =>
  page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim() === t);
    if (!el) throw new Error(`no ${t}`);
    el.click();
  }, text);

async function setInput(page, selector, value) {
  await page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

const banner = (page, kind, text) => hasText(page, `.pf-${kind}`, text);
const loaded = (page) => page.waitForSelector('.pf-passport', { timeout: 10_000 });

test('profile page: links, passport checks and "О себе"', async (ctx) => {
  await control(ctx, '/__dev/profile', { username: 'moderator', members: { link_vk: 'https://vk.com/tihaya', link_telegram: '@tihaya', about_text: 'Было', real_name: 'Тихая Гладь' } });
  const page = await openProfilePage(ctx, 'moderator');
  assert.equal(await page.title(), 'Corvane — Профиль');
  assert.equal(await page.$eval('.pf-real-name', (i) => i.disabled), true);

  // An empty link goes as null; the other five are sent unchanged.
  await page.click('.pf-chip[data-kind="vk"]');
  assert.equal(await page.$eval('.pf-link-input', (i) => i.value), 'https://vk.com/tihaya');
  await setInput(page, '.pf-link-input', '');
  await page.click('.pf-link-save');
  await banner(page, 'success', 'VK сохранён.');
  await page.waitForFunction(() => !document.querySelector('.pf-dialog'));
  const sent = JSON.parse(page.posts.find((p) => p.path.endsWith('/additional-info')).body);
  assert.deepEqual(sent, { about_text: 'Было', link_vk: null, link_telegram: '@tihaya', link_steam: null, contact_email: null, contact_phone: null });

  // A value of the wrong form keeps the dialog open and sends nothing.
  await loaded(page);
  // Counted by path: the page's own timers post elsewhere (presence) whenever they fall due.
  const linkPosts = () => page.posts.filter((p) => p.path.endsWith('/additional-info')).length;
  const before = linkPosts();
  await page.click('.pf-chip[data-kind="telegram"]');
  await setInput(page, '.pf-link-input', 'не ник!');
  await page.click('.pf-link-save');
  await hasText(page, '.pf-link-error', 'Формат не подходит для этого поля.');
  assert.ok(await page.$('.pf-dialog'));
  assert.equal(linkPosts(), before);
  await clickText(page, '.pf-dialog button', 'Отмена');

  // Passport checks in order; 0 goes as 0 and the service's refusal is shown.
  await setInput(page, '.pf-day', '5');
  await page.click('.pf-save-passport');
  await banner(page, 'error', 'День и месяц рождения должны быть указаны вместе.');
  await setInput(page, '.pf-month', '13');
  await page.click('.pf-save-passport');
  await banner(page, 'error', 'Месяц рождения должен быть от 1 до 12.');
  // A day its month does not have is refused with the form's error and its inputs marked; nothing goes.
  const passportsBefore = page.posts.filter((p) => p.path.endsWith('/passport')).length;
  const marked = () => page.$$eval('.pf-birth input', (els) => els.map((e) => e.getAttribute('aria-invalid')));
  await setInput(page, '.pf-day', '31');
  await setInput(page, '.pf-month', '02');
  await page.click('.pf-save-passport');
  await banner(page, 'error', 'Такой даты нет в календаре.');
  assert.deepEqual(await marked(), ['true', 'true', null]);
  await setInput(page, '.pf-year', '2023');
  await setInput(page, '.pf-day', '29');
  assert.deepEqual(await marked(), [null, 'true', null]);
  await page.click('.pf-save-passport');
  await banner(page, 'error', 'Такой даты нет в календаре.');
  assert.deepEqual(await marked(), ['true', 'true', 'true']);
  assert.equal(page.posts.filter((p) => p.path.endsWith('/passport')).length, passportsBefore);
  await setInput(page, '.pf-day', '0');
  await setInput(page, '.pf-month', '0');
  await setInput(page, '.pf-year', 'abc');
  await setInput(page, '.pf-real-name', 'Чужое Имя');
  await page.click('.pf-save-passport');
  await page.waitForFunction(() => document.querySelector('.pf-error') && !document.querySelector('.pf-save-passport').disabled);
  const passport = JSON.parse(page.posts.filter((p) => p.path.endsWith('/passport')).at(-1).body);
  assert.deepEqual([passport.birth_day, passport.birth_month, passport.birth_year, passport.real_name], [0, 0, null, 'Тихая Гладь']);
  assert.match(await page.$eval('.pf-error', (e) => e.textContent), /422/);

  // "О себе" of spaces is stored as nothing.
  await page.click('.pf-about-edit');
  await setInput(page, '.pf-about textarea', '   ');
  await page.click('.pf-about-save');
  await banner(page, 'success', 'Раздел "О себе" сохранён.');
  await loaded(page);
  assert.equal((await profileOf(ctx, 'moderator')).about_text, null);
  assert.equal(await page.$eval('.pf-about textarea', (t) => t.readOnly), true);
  assert.deepEqual(page.problems.filter((p) => !p.includes('422')), []);
  await page.close();
});

test('profile page: avatar size limit, the e-mail code, overlapping reloads', async (ctx) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-avatar-'));
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const exact = path.join(dir, 'exact.png');
  const over = path.join(dir, 'over.png');
  writeFileSync(exact, Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 - png.length)]));
  writeFileSync(over, Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 + 1 - png.length)]));
  const page = await openProfilePage(ctx, 'novice');

  const input = await page.$('.pf-file');
  await input.uploadFile(over);
  await banner(page, 'error', 'Файл слишком большой. Максимум 5 MB.');
  assert.equal(page.posts.filter((p) => p.path.endsWith('/avatar')).length, 0);
  await input.uploadFile(exact);
  await banner(page, 'success', 'Аватарка обновлена.');
  await page.waitForFunction(() => /\?v=\d+\?t=\d+$|[?&]t=\d+$/.test(document.querySelector('.pf-avatar')?.getAttribute('src') ?? ''), { timeout: 10_000 });
  assert.equal(page.posts.filter((p) => p.path.endsWith('/avatar')).length, 1);

  // The e-mail change with the mailed code (the dev mailbox).
  const address = `novice-${Date.now()}@example.org`;
  await loaded(page);
  await setInput(page, '.pf-account input[type="email"]', address);
  await page.click('.pf-send-code');
  await banner(page, 'success', 'Код подтверждения отправлен на новую почту.');
  assert.equal(await page.$eval('.pf-send-code', (b) => b.textContent), 'Отправить код ещё раз');
  const outbox = await (await fetch(`${ctx.serviceUrl}/__dev/outbox?to=${encodeURIComponent(address)}`)).json();
  const code = outbox.messages.at(-1).code;
  await page.type('.pf-code', code);
  await page.click('.pf-confirm-email');
  await banner(page, 'success', 'Почта профиля обновлена.');
  await loaded(page);
  assert.equal(await page.$eval('.pf-account input[readonly]', (i) => i.value), address);
  assert.equal(await page.$('.pf-code'), null);

  // A reload started earlier and answered later does not put older values back: the passport
  // save's reload is held back, the link save's reload started after it answers first.
  await page.click('.pf-chip[data-kind="steam"]');
  page.hold.next = true;
  await setInput(page, '.pf-place', 'Красноярск');
  await page.evaluate(() => document.querySelector('.pf-save-passport').click());
  await page.waitForSelector('.pf-loading');
  await page.waitForFunction(() => true);
  while (page.hold.next) await new Promise((r) => setTimeout(r, 20));
  await setInput(page, '.pf-link-input', '123456789');
  await page.click('.pf-link-save');
  await page.waitForFunction(() => !document.querySelector('.pf-loading') && document.querySelector('.pf-link-row[data-kind="steam"]'), { timeout: 15_000 });
  assert.equal(await page.$eval('.pf-link-row[data-kind="steam"] span:last-child', (s) => s.textContent), '123456789');
  assert.equal(await page.$eval('.pf-place', (i) => i.value), 'Красноярск');
  await page.close();
});

test('profile page: the MAX chip shows the dialog twice, then opens the easter window', async (ctx) => {
  const page = await openProfilePage(ctx, 'member');
  for (let i = 0; i < 2; i++) {
    await page.click('.pf-chip-max');
    await hasText(page, '.pf-easter h3', 'Изыди!!! Бес!!');
    await page.click('.pf-easter .pf-close');
    await page.waitForFunction(() => !document.querySelector('.pf-easter'));
  }
  await page.click('.pf-chip-max');
  await page.waitForFunction(() => window.__corvaneFake.windows.has('max-easter-window'), { timeout: 10_000 });
  const created = await page.evaluate(() => window.__corvaneFake.calls.find((c) => c.cmd === 'plugin:webview|create_webview_window').args.options);
  assert.equal(created.label, 'max-easter-window');
  assert.equal(created.url, '/max-easter');
  assert.equal(await page.$('.pf-easter'), null);
  await page.close();
});
