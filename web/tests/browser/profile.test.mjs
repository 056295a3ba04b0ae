// The passport card of the chat window: its openers, the order of answers, dragging and member
// values drawn as text.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';

const card = '.passport-card';
const cardText = (page) => page.$eval(card, (el) => el.textContent);
const waitLoaded = (page, text) => hasText(page, `${card} .passport-tabs ~ *`, text);

async function say(ctx, username, content) {
  await control(ctx, '/__dev/chat/say', { username, element_id: 2, content });
}

async function clickAuthor(page, username, label) {
  await page.waitForFunction(
    (label) => [...document.querySelectorAll('.message-author-button')].some((b) => b.textContent.includes(label)),
    { timeout: 10_000 },
    label,
  );
  await page.evaluate((label) => {
    const buttons = [...document.querySelectorAll('.message-author-button')].filter((b) => b.textContent.includes(label));
    buttons[buttons.length - 1].click();
  }, label);
}

test('profile card: own card, authors, a late answer for an older opening, reopening', async (ctx) => {
  const page = await openChat(ctx, 'member');
  // Large enough that none of the openers' positions is clamped.
  await page.setViewport({ width: 2000, height: 1600 });
  await page.click('.user-info[title="Мой профиль"]');
  await waitLoaded(page, 'KV0004');
  assert.equal(await page.$eval(`${card} .passport-username`, (el) => el.textContent), 'member');
  assert.deepEqual(await page.$eval(card, (el) => [el.style.left, el.style.top]), ['100px', '100px']);
  const passport = await cardText(page);
  for (const want of ['Иван Петров', 'Кормчий', '13.01.2026', 'CORVANE<TP<MEMBER<', '130126<KV0004<MEMBER<KORVEIN']) {
    assert.ok(passport.includes(want), `${want} in ${passport}`);
  }
  await page.click(`${card} [data-tab="automatic"]`);
  await hasText(page, `${card} .status-chip`, '🟢 В сети');

  // The owner's answer is held back; the moderator opened after it must stay on the card.
  await say(ctx, 'owner', `от владелицы ${Date.now()}`);
  await say(ctx, 'moderator', `от модератора ${Date.now()}`);
  await control(ctx, '/__dev/faults', { method: 'GET', path: '/api/users/owner', delayMs: 1500 });
  try {
    await clickAuthor(page, 'owner', 'Северянка');
    await page.waitForSelector(`${card} .passport-loading`);
    await clickAuthor(page, 'moderator', 'Тихая');
    await waitLoaded(page, 'KV0003');
    assert.equal(await page.$eval(`${card} .passport-tab.active`, (el) => el.dataset.tab), 'passport');
    assert.deepEqual(await page.$eval(card, (el) => [el.style.left, el.style.top]), ['150px', '150px']);
    await new Promise((r) => setTimeout(r, 1800));
    assert.equal(await page.$eval(`${card} .passport-username`, (el) => el.textContent), 'moderator');
    assert.ok((await cardText(page)).includes('KV0003'));
    await page.click(`${card} [data-tab="extra"]`);
    await hasText(page, card, 'Общий [Гавань] (Текст), Осада [Война] (Голос)');
  } finally {
    await control(ctx, '/__dev/faults', { method: 'GET', path: '/api/users/owner', clear: true });
  }

  // Closing forgets the opening: the same member loads again.
  await page.click(`${card} .passport-close`);
  assert.equal(await page.$(card), null);
  let requests = 0;
  page.on('request', (r) => r.url().endsWith('/api/users/moderator') && requests++);
  await clickAuthor(page, 'moderator', 'Тихая');
  await waitLoaded(page, 'KV0003');
  assert.equal(requests, 1);
  // The same member again only moves the card.
  await clickAuthor(page, 'moderator', 'Тихая');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(requests, 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

/** Whether the card's status and the page's mark on `content`'s author read the same as `online`. */
async function bothShow(page, content, online) {
  await hasText(page, `${card} .status-chip`, online ? '🟢 В сети' : '🔴 Оффлайн', 20_000);
  await page
    .waitForFunction(
      (content, online) =>
        [...document.querySelectorAll('[data-message-id]')].some(
          (item) => item.textContent.includes(content) && item.querySelector('.message-avatar')?.classList.contains(online ? 'online' : 'offline'),
        ),
      { timeout: 20_000 },
      content,
      online,
    )
    .catch(async (error) => {
      // What the page drew for the message and what the card read, for a mark that never came.
      const seen = await page.evaluate(
        (content, card) => ({
          items: [...document.querySelectorAll('[data-message-id]')].filter((i) => i.textContent.includes(content)).map((i) => i.querySelector('.message-avatar')?.className ?? 'no avatar'),
          drawn: document.querySelectorAll('[data-message-id]').length,
          chip: document.querySelector(`${card} .status-chip`)?.textContent ?? 'no card',
        }),
        content,
        card,
      );
      throw new Error(`${error.message}; the page's marks, wanted ${online ? 'online' : 'offline'}: ${JSON.stringify(seen)}`);
    });
}

test('online members: the card and the page marks follow one request every 3 s', async (ctx) => {
  const page = await openChat(ctx, 'member');
  await page.setViewport({ width: 2000, height: 1600 });
  const content = `в сети ли я ${Date.now()}`;
  await say(ctx, 'moderator', content);
  await clickAuthor(page, 'moderator', 'Тихая');
  await waitLoaded(page, 'KV0003');
  await page.click(`${card} [data-tab="automatic"]`);
  const asked = [];
  page.on('request', (r) => r.url().endsWith('/api/users/online') && asked.push(Date.now()));
  const { token } = await control(ctx, '/__dev/tokens', { username: 'moderator' });
  const presence = (path) => fetch(ctx.serviceUrl + path, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  // Another case's page of the moderator may still be listed for a few seconds.
  await bothShow(page, content, false);
  assert.equal((await presence('/api/app-presence/heartbeat')).status, 200);
  await bothShow(page, content, true);
  assert.equal((await presence('/api/app-presence/disconnect')).status, 200);
  await bothShow(page, content, false);
  // Two parts each asking every 3 s would leave one gap of under 1.5 s in every two.
  for (const end = Date.now() + 30_000; asked.length < 4 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 200));
  assert.ok(asked.length >= 4, `online requests in 30 s: ${asked.length}`);
  const gaps = asked.slice(1).map((t, i) => t - asked[i]);
  assert.ok(gaps.slice(-3).every((gap) => gap > 1500), `gaps between the online requests: ${gaps.join(', ')} ms`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

const NOVICE_AS_SEEDED = { link_vk: null, link_telegram: null, about_text: null, custom_title: null, role: 'novice' };

test('profile card: a quoted name, dragging clamped and hostile values as text', async (ctx) => {
  try {
    await hostileCard(ctx);
  } finally {
    await control(ctx, '/__dev/profile', { username: 'novice', members: NOVICE_AS_SEEDED });
  }
});

async function hostileCard(ctx) {
  await control(ctx, '/__dev/profile', {
    username: 'novice',
    members: {
      link_vk: 'javascript:alert(1)',
      link_telegram: '@yunga_tg',
      about_text: '<img src=x onerror="window.__pwned=1"><b>жирный</b>',
      custom_title: '   ',
      role: 'pirate',
    },
  });
  const page = await openChat(ctx, 'admin');
  await page.setViewport({ width: 2000, height: 1600 });
  // A quoted name in the composer, as a quote puts it there.
  await page.evaluate(() => {
    document.querySelector('.content-editor').innerHTML = '<span class="quote-username" data-username="novice">@Юнга</span>';
  });
  await page.click('.content-editor .quote-username');
  await waitLoaded(page, 'Павел Новиков');
  assert.deepEqual(await page.$eval(card, (el) => [el.style.left, el.style.top]), ['200px', '200px']);
  assert.ok((await cardText(page)).includes('pirate'));

  await page.click(`${card} [data-tab="automatic"]`);
  const pill = await page.$eval(`${card} .role-pill`, (el) => [el.textContent, getComputedStyle(el).backgroundColor]);
  assert.deepEqual(pill, ['Пользователь', 'rgb(114, 137, 218)']);
  await page.click(`${card} [data-tab="extra"]`);
  const about = await page.$eval(`${card} .about-text`, (el) => [el.textContent, el.children.length]);
  assert.deepEqual(about, ['<img src=x onerror="window.__pwned=1"><b>жирный</b>', 0]);
  await page.click(`${card} [data-tab="links"]`);
  const links = await page.$$eval(`${card} .link-card`, (cards) =>
    cards.map((c) => [c.className.split(' ').find((n) => n.startsWith('link-') && n !== 'link-card'), c.querySelector('a')?.getAttribute('href') ?? null, c.querySelector('.link-value').textContent]),
  );
  assert.deepEqual(links, [
    ['link-vk', null, 'javascript:alert(1)'],
    ['link-telegram', 'https://t.me/yunga_tg', '@yunga_tg'],
  ]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Dragged past the top-left corner, the card stops 12 px inside.
  const header = await page.$(`${card} .passport-header`);
  const box = await header.boundingBox();
  await page.mouse.move(box.x + 40, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x - 400, box.y - 400, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await page.$eval(card, (el) => [el.style.left, el.style.top]), ['12px', '12px']);
  assert.deepEqual(page.problems, []);
  await page.close();
}

/** The public profile page of a route path, with the profile requests it made. */
async function openPublic(ctx, path) {
  const page = await ctx.newPage();
  const requests = [];
  page.on('request', (r) => r.url().includes('/api/users/') && !r.url().endsWith('/online') && requests.push(new URL(r.url()).pathname));
  await page.evaluateOnNewDocument((origin) => {
    localStorage.setItem('server_base_url', origin);
    localStorage.setItem('server_profile', 'custom');
  }, ctx.serviceUrl);
  await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
  await page.waitForSelector('.profile-error, .profile-column', { timeout: 10_000 });
  return { page, requests };
}

test('public profile page: names sent encoded, the service refusal, the avatar and role fallbacks', async (ctx) => {
  const missing = [
    ['/users/' + encodeURIComponent('два слова'), '/api/users/%D0%B4%D0%B2%D0%B0%20%D1%81%D0%BB%D0%BE%D0%B2%D0%B0'],
    ['/users/' + encodeURIComponent('100%'), '/api/users/100%25'],
  ];
  for (const [path, requested] of missing) {
    const { page, requests } = await openPublic(ctx, path);
    assert.deepEqual(requests, [requested], `${path}: ${await page.evaluate(() => document.body.innerText)} ${page.problems}`);
    assert.equal(await page.$eval('.profile-error', (el) => el.textContent), '❌ Пользователь не найден (404): {"message":"Пользователь не найден"}');
    assert.deepEqual(page.problems.filter((p) => !p.includes('Ошибка загрузки профиля') && !p.includes('404')), [], path);
    await page.close();
  }

  // A seeded avatar address that answers 404: the initial replaces the picture.
  await control(ctx, '/__dev/profile', { username: 'moderator', members: { avatar_url: '/api/avatars/903', role: 'pirate', custom_title: 'Штурман' } });
  try {
    const { page } = await openPublic(ctx, '/users/moderator');
    await page.waitForSelector('.profile-avatar-initial');
    const shown = await page.evaluate(() => ({
      initial: document.querySelector('.profile-avatar-initial').textContent,
      badge: document.querySelector('.role-badge').textContent,
      colour: getComputedStyle(document.querySelector('.role-badge')).backgroundColor,
      login: document.querySelector('.login-box').textContent,
    }));
    assert.deepEqual(shown, { initial: 'М', badge: 'Пользователь', colour: 'rgb(114, 137, 218)', login: 'moderator' });
    await page.close();
  } finally {
    await control(ctx, '/__dev/profile', { username: 'moderator', members: { avatar_url: null, role: 'moderator', custom_title: null } });
  }

  const { page } = await openPublic(ctx, '/users/member');
  await page.waitForFunction(() => document.querySelector('img.profile-avatar')?.complete);
  assert.equal(await page.$eval('img.profile-avatar', (img) => img.naturalWidth > 0), true);
  assert.deepEqual(page.problems, []);
  await page.close();
});

async function until(condition, ms = 10_000) {
  const deadline = Date.now() + ms;
  while (!condition() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
}

test('max easter page: plays to the end and closes its own window; a refused start shows the notice', async (ctx) => {
  const closes = [];
  const handlers = { 'plugin:window|close': (args) => void closes.push(args.label) };
  const page = await ctx.newPage({ label: 'max-easter-window', handlers });
  await page.goto(ctx.baseUrl + '/max-easter', { waitUntil: 'load' });
  await page.waitForSelector('video');
  const setup = await page.$eval('video', (v) => ({
    autoplay: v.autoplay, inline: v.playsInline, controls: v.controls,
    track: [v.querySelector('track').srclang, v.querySelector('track').label], fallback: v.textContent.trim(),
  }));
  assert.deepEqual(setup, { autoplay: true, inline: true, controls: true, track: ['ru', 'Русский'], fallback: 'Ваш клиент не смог воспроизвести видео.' });
  assert.equal(await page.title(), 'Corvane — MAX');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 0, { timeout: 10_000 });
  await until(() => closes.length === 1);
  assert.deepEqual(closes, ['max-easter-window']);
  assert.deepEqual(page.problems, []);
  await page.close();

  const refused = await ctx.newPage({ label: 'max-easter-window', handlers });
  await refused.evaluateOnNewDocument(() => {
    HTMLMediaElement.prototype.play = () => Promise.reject(new DOMException('no', 'NotAllowedError'));
  });
  await refused.goto(ctx.baseUrl + '/max-easter', { waitUntil: 'load' });
  await hasText(refused, '.max-notice', 'Нажмите воспроизведение, если видео не стартовало само.');
  await refused.click('button[aria-label="Закрыть"]');
  await until(() => closes.length === 2);
  assert.deepEqual(closes, ['max-easter-window', 'max-easter-window']);
  await refused.close();
});
