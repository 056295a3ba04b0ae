// The chat-data tab of the administration panel against the dev-service: the history tree as
// owner (expansion brought back after a refresh, deletion of eight nodes) and as admin
// (browse and jump only).
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openPanel } from './admin.test.mjs';
import { expandRow, revealRow, treeRow as row } from './chatDataRows.mjs';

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

const ready = (page) => page.waitForSelector('.chat-data-section .chat-data-body', { timeout: 15_000 });
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout: 15_000 }, selector, text);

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
  await expandRow(page, 'folder:3');
  await expandRow(page, 'room:9');
  await expandRow(page, 'year:9:2017');

  // A request log from here on: the refresh asks each level after the one above it.
  const asked = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/admin/chat-data/tree')) asked.push(new URL(r.url()).searchParams.get('node_type'));
  });
  // The button waits for the opening's own tree and totals; a click before then does nothing,
  // and their late answer would pass for the refresh's.
  await page.waitForFunction(() => document.querySelector('.chat-data-refresh')?.disabled === false, { timeout: 30_000 });
  // The refresh ends with the file totals, asked once the tree is back.
  const done = page.waitForResponse((r) => r.url().includes('/api/admin/chat-data/uploads/summary'), { timeout: 30_000 });
  await page.click('.chat-data-refresh');
  await done;
  await page.waitForFunction(() => !document.querySelector('.chat-data-refresh')?.disabled && document.querySelectorAll('.chat-data-row[data-node-key^="month:9:2017:"]').length === 8, { timeout: 15_000 });
  assert.deepEqual(asked.slice(0, 4), ['root', 'folder', 'room', 'year']);
  assert.equal(await page.$eval(`${row('year:9:2017')} .chat-data-toggle`, (b) => b.textContent), '▾');

  // A ticked folder stays changeable (its rooms are locked ticked) and is unticked by its own box.
  await revealRow(page, 'folder:3');
  await page.click(`${row('folder:3')} .chat-data-check`);
  assert.deepEqual(await page.$eval(`${row('folder:3')} .chat-data-check`, (c) => [c.checked, c.disabled]), [true, false]);
  assert.deepEqual(await page.$eval(`${row('room:9')} .chat-data-check`, (c) => [c.checked, c.disabled]), [true, true]);
  await page.click(`${row('folder:3')} .chat-data-check`);
  assert.deepEqual(await page.$eval(`${row('room:9')} .chat-data-check`, (c) => [c.checked, c.disabled]), [false, false]);
  assert.equal(await page.$eval('.chat-data-count', (e) => e.textContent), 'Выбрано узлов: 0');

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

