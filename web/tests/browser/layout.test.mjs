// The chat page's frame and looks against the dev-service: the top bar's status indicator through a
// dropped socket, the send button's states, inserted HTML held inside its box, missing pictures.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from './harness.mjs';
import { control, followNewest, hasText, openChat, type } from './chat.test.mjs';
import { replySnapshot } from './layoutPage.mjs';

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
  // Frames pushed before the page's socket is connected reach nobody: a message said through the
  // service, shown on the page, proves the socket is there.
  const ready = `сокет ${stamp}`;
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: ready });
  await hasText(page, '.message .message-text', ready);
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

test('the composer keeps its parts in order; a reply to a message with a card shows it small and inert; a voice room ends the tool row with its chips and has no search', async (ctx) => {
  const page = await openChat(ctx, 'moderator');
  // Earlier cases leave unread messages in the start element: the member looks at the newest,
  // where the messages below come (the list draws only what is near view).
  await followNewest(page);
  const tools = () =>
    page.$$eval('.button-cloud button', (els) => els.map((b) => b.dataset.tool ?? [...b.classList].filter((c) => c.startsWith('btn-')).join(' ')));
  assert.deepEqual(await tools(), [
    'btn-emoji',
    'btn-attach',
    'btn-attach btn-attach-file',
    'btn-format btn-html-embed',
    'underline',
    'strike',
    'bold',
    'italic',
    'internal_link',
    'external_link',
    'quote',
    'btn-format btn-calculator',
    'btn-format btn-mention',
    'btn-format btn-voice',
  ]);
  assert.deepEqual(
    // The component's generated scoping class is no part of the markup's names.
    await page.$$eval('.button-cloud input[type="file"]', (els) => els.map((i) => `${i.className.replace(/\s*svelte-\w+/g, '')} ${i.hidden} ${i.accept}`)),
    ['image-input true image/*', 'file-input true '],
  );
  // The emoji picker opens above its button, inside the button's box.
  await page.click('.btn-emoji');
  const picker = await page.waitForSelector('.emoji-button-container > .emoji-picker');
  assert.equal(
    await picker.evaluate((p) => Math.round(p.parentElement.getBoundingClientRect().bottom - p.getBoundingClientRect().bottom)),
    50,
  );
  // Opening the HTML+ chooser closes it; a click elsewhere closes the chooser.
  await page.click('.btn-html-embed');
  await page.waitForSelector('.html-embed-picker');
  await page.waitForFunction(() => !document.querySelector('.emoji-picker'), { timeout: 5000 });
  await page.click('.chat-header');
  await page.waitForFunction(() => !document.querySelector('.html-embed-picker'), { timeout: 5000 });
  await type(page, 'читайте https://example.org/article');
  await page.waitForSelector('.pending-link-preview-card .pending-link-preview-text', { timeout: 10_000 });
  const order = () =>
    page.$eval('.chat-input', (box) => [...box.children].map((c) => c.classList[0]).filter((c) => ['typing-status-full', 'reply-target-bar', 'input-row', 'pending-link-preview-card', 'button-cloud'].includes(c)));
  assert.deepEqual(await order(), ['input-row', 'pending-link-preview-card', 'button-cloud']);
  assert.deepEqual(
    await page.$eval('.input-row', (row) => [...row.children].map((c) => `${c.classList[0]}:${c.getAttribute('role') ?? ''}`)),
    ['textarea-wrapper:', 'content-editor:textbox', 'send-controls-column:presentation'],
  );
  await page.keyboard.press('Enter');
  const card = await page.waitForFunction(
    () => [...document.querySelectorAll('.chat-messages .message')].reverse().find((m) => m.querySelector('.message-link-preview-card'))?.dataset.messageId,
    { timeout: 10_000 },
  );
  const item = `.message[data-message-id="${await card.jsonValue()}"]`;
  await page.hover(item);
  await page.click(`${item} .reaction-reply-btn[title="Ответить на сообщение"]`);
  await page.waitForSelector('.reply-target-bar .reply-target-rich .message-link-preview-card', { timeout: 10_000 });
  assert.deepEqual(
    await page.$eval('.reply-target-bar', (bar) => ({
      inert: bar.querySelector('.reply-target-rich').hasAttribute('inert'),
      content: bar.querySelector('.reply-target-content') !== null,
      label: bar.querySelector('.reply-target-label').textContent,
    })),
    { inert: true, content: false, label: 'Ответ на' },
  );
  // Drawn at 56 %, in a box as high as what it draws.
  const drawn = await replySnapshot(page, '.message-link-preview-card');
  assert.deepEqual(drawn, { ...drawn, scale: 0.56, height: drawn.wants });
  assert.deepEqual(await order(), ['reply-target-bar', 'input-row', 'button-cloud']);
  await page.click('.reply-target-clear');
  // A plain message has no card: its quoted text stands in the bar instead.
  const current = Number(await page.$eval('.room-element.active', (e) => e.dataset.elementId));
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: current, content: 'простые слова' });
  const plain = await page.waitForFunction(
    () => [...document.querySelectorAll('.chat-messages .message')].find((m) => m.textContent.includes('простые слова'))?.dataset.messageId,
    { timeout: 10_000 },
  );
  const plainItem = `.message[data-message-id="${await plain.jsonValue()}"]`;
  await page.hover(plainItem);
  await page.click(`${plainItem} .reaction-reply-btn[title="Ответить на сообщение"]`);
  await page.waitForSelector('.reply-target-bar .reply-target-content', { timeout: 10_000 });
  assert.equal(await page.$('.reply-target-rich'), null);

  await page.click('.reply-target-clear');
  // Three pictures: the send button counts them and turns green.
  const dir = mkdtempSync(join(tmpdir(), 'corvane-pics-'));
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const files = ['a.png', 'b.png', 'c.png'].map((n) => join(dir, n));
  for (const f of files) writeFileSync(f, png);
  await (await page.$('input.image-input')).uploadFile(...files);
  // Green once the colour's short transition is over.
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.btn-send.btn-send-main.btn-send-has-images') ?? document.body).backgroundColor === 'rgb(67, 181, 129)', {
    timeout: 10_000,
  });
  assert.deepEqual(await page.$eval('.btn-send.btn-send-main', (b) => [b.textContent.trim(), b.title]), ['📷 3', 'Отправить сообщение и картинки']);
  rmSync(dir, { recursive: true, force: true });

  await page.click('.room-element[data-element-id="4"]');
  await page.waitForSelector('.chat-input.voice-chat-input .voice-room-toolbar-diagnostics', { timeout: 10_000 });
  assert.deepEqual(
    await page.evaluate(() => ({
      search: document.querySelector('.btn-search') !== null,
      chipsAfterVoice: !!(document.querySelector('.btn-voice').compareDocumentPosition(document.querySelector('.button-cloud .voice-room-toolbar-diagnostics')) & Node.DOCUMENT_POSITION_FOLLOWING),
      compact: document.querySelector('.voice-room-content .voice-room-compact-chat') !== null,
    })),
    { search: false, chipsAfterVoice: true, compact: true },
  );
  await page.close();
});

