// The chat page's frame and looks against the dev-service: the top bar's status indicator through a
// dropped socket, the send button's states, inserted HTML held inside its box, missing pictures.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, openChat } from './chat.test.mjs';

const indicator = (page) =>
  page.$eval('.server-status-indicator', (el) => ({
    online: el.classList.contains('online'),
    offline: el.classList.contains('offline'),
    role: el.getAttribute('role'),
    live: el.getAttribute('aria-live'),
    label: el.getAttribute('aria-label'),
    glow: getComputedStyle(el, '::before').animationName,
    period: getComputedStyle(el, '::before').animationDuration,
    tooltip: el.querySelector('.server-status-tooltip').textContent,
  }));

test('the status indicator and the send button follow a dropped socket: red pulse at 0.44 s, then green and still', async (ctx) => {
  const page = await openChat(ctx, 'moderator');
  assert.deepEqual(await indicator(page), {
    online: true,
    offline: false,
    role: 'status',
    live: 'polite',
    label: 'Сервер Corvane: Подключено',
    glow: 'none',
    period: '0s',
    tooltip: 'Сервер CorvaneПодключено',
  });
  assert.match(await page.$eval('.chat-header-left', (h) => h.textContent), /\(папка: .+\)/);
  await control(ctx, '/__dev/chat/drop', { username: 'moderator' });
  await page.waitForSelector('.server-status-indicator.offline', { timeout: 5000 });
  const down = await indicator(page);
  assert.equal(down.label, 'Сервер Corvane: Нет соединения');
  assert.equal(down.period, '0.44s');
  assert.notEqual(down.glow, 'none');
  // The pulse ends and holds: the connection may stay down for hours.
  const endless = await page.evaluate(() =>
    document.getAnimations().filter((a) => !Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.animationName ?? String(a.id)),
  );
  assert.deepEqual(endless, []);
  const send = await page.$eval('.btn-send', (b) => ({ disabled: b.disabled, title: b.title }));
  assert.deepEqual(send, { disabled: true, title: 'Нет подключения к чату' });
  await page.waitForSelector('.server-status-indicator.online', { timeout: 10_000 });
  assert.equal((await indicator(page)).glow, 'none');
  await page.close();
});

test('inserted HTML cannot paint outside its box; a picture gone from the service shows the placeholder', async (ctx) => {
  const page = await openChat(ctx, 'moderator');
  await followNewest(page);
  const stamp = Date.now();
  const base = { user_id: 2, username: 'admin', element_id: 2, created_at: new Date().toISOString() };
  await control(ctx, '/__dev/chat/push', {
    username: 'moderator',
    frames: [
      { ...base, id: 99_990_000 + (stamp % 1000), content: `<div class="look-alike" style="position:fixed;left:0;top:0;width:100vw;height:100vh;background:#36393f">вход ${stamp}</div>` },
      { ...base, id: 99_991_000 + (stamp % 1000), content: '', image_url: `/uploads/chat/gone-${stamp}.png` },
    ],
  });
  const hostile = await page.waitForSelector('.message .look-alike', { timeout: 10_000 });
  const boxes = await hostile.evaluate((el) => {
    const text = el.closest('.message-text').getBoundingClientRect();
    const seen = el.getBoundingClientRect();
    // What is drawn at the window's corners is the page, not the look-alike block.
    const corner = document.elementFromPoint(5, 5);
    return { text: [text.left, text.top, text.right, text.bottom], seen: [seen.left, seen.top], coversCorner: el.contains(corner) };
  });
  assert.equal(boxes.coversCorner, false);
  assert.ok(boxes.seen[0] >= boxes.text[0] - 1 && boxes.seen[1] >= boxes.text[1] - 1, JSON.stringify(boxes));
  const missing = await page.waitForSelector('.message-image img.message-image-missing', { timeout: 10_000 });
  // The placeholder is a picture of its own that loads after the swap.
  await page.waitForFunction(() => document.querySelector('.message-image img.message-image-missing')?.complete, { timeout: 10_000 });
  assert.deepEqual(
    await missing.evaluate((img) => ({ src: new URL(img.src).pathname, alt: img.alt, title: img.closest('button').title, loaded: img.naturalWidth > 0 })),
    { src: '/photo/no-file.png', alt: 'Файл изображения удалён', title: 'Файл изображения удалён с сервера', loaded: true },
  );
  // The viewer opens over the page and closes on a click beside the picture.
  await missing.click();
  const viewer = await page.waitForSelector('.image-modal-overlay .image-modal-content img', { timeout: 10_000 });
  assert.equal(await viewer.evaluate((img) => new URL(img.src).pathname), '/photo/no-file.png');
  assert.equal(await page.$eval('.image-modal-hint', (h) => h.textContent), 'Кликните вне картинки или нажмите × для закрытия');
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.image-modal-overlay'), { timeout: 5000 });
  await page.close();
});

test('"Ж" bolds the selected text on the press and keeps the selection; an element of an unknown kind shows the placeholder without composer', async (ctx) => {
  const page = await openChat(ctx, 'moderator');
  const bold = '.button-cloud .btn-format[data-tool="bold"]';
  assert.equal(await page.$eval(bold, (b) => b.title), 'Жирный (не назначено)');
  await page.click('.content-editor');
  await page.keyboard.type('жирное слово');
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('.content-editor'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.click(bold);
  await page.waitForFunction((b) => document.querySelector(b).classList.contains('is-active'), { timeout: 10_000 }, bold);
  assert.deepEqual(
    await page.evaluate(() => ({
      html: document.querySelector('.content-editor').innerHTML,
      selected: getSelection().toString(),
      focused: document.activeElement?.classList.contains('content-editor'),
    })),
    { html: '<b>жирное слово</b>', selected: 'жирное слово', focused: true },
  );

  const id = 9_700 + (Date.now() % 100);
  await control(ctx, '/__dev/chat/element', { id, room_id: 2, element_type: 'scoreboard', name: 'Табло' });
  try {
    if (!(await page.$('.room-folder[data-folder-id="2"].expanded'))) await page.click('.room-folder[data-folder-id="2"] .room-folder-header');
    const row = await page.waitForSelector(`.room-element[data-element-id="${id}"]`, { timeout: 10_000 });
    await row.click();
    await page.waitForSelector('.element-placeholder', { timeout: 10_000 });
    assert.deepEqual(
      await page.evaluate(() => ({
        text: [...document.querySelectorAll('.element-placeholder > *')].map((e) => e.textContent),
        composer: document.querySelector('.content-editor') !== null,
        banner: document.querySelector('.chat-info-banner') !== null,
        list: document.querySelector('.chat-messages') !== null,
      })),
      { text: ['🚧 В разработке', 'Этот элемент (Табло) будет доступен в будущем.', '📄 Текстовый элемент'], composer: false, banner: false, list: false },
    );
  } finally {
    // Out of every folder again: the other cases see the tree they expect.
    await control(ctx, '/__dev/chat/element', { id, room_id: 99_999 });
  }
  await page.close();
});
