// Guides and text pages against the dev-service: the document view, editing in the rich-text
// editor, the service's refusals, and documents embedded in the chat page.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { control, openChat } from './chat.test.mjs';

const players = {
  intercept: async (request) => {
    const url = new URL(request.url());
    if (url.hostname === 'www.youtube-nocookie.com' || url.hostname === 'vk.com') {
      await request.respond({ status: 200, contentType: 'text/html', body: '<p>player</p>' });
      return true;
    }
    return false;
  },
};

/** A page of the application signed in as this member (or nobody), with alerts recorded. */
async function openAs(ctx, username, path, options = {}) {
  const token = username ? (await control(ctx, '/__dev/tokens', { username })).token : '';
  const role = username ? ctx.service.state.findByUsername(username).profile.role : '';
  const page = await ctx.newPage({
    ...players,
    ...options,
    handlers: {
      'plugin:dialog|message': ({ message }) => void page.alerts.push(message),
      'plugin:dialog|confirm': ({ message }) => (page.alerts.push(message), true),
      'plugin:dialog|prompt': ({ message }) => (page.alerts.push(message), options.promptAnswer ?? ''),
      ...options.handlers,
    },
  });
  page.alerts = [];
  await page.evaluateOnNewDocument(
    (origin, token, role) => {
      if (window.top !== window) return;
      localStorage.setItem('server_base_url', origin);
      localStorage.setItem('server_profile', 'custom');
      if (token) {
        localStorage.setItem('token', token);
        localStorage.setItem('role', role);
      }
    },
    ctx.serviceUrl,
    token,
    role,
  );
  await page.goto(ctx.baseUrl + path, { waitUntil: 'load' });
  return page;
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());

test('a guide shows its article: formatting, picture, players, the sandboxed VK post and the preview card', async (ctx) => {
  const page = await openAs(ctx, 'member', '/guides/11');
  await page.waitForSelector('.cv-document-article-canvas h1');
  assert.equal(await text(page, '.cv-document-room-title--guide'), 'Гайд гавани');
  const view = await page.$eval('.cv-document-article-canvas', (c) => ({
    bold: c.querySelector('strong')?.textContent,
    picture: c.querySelector('img[data-align="right"]')?.getAttribute('width'),
    youtube: c.querySelector('[data-provider="youtube"] iframe')?.getAttribute('src'),
    youtubeSandbox: c.querySelector('[data-provider="youtube"] iframe')?.getAttribute('sandbox'),
    vk: c.querySelector('[data-provider="vk_post"] iframe')?.getAttribute('sandbox'),
    preview: c.querySelector('[data-cv-article-link-preview] a')?.getAttribute('href'),
  }));
  assert.deepEqual(view, {
    bold: 'Жирный',
    picture: '120',
    youtube: 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ',
    youtubeSandbox: null,
    vk: 'allow-scripts allow-popups allow-popups-to-escape-sandbox',
    preview: 'https://example.org/article',
  });
  // A member reads only.
  assert.equal(await page.$('.cv-document-room-edit'), null);
  assert.match(await text(page, '.cv-document-room-meta'), /✍️ moderator/);
  await page.close();
});

test('hostile guide HTML is shown without scripts, handlers, script links, srcdoc or foreign frames', async (ctx) => {
  ctx.service.state.documents.guides.set(3, {
    id: 3,
    title: 'Ловушка',
    author_username: 'x',
    created_at: new Date().toISOString(),
    updated_at: null,
    content_html:
      '<p class="t">текст<script>window.__pwned=1</script></p><img src="x" onerror="window.__pwned=2"><a href="javascript:window.__pwned=3">ссылка</a>' +
      '<div data-cv-article-html-embed="1" data-provider="youtube"><iframe src="https://evil.example/embed/x"></iframe></div>' +
      '<div data-cv-article-html-embed="1" data-provider="youtube"><iframe src="https://www.youtube-nocookie.com/embed/ok" srcdoc="<script>parent.__pwned=4</script>"></iframe></div>' +
      '<iframe src="https://www.youtube-nocookie.com/embed/loose"></iframe><form><input name="p"></form>',
  });
  try {
    const page = await openAs(ctx, 'member', '/guides/3');
    await page.waitForSelector('.cv-document-article-canvas p.t');
    const result = await page.$eval('.cv-document-article-canvas', (c) => ({
      html: c.innerHTML,
      frames: [...c.querySelectorAll('iframe')].map((f) => f.getAttribute('src')),
      pwned: window.__pwned ?? null,
    }));
    assert.equal(result.pwned, null);
    assert.doesNotMatch(result.html, /<script|onerror|javascript:|srcdoc|<form|<input|evil\.example/);
    assert.deepEqual(result.frames, ['https://www.youtube-nocookie.com/embed/ok']);
    await page.close();
  } finally {
    ctx.service.state.documents.guides.delete(3);
  }
});

