// The chat page's message states and composer against the layout seed: computed styles of each
// state, the unread divider, both highlights, the composer's controls and the room rules' faded
// tool, read at the display scales; screenshots kept under artifacts/.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control } from './chat.test.mjs';
import { artifact, openLayout, RGB, settle, styleMisses } from './layoutPage.mjs';
import { LAYOUT } from '../../../tools/dev-service/layoutSeed.mjs';

const M = LAYOUT.messages;
const item = (id) => `.message[data-message-id="${id}"]`;

/**
 * The list scrolled so that message `id` is drawn and in view. The list draws about a screen, and
 * redraws as it scrolls: it is walked down from its top, half a screen at a time (from the top
 * again at its end), until the item stands in view.
 */
async function showMessage(page, id, alsoDrawn = []) {
  await page.waitForSelector('.chat-messages .message', { timeout: 15_000 });
  await page.$eval('.chat-messages', (l) => delete l.dataset.walk);
  await page.waitForFunction(
    (sel) => {
      const list = document.querySelector('.chat-messages');
      const el = document.querySelector(sel);
      if (el) {
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return r.top < box.bottom && r.bottom > box.top;
      }
      const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
      list.scrollTop = !list.dataset.walk || atEnd ? 0 : list.scrollTop + list.clientHeight / 2;
      list.dataset.walk = '1';
      list.dispatchEvent(new Event('scroll'));
      return false;
    },
    { timeout: 30_000, polling: 80 },
    item(id),
  );
  // After a jump the list draws the view first and its margins once the scroll rests: the
  // neighbours a case reads beside the item come a moment later.
  await page.waitForFunction((sels) => sels.every((sel) => document.querySelector(sel)), { timeout: 10_000 }, alsoDrawn.map(item));
  await settle(page);
}

