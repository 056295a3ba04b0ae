// The infrastructure window against the dev-service: what a member sees, a manager's editors,
// obligations, reports and comments with uploads, pin, hide and delete, an open editor across a
// reload, and the attachment cards' local copy and save through the native commands.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from './harness.mjs';

async function tokenFor(ctx, username) {
  const res = await fetch(ctx.serviceUrl + '/__dev/tokens', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) });
  return (await res.json()).token;
}

/** The window signed in from storage; no main window answers, so storage is the session. */
async function openInfrastructure(ctx, username, { handlers = {}, answers = [], intercept } = {}) {
  const asked = [];
  const page = await ctx.newPage({
    label: 'infrastructure-window',
    intercept,
    handlers: {
      'plugin:dialog|confirm': ({ message }) => (asked.push(message), answers.shift() ?? true),
      ...handlers,
    },
  });
  const values = { token: await tokenFor(ctx, username), role: ctx.service.state.findByUsername(username).profile.role, server_base_url: ctx.serviceUrl, server_profile: 'custom' };
  await page.evaluateOnNewDocument((values) => {
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
  }, values);
  await page.goto(ctx.baseUrl + '/infrastructure', { waitUntil: 'load' });
  await page.waitForSelector('.infra-figures', { timeout: 15_000 });
  return Object.assign(page, { asked });
}

const fold = (s) => s.replace(/[\u00a0\u202f]/g, ' ');
const textOf = async (page, selector) => fold(await page.$eval(selector, (e) => e.textContent.trim()));
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.replace(/[\u00a0\u202f]/g, ' ').includes(t)), { timeout: 10_000 }, selector, text);
const setValue = (page, selector, value) =>
  page.$eval(selector, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);

