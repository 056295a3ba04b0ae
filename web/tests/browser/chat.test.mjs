// The chat page against the dev-service: members in separate browser contexts exchange messages,
// replies, pictures, older history, reconnects and typing notices. The shell's own cases sign
// "member" in and out and watch its presence, so these use the other members.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

export async function control(ctx, path, body = {}) {
  const res = await fetch(ctx.serviceUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, `${path}: ${res.status}`);
  return res.json();
}

/** A signed-in member's chat page, connected, with the start element's history shown. */
export async function openChat(ctx, username, options = {}) {
  const { token } = await control(ctx, '/__dev/tokens', { username });
  const page = await ctx.newPage(options);
  // A script of the case that runs before the page's own (stored state of an earlier visit).
  if (options.init) await page.evaluateOnNewDocument(options.init.fn, ...(options.init.args ?? []));
  await page.evaluateOnNewDocument(
    (origin, token, username) => {
      // Frames of messages (players, error pages) get this script too; only the page signs in.
      if (window.top !== window) return;
      if (!localStorage.getItem('token')) {
        localStorage.setItem('token', token);
        localStorage.setItem('username', username);
        localStorage.setItem('server_base_url', origin);
        localStorage.setItem('server_profile', 'custom');
      }
    },
    ctx.serviceUrl,
    token,
    username,
  );
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  // Generous: on a loaded machine the page's first health check and history answer come late.
  await page.waitForSelector('.server-status-indicator.online', { timeout: 30_000 });
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 30_000 });
  return page;
}

/**
 * Scrolls the list to its newest message, where it then stays as messages arrive: the list draws
 * only what is in and near view, so a member reading further up does not get the newest drawn.
 */
export async function followNewest(page) {
  // Items drawn near the bottom are measured as they come and can move it again: scroll until it stays.
  await page.waitForFunction(
    () => {
      const l = document.querySelector('.chat-messages');
      if (l.scrollHeight - l.scrollTop - l.clientHeight <= 48) return true;
      l.scrollTop = l.scrollHeight;
      l.dispatchEvent(new Event('scroll'));
      return false;
    },
    { polling: 100, timeout: 30_000 },
  );
}

/**
 * Everything said in the element so far counts as read by the member: the element then opens at
 * its newest message instead of jumping to a first unread one that an earlier case left.
 */
export async function markElementRead(ctx, username, elementId) {
  const { token } = await control(ctx, '/__dev/tokens', { username });
  const auth = { Authorization: `Bearer ${token}` };
  const history = await fetch(`${ctx.serviceUrl}/api/chat/history/runtime?element_id=${elementId}&limit=1`, { headers: auth });
  const newest = (await history.json()).newest_message_id;
  if (!newest) return;
  const r = await fetch(`${ctx.serviceUrl}/api/chat/history/mark-read`, {
    method: 'POST',
    headers: { ...auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ element_id: elementId, up_to_message_id: newest }),
  });
  assert.ok(r.ok, `mark-read: ${r.status}`);
}

export async function type(page, text) {
  await page.click('.content-editor');
  await page.keyboard.type(text);
}

async function send(page, text) {
  await type(page, text);
  await page.keyboard.press('Enter');
}

export const hasText = (page, selector, text, timeout = 10_000) =>
  page.waitForFunction(
    (selector, text) => [...document.querySelectorAll(selector)].some((el) => el.textContent.includes(text)),
    { timeout },
    selector,
    text,
  );

test('two members exchange messages in one element', async (ctx) => {
  const a = await openChat(ctx, 'admin');
  const b = await openChat(ctx, 'novice');
  assert.equal(await a.$eval('.chat-title', (h) => h.textContent), 'Общий чат');
  const stamp = `привет-${Date.now()}`;
  await send(a, stamp);
  await hasText(b, '.message .message-text', stamp);
  await hasText(a, '.message .message-text', stamp);
  // The composer is empty again and the message came back once.
  assert.equal(await a.$eval('.content-editor', (e) => e.textContent), '');
  const count = await a.$$eval('.message .message-text', (els, s) => els.filter((e) => e.textContent.includes(s)).length, stamp);
  assert.equal(count, 1);
  const author = await b.$$eval('.message', (els, s) => els.find((e) => e.textContent.includes(s))?.querySelector('.message-author')?.textContent, stamp);
  assert.equal(author, 'Андрей Смирнов [Ветролом] (Админ)');

  const answer = `ответ-${Date.now()}`;
  await send(b, answer);
  await hasText(a, '.message .message-text', answer);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});

