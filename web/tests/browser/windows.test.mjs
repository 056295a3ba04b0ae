// Every route and window of the product, as a member sees it with the layout seed: no control
// drawn with the engine's defaults or a serif face, no English file chooser or locale-bound date
// field, no two texts run together, no label cut off; a screenshot of each under artifacts/.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { artifact, openLayout, replySnapshot, settle } from './layoutPage.mjs';
import { clickText, openSettings } from './settings.test.mjs';
import { auditLooks } from './looksAudit.mjs';
import { fakeBridgeNative } from './bridge.test.mjs';
import { openMain, openWindow, waitText, withMember } from './dm.test.mjs';
import { LAYOUT } from '../../../tools/dev-service/layoutSeed.mjs';

// Inserted content keeps the looks its author gave it; a media frame is another document.
const SKIP = ['.message-text', '.thread-preview-rich', '.reply-target-rich', '.cv-document-article-canvas', '.rich-text-editor__content', 'iframe'];

/** The page's findings, with a screenshot named after the window. */
async function look(ctx, page, name) {
  await page.waitForNetworkIdle({ idleTime: 300, timeout: 3_000 }).catch(() => {});
  await settle(page).catch(() => {});
  artifact(ctx, `window-${name}.png`, await page.screenshot());
  return (await page.evaluate(auditLooks, SKIP)).map((f) => ({ window: name, ...f }));
}

/**
 * `look` at a page from its top to its end: what lies below the window's first view is drawn
 * nowhere until its region is scrolled, so the page's tallest scrolling region is scrolled a view
 * at a time (at most `views`), a screenshot of each.
 */
async function lookThrough(ctx, page, name, views = 6) {
  const found = await look(ctx, page, name);
  for (let i = 2; i <= views; i++) {
    const moved = await page.evaluate(() => {
      const scrolls = (e) => /(auto|scroll)/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 20;
      const regions = [...document.querySelectorAll('body *')].filter(scrolls);
      if (scrolls(document.scrollingElement) || document.scrollingElement.scrollHeight > innerHeight + 20) regions.push(document.scrollingElement);
      const region = regions.sort((a, b) => b.clientHeight * b.clientWidth - a.clientHeight * a.clientWidth)[0];
      if (!region || region.scrollTop + region.clientHeight >= region.scrollHeight - 1) return false;
      region.scrollTop += Math.round(region.clientHeight * 0.8);
      return true;
    });
    if (!moved) break;
    found.push(...(await look(ctx, page, `${name}-${i}`)));
  }
  return found;
}

