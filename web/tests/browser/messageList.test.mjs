// The message list of a long history: only the items in and near the view are drawn, jumps reach
// undrawn messages, replies and edits of messages scrolled out keep what they need, and the edit
// form's HTML+ goes through the composer's chooser and paste dialog.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, hasText, markElementRead, openChat, type } from './chat.test.mjs';
import { artifact } from './layoutPage.mjs';

const loaded = () => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0);
const drawnIds = (page) => page.$$eval('.chat-messages .message', (els) => els.map((e) => Number(e.dataset.messageId)));

async function longHistory(ctx, id, name) {
  await control(ctx, '/__dev/chat/element', { id, room_id: 2, name });
  const { first_id, last_id } = await control(ctx, '/__dev/chat/seed', { element_id: id, count: 5000, prefix: name, username: 'admin' });
  const page = await openChat(ctx, 'admin');
  // Every item drawn while the element opens, also those dropped again in the same task.
  await page.evaluate(() => {
    window.drawnOnOpen = new Set();
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof Element) for (const m of [n, ...n.querySelectorAll('.message')]) if (m.matches('.message')) window.drawnOnOpen.add(Number(m.dataset.messageId));
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.click(`.room-element[data-element-id="${id}"]`);
  await page.waitForFunction(`(${loaded})() === 1000`, { timeout: 20_000 });
  await page.waitForSelector(`.chat-messages .message[data-message-id="${last_id}"]`, { timeout: 10_000 });
  // The chat's first element may still be drawing when the page counts as open: only this
  // element's items count.
  const drawnOnOpen = await page.evaluate((first) => [...window.drawnOnOpen].filter((id) => id >= first), first_id);
  return { page, first_id, last_id, drawnOnOpen };
}

/** Whether the message's item lies inside the list's visible box. */
const inView = (page, id) =>
  page.evaluate((id) => {
    const list = document.querySelector('.chat-messages').getBoundingClientRect();
    const box = document.querySelector(`.message[data-message-id="${id}"]`)?.getBoundingClientRect();
    return !!box && box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
  }, id);

async function scrollList(page, where) {
  await page.evaluate((where) => {
    const list = document.querySelector('.chat-messages');
    list.scrollTop = where === 'top' ? 0 : list.scrollHeight;
    list.dispatchEvent(new Event('scroll'));
  }, where);
}

test('a 5,000-message history draws about a screen of items; a reply jumps to an undrawn message and highlights it', async (ctx) => {
  const { page, last_id, drawnOnOpen } = await longHistory(ctx, 41, 'Архив');
  // It opens at its newest message without drawing the oldest page's items first.
  assert.ok(drawnOnOpen.length > 0 && drawnOnOpen.length < 60 && Math.min(...drawnOnOpen) > last_id - 60, `drawn on open: ${drawnOnOpen.length}, oldest ${last_id - Math.min(...drawnOnOpen)} before the newest`);
  const ids = await drawnIds(page);
  assert.ok(ids.length < 60, `drawn ${ids.length}`);
  assert.ok(ids.includes(last_id), 'the newest message is drawn');
  const target = last_id - 400;
  assert.ok(!ids.includes(target));
  await control(ctx, '/__dev/chat/say', { username: 'owner', element_id: 41, content: 'ответ издалека', reply_to_message_id: target });
  const preview = await page.waitForSelector('.message.message-thread-reply .thread-preview', { timeout: 10_000 });
  await preview.click();
  await page.waitForSelector(`.message.thread-target-highlight[data-message-id="${target}"]`, { timeout: 10_000 });
  await page.waitForFunction(
    (id) => {
      const list = document.querySelector('.chat-messages').getBoundingClientRect();
      const box = document.querySelector(`.message[data-message-id="${id}"]`)?.getBoundingClientRect();
      return !!box && box.top >= list.top && box.bottom <= list.bottom;
    },
    { timeout: 10_000 },
    target,
  );
  assert.ok(await inView(page, target));
  assert.ok((await drawnIds(page)).length < 60);
  // Who reacted is a list on the page: it stays open when its message scrolls out of the drawn part.
  await page.click(`.message[data-message-id="${target}"] .reaction-like`);
  await (await page.waitForSelector(`.message[data-message-id="${target}"] .reaction-view-btn`, { timeout: 10_000 })).click();
  await page.waitForSelector('.reaction-modal-overlay .reaction-modal-user-name');
  await scrollList(page, 'bottom');
  await page.waitForFunction((id) => !document.querySelector(`.message[data-message-id="${id}"]`), { timeout: 10_000 }, target);
  assert.deepEqual(
    await page.$eval('.reaction-modal', (m) => ({
      summary: [...m.querySelectorAll('.reaction-summary-item')].map((i) => i.textContent),
      users: m.querySelectorAll('.reaction-modal-user').length,
    })),
    { summary: ['👍 1', '👎 0'], users: 1 },
  );
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.reaction-modal-overlay'), { timeout: 5000 });
  await page.close();
});

test('a jump across the history draws the view in its first frame, and the items around it once the scroll rests', async (ctx) => {
  const { page } = await longHistory(ctx, 48, 'Прыжок');
  // Where the drawn items stand against the view, in the frame after the jump and later.
  const cover = () => {
    const list = document.querySelector('.chat-messages').getBoundingClientRect();
    const boxes = [...document.querySelectorAll('.chat-messages .message-slot')].map((e) => e.getBoundingClientRect());
    return {
      covered: boxes.length > 0 && boxes[0].top <= list.top + 1 && boxes[boxes.length - 1].bottom >= list.bottom - 1,
      above: boxes.filter((b) => b.bottom < list.top).length,
      below: boxes.filter((b) => b.top > list.bottom).length,
    };
  };
  const first = await page.evaluate(async (cover) => {
    const list = document.querySelector('.chat-messages');
    // Every item made for the jump, also those dropped again before the frame was painted.
    let made = 0;
    const watch = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n instanceof Element && n.matches('.message-slot')) made++;
    });
    watch.observe(list, { childList: true });
    list.scrollTop = list.scrollHeight / 2;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    watch.disconnect();
    const tallest = Math.max(...[...list.querySelectorAll('.message-slot')].map((e) => e.getBoundingClientRect().height));
    return { ...new Function(`return (${cover})()`)(), made, fit: Math.ceil(list.clientHeight / tallest) };
  }, cover.toString());
  assert.equal(first.covered, true, JSON.stringify(first));
  // The items there are taller than the list's estimate: it makes about the view's worth, not the
  // estimate's (made to be dropped once measured).
  assert.ok(first.made <= first.fit + 3, JSON.stringify(first));
  await page.waitForFunction((cover) => {
    const c = new Function(`return (${cover})()`)();
    return c.covered && c.above > 0 && c.below > 0;
  }, { timeout: 10_000 }, cover.toString());
  await page.close();
});

