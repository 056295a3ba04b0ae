// Every route of the page tree loads through the index.html fallback and renders its heading.
// "/embed/vk-post" is a page of its own, not a route (vkpost.test.mjs); the document pages
// "/guides/<id>" and "/text/<id>" are tested with their service (documents.test.mjs).
import assert from 'node:assert/strict';
import { headingOf, test } from './harness.mjs';

const routes = [
  ['/', 'Корвейн'],
  ['/setup', '🔧 Настройка подключения'],
  ['/dm', 'ЛС'],
  ['/infrastructure', 'Сердце Корвейна'],
  ['/guild-games', 'Игры гильдии'],
  ['/max-easter', 'Пасхалка MAX'],
  ['/guides', '📚 Гайды'],
  ['/users/member', 'Профиль пользователя'],
  ['/startup-splash', 'Маршрут больше не используется']
];

test('each route renders its page through the fallback', async (ctx) => {
  const page = await ctx.newPage({ label: 'main' });
  for (const [path, heading] of routes) {
    const response = await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
    assert.equal(response?.status(), 200, path);
    assert.match(response?.headers()['content-type'] ?? '', /^text\/html/, path);
    assert.equal(await headingOf(page), heading, path);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('an address that is no page, and a page whose code does not load, say so in Russian; the latter offers a reload', async (ctx) => {
  const page = await ctx.newPage({ label: 'main' });
  await page.goto(ctx.baseUrl + '/no-such-page', { waitUntil: 'load' });
  assert.equal(await headingOf(page), 'Страница не найдена');
  assert.match(await page.$eval('[role="alert"]', (e) => e.innerText), /Код ошибки: 404/);
  await page.close();
  // The page's own module fails to come (the window's server busy or gone, as once after a sign-in).
  const broken = await ctx.newPage({
    intercept: async (request) => {
      if (!/\/_app\/immutable\/nodes\/(?![01]\.)/.test(request.url())) return false;
      await request.abort('failed');
      return true;
    },
  });
  await broken.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
  assert.equal(await headingOf(broken), 'Не удалось открыть страницу');
  const text = await broken.$eval('[role="alert"]', (e) => e.innerText);
  assert.doesNotMatch(text, /Internal Error|Not Found|Error/);
  assert.match(text, /Код ошибки: 500/);
  assert.equal(await broken.$eval('[role="alert"] button', (b) => b.textContent.trim()), 'Обновить');
  await broken.close();
});

test('the page head: language, charset, icon, viewport, title', async (ctx) => {
  const page = await ctx.newPage();
  await page.goto(ctx.baseUrl + '/dm', { waitUntil: 'load' });
  await headingOf(page);
  const head = await page.evaluate(async () => {
    // As served (the router may rewrite the live element's address).
    const served = await (await fetch('/index.html')).text();
    const icon = served.match(/<link rel="icon" href="([^"]*)"/)?.[1] ?? '';
    const answer = await fetch(icon);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute('content'),
      icon,
      iconType: answer.headers.get('content-type'),
      pngSignature: [...bytes.slice(0, 4)],
      background: getComputedStyle(document.body).backgroundColor,
      inlineScripts: [...document.querySelectorAll('script:not([src])')].length
    };
  });
  assert.deepEqual(head, {
    lang: 'en',
    charset: 'UTF-8',
    title: 'Corvane — ЛС',
    viewport: 'width=device-width, initial-scale=1',
    icon: '/favicon.png',
    iconType: 'image/png',
    pngSignature: [0x89, 0x50, 0x4e, 0x47],
    background: 'rgb(44, 47, 51)',
    // The router's start, and the one that names the chat's modules on "/chat" only.
    inlineScripts: 2
  });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('pages render in a plain browser tab without the bridge', async (ctx) => {
  const page = await ctx.newPage({ bridge: false });
  for (const path of ['/', '/chat', '/settings-v2/display']) {
    await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
    assert.ok((await headingOf(page)).length > 0, path);
  }
  assert.equal(await page.evaluate(() => '__CORVANE_INTERNALS__' in window), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});