/** Opens what `steps` name on the chat page and looks at it; Escape and a click away close it. */
const chatWindows = [
  ['chat', async () => {}],
  // A reply to the VK post: its card drawn small in the composer.
  ['chat-reply-vk-post', async (page) => {
    const post = `.message[data-message-id="${LAYOUT.messages.vkPost}"]`;
    // The list draws what is near view: it is scrolled up towards the post until the post is drawn.
    await page.waitForFunction(
      (sel) => {
        const m = document.querySelector(sel);
        if (m) return (m.scrollIntoView({ block: 'center' }), true);
        const list = document.querySelector('.chat-messages');
        list.scrollTop = Math.max(0, list.scrollTop - 400);
        return false;
      },
      { timeout: 20_000, polling: 200 },
      post,
    );
    // Its reply button shows while the pointer is over it.
    await page.hover(`${post} .message-content`);
    await page.waitForSelector(`${post} .reaction-reply-btn:not(.reaction-quote-btn)`);
    await page.$eval(`${post} .reaction-reply-btn:not(.reaction-quote-btn)`, (b) => b.click());
    await page.waitForSelector('.reply-target-rich .message-html-embed');
    // At half size, the post's own page with it: it is laid out as wide as its frame's unscaled box.
    const drawn = await replySnapshot(page, '.message-html-embed');
    assert.deepEqual(drawn, { ...drawn, scale: 0.5, height: drawn.wants });
    const frame = await page.$('.reply-target-rich iframe');
    const inside = await (await (await frame.contentFrame()).waitForFunction(() => document.readyState === 'complete' && innerWidth)).jsonValue();
    assert.equal(inside, await frame.evaluate((f) => f.clientWidth), 'the post page is as wide as its frame before scaling');
  }],
  // A file card and smart attachments (a document, a sound not yet fetched, one gone from the server).
  ['chat-attachments', async (page, service) => {
    await page.click('.reply-target-clear');
    const record = service.state.chat.addMessage(service.state.findByUsername('admin'), { element_id: LAYOUT.startElement, content: '' });
    Object.assign(record, {
      file_message_id: 9001,
      file_name: 'Отчёт о походе за март.pdf',
      file_ext: 'pdf',
      file_size_bytes: 2_411_520,
      file_seeds: 1,
      file_peers: 0,
      smart_attachments_json: JSON.stringify([
        { id: 9101, category: 'document', file_name: 'Список снаряжения.docx', file_size_bytes: 48_128, storage_state: 'ready' },
        { id: 9102, category: 'audio', file_name: 'Сигнал сбора.ogg', file_size_bytes: 310_000, storage_state: 'ready' },
        { id: 9103, category: 'image', file_name: 'Карта.png', file_size_bytes: 1_200_000, storage_state: 'deleted' },
      ]),
    });
    service.hub.broadcast(record);
    const sel = `.message[data-message-id="${record.id}"] .smart-message-attachments`;
    await page.waitForFunction(
      (sel) => {
        const m = document.querySelector(sel);
        if (m) return (m.scrollIntoView({ block: 'center' }), true);
        const list = document.querySelector('.chat-messages');
        list.scrollTop = list.scrollHeight;
        return false;
      },
      { timeout: 20_000, polling: 200 },
      sel,
    );
  }],
  ['chat-management', async (page) => {
    await page.click('.btn-room-management');
    await page.waitForSelector('.btn-create-room');
  }],
  ['chat-environment', async (page) => {
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
  }],
  // Its other tab.
  ['chat-environment-edit', async (page) => {
    await clickText(page, '.environment-settings-window .env-tab', 'Редактирование');
    await page.waitForSelector('.environment-settings-window .env-tab.active:nth-child(2)');
  }],
  ['chat-add-element', async (page) => {
    await page.click('.environment-settings-close-btn');
    await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
    await page.waitForSelector('.add-element-window');
  }],
  ['chat-notices', async (page) => {
    await page.click('.add-element-window .btn-cancel');
    await page.waitForFunction(() => !document.querySelector('.add-element-window'));
    await page.click('.btn-room-management');
    await page.click('.btn-header-broadcast-notices');
    await page.waitForSelector('.broadcast-notices-window');
  }],
  ['chat-notice-editor', async (page) => {
    await page.click('.broadcast-notices-create');
    await page.waitForSelector('.broadcast-editor-card');
  }],
  ['chat-contacts', async (page) => {
    await page.click('.broadcast-editor-close');
    await page.click('.broadcast-notices-close');
    await page.click('.btn-contacts');
    await page.waitForSelector('.contact-row');
  }],
  ['chat-transfers', async (page) => {
    await page.keyboard.press('Escape');
    await page.click('.btn-transfer');
    await page.waitForSelector('.transfer-window');
  }],
  // The voice room with two other members (the page has no microphone: its notice shows too).
  ['voice-room', async (page) => {
    await page.click('.transfer-window-close');
    await page.click(`.room-element[data-element-id="${LAYOUT.voiceElement}"]`);
    await page.waitForFunction(() => document.querySelectorAll('.voice-member-row').length === 3, { timeout: 20_000 });
  }],
  ['voice-member-menu', async (page) => {
    await page.click('.voice-member-row[data-voice-user-id="201"] .tone-settings');
    await page.waitForSelector('.voice-member-menu');
  }],
  ['voice-volume', async (page) => {
    await page.evaluate(() => [...document.querySelectorAll('.voice-member-menu button')].find((b) => b.textContent.includes('Коррекция громкости')).click());
    await page.waitForSelector('.peer-volume-cloud');
  }],
  // The bridge: the browser choice on entry, the panel after a launch that found two windows,
  // the owner's edit dialog and the bridge page of the add-element window.
  ['voice-quick-audio', async (page) => {
    await page.click('.peer-volume-cloud button[aria-label="Закрыть"]');
    await page.click('.btn-audio-quick-mic');
    await page.waitForSelector('.sidebar-audio-popover');
  }],
  ['bridge-browser', async (page) => {
    await page.click('.btn-audio-quick-mic');
    await page.click(`.room-element[data-element-id="${LAYOUT.bridgeElement}"]`);
    await page.waitForFunction(() => document.querySelectorAll('.bridge-browser-option').length === 5, { timeout: 20_000 });
  }],
  ['bridge-panel', async (page) => {
    await page.click('.bridge-browser-option[data-browser-id="chrome"]');
    await page.click('.bridge-modal-save');
    await page.waitForSelector('.external-bridge-conflict', { timeout: 20_000 });
  }],
  ['bridge-probe', async (page) => {
    await page.click('.external-bridge-probe');
    await page.waitForSelector('.external-bridge-grid', { timeout: 20_000 });
  }],
  ['bridge-edit', async (page) => {
    await page.click(`.room-element[data-element-id="${LAYOUT.bridgeElement}"]`, { button: 'right' });
    await page.waitForSelector('.element-context-menu');
    await page.evaluate(() => [...document.querySelectorAll('.element-context-menu .context-menu-item')].find((e) => e.textContent === 'Редактировать мост').click());
    await page.waitForSelector('.bridge-edit-dialog');
  }],
  ['add-element-bridge', async (page) => {
    await page.click('.bridge-edit-dialog .bridge-modal-cancel');
    await page.waitForFunction(() => !document.querySelector('.bridge-edit-dialog'));
    if (!(await page.$('.btn-add-element'))) await page.click('.btn-room-management');
    await page.click('.room-folder[data-folder-id="2"] .btn-add-element');
    await page.waitForSelector('.add-element-window');
    await page.evaluate(() => [...document.querySelectorAll('.add-element-tab-bar button')].find((b) => b.textContent.includes('Мост')).click());
    await page.waitForSelector('#external-bridge-start-url');
  }],
];

