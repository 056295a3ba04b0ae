// The settings window against the dev-service: the frame, its sections per role, its own
// history, the fallback page and the display page with its way into the chat page.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { followNewest, openChat } from './chat.test.mjs';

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
export const clickText = (page, selector, text) =>
  page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim().includes(t));
    if (!el) throw new Error(`no ${t}`);
    el.click();
  }, text);

test('settings pages without a token go to sign-in', async (ctx) => {
  for (const path of ['/settings-v2', '/settings-v2/display', '/settings-v2/hotkeys', '/settings-v2/notifications', '/settings-v2/whatever']) {
    const page = await openSettings(ctx, null, path);
    await atPath(page, '/');
    const written = await page.evaluate(() => Object.keys(localStorage).filter((k) => /^(display|hotkeys)\.|^role$/.test(k)));
    assert.deepEqual(written, [], path);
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

test('an unknown section goes home; the admin section is the panel, closed below admin', async (ctx) => {
  const page = await openSettings(ctx, 'member', '/settings-v2/nope');
  await atPath(page, '/settings-v2');
  await heading(page, 'Настройки');
  await page.close();
  for (const [name, state] of [['member', 'denied'], ['admin', 'ready']]) {
    const panel = await openSettings(ctx, name, '/settings-v2/admin');
    await heading(panel, 'Админ-панель');
    await panel.waitForSelector(`.admin-panel[data-access="${state}"]`, { timeout: 15_000 });
    assert.equal(await panel.evaluate(() => location.pathname), '/settings-v2/admin');
    await panel.close();
  }
});

test('a display save reaches the chat page of the same client without a reload', async (ctx) => {
  const chat = await openChat(ctx, 'moderator');
  // Earlier cases leave unread messages in the start element: the member looks at the newest,
  // where the message below comes (the list draws only what is near view).
  await followNewest(chat);
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: 'проверка размера' });
  await chat.waitForFunction(() => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes('проверка размера')), { timeout: 10_000 });
  const size = () => chat.$$eval('.message-text', (els) => getComputedStyle(els.find((e) => e.textContent.includes('проверка размера'))).fontSize);
  assert.equal(await size(), '14px');
  assert.equal(await chat.$eval('.content-editor', (e) => getComputedStyle(e).fontSize), '16px');
  const fieldSize = () => chat.$eval('.spellcheck-textarea', (e) => [e.style.getPropertyValue('--input-scale'), getComputedStyle(e).fontSize]);
  assert.deepEqual(await fieldSize(), ['100', '16px']);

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
  // The input scale: the rich input through the rounded, clamped size, the spell-checked field
  // through its bare style variable.
  await settings.click('[data-panel="input_scale"] .scale-up');
  await settings.click('[data-panel="input_scale"] .scale-up');
  await settings.waitForFunction(() => document.querySelector('[data-panel="input_scale"] .scale-value')?.textContent === '106%');
  await settings.click('[data-panel="input_scale"] .panel-save');
  await chat.waitForFunction(() => getComputedStyle(document.querySelector('.spellcheck-textarea')).fontSize === '16.96px', { timeout: 5_000, polling: 100 });
  assert.deepEqual(await fieldSize(), ['106', '16.96px']);
  assert.equal(await chat.$eval('.content-editor', (e) => getComputedStyle(e).fontSize), '17px');

  // A declined question saves nothing and turns the box off again.
  await settings.click('[data-panel="windows_always_on_top"] .panel-toggle');
  await settings.click('input[name="windows_always_on_top"]');
  settings.dialogAnswers.push(false);
  await settings.click('[data-panel="windows_always_on_top"] .panel-save');
  await settings.waitForFunction(() => document.querySelector('input[name="windows_always_on_top"]')?.checked === false);
  assert.equal(settings.hostDialogs.length, 1);
  assert.match(settings.hostDialogs[0].message, /^Режим "поверх всех окон" может мешать внешним мостам/);
  assert.equal(await settings.evaluate(() => localStorage.getItem('display.windows_always_on_top')), 'false');

  await clickText(settings, '.display-reset', 'Сбросить всё к 100%');
  await chat.waitForFunction(() => getComputedStyle([...document.querySelectorAll('.message-text')].find((e) => e.textContent.includes('проверка размера'))).fontSize === '14px', { timeout: 5_000, polling: 100 });
  await chat.waitForFunction(() => getComputedStyle(document.querySelector('.spellcheck-textarea')).fontSize === '16px', { timeout: 5_000, polling: 100 });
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

test('hotkey capture with real key presses, per-panel saves and the composer following them', async (ctx) => {
  const chat = await openChat(ctx, 'moderator');
  // The messages this case sends come below unread ones earlier cases left: the member looks at
  // the newest while the chat page is in front (a page behind another draws no frames).
  await followNewest(chat);
  const settings = await ctx.newPage({ context: chat.browserContext(), label: 'settings-v2-window' });
  await settings.goto(ctx.baseUrl + '/settings-v2/hotkeys', { waitUntil: 'load' });
  await heading(settings, 'Сочетания клавиш');
  assert.equal(await settings.title(), 'Corvane — Сочетания клавиш');
  assert.deepEqual(await settings.$$eval('.panel-summary', (s) => s.map((e) => e.textContent)), ['Enter / Ctrl+Enter', 'Не выбрано', 'Не выбрано']);
  await settings.click('[data-panel="formatting"] .panel-toggle');
  const hint = () => settings.$eval('[data-panel="formatting"] .hint', (e) => e.textContent);
  const bold = '[data-command="bold"]';
  await settings.click(bold);
  assert.equal(await hint(), 'Нажмите сочетание. Backspace/Delete — очистить.');
  // Ctrl on the Comma key: captured by the physical key.
  await settings.keyboard.down('Control');
  assert.equal(await hint(), 'Для этой команды нужен Ctrl, Shift, Alt или Meta.');
  await settings.keyboard.press('Comma');
  await settings.keyboard.up('Control');
  assert.equal(await settings.$eval(bold, (e) => e.value), 'Ctrl+,');
  assert.equal(await hint(), 'Жирный: Ctrl+,');
  // B alone is refused, Backspace alone clears, Tab keeps the focus and ends capturing.
  await settings.keyboard.press('KeyB');
  assert.equal(await hint(), 'Для этой команды нужен Ctrl, Shift, Alt или Meta.');
  assert.equal(await settings.$eval(bold, (e) => e.value), 'Ctrl+,');
  await settings.keyboard.press('Backspace');
  assert.equal(await hint(), 'Сочетание очищено.');
  assert.equal(await settings.$eval(bold, (e) => e.value), 'Не выбрано');
  await settings.keyboard.down('Control');
  await settings.keyboard.press('KeyB');
  await settings.keyboard.up('Control');
  await settings.keyboard.press('Tab');
  assert.equal(await settings.evaluate(() => document.activeElement?.dataset.command), 'bold');
  assert.equal(await hint(), 'Нажмите на поле и введите сочетание. Backspace/Delete — очистить.');
  assert.equal(await settings.$eval('[data-panel="formatting"] .panel-summary', (e) => e.textContent), '1 актив.');

  // Saving the send panel drops the unsaved capture of the formatting panel.
  await settings.click('[data-panel="send"] .panel-toggle');
  await settings.select('select[name="send_action"]', 'Ctrl+Enter');
  assert.equal(await settings.$eval('select[name="newline_action"] option[value="Ctrl+Enter"]', (o) => o.disabled), true);
  await settings.select('select[name="newline_action"]', 'Enter');
  await settings.click('[data-panel="send"] .panel-save');
  await settings.waitForFunction(() => document.querySelector('[data-panel="send"] .panel-save')?.textContent === 'Сохранено');
  assert.equal(await settings.$eval(bold, (e) => e.value), 'Не выбрано');
  assert.equal(await settings.evaluate(() => [localStorage.getItem('hotkeys.send_action'), localStorage.getItem('hotkeys.newline_action'), localStorage.getItem('hotkeys.bold')].join('|')), 'Ctrl+Enter|Enter|');

  // The chat page follows without a reload: Enter breaks the line, Ctrl+Enter sends.
  await chat.bringToFront();
  await chat.click('.content-editor');
  await chat.keyboard.type('первая');
  await chat.keyboard.press('Enter');
  await chat.keyboard.type('вторая');
  // The pre-wrapped field keeps the break as the engine makes it (a line feed or a <br>); the member sees two lines.
  assert.equal(await chat.$eval('.content-editor', (e) => e.innerText.replace(/\n+$/, '')), 'первая\nвторая');
  await chat.keyboard.down('Control');
  await chat.keyboard.press('Enter');
  await chat.keyboard.up('Control');
  const sent = await chat.waitForFunction(() => [...document.querySelectorAll('.message-text')].find((e) => e.textContent.includes('вторая'))?.innerText ?? null, { timeout: 10_000 });
  assert.equal((await sent.jsonValue()).trim(), 'первая\nвторая', 'the sent message keeps its two lines');
  assert.equal(await chat.$eval('.content-editor', (e) => e.textContent), '');

  // The spell-checked field (hidden in the page, shown here to type into) follows the same keys:
  // Enter puts a line feed at its caret, Ctrl+Enter sends the composer.
  await chat.type('.content-editor', 'третья');
  await chat.$eval('.textarea-wrapper', (w) => (w.style.display = 'block'));
  await chat.waitForFunction(() => document.querySelector('.spellcheck-textarea')?.value === 'третья');
  await chat.click('.spellcheck-textarea');
  await chat.$eval('.spellcheck-textarea', (t) => t.setSelectionRange(3, 3));
  await chat.keyboard.press('Enter');
  assert.deepEqual(await chat.$eval('.spellcheck-textarea', (t) => [t.value, t.selectionStart]), ['тре\nтья', 4]);
  assert.equal(await chat.$eval('.content-editor', (e) => e.textContent), 'третья');
  await chat.keyboard.down('Control');
  await chat.keyboard.press('Enter');
  await chat.keyboard.up('Control');
  await chat.waitForFunction(() => [...document.querySelectorAll('.message-text')].some((e) => e.textContent.includes('третья')), { timeout: 10_000 });
  await chat.waitForFunction(() => document.querySelector('.content-editor')?.textContent === '' && document.querySelector('.spellcheck-textarea')?.value === '');
  assert.deepEqual([...chat.problems, ...settings.problems], []);
  await settings.close();
  await chat.close();
});

test('F9 opens the test log with filters, merged repeats and markup drawn as text', async (ctx) => {
  const page = await openSettings(ctx, 'member', '/settings-v2/display');
  await heading(page, 'Настройки отображения');
  await page.keyboard.press('F9');
  await page.waitForSelector('.test-log-panel');
  // The page's own start-up may still be writing warnings: begin from an empty list.
  await clickText(page, '.test-log-clear', 'Очистить');
  assert.equal(await page.$eval('.test-log-empty', (e) => e.textContent), 'Пока тихо. Нажми F9 ещё раз, чтобы скрыть панель.');
  await page.evaluate(() => {
    for (let i = 0; i < 5; i += 1) console.warn('⚠️ повтор');
    console.log('<img src=x onerror="window.__owned=1"><b>жирный</b>');
    console.warn('Failed to load resource: youtube');
    console.error('❌ ошибка', { code: 7 });
  });
  const ours = ['⚠️ повтор', '<img src=x onerror="window.__owned=1"><b>жирный</b>', 'Failed to load resource: youtube', '❌ ошибка'];
  const rows = () =>
    page.$$eval('.test-log-entry', (els, ours) => els.map((e) => [e.querySelector('.badge').textContent, e.querySelector('.level').textContent, e.querySelector('.count')?.textContent ?? '', e.querySelector('.test-log-message').textContent]).filter((r) => ours.includes(r[3])), ours);
  await page.waitForFunction(() => [...document.querySelectorAll('.test-log-message')].some((e) => e.textContent === '❌ ошибка'));
  assert.deepEqual(await rows(), [
    ['НАШЕ', 'ERROR', '', '❌ ошибка'],
    ['ВНЕШНЕЕ', 'WARN', '', 'Failed to load resource: youtube'],
    ['НАШЕ', 'LOG', '', '<img src=x onerror="window.__owned=1"><b>жирный</b>'],
    ['НАШЕ', 'WARN', 'x5', '⚠️ повтор'],
  ]);
  assert.equal(await page.$$eval('.test-log-panel b, .test-log-panel img', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  // The page's own start-up lines may land above it: the details are read from this entry.
  const details = await page.$$eval('.test-log-entry', (els) => els.find((e) => e.querySelector('.test-log-message')?.textContent === '❌ ошибка')?.querySelector('.test-log-details')?.textContent ?? null);
  assert.equal(details, '{\n  "code": 7\n}');
  await clickText(page, '.test-log-filter', 'Внешние');
  assert.deepEqual((await rows()).map((r) => r[3]), ['Failed to load resource: youtube']);
  await clickText(page, '.test-log-filter', 'Ошибки');
  assert.deepEqual((await rows()).map((r) => r[3]), ['❌ ошибка']);
  // Closed and opened again: empty, the filter as chosen.
  await page.keyboard.press('F9');
  await page.waitForFunction(() => !document.querySelector('.test-log-panel'));
  await page.evaluate(() => console.warn('не записано'));
  await page.keyboard.press('F9');
  await page.waitForSelector('.test-log-panel');
  assert.deepEqual(await rows(), []);
  assert.equal(await page.$eval('.test-log-filter.selected', (e) => e.textContent), 'Ошибки');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.test-log-panel'));
  await page.close();
});

test('a diagnostic relayed by the service prints as a warning in the chat page', async (ctx) => {
  const chat = await openChat(ctx, 'admin');
  const lines = [];
  chat.on('console', (m) => {
    if (m.text().startsWith('[remote-client-diagnostic]')) lines.push([m.type(), m.args()[1]]);
  });
  await control(ctx, '/__dev/chat/push', {
    username: 'admin',
    frames: [
      { type: 'client_diagnostic_log', level: 'warn', source_user_id: '4', category: 'voice-room-sfu', event: 'connect error', data: { n: 1 } },
      { type: 'client_diagnostic_log', source_user_id: '4', event: 'connect' },
    ],
  });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(lines.length, 1, 'the info line is silent in production');
  assert.equal(lines[0][0], 'warn');
  const record = await lines[0][1].jsonValue();
  assert.deepEqual(record, { sourceUserId: '4', isCurrentUser: false, category: 'voice-room-sfu', event: 'connect error', level: 'warn', clientTimestamp: '', serverReceivedAt: '', data: { n: 1 } });
  await chat.close();
});

test('the voice room chips go through warming, values and failures, and reset on leaving', async (ctx) => {
  let answer = () => ({ app_cpu_percent: null, app_ram_mb: 700, system_cpu_percent: null, system_ram_percent: 40, system_ram_free_mb: 5000, load_tier: 'warming', sampled_at: '', revision: 1 });
  let calls = 0;
  const chat = await openChat(ctx, 'moderator', {
    handlers: {
      get_client_runtime_load_snapshot: () => {
        calls += 1;
        return answer();
      },
    },
  });
  assert.equal(await chat.$('.voice-room-toolbar-diagnostics'), null);
  await chat.click('.room-element[data-element-id="4"]');
  await chat.waitForSelector('.voice-room-toolbar-diagnostics[aria-label="Локальная диагностика голосовой комнаты"]');
  const chips = () => chat.$$eval('.load-chip', (els) => els.map((e) => `${e.textContent}|${e.className.match(/tone-\w+/)[0]}`));
  await chat.waitForFunction(() => document.querySelector('.load-ram')?.textContent === 'RAM: 700 MB', { polling: 100 });
  assert.deepEqual(await chips(), ['CPU: --|tone-unknown', 'RAM: 700 MB|tone-good']);
  assert.match(await chat.$eval('.load-cpu', (e) => e.title), /^Потребление CPU Corvane: прогрев или нет данных\./);
  answer = () => ({ app_cpu_percent: 12.06, app_ram_mb: 1536, system_cpu_percent: 30, system_ram_percent: 40, system_ram_free_mb: 5000, load_tier: 'good', sampled_at: '', revision: 2 });
  await chat.waitForFunction(() => document.querySelector('.load-cpu')?.textContent === 'CPU: 12.1%', { polling: 100 });
  assert.deepEqual(await chips(), ['CPU: 12.1%|tone-busy', 'RAM: 1.5 GB|tone-busy']);
  const revision = await chat.$eval('.voice-room-toolbar-diagnostics', (e) => Number(e.dataset.runtimeLoadRevision));
  answer = () => {
    throw 'Не удалось получить runtime-состояние нагрузки.';
  };
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(await chat.$eval('.load-cpu', (e) => e.textContent), 'CPU: 12.1%', 'a failure within 5 s changes nothing');
  await chat.waitForFunction(() => document.querySelector('.load-cpu')?.textContent === 'CPU: --', { polling: 100, timeout: 8_000 });
  assert.match(await chat.$eval('.load-ram', (e) => e.title), /^Память Corvane: нет данных \(Не удалось получить runtime-состояние нагрузки\.\)\./);
  assert.ok((await chat.$eval('.voice-room-toolbar-diagnostics', (e) => Number(e.dataset.runtimeLoadRevision))) > revision);
  await chat.click('.room-element[data-element-id="2"]');
  await chat.waitForFunction(() => !document.querySelector('.voice-room-toolbar-diagnostics'), { polling: 100 });
  const after = calls;
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(calls, after, 'polling stopped');
  await chat.close();
});
