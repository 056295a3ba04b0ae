// The composer's tools against the dev-service: the calculator's strip, "=" on a selection, its
// menu and floating window.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { followNewest, openChat } from './chat.test.mjs';

const FLOOD = 3;

async function openFlood(ctx, username) {
  const page = await openChat(ctx, username);
  await page.click(`.room-element[data-element-id="${FLOOD}"]`);
  await page.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Флудилка');
  return page;
}

// An element nobody else writes in: no new message scrolls the list (and so closes the menu).
const QUIET = 33;
async function openQuiet(ctx, username) {
  await fetch(ctx.serviceUrl + '/__dev/chat/element', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: QUIET, room_id: 2, name: 'Тишина', element_type: 'text_chat', sort_order: 11 }),
  });
  const page = await openChat(ctx, username);
  await page.waitForSelector(`.room-element[data-element-id="${QUIET}"]`);
  await page.click(`.room-element[data-element-id="${QUIET}"]`);
  await page.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Тишина');
  return page;
}

const editorHtml = (page) => page.$eval('.content-editor', (e) => e.innerHTML);
const stripText = (page) => page.$eval('.inline-calc-suggestion', (e) => e.textContent.replace(/\s+/g, ' ').trim());

// Any scroll closes the calculator's menu: wait until the message list has stopped moving.
const settled = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        let timer = setTimeout(done, 500);
        function onScroll() {
          clearTimeout(timer);
          timer = setTimeout(done, 500);
        }
        function done() {
          window.removeEventListener('scroll', onScroll, true);
          resolve();
        }
        window.addEventListener('scroll', onScroll, true);
      }),
  );

async function typeInComposer(page, text) {
  await page.click('.content-editor');
  await page.keyboard.type(text);
}

test('a calculation typed with "=" goes into the message as blocks the other member receives', async (ctx) => {
  const a = await openFlood(ctx, 'moderator');
  const b = await openFlood(ctx, 'owner');
  await typeInComposer(a, 'итого 2+3=');
  await a.waitForSelector('.inline-calc-suggestion');
  assert.match(await stripText(a), /^2\+3 = 5 Перенести результат в чат > Перенести весь расчет в чат >> ×$/);
  await a.click('.inline-calc-suggestion button[title="Перенести результат в чат"]');
  await a.waitForFunction(() => !document.querySelector('.inline-calc-suggestion'));
  assert.match(await editorHtml(a), /^итого<span class="smart-calc-block is-result" contenteditable="false" data-smart-calc="true" data-calc-kind="result" data-calc-formula="2\+3" data-calc-result="5" data-calc-format="equals">5<\/span> $/);

  const stamp = `calc-${Date.now()}`;
  await a.keyboard.type(`${stamp} и 4*5=`);
  await a.waitForFunction(() => document.querySelector('.inline-calc-suggestion')?.textContent.includes('20'));
  await a.click('.inline-calc-suggestion button[title="Перенести весь расчет в чат"]');
  await a.waitForFunction(() => document.querySelector('.content-editor .smart-calc-block.is-block')?.textContent === '4*5 = 20');
  await followNewest(b);
  await a.keyboard.press('Enter');
  await b.waitForFunction(
    (stamp) => [...document.querySelectorAll('.message')].some((m) => m.textContent.includes(stamp) && m.querySelectorAll('.smart-calc-block').length === 2),
    { timeout: 10_000 },
    stamp,
  );
  const blocks = await b.$$eval('.message', (ms, stamp) => [...ms.find((m) => m.textContent.includes(stamp)).querySelectorAll('.smart-calc-block')].map((s) => s.textContent), stamp);
  assert.deepEqual(blocks, ['5', '4*5 = 20']);
  assert.equal(await a.$('.inline-calc-suggestion'), null);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});