test('a guide\'s fixed box stays inside its canvas instead of covering the window', async (ctx) => {
  ctx.service.state.documents.guides.set(4, {
    id: 4,
    title: 'Занавес',
    author_username: 'x',
    created_at: new Date().toISOString(),
    updated_at: null,
    content_html: '<p>до</p><div class="cover" style="position:fixed;top:0;left:0;width:100vw;height:100vh;background:#f00">занавес</div><p>после</p>',
  });
  try {
    const page = await openAs(ctx, 'member', '/guides/4');
    await page.waitForSelector('.cv-document-article-canvas .cover');
    const boxes = await page.$eval('.cv-document-article-canvas', (c) => {
      const canvas = c.getBoundingClientRect();
      const cover = c.querySelector('.cover').getBoundingClientRect();
      // What the member sees at the window's top left corner.
      const corner = document.elementFromPoint(2, 2);
      return { inside: cover.top >= canvas.top - 1 && cover.left >= canvas.left - 1, corner: corner?.closest('.cover') !== null };
    });
    assert.deepEqual(boxes, { inside: true, corner: false });
    await page.close();
  } finally {
    ctx.service.state.documents.guides.delete(4);
  }
});

test('a long guide is drawn piece by piece into exactly the article the whole guide makes', async (ctx) => {
  // One unit of the seeded guide with hostile bits, once (drawn whole) and repeated past several pieces.
  const unit = ctx.service.state.documents.guides.get(11).content_html + '<p class="t" onclick="window.__pwned=1">текст</p><img src="data:," onerror="window.__pwned=2"><a href="javascript:window.__pwned=3">ссылка</a>';
  const copies = Math.ceil(70_000 / unit.length);
  const guide = (id, html) => ({ id, title: 'Длинный', author_username: 'x', created_at: new Date().toISOString(), updated_at: null, content_html: html });
  ctx.service.state.documents.guides.set(4, guide(4, unit));
  ctx.service.state.documents.guides.set(5, guide(5, unit.repeat(copies)));
  try {
    const drawn = async (id, children) => {
      const page = await openAs(ctx, 'member', `/guides/${id}`);
      await page.waitForFunction((n) => document.querySelector('.cv-document-article-canvas')?.childElementCount >= n, { timeout: 30_000 }, children);
      const view = await page.$eval('.cv-document-article-canvas', (c) => ({ html: c.innerHTML, count: c.childElementCount }));
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
      await page.close();
      return view;
    };
    // A guide shorter than a piece is drawn at once.
    const once = await drawn(4, 1);
    const long = await drawn(5, once.count * copies);
    assert.doesNotMatch(once.html, /onclick|onerror|javascript:/);
    assert.equal(long.html, once.html.repeat(copies));
  } finally {
    ctx.service.state.documents.guides.delete(4);
    ctx.service.state.documents.guides.delete(5);
  }
});