test('a member sees the figures, the band, six cards at most and no managers\' controls', async (ctx) => {
  const page = await openInfrastructure(ctx, 'member');
  assert.equal(await page.title(), 'Сердце Корвейна');
  assert.equal(await textOf(page, '[data-figure="balance"] .infra-figure-value'), '15 000 ₽');
  assert.match(await textOf(page, '[data-figure="reserve"] .infra-figure-value'), /^\d+ дн\.$/);
  assert.equal(await page.$('.balance-pencil'), null);
  assert.equal(await page.$('.obligation-form'), null);
  assert.equal(await page.$('.report-form'), null);
  assert.equal(await page.$$eval('.obligation', (c) => c.length), 2);
  assert.equal(await textOf(page, '.payment-domain-shown'), 'corvane-vds');
  // an empty payment setting leaves the link disabled
  assert.equal(await page.$('a.infra-pay-link'), null);
  // the hidden comment of another member is not listed; the own one could be edited
  assert.equal(await page.$$eval('[data-feed="comments"] .infra-post', (p) => p.some((x) => x.textContent.includes('Реклама'))), false);
  // attachments: the picture opens, the script offers only "Скачать"
  const cards = await page.$$eval('.attachment-card', (c) => c.map((x) => [x.querySelector('.attachment-kind').textContent, !!x.querySelector('.attachment-open')]));
  assert.deepEqual(cards, [['PNG', true], ['Файл', false]]);
  await page.click('.thanks-open');
  await waitText(page, '.creator-card', '2200 0000 0000 0000');
  await page.click('.creator-back');
  await page.waitForSelector('.infra-figures');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a manager edits the balance and the obligations; an open editor survives the reload', async (ctx) => {
  const page = await openInfrastructure(ctx, 'moderator', { answers: [true] });
  await page.click('.balance-pencil');
  // A value the balance cannot hold is refused with the form's error, never saved as 0.
  const before = ctx.service.state.infrastructure.finance.balance_kopecks;
  const writes = [];
  page.on('request', (r) => {
    if (r.method() !== 'GET' && r.method() !== 'OPTIONS' && r.url().startsWith(ctx.serviceUrl + '/api/infrastructure/')) writes.push(new URL(r.url()).pathname);
  });
  for (const [typed, error] of [['-500', 'Сумма не может быть отрицательной.'], ['12,3,4', 'Сумма должна быть числом в рублях, например 1 500,25.']]) {
    await setValue(page, '.balance-editor input', typed);
    await page.click('.balance-editor button[type="submit"]');
    await waitText(page, '.infra-line.error', error);
    assert.equal(await page.$eval('.balance-editor input', (e) => e.getAttribute('aria-invalid')), 'true');
    assert.equal(await page.$('.infra-line.info'), null);
  }
  assert.deepEqual(writes, []);
  assert.equal(ctx.service.state.infrastructure.finance.balance_kopecks, before);
  await setValue(page, '.balance-editor input', '12 345,5');
  // A full load while the editor is open (here the main window's session answer, which loads
  // like the 60-s timer) keeps the typed text but shows the new figures.
  ctx.service.state.infrastructure.finance.payment_domain = 'new-domain';
  await page.evaluate((origin, token) => {
    window.__corvaneFake.deliver('cv:secondary-window:session:infrastructure-window', {
      token, role: 'moderator', user_id: '3', username: 'moderator', realName: '', gameNickname: '',
      server_ip: '127.0.0.1', server_port: '', server_base_url: origin, server_profile: 'custom',
    });
  }, ctx.serviceUrl, await page.evaluate(() => localStorage.getItem('token')));
  await waitText(page, '.payment-domain-shown', 'new-domain');
  assert.equal(await page.$eval('.balance-editor input', (e) => e.value), '12 345,5');
  await page.click('.balance-editor button[type="submit"]');
  await waitText(page, '.infra-line.info', 'Финансовые данные обновлены.');
  assert.equal(ctx.service.state.infrastructure.finance.balance_kopecks, 1234550);
  assert.equal(await page.$('.balance-editor'), null);

  await setValue(page, '.ob-title', 'S3 хранилище');
  await page.select('.ob-type', 's3_storage');
  // The form's own checks, in its order: an impossible day, a time that is none, a negative sum.
  await setValue(page, '.ob-amount', '7');
  await setValue(page, '.ob-due-date', '31.02.2027');
  await setValue(page, '.ob-due-time', '10:00');
  await page.click('.ob-save');
  await waitText(page, '.infra-line.error', 'Укажите дату следующего списания в виде ДД.ММ.ГГГГ.');
  assert.equal(await page.$eval('.ob-due-date', (e) => e.classList.contains('infra-invalid')), true);
  await setValue(page, '.ob-due-date', '01.03.2027');
  await setValue(page, '.ob-due-time', '25:00');
  await page.click('.ob-save');
  await waitText(page, '.infra-line.error', 'Укажите время списания в виде ЧЧ:ММ.');
  assert.equal(await page.$eval('.ob-due-time', (e) => e.getAttribute('aria-invalid')), 'true');
  await setValue(page, '.ob-due-time', '10:00');
  await setValue(page, '.ob-amount', '-7');
  await page.click('.ob-save');
  await waitText(page, '.infra-line.error', 'Сумма не может быть отрицательной.');
  assert.equal(await page.$eval('.ob-amount', (e) => e.getAttribute('aria-invalid')), 'true');
  assert.equal(ctx.service.state.infrastructure.obligations.some((o) => o.title === 'S3 хранилище'), false);
  await setValue(page, '.ob-amount', '7,25');
  await page.click('.ob-save');
  await waitText(page, '.infra-line.info', 'Обязательный платёж сохранён.');
  const created = ctx.service.state.infrastructure.obligations.find((o) => o.title === 'S3 хранилище');
  assert.equal(created.amount_kopecks, 725);
  assert.equal(await page.$eval('.ob-title', (e) => e.value), '');
  await page.$$eval('.obligation-table tr', (rows, id) => rows.find((r) => r.dataset.obligationId === String(id)).querySelector('.ob-edit').click(), created.id);
  assert.equal(await page.$eval('.ob-amount', (e) => e.value), '7.25');
  assert.deepEqual(await page.$$eval('.ob-due-date, .ob-due-time', (els) => els.map((e) => e.value)), ['01.03.2027', '10:00']);
  assert.equal(await textOf(page, '.obligation-form h3'), 'Редактирование платежа');
  await page.click('.ob-cancel');
  await page.$$eval('.obligation-table tr', (rows, id) => rows.find((r) => r.dataset.obligationId === String(id)).querySelector('.ob-delete').click(), created.id);
  await page.waitForFunction((id) => !document.querySelector(`.obligation-table tr[data-obligation-id="${id}"]`), { timeout: 10_000 }, created.id);
  assert.deepEqual(page.asked, ['Удалить обязательный платёж?']);
  assert.ok(await page.$eval('.obligation-table', (t) => t.textContent.includes('выключен')));
  await page.close();
});

