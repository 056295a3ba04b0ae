// The room tree against the dev-service: folders, blocked and full elements, presence, moves by a
// moderator, and the rules of a chat. Native questions are answered by the fake bridge and
// recorded; alerts are recorded in the page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clickSettled, test } from './harness.mjs';
import { control, hasText, openChat } from './chat.test.mjs';

/** A chat page whose native questions are answered from `answers` (else no) and recorded. */
async function openRecorded(ctx, username, answers = []) {
  const dialogs = [];
  const alerts = [];
  const page = await openChat(ctx, username, {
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

const title = (page) => page.$eval('.chat-title', (h) => h.textContent);
async function expand(page, folder) {
  await page.click(`.room-folder[data-folder-id="${folder}"] .room-folder-header`);
  await page.waitForSelector(`.room-folder[data-folder-id="${folder}"] .room-element`);
}
const waitTitle = (page, text) => page.waitForFunction((t) => document.querySelector('.chat-title')?.textContent === t, { timeout: 10_000 }, text);
const waitFor = async (check, what) => {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};

test('the tree: folders, blocked and inactive rows, limits and members; a blocked element keeps the current one', async (ctx) => {
  await control(ctx, '/__dev/chat/presence', { username: 'moderator', element_id: 5 });
  await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: 5 });
  const a = await openRecorded(ctx, 'novice');
  assert.equal(await title(a), 'Общий чат');
  // Only the start element's folder is open.
  assert.equal(await a.$('.room-element[data-element-id="5"]'), null);
  assert.equal(await a.$eval('.room-folder[data-folder-id="2"] .folder-icon', (e) => e.textContent), '▼');
  await expand(a, 3);
  const row = (id) => a.$eval(`.room-element[data-element-id="${id}"]`, (e) => ({ name: e.querySelector('.element-name').textContent, title: e.title, blocked: e.classList.contains('is-entry-blocked'), inactive: !!e.querySelector('.element-inactive') }));
  assert.deepEqual(await row(7), { name: '🚧 Штаб', title: 'Только для админов\nЛимит: 0 из ♾️', blocked: true, inactive: false });
  assert.equal((await row(6)).inactive, true);
  assert.equal((await row(9)).title, '');
  await a.waitForSelector('[data-members-of="5"] .element-member');
  assert.equal((await row(5)).title, 'Лимит: 2 из 2');
  const members = await a.$$eval('[data-members-of="5"] .element-member', (els) => els.map((e) => [e.textContent, e.title]));
  assert.deepEqual(members.map(([, t]) => t.replace(/^.*\(/, '(')), ['(Модератор)', '(Участник)']);
  // The own entry shows under the open element.
  await a.waitForSelector('[data-members-of="2"] .element-member');
  await a.click('.room-element[data-element-id="7"]');
  await waitFor(async () => a.dialogs.length === 1, 'the access dialog');
  assert.deepEqual(a.dialogs[0], { message: 'Только для админов', title: 'Доступ ограничен', kind: 'warning' });
  await a.click('.room-element[data-element-id="6"]');
  await waitFor(async () => (await a.alerts()).length === 1, 'the inactive alert');
  assert.deepEqual(await a.alerts(), ['Этот элемент ещё не активен']);
  assert.equal(await title(a), 'Общий чат');
  assert.deepEqual(a.problems, []);
  await a.close();
});

test('a full room: a novice is refused, the owner passes the limit after the question', async (ctx) => {
  await control(ctx, '/__dev/chat/presence', { username: 'moderator', element_id: 5 });
  await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: 5 });
  const novice = await openRecorded(ctx, 'novice');
  const owner = await openRecorded(ctx, 'owner', [true]);
  await expand(novice, 3);
  await novice.click('.room-element[data-element-id="5"]');
  await waitFor(async () => novice.dialogs.length === 1, 'the full-room dialog');
  assert.equal(novice.dialogs[0].title, 'Комната заполнена');
  assert.equal(novice.dialogs[0].message, 'В комнате достигнут лимит участников: 2 из 2.');
  assert.equal(await title(novice), 'Общий чат');
  // The refused check sent no leave: the novice is still in the chat they were in, for the others too.
  const noviceId = await novice.evaluate(() => localStorage.getItem('user_id'));
  await novice.waitForSelector(`[data-members-of="2"] .element-member[data-user-id="${noviceId}"]`, { timeout: 10_000 });
  await owner.waitForSelector(`[data-members-of="2"] .element-member[data-user-id="${noviceId}"]`, { timeout: 10_000 });
  await expand(owner, 3);
  await owner.click('.room-element[data-element-id="5"]');
  await waitTitle(owner, 'Тесная');
  assert.deepEqual(owner.dialogs, [{ message: 'Лимит комнаты достигнут: 2 из 2. Войти с обходом ограничения?', title: 'Лимит участников', kind: 'warning' }]);
  const ownerId = await owner.evaluate(() => localStorage.getItem('user_id'));
  await novice.waitForSelector(`[data-members-of="5"] .element-member[data-user-id="${ownerId}"]`, { timeout: 10_000 });
  await owner.close();
  await novice.close();
  await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: null });
});