test('HTML from another member is sanitised before it reaches the page', async (ctx) => {
  const a = await openChat(ctx, 'novice');
  await a.click('.room-folder[data-folder-id="1"] .room-folder-header');
  await a.waitForSelector('.room-element[data-element-id="1"]');
  await a.click('.room-element[data-element-id="1"]');
  await a.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Системный чат');
  // The element's history loads after its title shows; a message relayed before that would be
  // replaced by the loaded list.
  await a.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 10_000 });
  const evil = `<p>смотри <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><a href="javascript:window.__pwned=3">тут</a></p>`;
  await control(ctx, '/__dev/chat/say', { username: 'moderator', element_id: 1, content: evil });
  // Read in the same step that finds it: the list may redraw the new message right after it shows.
  const result = await (
    await a.waitForFunction(() => {
      const el = [...document.querySelectorAll('.message .message-text')].find((e) => e.textContent.includes('смотри'));
      return el ? { html: el.innerHTML, pwned: window.__pwned ?? null } : null;
    }, { timeout: 10_000 })
  ).jsonValue();
  assert.equal(result.pwned, null);
  assert.doesNotMatch(result.html, /onerror|<script|javascript:/);
  // Parsing the hostile markup (inertly, to clean it) only makes the page's policy say it refused the handler.
  assert.deepEqual(a.problems.filter((p) => !p.includes('inline event handler')), []);
  await a.close();
});

test('a reply shows the preview of the replied message', async (ctx) => {
  const a = await openChat(ctx, 'admin');
  await followNewest(a);
  const b = await openChat(ctx, 'moderator');
  await followNewest(b);
  const original = `вопрос-${Date.now()}`;
  await send(a, original);
  await hasText(b, '.message .message-text', original);
  const id = await b.$$eval('.message', (els, s) => els.find((e) => e.textContent.includes(s)).dataset.messageId, original);
  await b.hover(`.message[data-message-id="${id}"]`);
  await b.click(`.message[data-message-id="${id}"] button[title="Ответить на сообщение"]`);
  await hasText(b, '.reply-target-bar', original);
  await send(b, 'ответ на вопрос');
  await a.bringToFront();
  await hasText(a, '.message .thread-preview', 'Андрей Смирнов [Ветролом] (Админ)');
  const preview = await a.$$eval(
    '.message.message-thread-reply',
    (els, s) => els.map((e) => e.querySelector('.thread-preview')?.textContent ?? '').find((t) => t.includes(s)) ?? null,
    original,
  );
  assert.ok(preview, 'the reply shows the replied text');
  assert.equal(await b.$('.reply-target-bar'), null);
  await a.close();
  await b.close();
});

test('older history loads on scroll', async (ctx) => {
  await control(ctx, '/__dev/chat/seed', { element_id: 3, count: 1200, prefix: 'Старое' });
  const a = await openChat(ctx, 'admin');
  await a.click('.room-element[data-element-id="3"]');
  const loaded = () => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0);
  await a.waitForFunction(`(${loaded})() === 1000`, { timeout: 10_000 });
  assert.equal(await a.$eval('.chat-title', (h) => h.textContent), 'Флудилка');
  // Scrolled to the newest at first; scrolling up to the top loads the older page.
  await a.evaluate(async () => {
    const list = document.querySelector('.chat-messages');
    list.scrollTop = 5000;
    list.dispatchEvent(new Event('scroll'));
    await new Promise((r) => setTimeout(r, 50));
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
  });
  await a.waitForFunction(`(${loaded})() >= 1200`, { timeout: 10_000 });
  // The list stayed where the member was reading instead of jumping to the top.
  assert.ok((await a.$eval('.chat-messages', (l) => l.scrollTop)) > 1000);
  // Only the items in and near the view are drawn.
  assert.ok((await a.$$eval('.chat-messages .message', (els) => els.length)) < 200);
  await a.evaluate(() => {
    const list = document.querySelector('.chat-messages');
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
  });
  await a.waitForFunction(() => document.querySelector('.chat-messages .message .message-text')?.textContent.trim() === 'Старое 1', { timeout: 10_000 });
  await a.close();
});

