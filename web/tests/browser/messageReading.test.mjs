// Reading the chat as a member does: a notification of the open element scrolls within it, a reply
// lights its message up and leaves the caret at the end, the unread marks of a short room clear
// once seen, and two members liking at once end with the service's count.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';

async function openElement(page, id) {
  await page.click(`.room-element[data-element-id="${id}"]`);
  await page.waitForFunction((id) => document.querySelector('.room-element.active')?.dataset.elementId === String(id), { timeout: 10_000 }, id);
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20_000 });
}

/** Records every class change that lights a message up, so that a short highlight is not missed. */
async function watchHighlights(page) {
  await page.evaluate(() => {
    window.__lit = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target instanceof HTMLElement && r.target.classList.contains('message')) {
          window.__lit.push([r.target.dataset.messageId, r.target.classList.contains('thread-target-highlight'), performance.now()]);
        }
      }
    }).observe(document.querySelector('.chat-messages'), { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
}

async function readState(ctx, username, elementId) {
  const { token } = await control(ctx, '/__dev/tokens', { username });
  const res = await fetch(`${ctx.serviceUrl}/api/chat/history/runtime?element_id=${elementId}&limit=1`, { headers: { Authorization: `Bearer ${token}` } });
  return res.json();
}

test('a notification of the open element scrolls to its message within it: no reload, no second join', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 63, room_id: 2, name: 'Причал' });
  await control(ctx, '/__dev/chat/seed', { element_id: 63, count: 1200, prefix: 'Причал', username: 'admin' });
  const page = await openChat(ctx, 'moderator');
  await page.click('.btn-notify');
  await page.waitForSelector('.notifications-popover');
  await page.click('.notifications-clear-btn');
  await page.waitForFunction(() => !document.querySelector('.notifications-popover') && !document.querySelector('.btn-notify-badge'));
  await openElement(page, 63);
  const asked = await control(ctx, '/__dev/chat/say', { username: 'moderator', element_id: 63, content: '<p>кто на причале?</p>' });
  const answer = await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 63, content: '<p>я на причале</p>', reply_to_message_id: asked.id });
  await page.waitForFunction(() => document.querySelector('.btn-notify-badge')?.textContent === '1', { timeout: 20_000 });
  // Scrolled far up, to an older page: the jump must keep it.
  await page.waitForFunction(
    async () => {
      const list = document.querySelector('.chat-messages');
      if (Number(list.dataset.messageCount) > 1002) return true;
      // Paging arms once the list was scrolled away from its top, then loads near the top.
      list.scrollTop = 1000;
      list.dispatchEvent(new Event('scroll'));
      await new Promise((r) => setTimeout(r, 20));
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
      return false;
    },
    { polling: 300, timeout: 20_000 },
  );
  const loaded = await page.$eval('.chat-messages', (l) => Number(l.dataset.messageCount));
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await watchHighlights(page);
  await page.evaluate(() => {
    window.__blanked = false;
    new MutationObserver(() => {
      if (document.querySelector('.chat-messages .loading')) window.__blanked = true;
    }).observe(document.querySelector('.chat-messages'), { subtree: true, childList: true });
  });
  await page.click('.btn-notify');
  await hasText(page, '.notification-item .notification-item-title', 'ответил(а) на ваше сообщение');
  await page.click('.notification-item');
  await page.waitForFunction((id) => window.__lit.some(([m, on]) => m === String(id) && on), { timeout: 10_000 }, answer.id);
  const history = requests.filter((u) => u.includes('/api/chat/history/runtime') && !u.includes('limit=1&') && !u.endsWith('limit=1'));
  assert.ok(history.length <= 1, `history requests: ${history.join(', ')}`);
  assert.deepEqual(requests.filter((u) => u.endsWith('/join')), []);
  assert.equal(await page.evaluate(() => window.__blanked), false);
  assert.equal(await page.$eval('.chat-messages', (l) => Number(l.dataset.messageCount)), loaded);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('"Ответить" lights the message up for a moment and puts the caret at the end of the composer', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 62, room_id: 2, name: 'Маяк' });
  const said = await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 62, content: '<p>сигнал с маяка</p>' });
  const page = await openChat(ctx, 'owner');
  await openElement(page, 62);
  await page.waitForSelector(`.message[data-message-id="${said.id}"]`);
  await page.click('.content-editor');
  await page.keyboard.type('начало');
  await page.keyboard.press('Home');
  await watchHighlights(page);
  await page.hover(`.message[data-message-id="${said.id}"]`);
  await page.click(`.message[data-message-id="${said.id}"] button[title="Ответить на сообщение"]`);
  await hasText(page, '.reply-target-bar', 'сигнал с маяка');
  await page.keyboard.type('!');
  assert.equal(await page.$eval('.content-editor', (e) => e.textContent), 'начало!');
  await page.waitForFunction((id) => window.__lit.some(([m, on]) => m === String(id) && !on), { timeout: 5000 }, said.id);
  const lit = await page.evaluate((id) => window.__lit.filter(([m]) => m === String(id)), said.id);
  const on = lit.find(([, v]) => v);
  const off = lit.find(([, v], i) => !v && i > lit.indexOf(on));
  assert.ok(on && off, JSON.stringify(lit));
  const lasted = off[2] - on[2];
  assert.ok(lasted >= 1100 && lasted < 1500, `lit for ${Math.round(lasted)} ms`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the unread marks of a room too short to scroll clear once the member has seen them', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 61, room_id: 2, name: 'Лодка' });
  const page = await openChat(ctx, 'moderator');
  await page.setViewport({ width: 1280, height: 900 });
  const start = await page.$eval('.room-element.active', (e) => Number(e.dataset.elementId));
  await openElement(page, 61);
  await openElement(page, start);
  const fresh = await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 61, content: '<p>новое в лодке</p>' });
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 61, content: '<p>и ещё</p>' });
  await openElement(page, 61);
  await page.waitForSelector(`.message.message-unread[data-message-id="${fresh.id}"]`, { timeout: 10_000 });
  assert.equal(await page.$eval('.chat-messages', (l) => l.scrollHeight > l.clientHeight + 1), false, 'the room scrolls');
  // No scroll, no pointer: being in view is enough.
  await page.waitForFunction(() => !document.querySelector('.message.message-unread'), { timeout: 10_000 });
  assert.equal((await readState(ctx, 'moderator', 61)).unread_count, 0);
  // A message arriving while the member looks at the room goes the same way.
  const later = await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 61, content: '<p>пока смотрю</p>' });
  await page.waitForSelector(`.message.message-unread[data-message-id="${later.id}"]`, { timeout: 10_000 });
  await page.waitForFunction(() => !document.querySelector('.message.message-unread'), { timeout: 10_000 });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('two members liking one message at once both end with the service\'s count', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 64, room_id: 2, name: 'Палуба' });
  const said = await control(ctx, '/__dev/chat/say', { username: 'moderator', element_id: 64, content: '<p>ставьте лайки</p>' });
  const a = await openChat(ctx, 'admin');
  const b = await openChat(ctx, 'owner');
  for (const page of [a, b]) {
    await openElement(page, 64);
    await page.waitForSelector(`.message[data-message-id="${said.id}"] .reaction-like`);
  }
  const like = `.message[data-message-id="${said.id}"] .reaction-like`;
  await Promise.all([a.click(like), b.click(like)]);
  const { token } = await control(ctx, '/__dev/tokens', { username: 'admin' });
  let service = null;
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    service = await (await fetch(`${ctx.serviceUrl}/api/chat/${said.id}/reactions`, { headers: { Authorization: `Bearer ${token}` } })).json();
    if (service.likes === 2) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(service.likes, 2);
  for (const page of [a, b]) {
    await page.waitForFunction((sel) => document.querySelector(`${sel} .reaction-count`)?.textContent === '2', { timeout: 10_000 }, like);
    // And it stays so once every answer is in.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.$eval(`${like} .reaction-count`, (e) => e.textContent), '2');
  }
  await a.close();
  await b.close();
});

