// The interface picture tab against a dev-service of its own: previews of a file and of a library
// picture (here, and sent to "main"), applying, the standard, the reset and a deletion that takes
// every preview away; admins only look.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from './harness.mjs';
import { openPanel } from './admin.test.mjs';
import { startService } from '../../../tools/dev-service/server.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function setup(baseCtx, username) {
  const service = await startService({ port: 0 });
  const ctx = { ...baseCtx, serviceUrl: service.url };
  const sent = [];
  const page = await openPanel(ctx, username, '?tab=ui-assets', {
    answers: [true, true],
    handlers: { 'plugin:event|emit_to': (args) => void sent.push(args) },
  });
  await page.waitForSelector('.ui-asset-slot', { timeout: 15_000 });
  return { service, ctx, page, sent };
}

async function upload(ctx, name) {
  const { token } = await (await fetch(`${ctx.serviceUrl}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'owner' }) })).json();
  const form = new FormData();
  form.append('display_name', name);
  form.append('file', new Blob([PNG], { type: 'image/png' }), `${name}.png`);
  return (await fetch(`${ctx.serviceUrl}/api/admin/ui-assets/upload`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form })).json();
}

const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), { timeout: 15_000 }, selector, text);
const source = (page, selector) => page.$eval(`${selector} [data-slot]`, (e) => e.dataset.source);
const editor = '.ui-asset-editor';
const row = (id) => `.ui-asset-slot[data-slot-id="${id}"]`;
// A slot's built-in picture still loading when a preview or the service's picture replaces it is
// aborted by the browser: that is the replacement working, not a fault.
const problems = (page) => page.problems.filter((p) => !/^request failed: \S+\.(png|jpe?g|svg) net::ERR_ABORTED$/.test(p));
const toMain = (sent) => sent.filter((s) => s.target === 'main').map((s) => [s.event, s.payload]);

test('pictures as owner: a file and a card previewed at once, applied, a new standard, a reset and a deletion that clears every preview', async (baseCtx) => {
  const { service, ctx, page, sent } = await setup(baseCtx, 'owner');
  try {
    assert.equal(await page.$$eval('.ui-asset-slot', (r) => r.length), 44);
    assert.deepEqual(await page.$$eval('.ui-asset-state', (s) => [...new Set(s.map((e) => e.textContent))]), ['стандарт']);
    assert.equal(await page.$eval('.ui-asset-on-server', (e) => e.textContent), 'Стандартный вариант');
    assert.equal(await page.$eval('.ui-asset-standard', (e) => e.textContent), 'Встроенный вариант');
    await waitText(page, '.ui-asset-library', 'Библиотека пока пустая.');

    // Nothing chosen: applying says so and sends nothing.
    await page.click('.ui-asset-apply');
    await waitText(page, '.feedback.error', 'Выберите картинку из библиотеки или загрузите новую.');

    // A file: its name without the extension, previewed here and sent to "main".
    const dir = mkdtempSync(join(ctx.scratch, 'pictures-'));
    writeFileSync(join(dir, 'raid.button.png'), PNG);
    await (await page.$('.ui-asset-file')).uploadFile(join(dir, 'raid.button.png'));
    await page.waitForFunction(() => document.querySelector('.ui-asset-name').value === 'raid.button');
    await page.waitForFunction((e) => document.querySelector(`${e} [data-slot]`).dataset.source === 'preview', {}, editor);
    const [event, payload] = toMain(sent).at(-1);
    assert.equal(event, 'cv:ui-assets:preview');
    assert.equal(payload.slotId, 'guild.logo');
    assert.equal(payload.label, 'raid.button');
    assert.match(payload.source, /^data:image\/png;base64,/);

    // Another slot keeps the first one's preview; coming back clears it.
    await page.click(row('header.refresh'));
    assert.equal(await source(page, row('guild.logo')), 'preview');
    assert.deepEqual(toMain(sent).at(-1), ['cv:ui-assets:preview-clear', { slotId: 'header.refresh' }]);
    await page.click(row('guild.logo'));
    await page.waitForFunction((r) => document.querySelector(`${r} [data-slot]`).dataset.source === 'fallback', {}, row('guild.logo'));

    // Applying a chosen file uploads it first, then assigns it.
    await (await page.$('.ui-asset-file')).uploadFile(join(dir, 'raid.button.png'));
    await page.waitForFunction((e) => document.querySelector(`${e} [data-slot]`).dataset.source === 'preview', {}, editor);
    await page.click('.ui-asset-apply');
    await waitText(page, '.feedback.success', 'Картинка применена для всех клиентов.');
    await waitText(page, `${row('guild.logo')} .ui-asset-state`, 'замена');
    assert.equal(await page.$eval('.ui-asset-on-server', (e) => e.textContent), 'raid.button');
    assert.equal(await source(page, editor), 'server');
    assert.equal(await page.$$eval('.ui-asset-card.selected', (c) => c.length), 1);

    // A library card: previewed; "Убрать предпросмотр" keeps it chosen and applying applies it.
    const second = await upload(ctx, 'Вторая');
    await page.click('.ui-assets-refresh');
    await page.waitForSelector(`.ui-asset-card[data-asset-id="${second.id}"]`);
    await page.click(`.ui-asset-card[data-asset-id="${second.id}"]`);
    assert.deepEqual(toMain(sent).at(-1)[1], { slotId: 'guild.logo', source: `${ctx.serviceUrl}${second.file_url}`, label: 'Вторая' });
    await page.waitForFunction((e) => document.querySelector(`${e} [data-slot]`).dataset.source === 'preview', {}, editor);
    await page.click('.ui-asset-unpreview');
    await page.waitForFunction((e) => document.querySelector(`${e} [data-slot]`).dataset.source === 'server', {}, editor);
    assert.equal(await page.$eval('.ui-asset-card.selected', (c) => c.dataset.assetId), second.id);
    await page.click('.ui-asset-apply');
    await waitText(page, '.ui-asset-on-server', 'Вторая');

    // The first picture becomes the standard ("Стандарт" is then disabled on it), the reset returns to it.
    const first = await page.$eval('.ui-asset-card:not([data-asset-id="' + second.id + '"])', (c) => c.dataset.assetId);
    await page.click(`.ui-asset-card[data-asset-id="${first}"] .ui-asset-make-default`);
    await waitText(page, '.feedback.success', 'Новый стандарт слота сохранён.');
    assert.equal(page.dialogs[0].message, 'Сделать картинку «raid.button» новым стандартом для «Логотип гильдии»? После этого сброс слота будет возвращать именно её.');
    await page.waitForFunction((id) => document.querySelector(`.ui-asset-card[data-asset-id="${id}"] .ui-asset-make-default`).disabled, {}, first);
    assert.equal(await page.$eval('.ui-asset-standard', (e) => e.textContent), 'raid.button');
    await page.click('.ui-asset-reset');
    await waitText(page, '.feedback.success', 'Слот сброшен на стандартный вариант.');
    assert.equal(page.dialogs[1].message, 'Сбросить слот «Логотип гильдии» на стандартный вариант?');
    await waitText(page, `${row('guild.logo')} .ui-asset-state`, 'новый стандарт');
    assert.equal(await source(page, editor), 'server-default');

    // A deletion, confirmed on the card, clears the previews of every slot in both windows.
    await page.click(row('composer.send'));
    await page.click(`.ui-asset-card[data-asset-id="${second.id}"]`);
    await page.waitForFunction((r) => document.querySelector(`${r} [data-slot]`).dataset.source === 'preview', {}, row('composer.send'));
    await page.click(`.ui-asset-card[data-asset-id="${second.id}"] .ui-asset-delete`);
    await waitText(page, `.ui-asset-card[data-asset-id="${second.id}"]`, 'Удалить с сервера?');
    await page.click(`.ui-asset-card[data-asset-id="${second.id}"] .ui-asset-delete-confirm`);
    await waitText(page, '.feedback.success', 'Картинка удалена с сервера.');
    await page.waitForFunction(() => !document.querySelector('[data-source="preview"]'));
    assert.ok(toMain(sent).some(([e, p]) => e === 'cv:ui-assets:preview-clear' && !('slotId' in p)));
    await page.waitForFunction((id) => !document.querySelector(`.ui-asset-card[data-asset-id="${id}"]`), {}, second.id);
    assert.deepEqual(problems(page), []);
    await page.close();
  } finally {
    await service.close();
  }
});

test('pictures as admin: every slot and its state, no changes, cards do nothing', async (baseCtx) => {
  const service = await startService({ port: 0 });
  const ctx = { ...baseCtx, serviceUrl: service.url };
  try {
    const picture = await upload(ctx, 'Рейды');
    const { token } = await (await fetch(`${ctx.serviceUrl}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'owner' }) })).json();
    await fetch(`${ctx.serviceUrl}/api/admin/ui-assets/assign`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ slot_id: 'header.guild_games', asset_id: picture.id }) });
    const sent = [];
    const page = await openPanel(ctx, 'admin', '?tab=ui-assets', { handlers: { 'plugin:event|emit_to': (args) => void sent.push(args) } });
    await page.waitForSelector('.ui-asset-card', { timeout: 15_000 });
    await waitText(page, '.admin-ui-assets-tab .admin-note', 'Просмотр доступен администратору, изменение картинок доступно только владельцу.');
    assert.equal(await page.$eval(`${row('header.guild_games')} .ui-asset-state`, (e) => e.textContent), 'замена');
    for (const selector of ['.ui-asset-file', '.ui-asset-apply', '.ui-asset-make-default', '.ui-asset-delete']) assert.equal(await page.$(selector), null, selector);
    await page.click('.ui-asset-card');
    assert.equal(await page.$('.ui-asset-card.selected'), null);
    await page.click(row('header.guild_games'));
    await waitText(page, '.ui-asset-on-server', 'Рейды');
    assert.ok(!toMain(sent).some(([e]) => e === 'cv:ui-assets:preview'));
    assert.deepEqual(problems(page), []);
    await page.close();
  } finally {
    await service.close();
  }
});