test('invalid ids, a missing guide and an expired session show their errors', async (ctx) => {
  const cases = [
    ['member', '/guides/abc', 'Некорректный идентификатор гайда'],
    ['member', '/guides/999', 'Гайд не найден'],
    ['member', '/text/abc', 'Некорректный идентификатор страницы'],
  ];
  for (const [user, path, expected] of cases) {
    const page = await openAs(ctx, user, path);
    await page.waitForSelector('.cv-document-room-error');
    assert.equal(await text(page, '.cv-document-room-error'), `❌ ${expected}`, path);
    assert.ok(await page.$('.cv-document-room-error-actions'), path);
    await page.close();
  }
  const { token } = await control(ctx, '/__dev/tokens', { username: 'member' });
  await control(ctx, '/__dev/tokens/expire', { token });
  const page = await openAs(ctx, null, '/guides/11');
  await page.evaluate((t) => localStorage.setItem('token', t), token);
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.cv-document-room-error');
  assert.equal(await text(page, '.cv-document-room-error'), '❌ Сессия авторизации истекла. Перезайдите в Corvane.');
  await page.close();
});

test('a text page: a member finds it empty, an administrator gets it created from the template', async (ctx) => {
  ctx.service.state.documents.pages.delete(12);
  const member = await openAs(ctx, 'member', '/text/12');
  await member.waitForSelector('.cv-document-room-empty');
  assert.match(await text(member, '.cv-document-room-empty'), /📭 Страница пуста/);
  await member.close();
  const admin = await openAs(ctx, 'admin', '/text/12abc');
  await admin.waitForSelector('.cv-document-room-title--text');
  assert.equal(await text(admin, '.cv-document-room-title--text'), 'Правила комнат');
  assert.equal(ctx.service.state.documents.pages.get(12)?.title, 'Правила комнат');
  assert.ok(await admin.$('.cv-document-room-edit'));
  await admin.close();
});

test('a moderator edits and saves a guide in the editor', async (ctx) => {
  const before = { ...ctx.service.state.documents.guides.get(11) };
  try {
    const page = await openAs(ctx, 'moderator', '/guides/11', { handlers: {} });
    await (await page.waitForSelector('.cv-document-room-edit')).click();
    await page.waitForSelector('.rich-text-editor__content');
    assert.equal(await page.$eval('.cv-document-room-title-input--guide', (i) => i.value), 'Гайд гавани');
    // The editor holds the stored blocks; while editing their frames take no input.
    const frameStyle = await page.$eval('.rich-text-editor__content [data-article-media-kind="html"] iframe', (f) => f.getAttribute('style'));
    assert.match(frameStyle, /pointer-events:none/);
    await page.click('.rich-text-editor__content p:last-of-type');
    await page.keyboard.press('End');
    await page.keyboard.type(' Дописано.');
    await page.click('.cv-document-room-save');
    await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10_000 });
    assert.deepEqual(page.alerts, ['✅ Гайд сохранён!']);
    const saved = ctx.service.state.documents.guides.get(11).content_html;
    assert.match(saved, /Дописано\./);
    assert.match(saved, /data-cv-article-html-embed="1"/);
    assert.match(await text(page, '.cv-document-room-meta'), /✅ Сохранено в \d\d:\d\d/);
    // Opened again once the page has been idle (the shown guide parsed for the editor meanwhile):
    // the editor holds the saved text, and what is typed then is saved with it.
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => requestIdleCallback(resolve))));
    await (await page.waitForSelector('.cv-document-room-edit')).click();
    await page.waitForSelector('.rich-text-editor__content [data-article-media-kind="html"]');
    assert.match(await text(page, '.rich-text-editor__content'), /Дописано\./);
    await page.click('.rich-text-editor__content p:last-of-type');
    await page.keyboard.press('End');
    await page.keyboard.type(' Ещё.');
    await page.click('.cv-document-room-save');
    await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10_000 });
    const again = ctx.service.state.documents.guides.get(11).content_html;
    assert.equal(again, saved.replace('Дописано.', 'Дописано. Ещё.'));
    await page.close();
  } finally {
    ctx.service.state.documents.guides.set(11, before);
  }
});