test('the bell without notifications opens on "Пока пусто"; the update dropdown and the emoji picker close on Escape and on a click outside', async (ctx) => {
  const page = await openChat(ctx, 'novice');
  await page.click('.btn-notify');
  await page.waitForSelector('.notifications-popover');
  if (await page.$('.notification-item')) {
    await page.click('.notifications-clear-btn');
    await page.waitForFunction(() => !document.querySelector('.notifications-popover'));
    await page.click('.btn-notify');
  }
  await hasText(page, '.notifications-popover .notifications-empty', 'Пока пусто');
  // Drawn where the member sees it, not clipped away (once the page's own start-up layers have gone).
  await page.waitForFunction(
    () => {
      const e = document.querySelector('.notifications-popover .notifications-empty');
      const r = e?.getBoundingClientRect();
      const hit = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!r && r.width > 0 && r.height > 0 && !!hit && e.contains(hit);
    },
    { timeout: 5000 },
  ).catch(async () => {
    const cover = await page.$eval('.notifications-popover .notifications-empty', (e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return `${hit?.tagName}.${hit?.className}`;
    });
    assert.fail(`the empty list is covered by ${cover}`);
  });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.notifications-popover'));

  // Outside every pop-up, on the chat's title: a fixed point of the window lands on whatever earlier
  // cases left in the list there (a message's picture, link or buttons), which then takes the click.
  const clickOutside = async () => {
    const title = await (await page.$('.chat-title')).boundingBox();
    await page.mouse.click(title.x + Math.min(20, title.width / 2), title.y + title.height / 2);
  };
  // What the page showed when a step below timed out: which pop-ups were open, where the focus
  // was, and the emoji button's state.
  const stateAt = (step) => async (error) => {
    const state = await page.evaluate(() => {
      const emoji = document.querySelector('.btn-emoji');
      return {
        dropdown: !!document.querySelector('.update-dropdown'),
        picker: !!document.querySelector('.emoji-picker'),
        focus: `${document.activeElement?.tagName}.${document.activeElement?.className}`,
        emoji: emoji && { disabled: emoji.disabled, title: emoji.title, className: emoji.className, over: (() => {
          const r = emoji.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return `${top?.tagName}.${top?.className}`;
        })() },
      };
    });
    throw new Error(`${step}: ${error.message}; ${JSON.stringify(state)}; ${JSON.stringify(page.problems)}`);
  };
  for (const [how, close] of [['Escape', () => page.keyboard.press('Escape')], ['a click outside', clickOutside]]) {
    await page.click('button[title="Проверить обновления"]');
    await page.waitForSelector('.update-dropdown');
    await page.click('.update-dropdown .update-check');
    assert.ok(await page.$('.update-dropdown'), 'a click inside keeps it open');
    await close();
    await page.waitForFunction(() => !document.querySelector('.update-dropdown'), { timeout: 5000 }).catch(stateAt(`the update dropdown closed by ${how}`));
  }
  // The emoji picker likewise.
  for (const [how, close] of [['Escape', () => page.keyboard.press('Escape')], ['a click outside', clickOutside]]) {
    await page.click('.btn-emoji');
    await page.waitForSelector('.emoji-picker .emoji-tab').catch(stateAt(`the emoji picker opened before its close by ${how}`));
    await page.click('.emoji-picker .emoji-tab:nth-child(2)');
    assert.ok(await page.$('.emoji-picker'), 'a click inside keeps it open');
    await close();
    await page.waitForFunction(() => !document.querySelector('.emoji-picker'), { timeout: 5000 }).catch(stateAt(`the emoji picker closed by ${how}`));
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
