// The transfer panel of the chat page: the top-bar button and its badge, the floating window with
// its tabs, drag and Escape, the clean-up timer dialog, and "Удалить всё" against the service.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openChat } from './chat.test.mjs';
import { fakeTransferNative } from './transfer.test.mjs';

async function control(ctx, path, body) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

const task = (fileMessageId, messageId, state, extra = {}) => ({
  fileMessageId,
  messageId,
  fileName: `file-${fileMessageId}.bin`,
  fileSizeBytes: 2048,
  state,
  progress: state === 'completed' ? 100 : 0,
  source: 'manual',
  localFilePath: state === 'completed' ? `/dl/file-${fileMessageId}.bin` : null,
  ...extra,
});

/** The member's chat page with `tasks` stored by an earlier visit and dialogs that answer yes. */
async function openWithTasks(ctx, tasks, dialogs) {
  const native = {
    ...fakeTransferNative(),
    'plugin:dialog|confirm': ({ message }) => (dialogs.push(['confirm', message]), true),
    'plugin:dialog|message': ({ message }) => void dialogs.push(['message', message]),
  };
  return openChat(ctx, 'member', {
    handlers: native,
    init: {
      fn: (stored) => {
        if (window.top !== window || sessionStorage.getItem('tasks-seeded')) return;
        sessionStorage.setItem('tasks-seeded', '1');
        localStorage.setItem('p2p.transfer.tasks.v1', stored);
      },
      args: [JSON.stringify(tasks)],
    },
  });
}

const panelBox = (page) =>
  page.$eval('.transfer-window', (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top) };
  });

test('transfer panel: badge, first placement, tabs, drag inside the window, Escape', async (ctx) => {
  const tasks = [...Array.from({ length: 10 }, (_, i) => task(i + 1, 0, 'queued')), task(50, 0, 'completed')];
  const page = await openWithTasks(ctx, tasks, []);
  await page.setViewport({ width: 800, height: 600 });
  assert.equal(await page.$eval('.btn-transfer-badge', (el) => el.textContent), '10');
  assert.equal(await page.$eval('.btn-transfer', (el) => el.title), 'Раздачи и загрузки');
  await page.click('.btn-transfer');
  await page.waitForSelector('.transfer-window[role="dialog"][aria-label="Раздачи и загрузки"]');
  assert.deepEqual(await panelBox(page), { x: 76, y: 68 });
  assert.equal(await page.$eval('.btn-transfer', (el) => [el.title, el.classList.contains('is-active')].join()), 'Закрыть раздачи,true');
  assert.equal(await page.$eval('.transfer-window-subtitle', (el) => el.textContent.trim()), 'Закачка: 10');
  assert.equal(await page.$$eval('.transfer-window .transfer-row', (rows) => rows.length), 10);
  await page.click('.transfer-tab:nth-child(2)');
  await page.waitForFunction(() => document.querySelector('.transfer-window-subtitle')?.textContent.trim() === 'Раздача: 1');
  assert.equal(await page.$eval('.transfer-row-cleanup', (el) => el.textContent), 'Автоудаление выключено');

  // Dragged far out to the left and down: kept at x 12, y 68.
  await page.mouse.move(200, 80);
  await page.mouse.down();
  await page.mouse.move(-400, 700, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await panelBox(page), { x: 12, y: 68 });
  await page.mouse.move(300, 300);
  assert.deepEqual(await panelBox(page), { x: 12, y: 68 });

  await page.click('.chat-header h1');
  assert.ok(await page.$('.transfer-window'), 'a click elsewhere leaves it open');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.transfer-window'));

  // Over 99 active tasks the badge reads "99+".
  await page.evaluate((stored) => localStorage.setItem('p2p.transfer.tasks.v1', stored), JSON.stringify(Array.from({ length: 120 }, (_, i) => task(i + 1, 0, 'queued'))));
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.btn-transfer-badge');
  assert.equal(await page.$eval('.btn-transfer-badge', (el) => el.textContent), '99+');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('transfer panel: the timer dialog refuses 0 and saves a timer; "Удалить всё" against 404 and 403', async (ctx) => {
  // Someone else's message the member may not delete, and an id the service does not know.
  const { first_id: foreign } = await control(ctx, '/__dev/chat/seed', { element_id: 3, count: 1, username: 'owner', prefix: 'Чужая раздача' });
  const dialogs = [];
  const until = async (n) => {
    const end = Date.now() + 10_000;
    while (dialogs.length < n) {
      if (Date.now() > end) throw new Error(`dialogs: ${JSON.stringify(dialogs)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const page = await openWithTasks(ctx, [task(61, foreign, 'completed'), task(62, 999_999, 'completed')], dialogs);
  await page.click('.btn-transfer');
  await page.waitForSelector('.transfer-tab:nth-child(2)');
  await page.click('.transfer-tab:nth-child(2)');
  await page.waitForSelector('.transfer-row[data-file-message-id="61"] .transfer-row-timer');
  await page.click('.transfer-row[data-file-message-id="61"] .transfer-row-timer');
  await page.waitForSelector('.transfer-cleanup-modal');
  await page.keyboard.press('Escape');
  assert.ok(await page.$('.transfer-cleanup-modal'), 'Escape does not close the timer dialog');
  await page.$eval('#transfer-cleanup-value', (el) => {
    el.value = '0';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.click('.transfer-cleanup-save');
  await until(1);
  assert.deepEqual(dialogs.shift(), ['confirm', 'Укажи время больше нуля.']);
  assert.ok(await page.$('.transfer-cleanup-modal'), 'the dialog stays open');
  await page.$eval('#transfer-cleanup-value', (el) => {
    el.value = '2';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.select('#transfer-cleanup-unit', 'days');
  await page.click('.transfer-cleanup-save');
  await page.waitForFunction(() => !document.querySelector('.transfer-cleanup-modal'));
  // Escape above closed the panel itself (not the timer dialog): open it again.
  if (!(await page.$('.transfer-window'))) await page.click('.btn-transfer');
  await page.waitForFunction(() => document.querySelector('.transfer-row[data-file-message-id="61"] .transfer-row-timer')?.textContent === 'Отменить таймер');
  assert.equal(await page.$eval('.transfer-row[data-file-message-id="61"] .transfer-row-cleanup', (el) => el.textContent), 'Удаление через 2.0 дн.');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1')).find((t) => t.fileMessageId === 61));
  assert.equal(stored.autoCleanupUnit, 'days');

  await page.waitForSelector('.transfer-delete-all');
  await page.click('.transfer-delete-all');
  await until(3);
  assert.deepEqual(dialogs[0], ['confirm', 'Удалить все сообщения из списка "Раздача"? Количество: 2']);
  assert.equal(dialogs[1][0], 'message');
  assert.match(dialogs[1][1], /^Ошибка удаления: 403 .*Нет права удалить это сообщение/);
  assert.deepEqual(dialogs[2], ['message', 'Для 1 раздач исходные сообщения уже отсутствовали. Мы удалили только локальные записи из списка раздач.']);
  await page.waitForFunction(() => !document.querySelector('.transfer-row[data-file-message-id="62"]'));
  assert.ok(await page.$('.transfer-row[data-file-message-id="61"]'), 'the refused one stays');
  await page.close();
});