test('chat styles: every message state as drawn: item sizes, system boxes that fit their text, the wake card, deleted, edited, reply, the unread divider and both highlights', async (baseCtx) => {
  const { page, service, ctx } = await openLayout(baseCtx, 'member');
  try {
    await showMessage(page, M.plain, [M.reply, M.edited, M.deleted]);
    const T = item(M.system);
    const B = item(M.broadcast);
    const W = item(M.wakeAlarm);
    assert.deepEqual(
      await styleMisses(page, [
        [item(M.plain), 'columnGap', '16px'],
        [item(M.plain), 'marginBottom', '20px'],
        [`${item(M.plain)} .message-avatar`, 'width', '40px'],
        [`${item(M.plain)} .message-avatar`, 'borderTopLeftRadius', '50%'],
        [`${item(M.plain)} .message-header`, 'columnGap', '10px'],
        [`${item(M.plain)} .message-header`, 'alignItems', 'baseline'],
        [`${item(M.plain)} .message-author`, 'fontWeight', '600'],
        [`${item(M.plain)} .message-time`, 'fontSize', '11px'],
        [`${item(M.plain)} .message-time`, 'color', RGB('#72767d')],
        [`${item(M.plain)} .message-text`, 'color', RGB('#dcddde')],
        [`${item(M.plain)} .message-text`, 'lineHeight', '19.6px'],
        [`${item(M.plain)} .message-text`, 'whiteSpace', 'pre-wrap'],
        [`${item(M.reply)}`, 'borderLeftWidth', '2px'],
        [`${item(M.reply)}`, 'paddingLeft', '12px'],
        [`${item(M.deleted)} .message-deleted`, 'fontStyle', 'italic'],
        [`${item(M.deleted)} .message-deleted`, 'opacity', '0.7'],
        [`${item(M.deleted)} .message-deleted`, 'color', RGB('#72767d')],
        [`${item(M.edited)} .message-edited`, 'fontSize', '11px'],
        [`${item(M.edited)} .message-edited`, 'marginLeft', '6px'],
        [`${item(M.edited)} .message-edited`, 'fontStyle', 'italic'],
        // The member's own message carries "✏️", drawn as the small square of the reaction row.
        [`${item(M.edited)} .message-edit-btn`, 'width', '28px'],
        [`${item(M.edited)} .message-edit-btn`, 'height', '28px'],
        [`${item(M.edited)} .message-reactions`, 'columnGap', '8px'],
      ]),
      [],
    );
    await showMessage(page, M.system, [M.broadcast]);
    assert.deepEqual(
      await styleMisses(page, [
        [T, 'columnGap', '0px'],
        [T, 'marginBottom', '12px'],
        [`${T} .message-content`, 'padding', '8px 12px'],
        [`${T} .message-content`, 'borderTopLeftRadius', '10px'],
        [`${T} .message-content`, 'backgroundColor', 'rgba(199, 168, 78, 0.18)'],
        [`${T} .message-author`, 'color', RGB('#f1dd93')],
        [`${T} .message-author`, 'fontSize', '10px'],
        [`${T} .message-text`, 'color', RGB('#f3e8b6')],
        // 8 px at the scale of 100, held at the 10 px floor.
        [`${T} .message-text`, 'fontSize', '10px'],
        [`${T} .message-time`, 'fontSize', '10px'],
        [B, 'marginBottom', '16px'],
        [`${B} .message-content`, 'padding', '16px 20px 18px'],
        [`${B} .message-content`, 'borderTopLeftRadius', '16px'],
        [`${B} .message-header`, 'flexWrap', 'wrap'],
        [`${B} .message-header`, 'marginBottom', '10px'],
        [`${B} .message-author`, 'color', RGB('#ffe1df')],
        [`${B} .message-author`, 'fontWeight', '800'],
        [`${B} .message-author`, 'fontSize', '14px'],
        [`${B} .message-text`, 'color', RGB('#fff0f0')],
        [`${B} .message-text`, 'fontWeight', '800'],
        [`${B} .message-text`, 'fontSize', '32px'],
        [`${B} .message-time`, 'fontSize', '12px'],
        [item(M.birthday), 'marginBottom', '18px'],
      ]),
      [],
    );
    const boxes = await page.evaluate((T, B) => {
      const width = (sel) => document.querySelector(sel).getBoundingClientRect().width;
      // How wide the box's header and text are as drawn, from the leftmost to the rightmost glyph.
      const ink = (box) => {
        const rects = [`${box} .message-header`, `${box} .message-text`].flatMap((sel) => {
          const range = document.createRange();
          range.selectNodeContents(document.querySelector(sel));
          return [...range.getClientRects()].filter((r) => r.width > 0);
        });
        return Math.max(...rects.map((r) => r.right)) - Math.min(...rects.map((r) => r.left));
      };
      return {
        list: width('.chat-messages'),
        system: [width(`${T} .message-content`), ink(T)],
        broadcast: [width(`${B} .message-content`), ink(B)],
        background: getComputedStyle(document.querySelector(`${B} .message-content`)).backgroundImage,
      };
    }, T, B);
    // Both system boxes are as wide as their text (plus padding and border), not as the list.
    assert.ok(boxes.system[0] <= boxes.system[1] + 2 * 12 + 2 + 2 && boxes.system[0] < boxes.list / 2, JSON.stringify(boxes));
    assert.ok(boxes.broadcast[0] <= boxes.broadcast[1] + 2 * 20 + 2 + 2 && boxes.broadcast[0] < boxes.list, JSON.stringify(boxes));
    assert.match(boxes.background, /linear-gradient\(135deg, rgb\(90, 16, 16\)/);
    artifact(ctx, 'chat-states-system.png', await page.screenshot());

    await showMessage(page, M.wakeAlarm);
    assert.deepEqual(
      await styleMisses(page, [
        [`${W} .wake-alarm-message-card`, 'borderTopLeftRadius', '12px'],
        [`${W} .wake-alarm-message-card`, 'fontWeight', '800'],
        [`${W} .wake-alarm-message-badge`, 'textTransform', 'uppercase'],
        [`${W} .wake-alarm-message-badge`, 'fontSize', '12px'],
        [`${W} .wake-alarm-message-badge`, 'borderTopLeftRadius', '999px'],
      ]),
      [],
    );
    const wake = await page.evaluate((W) => {
      const card = document.querySelector(`${W} .wake-alarm-message-card`);
      const badge = card.querySelector('.wake-alarm-message-badge').getBoundingClientRect();
      const after = document.createRange();
      after.setStartAfter(card.firstElementChild);
      after.setEndAfter(card.lastChild);
      const textLeft = Math.min(...[...after.getClientRects()].filter((r) => r.width > 0).map((r) => r.left));
      return { gapAfterBadge: Math.round(textLeft - badge.right), background: getComputedStyle(card).backgroundImage };
    }, W);
    // "Будильник" and the alarm's text do not run together.
    assert.ok(wake.gapAfterBadge >= 6, JSON.stringify(wake));
    assert.match(wake.background, /linear-gradient/);
    artifact(ctx, 'chat-states-wake.png', await page.screenshot());

    // A reply's preview takes the list to its target, highlighted in the accent.
    await showMessage(page, M.reply, [M.plain]);
    await page.click(`${item(M.reply)} .thread-preview`);
    await page.waitForSelector(`${item(M.plain)}.thread-target-highlight`, { timeout: 10_000 });
    assert.deepEqual(
      await styleMisses(page, [
        [`${item(M.plain)}.thread-target-highlight`, 'backgroundColor', 'rgba(114, 137, 218, 0.2)'],
        [`${item(M.plain)}.thread-target-highlight`, 'boxShadow', `${RGB('#7289da')} 0px 0px 0px 1px`],
      ]),
      [],
    );

    // A search hit in amber, from the real search.
    await page.click('.btn-search');
    await page.waitForSelector('.search-popover');
    await page.type('.search-input', 'перенёс участника');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.message.search-target-highlight', { timeout: 20_000 });
    assert.deepEqual(
      await styleMisses(page, [
        ['.message.search-target-highlight', 'backgroundColor', 'rgba(250, 166, 26, 0.14)'],
        ['.message.search-target-highlight', 'borderTopLeftRadius', '10px'],
      ]),
      [],
    );
    assert.match(await page.$eval('.message.search-target-highlight', (m) => getComputedStyle(m).boxShadow), /rgba\(250, 166, 26, 0\.75\) 0px 0px 0px 1px, rgba\(250, 166, 26, 0\.35\) 0px 0px 16px/);
    artifact(ctx, 'chat-states-search.png', await page.screenshot());
    await page.keyboard.press('Escape');

    // The unread element: the blue divider box and the blue unread items.
    if (!(await page.$(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`))) await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
    await page.waitForSelector(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`);
    await page.click(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`);
    await page.waitForSelector('.chat-unread-divider', { timeout: 15_000 });
    await page.waitForSelector('.message.message-unread');
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.chat-unread-divider', 'margin', '8px 0px 16px'],
        ['.chat-unread-divider', 'padding', '8px 12px'],
        ['.chat-unread-divider', 'borderTopLeftRadius', '10px'],
        ['.chat-unread-divider', 'color', RGB('#b5dcff')],
        ['.chat-unread-divider', 'fontSize', '12px'],
        ['.chat-unread-divider', 'fontWeight', '700'],
        ['.chat-unread-divider', 'textAlign', 'center'],
        ['.chat-unread-divider', 'borderTopStyle', 'solid'],
        ['.message.message-unread', 'borderTopLeftRadius', '10px'],
        ['.message.message-unread', 'padding', '6px 8px'],
      ]),
      [],
    );
    assert.match(await page.$eval('.message.message-unread', (m) => getComputedStyle(m).backgroundImage), /linear-gradient\(90deg, rgba\(112, 176, 233, 0\.18\)/);
    artifact(ctx, 'chat-states-unread.png', await page.screenshot());
  } finally {
    await page.close();
    await service.close();
  }
});

test('chat styles: the composer and its pop-ups as drawn: field, tool row, typing line, the owner\'s forbidden tool, emoji picker, search, HTML+ chooser, pending cards and the read-all button, at a display scale', async (baseCtx) => {
  // The input field and the picker's pictures at one and a half times their base sizes.
  const { page, service, ctx } = await openLayout(baseCtx, 'owner', undefined, {
    init: {
      fn: () => {
        if (window.top !== window || localStorage.getItem('display.input_scale') !== null) return;
        localStorage.setItem('display.input_scale', '150');
        localStorage.setItem('display.emoji_scale', '150');
      },
    },
  });
  try {
    // A room whose rules forbid pictures: the owner may still use the tool, so it is not
    // disabled, only faded, and it stays faded under the pointer.
    await control({ ...ctx, serviceUrl: service.url }, '/__dev/chat/element', { id: 33, room_id: 2, name: 'Без картинок', element_type: 'text_chat', sort_order: 11, room_rules: { schema: 1, chat_tools: { image: false } } });
    await page.waitForSelector('.room-element[data-element-id="33"]', { timeout: 15_000 });
    await page.click('.room-element[data-element-id="33"]');
    await page.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Без картинок');
    const forbidden = '.button-cloud .btn-attach:not(.btn-attach-file)';
    await page.waitForSelector(`${forbidden}.room-tool-disabled`);
    assert.equal(await page.$eval(forbidden, (b) => b.disabled), false);
    await settle(page);
    await page.hover(forbidden);
    await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
    assert.deepEqual(
      await styleMisses(page, [
        [forbidden, 'opacity', '0.28'],
        [forbidden, 'filter', 'grayscale(0.85)'],
        [forbidden, 'backgroundColor', RGB('#50545b')],
      ]),
      [],
    );
    await page.mouse.move(2, 2);

    // Someone types: the pulsing line above the field.
    await fetch(`${service.url}/__dev/chat/push`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ frames: [{ type: 'typing_update', element_id: 33, typing_users: [{ user_id: 3, username: 'Андрей Смирнов' }] }] }),
    });
    await page.waitForSelector('.typing-status-full');
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.chat-input', 'padding', '20px'],
        ['.chat-input', 'rowGap', '10px'],
        ['.chat-input', 'backgroundColor', RGB('#36393f')],
        ['.input-row', 'columnGap', '10px'],
        ['.content-editor', 'minHeight', '100px'],
        ['.content-editor', 'maxHeight', '400px'],
        ['.content-editor', 'padding', '12px'],
        ['.content-editor', 'backgroundColor', RGB('#40444b')],
        ['.content-editor', 'borderTopLeftRadius', '8px'],
        ['.content-editor', 'color', RGB('#dcddde')],
        ['.content-editor', 'fontSize', '24px'],
        ['.content-editor', 'lineHeight', '36px'],
        ['.content-editor::before', 'color', RGB('#72767d')],
        ['.button-cloud', 'columnGap', '8px'],
        ['.button-cloud', 'padding', '8px'],
        ['.button-cloud', 'backgroundColor', RGB('#2f3136')],
        ['.button-cloud', 'borderTopLeftRadius', '8px'],
        ['.btn-format[data-tool="bold"]', 'width', '40px'],
        ['.btn-format[data-tool="bold"]', 'height', '40px'],
        ['.btn-format[data-tool="bold"]', 'borderTopLeftRadius', '6px'],
        ['.btn-format[data-tool="bold"]', 'backgroundColor', RGB('#40444b')],
        ['.btn-format[data-tool="bold"]', 'color', RGB('#b9bbbe')],
        ['.btn-calculator', 'width', '40px'],
        ['.btn-voice', 'height', '40px'],
        ['.btn-emoji', 'width', '40px'],
        ['.btn-emoji', 'borderTopLeftRadius', '8px'],
        ['.btn-emoji', 'backgroundColor', RGB('#50545b')],
        ['.btn-send', 'width', '40px'],
        ['.btn-search', 'width', '40px'],
        ['.btn-search', 'backgroundColor', RGB('#4a5568')],
        ['.typing-status-full', 'fontStyle', 'italic'],
        ['.typing-status-full', 'fontSize', '13px'],
        ['.typing-status-full', 'padding', '6px 12px'],
        ['.typing-status-full', 'animationDuration', '1.5s'],
        ['.typing-status-full', 'animationIterationCount', 'infinite'],
        ['.typing-status-full b', 'color', RGB('#dcddde')],
      ]),
      [],
    );
    // The field's focus colour.
    await page.click('.content-editor');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.content-editor')).backgroundColor === 'rgb(69, 72, 80)', { timeout: 5000 });
    artifact(ctx, 'chat-composer-forbidden-tool.png', await page.screenshot());

    // The emoji picker.
    await page.click('.btn-emoji');
    await page.waitForSelector('.emoji-picker .unicode-emojis .emoji-btn');
    assert.deepEqual(
      await styleMisses(page, [
        ['.emoji-picker', 'width', '360px'],
        ['.emoji-picker', 'borderTopLeftRadius', '8px'],
        ['.emoji-picker', 'backgroundColor', RGB('#2f3136')],
        ['.emoji-picker', 'zIndex', '100'],
        ['.emoji-tab.active', 'backgroundColor', RGB('#40444b')],
        ['.emoji-tab.active', 'color', RGB('#ffffff')],
        ['.emoji-picker-content', 'padding', '10px'],
        ['.unicode-emojis', 'rowGap', '4px'],
        ['.unicode-emojis .emoji-btn', 'width', '36px'],
        ['.unicode-emojis .emoji-btn', 'fontSize', '24px'],
      ]),
      [],
    );
    assert.equal(await page.$eval('.unicode-emojis', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length), 9);
    await page.click('.emoji-tab:not(.active)');
    await page.waitForSelector('.custom-emojis .emoji-btn img');
    assert.deepEqual(await page.$eval('.custom-emojis .emoji-btn img', (i) => [i.getBoundingClientRect().width, i.getBoundingClientRect().height]), [48, 48]);
    const tabs = await page.$$eval('.emoji-tab', (ts) => ts.map((t) => Math.round(t.getBoundingClientRect().width)));
    assert.equal(tabs[0], tabs[1], 'the tabs split the width');
    artifact(ctx, 'chat-emoji-picker.png', await page.screenshot());
    await page.keyboard.press('Escape');
    await page.click('.chat-header');

    // The HTML+ chooser: centred, 118 px above the window's bottom.
    await page.click('.btn-html-embed');
    await page.waitForSelector('.html-embed-picker');
    await settle(page);
    const chooser = await page.$eval('.html-embed-picker', (p) => {
      const r = p.getBoundingClientRect();
      const cs = getComputedStyle(p);
      return [Math.round(r.left + r.width / 2 - innerWidth / 2), Math.round(innerHeight - r.bottom), Math.round(r.width), cs.borderTopLeftRadius, cs.zIndex, cs.position];
    });
    assert.deepEqual(chooser, [0, 118, 420, '16px', '1300', 'fixed']);
    artifact(ctx, 'chat-html-embed-picker.png', await page.screenshot());
    await page.click('.chat-header');
    await page.waitForFunction(() => !document.querySelector('.html-embed-picker'));

    // The search popover.
    await page.click('.btn-search');
    await page.waitForSelector('.search-popover');
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.search-popover', 'position', 'fixed'],
        ['.search-popover', 'width', '360px'],
        ['.search-popover', 'borderTopLeftRadius', '14px'],
        ['.search-popover', 'padding', '10px'],
        ['.search-popover', 'zIndex', '70'],
        ['.search-popover', 'borderTopColor', 'rgba(114, 137, 218, 0.48)'],
        ['.search-popover-drag-handle', 'cursor', 'move'],
        // 360 less the padding, the border and two gaps of 6 px.
        ['.search-nav-row', 'gridTemplateColumns', '34px 258px 34px'],
        ['.search-input', 'backgroundColor', RGB('#3d4455')],
        ['.search-date-field', 'backgroundColor', RGB('#3d4455')],
        ['.search-date-field', 'fontFamily', await page.$eval('body', (b) => getComputedStyle(b).fontFamily)],
        ['.search-submit-btn', 'height', '34px'],
        ['.search-submit-btn', 'minWidth', '72px'],
        ['.search-submit-btn', 'backgroundColor', RGB('#7289da')],
      ]),
      [],
    );
    assert.equal(await page.$eval('.search-date-field', (i) => i.placeholder), 'ДД.ММ.ГГГГ');
    artifact(ctx, 'chat-search-popover.png', await page.screenshot());
    await page.click('.search-popover-close');

    // The pending link card, then the read-all button in the unread element.
    await page.click('.content-editor');
    await page.keyboard.type('https://example.org/article ');
    await page.waitForSelector('.pending-link-preview-card .pending-link-preview-text', { timeout: 15_000 });
    assert.deepEqual(await styleMisses(page, [['.pending-link-preview-card', 'borderTopLeftRadius', '14px'], ['.pending-link-preview-title', 'webkitLineClamp', '2'], ['.pending-link-preview-description', 'webkitLineClamp', '3']]), []);
    artifact(ctx, 'chat-pending-link-card.png', await page.screenshot());

    if (!(await page.$(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`))) await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
    // The folder opens in the next frame.
    await (await page.waitForSelector(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`)).click();
    await page.waitForSelector('.chat-unread-fab', { timeout: 15_000 });
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.chat-unread-fab', 'zIndex', '18'],
        ['.chat-unread-fab', 'padding', '8px 14px'],
        ['.chat-unread-fab', 'borderTopLeftRadius', '999px'],
        ['.chat-unread-fab', 'color', RGB('#eef8ff')],
        ['.chat-unread-fab', 'fontSize', '13px'],
        ['.chat-unread-fab', 'fontWeight', '800'],
      ]),
      [],
    );
    const fab = await page.$eval('.chat-unread-fab', (b) => {
      const r = b.getBoundingClientRect();
      const column = document.querySelector('.chat-messages').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2 - (column.left + column.width / 2)), Math.round(column.bottom - r.bottom)];
    });
    assert.deepEqual(fab, [0, 14]);
    artifact(ctx, 'chat-read-all.png', await page.screenshot());
  } finally {
    await page.close();
    await service.close();
  }
});

test('chat styles: the cards and the reaction row of messages: link preview, HTML+ frames by provider, reactions at rest and chosen, the edit form', async (baseCtx) => {
  const { page, service, ctx } = await openLayout(baseCtx, 'member');
  try {
    await showMessage(page, M.linkPreview);
    assert.deepEqual(
      await styleMisses(page, [
        [`${item(M.linkPreview)} .message-link-preview-card`, 'borderTopLeftRadius', '14px'],
        [`${item(M.linkPreview)} .message-link-preview-title`, 'webkitLineClamp', '2'],
        [`${item(M.youtube)} .message-html-embed`, 'borderTopLeftRadius', '14px'],
        [`${item(M.youtube)} .message-html-embed`, 'maxWidth', '640px'],
        [`${item(M.youtube)} .message-html-embed`, 'borderTopColor', 'rgba(255, 0, 0, 0.45)'],
        [`${item(M.youtube)} .message-html-embed-frame-wrap`, 'aspectRatio', '16 / 9'],
      ]),
      [],
    );
    await showMessage(page, M.yandexMusic);
    assert.deepEqual(
      await styleMisses(page, [
        [`${item(M.yandexMusic)} .message-html-embed`, 'maxWidth', '614px'],
        [`${item(M.yandexMusic)} .message-html-embed-frame-wrap`, 'height', '244px'],
      ]),
      [],
    );
    // The member likes a message: the chosen reaction in the accent.
    await showMessage(page, M.plain);
    const like = `${item(M.plain)} .reaction-like`;
    assert.deepEqual(await styleMisses(page, [[like, 'padding', '4px 8px'], [`${item(M.plain)} .reaction-bar`, 'columnGap', '8px'], [`${like} .reaction-art`, 'width', '28px']]), []);
    await page.click(like);
    await page.waitForSelector(`${like}.active`, { timeout: 10_000 });
    await page.mouse.move(2, 2);
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        [`${like}.active`, 'backgroundColor', 'rgba(114, 137, 218, 0.3)'],
        [`${like}.active`, 'borderTopColor', RGB('#7289da')],
        [`${like}.active .reaction-count`, 'color', RGB('#7289da')],
      ]),
      [],
    );
    // The member's own message in the edit form.
    await showMessage(page, M.edited);
    await page.click(`${item(M.edited)} .message-edit-btn`);
    await page.waitForSelector('.message-edit-textarea');
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.message-edit-textarea', 'minHeight', '80px'],
        ['.message-edit-textarea', 'resize', 'vertical'],
        ['.btn-save-edit', 'backgroundColor', RGB('#5865f2')],
        ['.btn-cancel-edit', 'backgroundColor', 'rgba(255, 255, 255, 0.08)'],
      ]),
      [],
    );
    artifact(ctx, 'chat-cards-edit.png', await page.screenshot());
  } finally {
    await page.close();
    await service.close();
  }
});
