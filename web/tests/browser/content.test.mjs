// Rich message content against the dev-service: link previews, HTML+ players and embed-only
// messages between two members. The players' own pages are answered here, never fetched.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, followNewest, hasText, markElementRead, openChat, type } from './chat.test.mjs';

/** Answers the players' frame addresses with a tiny page of ours; everything else goes on. */
const players = {
  intercept: async (request) => {
    const url = new URL(request.url());
    if (['www.youtube-nocookie.com', 'vk.com', 'vkvideo.ru'].includes(url.hostname)) {
      await request.respond({ status: 200, contentType: 'text/html', body: `<title>player</title><p>player ${url.pathname}</p>` });
      return true;
    }
    return false;
  },
};

// Players go to "Флудилка": cases of other files open the start element and expect no outside request.
async function openMedia(ctx, username, options) {
  // Cases of other files leave unread messages there; the member must start at the newest.
  await markElementRead(ctx, username, 3);
  const page = await openChat(ctx, username, options);
  await page.click('.room-element[data-element-id="3"]');
  await page.waitForFunction(() => document.querySelector('.chat-title')?.textContent === 'Флудилка' && !document.querySelector('.chat-messages .loading'), { timeout: 10_000 });
  return page;
}

async function pasteInto(page, selector, text) {
  await page.$eval(
    selector,
    (el, text) => {
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    },
    text,
  );
}

async function choose(page, provider) {
  await page.click('.btn-html-embed');
  await (await page.waitForSelector(`.html-embed-picker-item[data-provider="${provider}"]`)).click();
}

async function addEmbed(page, provider, code) {
  await choose(page, provider);
  await page.waitForSelector('.html-embed-draft-input');
  await pasteInto(page, '.html-embed-draft-input', code);
  await page.click('.html-embed-modal-btn:not(.secondary)');
  await page.waitForSelector('.pending-html-embed-card');
}

