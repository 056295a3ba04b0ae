// Reactions and edits between two members' pages against the dev-service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, hasText, openChat } from './chat.test.mjs';

async function send(page, text) {
  await page.click('.content-editor');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

const idOf = (page, text) => page.$$eval('.message', (els, t) => els.find((e) => e.textContent.includes(t))?.dataset.messageId, text);

test('a like reaches the other member live and the same click takes it back', async (ctx) => {
  // Earlier cases leave unread messages in the start element: each member looks at the newest
  // while its page is in front (a page behind another draws no frames, so following never settles).
  const a = await openChat(ctx, 'admin');
  await followNewest(a);
  const b = await openChat(ctx, 'moderator');
  await followNewest(b);
  const stamp = `реакция-${Date.now()}`;
  await send(a, stamp);
  await hasText(b, '.message .message-text', stamp);
  const id = await idOf(b, stamp);
  const like = `.message[data-message-id="${id}"] .reaction-like`;
  await b.click(like);
  await a.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === '1', { timeout: 10_000 }, like);
  await b.waitForFunction((sel) => document.querySelector(sel)?.classList.contains('active'), { timeout: 10_000 }, like);
  assert.equal(await a.$eval(like, (e) => e.classList.contains('active')), false);
  await b.click(like);
  await a.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === '0', { timeout: 10_000 }, like);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});

test('edit, delete, restore and final deletion are seen on both pages', async (ctx) => {
  await control(ctx, '/__dev/chat/settings', { restore_ms: 2500 });
  try {
    const a = await openChat(ctx, 'moderator');
    await followNewest(a);
    const b = await openChat(ctx, 'admin');
    await followNewest(b);
    const stamp = `правка-${Date.now()}`;
    await send(a, stamp);
    await hasText(b, '.message .message-text', stamp);
    await hasText(a, '.message .message-text', stamp);
    const id = await idOf(a, stamp);
    const item = `.message[data-message-id="${id}"]`;
    await a.hover(item);
    await a.click(`${item} .message-edit-btn`);
    await a.waitForSelector(`${item} .message-edit-textarea`);
    await a.$eval(`${item} .message-edit-textarea`, (t) => t.select());
    await a.keyboard.type(`${stamp}-исправлено`);
    await a.keyboard.press('Enter');
    await hasText(b, `${item} .message-text`, `${stamp}-исправлено`);
    await hasText(b, `${item} .message-edited`, '(изм.');
    await hasText(a, `${item} .message-text`, `${stamp}-исправлено`);

    await a.hover(item);
    await a.click(`${item} .message-delete-btn`);
    await hasText(a, `${item} .btn-restore-message`, '↩️ Восстановить (');
    assert.equal(await b.$(`${item} .btn-restore-message`), null);
    await a.click(`${item} .btn-restore-message`);
    await a.waitForFunction((sel) => !document.querySelector(`${sel} .btn-restore-message`), { timeout: 10_000 }, item);

    await a.hover(item);
    await a.click(`${item} .message-delete-btn`);
    await b.waitForFunction((sel) => !document.querySelector(sel), { timeout: 10_000 }, item);
    await a.waitForFunction((sel) => !document.querySelector(sel), { timeout: 10_000 }, item);
    assert.deepEqual([...a.problems, ...b.problems], []);
    await a.close();
    await b.close();
  } finally {
    await control(ctx, '/__dev/chat/settings', { restore_ms: 30_000 });
  }
});