test('at its newest message the list follows an item that grows below the view right after the list followed it', async (ctx) => {
  const page = await openChat(ctx, 'novice');
  // Earlier cases leave unread messages: the list opens at the first of them, not at the newest.
  await followNewest(page);
  const mark = `растёт-${Date.now()}`;
  await control(ctx, '/__dev/chat/say', { username: 'admin', element_id: 2, content: `<p>${mark}</p>` });
  await hasText(page, '.message .message-text', mark);
  await followNewest(page);
  const gap = await page.evaluate(async () => {
    const list = document.querySelector('.chat-messages');
    const items = list.querySelectorAll('.message');
    const item = items[items.length - 1];
    const frames = (n) => new Promise((done) => (n ? requestAnimationFrame(() => frames(n - 1).then(done)) : done()));
    item.style.paddingBottom = '200px';
    list.scrollTop = list.scrollHeight;
    // It grows again before the engine tells the page of that scroll (an embed reporting its height).
    item.style.paddingBottom = '500px';
    await frames(6);
    return list.scrollHeight - list.scrollTop - list.clientHeight;
  });
  assert.ok(gap <= 48, `the list stopped ${gap} px above its newest message`);
  await page.close();
});

test('a burst at the newest message draws only at the bottom, ends on its last message, unread, and leaves every message reachable above', async (ctx) => {
  // An element short of the list's cap: the burst grows the list below where its scroll was read.
  const id = 49;
  await control(ctx, '/__dev/chat/element', { id, room_id: 2, name: 'Пачка' });
  const { last_id } = await control(ctx, '/__dev/chat/seed', { element_id: id, count: 200, prefix: 'Пачка', username: 'admin' });
  await markElementRead(ctx, 'novice', id);
  const page = await openChat(ctx, 'novice');
  await page.click(`.room-element[data-element-id="${id}"]`);
  await page.waitForSelector(`.chat-messages .message[data-message-id="${last_id}"]`, { timeout: 20_000 });
  await followNewest(page);
  const base = 80_000_000 + (Date.now() % 1_000_000) * 10;
  const count = 300;
  // Every burst item drawn, with how far above the list's newest message it was when drawn.
  await page.evaluate(
    (base, history) => {
      const list = document.querySelector('.chat-messages');
      window.__burstDrawn = [];
      new MutationObserver((records) => {
        const newest = Number(list.dataset.messageCount) - 1;
        for (const r of records)
          for (const n of r.addedNodes) {
            const at = n instanceof HTMLElement ? Number(n.dataset.slotId) : NaN;
            if (at >= base) window.__burstDrawn.push({ id: at, above: newest - (history + at - base) });
          }
      }).observe(list, { childList: true });
    },
    base,
    200,
  );
  const frames = Array.from({ length: count }, (_, i) => ({ id: base + i, user_id: 2, username: 'admin', element_id: id, content: `<p>пачка-${i}</p>`, created_at: new Date().toISOString() }));
  await control(ctx, '/__dev/chat/push', { username: 'novice', frames });
  const last = base + count - 1;
  await page.waitForSelector(`.message[data-message-id="${last}"]`, { timeout: 15_000 });
  // Unread, as the messages of others are, every one counted (read in the step that finds the last
  // one: once seen for 1.5 s the newest are marked read).
  assert.deepEqual(
    await page.evaluate(
      (last, id) => ({
        marked: document.querySelector(`.message[data-message-id="${last}"]`).classList.contains('message-unread'),
        counted: document.querySelector(`.room-element[data-element-id="${id}"] .element-unread-badge`)?.title,
      }),
      last,
      id,
    ),
    { marked: true, counted: `Непрочитанные: ${count}` },
  );
  await page.waitForFunction(() => {
    const l = document.querySelector('.chat-messages');
    return l.scrollHeight - l.scrollTop - l.clientHeight <= 48;
  });
  assert.ok(await inView(page, last), 'the last message of the burst is in view');
  // Each frame drew the newest messages where the list then stood, not those at the scroll read
  // before the frame's messages came (dropped again as the list followed its bottom).
  const drawnAt = await page.evaluate(() => window.__burstDrawn);
  assert.ok(drawnAt.length > 0 && drawnAt.length < count / 4, `${drawnAt.length} burst items drawn`);
  const far = drawnAt.filter((d) => d.above > 12);
  assert.deepEqual(far, [], `burst items drawn away from the bottom: ${JSON.stringify(far.slice(0, 5))}`);
  // Every message of the burst is reachable by scrolling up, in its order, down to the history.
  const seen = new Set();
  for (let step = 0; step < 400; step++) {
    const ids = await page.evaluate(async (up) => {
      const list = document.querySelector('.chat-messages');
      if (up) {
        list.scrollTop = Math.max(0, list.scrollTop - list.clientHeight * 0.8);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      return [...list.querySelectorAll('.message')].map((e) => Number(e.dataset.messageId));
    }, step > 0);
    assert.deepEqual(ids, [...ids].sort((a, b) => a - b), 'drawn in order');
    for (const i of ids) seen.add(i);
    if (ids.includes(last_id)) break;
  }
  const missing = Array.from({ length: count }, (_, i) => base + i).filter((i) => !seen.has(i));
  assert.deepEqual(missing, [], `${missing.length} burst messages never drawn while scrolling up`);
  await page.close();
});

test('a reply to a message scrolled out of the drawn part carries its snapshot; an edit keeps its typed text while scrolled out', async (ctx) => {
  const { page, last_id } = await longHistory(ctx, 42, 'Склад');
  // The edit of the newest (own) message.
  await page.hover(`.message[data-message-id="${last_id}"]`);
  await page.click(`.message[data-message-id="${last_id}"] .message-edit-btn`);
  const field = await page.waitForSelector(`.message[data-message-id="${last_id}"] textarea`);
  await field.evaluate((t) => {
    t.focus();
    t.setSelectionRange(t.value.length, t.value.length);
  });
  await page.keyboard.type(' правка');
  // The oldest loaded message, answered from the top. The top loads an older page above it: the
  // message stays drawn at every task meanwhile (a member's pointer on it keeps its buttons).
  const oldest = last_id - 999;
  await page.evaluate((id) => {
    const seen = { present: false, lostAfterShown: false, stop: false };
    window.__topWatch = seen;
    const look = () => {
      const here = !!document.querySelector(`.message[data-message-id="${id}"]`);
      if (here) seen.present = true;
      else if (seen.present) seen.lostAfterShown = true;
      if (!seen.stop) setTimeout(look, 0);
    };
    look();
  }, oldest);
  await scrollList(page, 'top');
  await page.waitForFunction((id) => !document.querySelector(`.message[data-message-id="${id}"]`), { timeout: 10_000 }, last_id);
  await page.waitForFunction(`(${loaded})() === 1500`, { timeout: 20_000 });
  await page.waitForSelector(`.message[data-message-id="${oldest}"]`, { timeout: 10_000 });
  assert.equal(await page.evaluate(() => ((window.__topWatch.stop = true), window.__topWatch.lostAfterShown)), false, 'the top message left the list while the older page came');
  await page.hover(`.message[data-message-id="${oldest}"]`);
  await page.click(`.message[data-message-id="${oldest}"] .reaction-reply-btn[title="Ответить на сообщение"]`);
  await scrollList(page, 'bottom');
  await page.waitForFunction((id) => !!document.querySelector(`.message[data-message-id="${id}"] textarea`), { timeout: 10_000 }, last_id);
  assert.match(await page.$eval(`.message[data-message-id="${last_id}"] textarea`, (t) => t.value), /Склад 5000.* правка$/);
  await page.click(`.message[data-message-id="${last_id}"] .btn-cancel-edit`);
  assert.equal(await page.$(`.message[data-message-id="${oldest}"]`), null, 'the replied message is not drawn');
  await type(page, 'ответ на далёкое');
  await page.keyboard.press('Enter');
  const rich = await page.waitForFunction(
    () => [...document.querySelectorAll('.message.message-thread-reply')].find((m) => m.textContent.includes('ответ на далёкое'))?.querySelector('.thread-preview-rich')?.textContent ?? null,
    { timeout: 10_000 },
  );
  assert.match(await rich.jsonValue(), new RegExp(`Склад ${oldest - (last_id - 5000)}`));
  await page.close();
});

test('a snapshot of a message scrolled out of the drawn part draws its cards as the list does', async (ctx) => {
  const id = 50;
  await control(ctx, '/__dev/chat/element', { id, room_id: 2, name: 'Витрина' });
  const preview = { url: 'https://example.org/guide', resolved_url: 'https://example.org/guide', title: 'Гайд по осаде', description: 'Описание гайда', site_name: 'example.org' };
  const embed = { provider: 'forum', source_url: 'https://forum.example.org/t/1', title: 'Тема форума' };
  const cards = [
    { name: 'link preview', card: '.message-link-preview-card', line: '.message-link-preview-title', record: { content: '<p>Ссылка на гайд</p>', link_preview_json: preview } },
    { name: 'HTML+ fallback', card: '.message-html-embed-fallback', line: '.message-html-embed-fallback-title', record: { content: '<p>Тема</p>', embed_payload_json: embed } },
    // A file's name is the member's text, markup included.
    { name: 'file', card: '.message-file-card', line: '.file-card-name', record: { content: '', file_message_id: 901, file_name: '<b>карта</b>.zip', file_ext: 'zip', file_size_bytes: 1048576, file_info_hash: 'a'.repeat(40) } },
  ];
  const targets = (await control(ctx, '/__dev/chat/messages', { element_id: id, messages: cards.map((c) => ({ username: 'admin', ...c.record })) })).ids;
  await control(ctx, '/__dev/chat/seed', { element_id: id, count: 150, prefix: 'Витрина', username: 'admin' });
  // Replies stored without a snapshot of their own show the listed target's.
  const stored = cards.slice(0, 2).map((c, i) => ({ username: 'admin', content: `<p>ответ без снимка ${i}</p>`, reply_to_message_id: targets[i], reply_preview_content: c.name }));
  await control(ctx, '/__dev/chat/messages', { element_id: id, messages: stored });
  const page = await openChat(ctx, 'admin');
  await page.click(`.room-element[data-element-id="${id}"]`);
  await page.waitForFunction(`(${loaded})() === 155`, { timeout: 20_000 });
  const look = (el, line) => {
    // An item the list drew again meanwhile is no longer there to be read.
    if (!el.isConnected) return null;
    const c = getComputedStyle(el);
    const l = getComputedStyle(el.querySelector(line));
    return {
      border: `${c.borderTopWidth} ${c.borderTopStyle} ${c.borderTopColor}`,
      background: c.backgroundImage,
      padding: `${c.paddingTop} ${c.paddingLeft}`,
      display: c.display,
      line: `${l.color} ${l.fontWeight} ${l.webkitLineClamp}`,
      box: el.parentElement.matches('.message-html-embed') ? `${getComputedStyle(el.parentElement).borderTopWidth} ${getComputedStyle(el.parentElement).backgroundColor}` : null,
    };
  };
  // The look of the reply's snapshot card (its screenshot kept), the list walked up from its
  // bottom until the reply is drawn.
  const reply = async (text, card, line, shot) => {
    await scrollList(page, 'bottom');
    let up = false;
    for (let step = 0; step < 30; step++) {
      const found = await page.evaluateHandle(
        async (text, card, up) => {
          const list = document.querySelector('.chat-messages');
          if (up) {
            list.scrollTop = Math.max(0, list.scrollTop - list.clientHeight / 2);
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          }
          return [...list.querySelectorAll('.message.message-thread-reply')].find((m) => m.textContent.includes(text))?.querySelector(`.thread-preview-rich ${card}`) ?? null;
        },
        text,
        card,
        up,
      );
      const el = found.asElement();
      up = !el;
      const seen = el && (await el.evaluate(look, line));
      if (!seen) continue;
      artifact(ctx, shot, await el.screenshot());
      return { el, seen };
    }
    assert.fail(`no ${card} in the reply "${text}"`);
  };
  // Answers a message at the list's top. The items there grow as their cards draw, and the engine
  // keeps the item in view where it is, so the top may move out of view: scroll up again.
  const replyAtTop = async (id) => {
    for (let attempt = 0; ; attempt++) {
      await scrollList(page, 'top');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      try {
        await page.waitForSelector(`.message[data-message-id="${id}"]`, { timeout: 2_000 });
        await page.hover(`.message[data-message-id="${id}"]`);
        await page.click(`.message[data-message-id="${id}"] .reaction-reply-btn[title="Ответить на сообщение"]`);
        return;
      } catch (error) {
        if (attempt === 10) throw error;
      }
    }
  };
  await scrollList(page, 'top');
  const drawn = [];
  for (const [i, c] of cards.entries()) {
    const el = await page.waitForSelector(`.message[data-message-id="${targets[i]}"] ${c.card}`, { timeout: 10_000 });
    drawn.push(await el.evaluate(look, c.line));
    artifact(ctx, `reply-snapshot-drawn-${i}.png`, await el.screenshot());
  }
  assert.equal(drawn[0].border, '1px solid rgba(114, 137, 218, 0.3)', 'the list draws the card with its own style');
  await replyAtTop(targets[0]);
  const bar = await page.waitForSelector(`.reply-target-rich ${cards[0].card}`);
  assert.deepEqual(await bar.evaluate(look, cards[0].line), drawn[0], 'the reply bar, from the drawn message');
  await scrollList(page, 'bottom');
  await page.waitForFunction((ids) => ids.every((id) => !document.querySelector(`.message[data-message-id="${id}"]`)), { timeout: 10_000 }, targets);
  // The sent reply's snapshot is built from the record: its target is not drawn now.
  await type(page, 'ответ на витрину');
  await page.keyboard.press('Enter');
  // The own reply, once listed, brings the list to its bottom: it is in before the list goes up.
  await reply('ответ на витрину', cards[0].card, cards[0].line, 'reply-snapshot-record-0.png');
  await replyAtTop(targets[2]);
  await page.waitForSelector(`.reply-target-rich ${cards[2].card}`);
  await scrollList(page, 'bottom');
  await page.waitForFunction((ids) => ids.every((id) => !document.querySelector(`.message[data-message-id="${id}"]`)), { timeout: 10_000 }, targets);
  await type(page, 'ответ на файл');
  await page.keyboard.press('Enter');
  const file = await reply('ответ на файл', cards[2].card, cards[2].line, 'reply-snapshot-record-file.png');
  // The name's colour is inherited from where the card stands; its weight is the card's own.
  const withoutColour = ({ line, ...card }) => ({ ...card, weight: line.split(' ').slice(-2).join(' ') });
  assert.deepEqual(withoutColour(file.seen), withoutColour(drawn[2]), 'the file card of a sent reply');
  assert.equal(await file.el.$eval(cards[2].line, (n) => n.textContent), '<b>карта</b>.zip', 'the file name stays text');
  for (const [n, [text, i]] of [['ответ на витрину', 0], ['ответ без снимка 0', 0], ['ответ без снимка 1', 1]].entries()) {
    const { seen } = await reply(text, cards[i].card, cards[i].line, `reply-snapshot-record-${n}.png`);
    assert.deepEqual(seen, drawn[i], `the ${cards[i].name} card of "${text}"`);
  }
  await page.close();
});

test('the edit form\'s HTML+ opens the chooser, which an outside click closes, and the paste dialog saves into the edit', async (ctx) => {
  const { page, last_id } = await longHistory(ctx, 43, 'Полка');
  const item = `.message[data-message-id="${last_id}"]`;
  await page.hover(item);
  await page.click(`${item} .message-edit-btn`);
  // The edit form comes with the list's next frame, which a loaded machine draws a while later.
  await (await page.waitForSelector(`${item} .message-edit-html-embed-toolbar button`)).click();
  await page.waitForSelector('.html-embed-picker');
  // The click that opened it did not close it; a click elsewhere does.
  await page.click('.chat-header');
  await page.waitForFunction(() => !document.querySelector('.html-embed-picker'), { timeout: 5000 });
  await page.click(`${item} .message-edit-html-embed-toolbar button`);
  await page.keyboard.press('Escape');
  await (await page.waitForSelector('.html-embed-picker-item[data-provider="youtube"]')).click();
  await page.waitForSelector('.html-embed-draft-input');
  await page.$eval('.html-embed-draft-input', (el) => {
    el.value = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.click('.html-embed-modal-btn:not(.secondary)');
  await page.waitForSelector(`${item} .pending-html-embed-card`, { timeout: 5000 });
  assert.equal(await page.$('.chat-input .pending-html-embed-card'), null, 'the composer got no draft');
  await page.click(`${item} .btn-save-edit`);
  await page.waitForSelector(`${item} .message-html-embed.provider-youtube`, { timeout: 10_000 });
  await page.close();
});

test('a voice room shows a compact chat that draws only the lines near its view, centres a jump\'s line and opens links in the system browser; an empty one says so', async (ctx) => {
  await control(ctx, '/__dev/chat/element', { id: 45, room_id: 2, element_type: 'voice_chat', name: 'Тихая', voice_transport: 'p2p', is_active: true });
  await control(ctx, '/__dev/chat/element', { id: 44, room_id: 2, element_type: 'voice_chat', name: 'Эфир', voice_transport: 'p2p', is_active: true });
  const { last_id } = await control(ctx, '/__dev/chat/seed', { element_id: 44, count: 5000, prefix: 'Эфир', username: 'admin' });
  const page = await openChat(ctx, 'admin', { handlers: { 'plugin:opener|open_url': () => null } });
  await page.click('.room-element[data-element-id="45"]');
  await hasText(page, '.voice-room-content .voice-room-compact-chat[role="log"] .voice-room-compact-empty', 'Короткий чат комнаты');
  await page.click('.room-element[data-element-id="44"]');
  await page.waitForFunction(() => Number(document.querySelector('.voice-room-compact-chat')?.dataset.messageCount ?? 0) === 1000, { timeout: 20_000 });
  const line = await page.waitForSelector(`.voice-room-compact-message[data-message-id="${last_id}"]`, { timeout: 10_000 });
  assert.deepEqual(
    await line.evaluate((l) => [...l.children].map((c) => c.className.split(' ')[0])),
    ['voice-room-compact-author', 'voice-room-compact-time', 'voice-room-compact-text'],
  );
  assert.match(await line.$eval('.voice-room-compact-text', (t) => t.textContent), /^Эфир 5000/);
  const drawn = () => page.$$eval('.voice-room-compact-message', (els) => els.length);
  assert.ok((await drawn()) < 150, `drawn ${await drawn()}`);
  // The newest line is in view, at the bottom; the full list and its read-all button are not there.
  assert.ok(await line.evaluate((l) => l.getBoundingClientRect().bottom <= l.closest('.voice-room-compact-chat').getBoundingClientRect().bottom + 1));
  assert.equal(await page.$('.chat-messages'), null);
  // A link in a line opens in the system's browser, and the page stays.
  await control(ctx, '/__dev/chat/say', { username: 'owner', element_id: 44, content: '<a href="https://example.org/compact">ссылка</a>' });
  await (await page.waitForSelector('.voice-room-compact-text a.external-link', { timeout: 10_000 })).click();
  await page.waitForFunction(() => window.__corvaneFake.calls.some((c) => c.cmd === 'plugin:opener|open_url' && c.args.url === 'https://example.org/compact'), { timeout: 10_000 });
  assert.equal(new URL(page.url()).pathname, '/chat');
  // Scrolling to the top draws the oldest loaded lines in place of the newest.
  await page.evaluate(() => {
    const list = document.querySelector('.voice-room-compact-chat');
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
  });
  await page.waitForFunction((id) => !document.querySelector(`.voice-room-compact-message[data-message-id="${id}"]`), { timeout: 10_000 }, last_id);
  assert.ok((await drawn()) < 150);
  // A jump to a message far from the view centres its line.
  const target = last_id - 500;
  await page.evaluate((id) => window.__corvaneFake.deliver('cv:chat-admin:jump-to-message', { messageId: String(id) }), target);
  await page.waitForFunction(
    (id) => {
      const box = document.querySelector('.voice-room-compact-chat').getBoundingClientRect();
      const line = document.querySelector(`.voice-room-compact-message[data-message-id="${id}"]`)?.getBoundingClientRect();
      return !!line && line.top >= box.top && line.bottom <= box.bottom;
    },
    { timeout: 15_000 },
    target,
  );
  await page.close();
});