test('a long guide in the editor: wherever it is scrolled, text wraps around its floated pictures as drawn whole; the end is reached and saved', async (ctx) => {
  const picture = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  const words = (n) => Array.from({ length: n }, (_, i) => `слово${i % 7} текст`).join(' ');
  const unit = (i) => `<h2>Раздел ${i}</h2><img src="${picture}" data-align="left" align="left" width="200" style="width: 200px;"><p>${words(60)}</p><ul><li><p>пункт</p></li></ul><blockquote><p>цитата ${i}</p></blockquote>`;
  const before = { ...ctx.service.state.documents.guides.get(11) };
  ctx.service.state.documents.guides.set(11, { ...before, content_html: Array.from({ length: 60 }, (_, i) => unit(i + 1)).join('') });
  try {
    const page = await openAs(ctx, 'moderator', '/guides/11', { handlers: {} });
    await (await page.waitForSelector('.cv-document-room-edit')).click();
    await page.waitForFunction(() => document.querySelector('.rich-text-editor__content')?.childElementCount === 300, { timeout: 30_000 });
    const frames = (n) => page.evaluate((n) => new Promise((r) => { const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }), n);
    // For each picture in view: the paragraph after it starts at the canvas's left edge (it wraps
    // around the float instead of standing beside it) and its first words start right of it.
    const inView = () =>
      page.evaluate(() => {
        const scroller = document.querySelector('.rich-text-editor__container').getBoundingClientRect();
        const blocks = [...document.querySelector('.rich-text-editor__content').children];
        const shown = blocks.filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > scroller.top && r.top < scroller.bottom; });
        const left = blocks[0].getBoundingClientRect().left;
        const pictures = shown.filter((b) => b.tagName === 'IMG' && b.nextElementSibling?.tagName === 'P').map((img) => {
          const p = img.nextElementSibling;
          const range = document.createRange();
          range.setStart(p.firstChild, 0);
          range.setEnd(p.firstChild, 1);
          return { pLeft: p.getBoundingClientRect().left - left, firstWord: range.getBoundingClientRect().left - img.getBoundingClientRect().right };
        });
        return { pictures, skipped: shown.filter((b) => getComputedStyle(b).contentVisibility !== 'visible').length, farSkipped: getComputedStyle(blocks.at(-1)).contentVisibility };
      });
    const top = await inView();
    assert.equal(top.farSkipped, 'hidden', 'the end of a long guide is not laid out, nor watched, while the member is at its top');
    // A jump from the top straight past what the engine watches: the blocks now in view are laid
    // out for the very frame that first shows them (checked right after that frame, in its task).
    const jumped = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const c = document.querySelector('.rich-text-editor__container');
          const blocks = [...document.querySelector('.rich-text-editor__content').children];
          const before = getComputedStyle(blocks.at(-2)).contentVisibility;
          c.scrollTop = c.scrollHeight;
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
              const box = c.getBoundingClientRect();
              const shown = blocks.filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; });
              resolve({ before, shown: shown.length, skipped: shown.filter((b) => getComputedStyle(b).contentVisibility !== 'visible').length });
            };
            channel.port2.postMessage(0);
          });
        }),
    );
    assert.equal(jumped.before, 'hidden');
    assert.ok(jumped.shown > 0 && jumped.skipped === 0, `after a jump to the end, every block in view is laid out in its first frame: ${JSON.stringify(jumped)}`);
    for (const at of [0, 130, 250, 299]) {
      await page.evaluate((at) => { const c = document.querySelector('.rich-text-editor__container'); const b = document.querySelector('.rich-text-editor__content').children[at]; c.scrollTop += b.getBoundingClientRect().top - c.getBoundingClientRect().top; }, at);
      await frames(3);
      const view = await inView();
      assert.equal(view.skipped, 0, `block ${at}: every block in view is laid out`);
      assert.ok(view.pictures.length > 0, `block ${at}: a picture in view`);
      for (const p of view.pictures) {
        assert.ok(Math.abs(p.pLeft) < 1, `block ${at}: the paragraph beside a picture starts at the canvas edge (${p.pLeft})`);
        assert.ok(p.firstWord >= 0, `block ${at}: its first words are right of the picture`);
      }
    }
    // From the top, Ctrl+End goes to the end of the document, far from what was laid out.
    await page.evaluate(() => { document.querySelector('.rich-text-editor__container').scrollTop = 0; });
    await frames(3);
    await page.click('.rich-text-editor__content h2');
    // A caret put in a far block is laid out before anything can be typed there, with no frame
    // between: typed into a skipped block, the text lands with the caret left in front of it.
    const caretBlock = await page.evaluate(async () => {
      const last = document.querySelector('.rich-text-editor__content').lastElementChild;
      getSelection().collapse(last, 0);
      await new Promise((r) => setTimeout(r, 0));
      const visibility = getComputedStyle(last).contentVisibility;
      getSelection().collapse(document.querySelector('.rich-text-editor__content h2'), 0);
      return visibility;
    });
    assert.equal(caretBlock, 'visible', 'the far block holding the caret is laid out');
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    await page.keyboard.type(' Конец.');
    await page.click('.cv-document-room-save');
    await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10_000 });
    const saved = ctx.service.state.documents.guides.get(11).content_html;
    // The editor keeps an empty paragraph after a closing quote; the caret lands there.
    assert.ok(saved.endsWith('<blockquote><p>цитата 60</p></blockquote><p> Конец.</p>'), `typed at ${saved.indexOf('Конец')} of ${saved.length}: ${saved.slice(Math.max(0, saved.indexOf('Конец') - 80), saved.indexOf('Конец') + 40)}`);
    await page.close();
  } finally {
    ctx.service.state.documents.guides.set(11, before);
  }
});