const DEVICES = {
  outputs: [
    { id: 'audiooutput:default', label: 'По умолчанию - Встроенные динамики', kind: 'audiooutput', isDefault: true },
    { id: 'audiooutput:usb', label: 'Гарнитура USB', kind: 'audiooutput', isDefault: false },
  ],
  inputs: [{ id: 'audioinput:default', label: 'Микрофон гарнитуры', kind: 'audioinput', isDefault: true }],
};

const settingsPages = [
  ['settings-home', '/settings-v2', '.settings-home-card'],
  ['settings-profile', '/settings-v2/profile', '.pf-year'],
  ['settings-display', '/settings-v2/display', '.settings-nav-link.active', [
    // Every panel opened, its sliders and buttons drawn.
    ['settings-display-open', (p) => p.$$eval('.panel-toggle[aria-expanded="false"]', (bs) => bs.forEach((b) => b.click()))],
  ]],
  ['settings-hotkeys', '/settings-v2/hotkeys', '.settings-nav-link.active'],
  ['settings-sounds-devices', '/settings-v2/sounds', '.sound-subtab-link'],
  ['settings-notifications', '/settings-v2/notifications', '.settings-nav-link.active'],
  ['settings-game-library', '/settings-v2/game-library', '.settings-nav-link.active'],
  ['settings-local-data', '/settings-v2/local-data', '.settings-nav-link.active'],
  ...['users', 'callsigns', 'emojis', 'sounds', 'ui-assets', 'branding', 'chat-data', 'mail', 'storage', 'stats'].map((tab) => [`admin-${tab}`, `/settings-v2/admin?tab=${tab}`, '.admin-tab-link.active']),
];

// Each at the size its window opens with (the main window's own routes at its first size).
const otherRoutes = [
  ['sign-in', '/', 'input', [1200, 800]],
  ['setup', '/setup', 'input', [1200, 800]],
  ['dm', '/dm', '.dm-window', [980, 720]],
  ['community-point', '/community-point', '.cp-page', [1120, 760], [
    ['community-point-vote', async (p) => (await p.click('.cp-item'), await p.waitForSelector('.cp-options, .cp-results'))],
    ['community-point-vote-form', async (p) => {
      await clickText(p, '.cp-toolbar button', 'Назад');
      await clickText(p, '.cp-toolbar button', 'Создать голосование');
      await p.waitForSelector('.cp-option-row');
    }],
    ['community-point-announcements', async (p) => {
      await clickText(p, '.cp-toolbar button', 'Назад');
      await clickText(p, '.cp-tabs button', 'Объявления');
      await p.waitForSelector('.cp-tabs button.active:nth-child(2)');
    }],
    ['community-point-announcement-form', async (p) => {
      await clickText(p, '.cp-toolbar button', 'Создать объявление');
      await p.waitForSelector('.cp-editor');
    }],
  ]],
  ['infrastructure', '/infrastructure', 'h1', [1220, 820]],
  ['guild-games', '/guild-games', 'h1', [1120, 760]],
  ['public-profile', '/users/member', 'h1', [1200, 800]],
  ['easter', '/max-easter', 'h1', [900, 560]],
  ['guides', '/guides', 'h1', [1200, 800]],
  ['guide', '/guides/11', '.cv-document-room-title', [1200, 800]],
];
// The signed-in owner as the main window hands the session over: the pages that check the role
// draw what the owner sees.
const OWNER = { role: 'super-admin', username: 'owner', user_id: '1' };

