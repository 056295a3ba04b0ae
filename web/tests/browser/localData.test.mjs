// The local-data page of the settings window with scripted native commands and folder dialog.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

async function openPage(ctx, { stored = null, token, handlers }) {
  if (token === undefined) {
    const res = await fetch(ctx.serviceUrl + '/__dev/tokens', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'moderator' }) });
    token = (await res.json()).token;
  }
  const page = await ctx.newPage({ label: 'settings-v2-window', handlers });
  await page.evaluateOnNewDocument(
    (stored, token) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      if (token) localStorage.setItem('token', token);
      if (stored) localStorage.setItem('p2p.transfer.download_dir.v1', stored);
    },
    stored,
    token,
  );
  await page.goto(ctx.baseUrl + '/settings-v2/local-data', { waitUntil: 'load' });
  return page;
}

const status = (page) => page.$eval('.local-status', (e) => ({ text: e.textContent.trim(), error: e.classList.contains('error') }));

test('local data: the standard folder on a first visit, choose, open and the reset with its restart', async (ctx) => {
  const calls = [];
  let dialogAnswer = null;
  const handlers = {
    get_or_create_transfer_download_dir: ({ preferredPath }) => {
      calls.push(['prepare', preferredPath]);
      return preferredPath ?? 'C:/Users/Ann/Documents/Файлы Корвейна';
    },
    'plugin:dialog|open': ({ options }) => {
      calls.push(['dialog', options]);
      return dialogAnswer;
    },
    open_local_folder_with_system: ({ path }) => {
      calls.push(['open', path]);
      return null;
    },
    dm_reset_local_data: () => {
      calls.push(['reset']);
      return { backupPath: '/data/CorvaneDm/backup', touchedFiles: ['/data/CorvaneDm/direct_messages.sqlite.disabled-20260101_000000'], restartRequired: true };
    },
    restart_current_app: () => {
      calls.push(['restart', Date.now()]);
      return null;
    },
  };
  const page = await openPage(ctx, { handlers });
  await page.waitForSelector('.local-status');
  assert.equal(await page.title(), 'Corvane — Управление локальными данными');
  assert.deepEqual(await status(page), { text: 'Папка загрузок сброшена на стандартную.', error: false });
  assert.equal(await page.$eval('.download-folder-path', (e) => e.textContent), 'C:\\Users\\Ann\\Documents\\Файлы Корвейна');
  assert.equal(await page.evaluate(() => localStorage.getItem('p2p.transfer.download_dir.v1')), 'C:\\Users\\Ann\\Documents\\Файлы Корвейна');

  // A cancelled dialog changes nothing; a chosen folder is prepared and stored.
  await page.click('.download-folder-choose');
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 200));
  const dialog = calls.find((c) => c[0] === 'dialog')[1];
  assert.deepEqual(dialog, { title: 'Выберите папку для файлов из сообщений', directory: true, multiple: false, defaultPath: 'C:\\Users\\Ann\\Documents\\Файлы Корвейна' });
  assert.deepEqual(await status(page), { text: 'Папка загрузок сброшена на стандартную.', error: false });
  dialogAnswer = 'D:/Загрузки';
  await page.click('.download-folder-choose');
  await page.waitForFunction(() => document.querySelector('.local-status').textContent.includes('обновлена'));
  assert.equal(await page.evaluate(() => localStorage.getItem('p2p.transfer.download_dir.v1')), 'D:\\Загрузки');
  await page.click('.download-folder-open');
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(calls.filter((c) => c[0] === 'open'), [['open', 'D:\\Загрузки']]);

  // The reset: the text, the busy button, and the restart 700 ms later.
  await page.click('.dm-reset');
  await page.waitForFunction(() => document.querySelector('.local-status').textContent.startsWith('Backup сохранён'));
  const resetAt = Date.now();
  assert.equal(await page.$eval('.dm-reset', (b) => [b.disabled, b.textContent.trim()].join('|')), 'true|Подготовка перезапуска...');
  await page.click('.dm-reset').catch(() => {});
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 1200));
  const restarts = calls.filter((c) => c[0] === 'restart');
  assert.equal(restarts.length, 1);
  assert.ok(restarts[0][1] - resetAt >= 500, `restart after ${restarts[0][1] - resetAt} ms`);
  assert.equal(calls.filter((c) => c[0] === 'reset').length, 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('local data: without a token the folder is still prepared, then the page goes to "/"', async (ctx) => {
  const calls = [];
  const page = await openPage(ctx, {
    token: null,
    handlers: {
      get_or_create_transfer_download_dir: ({ preferredPath }) => {
        calls.push(preferredPath);
        return '/home/ann/Documents/CorvaneFiles';
      },
    },
  });
  await page.waitForFunction(() => location.pathname === '/', { timeout: 10_000 });
  assert.deepEqual(calls, [null]);
  await page.close();
});