test('a preview card and an HTML+ player reach the other member', async (ctx) => {
  const a = await openMedia(ctx, 'admin', players);
  const b = await openMedia(ctx, 'moderator', { ...players, handlers: { 'plugin:opener|open_url': () => null } });
  const asked = () => ctx.service.state.linkPreviewRequests.filter((r) => r.url === 'https://example.org/article').length;
  const before = asked();
  // Typed key by key: the service is asked once, after the link stopped changing.
  await type(a, 'читайте https://example.org/article');
  await hasText(a, '.pending-link-preview-card .pending-link-preview-title', 'Гайд по осаде');
  assert.equal(asked() - before, 1);
  // The typing filter keeps letters out of the paste field.
  await choose(a, 'youtube');
  await a.waitForSelector('.html-embed-draft-input');
  await a.type('.html-embed-draft-input', 'abc');
  assert.equal(await a.$eval('.html-embed-draft-input', (t) => t.value), '');
  await a.click('.html-embed-modal-close');
  await addEmbed(a, 'youtube', '<iframe width="560" height="315" src="https://www.youtube.com/embed/dQw4w9WgXcQ?si=x" frameborder="0"></iframe>');
  await hasText(a, '.pending-html-embed-label', '/HTML+ · YouTube');
  await followNewest(b);
  await a.click('.btn-send');

  await b.waitForSelector('.message .message-link-preview-card');
  const card = await b.$$eval('.message-link-preview-card', (els) => {
    const el = els[els.length - 1];
    return { title: el.querySelector('.message-link-preview-title').textContent, tooltip: el.title };
  });
  assert.deepEqual(card, { title: 'Гайд по осаде', tooltip: 'https://example.org/article' });
  // The newest card, clicked once its box is in view, at rest and with nothing over it: the list's
  // measuring can still move it after a scroll, and a click aimed where it just was lands beside it.
  const target = await b.waitForFunction(
    () => {
      const els = document.querySelectorAll('.message-link-preview-card');
      const el = els[els.length - 1];
      let r = el.getBoundingClientRect();
      // The frame below it keeps the message's bottom in view and the card above the top.
      if (r.top < 0 || r.bottom > innerHeight) {
        el.scrollIntoView({ block: 'center' });
        r = el.getBoundingClientRect();
      }
      const box = `${r.x},${r.y},${r.width},${r.height}`;
      const still = window.__cardBox === box;
      window.__cardBox = box;
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return still && r.height > 0 && !!hit && el.contains(hit) ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
    },
    { polling: 200, timeout: 30_000 },
  ).catch(async (e) => {
    const seen = await b.evaluate(() => {
      const els = document.querySelectorAll('.message-link-preview-card');
      const el = els[els.length - 1];
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return `${els.length} cards, the newest at ${window.__cardBox} in a ${innerWidth}x${innerHeight} view; over its centre: ${hit ? hit.outerHTML.slice(0, 160) : 'nothing'}`;
    });
    throw new Error(`${e.message}: ${seen}`);
  });
  const { x, y } = await target.jsonValue();
  await b.mouse.click(x, y);
  await b.waitForFunction(() => window.__corvaneFake.calls.some((c) => c.cmd === 'plugin:opener|open_url'));
  assert.deepEqual(await b.evaluate(() => window.__corvaneFake.calls.find((c) => c.cmd === 'plugin:opener|open_url').args), { url: 'https://example.org/article' });
  const frame = await b.waitForSelector('.message-html-embed.provider-youtube iframe.message-html-embed-frame');
  const attrs = await frame.evaluate((f) => Object.fromEntries([...f.attributes].map((x) => [x.name, x.value])));
  assert.equal(attrs.src, 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ');
  assert.equal(attrs.referrerpolicy, 'strict-origin-when-cross-origin');
  assert.equal(attrs.allow, 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; screen-wake-lock');
  assert.equal(attrs.loading, 'lazy');
  assert.equal(attrs.title, 'YouTube · YouTube · dQw4w9WgXcQ');
  assert.ok('allowfullscreen' in attrs);
  assert.equal(attrs.sandbox, undefined);
  // The sender's composer is empty again, and so are its cards.
  assert.equal(await a.$('.pending-link-preview-card'), null);
  assert.equal(await a.$('.pending-html-embed-card'), null);
  assert.deepEqual([...a.problems, ...b.problems], []);
  await a.close();
  await b.close();
});

test('an embed without text is sent, and a foreign frame address shows the card instead', async (ctx) => {
  const a = await openMedia(ctx, 'owner', players);
  const b = await openMedia(ctx, 'novice', players);
  await followNewest(b);
  await addEmbed(a, 'vk_video', '<iframe src="https://vkvideo.ru/video_ext.php?oid=-22&id=33&hash=ff" allow="autoplay"></iframe>');
  await a.click('.btn-send');
  const frame = await b.waitForSelector('.message-html-embed.provider-vk_video iframe');
  assert.equal(await frame.evaluate((f) => f.getAttribute('src')), 'https://vkvideo.ru/video_ext.php?oid=-22&id=33&hash=ff');
  const text = await b.$$eval('.message', (els) => els[els.length - 1].querySelector('.message-text').textContent.trim());
  assert.equal(text, '');

  // Another client may store anything: an address off the provider's host is never framed.
  await control(ctx, '/__dev/chat/push', {
    username: 'novice',
    frames: [{
      id: 99999871, element_id: 3, user_id: 'x', username: 'owner', content: '', created_at: new Date().toISOString(),
      embed_payload_json: JSON.stringify({ provider: 'youtube', embed_url: 'https://evil.example/embed/x', source_url: 'javascript:alert(1)', title: 'Ловушка' }),
    }],
  });
  await b.waitForSelector('.message[data-message-id="99999871"] .message-html-embed-fallback');
  assert.equal(await b.$('.message[data-message-id="99999871"] iframe'), null);
  await b.click('.message[data-message-id="99999871"] .message-html-embed-fallback');
  assert.deepEqual(await b.evaluate(() => window.__corvaneFake.calls.filter((c) => c.cmd === 'plugin:opener|open_url')), []);
  await a.close();
  await b.close();
});

test('a preview being fetched says so in its title line with the waiting text under it', async (ctx) => {
  let release;
  const held = new Promise((r) => (release = r));
  const a = await openChat(ctx, 'moderator', {
    intercept: async (request) => {
      if (!request.url().includes('/api/chat/link-preview')) return false;
      await held;
      await request.continue();
      return true;
    },
  });
  await type(a, 'https://example.org/article ');
  await a.waitForSelector('.pending-link-preview-card .is-loading');
  const lines = await a.$eval('.pending-link-preview-body', (body) =>
    ['.pending-link-preview-title', '.pending-link-preview-description'].map((s) => {
      const r = body.querySelector(s).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left };
    }),
  );
  assert.ok(lines[1].top >= lines[0].bottom - 0.5 && lines[1].left === lines[0].left, `waiting lines side by side: ${JSON.stringify(lines)}`);
  release();
  await hasText(a, '.pending-link-preview-card .pending-link-preview-title', 'Гайд по осаде');
  await a.close();
});

test('a dismissed preview stays away until the link changes, and a 204 leaves none', async (ctx) => {
  const a = await openChat(ctx, 'moderator');
  await type(a, 'https://example.org/article ');
  await a.waitForSelector('.pending-link-preview-card .pending-link-preview-text');
  await a.click('.pending-link-preview-dismiss');
  await a.waitForFunction(() => !document.querySelector('.pending-link-preview-card'), { timeout: 5000 });
  await a.keyboard.type('ещё слова');
  await new Promise((r) => setTimeout(r, 900));
  assert.equal(await a.$('.pending-link-preview-card'), null);
  // Another link: the service has nothing on it (204).
  await a.keyboard.down('Control');
  await a.keyboard.press('a');
  await a.keyboard.up('Control');
  await a.keyboard.type('https://nothing.example/x');
  await a.waitForSelector('.pending-link-preview-card .is-loading');
  await a.waitForFunction(() => !document.querySelector('.pending-link-preview-card'), { timeout: 5000 });
  assert.ok(ctx.service.state.linkPreviewRequests.some((r) => r.url === 'https://nothing.example/x'));
  assert.deepEqual(a.problems.filter((p) => p.startsWith('page error')), []);
  await a.close();
});

test('a VK post frame takes the height its page reports, held to 360..1800; other windows are not heard', async (ctx) => {
  // VK's widget script is not found here: the post page shows its fallback and still reports.
  const noVk = {
    intercept: async (request) => {
      const url = new URL(request.url());
      if (url.hostname === 'vk.com' && url.pathname === '/js/api/openapi.js') {
        await request.respond({ status: 404, contentType: 'text/plain', body: '' });
        return true;
      }
      return players.intercept(request);
    },
  };
  const b = await openMedia(ctx, 'novice', noVk);
  // The post's frame stands 720 px high: the player above it stays in view (players load lazily).
  await b.setViewport({ width: 1280, height: 1600 });
  await followNewest(b);
  const at = new Date().toISOString();
  const frame = (id, payload) => ({ id, element_id: 3, user_id: 'x', username: 'owner', content: '', created_at: at, embed_payload_json: JSON.stringify(payload) });
  await control(ctx, '/__dev/chat/push', {
    username: 'novice',
    frames: [
      frame(99999872, { provider: 'youtube', embed_url: 'https://www.youtube-nocookie.com/embed/heights', title: 'Плеер' }),
      frame(99999873, { provider: 'vk_post', embed_url: '/embed/vk-post?owner_id=-1&post_id=2&hash=h', source_url: 'https://vk.com/wall-1_2', title: 'Пост' }),
    ],
  });
  await b.waitForSelector('.message[data-message-id="99999873"] iframe.provider-vk_post');
  await followNewest(b);
  const findFrame = (part) => b.waitForFrame((f) => f.url().includes(part), { timeout: 10_000 });
  const vk = await findFrame('/embed/vk-post?');
  const player = await findFrame('youtube-nocookie.com/embed/heights');
  // Its own reports end after its burst.
  await vk.waitForSelector('.vk-post-embed-fallback');
  await new Promise((r) => setTimeout(r, 3600));
  const wrap = () => b.$eval('.message[data-message-id="99999873"] .message-html-embed-frame-wrap', (w) => w.style.height);
  const before = await wrap();
  const report = (height) => ({ type: 'cv-vk-post-size', height });
  await player.evaluate((r) => parent.postMessage(r, '*'), report(5000));
  await b.evaluate((r) => window.postMessage(r, '*'), report(5000));
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await wrap(), before, 'a report from a window that is no VK post frame');
  for (const [sent, shown] of [[5000, '1800px'], [10, '360px']]) {
    await vk.evaluate((r) => parent.postMessage(r, '*'), report(sent));
    await b.waitForFunction((shown) => document.querySelector('.message[data-message-id="99999873"] .message-html-embed-frame-wrap').style.height === shown, { timeout: 5000 }, shown);
  }
  assert.deepEqual(b.problems.filter((p) => p.startsWith('page error')), []);
  await b.close();
});
