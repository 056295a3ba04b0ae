// The VK post page in a sandboxed frame, as messages show it: VK's widget script is answered here
// by a stand-in that draws a block of the asked width.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';

const SANDBOX = 'allow-scripts allow-popups allow-popups-to-escape-sandbox';

// VK.Widgets.Post draws a 500 px high block of the asked width, and counts its calls on the page.
const FAKE_OPENAPI = `window.VK = { Widgets: { Post: function (id, owner, post, hash, o) {
  window.__posts = (window.__posts || []).concat([{ id: id, owner: owner, post: post, hash: hash, width: o.width }]);
  document.getElementById(id).innerHTML = '<div class="fake-post" style="height:500px;width:' + o.width + 'px">post</div>';
} } };`;

/** A parent page on the application's origin with one sandboxed VK post frame; counts script loads. */
async function framed(ctx, query, width) {
  const loads = [];
  const page = await ctx.newPage({
    bridge: false,
    intercept: async (request) => {
      const url = new URL(request.url());
      if (url.hostname === 'vk.com' && url.pathname === '/js/api/openapi.js') {
        loads.push(url.href);
        await request.respond({ status: 200, contentType: 'text/javascript', body: FAKE_OPENAPI });
        return true;
      }
      return false;
    },
  });
  // Any page of the origin will do as the parent; the frame's own origin is what matters.
  await page.goto(ctx.baseUrl + '/embed/vk-post/vk-post.js');
  await page.evaluate(
    (src, sandbox, width) => {
      window.__secret = 'parent-only';
      localStorage.setItem('token', 'secret-token');
      window.__reports = [];
      window.addEventListener('message', (e) => {
        if (e.source === document.querySelector('iframe').contentWindow) window.__reports.push(e.data);
      });
      document.body.innerHTML = '';
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', sandbox);
      frame.style.cssText = `width:${width}px;height:400px;border:0`;
      frame.src = src;
      document.body.append(frame);
    },
    `${ctx.baseUrl}/embed/vk-post${query}`,
    SANDBOX,
    width,
  );
  await page.waitForFunction(() => window.__reports.length > 0, { timeout: 10_000 });
  const frame = () => page.frames().find((f) => f.url().includes('/embed/vk-post?'));
  return { page, loads, frame };
}

test('without a hash the page shows the fallback with the wall post link and still reports', async (ctx) => {
  const { page, frame } = await framed(ctx, '?owner_id=-5&post_id=7', 600);
  const card = await frame().$eval('.vk-post-embed-fallback', (c) => ({
    text: c.querySelector('.vk-post-embed-description').textContent,
    href: c.querySelector('.vk-post-embed-link').href,
    rel: c.querySelector('.vk-post-embed-link').rel,
  }));
  assert.deepEqual(card, { text: 'Не хватает owner_id / post_id / hash для VK Post.', href: 'https://vk.com/wall-5_7', rel: 'noopener noreferrer' });
  assert.equal(await frame().evaluate(() => document.title), 'VK Post Embed');
  const reports = await page.evaluate(() => window.__reports);
  assert.ok(reports.every((r) => r.type === 'cv-vk-post-size' && r.height >= 360), JSON.stringify(reports));
  const { frame: bare } = await framed(ctx, '?hash=x', 600);
  assert.equal(await bare().$eval('.vk-post-embed-link', (l) => l.href), 'https://vk.com/');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the widget is drawn to the frame width, within 320 and 1200 px', async (ctx) => {
  for (const [width, expected] of [[1000, 996], [200, 320], [2000, 1200]]) {
    const { page, frame } = await framed(ctx, '?owner_id=-1&post_id=2&hash=abc', width);
    await frame().waitForSelector('.fake-post');
    const posts = await frame().evaluate(() => window.__posts);
    assert.deepEqual(posts, [{ id: 'cv_vk_post_mount', owner: -1, post: 2, hash: 'abc', width: expected }], `frame ${width}`);
    await page.close();
  }
});

test('a small resize only reports, a large one draws again without a second script', async (ctx) => {
  const { page, loads, frame } = await framed(ctx, '?owner_id=-1&post_id=2&hash=abc', 800);
  await frame().waitForSelector('.fake-post');
  await page.waitForFunction(() => window.__reports.some((r) => r.height >= 500));
  const resize = (w) => page.evaluate((w) => (document.querySelector('iframe').style.width = `${w}px`), w);
  await resize(810);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal((await frame().evaluate(() => window.__posts)).length, 1);
  await resize(850);
  await frame().waitForFunction(() => window.__posts.length === 2, { timeout: 5000 });
  assert.equal((await frame().evaluate(() => window.__posts))[1].width, 846);
  assert.equal(loads.length, 1);
  assert.equal(await frame().evaluate(() => document.querySelectorAll('script[data-cv-vk-openapi="1"]').length), 1);
  await page.close();
});

test('the sandboxed page reaches neither web storage nor the page around it', async (ctx) => {
  const { page, frame } = await framed(ctx, '?owner_id=-1&post_id=2&hash=abc', 700);
  await frame().waitForSelector('.fake-post');
  const reach = await frame().evaluate(() => {
    const attempt = (fn) => {
      try {
        return `read ${String(fn())}`;
      } catch (error) {
        return error.name;
      }
    };
    return {
      storage: attempt(() => localStorage.getItem('token')),
      session: attempt(() => sessionStorage.length),
      parent: attempt(() => window.parent.__secret),
      parentDocument: attempt(() => window.parent.document.title),
      origin: window.origin,
    };
  });
  assert.deepEqual(reach, { storage: 'SecurityError', session: 'SecurityError', parent: 'SecurityError', parentDocument: 'SecurityError', origin: 'null' });
  await page.close();
});