test('a save the service refuses: 403 alerts and leaves the editor, another failure keeps the edited text', async (ctx) => {
  const before = { ...ctx.service.state.documents.guides.get(11) };
  const fault = (status) => control(ctx, '/__dev/faults', { method: 'PUT', path: '/api/guides/11', status, body: { message: 'нет' } });
  try {
    const page = await openAs(ctx, 'moderator', '/guides/11');
    const edit = async () => {
      await (await page.waitForSelector('.cv-document-room-edit')).click();
      await page.waitForSelector('.rich-text-editor__content');
      await page.click('.rich-text-editor__content p:last-of-type');
      await page.keyboard.press('End');
      await page.keyboard.type(' Правка.');
    };
    await fault(500);
    await edit();
    await page.click('.cv-document-room-save');
    await page.waitForFunction(() => document.querySelector('.cv-document-room-save')?.textContent === '💾 Сохранить');
    assert.deepEqual(page.alerts.splice(0), ['Не удалось сохранить гайд']);
    assert.match(await text(page, '.rich-text-editor__content'), /Правка\.$/);
    await fault(403);
    await page.click('.cv-document-room-save');
    await page.waitForFunction(() => !document.querySelector('.rich-text-editor'), { timeout: 10_000 });
    assert.deepEqual(page.alerts, ['Недостаточно прав для редактирования']);
    assert.equal(ctx.service.state.documents.guides.get(11).content_html, before.content_html);
    await page.close();
  } finally {
    await control(ctx, '/__dev/faults/clear');
    ctx.service.state.documents.guides.set(11, before);
  }
});