test('after the service drops the socket the page reconnects and catches up', async (ctx) => {
  const a = await openChat(ctx, 'owner');
  await control(ctx, '/__dev/chat/drop', { username: 'owner' });
  await a.waitForSelector('.server-status-indicator.offline', { timeout: 5000 });
  const missed = `пока-тебя-не-было-${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: missed });
  await a.waitForSelector('.server-status-indicator.online', { timeout: 10_000 });
  await hasText(a, '.message .message-text', missed);
  const live = `снова-вместе-${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: live });
  await hasText(a, '.message .message-text', live);
  assert.deepEqual(a.problems, []);
  await a.close();
});

test('typing notices appear and vanish', async (ctx) => {
  const a = await openChat(ctx, 'admin');
  const b = await openChat(ctx, 'owner');
  await type(a, 'печатаю');
  await hasText(b, '.typing-status-full', 'admin печатает...');
  assert.equal(await a.$('.typing-status-full'), null);
  // The typing stop goes 3 s after the start.
  await b.waitForFunction(() => !document.querySelector('.typing-status-full'), { timeout: 6000 });
  await a.close();
  await b.close();
});

test('the administration panel\'s jump opens the element and brings the old message into view', async (ctx) => {
  const { first_id } = await control(ctx, '/__dev/chat/seed', { element_id: 3, count: 1100, prefix: 'Архив' });
  const a = await openChat(ctx, 'moderator');
  await a.waitForFunction(() => window.__corvaneFake.subscribed('cv:chat-admin:jump-to-message').length > 0);
  // The highlight lasts a moment only; a slow poll could miss it, an observer cannot.
  await a.evaluate(() => {
    window.__highlighted = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target instanceof HTMLElement && r.target.classList.contains('thread-target-highlight')) window.__highlighted.push(r.target.dataset.messageId);
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  await a.evaluate((id) => window.__corvaneFake.deliver('cv:chat-admin:jump-to-message', { messageId: String(id) }), first_id + 2);
  await a.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Флудилка', { timeout: 10_000 });
  await a.waitForFunction((id) => window.__highlighted.includes(String(id)), { timeout: 15_000 }, first_id + 2);
  assert.equal(await a.$eval(`.message[data-message-id="${first_id + 2}"] .message-text`, (e) => e.textContent.trim()), 'Архив 3');
  await a.close();
});

test('a picture goes up, its message reaches the other member, and the reply rides with it', async (ctx) => {
  const { writeFileSync, mkdtempSync, rmSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { tmpdir } = await import('node:os');
  const dir = mkdtempSync(join(tmpdir(), 'corvane-pic-'));
  // A 1x1 PNG.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const file = join(dir, 'кадр.png');
  writeFileSync(file, png);
  try {
    // Earlier cases leave unread messages in the start element: each member looks at the newest
    // while its page is in front (a page behind another draws no frames, so following never settles).
    const a = await openChat(ctx, 'moderator');
    await followNewest(a);
    const b = await openChat(ctx, 'admin');
    await followNewest(b);
    const stamp = `к-картинке-${Date.now()}`;
    await send(b, stamp);
    await a.bringToFront();
    await hasText(a, '.message .message-text', stamp);
    const id = await a.$$eval('.message', (els, s) => els.find((e) => e.textContent.includes(s)).dataset.messageId, stamp);
    await a.hover(`.message[data-message-id="${id}"]`);
    await a.click(`.message[data-message-id="${id}"] button[title="Ответить на сообщение"]`);
    const input = await a.$('input.image-input');
    await input.uploadFile(file);
    await hasText(a, '.image-attachment', 'кадр.png');
    await a.click('.btn-send');
    await b.waitForFunction(
      (id) => [...document.querySelectorAll('.message.message-thread-reply')].some((m) => m.querySelector('.message-image img') && m.textContent.includes('Ответ') === false && m.querySelector('.thread-preview')),
      { timeout: 10_000 },
      id,
    );
    const src = await b.$$eval('.message-image img', (imgs) => imgs[imgs.length - 1].getAttribute('src'));
    assert.match(src, new RegExp(`^${ctx.serviceUrl.replace(/[.]/g, '\\.')}/uploads/chat/[0-9a-f]+\\.png$`));
    const loaded = await b.$$eval('.message-image img', (imgs) => imgs[imgs.length - 1].naturalWidth);
    assert.equal(loaded, 1);
    assert.equal(await a.$('.image-attachment'), null);
    assert.equal(await a.$('.reply-target-bar'), null);
    await a.close();
    await b.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a message in another text chat raises that element\'s unread badge', async (ctx) => {
  // Everything said there before counts as read.
  await markElementRead(ctx, 'novice', 3);
  const a = await openChat(ctx, 'novice');
  assert.equal(await a.$('.room-element[data-element-id="3"] .element-unread-badge'), null);
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 3, content: 'во флудилке' });
  await a.waitForFunction(() => document.querySelector('.room-element[data-element-id="3"] .element-unread-badge')?.textContent === '1', { timeout: 10_000 });
  // A presence line does not count.
  await control(ctx, '/__dev/chat/push', { username: 'novice', frames: [{ id: 99999991, element_id: 3, content: 'x', created_at: new Date().toISOString(), message_kind: 'system', system_event_type: 'user_entered_room' }] });
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 3, content: 'ещё' });
  await a.waitForFunction(() => document.querySelector('.room-element[data-element-id="3"] .element-unread-badge')?.textContent === '2', { timeout: 10_000 });
  await a.close();
});

