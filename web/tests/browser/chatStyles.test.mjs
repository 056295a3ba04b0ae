// The chat page's message states and composer against the layout seed: computed styles of each
// state, the unread divider, both highlights, the composer's controls and the room rules' faded
// tool, read at the display scales; screenshots kept under artifacts/.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { artifact, openLayout, RGB, settle, styleMisses } from './layoutPage.mjs';
import { LAYOUT } from '../../../tools/dev-service/layoutSeed.mjs';

const M = LAYOUT.messages;
const item = (id) => `.message[data-message-id="${id}"]`;

/** The list scrolled so that message `id` is drawn and in view (the list draws about a screen). */
async function showMessage(page, id) {
  await page.waitForSelector('.chat-messages .message', { timeout: 15_000 });
  // Down the list from its top, half a screen at a time, until the item is drawn.
  for (let step = 0; !(await page.$(item(id))) && step < 200; step++) {
    await page.$eval('.chat-messages', (l, step) => {
      l.scrollTop = step === 0 ? 0 : l.scrollTop + l.clientHeight / 2;
      l.dispatchEvent(new Event('scroll'));
    }, step);
    await new Promise((r) => setTimeout(r, 60));
  }
  await page.$eval(item(id), (m) => m.scrollIntoView({ block: 'center' }));
  await settle(page);
}

test('chat styles: every message state as drawn: item sizes, system boxes that fit their text, the wake card, deleted, edited, reply, the unread divider and both highlights', async (baseCtx) => {
  const { page, service, ctx } = await openLayout(baseCtx, 'member');
  try {
    await showMessage(page, M.plain);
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
    await showMessage(page, M.system);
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
    await showMessage(page, M.reply);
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