test('"=" on a selected expression is not typed and offers its result', async (ctx) => {
  const a = await openFlood(ctx, 'moderator');
  await typeInComposer(a, 'цена 12*3 штук');
  await a.evaluate(() => {
    const text = document.querySelector('.content-editor').firstChild;
    const range = document.createRange();
    range.setStart(text, 5);
    range.setEnd(text, 9);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await a.keyboard.press('=');
  await a.waitForSelector('.inline-calc-suggestion');
  assert.equal(await a.$eval('.content-editor', (e) => e.textContent), 'цена 12*3 штук');
  assert.match(await stripText(a), /^12\*3 = 36 /);
  await a.click('.inline-calc-suggestion button[title="Перенести результат в чат"]');
  await a.waitForFunction(() => document.querySelector('.content-editor').textContent === 'цена 36  штук');
  // Without a selection "=" is typed.
  await a.keyboard.press('=');
  await a.waitForFunction(() => document.querySelector('.content-editor').textContent.includes('='));
  assert.deepEqual(a.problems, []);
  await a.close();
});

test('the calculator menu opens clamped, shows its views and hints, and closes on a click or Escape', async (ctx) => {
  const a = await openQuiet(ctx, 'moderator');
  await a.setViewport({ width: 1000, height: 800 });
  const button = await a.$('.button-cloud .btn-calculator');
  assert.equal(await button.evaluate((b) => b.title), 'Калькулятор: Обычный. ЛКМ выключит, ПКМ откроет меню');
  assert.equal(await button.evaluate((b) => b.classList.contains('is-active')), true);
  const box = await button.boundingBox();
  await settled(a);
  // Whole pixels: the pointer's client position is whole, the button's box need not be.
  const x = Math.round(box.x + 5);
  await a.mouse.click(x, Math.round(box.y + 5), { button: 'right' });
  await a.waitForSelector('.calculator-context-menu');
  const place = await a.$eval('.calculator-context-menu', (m) => [m.style.left, m.style.top]);
  assert.deepEqual(place, [`${Math.max(8, Math.min(x, 1000 - 318))}px`, '462px']);

  const items = () => a.$$eval('.calculator-context-menu button', (bs) => bs.map((b) => b.textContent.trim()));
  assert.deepEqual(await items(), ['Плавающий калькулятор', 'Режимы работы', 'Настроить отображение']);
  await a.click('.calculator-context-menu button:nth-child(2)');
  const hint = () => a.$eval('.calc-menu-hint', (h) => h.textContent);
  assert.equal(await hint(), 'Текущий режим: Обычный.');
  const modes = await a.$$('.calc-menu-mode');
  await modes[1].hover();
  assert.equal(await hint(), 'Только явные случаи: кнопка калькулятора, выделение или выражение со знаком =.');
  await modes[3].click();
  await a.waitForFunction(() => document.querySelector('.calc-menu-mode.is-active')?.textContent.trim() === 'Внимательный');
  await a.click('.calc-menu-back');
  await a.click('.calculator-context-menu button:nth-child(3)');
  assert.equal(await a.$eval('.calc-menu-title', (t) => t.textContent), 'Отображение');
  await a.$$eval('.calc-menu-group button', (bs) => bs.find((b) => b.textContent.trim() === '→').click());
  await a.waitForFunction(() => [...document.querySelectorAll('.calc-menu-group button.is-active')].map((b) => b.textContent.trim()).join() === '→,DEG');
  assert.equal(await button.evaluate((b) => b.title), 'Калькулятор: Внимательный. ЛКМ выключит, ПКМ откроет меню');

  await a.mouse.click(500, 200);
  await a.waitForFunction(() => !document.querySelector('.calculator-context-menu'));
  await settled(a);
  await a.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
  await a.waitForSelector('.calculator-context-menu');
  await a.keyboard.press('Escape');
  await a.waitForFunction(() => !document.querySelector('.calculator-context-menu'));

  // The attentive mode and the arrow format reach the strip; a left press switches it off.
  await typeInComposer(a, '6/4');
  await a.waitForFunction(() => document.querySelector('.inline-calc-suggestion')?.textContent.includes('→'));
  assert.match(await stripText(a), /^6\/4 → 1\.5 /);
  await a.mouse.click(box.x + 5, box.y + 5);
  await a.waitForFunction(() => !document.querySelector('.inline-calc-suggestion'));
  assert.equal(await button.evaluate((b) => [b.title, b.classList.contains('is-active')].join()), 'Калькулятор выключен. ЛКМ включит, ПКМ откроет меню,false');
  const stored = await a.evaluate(() => JSON.parse(localStorage.getItem('cv:smart-calculator:v1')));
  assert.deepEqual(stored, { mode: 'off', lastActiveMode: 'attentive', insertFormat: 'arrow', angleMode: 'deg', fractionDigits: 6 });
  assert.deepEqual(a.problems, []);
  await a.close();
});

test('the floating calculator counts, keeps six results, rounds, drags inside the window and closes on Escape outside', async (ctx) => {
  const a = await openQuiet(ctx, 'moderator');
  await a.setViewport({ width: 1000, height: 800 });
  const box = await (await a.$('.button-cloud .btn-calculator')).boundingBox();
  await settled(a);
  await a.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
  await a.waitForSelector('.calculator-context-menu');
  await a.click('.calculator-context-menu button:nth-child(1)');
  await a.waitForSelector('.floating-calculator[role="dialog"][aria-label="Калькулятор"]');
  assert.equal(await a.$('.calculator-context-menu'), null);
  const key = (label) => a.$$eval('.floating-calculator-keypad button, .floating-calculator-quick button', (bs, label) => bs.find((b) => b.textContent.trim() === label).click(), label);
  const screen = () => a.$eval('.floating-calculator-screen', (s) => s.textContent.trim());

  for (const k of ['7', '*', '6']) await key(k);
  assert.equal(await screen(), '42');
  await key('=');
  assert.equal(await a.$eval('.floating-calculator-input', (i) => i.value), '42');
  for (let i = 1; i <= 6; i++) {
    await key('+');
    await key('1');
    await key('=');
  }
  const history = await a.$$eval('.floating-calculator-history-entry', (es) => es.map((e) => e.textContent));
  assert.deepEqual(history, ['47+1 = 48', '46+1 = 47', '45+1 = 46', '44+1 = 45', '43+1 = 44', '42+1 = 43']);
  await key('C');
  await key('sqrt');
  await key('-');
  await key('4');
  await key(')');
  assert.equal(await screen(), 'Результат не является конечным числом');
  assert.equal(await a.$eval('.floating-calculator-screen', (s) => s.classList.contains('screen-error')), true);
  assert.equal(await a.$eval('.floating-calculator-actions button', (b) => b.disabled), true);

  // "Округление" applies at once; the entry's text comes back on a click.
  await a.$$eval('.floating-calculator-tabs button', (bs) => bs[1].click());
  const digits = await a.$('.floating-calculator-settings input[type="number"]');
  await digits.click({ clickCount: 3 });
  await digits.type('2');
  await digits.press('Tab');
  await a.$$eval('.floating-calculator-tabs button', (bs) => bs[0].click());
  await a.$eval('.floating-calculator-history-entry', (e) => e.click());
  assert.equal(await a.$eval('.floating-calculator-input', (i) => i.value), '48');
  await key('/');
  await key('7');
  assert.equal(await screen(), '6.86');
  await a.click('.floating-calculator-actions button[title="Перенести результат в чат"]');
  await a.waitForFunction(() => document.querySelector('.content-editor .smart-calc-block.is-result')?.textContent === '6.86');

  // Dragged by its body, it stays 8 px inside the window.
  const header = await (await a.$('.floating-calculator-title')).boundingBox();
  await a.mouse.move(header.x + 5, header.y + 5);
  await a.mouse.down();
  await a.mouse.move(2000, 2000, { steps: 4 });
  assert.equal(await a.$eval('.floating-calculator', (f) => f.classList.contains('is-dragging')), true);
  await a.mouse.up();
  assert.deepEqual(await a.$eval('.floating-calculator', (f) => [f.style.left, f.style.top, f.classList.contains('is-dragging')]), ['610px', '280px', false]);
  await a.mouse.move(header.x + 5 + 190, header.y + 5 + 160);
  await a.mouse.down();
  await a.mouse.move(-500, -500, { steps: 4 });
  await a.mouse.up();
  assert.deepEqual(await a.$eval('.floating-calculator', (f) => [f.style.left, f.style.top]), ['8px', '8px']);

  await a.focus('.floating-calculator-input');
  await a.keyboard.press('Escape');
  assert.notEqual(await a.$('.floating-calculator'), null);
  await a.mouse.click(500, 300);
  await a.keyboard.press('Escape');
  await a.waitForFunction(() => !document.querySelector('.floating-calculator'));
  assert.deepEqual(a.problems, []);
  await a.close();
});

async function control(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

test('the chat search finds a message only an older page holds, highlights it and resets on an element switch', async (ctx) => {
  const stamp = Date.now();
  // An element of its own: nothing unread in it pulls older pages in before the search.
  const HAY = 32;
  await control(ctx, '/__dev/chat/element', { id: HAY, room_id: 2, name: 'Стог', element_type: 'text_chat', sort_order: 10 });
  // Enough before it that it can stand in the middle of the list.
  await control(ctx, '/__dev/chat/seed', { element_id: HAY, count: 40, prefix: `Ранее-${stamp}` });
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: HAY, content: `<p>Иголка-${stamp} <b>В СТОГЕ</b></p>` });
  await control(ctx, '/__dev/chat/seed', { element_id: HAY, count: 1000, prefix: `Сено-${stamp}` });
  const a = await openChat(ctx, 'admin');
  await a.waitForSelector(`.room-element[data-element-id="${HAY}"]`);
  await a.click(`.room-element[data-element-id="${HAY}"]`);
  await a.waitForFunction((s) => document.querySelector('.chat-messages')?.textContent.includes(`Сено-${s} 1000`), {}, stamp);
  assert.equal(await a.$eval('.chat-messages', (l, s) => l.textContent.includes(`Иголка-${s}`), stamp), false);

  assert.equal(await a.$eval('.btn-search', (b) => b.title), 'Поиск по чату');
  await a.click('.btn-search');
  await a.waitForSelector('.search-popover');
  assert.equal(await a.$eval('.btn-search', (b) => [b.title, b.classList.contains('is-active')].join()), 'Закрыть поиск,true');
  assert.equal(await a.$eval('.search-submit-btn', (b) => b.disabled), true);
  await a.type('.search-input', `иголка-${stamp} в стоге`);
  await a.keyboard.press('Enter');
  await a.waitForFunction(() => document.querySelector('.search-nav-counter')?.textContent === '1/1', { timeout: 20_000 });
  assert.deepEqual(await a.$$eval('.search-nav-btn', (bs) => bs.map((b) => b.disabled)), [true, true]);
  const target = await a.waitForSelector('.message.search-target-highlight');
  assert.match(await target.evaluate((m) => m.textContent), new RegExp(`Иголка-${stamp}`));
  // Scrolled smoothly into the middle of the list.
  await a.waitForFunction(
    () => {
      const list = document.querySelector('.chat-messages').getBoundingClientRect();
      const m = document.querySelector('.message.search-target-highlight')?.getBoundingClientRect();
      return m && Math.abs(m.top + m.height / 2 - (list.top + list.height / 2)) < 30;
    },
    { timeout: 10_000 },
  );

  await a.click('.room-element[data-element-id="2"]');
  await a.waitForFunction(() => !document.querySelector('.search-popover') && !document.querySelector('.search-target-highlight'));
  await a.click('.btn-search');
  await a.waitForSelector('.search-popover');
  assert.deepEqual(await a.$eval('.search-popover', (p) => [p.querySelector('.search-input').value, p.querySelector('.search-nav-counter').textContent, p.querySelector('input[name="search-mode"]').checked]), ['', '0/0', true]);
  assert.deepEqual(a.problems, []);
  await a.close();
});

async function spellControl(ctx, path, body) {
  const res = await fetch(ctx.spellUrl + path, { method: 'POST', body: JSON.stringify(body ?? {}) });
  assert.equal(res.status, 200);
}
const spellRequests = async (ctx) => (await fetch(ctx.spellUrl + '/__dev/spell/requests')).json();

async function spellField(page) {
  await page.$eval('.textarea-wrapper', (w) => (w.style.display = 'block'));
  await page.click('.spellcheck-textarea');
}
const underlined = (page) => page.$$eval('.spell-error', (es) => es.map((e) => e.textContent));

test('the spell-checking field underlines every occurrence, offers replacements and checks again after one', async (ctx) => {
  await spellControl(ctx, '/__dev/spell/reset');
  const a = await openChat(ctx, 'moderator');
  assert.equal(await a.$eval('.textarea-wrapper', (w) => w.style.display), 'none');
  assert.deepEqual(await spellRequests(ctx), []);
  await spellField(a);
  await a.keyboard.type('превет мир превет и превет');
  await a.waitForFunction(() => document.querySelectorAll('.spell-error').length === 3, { timeout: 10_000 });
  assert.deepEqual(await underlined(a), ['превет', 'превет', 'превет']);
  const [first] = await spellRequests(ctx);
  assert.deepEqual(first.fields, ['text', 'lang', 'options', 'format']);
  assert.deepEqual(first.values, { text: 'превет мир превет и превет', lang: 'ru', options: '518', format: 'json' });
  assert.equal(first.contentType, 'application/x-www-form-urlencoded; charset=utf-8');
  assert.equal(first.authorization, null);

  // The next answer: a word without suggestions, and one replacement for the others.
  await spellControl(ctx, '/__dev/spell/next', { body: JSON.stringify([{ word: 'мир' }, { word: 'превет', suggestions: ['привет', 5] }]) });
  await a.keyboard.type(' ');
  await a.waitForFunction(() => document.querySelectorAll('.spell-error').length === 4, { timeout: 10_000 });
  const words = await a.$$('.spell-error');
  await words[1].hover();
  assert.equal(await a.$('.spell-tooltip'), null);
  await words[0].hover();
  await a.waitForSelector('.spell-tooltip');
  assert.deepEqual(await a.$$eval('.spell-tooltip .spell-suggestion', (bs) => bs.map((b) => b.textContent)), ['привет']);
  const replaced = Date.now();
  await a.click('.spell-tooltip .spell-suggestion');
  assert.equal(await a.$eval('.spellcheck-textarea', (t) => t.value), 'привет мир превет и превет ');
  assert.deepEqual(await underlined(a), []);
  await a.waitForFunction(() => document.querySelectorAll('.spell-error').length === 2, { timeout: 10_000 });
  assert.ok(Date.now() - replaced >= 450, 'the new check waits for the pause');
  const last = (await spellRequests(ctx)).at(-1);
  assert.equal(last.values.text, 'привет мир превет и превет ');
  assert.deepEqual(a.problems, []);
  await a.close();
});

test('with "spellcheck.enabled" stored as "false" the field sends nothing', async (ctx) => {
  await spellControl(ctx, '/__dev/spell/reset');
  const b = await openChat(ctx, 'moderator');
  await b.evaluate(() => localStorage.setItem('spellcheck.enabled', 'false'));
  await b.reload({ waitUntil: 'load' });
  await b.waitForSelector('.textarea-wrapper');
  await spellField(b);
  await b.keyboard.type('превет превет');
  await new Promise((r) => setTimeout(r, 1200));
  assert.deepEqual(await spellRequests(ctx), []);
  assert.deepEqual(await underlined(b), []);
  assert.equal(await b.evaluate(() => localStorage.getItem('spellcheck.enabled')), 'false');
  assert.deepEqual(b.problems, []);
  await b.close();
});

test('a room whose rules forbid the calculator swallows "=" with the refusal and shows no strip', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 31, room_id: 2, name: 'Без счёта', element_type: 'text_chat', sort_order: 9, room_rules: { schema: 1, chat_tools: { calculator: false } } });
  const a = await openChat(ctx, 'moderator');
  await a.waitForSelector('.room-element[data-element-id="31"]');
  await a.click('.room-element[data-element-id="31"]');
  await a.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Без счёта');
  const button = await a.$('.button-cloud .btn-calculator');
  assert.deepEqual(await button.evaluate((b) => [b.title, b.disabled, b.classList.contains('room-tool-disabled')]), ['Отключено правилами комнаты', true, true]);
  await typeInComposer(a, '2+3=');
  for (let i = 0; i < 100 && a.hostDialogs.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(a.hostDialogs, [{ command: 'message', message: 'Отключено правилами комнаты: калькулятор.' }]);
  assert.equal(await a.$eval('.content-editor', (e) => e.textContent), '2+3');
  assert.equal(await a.$('.inline-calc-suggestion'), null);
  assert.deepEqual(a.problems, []);
  await a.close();
});