test('reports and comments: publish with uploads, pin, hide, an upload refused, delete', async (ctx) => {
  const dir = mkdtempSync(join(ctx.scratch, 'infra-'));
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const files = ['a.png', 'b.png', 'c.png', 'd.png', 'e.png', 'f.png'].map((n) => {
    writeFileSync(join(dir, n), png);
    return join(dir, n);
  });
  writeFileSync(join(dir, 'fake.png'), 'GIF89a');
  const owner = await openInfrastructure(ctx, 'owner', { answers: [true] });
  await setValue(owner, '.report-title', 'Продление домена');
  await setValue(owner, '.report-content', 'Домен продлён\nна год');
  await setValue(owner, '.report-amount', '990');
  const input = await owner.$('.report-files');
  await input.uploadFile(...files);
  await waitText(owner, '.report-form .chosen-files', '4 файл(а), 70 Б, 70 Б, 70 Б, 70 Б');
  await owner.click('.report-submit');
  await waitText(owner, '.infra-line.info', 'Отчёт владельца опубликован.');
  const report = ctx.service.state.infrastructure.posts.find((p) => p.title === 'Продление домена');
  assert.equal(report.attachments.length, 4);
  assert.equal(report.amount_kopecks, 99000);
  await waitText(owner, `[data-post-id="${report.id}"] .infra-amount`, '990 ₽');
  await owner.$$eval(`[data-post-id="${report.id}"] .post-pin`, (b) => b[0].click());
  await owner.waitForFunction((id) => document.querySelector(`[data-post-id="${id}"] .post-pin`)?.textContent === 'Открепить', { timeout: 10_000 }, report.id);
  // the service refuses a file that is not a picture or PDF; the page shows its text
  const more = await owner.$(`[data-post-id="${report.id}"] .post-add-file input`);
  await owner.evaluate(() => {
    const orig = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).includes('/attachments') && init?.body instanceof FormData) {
        const f = init.body.get('file');
        const form = new FormData();
        form.append('file', new File([f], f.name, { type: 'image/gif' }));
        return orig(url, { ...init, body: form });
      }
      return orig(url, init);
    };
  });
  await more.uploadFile(join(dir, 'fake.png'));
  await waitText(owner, '.infra-line.error', 'Допустимы только PNG, JPEG, WEBP и PDF');
  await owner.close();

  const member = await openInfrastructure(ctx, 'member', { answers: [true] });
  await setValue(member, '.comment-content', 'Спасибо владельцу!');
  await member.click('.comment-submit');
  await waitText(member, '.infra-line.info', 'Комментарий опубликован.');
  const comment = ctx.service.state.infrastructure.posts.find((p) => p.content === 'Спасибо владельцу!');
  assert.equal(comment.amount_kopecks, null);
  await member.close();

  const manager = await openInfrastructure(ctx, 'moderator', { answers: [true] });
  await manager.$$eval(`[data-post-id="${comment.id}"] .post-hide`, (b) => b[0].click());
  await waitText(manager, `[data-post-id="${comment.id}"] .infra-mark`, 'скрыто');
  assert.equal(comment.is_hidden, true);
  await manager.$$eval(`[data-post-id="${comment.id}"] .post-delete`, (b) => b[0].click());
  await manager.waitForFunction((id) => !document.querySelector(`[data-post-id="${id}"]`), { timeout: 10_000 }, comment.id);
  assert.deepEqual(manager.asked, ['Удалить запись?']);
  await manager.close();
});

