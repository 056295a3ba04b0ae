// Documents and VK posts in the real window.
import assert from 'node:assert/strict';
import path from 'node:path';
import { acceptHostDialog, artifacts, dismissStartupVideo, invoke, launch, sleep, waitFor } from './lib.mjs';
import { openedUrls, stubEnv } from './opener.mjs';
import { decodePng } from '../web/tests/browser/pngPixels.mjs';

export function documentsTests(test, { devService }) {
  test('documents and VK posts in the window: a guide edited and saved, maximised once per tab; a sandboxed post reports its height, opens outside and is drawn at half size in a reply', async () => {
    // No outside host resolves: VK's widget script fails to load and the post page shows its card.
    const docs = await launch({ ...stubEnv, QTWEBENGINE_CHROMIUM_FLAGS: '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1' });
    try {
      await docs.attach();
      const page = await docs.page('main');
      await page.waitForSelector('h1', { timeout: 30000 });
      const { token } = await (await fetch(`${devService.url}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'moderator' }) })).json();
      await page.evaluate((t, origin) => {
        Object.entries({ token: t, username: 'moderator', role: 'moderator', server_base_url: origin, server_profile: 'custom' }).forEach(([k, v]) => localStorage.setItem(k, v));
      }, token, devService.url);
      await page.goto(`${docs.origin}/chat`, { waitUntil: 'load' });
      await dismissStartupVideo(page);
      const maximized = async () => (await invoke(page, 'plugin:window|is_maximized', { label: 'main' })).value;
      const toggle = () => invoke(page, 'plugin:window|internal_toggle_maximize', { label: 'main' });
      if (await maximized()) await toggle();
      await waitFor('the window restored', async () => !(await maximized()), 10000);

      await page.click('.room-element[data-element-id="11"]');
      await page.waitForSelector('.cv-document-room-page.embedded .cv-document-article-canvas', { timeout: 20000 });
      await waitFor('the window maximised by the document', maximized, 10000);
      await toggle();
      await waitFor('the window restored again', async () => !(await maximized()), 10000);
      await page.click('.room-element[data-element-id="2"]');
      await page.click('.room-element[data-element-id="11"]');
      await page.waitForSelector('.cv-document-room-edit', { timeout: 20000 });
      await sleep(1000);
      assert.equal(await maximized(), false, 'once per tab');

      await page.click('.cv-document-room-edit');
      await page.waitForSelector('.rich-text-editor__content', { timeout: 10000 });
      await page.click('.rich-text-editor__content p:last-of-type');
      await page.keyboard.press('End');
      await page.keyboard.type(' Из окна.');
      await page.click('.cv-document-room-save');
      await acceptHostDialog();
      await waitFor('the saved guide', () => devService.state.documents.guides.get(11).content_html.includes('Из окна.'), 15000);
      await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10000 });

      // A VK post in a message: its frame is sandboxed, reports its height and offers the wall post.
      await page.click('.room-element[data-element-id="2"]');
      await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
      const embed = { provider: 'vk_post', source_url: 'https://vk.com/wall-1_2', embed_url: '/embed/vk-post?owner_id=-1&post_id=2&hash=abc', title: 'VK Post · -1_2' };
      // Stored as well as relayed, so a reload of the history keeps it.
      const record = devService.state.chat.addMessage(devService.state.findByUsername('owner'), { element_id: 2, content: '', embed_payload_json: embed });
      devService.hub.broadcast(record);
      const id = record.id;
      const frame = await page.waitForSelector(`.message[data-message-id="${id}"] iframe.message-html-embed-frame.provider-vk_post`, { timeout: 20000 });
      assert.equal(await frame.evaluate((f) => f.getAttribute('sandbox')), 'allow-scripts allow-popups allow-popups-to-escape-sandbox');
      const wrap = `.message[data-message-id="${id}"] .message-html-embed-frame-wrap`;
      const post = await waitFor('the post page', async () => {
        const f = await (await page.$(`${wrap} iframe`))?.contentFrame();
        return f && (await f.$('.vk-post-embed-link')) ? f : null;
      }, 20000);
      // The page reports the tallest of its document, body and container (at least 360); the frame takes it.
      const reported = await post.evaluate(() => Math.max(document.documentElement.scrollHeight, document.body.scrollHeight, document.querySelector('.vk-post-embed-root')?.scrollHeight ?? 0, 360));
      await waitFor('the reported height on the frame', () => page.$eval(wrap, (w, h) => w.style.height === `${h}px`, Math.min(reported, 1800)), 20000);
      assert.equal(await post.$eval('.vk-post-embed-description', (e) => e.textContent), 'VK Post не удалось встроить в чат. Открой его во внешнем браузере.');
      // Below the card the frame shows the chat behind it: the post page is dark like the chat, or
      // the engine would draw it on an opaque white.
      const shot = decodePng(await (await page.$(wrap)).screenshot());
      const below = shot.pixel(20, shot.height - 20);
      assert.ok(below.every((v) => v < 90), `the frame below the card: rgb ${below}`);
      // The list settles around the frame's new height (and follows the newest) before the click:
      // a click aimed at where the link was a moment ago lands beside it.
      let last = '';
      await waitFor('the link at rest', async () => {
        const box = JSON.stringify(await (await post.$('.vk-post-embed-link'))?.boundingBox());
        const still = box === last && box !== 'null';
        last = box;
        return still;
      }, 10000, 250);
      const before = openedUrls().length;
      await post.click('.vk-post-embed-link');
      await waitFor('the post in the system browser', () => openedUrls().length > before, 15000);
      assert.equal(openedUrls().at(-1), 'https://vk.com/wall-1_2');
      await page.screenshot({ path: path.join(artifacts, 'e2e-vk-post.png') }).catch(() => {});

      // A reply to it: the bar draws the post at half size, the page inside its frame with it (this
      // engine zooms a frame's box but not the page inside it, so a zoomed snapshot showed the post
      // at full size, cut off).
      await page.hover(`.message[data-message-id="${id}"] .message-content`);
      await page.click(`.message[data-message-id="${id}"] .reaction-reply-btn:not(.reaction-quote-btn)`);
      const snapshot = await page.waitForSelector('.reply-target-rich iframe.provider-vk_post', { timeout: 10000 });
      const inside = await waitFor('the snapshot post page', async () => {
        const f = await snapshot.contentFrame();
        return f && (await f.$('.vk-post-embed-link')) ? f : null;
      }, 20000);
      const box = await snapshot.evaluate((f) => ({ laidOut: f.clientWidth, drawn: Math.round(f.getBoundingClientRect().width) }));
      assert.ok(Math.abs(box.drawn - box.laidOut / 2) <= 1, `frame drawn at half size: ${JSON.stringify(box)}`);
      assert.equal(await inside.evaluate(() => innerWidth), box.laidOut, 'the post page is laid out as wide as its frame before scaling');
      // The bar is as high as what it draws (the snapshot's 220 px limit, halved), no higher.
      assert.equal(await page.$eval('.reply-target-rich', (e) => Math.round(e.getBoundingClientRect().height)), 110);
      await page.screenshot({ path: path.join(artifacts, 'e2e-vk-reply.png') }).catch(() => {});
      await page.click('.reply-target-clear');
    } finally {
      await docs.stop();
    }
  });
}