test('a full start element: the start shows the refusal, no element and no history, and sends no join', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 2, is_start_page: false });
  await control(ctx, '/__dev/chat/element', { id: 3, is_start_page: true, max_users: 2 });
  await control(ctx, '/__dev/chat/presence', { username: 'moderator', element_id: 3 });
  await control(ctx, '/__dev/chat/presence', { username: 'member', element_id: 3 });
  try {
    const novice = await openRecorded(ctx, 'novice');
    await waitFor(async () => novice.dialogs.length === 1, 'the full-room dialog');
    assert.equal(novice.dialogs[0].title, 'Комната заполнена');
    await novice.waitForSelector('.no-element-selected', { timeout: 10_000 });
    assert.equal(await novice.$('.chat-messages'), null);
    const asked = await novice.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
    assert.ok(asked.includes('/api/elements/3/join-check'), asked.join(' '));
    assert.equal(asked.includes('/api/elements/3/join'), false);
    await novice.close();
  } finally {
    await control(ctx, '/__dev/chat/element', { id: 3, is_start_page: false, max_users: null });
    await control(ctx, '/__dev/chat/element', { id: 2, is_start_page: true });
    for (const username of ['moderator', 'member']) await control(ctx, '/__dev/chat/presence', { username, element_id: null });
  }
});

test('entering a voice room from a text chat: the own row is in the panel from its first frame, never in both rooms', async (ctx) => {
  for (const username of ['moderator', 'admin', 'novice']) await control(ctx, '/__dev/chat/presence', { username, element_id: 4 });
  const page = await openRecorded(ctx, 'member');
  const own = await page.evaluate(() => localStorage.getItem('user_id'));
  await page.click('.room-element[data-element-id="3"]');
  await waitTitle(page, 'Флудилка');
  // Every frame from the click until the listings after the join have come in.
  const frames = await page.evaluate(async (own) => {
    const seen = [];
    const at = (id) => !!document.querySelector(`[data-members-of="${id}"] .element-member[data-user-id="${own}"]`);
    const t0 = performance.now();
    document.querySelector('.room-element[data-element-id="4"]').click();
    while (performance.now() - t0 < 2000) {
      await new Promise((r) => requestAnimationFrame(r));
      seen.push({ panel: !!document.querySelector('.voice-member-list'), row: !!document.querySelector(`.voice-member-row[data-voice-user-id="${own}"]`), in3: at(3), in4: at(4) });
    }
    return seen;
  }, own);
  const drawn = frames.filter((f) => f.panel);
  assert.ok(drawn.length > 0, 'the panel was drawn');
  assert.deepEqual(drawn.filter((f) => !f.row), [], 'a frame of the panel without the own row');
  assert.deepEqual(frames.filter((f) => f.in3 && f.in4), [], 'a frame listing the member in both rooms');
  assert.deepEqual(frames.at(-1), { panel: true, row: true, in3: false, in4: true });
  assert.deepEqual(page.dialogs, []);
  await page.close();
  for (const username of ['moderator', 'admin', 'novice']) await control(ctx, '/__dev/chat/presence', { username, element_id: null });
});