test('emojis and mentions go in at the caret and come out drawn on the other page', async (ctx) => {
  const a = await openChat(ctx, 'admin');
  const b = await openChat(ctx, 'moderator');
  await followNewest(b);
  const stamp = `смайлы-${Date.now()}`;
  await a.click('.content-editor');
  await a.keyboard.type(stamp + ' ');
  await a.click('.btn-emoji');
  await a.waitForSelector('.emoji-picker .unicode-emojis .emoji-btn');
  await a.click('.emoji-picker .unicode-emojis .emoji-btn');
  await a.waitForFunction(() => !document.querySelector('.emoji-picker'));
  await a.click('.btn-emoji');
  await a.waitForSelector('.emoji-picker .emoji-tab');
  await a.click('.emoji-picker .emoji-tab:nth-child(2)');
  await a.waitForSelector('.emoji-picker .custom-emojis .emoji-btn');
  await a.click('.emoji-picker .custom-emojis .emoji-btn');
  await a.click('.btn-mention');
  await a.waitForSelector('.mention-picker .mention-row');
  await a.type('.mention-search', 'owner');
  await a.waitForFunction(() => document.querySelectorAll('.mention-picker .mention-row').length === 1);
  // The picker moves by its header on the main button only.
  const pickerAt = () => a.$eval('.mention-picker', (p) => [parseFloat(p.style.left), parseFloat(p.style.top)]);
  const before = await pickerAt();
  const head = await (await a.$('.mention-picker-header span')).boundingBox();
  for (const button of ['right', 'left']) {
    await a.mouse.move(head.x + 5, head.y + 5);
    await a.mouse.down({ button });
    await a.mouse.move(head.x + 45, head.y + 35, { steps: 3 });
    await a.mouse.up({ button });
    if (button === 'right') assert.deepEqual(await pickerAt(), before);
  }
  assert.deepEqual(await pickerAt(), [before[0] + 40, before[1] + 30]);
  // Choosing closes the picker; what is typed next stands after the mention, not inside it.
  await a.click('.mention-picker .mention-insert');
  await a.waitForFunction(() => !document.querySelector('.mention-picker'));
  await a.keyboard.type('после');
  await a.click('.btn-send');
  await hasText(b, '.message .message-text', stamp);
  const drawn = await b.$$eval(
    '.message',
    (els, s) => {
      const m = els.find((e) => e.textContent.includes(s));
      const img = m.querySelector('.message-text img');
      const mark = m.querySelector('.message-text .quote-username');
      return {
        text: m.querySelector('.message-text').textContent,
        img: img && [img.getAttribute('src'), img.getAttribute('style'), img.title],
        mark: mark && [mark.dataset.username, mark.getAttribute('style'), mark.textContent, mark.nextSibling?.textContent],
      };
    },
    stamp,
  );
  assert.ok(drawn.text.includes(`${stamp} 😀`), drawn.text);
  assert.deepEqual(drawn.img, [`${ctx.serviceUrl}/uploads/emojis/corvin.svg`, 'width:32px;height:32px', ':corvin:']);
  assert.equal(drawn.mark[0], 'owner');
  assert.equal(drawn.mark[1], 'cursor:pointer;color:#7289da;text-decoration:underline;font-weight:bold;');
  assert.ok(!drawn.mark[2].includes('после'), drawn.mark[2]);
  assert.match(drawn.mark[3], /^\s?после/);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});

test('an emoji-only message is drawn big, and hostile markup in a message stays inert', async (ctx) => {
  const a = await openChat(ctx, 'novice');
  await followNewest(a);
  const stamp = Date.now();
  await control(ctx, '/__dev/chat/say', { username: 'moderator', element_id: 2, content: '<p>🔥🔥</p>' });
  await control(ctx, '/__dev/chat/say', { username: 'moderator', element_id: 2, content: `![x" onerror="window.__pwned=1](/uploads/emojis/wave.svg) ${stamp}` });
  await hasText(a, '.message .message-text', String(stamp));
  // Both items are waited for: on a loaded two-core run the emoji one was not drawn yet when the other was.
  await hasText(a, '.message .message-text', '🔥🔥');
  const big = await a.$$eval('.message', (els) => els.filter((e) => e.querySelector('.message-text')?.textContent.trim() === '🔥🔥').map((e) => e.classList.contains('message-big-emoji')));
  assert.equal(big.at(-1), true);
  const img = await a.$$eval('.message', (els, s) => els.find((e) => e.textContent.includes(s)).querySelector('.message-text img').getAttributeNames().sort(), String(stamp));
  assert.deepEqual(img, ['alt', 'src', 'style', 'title']);
  assert.equal(await a.evaluate(() => window.__pwned), undefined);
  await a.close();
});