const CHECK = 'no engine-default or serif control, no English file chooser or date field, no run-together or cut texts';

/** Every finding as one line, so that a failure lists them all. */
const none = (found) => assert.deepEqual(found.map((f) => `${f.window}: ${f.what} at ${f.where} «${f.text}»`), []);

test(`every window of the chat page, the voice room and the bridge: ${CHECK}`, async (baseCtx) => {
  const found = [];
  // The main window at its smallest size and the layout seed's chat page with its windows.
  const { page, service, ctx } = await openLayout(baseCtx, 'owner', { width: 800, height: 600 }, { handlers: fakeBridgeNative() });
  try {
    found.push(...(await look(ctx, page, 'chat-800x600')));
    await page.setViewport({ width: 1280, height: 800 });
    for (const [name, open] of chatWindows) {
      await open(page, service);
      found.push(...(await look(ctx, page, name)));
    }
    // The unread element: the divider and the read-all button.
    await page.click('.add-element-window .btn-cancel');
    await page.keyboard.press('Escape');
    if (!(await page.$(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`))) await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
    await page.waitForSelector(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`, { timeout: 10_000 });
    await page.click(`.room-element[data-element-id="${LAYOUT.unreadElement}"]`);
    await page.waitForSelector('.chat-unread-fab', { timeout: 15_000 });
    found.push(...(await look(ctx, page, 'chat-unread')));
  } finally {
    await page.close();
    await service.close();
  }
  none(found);
}, { timeoutMs: 480_000 });

test(`every settings and administration page: ${CHECK}`, async (sCtx) => {
  const found = [];
  for (const [name, path, ready, states = []] of settingsPages) {
    // The sounds page lists the host's devices, so that its rows are drawn too.
    const p = await openSettings(sCtx, 'owner', path, { handlers: { list_native_audio_devices: () => DEVICES } });
    try {
      await p.setViewport({ width: 1220, height: 860 });
      await p.waitForSelector(ready, { timeout: 20_000 });
      if (name === 'settings-sounds-devices') {
        await p.waitForSelector('.device-row', { timeout: 15_000 });
        found.push(...(await lookThrough(sCtx, p, name)));
        for (const sub of ['voice-input', 'customization']) {
          await p.click(`.sound-subtab-link[data-subtab="${sub}"]`);
          await p.waitForSelector(`.sound-subtab-link.active[data-subtab="${sub}"]`);
          found.push(...(await lookThrough(sCtx, p, `settings-sounds-${sub}`)));
          // The voice input's other two modes, each with its own controls opened.
          if (sub === 'voice-input') {
            for (const mode of ['ptt', 'voice']) {
              await p.click(`.mode-row[data-mode="${mode}"]`);
              await p.waitForSelector(`.details-${mode}`);
              found.push(...(await lookThrough(sCtx, p, `settings-sounds-voice-input-${mode}`)));
            }
          }
        }
      } else found.push(...(await lookThrough(sCtx, p, name)));
      for (const [state, open] of states) {
        await open(p);
        found.push(...(await lookThrough(sCtx, p, state)));
      }
    } finally {
      await p.close();
    }
  }
  none(found);
}, { timeoutMs: 480_000 });

test(`every other route: ${CHECK}`, async (sCtx) => {
  const found = [];
  for (const [name, path, ready, [width, height], states = []] of otherRoutes) {
    const signedIn = name !== 'sign-in' && name !== 'setup';
    const p = await openSettings(sCtx, signedIn ? 'owner' : null, path, { label: name === 'dm' ? 'dm-window' : 'main', extra: signedIn ? OWNER : {} });
    try {
      await p.setViewport({ width, height });
      await p.waitForSelector(ready, { timeout: 20_000 });
      found.push(...(await lookThrough(sCtx, p, name)));
      for (const [state, open] of states) {
        await open(p);
        found.push(...(await lookThrough(sCtx, p, state)));
      }
    } finally {
      await p.close();
    }
  }
  // The direct-message window beside its main window, a conversation open and its menu.
  await withMember(sCtx, async (link) => {
    await openMain(sCtx, link, 'owner');
    const body = `Встречаемся у маяка в восемь ${Date.now()}`;
    const res = await fetch(`${sCtx.serviceUrl}/__dev/dm/say`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ from: 'moderator', to: 'owner', body }) });
    assert.equal(res.status, 200);
    const win = await openWindow(sCtx, link, { width: 980, height: 720 });
    await waitText(win, '.dm-messages', body);
    found.push(...(await look(sCtx, win, 'dm-conversation')));
    const box = await (await win.$('.dm-entry')).boundingBox();
    await win.mouse.click(box.x + 10, box.y + 10, { button: 'right' });
    await win.waitForSelector('.dm-menu');
    found.push(...(await look(sCtx, win, 'dm-menu')));
  })();
  none(found);
}, { timeoutMs: 480_000 });