test('a burst of reaction frames leaves each message showing its last count', async (ctx) => {
  const a = await openChat(ctx, 'novice');
  await followNewest(a);
  const marks = [`реакции-один-${Date.now()}`, `реакции-два-${Date.now()}`];
  for (const mark of marks) {
    await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: `<p>${mark}</p>` });
    await hasText(a, '.message .message-text', mark);
  }
  const ids = await a.$$eval('.message', (els, marks) => marks.map((m) => Number(els.find((e) => e.textContent.includes(m)).dataset.messageId)), marks);
  const frames = Array.from({ length: 400 }, (_, i) => ({ type: 'reaction_update', message_id: ids[i % 2], reactions: { likes: i, dislikes: i % 3, users: [] } }));
  await control(ctx, '/__dev/chat/push', { username: 'novice', frames });
  // The last frame of each: 398 for the first, 399 for the second.
  const shown = (id) => a.$eval(`.message[data-message-id="${id}"] .reaction-like`, (el) => el.textContent.trim());
  await a.waitForFunction((id) => document.querySelector(`.message[data-message-id="${id}"] .reaction-like`)?.textContent.includes('399'), { timeout: 15_000 }, ids[1]);
  assert.match(await shown(ids[0]), /398/);
  assert.match(await shown(ids[1]), /399/);
  await a.close();
});

test('a burst of chat frames ends at the bottom on its last message, its messages in their order', async (ctx) => {
  const a = await openChat(ctx, 'novice');
  await followNewest(a);
  // The socket is there once a message said now arrives through it.
  const mark = `перед-пачкой-${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: `<p>${mark}</p>` });
  await hasText(a, '.message .message-text', mark);
  const base = 70_000_000 + (Date.now() % 1_000_000) * 10;
  const count = 300;
  const frames = Array.from({ length: count }, (_, i) => ({ id: base + i, user_id: 2, username: 'admin', element_id: 2, content: `<p>пачка-${i}</p>`, created_at: new Date().toISOString() }));
  await control(ctx, '/__dev/chat/push', { username: 'novice', frames });
  await a.waitForSelector(`.message[data-message-id="${base + count - 1}"]`, { timeout: 15_000 });
  await a.waitForFunction(() => {
    const l = document.querySelector('.chat-messages');
    return l.scrollHeight - l.scrollTop - l.clientHeight <= 48;
  });
  // What is drawn of the burst is its newest run, without gaps, oldest first.
  const drawn = (await a.$$eval('.chat-messages .message', (els) => els.map((e) => Number(e.dataset.messageId)))).filter((id) => id >= base);
  assert.ok(drawn.length > 1, String(drawn));
  assert.deepEqual(drawn, drawn.map((_, i) => base + count - drawn.length + i));
  assert.equal(await a.$eval(`.message[data-message-id="${base + count - 1}"] .message-text`, (el) => el.textContent.trim()), `пачка-${count - 1}`);
  await a.close();
});

test('a quoted message travels inside the next message and shows its author mark', async (ctx) => {
  const a = await openChat(ctx, 'moderator');
  const b = await openChat(ctx, 'novice');
  await followNewest(a);
  await followNewest(b);
  const original = `цитируемое-${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'owner', element_id: 2, content: `<p>${original}</p>` });
  await hasText(a, '.message .message-text', original);
  const id = await a.$$eval('.message', (els, s) => els.find((e) => e.textContent.includes(s)).dataset.messageId, original);
  await a.hover(`.message[data-message-id="${id}"]`);
  await a.click(`.message[data-message-id="${id}"] button[title="Цитировать сообщение"]`);
  await a.waitForSelector('.content-editor blockquote .quote-username');
  await a.keyboard.type('согласен');
  await a.click('.btn-send');
  await b.waitForFunction(
    (s) => [...document.querySelectorAll('.message .message-text blockquote')].some((q) => q.textContent.includes(s)),
    { timeout: 10_000 },
    original,
  );
  const mark = await b.$$eval('.message .message-text blockquote .quote-username', (els) => {
    const el = els[els.length - 1];
    return { text: el.textContent, user: decodeURIComponent(el.dataset.username) };
  });
  assert.deepEqual(mark, { text: 'Ольга Владимирова [Северянка] (Хозяйка гавани)', user: 'owner' });
  await hasText(b, '.message .message-text', 'согласен');
  await a.close();
  await b.close();
});

