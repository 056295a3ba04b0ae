// Bridge elements in the built page against the dev-service, the native bridge commands faked:
// the browser dialog with and without the native list, the launch and capture as the panel
// shows them (a hostile window title stays text), and the owner's edit dialog.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { openChat } from './chat.test.mjs';
import { revealIn } from './reveal.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const marker = (hwnd, title) => ({ hwnd, processId: 77, title, className: 'Chromium', visible: true, topmost: false, domainMatched: false, bounds: { left: 80, top: 80, width: 301, height: 301 } });

/** Native bridge commands: two marker windows appear after the launch (a conflict), or one that docks. */
export function fakeBridgeNative({ browsers = true, calls = [], dialogs = [], docks = false } = {}) {
  let launched = false;
  const record = (cmd, fn) => (args) => {
    calls.push({ cmd, args });
    return fn(args);
  };
  const handlers = {
    list_external_bridge_windows: record('list_external_bridge_windows', () =>
      launched ? (docks ? [marker('0x2A00001', 'мост')] : [marker('0x2A00001', HOSTILE), marker('0x2A00002', 'второе окно')]) : [],
    ),
    open_external_bridge: record('open_external_bridge', (a) => {
      launched = true;
      return { bridge_id: a.bridgeId, browser_id: a.browserId, process_id: 77 };
    }),
    inspect_external_bridge_window: record('inspect_external_bridge_window', () => ({ found: false, candidateCount: 2, note: 'окно не найдено' })),
    position_external_bridge_window: record('position_external_bridge_window', (a) =>
      docks
        ? { bridgeId: a.bridgeId, browserId: a.browserId, processId: 77, applied: true, appliedMode: 'hard-dock', hwnd: '0x2A00001', bounds: { left: a.viewportLeft, top: a.viewportTop, width: a.viewportWidth, height: a.viewportHeight }, note: 'ok' }
        : { applied: false, note: 'нет окна' },
    ),
    set_external_bridge_detached: record('set_external_bridge_detached', (a) => ({ bridgeId: a.bridgeId, browserId: a.browserId, processId: 77, applied: true, hwnd: '0x2A00001', note: '' })),
    close_external_bridge: record('close_external_bridge', (a) => ({ bridgeId: a.bridgeId, strategy: a.closeStrategy, closedCount: 0, note: '' })),
    'plugin:dialog|message': ({ message }) => void dialogs.push(message),
    'plugin:dialog|confirm': ({ message }) => (dialogs.push(message), true),
  };
  if (browsers) {
    handlers.list_external_bridge_browsers = record('list_external_bridge_browsers', () => [
      { id: 'edge', label: 'Microsoft Edge', available: false, path: null },
      { id: 'chrome', label: 'Google Chrome', available: true, path: '/usr/bin/chromium' },
      { id: 'yandex', label: 'Яндекс Браузер', available: false, path: null },
      { id: 'opera', label: 'Opera', available: false, path: null },
      { id: 'system', label: 'Системный браузер', available: true, path: null },
    ]);
  }
  return handlers;
}

const options = (page) =>
  page.$$eval('.bridge-browser-option', (els) => els.map((e) => [e.dataset.browserId, e.querySelector('.bridge-browser-path').textContent, e.disabled, e.classList.contains('active')]));

