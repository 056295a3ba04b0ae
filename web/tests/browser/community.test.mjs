// Game presence, the guild-games window and the community point window against the dev-service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, hasText, openChat } from './chat.test.mjs';

async function serviceCall(ctx, method, path, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(ctx.serviceUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

/** A secondary window signed in through web storage (nobody answers its session request). */
async function secondaryPage(ctx, username, path, label, options = {}) {
  const page = await ctx.newPage({ label, ...options });
  if (username) {
    const { token } = await control(ctx, '/__dev/tokens', { username });
    const role = (await serviceCall(ctx, 'GET', '/api/auth/profile', { token })).json.role;
    await page.evaluateOnNewDocument(
      (origin, token, username, role) => {
        if (localStorage.getItem('token')) return;
        localStorage.setItem('token', token);
        localStorage.setItem('username', username);
        localStorage.setItem('role', role);
        localStorage.setItem('server_base_url', origin);
        localStorage.setItem('server_profile', 'custom');
      },
      ctx.serviceUrl,
      token,
      username,
      role,
    );
  }
  await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
  return page;
}

test('presence: a window reports its game; another member sees the badges from the frames', async (ctx) => {
  // The admin's window finds the game running: its poller reports at once.
  const admin = await openChat(ctx, 'admin', { handlers: { is_bdo_process_running: () => true, game_library_check_tracked_games: () => [] } });
  const adminId = (await serviceCall(ctx, 'GET', '/api/users/admin')).json.id;
  const deadline = Date.now() + 10_000;
  let reports = [];
  while (Date.now() < deadline) {
    reports = (await serviceCall(ctx, 'GET', '/__dev/games')).json.bdo_reports.filter((r) => r.user_id === adminId);
    if (reports.length > 0) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(reports[0]?.running, true);
  await admin.close();

  const viewer = await openChat(ctx, 'moderator');
  // Earlier cases leave unread messages in the start element, where the list would open and
  // not draw the newest.
  await followNewest(viewer);
  const stamp = `игрок ${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'member', element_id: 2, content: stamp });
  await hasText(viewer, '.message-content', stamp);
  // Other members' messages may carry badges of their own (the admin above plays); look at this one.
  const id = await viewer.evaluate((stamp) => [...document.querySelectorAll('[data-message-id]')].find((m) => m.textContent.includes(stamp))?.dataset.messageId, stamp);
  const mine = `[data-message-id="${id}"]`;
  const { token } = await control(ctx, '/__dev/tokens', { username: 'member' });
  assert.equal((await serviceCall(ctx, 'POST', '/api/bdo-presence', { token, body: { running: true } })).status, 200);
  assert.equal((await serviceCall(ctx, 'POST', '/api/game-presence', { token, body: { active_games: [{ game_id: 2 }] } })).status, 200);
  await viewer.waitForSelector(`${mine} .message-header .bdo-presence-wrap.is-compact .bdo-presence-badge[title="Black Desert Online"]`, { timeout: 10_000 });
  await viewer.waitForSelector(`${mine} .game-presence-wrap.compact .game-presence-badge[title="Шахматный клуб"]`);
  assert.equal(await viewer.$eval(`${mine} .game-presence-badge`, (b) => b.textContent.trim()), 'ШК');

  // A badge's card opens without reaching the page and closes on "×". The list may redraw the
  // message meanwhile (its card then starts closed), so a click is repeated until a card shows.
  const openCard = (badge, card) =>
    viewer.waitForFunction(
      (sel, badge, card) => {
        if (document.querySelector(`${sel} ${card}`)) return true;
        document.querySelector(`${sel} ${badge}`)?.click();
        return false;
      },
      { timeout: 10_000, polling: 300 },
      mine,
      badge,
      card,
    );
  await viewer.setViewport({ width: 1280, height: 800 });
  await openCard('.bdo-presence-badge', '.bdo-presence-card[role="dialog"]');
  assert.ok((await viewer.$eval(`${mine} .bdo-presence-card`, (el) => el.textContent)).includes('Сейчас в игре'));
  const card = await viewer.$eval(`${mine} .bdo-presence-card`, (el) => ({ w: el.getBoundingClientRect().width, left: el.getBoundingClientRect().left, right: innerWidth - el.getBoundingClientRect().right }));
  assert.ok(card.w <= 420 && card.left >= 12 && card.right >= 12, JSON.stringify(card));
  assert.equal(await viewer.$('.passport-card'), null);
  await viewer.evaluate((sel) => document.querySelector(`${sel} .bdo-card-close`)?.click(), mine);
  await viewer.waitForFunction((sel) => !document.querySelector(`${sel} .bdo-presence-card`), {}, mine);
  await openCard('.game-presence-badge', '.game-presence-card');
  // Its card has an address (not a web one): the source line reads as for a site card.
  await hasText(viewer, `${mine} .game-presence-card`, 'Игромания');

  // Stopping removes both; the open game card goes with its game.
  await serviceCall(ctx, 'POST', '/api/bdo-presence', { token, body: { running: false } });
  await serviceCall(ctx, 'POST', '/api/game-presence', { token, body: { active_games: [] } });
  await viewer.waitForFunction((sel) => !document.querySelector(`${sel} .bdo-presence-wrap`) && !document.querySelector(`${sel} .game-presence-wrap`), { timeout: 10_000 }, mine);
  assert.deepEqual(viewer.problems, []);
  await viewer.close();
});

test('guild games: without an answer from the main window the stored session loads the ranking', async (ctx) => {
  for (const username of ['member', 'novice']) {
    const { token } = await control(ctx, '/__dev/tokens', { username });
    await serviceCall(ctx, 'POST', '/api/game-presence', { token, body: { active_games: [{ game_id: 1 }] } });
  }
  const opened = [];
  const started = Date.now();
  const page = await secondaryPage(ctx, 'moderator', '/guild-games', 'guild-games-window', {
    handlers: { 'plugin:opener|open_url': (args) => void opened.push(args.url) },
  });
  await page.waitForSelector('.guild-game-card', { timeout: 10_000 });
  assert.ok(Date.now() - started >= 1700, 'waited for the main window first');
  const first = await page.$eval('.guild-game-card', (el) => el.textContent);
  for (const want of ['#1', 'Warframe', 'Экшен · Шутер · PC · PS5', 'Игромания']) assert.ok(first.includes(want), `${want} in ${first}`);
  assert.match(first, /Играло \d+ член/);
  assert.equal(await page.title(), 'Corvane — Игры гильдии');

  // A card whose address is no web address opens nothing; a web one goes to the opener.
  await page.evaluate(() => {
    const chess = [...document.querySelectorAll('.guild-game-card')].find((c) => c.textContent.includes('Шахматный клуб'));
    chess?.querySelector('.guild-game-open')?.click();
  });
  await page.evaluate(() => document.querySelector('.guild-game-card .guild-game-open').click());
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(opened, ['http://127.0.0.1:9/games/warframe']);

  await page.click('.guild-game-cover');
  await page.waitForSelector('[role="dialog"][aria-label="Изображение игры Warframe"]');
  await page.mouse.click(5, 5);
  assert.ok(await page.$('[role="dialog"]'), 'a click beside the picture keeps it');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
  await page.close();

  const signedOut = await secondaryPage(ctx, null, '/guild-games', 'guild-games-window');
  await hasText(signedOut, '.guild-games-error', 'Не удалось получить сессию. Откройте окно из основного чата.');
  await signedOut.close();
});

test('community point: novice refused, no token to sign-in', async (ctx) => {
  const novice = await secondaryPage(ctx, 'novice', '/community-point', 'community-point-window');
  await hasText(novice, '.cp-state', 'Общественная точка доступна с роли Участник и выше.');
  assert.equal(await novice.$('.cp-tabs'), null);
  await novice.close();
  const nobody = await secondaryPage(ctx, null, '/community-point', 'community-point-window');
  // The window's own heading may show for a moment before the page leaves for the sign-in.
  await nobody.waitForFunction(() => location.pathname === '/' && document.querySelector('h1')?.textContent.trim() === 'Корвейн', { timeout: 20_000 });
  await nobody.close();
});

test('community point: a member creates, answers in both modes and deletes votes', async (ctx) => {
  const page = await secondaryPage(ctx, 'member', '/community-point', 'community-point-window');
  await hasText(page, '.cp-item', 'Сбор на осаду');

  // A form the service could only refuse is not sent: its fault is told and its fields marked.
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/community-point/votes') sent.push(r.url());
  });
  const marks = () => page.$$eval('.cp-field input:not([type="radio"]):not([type="range"]):not([type="number"])', (els) => els.map((e) => e.getAttribute('aria-invalid')));
  await page.click('.cp-toolbar .cp-primary');
  // the hours field has its label and its unit
  assert.equal(await page.$eval('input[type="number"]', (el) => el.closest('label')?.textContent.replace(/\s+/g, ' ').trim()), 'Длительность в часах ч');
  await page.click('.cp-toolbar .cp-primary');
  await hasText(page, '.cp-error', 'Укажите краткое название голосования.');
  assert.deepEqual(await marks(), ['true', 'false', 'false']);
  await page.type('input[placeholder="До 50 символов"]', 'Пустые');
  await page.click('.cp-toolbar .cp-primary');
  await hasText(page, '.cp-error', 'Заполните каждый вариант ответа или уберите пустой.');
  assert.deepEqual(await marks(), ['false', 'true', 'true']);
  assert.deepEqual(sent, []);
  const inputs = await page.$$('.cp-option-row input');
  await inputs[0].type('Да');
  await inputs[1].type('Нет');
  assert.deepEqual(await marks(), ['false', 'false', 'false']);
  await page.$eval('input[type="number"]', (el) => {
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await hasText(page, '.cp-duration', '1 час');
  await page.$eval('input[type="number"]', (el) => {
    el.value = '49';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await hasText(page, '.cp-duration', '2 дня 1 час');
  await page.click('.cp-toolbar .cp-primary');
  await page.waitForSelector('.cp-option');
  assert.equal(await page.$eval('h2', (h) => h.textContent), 'Пустые');

  // Single mode: the second choice replaces the first.
  const options = await page.$$('.cp-option');
  await options[0].click();
  await options[1].click();
  assert.deepEqual(await page.$$eval('.cp-option', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'true']);
  await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Проголосовать').click());
  await hasText(page, '.cp-results', 'Нет голосов');
  assert.ok((await page.$eval('.cp-results', (el) => el.textContent)).includes('Нет1'));
  // The deletion asks the host's confirmation with its own text: a no keeps the vote, a yes deletes it.
  const deleteVote = () => page.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Удалить').click());
  await deleteVote();
  for (let i = 0; i < 50 && page.hostDialogs.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(page.hostDialogs, [{ command: 'confirm', message: 'Удалить голосование полностью?' }]);
  assert.ok(await page.$('.cp-results'), 'a declined deletion keeps the vote open');
  page.dialogAnswers.push(true);
  await deleteVote();
  await hasText(page, '.cp-item', 'Сбор на осаду');
  assert.ok(!(await page.$$eval('.cp-item', (items) => items.map((i) => i.textContent).join('|'))).includes('Пустые'));
  assert.equal(page.hostDialogs.length, 2);

  // Multiple mode: a second click on a chosen option removes it.
  await page.evaluate(() => [...document.querySelectorAll('.cp-item')].find((b) => b.textContent.includes('Новые роли')).click());
  await page.waitForSelector('.cp-option');
  const many = await page.$$('.cp-option');
  await many[0].click();
  await many[2].click();
  await many[0].click();
  assert.deepEqual(await page.$$eval('.cp-option', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'false', 'true']);
  await many[1].click();
  await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Проголосовать').click());
  await page.waitForSelector('.cp-results');
  const votes = await page.$$eval('.cp-results li', (rows) => rows.map((r) => r.querySelector('.cp-result-count').textContent));
  assert.deepEqual(votes, ['0', '1', '1']);
  assert.deepEqual(page.problems.filter((p) => p.startsWith('page error')), []);
  await page.close();
});

test('community point: a moderator writes and edits announcements; hostile markup stays text', async (ctx) => {
  const { token } = await control(ctx, '/__dev/tokens', { username: 'moderator' });
  const hostile = '<p>Видно&amp;nbsp;всем</p><img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script><b onclick="window.__pwned=3">Жирный</b>';
  const made = await serviceCall(ctx, 'POST', '/api/community-point/announcements', { token, body: { title: `Опасное ${Date.now()}`, body_html: hostile, body_text: 'Видно всем' } });
  assert.equal(made.status, 200);
  const page = await secondaryPage(ctx, 'moderator', '/community-point', 'community-point-window');
  await page.waitForSelector('.cp-tabs');
  await page.evaluate(() => [...document.querySelectorAll('.cp-tabs button')].find((b) => b.textContent === 'Объявления').click());
  await page.evaluate(async (title) => {
    while (![...document.querySelectorAll('.cp-item')].some((b) => b.textContent.includes(title))) await new Promise((r) => setTimeout(r, 50));
    [...document.querySelectorAll('.cp-item')].find((b) => b.textContent.includes(title)).click();
  }, made.json.announcement.title);
  await page.waitForSelector('.cp-announcement b');
  const shown = await page.$eval('.cp-announcement', (el) => ({ html: el.innerHTML, text: el.textContent, pwned: window.__pwned ?? null }));
  assert.equal(shown.html, '<p>Видно&nbsp;всем</p><b>Жирный</b>');
  assert.equal(shown.pwned, null);

  // Editing: the cleaned markup in the area, bold from the toolbar, the cleaned markup sent.
  await page.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Редактировать').click());
  await page.waitForSelector('.cp-editor b');
  await page.click('.cp-editor');
  await page.keyboard.press('End');
  await page.evaluate(() => {
    const area = document.querySelector('.cp-editor');
    area.focus();
    const range = document.createRange();
    range.selectNodeContents(area.querySelector('p'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.evaluate(() => [...document.querySelectorAll('.cp-format button')].find((b) => b.textContent === 'U').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })));
  await page.evaluate(() => [...document.querySelectorAll('.cp-format button')].find((b) => b.textContent === 'U').click());
  await page.evaluate(() => {
    const area = document.querySelector('.cp-editor');
    area.insertAdjacentHTML('beforeend', '<span style="color:red" class="pasted">вставка</span><a href="javascript:void 0">ссылка</a>');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await hasText(page, '.cp-counter', '/500');
  await page.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Сохранить').click());
  await page.waitForSelector('.cp-announcement u');
  const stored = (await serviceCall(ctx, 'GET', `/api/community-point/announcements/${made.json.announcement.id}`, { token })).json.announcement;
  assert.equal(stored.body_html, '<p><u>Видно&nbsp;всем</u></p><b>Жирный</b>вставкассылка');
  assert.ok(stored.updated_at !== '');
  await hasText(page, '.cp-meta', 'изменено');

  // A new one from the empty form; a member may not publish.
  await page.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Назад').click());
  await page.waitForSelector('.cp-item');
  // Parsing the stored markup for cleaning makes Chromium report its handlers as blocked by the
  // page policy; nothing of it ran (__pwned above) and nothing else went wrong.
  assert.deepEqual(page.problems.filter((p) => !p.includes('Executing inline event handler violates')), []);
  await page.close();

  const member = await secondaryPage(ctx, 'member', '/community-point', 'community-point-window');
  await member.waitForSelector('.cp-tabs');
  await member.evaluate(() => [...document.querySelectorAll('.cp-tabs button')].find((b) => b.textContent === 'Объявления').click());
  await member.waitForFunction(() => [...document.querySelectorAll('.cp-toolbar button')].some((b) => b.textContent === 'Создать объявление'));
  await member.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Создать объявление').click());
  await member.waitForSelector('.cp-editor');
  // without a title the form says so and marks the field; nothing is sent
  await member.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Сохранить').click());
  await hasText(member, '.cp-error', 'Укажите название объявления.');
  assert.equal(await member.$eval('input[placeholder="До 100 символов"]', (e) => e.getAttribute('aria-invalid')), 'true');
  await member.type('input[placeholder="До 100 символов"]', 'Моё');
  await member.click('.cp-editor');
  await member.keyboard.type('текст');
  await hasText(member, '.cp-counter', '5/500');
  // the service's refusal is told in its own words, and the form keeps what was typed
  await member.evaluate(() => [...document.querySelectorAll('.cp-toolbar button')].find((b) => b.textContent === 'Сохранить').click());
  await hasText(member, '.cp-error', 'Объявления публикуют модераторы');
  assert.equal(await member.$eval('.cp-error', (e) => e.textContent.trim()), 'Объявления публикуют модераторы');
  assert.deepEqual(await member.$eval('input[placeholder="До 100 символов"]', (e) => [e.value, e.getAttribute('aria-invalid')]), ['Моё', 'false']);
  assert.equal(await member.$eval('.cp-editor', (e) => e.textContent), 'текст');
  await member.close();
});