test('the editor: sizing limits, block-only alignment, the HTML+ clipboard fill and a 204 preview', async (ctx) => {
  const before = { ...ctx.service.state.documents.guides.get(11) };
  try {
    const page = await openAs(ctx, 'moderator', '/guides/11');
    await page.browserContext().overridePermissions(ctx.baseUrl, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.bringToFront();
    await (await page.waitForSelector('.cv-document-room-edit')).click();
    await page.waitForSelector('.rich-text-editor__content');
    // The first media block selected: "+" twice from no width gives 350, "−" many times stops at 140.
    await page.click('.rich-text-editor__content [data-article-media-kind="html"]');
    const width = () => page.$eval('.rich-text-editor__content [data-article-media-kind="html"]', (b) => b.style.width);
    await page.click('button[title="Увеличить элемент"]');
    assert.equal(await width(), 'min(100%, 350px)');
    for (let i = 0; i < 6; i++) await page.click('button[title="Уменьшить элемент"]');
    assert.equal(await width(), 'min(100%, 140px)');
    // Alignment goes to the selected block, not to the paragraphs.
    await page.click('button[title="По правому краю"]');
    assert.match(await page.$eval('.rich-text-editor__content [data-article-media-kind="html"]', (b) => b.getAttribute('style')), /float: ?right/);
    assert.equal(await page.$('.rich-text-editor__content p[style*="text-align"]'), null);

    // A YouTube address on the clipboard fills the HTML+ field.
    await page.evaluate(() => navigator.clipboard.writeText('https://youtu.be/clip123'));
    await page.click('.toolbar-btn--html');
    await page.waitForFunction(() => document.querySelector('.article-media-modal textarea')?.value === 'https://youtu.be/clip123');
    await page.click('.article-media-modal .primary');
    await page.waitForSelector('.rich-text-editor__content [data-article-media-kind="html"] iframe[src="https://www.youtube-nocookie.com/embed/clip123"]');

    // A link the service has no preview for: its own text, nothing inserted, the address stays.
    await page.click('button[title="Вставить предпросмотр ссылки"]');
    await page.waitForSelector('.article-media-modal--preview input');
    await page.$eval('.article-media-modal--preview input', (i) => {
      i.value = 'https://nothing.example/page';
      i.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.click('.article-media-modal--preview .primary');
    await page.waitForSelector('.article-media-modal--preview .article-media-modal__error');
    assert.equal(await text(page, '.article-media-modal--preview .article-media-modal__error'), 'Для этой ссылки не удалось собрать предпросмотр.');
    assert.equal(await page.$eval('.article-media-modal--preview input', (i) => i.value), 'https://nothing.example/page');
    assert.equal(await page.$$eval('.rich-text-editor__content [data-article-media-kind="preview"]', (l) => l.length), 1);
    await page.close();
  } finally {
    ctx.service.state.documents.guides.set(11, before);
  }
});

test('the editor\'s context menu: a right click on a picture sizes the first picture of that source', async (ctx) => {
  const src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  ctx.service.state.documents.guides.set(3, {
    id: 3, title: 'Картинки', author_username: 'x', created_at: new Date().toISOString(), updated_at: null,
    content_html: `<p>до</p><img src="${src}" alt="один" width="80"><p>между</p><img src="${src}" alt="два" width="300"><p>после</p>`,
  });
  try {
    const page = await openAs(ctx, 'moderator', '/guides/3');
    await page.waitForSelector('.cv-document-room-edit');
    // Opened once the page has been idle: the editor is the one drawn off the page meanwhile, and
    // its menu, sizing and alignment reach this page's editor.
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => requestIdleCallback(() => requestIdleCallback(resolve)))));
    await page.click('.cv-document-room-edit');
    await page.waitForSelector('.rich-text-editor__content img[alt="два"]');
    const widths = () => page.$$eval('.rich-text-editor__content img', (l) => l.map((i) => i.getAttribute('width')));
    await page.click('.rich-text-editor__content img[alt="два"]', { button: 'right' });
    await page.waitForSelector('.editor-context-menu');
    assert.equal(await text(page, '.editor-context-menu__header span'), '🖼️ Изображение');
    await page.click('.editor-context-menu button[title="Увеличить"]');
    // The menu stays open for sizing; the first picture of that source grew, the clicked one did not.
    assert.deepEqual(await widths(), ['130', '300']);
    await page.click('.editor-context-menu button[title="Справа"]');
    assert.equal(await page.$('.editor-context-menu'), null);
    assert.deepEqual(await page.$$eval('.rich-text-editor__content img', (l) => l.map((i) => i.getAttribute('data-align'))), ['right', null]);
    // Elsewhere the menu is the text one, and a click in the document closes it.
    await page.click('.rich-text-editor__content p', { button: 'right' });
    await page.waitForSelector('.editor-context-menu');
    assert.equal(await text(page, '.editor-context-menu__header span'), '✍️ Форматирование');
    await page.click('.cv-document-room-title-input--guide');
    assert.equal(await page.$('.editor-context-menu'), null);
    await page.close();
  } finally {
    ctx.service.state.documents.guides.delete(3);
  }
});

/** Whether a module the page has loaded so far holds the rich-text editor. */
async function pageHasEditor() {
  const scripts = performance.getEntriesByType('resource').filter((e) => /\.js$/.test(new URL(e.name).pathname));
  const texts = await Promise.all(scripts.map((e) => fetch(e.name).then((r) => r.text())));
  return texts.some((t) => t.includes('ProseMirror'));
}

