// The chat-data tab of the administration panel against the dev-service: the history tree as
// owner (expansion brought back after a refresh, deletion of eight nodes) and as admin
// (browse and jump only).
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openPanel } from './admin.test.mjs';

async function control(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return res.json();
}

/** Dated messages in an element: `months` months of `perMonth` messages from January of `year`. */
async function seedMonths(ctx, elementId, year, months, perMonth, prefix) {
  for (let m = 1; m <= months; m++) {
    await control(ctx, '/__dev/chat-data/messages', { element_id: elementId, count: perMonth, start_at: `${year}-${String(m).padStart(2, '0')}-03T09:00:00Z`, prefix });
  }
}

const row = (key) => `.chat-data-row[data-node-key="${key}"]`;
const ready = (page) => page.waitForSelector('.chat-data-section .chat-data-body', { timeout: 15_000 });
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout: 15_000 }, selector, text);

/** Expands a row by its toggle and waits for the given child row. */
async function expand(page, key, child) {
  await page.click(`${row(key)} .chat-data-toggle`);
  await page.waitForSelector(row(child), { timeout: 15_000 });
}

/** Every text a selector showed from now on, however briefly. */
async function recordTexts(page, selector) {
  await page.evaluate((s) => {
    window.__seen = [];
    const note = () => document.querySelectorAll(s).forEach((e) => window.__seen.push(e.textContent.trim()));
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
}

test('owner: expansion three levels deep comes back after a refresh; eight nodes go after one question', async (ctx) => {
  // Folder 3 ("Полигон"), element 9: eight months of 2017, three messages each.
  await seedMonths(ctx, 9, 2017, 8, 3, 'Старое');
  const page = await openPanel(ctx, 'owner', '?tab=chat-data', { answers: [true] });
  await ready(page);
  assert.equal(await page.$('.chat-data-chip'), null);
  await page.waitForSelector(row('folder:3'));
  await expand(page, 'folder:3', 'room:9');
  await expand(page, 'room:9', 'year:9:2017');
  await expand(page, 'year:9:2017', 'month:9:2017:08');

  // A request log from here on: the refresh asks each level after the one above it.
  const asked = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/admin/chat-data/tree')) asked.push(new URL(r.url()).searchParams.get('node_type'));
  });
  await page.click('.chat-data-refresh');
  await page.waitForFunction(() => !document.querySelector('.chat-data-refresh')?.disabled && document.querySelectorAll('.chat-data-row[data-node-key^="month:9:2017:"]').length === 8, { timeout: 15_000 });
  assert.deepEqual(asked.slice(0, 4), ['root', 'folder', 'room', 'year']);
  assert.equal(await page.$eval(`${row('year:9:2017')} .chat-data-toggle`, (b) => b.textContent), '▾');

  // Ticking the year locks its months ticked; unticking frees them.
  await page.click(`${row('year:9:2017')} .chat-data-check`);
  assert.deepEqual(await page.$eval(`${row('month:9:2017:03')} .chat-data-check`, (c) => [c.checked, c.disabled]), [true, true]);
  await page.click(`${row('year:9:2017')} .chat-data-check`);
  assert.equal(await page.$eval('.chat-data-count', (e) => e.textContent), 'Выбрано узлов: 0');

  for (let m = 1; m <= 8; m++) await page.click(`${row(`month:9:2017:0${m}`)} .chat-data-check`);
  assert.equal(await page.$eval('.chat-data-count', (e) => e.textContent), 'Выбрано узлов: 8');
  await page.click('.chat-data-delete');
  await waitText(page, '.chat-data-tree-success', 'Удалено сообщений: 24.');
  const [question] = page.dialogs;
  assert.deepEqual([question.title, question.kind], ['Удалить выбранные данные чата', 'warning']);
  const lines = question.message.split('\n');
  assert.deepEqual([lines[0], lines.length, lines[1], lines[7], lines[8]], [
    'Будет удалено примерно 24 сообщений.', 9, '• Месяц: Январь 2017', '• Ещё элементов: 2', 'Удаление будет физическим и без восстановления. Продолжить?',
  ]);
  // The tree is read again with the expansion kept: the emptied year is gone, its room stays open.
  await page.waitForFunction(() => !document.querySelector('.chat-data-row[data-node-key="year:9:2017"]'), { timeout: 15_000 });
  assert.equal(await page.$eval('.chat-data-count', (e) => e.textContent), 'Выбрано узлов: 0');
  assert.equal(ctx.service.state.chat.messages.some((m) => m.element_id === 9 && m.created_at.startsWith('2017')), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('admin: browses and jumps to a message in "main", but cannot select or delete', async (ctx) => {
  await seedMonths(ctx, 12, 2016, 1, 2, 'Правило');
  const page = await openPanel(ctx, 'admin', '?tab=chat-data');
  await ready(page);
  await waitText(page, '.chat-data-chip', 'Удаление доступно только владельцу');
  assert.equal(await page.$eval('.chat-data-delete', (b) => b.disabled), true);
  await page.waitForSelector(row('folder:2'));
  assert.equal(await page.$eval(`${row('folder:2')} .chat-data-check`, (c) => c.disabled), true);
  // A click on a row that is no message toggles it.
  await page.click(`${row('folder:2')} .chat-data-label`);
  await page.waitForSelector(row('room:12'), { timeout: 15_000 });
  await expand(page, 'room:12', 'year:12:2016');
  await expand(page, 'year:12:2016', 'month:12:2016:01');
  await page.click(`${row('month:12:2016:01')} .chat-data-label`);
  await page.waitForSelector('.chat-data-row.message', { timeout: 15_000 });
  const messageKeys = await page.$$eval('.chat-data-row.message', (rows) => rows.map((r) => r.dataset.nodeKey));
  const ids = messageKeys.map((k) => Number(k.split(':')[1]));

  await recordTexts(page, '.chat-data-tree-success');
  await page.click(`${row(messageKeys[0])} .chat-data-label`);
  await page.focus(row(messageKeys[1]));
  await page.keyboard.press('Enter');
  await page.evaluate(() => {
    window.__jumps = () => window.__corvaneFake.calls.filter((c) => c.cmd === 'plugin:event|emit_to' && c.args.event === 'cv:chat-admin:jump-to-message').map((c) => c.args);
  });
  await page.waitForFunction(() => window.__jumps().length === 2, { timeout: 10_000 });
  const sent = await page.evaluate(() => window.__jumps());
  assert.deepEqual(sent.map((a) => [a.target, a.event, a.payload.messageId]), ids.map((id) => ['main', 'cv:chat-admin:jump-to-message', id]));
  await page.waitForFunction(() => window.__seen.includes('Переход к сообщению отправлен в главное окно.'), { timeout: 10_000 });
  // the note goes by itself
  await page.waitForFunction(() => !document.querySelector('.chat-data-tree-success'), { timeout: 10_000 });
  assert.deepEqual(page.problems, []);
  await page.close();
});
