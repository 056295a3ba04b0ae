// Every route and window of the product, as a member sees it with the layout seed: no control
// drawn with the engine's defaults or a serif face, no English file chooser or locale-bound date
// field, no two texts run together, no label cut off; a screenshot of each under artifacts/.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { artifact, openLayout, settle } from './layoutPage.mjs';
import { openSettings } from './settings.test.mjs';
import { auditLooks } from './looksAudit.mjs';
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

/** Opens what `steps` name on the chat page and looks at it; Escape and a click away close it. */
const chatWindows = [
  ['chat', async () => {}],
  ['chat-management', async (page) => {
    await page.click('.btn-room-management');
    await page.waitForSelector('.btn-create-room');
  }],
  ['chat-environment', async (page) => {
    await page.click('.btn-env-settings');
    await page.waitForSelector('.environment-settings-window');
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
  ['settings-display', '/settings-v2/display', '.settings-nav-link.active'],
  ['settings-hotkeys', '/settings-v2/hotkeys', '.settings-nav-link.active'],
  ['settings-sounds-devices', '/settings-v2/sounds', '.sound-subtab-link'],
  ['settings-notifications', '/settings-v2/notifications', '.settings-nav-link.active'],
  ['settings-game-library', '/settings-v2/game-library', '.settings-nav-link.active'],
  ['settings-local-data', '/settings-v2/local-data', '.settings-nav-link.active'],
  ...['users', 'callsigns', 'emojis', 'sounds', 'ui-assets', 'branding', 'chat-data', 'mail', 'storage', 'stats'].map((tab) => [`admin-${tab}`, `/settings-v2/admin?tab=${tab}`, '.admin-tab-link.active']),
];

const otherRoutes = [
  ['sign-in', '/', 'input'],
  ['setup', '/setup', 'input'],
  ['dm', '/dm', '.dm-window'],
  ['community-point', '/community-point', 'h1, h2'],
  ['infrastructure', '/infrastructure', 'h1'],
  ['guild-games', '/guild-games', 'h1'],
  ['public-profile', '/users/member', 'h1'],
  ['easter', '/max-easter', 'h1'],
  ['guides', '/guides', 'h1'],
  ['guide', '/guides/11', '.cv-document-room-title'],
];

test('every window: no engine-default or serif control, no English file chooser or date field, no run-together or cut texts', async (baseCtx) => {
  const found = [];
  // The main window at its smallest size and the layout seed's chat page with its windows.
  const { page, service, ctx } = await openLayout(baseCtx, 'owner', { width: 800, height: 600 });
  try {
    found.push(...(await look(ctx, page, 'chat-800x600')));
    await page.setViewport({ width: 1280, height: 800 });
    for (const [name, open] of chatWindows) {
      await open(page);
      found.push(...(await look(ctx, page, name)));
    }
    // The unread element: the divider and the read-all button.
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

  const sCtx = baseCtx;
  for (const [name, path, ready] of settingsPages) {
    // The sounds page lists the host's devices, so that its rows are drawn too.
    const p = await openSettings(sCtx, 'owner', path, { handlers: { list_native_audio_devices: () => DEVICES } });
    try {
      await p.setViewport({ width: 1220, height: 860 });
      await p.waitForSelector(ready, { timeout: 20_000 });
      found.push(...(await look(sCtx, p, name)));
      if (name === 'settings-sounds-devices') {
        await p.waitForSelector('.device-row', { timeout: 15_000 });
        found.push(...(await look(sCtx, p, 'settings-sounds-device-rows')));
        for (const sub of ['voice-input', 'customization']) {
          await p.click(`.sound-subtab-link[data-subtab="${sub}"]`);
          await p.waitForSelector(`.sound-subtab-link.active[data-subtab="${sub}"]`);
          found.push(...(await look(sCtx, p, `settings-sounds-${sub}`)));
        }
      }
    } finally {
      await p.close();
    }
  }

  for (const [name, path, ready] of otherRoutes) {
    const p = await openSettings(sCtx, name === 'sign-in' || name === 'setup' ? null : 'owner', path, { label: name === 'dm' ? 'dm-window' : 'main' });
    try {
      await p.setViewport({ width: 1120, height: 760 });
      await p.waitForSelector(ready, { timeout: 20_000 });
      found.push(...(await look(sCtx, p, name)));
    } finally {
      await p.close();
    }
  }
  const lines = found.map((f) => `${f.window}: ${f.what} at ${f.where} «${f.text}»`);
  assert.deepEqual(lines, []);
}, { timeoutMs: 300_000 });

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
        <div style="width: 60px; overflow: hidden; white-space: nowrap">Отправить сообщение</div>
        <input style="width: 50px; font-family: inherit; background: #202225; border: 1px solid #40444b" placeholder="Год (опционально)">
      </div>
      <div id="good" style="margin-top: 40px">
        <button style="font-family: inherit; background: #4f545c; border: none">Кнопка</button>
        <p>Слово <b>жирное</b>, и <span>«кавычки»</span><span>.</span></p>
        <div style="width: 60px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">Отправить сообщение</div>
        <input type="checkbox" style="accent-color: #7289da">
        <input type="file" hidden>
        <div class="inserted"><span>а</span><span>б</span></div>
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
  assert.deepEqual(await page.evaluate(auditLooks, ['#bad', '.inserted']), []);
  await page.close();
});