test('context menus: a click inside keeps one, a click or a scroll elsewhere and Escape close it, a smaller window fits it in again', async (ctx) => {
  // An element without messages: nothing scrolls by itself while the menu is open.
  await control(ctx, '/__dev/chat/element', { id: 46, room_id: 2, element_type: 'text_chat', name: 'Пустая', is_active: true });
  const page = await openChat(ctx, 'moderator');
  if (!(await page.$('.room-folder[data-folder-id="2"].expanded'))) await page.click('.room-folder[data-folder-id="2"] .room-folder-header');
  await (await page.waitForSelector('.room-element[data-element-id="46"]', { timeout: 10_000 })).click();
  await page.waitForSelector('.room-element.active[data-element-id="46"]', { timeout: 10_000 });
  await page.waitForSelector('.chat-messages .no-messages', { timeout: 10_000 });
  const row = '.room-element.active';
  const open = async () => {
    const box = await (await page.$(row)).boundingBox();
    await page.mouse.click(Math.round(box.x + 10), Math.round(box.y + box.height / 2), { button: 'right' });
    await page.waitForSelector('.member-context-menu.element-context-menu[role="presentation"] .member-context-title');
  };
  const gone = () => page.waitForFunction(() => !document.querySelector('.element-context-menu'), { timeout: 5000 });
  await open();
  await page.click('.element-context-menu .member-context-title');
  // A close would be drawn in the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.notEqual(await page.$('.element-context-menu'), null, 'a click inside keeps the menu');
  await page.click('.chat-header');
  await gone();
  await open();
  await page.keyboard.press('Escape');
  await gone();
  // The page's own scroll of its list (a new message followed) keeps it; the member's wheel closes it.
  await open();
  await page.$eval('.chat-messages', (list) => list.dispatchEvent(new Event('scroll')));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.notEqual(await page.$('.element-context-menu'), null, 'the page scrolling its list keeps the menu');
  await page.$eval('.chat-messages', (list) => {
    list.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 100 }));
    list.dispatchEvent(new Event('scroll'));
  });
  await gone();
  // At the bottom-right corner of 1280 × 720, then the window shrinks: the menu comes back inside.
  await page.setViewport({ width: 1280, height: 720 });
  await page.evaluate(() => {
    const el = document.querySelector('.room-element.active');
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1279, clientY: 719, button: 2 }));
  });
  const at = () => page.$eval('.element-context-menu', (m) => [m.offsetLeft, m.offsetTop]);
  await page.waitForSelector('.element-context-menu');
  assert.deepEqual(await at(), [992, 552]);
  await page.setViewport({ width: 1000, height: 600 });
  await page.waitForFunction(() => document.querySelector('.element-context-menu')?.offsetLeft === 1000 - 280 - 8, { timeout: 5000 });
  assert.deepEqual(await at(), [712, 432]);
  await page.close();
  await control(ctx, '/__dev/chat/element', { id: 46, room_id: 99_999 });
});