test('the window check finds what it looks for and lets designed markup pass', async (ctx) => {
  const page = await ctx.newPage();
  await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
  await page.setViewport({ width: 900, height: 600 });
  await page.evaluate(() => {
    document.body.style.fontFamily = 'Arial, sans-serif';
    document.body.innerHTML = `
      <div id="bad">
        <button>Обычная</button>
        <select style="font-family: serif; background: #202225; border: 1px solid #40444b"><option>Выбор</option></select>
        <input type="file">
        <input type="date">
        <p><span>Будильник</span><span>Иван Петров будит</span></p>
        <p>Системное устройство по умолчанию<span>Системный default</span></p>
        <div style="display: flex">Уровень сигнала <span>Сигнал микрофона активен</span></div>
        <div style="display: flex"><span>Доступно устройств: 2</span> <span>Найдено устройств: 3</span></div>
        <div style="width: 60px; overflow: hidden; white-space: nowrap">Отправить сообщение</div>
        <input style="width: 50px; font-family: inherit; background: #202225; border: 1px solid #40444b" placeholder="Год (опционально)">
      </div>
      <div id="good" style="margin-top: 40px">
        <button style="font-family: inherit; background: #4f545c; border: none">Кнопка</button>
        <p>Слово <b>жирное</b>, и <span>«кавычки»</span><span>.</span></p>
        <p>Всего: <b>5</b> <span>участников</span></p>
        <p><code>C:\\<mark>Program Files</mark>\\Steam</code></p>
        <div style="display: flex; gap: 8px">Уровень сигнала <span>Сигнал микрофона активен</span></div>
        <div style="width: 60px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">Отправить сообщение</div>
        <input type="checkbox" style="accent-color: #7289da">
        <input type="file" hidden>
        <div class="inserted"><span>а</span><span>б</span></div>
        <div style="position: relative"><span>Под</span><span>окном</span><div style="position: absolute; inset: 0; background: #000"></div></div>
      </div>`;
  });
  const kinds = async (skip) => [...new Set((await page.evaluate(auditLooks, skip)).map((f) => f.what.replace(/: .*/, '')))].sort();
  assert.deepEqual(await kinds(['#good']), [
    'a face without the page\'s font',
    'a label cut off',
    'a placeholder cut off',
    "the engine's date field",
    "the engine's default background and border",
    "the engine's file chooser",
    'two texts run together',
  ]);
  // Every way two texts meet without a drawn gap: two elements, a text and the element inside it,
  // and a text beside an element in a flex row, where the space written between them is not drawn.
  const together = (await page.evaluate(auditLooks, ['#good'])).filter((f) => f.what === 'two texts run together').map((f) => f.text);
  assert.deepEqual(together, [
    'Будильник|Иван Петров будит',
    'Системное устройство по умолчанию|Системный default',
    'Уровень сигнала|Сигнал микрофона активен',
    'Доступно устройств: 2|Найдено устройств: 3',
  ]);
  assert.deepEqual(await page.evaluate(auditLooks, ['#bad', '.inserted']), []);
  await page.close();
});