test('attachment cards: "Открыть" writes the local copy and opens it; "Скачать" writes the chosen path', async (ctx) => {
  const calls = [];
  const handlers = {
    'plugin:path|resolve_directory': () => '/local-data',
    'plugin:fs|mkdir': (a) => void calls.push(['mkdir', a.path, a.recursive]),
    'plugin:fs|write_file': (a) => void calls.push(['write', a.path, a.data.length]),
    'open_local_file_with_system': (a) => void calls.push(['open', a.path]),
    'plugin:dialog|save': (a) => {
      calls.push(['save', a.options.title, a.options.defaultPath, a.options.filters.map((f) => f.name).join('|')]);
      return '/chosen/receipt.png';
    },
  };
  const page = await openInfrastructure(ctx, 'member', { handlers });
  const id = ctx.service.state.infrastructure.posts.flatMap((p) => p.attachments).find((a) => a.original_name === 'receipt.png').id;
  const card = `.attachment-card[data-attachment-id="${id}"]`;
  // the feeds draw the posts near the view
  await page.$eval('.infra-feeds', (e) => e.scrollIntoView());
  await page.waitForSelector(card);
  await page.click(`${card} .attachment-open`);
  for (let i = 0; i < 100 && !calls.some((c) => c[0] === 'open'); i++) await new Promise((r) => setTimeout(r, 50));
  await page.click(`${card} .attachment-save`);
  await waitText(page, `${card} .attachment-line`, 'Файл сохранён.');
  assert.deepEqual(calls, [
    ['mkdir', '/local-data/infrastructure-attachments', true],
    ['write', `/local-data/infrastructure-attachments/${id}_receipt.png`, 70],
    ['open', `/local-data/infrastructure-attachments/${id}_receipt.png`],
    ['save', 'Сохранить вложение', 'receipt.png', 'PNG|Все файлы'],
    ['write', '/chosen/receipt.png', 70],
  ]);
  await page.close();
});

test('a feed of 300 reports: the last one is reached by scrolling and found by search', async (ctx) => {
  const reports = Array.from({ length: 300 }, (_, i) => ({
    id: 9000 + i, feed_type: 'owner_report', post_type: 'general', title: `Отчёт номер ${i}`, content: `Текст отчёта ${i}.`,
    amount_kopecks: null, show_amount: false, is_pinned: false, is_hidden: false, author_display_name: 'Владелец',
    created_at: '2026-01-05T09:30:00Z', attachments: [], can_edit: true, can_delete: true,
  }));
  const intercept = async (req) => {
    if (req.method() !== 'GET' || new URL(req.url()).pathname !== '/api/infrastructure/posts') return false;
    await req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ owner_reports: reports, support_comments: [] }) });
    return true;
  };
  const page = await openInfrastructure(ctx, 'member', { intercept });
  // all 300 listed, only those near the view drawn
  await page.waitForFunction(() => document.querySelector('[data-feed="reports"] [data-windowed-count="300"] .infra-post'), { timeout: 15_000 });
  const drawn = await page.$$eval('[data-feed="reports"] .infra-post', (posts) => posts.length);
  assert.ok(drawn < 60, `${drawn} posts drawn`);
  const inView = (id) =>
    page.waitForFunction((id) => {
      const title = document.querySelector(`[data-feed="reports"] .infra-post[data-post-id="${id}"] h4`);
      const r = title?.getBoundingClientRect();
      // drawn where it stands: the point at its title's middle belongs to it
      return !!r && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && document.elementFromPoint(r.left + 5, r.top + r.height / 2)?.closest('.infra-post')?.dataset.postId === String(id);
    }, { timeout: 10_000 }, id);
  // Scrolling to the end, in steps as a wheel would, draws the last report there.
  await page.evaluate(async () => {
    const root = document.scrollingElement;
    while (root.scrollTop + innerHeight < root.scrollHeight - 1) {
      root.scrollTop += 3000;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  await inView(9299);
  assert.equal(await textOf(page, '.infra-post[data-post-id="9299"] .infra-post-content'), 'Текст отчёта 299.');
  // the page's search finds a report far out of view; the feed draws it where it was found and
  // the found text is selected in it
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => document.querySelector('.infra-post[data-post-id="9000"]') && !document.querySelector('.infra-post[data-post-id="9150"]'));
  assert.equal(await page.evaluate(() => window.find('Отчёт номер 150')), true);
  await inView(9150);
  await page.waitForFunction(() => getSelection().anchorNode?.parentElement?.closest('.infra-post')?.dataset.postId === '9150' && getSelection().toString() === 'Отчёт номер 150', { timeout: 10_000 });
});