test('owner: a refresh shows the open months with their messages in one update; a month the new tree lacks stays shut', async (ctx) => {
  // Folder 3, element 9: four months of 2013, two messages each.
  const ids = [];
  for (let m = 1; m <= 4; m++) {
    const { first_id, last_id } = await control(ctx, '/__dev/chat-data/messages', { element_id: 9, count: 2, start_at: `2013-0${m}-04T09:00:00Z`, prefix: 'Обход' });
    ids.push([first_id, last_id]);
  }
  const monthKey = (m) => `month:9:2013:0${m}`;
  const messagesOf = (m) => [`message:${ids[m - 1][1]}`, `message:${ids[m - 1][0]}`];
  const page = await openPanel(ctx, 'owner', '?tab=chat-data');
  await ready(page);
  await page.waitForSelector(row('folder:3'));
  for (const key of ['folder:3', 'room:9', 'year:9:2013', monthKey(1), monthKey(2), monthKey(3), monthKey(4)]) await expandRow(page, key);
  await page.waitForFunction(() => document.querySelector('.chat-data-refresh')?.disabled === false, { timeout: 30_000 });
  const keysUnder = (key) =>
    page.$$eval('.chat-data-row[data-node-key]', (rows, key) => {
      const keys = rows.map((r) => r.dataset.nodeKey);
      const at = keys.indexOf(key);
      const depth = (k) => Number.parseFloat(document.querySelector(`.chat-data-row[data-node-key="${k}"]`).style.paddingLeft);
      const under = [];
      for (let i = at + 1; i < keys.length && depth(keys[i]) > depth(key); i++) under.push(keys[i]);
      return under;
    }, key);

  // What the tree showed after each change of its rows: loading rows, and open months without their messages.
  await page.evaluate((months) => {
    window.__shown = [];
    const body = document.querySelector('.chat-data-table');
    new MutationObserver(() => {
      const keys = [...document.querySelectorAll('.chat-data-row[data-node-key]')].map((r) => r.dataset.nodeKey);
      const bare = months.filter((k) => {
        const at = keys.indexOf(k);
        return at >= 0 && document.querySelector(`.chat-data-row[data-node-key="${k}"] .chat-data-toggle`)?.textContent === '▾' && !keys[at + 1]?.startsWith('message:');
      });
      window.__shown.push({ loading: document.querySelectorAll('.chat-data-row.loading').length, bare, rows: keys.length });
    }).observe(body, { subtree: true, childList: true, characterData: true });
  }, [1, 2, 3, 4].map(monthKey));
  // Month 2 is emptied behind the page's back: the new tree no longer holds it.
  const chat = ctx.service.state.chat;
  chat.messages.splice(0, chat.messages.length, ...chat.messages.filter((m) => !(m.element_id === 9 && m.id >= ids[1][0] && m.id <= ids[1][1])));
  const done = page.waitForResponse((r) => r.url().includes('/api/admin/chat-data/uploads/summary'), { timeout: 30_000 });
  await page.click('.chat-data-refresh');
  await done;
  await page.waitForFunction(() => !document.querySelector('.chat-data-refresh')?.disabled && !!document.querySelector('.chat-data-row[data-node-key="month:9:2013:04"] + .chat-data-row.message'), { timeout: 15_000 });
  const shown = await page.evaluate(() => window.__shown);
  assert.ok(shown.length > 0);
  assert.deepEqual(shown.filter((s) => s.loading > 0 || s.bare.length > 0), [], 'no loading rows, no open month drawn without its messages');
  assert.equal(await page.$(row(monthKey(2))), null);
  for (const m of [1, 3, 4]) {
    assert.equal(await page.$eval(`${row(monthKey(m))} .chat-data-toggle`, (b) => b.textContent), '▾');
    assert.deepEqual(await keysUnder(monthKey(m)), messagesOf(m));
  }

  // Month 2 has messages again: the next refresh shows it, shut (it was not open in the tree before).
  await control(ctx, '/__dev/chat-data/messages', { element_id: 9, count: 1, start_at: '2013-02-11T09:00:00Z', prefix: 'Обход' });
  const again = page.waitForResponse((r) => r.url().includes('/api/admin/chat-data/uploads/summary'), { timeout: 30_000 });
  await page.click('.chat-data-refresh');
  await again;
  await page.waitForFunction(() => !document.querySelector('.chat-data-refresh')?.disabled && !!document.querySelector('.chat-data-row[data-node-key="month:9:2013:02"]'), { timeout: 15_000 });
  assert.equal(await page.$eval(`${row(monthKey(2))} .chat-data-toggle`, (b) => b.textContent), '▸');
  assert.deepEqual(await keysUnder(monthKey(2)), []);
  assert.deepEqual(await keysUnder(monthKey(3)), messagesOf(3));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('admin: browses and jumps to a message in "main", but cannot select or delete', async (ctx) => {
  await seedMonths(ctx, 12, 2016, 1, 2, 'Правило');
  const long = await control(ctx, '/__dev/chat-data/messages', { element_id: 12, count: 200, start_at: '2016-02-03T09:00:00Z', prefix: 'Длинный' });
  const page = await openPanel(ctx, 'admin', '?tab=chat-data');
  await ready(page);
  await waitText(page, '.chat-data-chip', 'Удаление доступно только владельцу');
  assert.equal(await page.$eval('.chat-data-delete', (b) => b.disabled), true);
  await page.waitForSelector(row('folder:2'));
  assert.equal(await page.$eval(`${row('folder:2')} .chat-data-check`, (c) => c.disabled), true);
  // A click on a row that is no message toggles it.
  await page.click(`${row('folder:2')} .chat-data-label`);
  await page.waitForSelector(row('room:12'), { timeout: 15_000 });
  await expandRow(page, 'room:12');
  await expandRow(page, 'year:12:2016');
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

  // A long month draws only the rows near the box; scrolling brings up the oldest message.
  await expandRow(page, 'month:12:2016:02');
  assert.ok((await page.$$eval('.chat-data-row.message', (r) => r.length)) < 200);
  await revealRow(page, `message:${long.first_id}`);
  assert.match(await page.$eval(`${row(`message:${long.first_id}`)} .chat-data-label`, (e) => e.textContent), /Длинный 1$/);
  assert.deepEqual(page.problems, []);
  await page.close();
});

/** The panel with the save dialog answering `target` and the written files kept in `written`. */
async function openWithSave(ctx, username, target) {
  const written = [];
  const page = await openPanel(ctx, username, '?tab=chat-data', {
    answers: [true, true, true],
    handlers: {
      'plugin:dialog|save': (args) => {
        written.push({ dialog: args });
        return target;
      },
      'plugin:fs|write_file': ({ path, data }) => {
        written.push({ path, text: Buffer.from(data).toString('utf8') });
        return null;
      },
    },
  });
  const auth = [];
  page.on('request', (r) => {
    if (/\/uploads\/|\/api\/uploads\//.test(r.url())) auth.push([new URL(r.url()).pathname, r.headers().authorization ?? null]);
  });
  return Object.assign(page, { written, auth });
}

const fileRow = (path) => `.chat-uploads-file[data-path="${path}"]`;

async function openCategory(page, key, count) {
  await page.click(`.chat-uploads-category[data-category="${key}"]`);
  await page.waitForFunction((n) => document.querySelector('.chat-uploads-cloud-count')?.textContent === `Найдено файлов: ${n}`, { timeout: 15_000 }, count);
}

test('files as admin: every change is disabled and says why; a copy of a cloud file is saved with the token, a local one without', async (ctx) => {
  const page = await openWithSave(ctx, 'admin', '/tmp/copy-of-voice.webm');
  await page.waitForSelector('.chat-uploads-category[data-category="voice"]', { timeout: 15_000 });
  // the six fixed categories first, then the service's own
  const labels = await page.$$eval('.chat-uploads-category-label', (l) => l.map((e) => e.textContent));
  assert.deepEqual(labels.slice(0, 7), ['Изображения', 'Аудио', 'Видео', 'Документы', 'Архивы', 'Прочее', 'Голосовые сообщения']);
  assert.equal(await page.$eval('.chat-uploads-category[data-category="video"]', (b) => b.textContent.replace(/\s+/g, ' ').trim()), 'Видео 0 Б 0 файл(ов)');

  await openCategory(page, 'voice', 2);
  assert.equal(await page.$eval('.chat-uploads-cloud', (d) => d.getAttribute('aria-label')), 'Файлы категории Голосовые сообщения');
  assert.equal(await page.$eval(`${fileRow('voice/voice-102.webm')} .chat-uploads-preview`, (e) => e.textContent.trim()), 'S3');
  assert.ok(await page.$(`${fileRow('voice/voice-101.webm')} .chat-uploads-preview audio[preload="none"]`));
  for (const sel of ['.chat-uploads-move', '.chat-uploads-restore', '.chat-uploads-delete']) {
    assert.deepEqual(await page.$$eval(sel, (bs) => bs.map((b) => b.disabled)), [true, true], sel);
  }
  assert.equal(await page.$eval(`${fileRow('voice/voice-101.webm')} .chat-uploads-move`, (b) => b.title), 'S3-перенос доступен только для локальных голосовых сообщений и файлов из Ctrl+V/перетаскивания');

  await page.click(`${fileRow('voice/voice-102.webm')} .chat-uploads-save`);
  await waitText(page, '.chat-uploads-success', 'Файл «voice-102.webm» сохранён локально.');
  await page.click(`${fileRow('voice/voice-101.webm')} .chat-uploads-save`);
  await waitText(page, '.chat-uploads-success', 'Файл «voice-101.webm» сохранён локально.');
  assert.deepEqual(page.written.filter((w) => w.dialog).map((w) => w.dialog.options.title), ['Скачать voice-102.webm', 'Скачать voice-101.webm']);
  assert.deepEqual(page.written.filter((w) => w.path).map((w) => w.text), ['OggS voice 102 in the cloud', 'OggS voice 101']);
  const headersOf = (path) => page.auth.filter(([p]) => p === path).map(([, header]) => header);
  assert.ok(headersOf('/api/uploads/s3/voice/voice-102.webm').some((h) => h?.startsWith('Bearer ')));
  assert.deepEqual([...new Set(headersOf('/uploads/voice/voice-101.webm'))], [null]);

  // The backdrop closes the cloud; so does Escape on it.
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.chat-uploads-cloud'));
  await openCategory(page, 'voice', 2);
  await page.focus('.chat-uploads-backdrop');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.chat-uploads-cloud'));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('files as owner: a voice message goes to S3 and back with the cloud kept open; a chat picture cannot move and is deleted', async (ctx) => {
  const page = await openWithSave(ctx, 'owner', null);
  await page.waitForSelector('.chat-uploads-category[data-category="voice"]', { timeout: 15_000 });
  await openCategory(page, 'voice', 2);
  const voice = fileRow('voice/voice-101.webm');
  assert.equal(await page.$eval(`${voice} .chat-uploads-move`, (b) => [b.disabled, b.title].join('|')), 'false|Перенести файл в приватный S3');
  await page.click(`${voice} .chat-uploads-move`);
  await waitText(page, '.chat-uploads-success', 'Перенесено в S3: 1. Освобождено: 14 Б.');
  await page.waitForSelector(`${voice}[data-storage="s3"] .chat-uploads-restore:not([disabled])`, { timeout: 15_000 });
  assert.equal(await page.$eval('.chat-uploads-cloud-count', (e) => e.textContent), 'Найдено файлов: 2');
  const [question] = page.dialogs;
  assert.equal(question.title, 'Перенести файл в S3');
  assert.deepEqual(question.message.split('\n').slice(0, 3), ['Файл: voice-101.webm', 'Размер: 14 Б', '']);
  await page.click(`${voice} .chat-uploads-restore`);
  await waitText(page, '.chat-uploads-success', 'Возвращено на диск: 1. Размер: 14 Б.');
  await page.waitForSelector(`${voice}[data-storage="local"]`, { timeout: 15_000 });
  // pressing the open category again closes it
  await page.click('.chat-uploads-category[data-category="voice"]');
  await page.waitForFunction(() => !document.querySelector('.chat-uploads-cloud'));

  await page.click('.chat-uploads-category[data-category="image"]');
  const picture = fileRow('chat/harbour.png');
  await page.waitForSelector(`${picture} img[loading="lazy"]`, { timeout: 15_000 });
  assert.equal(await page.$eval(`${picture} .chat-uploads-move`, (b) => [b.disabled, b.title].join('|')), 'true|S3-перенос доступен только для локальных голосовых сообщений и файлов из Ctrl+V/перетаскивания');
  // a cancelled save dialog writes nothing
  await page.click(`${picture} .chat-uploads-save`);
  await page.waitForFunction((s) => !document.querySelector(`${s} .chat-uploads-save`).disabled, { timeout: 10_000 }, picture);
  assert.equal(page.written.filter((w) => w.dialog).length, 1);
  await page.click(`${picture} .chat-uploads-delete`);
  await waitText(page, '.chat-uploads-success', 'Удалено файлов: 1. Освобождено: 70 Б.');
  await page.waitForFunction((s) => !document.querySelector(s), { timeout: 15_000 }, picture);
  assert.deepEqual(page.written.filter((w) => w.path), []);
  assert.equal(page.dialogs.at(-1).title, 'Удалить файл с сервера');
  assert.deepEqual(page.problems, []);
  await page.close();
});
