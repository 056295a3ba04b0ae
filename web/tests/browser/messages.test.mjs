// Reactions and edits between two members' pages against the dev-service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';

async function send(page, text) {
  await page.click('.content-editor');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

const idOf = (page, text) => page.$$eval('.message', (els, t) => els.find((e) => e.textContent.includes(t))?.dataset.messageId, text);

test('a like reaches the other member live and the same click takes it back', async (ctx) => {
  const a = await openChat(ctx, 'admin');
  const b = await openChat(ctx, 'moderator');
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
    const b = await openChat(ctx, 'admin');
    const stamp = `правка-${Date.now()}`;
    await send(a, stamp);
    await hasText(b, '.message .message-text', stamp);
    const id = await idOf(a, stamp);
    const item = `.message[data-message-id="${id}"]`;
    await a.hover(item);
    await a.click(`${item} .message-edit-btn`);
    await a.waitForSelector(`${item} .message-edit-input`);
    await a.$eval(`${item} .message-edit-input`, (t) => t.select());
    await a.keyboard.type(`${stamp}-исправлено`);
    await a.keyboard.press('Enter');
    await hasText(b, `${item} .message-text`, `${stamp}-исправлено`);
    await hasText(b, `${item} .message-edited`, '(изм.');
    await hasText(a, `${item} .message-text`, `${stamp}-исправлено`);

    await a.hover(item);
    await a.click(`${item} .message-delete-btn`);
    await hasText(a, `${item} .message-restore`, '↩️ Восстановить (');
    assert.equal(await b.$(`${item} .message-restore`), null);
    await a.click(`${item} .message-restore`);
    await a.waitForFunction((sel) => !document.querySelector(`${sel} .message-restore`), { timeout: 10_000 }, item);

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
