// The chat page's looks against the layout seed: computed styles per row of the palette, layers
// and breakpoints, colours read back from screenshots (kept under artifacts/), inserted content
// reached only by the content rules, and the body rule leaving with the page.
import assert from 'node:assert/strict';
import { clickSettled, test } from './harness.mjs';
import { openChat } from './chat.test.mjs';
import { artifact, expectedFailure, openLayout, RGB, settle, styleMisses } from './layoutPage.mjs';
import { chatPagePoints, colourMisses, decodePng, glowIsGreen } from './pngPixels.mjs';
import { LAYOUT } from '../../../tools/dev-service/layoutSeed.mjs';

test('styles: the owner in management mode: palette and layers per row, colours read back from screenshots of the page and each window', async (baseCtx) => {
  const { page, service, ctx } = await openLayout(baseCtx, 'owner');
  try {
    await page.click('.btn-room-management');
    await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
    await page.waitForSelector(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`);
    await page.waitForFunction((id) => document.querySelector(`.room-element[data-element-id="${id}"] .element-unread-badge`)?.textContent === '99+', { timeout: 15_000 }, LAYOUT.unreadElement);
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['body', 'backgroundColor', RGB('#36393f')],
        ['body', 'overflow', 'hidden'],
        ['body', 'marginTop', '0px'],
        ['.chat-container', 'overflow', 'hidden'],
        ['.sidebar', 'backgroundColor', RGB('#2f3136')],
        ['.sidebar', 'width', '240px'],
        ['.sidebar-header', 'padding', '20px'],
        ['.sidebar-guild-logo', 'width', '50px'],
        ['.online-stats', 'backgroundColor', RGB('#1a1d24')],
        ['.online-count', 'color', RGB('#00ff00')],
        ['.user-panel', 'backgroundColor', RGB('#292b2f')],
        ['.user-panel', 'padding', '10px'],
        ['.user-info .avatar', 'width', '32px'],
        ['.user-role-badge', 'borderRadius', '10px'],
        ['.btn-room-management', 'backgroundColor', RGB('#40444b')],
        ['.btn-create-room', 'backgroundColor', RGB('#7289da')],
        ['.btn-env-settings', 'backgroundColor', RGB('#9b59b6')],
        ['.rooms', 'padding', '10px'],
        ['.room-folder-header', 'backgroundColor', RGB('#393c43')],
        ['.room-element.active', 'backgroundColor', RGB('#393c43')],
        ['.room-element.active', 'color', RGB('#ffffff')],
        ['.element-unread-badge', 'height', '18px'],
        ['.element-member.super-admin-member', 'borderTopLeftRadius', '12px'],
        ['.chat-main', 'backgroundColor', RGB('#36393f')],
        ['.chat-header', 'padding', '16px 20px'],
        ['.header-right', 'paddingRight', '44px'],
        ['.btn-guild-games', 'width', '40px'],
        ['.btn-guild-games', 'backgroundColor', RGB('#4a5568')],
        ['.btn-transfer', 'backgroundColor', RGB('#4a5568')],
        ['.btn-update', 'borderTopLeftRadius', '8px'],
        ['.btn-about', 'width', '28px'],
        ['.btn-logout', 'width', '34px'],
        ['.server-status-indicator', 'zIndex', '3'],
        ['.server-status-icon', 'zIndex', '1'],
        ['.server-status-tooltip', 'zIndex', '8'],
        ['.chat-info-banner', 'borderTopLeftRadius', '14px'],
        ['.chat-info-banner', 'marginLeft', '20px'],
        ['.btn-chat-info-edit', 'width', '28px'],
        ['.btn-chat-info-edit', 'fontSize', '0px'],
        ['.btn-send', 'backgroundColor', RGB('#7289da')],
      ]),
      [],
    );
    artifact(ctx, 'layout-owner-management.png', await page.screenshot());
    // Colours read back from the screenshot, not from the style sheet.
    const shot = decodePng(await page.screenshot());
    assert.deepEqual(colourMisses(shot, await chatPagePoints(page), { tolerance: 12 }), []);
    assert.ok(await glowIsGreen(page, shot), 'the status glow is green while connected');

    // Each management window on its layer, with a screenshot.
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.environment-settings-window', 'zIndex', '74'],
        ['.environment-settings-window', 'borderTopLeftRadius', '14px'],
        ['.environment-settings-resize-handle', 'width', '22px'],
        ['.environment-settings-resize-handle', 'cursor', 'nwse-resize'],
        ['.env-tab.active', 'backgroundColor', RGB('#7289da')],
        ['.environment-folder', 'backgroundColor', RGB('#2f3136')],
        ['.environment-folder-drag-handle', 'width', '30px'],
        ['.order-input-small', 'width', '40px'],
      ]),
      [],
    );
    artifact(ctx, 'layout-environment-window.png', await page.screenshot());
    await page.click('.environment-settings-close-btn');
    await clickSettled(page, '.room-folder[data-folder-id="2"] .btn-add-element');
    await page.waitForSelector('.add-element-window');
    await page.click('.add-element-acl-open');
    await page.waitForSelector('.room-access-settings-window .room-participant-limit-control', { timeout: 15_000 });
    await settle(page);
    assert.deepEqual(
      await styleMisses(page, [
        ['.add-element-window', 'zIndex', '78'],
        ['.element-type-btn.active', 'borderTopColor', RGB('#7289da')],
        ['.room-access-settings-overlay', 'zIndex', '2600'],
        ['.room-access-settings-window', 'borderTopLeftRadius', '18px'],
        ['.room-access-settings-section-summary', 'borderTopLeftRadius', '999px'],
        // The box and the control's second column share one width, 3 characters and 3 px.
        ['.room-participant-limit-input', 'width', await page.$eval('.room-participant-limit-control', (c) => getComputedStyle(c).gridTemplateColumns.split(' ').at(-1))],
      ]),
      [],
    );
    artifact(ctx, 'layout-access-window.png', await page.screenshot());
    await page.click('.room-access-settings-close');
    artifact(ctx, 'layout-add-element-window.png', await page.screenshot());
    assert.deepEqual(page.problems.filter((p) => !expectedFailure(p)), []);
  } finally {
    await page.close();
    await service.close();
  }
});

test('styles: the top bar\'s buttons share one look at rest, under the pointer, open and open under the pointer; their pictures stay within 26 px', async (baseCtx) => {
  const { page, service } = await openLayout(baseCtx, 'owner');
  const still = () => page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition), { timeout: 10_000 });
  const state = (sel, colour, shadow) => [[sel, 'backgroundColor', RGB(colour)], [sel, 'boxShadow', shadow]];
  const REST = (sel) => [[sel, 'width', '40px'], [sel, 'height', '40px'], [sel, 'borderTopLeftRadius', '8px'], ...state(sel, '#4a5568', 'none')];
  const HOVER = (sel) => state(sel, '#5a6780', 'rgba(114, 137, 218, 0.45) 0px 0px 10px 0px');
  const OPEN = (sel) => state(sel, '#7289da', 'rgba(114, 137, 218, 0.7) 0px 0px 12px 0px');
  try {
    await page.waitForSelector('.btn-guild-games img.ui-btn-topbar-art');
    // The community point pulses while votes wait, in a glow of its own: its size and picture only.
    const point = '.btn-community-point';
    assert.deepEqual(await styleMisses(page, [[point, 'width', '40px'], [point, 'backgroundColor', RGB('#4a5568')], [`${point} img`, 'maxWidth', '26px'], ['.btn-guild-games img', 'maxWidth', '26px'], ['.btn-guild-games img', 'width', '26px']]), []);
    // [button, how its window opens, how it closes]; the guild games open a window of the host.
    const buttons = [
      ['.btn-guild-games'],
      ['.btn-update', '.update-dropdown', () => page.keyboard.press('Escape')],
      ['.btn-transfer', '.transfer-window', () => page.click('.transfer-window-close')],
      ['.btn-header-broadcast-notices', '.broadcast-notices-window', () => page.click('.broadcast-notices-close')],
    ];
    for (const [sel, opened, close] of buttons) {
      await settle(page);
      assert.deepEqual(await styleMisses(page, REST(sel)), [], `${sel} at rest`);
      await page.hover(sel);
      await still();
      assert.deepEqual(await styleMisses(page, HOVER(sel)), [], `${sel} under the pointer`);
      if (!opened) continue;
      await page.click(sel);
      await page.waitForSelector(opened);
      await still();
      assert.deepEqual(await styleMisses(page, OPEN(sel)), [], `${sel} open under the pointer`);
      await settle(page);
      assert.deepEqual(await styleMisses(page, OPEN(sel)), [], `${sel} open`);
      await close();
      await page.waitForFunction((s) => !document.querySelector(s), { timeout: 5_000 }, opened);
    }
  } finally {
    await page.close();
    await service.close();
  }
});

test('styles: the top bar at 880 and 901 px; inserted content takes only the content rules; the fixture and the composer with a card and the picker', async (baseCtx) => {
  const { page, service, ctx } = await openLayout(baseCtx, 'member', { width: 880, height: 760 });
  try {
    assert.deepEqual(
      await styleMisses(page, [
        ['.chat-header', 'padding', '12px'],
        ['.chat-header', 'columnGap', '10px'],
        ['.chat-info-banner', 'margin', '8px 12px 0px'],
      ]),
      [],
    );
    artifact(ctx, 'layout-880.png', await page.screenshot());
    await page.setViewport({ width: 901, height: 760 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.chat-header')).padding === '16px 20px', { timeout: 5000 });
    await page.setViewport({ width: 1280, height: 800 });

    // A message whose HTML borrows the page's class names: it takes none of their looks; its link,
    // picture take the content rules.
    const stamp = `обманка ${Date.now()}`;
    await fetch(`${service.url}/__dev/chat/push`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        frames: [
          {
            id: 90_001,
            user_id: 2,
            username: 'admin',
            element_id: LAYOUT.startElement,
            created_at: new Date().toISOString(),
            content: `<div class="sidebar btn-send chat-header rooms">${stamp}</div><p><a href="https://example.org/x">ссылка</a> <img class="plain" src="/uploads/emojis/wave.svg"></p>`,
          },
        ],
      }),
    });
    const fake = await page.waitForFunction((s) => [...document.querySelectorAll('.message-text div')].find((d) => d.textContent === s), { timeout: 15_000 }, stamp);
    const looks = await fake.evaluate((el) => {
      const text = el.closest('.message-text');
      const cs = getComputedStyle(el);
      const img = (sel) => {
        const r = text.querySelector(sel).getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height)];
      };
      return {
        fake: [cs.backgroundColor, cs.width === '240px', cs.paddingTop, cs.overflowY],
        link: getComputedStyle(text.querySelector('a')).color,
        picture: img('img.plain'),
      };
    });
    assert.deepEqual(looks, { fake: ['rgba(0, 0, 0, 0)', false, '0px', 'visible'], link: RGB('#43b581'), picture: [28, 28] });
    // A member meets the blocked row: a dashed red frame.
    await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
    await page.waitForSelector('.room-element[data-element-id="10"].is-entry-blocked');
    assert.deepEqual(await styleMisses(page, [['.room-element[data-element-id="10"]', 'borderTopStyle', 'dashed']]), []);

    // The notifications popover opens above its button's wrapper, from its left edge, on its layer.
    await page.click('.btn-notify');
    await page.waitForSelector('.notifications-popover');
    assert.deepEqual(
      await page.evaluate(() => {
        const pop = document.querySelector('.notifications-popover').getBoundingClientRect();
        const wrap = document.querySelector('.btn-notify').parentElement.getBoundingClientRect();
        return [Math.round(pop.left - wrap.left), Math.round(wrap.bottom - pop.bottom), getComputedStyle(document.querySelector('.notifications-popover')).zIndex];
      }),
      [0, 44, '50'],
    );
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.notifications-popover'), { timeout: 5000 });

    // The fixture: every kind and state of the seed's start element, from its top.
    await page.$eval('.chat-messages', (l) => {
      l.scrollTop = 0;
      l.dispatchEvent(new Event('scroll'));
    });
    artifact(ctx, 'layout-fixture.png', await page.screenshot());
    // The composer with a link card and the emoji picker open.
    await page.click('.content-editor');
    await page.keyboard.type('https://example.org/article ');
    await page.waitForSelector('.pending-link-preview-card', { timeout: 15_000 });
    await page.click('.btn-emoji');
    await page.waitForSelector('.emoji-picker');
    assert.equal(await page.$eval('.emoji-picker', (p) => getComputedStyle(p).zIndex), '100');
    artifact(ctx, 'layout-composer-picker.png', await page.screenshot());
  } finally {
    await page.close();
    await service.close();
  }
});

test('styles: the chat page\'s body rule leaves with it: after sign-out the sign-in page scrolls', async (ctx) => {
  const page = await openChat(ctx, 'member');
  await page.setViewport({ width: 900, height: 260 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).overflow), 'hidden');
  await page.click('.btn-logout');
  await page.waitForFunction(() => location.pathname === '/' && document.querySelector('input[name="password"]'), { timeout: 15_000 });
  const scroll = await page.evaluate(() => {
    window.scrollTo(0, 120);
    const root = document.scrollingElement;
    return { html: getComputedStyle(document.documentElement).overflowY, body: getComputedStyle(document.body).overflowY, tall: root.scrollHeight > root.clientHeight, moved: root.scrollTop > 0 || document.querySelector('.layout-container').scrollTop > 0 };
  });
  assert.deepEqual(scroll, { html: 'auto', body: 'auto', tall: true, moved: true });
  await page.close();
});
