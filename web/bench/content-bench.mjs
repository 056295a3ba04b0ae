#!/usr/bin/env node
// Rich content benchmark, each against a reference measured in the same run: the newest page of
// an element whose 5,000 messages all carry a link preview (every tenth also an HTML+ player)
// against the same history in plain text; a guide of about 1 MB in the document view against the
// plain text of the same size, with the page's share after the service's answer (sanitising,
// inserting, laying out); the editor opened on a guide of about 200 KB against the view of the same
// guide; keystroke latency in that editor against a plain text box on the same page.
// Usage: node web/bench/content-bench.mjs (web/build must exist).
// CONTENT_BENCH_ONLY=editor: only the editor's rows (the view of its guide, opening it, its keys).
// CONTENT_BENCH_WEB=<a web/ folder>: serve that folder's build (another checkout's), so that two
// builds are measured by the same script in turns.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { startServer } from '../tests/browser/server.mjs';
import { startService } from '../../tools/dev-service/server.mjs';

const webDir = resolve(process.env.CONTENT_BENCH_WEB ?? resolve(dirname(fileURLToPath(import.meta.url)), '..'));
const editorOnly = process.env.CONTENT_BENCH_ONLY === 'editor';
const HISTORY = 5000;
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

function seedHistory(service, elementId, rich) {
  const chat = service.state.chat;
  const user = service.state.findByUsername('admin');
  for (let i = 1; i <= HISTORY; i++) {
    const fields = { element_id: elementId, content: `<p>Сообщение ${i} https://example.org/a${i}</p>` };
    if (rich) {
      fields.link_preview_json = { url: `https://example.org/a${i}`, title: `Статья ${i}`, description: 'Описание статьи для карточки.', site_name: 'Example' };
      if (i % 10 === 0) {
        fields.embed_payload_json = { provider: 'youtube', embed_url: `https://www.youtube-nocookie.com/embed/v${i}`, source_url: `https://www.youtube.com/watch?v=v${i}`, title: `YouTube · v${i}`, raw_html: '', description: '' };
      }
    }
    chat.addMessage(user, fields);
  }
}

/** A guide of about `size` characters and the number of top-level blocks it holds. */
function guideHtml(rich, size) {
  const parts = [];
  let i = 0;
  let length = 0;
  while (length < size) {
    i++;
    parts.push(
      rich
        ? `<h2 style="text-align: center">Раздел ${i}</h2><p><strong>Жирный</strong> <em>курсив</em> <span style="color: #ff0000; font-size: 18px">цвет</span> <a target="_blank" href="https://example.org/${i}">ссылка</a></p><ul><li><p>пункт</p></li></ul>`
        : `<p>Раздел ${i} обычный текст без разметки, ровно столько же букв в строке, сколько и в разметке рядом.</p>`,
    );
    length += parts[parts.length - 1].length;
  }
  return { html: parts.join(''), blocks: rich ? i * 3 : i };
}

// In the page: the time (from navigation) at the end of the first frame whose canvas holds at
// least `min` children, and when the guide's answer had arrived whole.
function framePainted(page, selector, min, apiPath) {
  return page.evaluate(
    (selector, min, apiPath) =>
      new Promise((resolve) => {
        const poll = () => {
          if ((document.querySelector(selector)?.childElementCount ?? 0) < min) return void requestAnimationFrame(poll);
          // Runs after the frame this callback belongs to has been drawn.
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            const answer = performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === apiPath);
            resolve({ painted: performance.now(), answered: answer ? answer.responseEnd : null });
          };
          channel.port2.postMessage(0);
        };
        requestAnimationFrame(poll);
      }),
    selector,
    min,
    apiPath,
  );
}