test('bridge: the browser dialog opens on entry, the launch captures two windows into a conflict shown as text', async (ctx) => {
  const calls = [];
  const page = await openChat(ctx, 'member', { handlers: fakeBridgeNative({ calls }) });
  await page.click('.room-element[data-element-id="14"]');
  await page.waitForSelector('.external-bridge-panel');
  await page.waitForSelector('.bridge-browser-modal');
  assert.match(await page.$eval('.bridge-browser-modal', (el) => el.textContent), /Выберите браузер для «Мост»\. Выбор сохранится только для этого моста на этом ПК\./);
  await page.waitForFunction(() => document.querySelectorAll('.bridge-browser-option').length === 5);
  assert.deepEqual(await options(page), [
    ['edge', 'Не найден', true, false],
    ['chrome', '/usr/bin/chromium', false, false],
    ['yandex', 'Не найден', true, false],
    ['opera', 'Не найден', true, false],
    ['system', 'Через Windows', false, true],
  ]);
  assert.equal(await page.$eval('.external-bridge-status', (el) => el.textContent), 'Статус: ожидает запуска');
  assert.equal(await page.$eval('.external-bridge-no-data', (el) => el.textContent), 'Пока нет данных. Нажмите «Проверить окно» после запуска моста.');
  await page.click('.bridge-browser-option[data-browser-id="chrome"]');
  await page.click('.bridge-modal-save');
  await page.waitForFunction(() => !document.querySelector('.bridge-browser-modal'));
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('corvane_external_bridge_browser_v1'))), { 14: 'chrome' });
  await page.waitForFunction(() => document.querySelector('.external-bridge-attach')?.textContent === 'Приклеиваем...');
  for (const end = Date.now() + 10_000; !calls.some((c) => c.cmd === 'open_external_bridge') && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  const open = calls.find((c) => c.cmd === 'open_external_bridge');
  assert.equal(open.args.browserId, 'chrome');
  assert.match(open.args.startUrl, /^https:\/\//);
  assert.deepEqual([open.args.viewportWidth, open.args.viewportHeight], [301, 301]);

  await page.waitForFunction(() => document.querySelector('.external-bridge-status')?.textContent === 'Статус: конфликт окон', { timeout: 20_000 });
  assert.equal(await page.$eval('.external-bridge-error', (el) => el.textContent), 'Найдено несколько окон-кандидатов. Закройте лишние окна и нажмите «Приклеить».');
  const conflicts = await page.$$eval('.external-bridge-conflict', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(conflicts, [`0x2A00001 PID 77 301×301 @ 80, 80 ${HOSTILE}`, '0x2A00002 PID 77 301×301 @ 80, 80 второе окно']);
  assert.equal(await page.$$eval('.external-bridge-panel img', (els) => els.length), 0);
  assert.equal(await page.$eval('.external-bridge-detach', (el) => el.disabled), true);

  // Leaving for a chat asks the host to close the bridge's windows and parks the dock surface.
  const before = calls.length;
  await page.click('.room-element[data-element-id="2"]');
  await page.waitForFunction(() => !document.querySelector('.external-bridge-panel'));
  assert.ok(calls.slice(before).some((c) => c.cmd === 'list_external_bridge_windows'), 'the new domain windows are looked up');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('bridge: without the native list only the system browser is offered', async (ctx) => {
  const page = await openChat(ctx, 'member', { handlers: fakeBridgeNative({ browsers: false }) });
  await page.click('.room-element[data-element-id="14"]');
  await page.waitForSelector('.bridge-browser-modal');
  await page.waitForFunction(() => document.querySelectorAll('.bridge-browser-option').length === 1);
  assert.deepEqual(await options(page), [['system', 'Через Windows', false, true]]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.bridge-browser-modal'));
  await page.close();
});

test('bridge: the owner edits a bridge from its menu; a member sees the entry disabled', async (ctx) => {
  const member = await openChat(ctx, 'member', { handlers: fakeBridgeNative() });
  await member.click('.room-element[data-element-id="14"]', { button: 'right' });
  await member.waitForSelector('.element-context-menu');
  const items = await member.$$eval('.element-context-menu .context-menu-item', (els) => els.map((e) => [e.textContent, e.disabled]));
  assert.deepEqual(items.filter(([label]) => label.includes('мост')), [['Локальный браузер моста', false], ['Редактировать мост', true]]);
  await member.close();

  const dialogs = [];
  const owner = await openChat(ctx, 'owner', { handlers: fakeBridgeNative({ dialogs }) });
  await owner.click('.room-element[data-element-id="14"]', { button: 'right' });
  await owner.waitForSelector('.element-context-menu');
  await owner.evaluate(() => [...document.querySelectorAll('.element-context-menu .context-menu-item')].find((e) => e.textContent === 'Редактировать мост').click());
  await owner.waitForSelector('.bridge-edit-dialog');
  assert.match(await owner.$eval('#external-bridge-start-url', (el) => el.value), /^https:\/\//);
  // A refused domain keeps the dialog open with the alert.
  await owner.$eval('#external-bridge-allowed-domain', (el) => {
    el.value = 'localhost';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await owner.click('.bridge-edit-dialog .bridge-modal-save');
  const end = Date.now() + 10_000;
  while (dialogs.length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(dialogs, ['Проверьте название, ссылку и домен моста.']);
  assert.ok(await owner.$('.bridge-edit-dialog'));
  const domain = await owner.$eval('#external-bridge-start-url', (el) => new URL(el.value).hostname);
  await owner.$eval(
    '#external-bridge-allowed-domain',
    (el, d) => {
      el.value = d;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    },
    domain,
  );
  await owner.click('#edit-bridge-name-input', { clickCount: 3 });
  await owner.keyboard.type('Мост в канал');
  await owner.click('.bridge-edit-dialog .bridge-modal-save');
  await owner.waitForFunction(() => !document.querySelector('.bridge-edit-dialog'));
  await owner.waitForFunction(() => document.querySelector('.room-element[data-element-id="14"] .element-name')?.textContent === 'Мост в канал');
  const auth = { Authorization: `Bearer ${await owner.evaluate(() => localStorage.getItem('token'))}`, 'Content-Type': 'application/json' };
  const listed = (await (await fetch(`${ctx.serviceUrl}/api/rooms/2/elements`, { headers: auth })).json()).find((e) => e.id === 14);
  assert.equal(listed.name, 'Мост в канал');
  // The seed as it was, for the cases after this one.
  await fetch(`${ctx.serviceUrl}/api/elements/14`, { method: 'PUT', headers: auth, body: JSON.stringify({ name: 'Мост', metadata_json: listed.metadata_json }) });
  await owner.close();
});

test('bridge: the owner creates a bridge in the management window; a refused link keeps the window with the alert', async (ctx) => {
  const dialogs = [];
  const page = await openChat(ctx, 'owner', { handlers: fakeBridgeNative({ dialogs }) });
  await page.click('.btn-room-management');
  await page.waitForSelector('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.waitForSelector('.add-element-window');
  await page.evaluate(() => [...document.querySelectorAll('.add-element-tab-bar button')].find((b) => b.textContent.includes('Мост')).click());
  await page.waitForSelector('#external-bridge-start-url');
  const name = `Мост ${Date.now()}`;
  await page.type('#new-element-name', name);
  await page.type('#external-bridge-start-url', 'http://chat.example.com/');
  await page.type('#external-bridge-allowed-domain', 'example.com');
  await page.click('.add-element-create');
  const messages = async () => dialogs;
  for (const end = Date.now() + 10_000; (await messages()).length === 0 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  assert.match(JSON.stringify(await messages()), /Проверьте ссылку и домен моста/);
  assert.ok(await page.$('.add-element-window'));
  // Closed and opened again, the bridge tab still holds what was typed (the name starts anew).
  await page.evaluate(() => [...document.querySelectorAll('.add-element-window button')].find((b) => b.textContent.trim() === 'Отмена').click());
  await page.waitForFunction(() => !document.querySelector('.add-element-window'));
  await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.waitForSelector('.add-element-window');
  await page.evaluate(() => [...document.querySelectorAll('.add-element-tab-bar button')].find((b) => b.textContent.includes('Мост')).click());
  await page.waitForSelector('#external-bridge-start-url');
  assert.deepEqual(
    await page.evaluate(() => ['#external-bridge-start-url', '#external-bridge-allowed-domain', '#external-bridge-capture-policy', '#external-bridge-leave-behavior'].map((s) => document.querySelector(s).value)),
    ['http://chat.example.com/', 'example.com', 'strict_hwnd', 'close_captured_hwnd'],
  );
  await page.type('#new-element-name', name);
  await page.click('#external-bridge-start-url', { clickCount: 3 });
  await page.keyboard.type('https://chat.example.com/room');
  await page.click('.add-element-create');
  await page.waitForFunction((n) => [...document.querySelectorAll('.element-name')].some((e) => e.textContent === n), { timeout: 15_000 }, name);
  const res = await fetch(`${ctx.serviceUrl}/api/rooms/2/elements`, { headers: { Authorization: `Bearer ${await page.evaluate(() => localStorage.getItem('token'))}` } });
  const made = (await res.json()).find((e) => e.name === name);
  assert.deepEqual([made.element_type, made.max_users, JSON.parse(made.metadata_json).allowed_domain], ['external_bridge', null, 'example.com']);
  await page.close();
});

test('bridge: its room settings carry the bridge note and save without roles; the tree reads "Все пользователи"; a rename in the environment window opens the edit dialog', async (ctx) => {
  const dialogs = [];
  const page = await openChat(ctx, 'owner', { handlers: fakeBridgeNative({ dialogs }) });
  await page.click('.room-element[data-element-id="14"]', { button: 'right' });
  await page.waitForSelector('.element-context-menu');
  await page.evaluate(() => [...document.querySelectorAll('.element-context-menu .context-menu-item')].find((e) => e.textContent === 'Настройки комнаты').click());
  await page.waitForSelector('.room-access-settings-name');
  assert.equal(await page.$eval('.room-access-settings-bridge-note', (e) => e.textContent), 'Для мостов отдельные ACL-правила не применяются: зайти может любой пользователь.');
  assert.deepEqual(await page.$$eval('.room-access-settings-section[data-section]', (els) => els.map((e) => e.dataset.section).filter((s) => s !== 'responsibles')), []);
  await page.click('.room-access-settings-actions .btn-confirm');
  await page.waitForFunction(() => !document.querySelector('.room-access-settings-window'), { timeout: 10_000 });
  assert.deepEqual(dialogs, []);

  await page.click('.btn-room-management');
  await page.waitForFunction(
    () => document.querySelector('.room-element[data-element-id="14"]')?.closest('.room-element-block')?.querySelector('.room-element-manage-meta')?.textContent.includes('Доступ: Все пользователи'),
    { timeout: 10_000 },
  );
  await page.click('.btn-env-settings');
  await page.waitForSelector('.environment-settings-window');
  await page.evaluate(() => [...document.querySelectorAll('.env-tab')].find((b) => b.textContent.includes('Редактирование')).click());
  // The tab's rows come with an update after the click, and it draws only those near its view;
  // the cases before this one may have added elements above the bridge in its folder. A member
  // scrolls to the row and clicks what is drawn.
  const region = '.environment-settings-window .environment-settings-scroll-region';
  await page.waitForSelector(`${region} [data-windowed-count]`, { timeout: 10_000 });
  await revealIn(page, region, '.environment-element[data-environment-element-id="14"] .btn-edit-small');
  await page.waitForSelector('.environment-element[data-environment-element-id="14"] .btn-edit-small', { timeout: 10_000 }).catch(async (error) => {
    // Where the tab's lists stood and what they drew, for a row that never came.
    const where = await page.evaluate(() => {
      const region = document.querySelector('.environment-settings-window .environment-settings-scroll-region');
      const box = region?.getBoundingClientRect();
      const lists = [...(region?.querySelectorAll('[data-windowed-count]') ?? [])].map((l) => {
        const r = l.getBoundingClientRect();
        return { count: l.dataset.windowedCount, top: Math.round(r.top), height: Math.round(r.height), drawn: [...l.querySelectorAll('.environment-element')].map((e) => e.dataset.environmentElementId) };
      });
      return { region: box && { top: Math.round(box.top), height: Math.round(box.height), scrollTop: region.scrollTop, scrollHeight: region.scrollHeight }, lists };
    });
    throw new Error(`${error.message}; the edit tab: ${JSON.stringify(where)}`);
  });
  await page.click('.environment-element[data-environment-element-id="14"] .btn-edit-small');
  await page.waitForSelector('.bridge-edit-dialog');
  assert.deepEqual(page.hostDialogs.filter((d) => d.command === 'prompt'), []);
  assert.equal(await page.$eval('#edit-bridge-name-input', (i) => i.value), 'Мост');
  // The dialog is in front of the environment window: its own field takes a click at its centre.
  const inFront = await page.$eval('#edit-bridge-name-input', (i) => {
    const r = i.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === i;
  });
  assert.equal(inFront, true);
  await page.click('.bridge-edit-dialog .bridge-modal-cancel');
  await page.waitForFunction(() => !document.querySelector('.bridge-edit-dialog'));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('bridge: the content area shrinking without a window resize reaches the docked window at the next positioning', async (ctx) => {
  const calls = [];
  const page = await openChat(ctx, 'member', {
    handlers: fakeBridgeNative({ calls, docks: true }),
    init: { fn: () => localStorage.setItem('corvane_external_bridge_browser_v1', JSON.stringify({ 14: 'chrome' })) },
  });
  await page.click('.room-element[data-element-id="14"]');
  await page.waitForSelector('.external-bridge-panel');
  const positions = () => calls.filter((c) => c.cmd === 'position_external_bridge_window');
  for (const end = Date.now() + 20_000; positions().length < 3 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  assert.ok(positions().length >= 3, `docked and positioned again: ${calls.map((c) => c.cmd).join(', ')}`);
  const before = positions().at(-1).args.viewportWidth;
  // A side panel of 200 CSS pixels opens beside the bridge: the window keeps its size.
  const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  await page.evaluate(() => (document.querySelector('.external-bridge-panel').style.marginRight = '200px'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // The dock surface follows the panel within a frame, before any positioning.
  const widths = () =>
    page.evaluate(() => ['.external-bridge-panel', '.external-bridge-dock-surface'].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().width)));
  const [panelWidth, surfaceWidth] = await widths();
  assert.equal(surfaceWidth, panelWidth);
  const seen = positions().length;
  for (const end = Date.now() + 2000; positions().length <= seen && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
  const next = positions()[seen];
  assert.ok(next, 'positioned again within one hard-dock pass');
  const dpr = await page.evaluate(() => window.devicePixelRatio);
  assert.equal(before - next.args.viewportWidth, Math.round(200 * dpr), `${before} -> ${next.args.viewportWidth}`);
  assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), size);

  // Detached, no loop runs; the side panel closes; the first "Приклеить" uses the new rectangle.
  await page.click('.external-bridge-detach');
  await page.waitForFunction(() => !document.querySelector('.external-bridge-detach') || document.querySelector('.external-bridge-detach').disabled);
  await new Promise((r) => setTimeout(r, 800));
  await page.evaluate(() => (document.querySelector('.external-bridge-panel').style.marginRight = '0px'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const detached = positions().length;
  await page.click('.external-bridge-attach');
  for (const end = Date.now() + 5000; positions().length <= detached && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
  assert.equal(positions()[detached]?.args.viewportWidth, before);
  await page.close();
});