test('the update menu checks the service\'s client version on request', async (ctx) => {
  const a = await openChat(ctx, 'moderator');
  const before = { ...ctx.service.state.client };
  try {
    await a.click('button[title="Проверить обновления"]');
    await a.click('.update-check');
    await hasText(a, '.update-versions', 'Текущая: 1.0.2 (build 1000002)');
    assert.equal(await a.$('.update-badge'), null);
    ctx.service.state.client = { version: '1.0.3', build: 1000003 };
    await a.click('.update-check');
    await hasText(a, '.update-versions', '| Доступна: 1.0.3 (build 1000003)');
    await hasText(a, '.update-badge', 'Доступна новая версия!');
    assert.match(await a.$eval('.update-download a', (l) => l.getAttribute('href')), /\/api\/client\/download$/);
  } finally {
    ctx.service.state.client = before;
    await a.close();
  }
});

test('the signed-in page\'s repeating requests leave together, one wake-up for the 3 s polls and a heartbeat', async (ctx) => {
  const page = await openChat(ctx, 'moderator');
  // The start's own first asks (at once, off the clock) are over after this.
  await new Promise((r) => setTimeout(r, 2000));
  const kinds = { '/api/app-presence/heartbeat': 'heartbeat', '/api/users/online': 'online', '/api/stats/online': 'counter', '/health': 'health' };
  const sent = [];
  const record = (req) => {
    const kind = req.method() === 'OPTIONS' ? null : kinds[new URL(req.url()).pathname];
    if (kind) sent.push({ kind, at: Date.now() });
  };
  page.on('request', record);
  await new Promise((r) => setTimeout(r, 12_500));
  page.off('request', record);
  // Rounds: the requests that left within 250 ms of the round's first (one task's requests leave
  // within a few, a loaded machine's events may come later; the rounds themselves are 1.5 s
  // apart, and the parts' own timers, started as each mounted, had put them 100 ms to a second
  // apart).
  const rounds = [];
  for (const s of sent.sort((x, y) => x.at - y.at)) {
    const last = rounds.at(-1);
    if (last && s.at - last.at[0] < 250) last.kinds.push(s.kind), last.at.push(s.at);
    else rounds.push({ kinds: [s.kind], at: [s.at] });
  }
  const shown = rounds.map((r) => `${r.kinds.sort().join('+')} over ${r.at.at(-1) - r.at[0]} ms`).join('; ');
  // The rounds cut by the window's ends aside: every 3 s poll's ask leaves with the other two and
  // a heartbeat (the page's timers tick on the clock's multiples of their periods), and the
  // heartbeat's ticks in between go alone.
  const inner = rounds.slice(1, -1);
  const full = inner.filter((r) => r.kinds.includes('health'));
  assert.ok(full.length >= 2, shown);
  for (const r of inner) {
    const expected = r.kinds.includes('health') ? ['counter', 'health', 'heartbeat', 'online'] : ['heartbeat'];
    assert.deepEqual(r.kinds.sort(), expected, shown);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