test('entering a voice room while the text chat\'s leave is slow: the room shows at once, the join waits for the leave', async (ctx) => {
  const held = [];
  const posts = [];
  let holdLeave = false;
  const page = await openChat(ctx, 'member', {
    intercept: async (request) => {
      const path = new URL(request.url()).pathname;
      if (request.method() !== 'POST' || !path.startsWith('/api/elements/')) return false;
      posts.push(path);
      if (!(holdLeave && path === '/api/elements/3/leave')) return false;
      held.push(request);
      return true;
    },
  });
  const own = await page.evaluate(() => localStorage.getItem('user_id'));
  await page.click('.room-element[data-element-id="3"]');
  await waitTitle(page, 'Флудилка');
  await waitFor(async () => posts.includes('/api/elements/3/join'), 'the text chat joined');
  holdLeave = true;
  posts.length = 0;
  await page.click('.room-element[data-element-id="4"]');
  await page.waitForSelector(`.voice-member-row[data-voice-user-id="${own}"]`, { timeout: 10_000 });
  assert.equal(held.length, 1, 'the leave is still on its way');
  assert.deepEqual(posts, ['/api/elements/4/join-check', '/api/elements/3/leave']);
  await held[0].continue();
  await waitFor(async () => posts.includes('/api/elements/4/join'), 'the join after the leave');
  assert.deepEqual(posts, ['/api/elements/4/join-check', '/api/elements/3/leave', '/api/elements/4/join']);
  await page.waitForSelector(`[data-members-of="4"] .element-member[data-user-id="${own}"]`);
  assert.equal(await page.$(`[data-members-of="3"] .element-member[data-user-id="${own}"]`), null);
  assert.ok(await page.$(`.voice-member-row[data-voice-user-id="${own}"]`), 'the own row stays');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a member moved by a moderator follows on their page', async (ctx) => {
  const admin = await openRecorded(ctx, 'admin');
  const novice = await openRecorded(ctx, 'novice');
  await admin.click('.room-element[data-element-id="3"]');
  await waitTitle(admin, 'Флудилка');
  const noviceId = await novice.evaluate(() => localStorage.getItem('user_id'));
  const entry = `[data-members-of="2"] .element-member[data-user-id="${noviceId}"]`;
  await clickSettled(admin, entry, { button: 'right' });
  await admin.waitForSelector('.member-context-menu');
  const items = await admin.$$eval('.member-context-menu .context-menu-item', (els) => els.map((e) => [e.textContent, !e.disabled]));
  assert.deepEqual(items.find(([l]) => l === 'Переместить в текущую комнату'), ['Переместить в текущую комнату', true]);
  assert.deepEqual(items.find(([l]) => l === 'Сделать участником'), ['Сделать участником', true]);
  await admin.evaluate(() =>
    [...document.querySelectorAll('.member-context-menu .context-menu-item')].find((b) => b.textContent === 'Переместить в текущую комнату').click(),
  );
  await waitTitle(novice, 'Флудилка');
  assert.deepEqual([...admin.problems, ...novice.problems], []);
  await admin.close();
  await novice.close();
});

