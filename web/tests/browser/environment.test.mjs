// The owner's environment settings window against the dev-service: a move by position code and
// the saved order, a cancelled rename, the start-page box answered 422.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';
import { revealIn } from './reveal.mjs';

async function openOwner(ctx, prompts = []) {
  const dialogs = [];
  const asked = [];
  const page = await openChat(ctx, 'owner', {
    handlers: {
      'plugin:dialog|confirm': (args) => {
        dialogs.push(args);
        return false;
      },
      'plugin:dialog|prompt': ({ message, value }) => {
        asked.push([message, value]);
        return prompts.shift() ?? null;
      },
    },
  });
  return Object.assign(page, { dialogs, prompts: asked });
}

const api = async (ctx, token, method, path, body) => {
  const res = await fetch(ctx.serviceUrl + path, { method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
  return res.status === 204 ? null : res.json();
};

test('environment: a position-code move saved in one request reaches the tree after rooms_updated; a cancelled rename sends nothing; 422 on the start page', async (ctx) => {
  const { token } = await control(ctx, '/__dev/tokens', { username: 'owner' });
  // A folder of this case's own with two elements, so the shared tree stays as other cases expect it.
  const folder = await api(ctx, token, 'POST', '/api/rooms', { name: `Архив ${Date.now() % 10000}`, is_folder: true });
  const make = (name) => api(ctx, token, 'POST', `/api/rooms/${folder.id}/elements`, { name, element_type: 'text_chat', access_roles: ['member'], access_user_ids: [] });
  const first = await make('Первый');
  const second = await make('Второй');
  const page = await openOwner(ctx, [null]);
  await page.setViewport({ width: 1400, height: 900 });
  try {
    await page.click('.btn-room-management');
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
    const rect = await page.$eval('.environment-settings-window', (w) => [w.style.width, w.style.height]);
    assert.deepEqual(rect, ['980px', '720px']);
    // Every folder starts collapsed.
    assert.equal(await page.$('.environment-element'), null);
    const header = `.environment-folder-header[data-environment-folder-id="${folder.id}"]`;
    await page.click(`${header} .environment-folder-toggle`);
    await page.waitForSelector(`.environment-element[data-environment-element-id="${first.id}"]`);
    assert.equal(await page.$eval(`${header} .environment-folder-drag-handle`, (h) => h.title), 'Сначала сверните все папки');
    await hasText(page, '.environment-dnd-note', 'сначала сверните все папки');
    const code = await page.$eval(`.environment-element[data-environment-element-id="${first.id}"] .order-input-ip`, (i) => i.value);
    const folderOrder = code.split('.')[0];
    assert.equal(code, `${folderOrder}.01`);
    // "Первый" goes behind "Второй" by its code.
    const ip = `.environment-element[data-environment-element-id="${first.id}"] .order-input-ip`;
    await page.$eval(ip, (i) => i.select());
    await page.type(ip, `${folderOrder}.99`);
    await page.keyboard.press('Enter');
    await page.waitForFunction((id, c) => document.querySelector(`.environment-element[data-environment-element-id="${id}"] .order-input-ip`)?.value === c, {}, first.id, `${folderOrder}.02`);
    assert.equal(await page.$eval(`.environment-element[data-environment-element-id="${second.id}"] .order-input-ip`, (i) => i.value), `${folderOrder}.01`);
    await page.click('.environment-save-order');
    await page.waitForFunction(() => !document.querySelector('.environment-settings-window'), { timeout: 10_000 });
    const stored = await api(ctx, token, 'GET', `/api/rooms/${folder.id}/elements`);
    assert.deepEqual(stored.map((e) => e.id), [second.id, first.id]);
    // The tree follows the service's rooms_updated.
    await page.click(`.room-folder[data-folder-id="${folder.id}"] .room-folder-header`);
    await page.waitForFunction(
      (fid, ids) => [...document.querySelectorAll(`.room-folder[data-folder-id="${fid}"] .room-element`)].map((e) => Number(e.dataset.elementId)).join() === ids.join(),
      { timeout: 10_000 },
      folder.id,
      [second.id, first.id],
    );

    // The edit tab: a cancelled rename, then the start-page box answered 422.
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
    await page.evaluate(() => [...document.querySelectorAll('.env-tab')].find((b) => b.textContent.includes('Редактирование')).click());
    // The tab's rows come with an update after the click, and it draws only those near its view:
    // a member scrolls to the row and clicks what is drawn.
    const region = '.environment-settings-window .environment-settings-scroll-region';
    await page.waitForSelector(`${region} [data-windowed-count]`, { timeout: 10_000 });
    await revealIn(page, region, `.environment-element[data-environment-element-id="${first.id}"] .btn-edit-small`);
    await page.waitForSelector(`.environment-element[data-environment-element-id="${first.id}"] .btn-edit-small`, { timeout: 10_000 });
    await page.click(`.environment-element[data-environment-element-id="${first.id}"] .btn-edit-small`);
    assert.deepEqual(page.prompts, [['Новое название элемента:', 'Первый']]);
    assert.equal((await api(ctx, token, 'GET', `/api/rooms/${folder.id}/elements`)).find((e) => e.id === first.id).name, 'Первый');
    await control(ctx, '/__dev/faults', { method: 'PUT', path: `/api/elements/${first.id}`, status: 422 });
    await page.click(`.environment-element[data-environment-element-id="${first.id}"] .start-page-toggle input`);
    for (let i = 0; i < 100 && page.dialogs.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(page.dialogs, [
      { message: 'Сервер вернул 422. Обычно это значит, что запущена старая версия сервера. Перезапустите сервер с актуальным кодом и повторите.', kind: 'error' },
    ]);
    assert.equal(await page.$eval(`.environment-element[data-environment-element-id="${first.id}"] .start-page-toggle input`, (i) => i.checked), false);
    assert.deepEqual(page.problems.filter((p) => !p.includes('422')), []);
  } finally {
    await control(ctx, '/__dev/faults', { method: 'PUT', path: `/api/elements/${first.id}`, clear: true });
    for (const e of [first, second]) await api(ctx, token, 'DELETE', `/api/rooms/${folder.id}/elements/${e.id}`);
    await api(ctx, token, 'DELETE', `/api/rooms/${folder.id}`);
    await page.close();
  }
});

test('environment: with a folder expanded every folder handle is locked and starts no drag; collapsed, a handle drags; the window moves by its header on the main button only and stays open on Escape', async (ctx) => {
  const page = await openOwner(ctx);
  await page.setViewport({ width: 1400, height: 900 });
  try {
    await page.click('.btn-room-management');
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
    const headers = () => page.$$eval('.environment-folder-header[data-environment-folder-id]', (hs) => hs.map((h) => Number(h.dataset.environmentFolderId)));
    const order = await headers();
    assert.ok(order.length >= 2, 'the seed has two folders at least');
    const handles = () =>
      page.$$eval('.environment-folder-drag-handle', (hs) => hs.map((h) => [h.classList.contains('is-disabled'), h.getAttribute('aria-disabled'), h.title, h.getAttribute('aria-label')]));
    const names = await page.$$eval('.environment-folder-header .folder-name', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(await handles(), names.map((n) => [false, 'false', 'Перетащить папку', `Перетащить папку ${n}`]));

    const toggle = `.environment-folder-header[data-environment-folder-id="${order[0]}"] .environment-folder-toggle`;
    await page.click(toggle);
    assert.deepEqual(await page.$eval(toggle, (t) => [t.textContent, t.title, t.getAttribute('aria-label')]), ['▼', 'Свернуть папку', `Свернуть папку ${names[0]}`]);
    assert.deepEqual(await handles(), names.map(() => [true, 'true', 'Сначала сверните все папки', 'Сначала сверните все папки']));

    // The main button pressed on a locked handle and moved above the first folder starts nothing.
    const dragFolder = async (index, finish = true) => {
      const box = await (await page.$(`.environment-folder-header[data-environment-folder-id="${order[index]}"] .environment-folder-drag-handle`)).boundingBox();
      const first = await (await page.$(`.environment-folder-header[data-environment-folder-id="${order[0]}"]`)).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, first.y + 2, { steps: 6 });
      const seen = await page.evaluate(() => ({
        dragging: document.body.classList.contains('environment-dragging'),
        marks: document.querySelectorAll('.environment-folder-drop-before, .environment-folder-drop-after').length,
      }));
      if (finish) await page.mouse.up();
      return seen;
    };
    const last = order.length - 1;
    assert.deepEqual(await dragFolder(last), { dragging: false, marks: 0 });
    assert.deepEqual(await headers(), order);

    // Collapsed again, the same gesture drags the folder before the first one.
    await page.click(toggle);
    assert.equal(await page.$('.environment-element'), null);
    assert.deepEqual(await dragFolder(last, false), { dragging: true, marks: 1 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains('environment-dragging')), false);
    assert.deepEqual(await headers(), [order[last], ...order.slice(0, last)]);

    // The header moves the window on the main button only; Escape leaves it open.
    const rect = () => page.$eval('.environment-settings-window', (w) => ['left', 'top', 'width', 'height'].map((k) => parseFloat(w.style[k])));
    const start = await rect();
    const title = await (await page.$('.environment-settings-title')).boundingBox();
    for (const button of ['right', 'left']) {
      await page.mouse.move(title.x + 10, title.y + 5);
      await page.mouse.down({ button });
      await page.mouse.move(title.x + 110, title.y - 35, { steps: 4 });
      await page.mouse.up({ button });
      if (button === 'right') assert.deepEqual(await rect(), start);
    }
    assert.deepEqual(await rect(), [start[0] + 100, start[1] - 40, start[2], start[3]]);
    await page.keyboard.press('Escape');
    assert.ok(await page.$('.environment-settings-window'), 'Escape leaves the environment window open');
    // Nothing was saved: "Отмена" drops the working copy.
    await page.click('.environment-settings-actions .btn-cancel');
    await page.waitForFunction(() => !document.querySelector('.environment-settings-window'));
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('environment: a folder of 600 elements draws the rows near the view; the last is reached by scrolling and by search; a drag far down the folder moves the element it picked, also one carried there by the wheel', async (ctx) => {
  const many = Array.from({ length: 600 }, (_, i) => ({ id: 70_000 + i, room_id: 3, name: `Поток ${i + 1}`, element_type: 'text_chat', sort_order: i + 1, is_start_page: false }));
  const intercept = async (req) => {
    if (req.method() !== 'GET' || new URL(req.url()).pathname !== '/api/rooms/3/elements') return false;
    await req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(many) });
    return true;
  };
  const page = await openChat(ctx, 'owner', { intercept });
  await page.setViewport({ width: 1400, height: 900 });
  try {
    await page.click('.btn-room-management');
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
    await page.click('.environment-folder-header[data-environment-folder-id="3"] .environment-folder-toggle');
    await page.waitForSelector('.environment-elements [data-windowed-count="600"] .environment-element');
    assert.ok((await page.$$eval('.environment-element', (r) => r.length)) < 80, 'only the rows near the view are drawn');
    const region = '.environment-settings-scroll-region';
    const inView = (id) =>
      page.waitForFunction((region, id) => {
        const row = document.querySelector(`.environment-element[data-environment-element-id="${id}"] .element-name`);
        const box = document.querySelector(region).getBoundingClientRect();
        const r = row?.getBoundingClientRect();
        return !!r && r.top >= box.top && r.bottom <= box.bottom && document.elementFromPoint(r.left + 3, r.top + r.height / 2)?.closest('.environment-element')?.dataset.environmentElementId === String(id);
      }, { timeout: 10_000 }, region, id);

    // Scrolled down the folder until its last element is drawn, then to it (more folders follow).
    await page.$eval(region, async (r) => {
      while (!document.querySelector('.environment-element[data-environment-element-id="70599"]') && r.scrollTop + r.clientHeight < r.scrollHeight - 1) {
        r.scrollTop += 2000;
        await new Promise((f) => requestAnimationFrame(f));
      }
      document.querySelector('.environment-element[data-environment-element-id="70599"]').scrollIntoView({ block: 'center' });
    });
    await inView(70_599);
    await page.$eval(region, (r) => (r.scrollTop = 0));
    await page.waitForFunction(() => !document.querySelector('.environment-element[data-environment-element-id="70599"]'));
    assert.equal(await page.evaluate(() => window.find('Поток 600')), true);
    await inView(70_599);

    // Halfway down: "Поток 301" dragged onto the lower half of "Поток 304" goes after it.
    await page.$eval(region, (r) => (r.scrollTop = 0));
    await page.$eval('.environment-folder-header[data-environment-folder-id="3"]', (h) => {
      const region = h.closest('.environment-settings-scroll-region');
      region.scrollTop = h.parentElement.querySelector('[data-windowed-count]').offsetTop + 300 * 39 - 60;
    });
    await inView(70_303);
    await inView(70_300);
    const handle = await (await page.$('.environment-element[data-environment-element-id="70300"] .environment-element-drag-handle')).boundingBox();
    const target = await (await page.$('.environment-element[data-environment-element-id="70303"]')).boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, target.y + target.height * 0.75, { steps: 6 });
    assert.equal(await page.$eval('.environment-element[data-environment-element-id="70303"]', (e) => e.classList.contains('environment-element-drop-after')), true);
    await page.mouse.up();
    const names = await page.$$eval('.environment-element .element-name', (ns) => ns.map((n) => n.textContent));
    const at = names.indexOf('Поток 300');
    assert.deepEqual(names.slice(at, at + 5), ['Поток 300', 'Поток 302', 'Поток 303', 'Поток 304', 'Поток 301']);

    // A drag that reaches its place by the wheel: "Поток 2" picked at the folder's top, the folder
    // scrolled with the button held until "Поток 590", not drawn when the drag began, is under the
    // pointer, and dropped onto its upper half: it goes before it.
    await page.$eval(region, (r) => (r.scrollTop = 0));
    await inView(70_001);
    assert.equal(await page.$('.environment-element[data-environment-element-id="70589"]'), null, 'the far row is not drawn before the drag');
    const picked = await (await page.$('.environment-element[data-environment-element-id="70001"] .environment-element-drag-handle')).boundingBox();
    const x = picked.x + picked.width / 2;
    await page.mouse.move(x, picked.y + picked.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, picked.y + picked.height / 2 + 20, { steps: 2 });
    const box = await (await page.$(region)).boundingBox();
    await page.mouse.move(x, box.y + box.height / 2);
    for (let i = 0; i < 200 && !(await page.$('.environment-element[data-environment-element-id="70589"]')); i++) {
      await page.mouse.wheel({ deltaY: 600 });
      await page.evaluate(() => new Promise((f) => requestAnimationFrame(f)));
    }
    await page.$eval('.environment-element[data-environment-element-id="70589"]', (e) => e.scrollIntoView({ block: 'center' }));
    await inView(70_589);
    const far = await (await page.$('.environment-element[data-environment-element-id="70589"]')).boundingBox();
    await page.mouse.move(x, far.y + far.height * 0.25, { steps: 4 });
    await page.waitForFunction(() => document.querySelector('.environment-element[data-environment-element-id="70589"]')?.classList.contains('environment-element-drop-before'));
    assert.equal(await page.$$eval('[class*="environment-element-drop-"]', (marks) => marks.length), 1, 'one row is marked');
    await page.mouse.up();
    const after = await page.$$eval('.environment-element .element-name', (ns) => ns.map((n) => n.textContent));
    const farAt = after.indexOf('Поток 590');
    assert.deepEqual(after.slice(farAt - 2, farAt + 2), ['Поток 589', 'Поток 2', 'Поток 590', 'Поток 591']);
    await page.$eval(region, (r) => (r.scrollTop = 0));
    await inView(70_000);
    const top = await page.$$eval('.environment-element .element-name', (ns) => ns.slice(0, 3).map((n) => n.textContent));
    assert.deepEqual(top, ['Поток 1', 'Поток 3', 'Поток 4']);
    await page.click('.environment-settings-actions .btn-cancel');
    await page.waitForFunction(() => !document.querySelector('.environment-settings-window'));
  } finally {
    await page.close();
  }
});
