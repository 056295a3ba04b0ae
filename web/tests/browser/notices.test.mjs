// Broadcast notices, personal notifications and the info banner against the dev-service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, hasText, markElementRead, openChat, type } from './chat.test.mjs';

const waitFor = async (check, what) => {
  for (let i = 0; i < 150; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

test('notices: an admin keeps presets and previews a sound, a moderator only sends, a member gets a level-2 line', async (ctx) => {
  const admin = await openChat(ctx, 'admin');
  await admin.click('.btn-header-broadcast-notices');
  await admin.waitForSelector('.broadcast-notices-window');
  const place = await admin.$eval('.broadcast-notices-window', (w) => ({ x: w.offsetLeft, y: w.offsetTop, right: innerWidth }));
  assert.ok(place.x >= 12 && place.y >= 12);
  await admin.click('.broadcast-notices-create');
  await admin.waitForSelector('.broadcast-editor-card');
  const title = `Сбор ${Date.now()}`;
  await admin.type('.broadcast-editor-title', title);
  assert.equal(await admin.$eval('.broadcast-editor-save', (b) => b.disabled), true);
  await admin.type('.broadcast-editor-text', 'Все на базу 🎉');
  assert.equal(await admin.$eval('.broadcast-editor-counter', (c) => c.textContent), '13/132');
  await admin.click('.broadcast-editor-pick');
  await admin.waitForSelector('.broadcast-sound-row');
  // The preview fetches the library file with the bearer (the service answers 401 without it).
  await admin.click('.broadcast-sound-row .broadcast-sound-preview');
  await waitFor(async () => (await texts(admin, '.broadcast-sound-preview')).some((t) => t === '❚❚' || t === '▶'), 'the preview');
  await admin.click('.broadcast-sound-row .broadcast-sound-choose');
  assert.equal(await admin.$eval('.broadcast-editor-sound-label', (e) => e.textContent), 'Колокольчик');
  await admin.click('.broadcast-editor-save');
  await hasText(admin, '.broadcast-notice-card-title', title);
  assert.equal(await admin.$('.broadcast-editor-card'), null);

  const moderator = await openChat(ctx, 'moderator');
  // The line lands in the start element, where earlier cases leave the member unread messages.
  await markElementRead(ctx, 'member', 2);
  const member = await openChat(ctx, 'member');
  await followNewest(member);
  assert.equal(await member.$('.btn-header-broadcast-notices'), null);
  await moderator.click('.btn-header-broadcast-notices');
  await hasText(moderator, '.broadcast-notice-card-title', title);
  assert.equal(await moderator.$('.broadcast-notices-create'), null);
  assert.equal(await moderator.$('.broadcast-notice-edit'), null);
  const card = await moderator.evaluateHandle((t) => [...document.querySelectorAll('.broadcast-notice-card')].find((c) => c.textContent.includes(t)), title);
  await (await card.$('.broadcast-notice-send')).click();
  await member.waitForFunction(() => [...document.querySelectorAll('.message.message-system-level2')].some((m) => m.textContent.includes('Все на базу')), { timeout: 10_000 });
  const author = await member.$$eval('.message.message-system-level2 .message-author', (els) => els.at(-1).textContent);
  assert.equal(author, 'Уведомление!!! От Марина Козлова [Тихая] Внимание!!!');
  // Escape closes the window.
  await moderator.keyboard.press('Escape');
  await moderator.waitForFunction(() => !document.querySelector('.broadcast-notices-window'));
  assert.deepEqual([...admin.problems, ...moderator.problems, ...member.problems], []);
  await Promise.all([admin.close(), moderator.close(), member.close()]);
});

test('notifications: a reply raises the counter live and its entry jumps to the message', async (ctx) => {
  const member = await openChat(ctx, 'member');
  await member.click('.btn-notify');
  await member.waitForSelector('.notifications-popover');
  await member.click('.notifications-clear-btn');
  await member.waitForFunction(() => !document.querySelector('.notifications-popover') && !document.querySelector('.btn-notify-badge'));
  const stamp = `вопрос-${Date.now()}`;
  const asked = await control(ctx, '/__dev/chat/say', { username: 'member', element_id: 3, content: `<p>${stamp}</p>` });
  const answer = await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 3, content: `<p>ответ на ${stamp}</p>`, reply_to_message_id: asked.id });
  await member.waitForFunction(() => document.querySelector('.btn-notify-badge')?.textContent === '1', { timeout: 20_000 });
  await member.click('.btn-notify');
  await hasText(member, '.notification-item .notification-item-title', 'Андрей Смирнов ответил(а) на ваше сообщение');
  await hasText(member, '.notification-item .notification-item-preview', `ответ на ${stamp}`);
  await member.click('.notification-item');
  await member.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Флудилка', { timeout: 10_000 });
  await member.waitForSelector(`.message[data-message-id="${answer.id}"]`, { timeout: 10_000 });
  await member.waitForFunction(() => !document.querySelector('.btn-notify-badge'), { timeout: 10_000 });
  assert.equal(await member.$('.notifications-popover'), null);
  assert.deepEqual(member.problems, []);
  await member.close();
});

test('the info banner: the owner edits, a second page follows; a missing endpoint reads as empty', async (ctx) => {
  const owner = await openChat(ctx, 'owner');
  const member = await openChat(ctx, 'member');
  assert.equal(await member.$('.btn-chat-info-edit'), null);
  await owner.click('.btn-chat-info-edit');
  await owner.waitForSelector('.chat-info-input');
  const text = `Сбор в 20:00 ${Date.now()}`;
  await owner.$eval('.chat-info-input', (i) => (i.value = ''));
  await owner.type('.chat-info-input', text);
  await owner.keyboard.press('Enter');
  await hasText(owner, '.chat-info-text', text);
  await hasText(member, '.chat-info-text', text);
  const tooltip = await member.$eval('.chat-info-text', (b) => b.title);
  assert.match(tooltip, new RegExp(`^${text}\nАвтор: Ольга Белова \\[Хозяйка\\]|^${text}\nАвтор: `));

  await control(ctx, '/__dev/faults', { method: 'GET', path: '/api/elements/3/info-banner', status: 404 });
  try {
    await member.click('.room-element[data-element-id="3"]');
    await member.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Флудилка', { timeout: 10_000 });
    await hasText(member, '.chat-info-text', 'Инфо-зона пуста. Модератор и выше может добавить короткую подсказку для комнаты.');
  } finally {
    await control(ctx, '/__dev/faults', { method: 'GET', path: '/api/elements/3/info-banner', clear: true });
  }
  assert.deepEqual([...owner.problems, ...member.problems.filter((p) => !p.includes('404'))], []);
  await Promise.all([owner.close(), member.close()]);
});
