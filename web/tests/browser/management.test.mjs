// Managing the room tree against the dev-service: creating an element with its access, the
// access window in edit mode with the rules, a drag onto another folder and deleting.
import assert from 'node:assert/strict';
import { clickSettled, test } from './harness.mjs';
import { followNewest, hasText, markElementRead, openChat } from './chat.test.mjs';

async function openOwner(ctx, answers = []) {
  const dialogs = [];
  const alerts = [];
  const page = await openChat(ctx, 'owner', {
    handlers: {
      'plugin:dialog|confirm': (args) => {
        dialogs.push(args);
        return answers.shift() ?? false;
      },
      // A plain message (no title, no kind) is a simple refusal.
      'plugin:dialog|message': (args) => void (args.title || args.kind ? dialogs : alerts).push(args),
    },
  });
  return Object.assign(page, { dialogs, alerts: async () => alerts.map((a) => a.message) });
}

const waitFor = async (check, what) => {
  for (let i = 0; i < 150; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};
const clickText = (page, selector, text) =>
  page.evaluate(
    (s, t) => {
      const el = [...document.querySelectorAll(s)].find((e) => e.textContent.trim().includes(t));
      if (!el) throw new Error(`no ${s} with ${t}`);
      el.click();
    },
    selector,
    text,
  );

test('management: an element made with access (the name survives "Применить"), saved with rules, dragged to another folder, deleted', async (ctx) => {
  const page = await openOwner(ctx, [true]);
  await page.click('.btn-room-management');
  await hasText(page, '.btn-room-management', '❌ Режим управления');
  await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.waitForSelector('.add-element-window');
  const name = `Склад ${Date.now() % 100000}`;
  await page.type('#new-element-name', name);
  await page.click('.add-element-create');
  await waitFor(async () => (await page.alerts()).length === 1, 'the access alert');
  assert.match((await page.alerts())[0], /^Для обычной комнаты сначала настройте доступ/);

  await page.click('.add-element-acl-open');
  await page.waitForSelector('.room-access-settings-window');
  assert.equal(await page.$eval('.room-access-settings-window h3', (h) => h.textContent), 'Настройка прав доступа');
  await page.click('.room-access-settings-section[data-section="roles"] .room-access-settings-section-toggle');
  await clickText(page, '.role-list label', 'Участники');
  await hasText(page, '.room-access-settings-section[data-section="roles"] .room-access-settings-section-summary', '1 роль');
  await page.$eval('.room-participant-limit-input', (i) => (i.value = ''));
  await page.type('.room-participant-limit-input', '1');
  await page.click('.room-access-settings-actions .btn-confirm');
  await hasText(page, '.room-access-settings-error', 'Лимит участников должен быть ♾️ или числом от 2 до 999.');
  await page.$eval('.room-participant-limit-input', (i) => (i.value = ''));
  await page.type('.room-participant-limit-input', '12');
  await page.click('.room-access-settings-actions .btn-confirm');
  await page.waitForFunction(() => !document.querySelector('.room-access-settings-window'));
  // Opened again, every section starts collapsed, the summary keeps the choice.
  await page.click('.add-element-acl-open');
  await page.waitForSelector('.room-access-settings-window');
  assert.deepEqual(
    await page.$$eval('.room-access-settings-section-toggle', (ts) => ts.map((t) => [t.getAttribute('aria-expanded'), t.querySelector('.room-access-settings-section-chevron').textContent])),
    [['false', '▸'], ['false', '▸'], ['false', '▸']],
  );
  await hasText(page, '.room-access-settings-section[data-section="roles"] .room-access-settings-section-summary', '1 роль');
  await page.click('.room-access-settings-actions .btn-confirm');
  await page.waitForFunction(() => !document.querySelector('.room-access-settings-window'));
  assert.equal(await page.$eval('#new-element-name', (i) => i.value), name);
  await hasText(page, '.add-element-acl-summary-item', 'Роли: Участники');
  await page.click('.add-element-create');
  await page.waitForFunction((n) => document.querySelector('.chat-title')?.textContent === n, { timeout: 10_000 }, name);
  assert.equal(await page.$('.add-element-window'), null);
  const id = await page.evaluate((n) => [...document.querySelectorAll('.room-element')].find((e) => e.textContent.includes(n))?.dataset.elementId, name);
  assert.ok(id);
  const stored = await (await fetch(`${ctx.serviceUrl}/api/elements/${id}/settings`, { headers: { Authorization: `Bearer ${await page.evaluate(() => localStorage.getItem('token'))}` } })).json();
  assert.deepEqual([stored.element.max_users, stored.access_roles], [12, ['member']]);

  // Edit mode: the settings arrive, a rule changes, the save reaches the service.
  await clickSettled(page, `.room-element[data-element-id="${id}"]`, { button: 'right' });
  await page.waitForSelector('.element-context-menu');
  await clickText(page, '.element-context-menu .context-menu-item', 'Настройки комнаты');
  await page.waitForSelector('.room-access-settings-name');
  assert.equal(await page.$eval('.room-access-settings-name', (i) => i.value), name);
  await clickText(page, '.room-rules-header', 'Отправка текстовых сообщений');
  await clickText(page, '.room-rules-role', 'Новички');
  await page.click('.room-access-settings-actions .btn-confirm');
  await page.waitForFunction(() => !document.querySelector('.room-access-settings-window'), { timeout: 10_000 });
  const token = await page.evaluate(() => localStorage.getItem('token'));
  const saved = await (await fetch(`${ctx.serviceUrl}/api/elements/${id}/settings`, { headers: { Authorization: `Bearer ${token}` } })).json();
  assert.equal(saved.room_rules?.schema, 1);
  assert.ok(Array.isArray(saved.room_rules.text_send_roles));

  // Text naming the element, dragged in from elsewhere, moves nothing; the owner's drag of the row
  // onto another folder's header moves it, in one request.
  const moves = [];
  page.on('request', (r) => r.method() === 'PUT' && r.url().includes(`/elements/${id}/move`) && moves.push(new URL(r.url()).pathname));
  page.writes = [];
  page.on('request', (r) => r.method() !== 'GET' && r.method() !== 'OPTIONS' && page.writes.push(`${r.method()} ${new URL(r.url()).pathname}`));
  await page.evaluate((elementId) => {
    const header = document.querySelector('.room-folder[data-folder-id="1"] .room-folder-header');
    const dt = new DataTransfer();
    dt.setData('text/plain', elementId);
    header.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
    header.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, id);
  await page.evaluate((elementId) => {
    const row = document.querySelector(`.room-element[data-element-id="${elementId}"]`);
    const header = document.querySelector('.room-folder[data-folder-id="3"] .room-folder-header');
    const dt = new DataTransfer();
    row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
    header.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
    header.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, id);
  await waitFor(async () => {
    const res = await fetch(`${ctx.serviceUrl}/api/rooms/3/elements`, { headers: { Authorization: `Bearer ${token}` } });
    return (await res.json()).some((e) => String(e.id) === id);
  }, 'the move');
  // The engine reports a request to this client on its own path: on a loaded machine the report
  // can come after the service has answered it.
  await waitFor(async () => moves.length > 0, 'the move request reported').catch((e) => {
    throw new Error(`${e.message}; every write of the page: ${JSON.stringify(page.writes ?? [])}`);
  });
  assert.deepEqual(moves, [`/api/rooms/3/elements/${id}/move`], `the element's moves; every write of the page: ${JSON.stringify(page.writes ?? [])}`);

  // Deleted through the (answered) confirmation.
  // The reload after "rooms_updated" opens the current element's new folder by itself; open it
  // here only while it shows collapsed, and look again (a click could close what the reload opened).
  const remove = `.room-element[data-element-id="${id}"] ~ .btn-delete-element`;
  await waitFor(async () => {
    if (await page.$(remove)) return true;
    const arrow = await page.$eval('.room-folder[data-folder-id="3"] .folder-icon', (e) => e.textContent).catch(() => '');
    if (arrow === '▶') await page.click('.room-folder[data-folder-id="3"] .room-folder-header').catch(() => {});
    await new Promise((r) => setTimeout(r, 400));
    return !!(await page.$(remove));
  }, 'the moved row in folder 3');
  await clickSettled(page, remove);
  await page.waitForFunction((i) => !document.querySelector(`.room-element[data-element-id="${i}"]`), { timeout: 10_000 }, id);
  assert.equal(page.dialogs.at(-1).title, 'Подтверждение удаления');
  assert.match(page.dialogs.at(-1).message, new RegExp(`"${name}"`));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('management: the add-element window\'s voice transport starts at P2P, and again after another type was chosen', async (ctx) => {
  const page = await openOwner(ctx);
  await page.click('.btn-room-management');
  await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.waitForSelector('.add-element-window');
  const chosen = () => page.$$eval('.add-element-voice-transport-toggle button.active', (b) => b.map((x) => x.textContent));
  const hint = () => page.$eval('.add-element-type-hint', (e) => e.textContent.trim());
  await clickText(page, '.element-type-btn', 'Голосовая связь');
  await page.waitForSelector('.add-element-voice-transport-toggle[aria-label="Тип голосовой связи"]');
  assert.deepEqual(await chosen(), ['P2P']);
  assert.equal(await hint(), 'Обычная голосовая комната через P2P-соединения участников.');
  await clickText(page, '.add-element-voice-transport-toggle button', 'Сервер');
  assert.deepEqual(await chosen(), ['Сервер']);
  assert.equal(await hint(), 'Обычная голосовая комната через серверный голосовой транспорт.');
  await clickText(page, '.element-type-btn', 'Текстовый чат');
  assert.equal(await page.$('.add-element-voice-transport-toggle'), null);
  await clickText(page, '.element-type-btn', 'Голосовая связь');
  assert.deepEqual(await chosen(), ['P2P']);
  await page.close();
});

test('management: a member sees the mode without the owner tools; the owner\'s folder box opens focused', async (ctx) => {
  const member = await openChat(ctx, 'member');
  await member.click('.btn-room-management');
  assert.deepEqual(
    await member.$$eval('.room-management-actions button', (bs) => bs.map((b) => [b.className.includes('is-disabled'), b.disabled, b.title])),
    [
      [true, true, 'Папками управляет только владелец'],
      [true, true, 'Настройками среды управляет только владелец'],
    ],
  );
  assert.equal(await member.$eval('.room-folder[data-folder-id="2"] .btn-add-element', (b) => [b.disabled, b.title].join('|')), 'true|Создавать элементы здесь могут модераторы и выше');
  assert.deepEqual(member.problems, []);
  await member.close();

  // The box closes on a scroll outside it: the list must be done with its own first scrolls
  // (a jump to unread messages earlier cases left in the start element).
  await markElementRead(ctx, 'owner', 2);
  const owner = await openChat(ctx, 'owner');
  await followNewest(owner);
  await owner.click('.btn-room-management');
  await owner.click('.btn-create-room');
  await owner.waitForSelector('.folder-create-popover .folder-create-popover-input');
  await owner.keyboard.type('Оффтоп');
  assert.deepEqual(
    await owner.evaluate(() => ({
      typed: document.querySelector('.folder-create-popover-input').value,
      focused: document.activeElement?.classList.contains('folder-create-popover-input'),
      label: document.querySelector('.folder-create-popover-label').textContent,
      confirm: document.querySelector('.folder-create-popover-confirm').disabled,
    })),
    { typed: 'Оффтоп', focused: true, label: 'Название', confirm: false },
  );
  await owner.evaluate(() => {
    const box = document.querySelector('.folder-create-popover-input');
    box.value = '   ';
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await owner.waitForFunction(() => document.querySelector('.folder-create-popover-confirm').disabled);
  // A click inside stays inside; the close button closes.
  await owner.click('.folder-create-popover-header');
  assert.ok(await owner.$('.folder-create-popover'));
  await owner.click('.folder-create-popover-close');
  await owner.waitForFunction(() => !document.querySelector('.folder-create-popover'), { timeout: 5000 });
  await owner.close();
});

test('management windows move by the header and grow by the corner on the main button only, and stay inside a smaller window', async (ctx) => {
  const page = await openOwner(ctx);
  await page.setViewport({ width: 1400, height: 900 });
  await page.click('.btn-room-management');
  await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
  await page.waitForSelector('.add-element-window');
  const rect = () => page.$eval('.add-element-window', (w) => ['left', 'top', 'width', 'height'].map((k) => parseFloat(w.style[k])));
  const drag = async (selector, button, dx, dy) => {
    const box = await (await page.$(selector)).boundingBox();
    const x = Math.round(box.x + 8);
    const y = Math.round(box.y + box.height - 6);
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    await page.mouse.move(x + dx, y + dy, { steps: 4 });
    await page.mouse.up({ button });
  };
  const start = await rect();
  await drag('.add-element-title', 'right', -120, 60);
  await drag('.add-element-resize-handle', 'middle', 80, 40);
  assert.deepEqual(await rect(), start);
  await drag('.add-element-title', 'left', -120, -40);
  await page.waitForFunction((x) => parseFloat(document.querySelector('.add-element-window').style.left) === x, { timeout: 5000 }, start[0] - 120);
  assert.deepEqual((await rect()).slice(1), [start[1] - 40, start[2], start[3]]);
  await drag('.add-element-resize-handle', 'left', 40, 30);
  await page.waitForFunction((w) => parseFloat(document.querySelector('.add-element-window').style.width) === w, { timeout: 5000 }, start[2] + 40);
  // A smaller browser window takes the window back inside, 12 px from its edges.
  await page.setViewport({ width: 700, height: 600 });
  await page.waitForFunction(() => {
    const r = document.querySelector('.add-element-window').getBoundingClientRect();
    return r.left >= 12 && r.top >= 12 && r.right <= 700 - 12 && r.bottom <= 600 - 12;
  }, { timeout: 5000 });
  // The window sits on its layer, the access window over it.
  assert.equal(await page.$eval('.add-element-window', (w) => getComputedStyle(w).zIndex), '78');
  await page.click('.add-element-acl-open');
  await page.waitForSelector('.room-access-settings-overlay');
  assert.equal(await page.$eval('.room-access-settings-overlay', (w) => getComputedStyle(w).zIndex), '2600');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.room-access-settings-overlay'), { timeout: 5000 });
  assert.ok(await page.$('.add-element-window'), 'Escape leaves the add element window open');
  assert.deepEqual(page.problems, []);
  await page.close();
});