test('the folder box and the notifications list: a scroll inside keeps them; a click or a scroll elsewhere and Escape close them', async (ctx) => {
  // An element without messages: nothing scrolls by itself while a popover is open.
  await control(ctx, '/__dev/chat/element', { id: 47, room_id: 2, element_type: 'text_chat', name: 'Тихая', is_active: true });
  const page = await openChat(ctx, 'owner');
  try {
    if (!(await page.$('.room-folder[data-folder-id="2"].expanded'))) await page.click('.room-folder[data-folder-id="2"] .room-folder-header');
    await (await page.waitForSelector('.room-element[data-element-id="47"]', { timeout: 10_000 })).click();
    await page.waitForSelector('.chat-messages .no-messages', { timeout: 10_000 });
    await page.click('.btn-room-management');
    const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The click inside goes to the list's title: its middle may be a notification of an earlier case, which opens and closes the list.
    const popovers = [
      ['.folder-create-popover', '.folder-create-popover-form', () => page.click('.btn-create-room'), '.folder-create-popover'],
      ['.notifications-popover', '.notifications-popover-list', () => page.click('.btn-notify'), '.notifications-popover-header strong'],
    ];
    const closers = [
      ['a click elsewhere', () => page.click('.chat-header')],
      ['Escape', () => page.keyboard.press('Escape')],
      [
        'a wheel turn scrolling the message list',
        () =>
          page.$eval('.chat-messages', (l) => {
            l.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 100 }));
            l.dispatchEvent(new Event('scroll'));
          }),
      ],
    ];
    for (const [box, inner, open, inside] of popovers) {
      for (const [how, close] of closers) {
        await open();
        await page.waitForSelector(box, { timeout: 5000 });
        await page.$eval(inner, (el) => el.dispatchEvent(new Event('scroll')));
        // The page scrolling its own list (following a new message) is no member's scroll.
        await page.$eval('.chat-messages', (l) => l.dispatchEvent(new Event('scroll')));
        await page.click(inside);
        await frames();
        assert.ok(await page.$(box), `${box}: a scroll and a click inside keep it`);
        await close();
        await page.waitForFunction((s) => !document.querySelector(s), { timeout: 5000 }, box).catch(() => assert.fail(`${box}: ${how} leaves it open`));
      }
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    await control(ctx, '/__dev/chat/element', { id: 47, room_id: 99_999 });
  }
});