async function main() {
  if (!existsSync(join(webDir, 'build/index.html'))) throw new Error('web/build is missing: npm run build first');
  const server = await startServer(join(webDir, 'build'));
  const service = await startService({ port: 0 });
  seedHistory(service, 10, false);
  seedHistory(service, 3, true);
  const blocks = new Map();
  for (const [id, rich, size] of [[801, true, 1_000_000], [802, false, 1_000_000], [803, true, 200_000]]) {
    const guide = guideHtml(rich, size);
    blocks.set(id, guide.blocks);
    service.state.documents.guides.set(id, { id, title: `Большой ${id}`, content_html: guide.html, author_username: 'admin', created_at: new Date().toISOString(), updated_at: null });
  }
  const tokenOf = async (username) =>
    (await (await fetch(`${service.url}/__dev/tokens`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) })).json()).token;
  const token = await tokenOf('member');
  const ownerToken = await tokenOf('owner');
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'p'), args });
  const results = [];
  const open = async (path, as = { token, username: 'member', role: 'member' }) => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await page.setRequestInterception(true);
    page.on('request', (r) => (new URL(r.url()).hostname === '127.0.0.1' || r.url().startsWith('data:') ? r.continue() : r.abort('blockedbyclient')));
    await page.evaluateOnNewDocument(
      (origin, as) => {
        if (window.top !== window) return;
        Object.entries({ ...as, server_base_url: origin, server_profile: 'custom' }).forEach(([k, v]) => localStorage.setItem(k, v));
      },
      service.url,
      as,
    );
    const t0 = Date.now();
    await page.goto(server.url + path, { waitUntil: 'domcontentloaded' });
    return { page, context, t0 };
  };
  try {
    // Both histories are opened from the start element, so each pays the same for selecting.
    for (const [label, element, card] of editorOnly ? [] : [['plain text (reference)', 10, '.message'], ['previews, every tenth with a player', 3, '.message-link-preview-card']]) {
      const { page, context } = await open('/chat');
      await page.waitForSelector('.server-status-indicator.online', { timeout: 60_000 });
      if (!(await page.$(`.room-element[data-element-id="${element}"]`))) {
        await page.click('.room-folder[data-folder-id="3"] .room-folder-header');
        await page.waitForSelector(`.room-element[data-element-id="${element}"]`, { timeout: 60_000 });
      }
      const t1 = Date.now();
      await page.click(`.room-element[data-element-id="${element}"]`);
      // The list holds the page; it draws the items in view, the cards among them.
      await page.waitForFunction(
        (sel) => Number(document.querySelector('.chat-messages')?.dataset.messageCount ?? 0) >= 1000 && document.querySelectorAll(`.chat-messages ${sel}`).length > 0,
        { timeout: 60_000, polling: 'raf' },
        card,
      );
      results.push([`newest page (1000 of 5000) after selecting, ${label}`, `${Date.now() - t1} ms`]);
      await new Promise((r) => setTimeout(r, 500));
      results.push([`JS heap, ${label}`, mb((await page.metrics()).JSHeapUsedSize)]);
      await context.close();
    }
    for (const [label, id] of editorOnly ? [] : [['plain text of ~1 MB (reference)', 802], ['editor HTML of ~1 MB', 801]]) {
      const { page, context } = await open(`/guides/${id}`);
      const first = await framePainted(page, '.cv-document-article-canvas', 100, `/api/guides/${id}`);
      const whole = await framePainted(page, '.cv-document-article-canvas', blocks.get(id), `/api/guides/${id}`);
      const after = (t) => (first.answered === null ? 'answer not seen' : `${(t - first.answered).toFixed(0)} ms`);
      results.push([`guide view from navigation, first screen drawn, ${label}`, `${first.painted.toFixed(0)} ms`]);
      results.push([`  of it after the service's answer (parse, sanitise, insert, lay out, paint), ${label}`, after(first.painted)]);
      results.push([`  whole guide drawn, after the service's answer, ${label}`, after(whole.painted)]);
      await context.close();
    }

    // The editor on ~200 KB: opening it against viewing the same guide; then keystrokes in it
    // against a plain text box on the same page (both through the same input path).
    if (editorOnly) {
      // The full run opens other pages first: the reference's page starts as warm as there.
      const { page, context } = await open('/guides/803');
      await framePainted(page, '.cv-document-article-canvas', 20, '/api/guides/803');
      await context.close();
    }
    {
      const { page, context } = await open('/guides/803', { token: ownerToken, username: 'owner', role: 'super-admin' });
      const view = await framePainted(page, '.cv-document-article-canvas', 20, '/api/guides/803');
      results.push(['guide view of ~200 KB from navigation, first screen drawn (reference)', `${view.painted.toFixed(0)} ms`]);
      await page.waitForSelector('.cv-document-room-edit', { timeout: 60_000 });
      // A member reads the guide before editing it: the click comes once the page has been idle.
      await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => requestIdleCallback(resolve))));
      {
        // What a reader's page holds beside the guide (the editor's preparation is part of it).
        const m = await page.metrics();
        results.push(['guide view of ~200 KB, idle before the edit click: JS heap, DOM nodes', `${mb(m.JSHeapUsedSize)}, ${m.Nodes} nodes`]);
      }
      await page.evaluate(() => document.querySelector('.cv-document-room-edit').addEventListener('click', (e) => (window.__editClicked = e.timeStamp), true));
      await page.click('.cv-document-room-edit');
      const editor = await framePainted(page, '.rich-text-editor__content', 20, '/api/guides/803');
      const clicked = await page.evaluate(() => window.__editClicked);
      results.push(['editor created on ~200 KB, from the edit click to its content drawn', `${(editor.painted - clicked).toFixed(0)} ms`]);
      // From the key's own time stamp (so waiting behind the previous key counts) to the end of
      // the frame that follows its handling. Besides, from the same time stamp to the end of the
      // key's own handling: its input event, the microtasks its listeners left (the editor's
      // flush) and the style and layout they leave dirty. That part excludes the wait for the next
      // frame and the frame's own work, both of which the first figure holds for either box.
      const latency = async (selector) => {
        await page.evaluate((selector) => {
          const el = document.querySelector(selector);
          el.focus();
          window.__keys = [];
          window.__handled = [];
          if (window.__keyListener) {
            window.__keyListener.target.removeEventListener('keydown', window.__keyListener.listen, true);
            window.removeEventListener('input', window.__keyListener.handled);
          }
          let down = null;
          const listen = (event) => {
            const t = (down = event.timeStamp);
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => window.__keys.push(performance.now() - t);
              channel.port2.postMessage(0);
            });
          };
          // On the window in the bubbling phase: after every listener of the box, each followed
          // by its microtask checkpoint.
          const handled = () => {
            if (down === null) return;
            void document.body.offsetHeight;
            window.__handled.push(performance.now() - down);
            down = null;
          };
          el.addEventListener('keydown', listen, true);
          window.addEventListener('input', handled);
          window.__keyListener = { target: el, listen, handled };
        }, selector);
        await page.keyboard.type('keys typed into the editor, one by one', { delay: 30 });
        await page.waitForFunction((n) => window.__keys.length >= n, { timeout: 60_000 }, 'keys typed into the editor, one by one'.length);
        const stats = (keys) => {
          const sorted = [...keys].sort((a, b) => a - b);
          return { median: sorted[Math.floor(sorted.length / 2)], mean: keys.reduce((a, b) => a + b, 0) / keys.length, worst: sorted[sorted.length - 1], n: keys.length };
        };
        const { frame, handled } = await page.evaluate(() => ({ frame: window.__keys, handled: window.__handled }));
        return { ...stats(frame), handled: stats(handled) };
      };
      await page.evaluate(() => {
        const box = document.createElement('textarea');
        box.className = 'bench-plain-box';
        document.body.append(box);
      });
      const plain = await latency('.bench-plain-box');
      // The end of a plain paragraph (writing on), then the end of a link (the caret between marks).
      await page.click('.rich-text-editor__content li p');
      const rich = await latency('.rich-text-editor__content');
      await page.click('.rich-text-editor__content p');
      const atLink = await latency('.rich-text-editor__content');
      const keys = (k) => `median ${k.median.toFixed(1)} ms, mean ${k.mean.toFixed(1)} ms, worst ${k.worst.toFixed(1)} ms (${k.n} keys)`;
      results.push(['keystroke to the end of the next frame, plain text box (reference)', keys(plain)]);
      results.push(['keystroke to the end of the next frame, editor on ~200 KB, end of a paragraph', keys(rich)]);
      results.push(['keystroke to the end of the next frame, editor on ~200 KB, end of a link', keys(atLink)]);
      results.push(['keystroke handled, to the end of its input event and the layout after it, plain text box (reference)', keys(plain.handled)]);
      results.push(['keystroke handled, to the end of its input event and the layout after it, editor on ~200 KB, end of a paragraph', keys(rich.handled)]);
      results.push(['keystroke handled, to the end of its input event and the layout after it, editor on ~200 KB, end of a link', keys(atLink.handled)]);
      await context.close();
    }
  } finally {
    await browser.close().catch(() => {});
    await server.close();
    await service.close();
    rmSync(scratch, { recursive: true, force: true });
  }
  for (const [what, value] of results) console.log(`${what}: ${value}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