test('room rules: a member\'s blocked picture is refused, the owner\'s confirmed text reaches the member', async (ctx) => {
  const novice = await openRecorded(ctx, 'novice');
  const owner = await openRecorded(ctx, 'owner', [true]);
  for (const page of [novice, owner]) {
    await expand(page, 3);
    await page.click('.room-element[data-element-id="10"]');
    await waitTitle(page, 'Строгий чат');
  }
  const button = (page) => page.$eval('.btn-attach:not(.btn-attach-file)', (b) => ({ cls: b.classList.contains('room-tool-disabled'), disabled: b.disabled, title: b.title }));
  assert.deepEqual(await button(novice), { cls: true, disabled: true, title: 'Отключено правилами комнаты' });
  assert.deepEqual(await button(owner), {
    cls: true,
    disabled: false,
    title: 'Прикрепить картинку. Правила комнаты запрещают это действие, потребуется подтверждение.',
  });
  const stamp = `по-правилам-${Date.now()}`;
  await novice.click('.content-editor');
  await novice.keyboard.type(`${stamp}-новичок`);
  await novice.keyboard.press('Enter');
  await hasText(owner, '.message .message-text', `${stamp}-новичок`);
  await owner.click('.content-editor');
  await owner.keyboard.type(`${stamp}-владелец`);
  await owner.keyboard.press('Enter');
  await hasText(novice, '.message .message-text', `${stamp}-владелец`);
  assert.deepEqual(owner.dialogs, [{ message: 'Правила комнаты это запрещают. Уверен?\n\nОграничение: отправка текста.', title: 'Правила комнаты', kind: 'warning' }]);
  assert.deepEqual(await novice.alerts(), []);
  // A picture chosen past the disabled button is still stopped at the send.
  const dir = mkdtempSync(join(tmpdir(), 'rooms-'));
  const file = join(dir, 'кадр.png');
  writeFileSync(file, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'));
  try {
    await (await novice.$('input.image-input')).uploadFile(file);
    await hasText(novice, '.image-attachment', 'кадр.png');
    await novice.click('.btn-send');
    await waitFor(async () => (await novice.alerts()).length === 1, 'the rules alert');
    assert.deepEqual(await novice.alerts(), ['Отключено правилами комнаты: картинки.']);
    assert.notEqual(await novice.$('.image-attachment'), null);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual([...owner.problems, ...novice.problems], []);
  await owner.close();
  await novice.close();
});

test('the tree: a folder of 600 elements draws the rows near the view; the last is reached by scrolling, found by search and opened', async (ctx) => {
  const many = Array.from({ length: 600 }, (_, i) => ({ id: 71_000 + i, room_id: 3, name: `Ветка ${i + 1}`, element_type: 'text_chat', sort_order: i + 1, is_start_page: false }));
  const intercept = async (req) => {
    if (req.method() !== 'GET' || new URL(req.url()).pathname !== '/api/rooms/3/elements') return false;
    await req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(many) });
    return true;
  };
  const page = await openChat(ctx, 'owner', { intercept });
  await expand(page, 3);
  await page.waitForSelector('.room-folder[data-folder-id="3"] [data-windowed-count="600"] .room-element');
  assert.ok((await page.$$eval('.room-folder[data-folder-id="3"] .room-element', (r) => r.length)) < 80, 'only the rows near the view are drawn');
  const inView = (id) =>
    page.waitForFunction((id) => {
      const name = document.querySelector(`.room-element[data-element-id="${id}"] .element-name`);
      const box = document.querySelector('.room-tree').getBoundingClientRect();
      const r = name?.getBoundingClientRect();
      return !!r && r.top >= box.top && r.bottom <= box.bottom && document.elementFromPoint(r.left + 3, r.top + r.height / 2)?.closest('.room-element')?.dataset.elementId === String(id);
    }, { timeout: 10_000 }, id);
  // Scrolled down in steps, as a wheel would, to the end of the tree.
  await page.$eval('.room-tree', async (tree) => {
    while (tree.scrollTop + tree.clientHeight < tree.scrollHeight - 1) {
      tree.scrollTop += 2000;
      await new Promise((f) => requestAnimationFrame(f));
    }
  });
  await inView(71_599);
  // From the top, the page's search finds it, the tree draws it where it was found, selected.
  await page.$eval('.room-tree', (tree) => (tree.scrollTop = 0));
  await page.waitForFunction(() => !document.querySelector('.room-element[data-element-id="71599"]'));
  assert.equal(await page.evaluate(() => window.find('Ветка 600')), true);
  await inView(71_599);
  await page.waitForFunction(() => getSelection().anchorNode?.parentElement?.closest('.room-element')?.dataset.elementId === '71599', { timeout: 10_000 });
  await page.click('.room-element[data-element-id="71599"]');
  await waitTitle(page, 'Ветка 600');
  await page.close();
});