test('a guide element opens in the chat in place of the messages, without delete or way back', async (ctx) => {
  const page = await openChat(ctx, 'moderator', players);
  // The chat starts without the editor; it comes with the opened document, before any edit.
  assert.equal(await page.evaluate(pageHasEditor), false);
  await page.click('.room-element[data-element-id="11"]');
  await page.waitForSelector('.cv-document-room-page.embedded .cv-document-article-canvas');
  assert.equal(await page.$('.chat-messages'), null);
  assert.equal(await page.$('.content-editor'), null);
  assert.ok(await page.$('.cv-document-room-edit'));
  assert.equal(await page.$('.cv-document-room-delete'), null);
  assert.equal(await page.$('button[title="К списку гайдов"]'), null);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('cv:document-room:auto-maximize-consumed:v1')), '1');
  await page.waitForFunction(pageHasEditor, { timeout: 10_000, polling: 100 });
  // Once loaded, the editor takes the view's place at the click, with no loading box between.
  await page.evaluate(() => {
    window.__loadingSeen = false;
    new MutationObserver(() => {
      if (document.querySelector('.cv-document-room-content .cv-document-room-loading')) window.__loadingSeen = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.click('.cv-document-room-edit');
  await page.waitForSelector('.cv-document-room-page.embedded .rich-text-editor__content');
  assert.equal(await page.evaluate(() => window.__loadingSeen), false);
  await page.close();
});

test('the guide list opens guides; a second creation for the same element fails visibly', async (ctx) => {
  const page = await openAs(ctx, 'moderator', '/guides');
  await page.waitForSelector('.cv-guide-card');
  assert.ok((await page.$$eval('.cv-guide-card-title', (l) => l.map((e) => e.textContent))).includes('Гайд гавани'));
  const create = async (title) => {
    await page.click('.cv-guides-create');
    await page.waitForSelector('.cv-guides-title-input');
    await page.type('.cv-guides-title-input', title);
    await page.click('.cv-guides-submit');
  };
  await create('Первый');
  await page.waitForFunction(() => !document.querySelector('.cv-guides-modal'), { timeout: 10_000 });
  assert.equal(ctx.service.state.documents.guides.get(1)?.title, 'Первый');
  await create('Второй');
  await page.waitForFunction(() => document.querySelector('.cv-guides-submit')?.textContent === '💾 Создать');
  assert.deepEqual(page.alerts, ['Не удалось создать гайд']);
  assert.equal(ctx.service.state.documents.guides.get(1)?.title, 'Первый');
  await page.click('.cv-guides-modal-actions button:not(.cv-guides-submit)');
  await page.click(`.cv-guide-card`);
  await page.waitForSelector('.cv-document-room-title--guide');
  ctx.service.state.documents.guides.delete(1);
  await page.close();
});

test('the document page as drawn: width and padding, header rule, title, meta, button variants and the error box; at 900 px or less the narrow form', async (ctx) => {
  const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
  const misses = (page, rows) =>
    page.evaluate((rows) => rows.flatMap(([sel, prop, expected]) => {
      const el = document.querySelector(sel);
      const seen = el ? getComputedStyle(el)[prop] : 'missing';
      return seen === expected ? [] : [{ sel, prop, expected, seen }];
    }), rows);
  const page = await openAs(ctx, 'moderator', '/guides/11');
  try {
    await page.setViewport({ width: 1280, height: 800 });
    await page.waitForSelector('.cv-document-room-meta .cv-document-room-meta-author');
    assert.deepEqual(
      await misses(page, [
        ['.cv-document-room-page', 'maxWidth', '900px'],
        ['.cv-document-room-page', 'padding', '20px'],
        ['.cv-document-room-page', 'color', rgb('#dcddde')],
        ['.cv-document-room-header', 'columnGap', '16px'],
        ['.cv-document-room-header', 'borderBottom', `2px solid ${rgb('#40444b')}`],
        ['.cv-document-room-title--guide', 'fontSize', '32px'],
        ['.cv-document-room-title--guide', 'fontWeight', '700'],
        ['.cv-document-room-title--guide', 'color', rgb('#ffffff')],
        ['.cv-document-room-meta', 'fontSize', '14px'],
        ['.cv-document-room-meta', 'color', rgb('#b9bbbe')],
        ['.cv-document-room-meta', 'backgroundColor', 'rgba(47, 49, 54, 0.7)'],
        ['.cv-document-room-meta', 'borderTopLeftRadius', '8px'],
        ['.cv-document-room-meta-author', 'color', rgb('#7289da')],
        ['.cv-document-room-meta-muted', 'color', rgb('#72767d')],
        ['.cv-document-room-btn--nav', 'backgroundColor', rgb('#40444b')],
        ['.cv-document-room-btn--square', 'width', '36px'],
        ['.cv-document-room-btn--square', 'height', '36px'],
        ['.cv-document-room-edit', 'backgroundColor', rgb('#7289da')],
        ['.cv-document-room-edit', 'borderTopLeftRadius', '6px'],
        ['.cv-document-room-edit', 'borderTopStyle', 'none'],
        ['.cv-document-room-delete', 'backgroundColor', rgb('#f04747')],
      ]),
      [],
    );
    // The page sits in the middle of a wide window.
    const { left, right } = await page.$eval('.cv-document-room-page', (p) => p.getBoundingClientRect().toJSON());
    assert.ok(Math.abs(left - (1280 - right)) <= 1 && right - left === 900, `${left} ${right}`);

    await page.click('.cv-document-room-edit');
    await page.waitForSelector('.cv-document-room-title-input--guide');
    // The pointer off the buttons, and their colour changes run out.
    await page.mouse.move(2, 790);
    await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
    assert.deepEqual(
      await misses(page, [
        ['.cv-document-room-title-input--guide', 'backgroundColor', rgb('#40444b')],
        ['.cv-document-room-title-input--guide', 'borderTopColor', rgb('#7289da')],
        ['.cv-document-room-save', 'backgroundColor', rgb('#43b581')],
        ['.cv-document-room-cancel', 'backgroundColor', rgb('#4f545c')],
      ]),
      [],
    );
    await page.click('.cv-document-room-cancel');

    await page.setViewport({ width: 880, height: 700 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.cv-document-room-page')).padding === '16px', { timeout: 5000 });
    assert.deepEqual(
      await misses(page, [
        ['.cv-document-room-header', 'flexWrap', 'wrap'],
        ['.cv-document-room-title--guide', 'fontSize', '26px'],
        ['.cv-document-room-actions', 'justifyContent', 'flex-end'],
      ]),
      [],
    );
    const header = await page.$eval('.cv-document-room-header', (h) => {
      const box = h.getBoundingClientRect();
      const main = h.querySelector('.cv-document-room-header-main').getBoundingClientRect();
      const actions = h.querySelector('.cv-document-room-actions').getBoundingClientRect();
      return { fullTitle: Math.round(main.width) === Math.round(box.width), actionsRight: Math.round(box.right - actions.right) };
    });
    assert.deepEqual(header, { fullTitle: true, actionsRight: 0 });
  } finally {
    await page.close();
  }

  const missing = await openAs(ctx, 'member', '/guides/999');
  try {
    await missing.waitForSelector('.cv-document-room-error');
    assert.deepEqual(
      await misses(missing, [
        ['.cv-document-room-error', 'borderLeftWidth', '4px'],
        ['.cv-document-room-error', 'borderLeftColor', rgb('#f04747')],
        ['.cv-document-room-error', 'backgroundColor', 'rgba(240, 71, 71, 0.12)'],
        ['.cv-document-room-error-actions .cv-document-room-btn--nav:not(.cv-document-room-btn--square)', 'backgroundColor', rgb('#40444b')],
        ['.cv-document-room-error-actions .cv-document-room-btn--nav:not(.cv-document-room-btn--square)', 'fontSize', '13px'],
      ]),
      [],
    );
  } finally {
    await missing.close();
  }
});
