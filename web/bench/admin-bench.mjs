#!/usr/bin/env node
// Administration benchmarks in Chromium, each beside a reference measured in the same run:
// the chat-data tree (a month of 5,000 messages expanded, beside a month of 50; a refresh that
// re-expands 50 nodes, beside one with nothing expanded), the file cloud with 2,000 files
// (beside 20), the users tab with 5,000 members (first render and a search keystroke, beside 50)
// and the infrastructure window with 500 posts and 1,000 attachments (beside 5 and 10).
// Times are taken in the page: from the click, or from the answer's arrival, to the frame after
// the last row is in the document (in a list drawn near its view: listed, the first rows drawn).
// Each part has a double of its own, as seeded. Usage: node web/bench/admin-bench.mjs [part]
// (tree, reexpand, files, users or infrastructure; all when none; builds web/ when needed)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts, startBenchService } from './support.mjs';
import { expandRow, revealRow, treeRow } from '../tests/browser/chatDataRows.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ms = (v) => `${Math.round(v)} ms`;

/**
 * A signed-in page whose fetches note when each answer arrived (window.__answered, by path and
 * query) and which can wait for a condition and the frame after it (window.__until).
 * `answers` maps a path and query to the JSON body that stands in for the service's.
 */
async function benchPage(browser, service, username, answers = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  const { token } = await post(service, '/__dev/tokens', { username });
  await seedSession(page, service.url, token, username, { quiet: true });
  await page.evaluateOnNewDocument(() => {
    console.warn = () => {};
    window.__answered = {};
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const res = await original(input, init);
      const url = new URL(typeof input === 'string' ? input : input.url, location.href);
      window.__answered[url.pathname + url.search] = performance.now();
      return res;
    };
    window.__until = (predicate) =>
      new Promise((resolve) => {
        const step = () => (predicate() ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(step));
        step();
      });
  });
  if (Object.keys(answers).length === 0) return page;
  if (!browser.isNetworkEnabled()) throw new Error('stand-in answers need a browser with its network domain');
  await page.setRequestInterception(true);
  page.on('request', (req) => {
    const url = new URL(req.url());
    const body = answers[url.pathname + url.search];
    if (req.method() === 'GET' && body !== undefined) {
      void req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(body) });
    } else void req.continue();
  });
  return page;
}

const row = treeRow;

async function monthExpansion(browser, server, service, results) {
  await post(service, '/__dev/chat-data/messages', { element_id: 12, count: 50, start_at: '2015-01-02T00:00:00Z', step_ms: 30_000 });
  await post(service, '/__dev/chat-data/messages', { element_id: 3, count: 5000, start_at: '2015-01-02T00:00:00Z', step_ms: 30_000 });
  const page = await benchPage(browser, service, 'owner');
  await page.goto(server.url + '/settings-v2/admin?tab=chat-data', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector(row('folder:2'), { timeout: 60_000 });
  await expandRow(page, 'folder:2');
  for (const [element, count, what] of [
    [12, 50, 'reference: a month of 50 messages expanded'],
    [3, 5000, 'a month of 5,000 messages expanded'],
  ]) {
    await expandRow(page, `room:${element}`);
    await expandRow(page, `year:${element}:2015`);
    await revealRow(page, `month:${element}:2015:01`);
    const [fromClick, fromAnswer] = await page.evaluate(async (key, total) => {
      const month = document.querySelector(`.chat-data-row[data-node-key="${key}"]`);
      const body = document.querySelector('.chat-data-body');
      const height = body.scrollHeight;
      const t0 = performance.now();
      month.querySelector('.chat-data-toggle').click();
      // the month's first message drawn under it, and the box grown by all of them
      const t1 = await window.__until(() => month.nextElementSibling?.classList.contains('message') && body.scrollHeight >= height + total * 30);
      const answer = Object.entries(window.__answered).find(([u]) => u.includes('node_type=month') && u.includes(`element_id=${key.split(':')[1]}&`))?.[1] ?? t0;
      return [t1 - t0, t1 - answer];
    }, `month:${element}:2015:01`, count);
    results.push([`${what}: from the click / from the answer`, `${ms(fromClick)} / ${ms(fromAnswer)}${count > 50 ? ' (target 300 ms)' : ''}`]);
  }
  await page.browserContext().close();
}

async function reExpansion(browser, server, service, results) {
  // Element 9 in folder 3: two messages in each month of 2011-2014.
  for (let y = 2011; y <= 2014; y++) {
    for (let m = 1; m <= 12; m++) await post(service, '/__dev/chat-data/messages', { element_id: 9, count: 2, start_at: `${y}-${String(m).padStart(2, '0')}-05T00:00:00Z` });
  }
  const page = await benchPage(browser, service, 'owner');
  await page.goto(server.url + '/settings-v2/admin?tab=chat-data', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector(row('folder:3'), { timeout: 60_000 });
  const refresh = () =>
    page.evaluate(async () => {
      const body = document.querySelector('.chat-data-body');
      const height = body.scrollHeight;
      const button = document.querySelector('.chat-data-refresh');
      const t0 = performance.now();
      button.click();
      // the refresh ends with the file totals
      const t1 = await window.__until(() => (window.__answered['/api/admin/chat-data/uploads/summary'] ?? 0) > t0 && !button.disabled && body.scrollHeight === height);
      return t1 - t0;
    });
  // One refresh is a chain of answers and moves a lot between runs: each row is a median of three.
  const refreshes = async () => {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await refresh());
    const sorted = [...runs].sort((a, b) => a - b);
    return `${ms(sorted[1])} (median of 3: ${runs.map(ms).join(' / ')})`;
  };
  await refresh(); // warm
  results.push(['reference: refresh with nothing expanded (tree and file totals)', await refreshes()]);
  await expandRow(page, 'folder:3');
  await expandRow(page, 'room:9');
  const months = [];
  for (let y = 2011; y <= 2014; y++) {
    await expandRow(page, `year:9:${y}`);
    for (let m = 1; m <= 12; m++) months.push(`month:9:${y}:${String(m).padStart(2, '0')}`);
  }
  const opened = months.slice(0, 44);
  for (const key of opened) await expandRow(page, key);
  const expanded = 2 + 4 + opened.length;
  results.push([`refresh re-expanding ${expanded} nodes`, await refreshes()]);
  await page.browserContext().close();
}

const files = (n) =>
  Array.from({ length: n }, (_, i) => ({
    file_name: `file-${i}.${i % 3 ? 'pdf' : 'png'}`,
    size_bytes: 1000 + i * 37,
    modified_at: '2026-03-01T12:00:00Z',
    storage_backend: i % 5 ? 'local' : 's3',
    relative_path: `chat/file-${i}.${i % 3 ? 'pdf' : 'png'}`,
    public_url: `/uploads/chat/file-${i}.png`,
    preview_kind: i % 3 ? 'pdf' : 'image',
    author: `user${i % 40}`,
    room_label: 'Общий чат',
    source_type: i % 2 ? 'smart_attachment' : 'chat_image',
  }));

async function fileCloud(browser, server, service, results) {
  const list = '/api/admin/chat-data/uploads/list?category=';
  const page = await benchPage(browser, service, 'owner', { [`${list}audio`]: files(20), [`${list}image`]: files(2000) });
  await page.goto(server.url + '/settings-v2/admin?tab=chat-data', { waitUntil: 'domcontentloaded' });
  // the first summary (which closes any open cloud) has come and gone
  await page.waitForFunction(() => window.__answered['/api/admin/chat-data/uploads/summary'] && !document.querySelector('.chat-uploads-category[data-category="image"]').disabled, { timeout: 60_000 });
  for (const [key, count, what] of [
    ['audio', 20, 'reference: the file cloud with 20 files'],
    ['image', 2000, 'the file cloud with 2,000 files'],
  ]) {
    const [fromClick, fromAnswer] = await page.evaluate(async (key, count, list) => {
      const t0 = performance.now();
      document.querySelector(`.chat-uploads-category[data-category="${key}"]`).click();
      const t1 = await window.__until(() => document.querySelector('.chat-uploads-cloud-count')?.textContent === `Найдено файлов: ${count}` && document.querySelector('.chat-uploads-file'));
      return [t1 - t0, t1 - (window.__answered[`${list}${key}`] ?? t0)];
    }, key, count, list);
    results.push([`${what}, first render: from the click / from the answer`, `${ms(fromClick)} / ${ms(fromAnswer)}${count > 20 ? ' (target 300 ms)' : ''}`]);
    await page.evaluate(() => document.querySelector('.chat-uploads-close').click());
    await page.waitForFunction(() => !document.querySelector('.chat-uploads-cloud'));
  }
  await page.browserContext().close();
}

const roles = ['novice', 'member', 'moderator', 'admin'];
const users = (n) =>
  Array.from({ length: n }, (_, i) => ({ id: 1000 + i, username: `user${i}`, real_name: `Имя Фамилия ${i}`, game_nickname: `Ник${i}`, email: `u${i}@corvane.test`, gender: 'male', role: roles[i % 4], custom_title: i % 7 ? null : `Позывной ${i}` }));

async function usersTab(browser, server, service, results) {
  for (const [count, what] of [
    [50, 'reference: users tab with 50 members'],
    [5000, 'users tab with 5,000 members'],
  ]) {
    const page = await benchPage(browser, service, 'admin', { '/api/admin/users': users(count) });
    await page.goto(server.url + '/settings-v2/admin?tab=users', { waitUntil: 'domcontentloaded' });
    const first = await page.evaluate(async (count) => {
      // the first rows drawn in a box as high as all of them
      const t1 = await window.__until(() => document.querySelector('.user-row') && document.querySelector('.users-list').scrollHeight >= count * 52);
      return t1 - window.__answered['/api/admin/users'];
    }, count);
    const keystroke = await page.evaluate(async () => {
      const input = document.querySelector('.users-search');
      const list = document.querySelector('.users-list');
      const height = list.scrollHeight;
      const t0 = performance.now();
      input.value = 'user12';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      // "user12" leaves 1 of 50, 111 of 5,000
      const t1 = await window.__until(() => list.scrollHeight < height / 2 && document.querySelector('.user-row .user-row-name')?.textContent.startsWith('user12'));
      return t1 - t0;
    });
    results.push([`${what}: first render from the answer / a search keystroke`, `${ms(first)} / ${ms(keystroke)}${count > 50 ? ' (targets 300 ms / 50 ms)' : ''}`]);
    await page.browserContext().close();
  }
}

const posts = (n, attachmentsEach) =>
  Array.from({ length: n }, (_, i) => ({
    id: 5000 + i,
    feed_type: i % 2 ? 'support_comment' : 'owner_report',
    post_type: 'general',
    title: `Запись ${i}`,
    content: `Текст записи ${i}: оплачен сервер, чек во вложении.\nВторая строка.`,
    amount_kopecks: i % 3 ? 120000 + i : null,
    show_amount: i % 3 !== 0,
    is_pinned: i === 0,
    is_hidden: false,
    author_display_name: `Автор ${i % 30}`,
    created_at: '2026-01-05T09:30:00Z',
    attachments: Array.from({ length: attachmentsEach }, (_, j) => ({
      id: (5000 + i) * 10 + j,
      original_name: `чек-${i}-${j}.png`,
      mime_type: j % 2 ? 'application/pdf' : 'image/png',
      file_size_bytes: 2048 + j,
      download_url: `/api/infrastructure/attachments/${(5000 + i) * 10 + j}/download`,
    })),
    can_edit: true,
    can_delete: true,
  }));

async function infrastructure(browser, server, service, results) {
  const sizes = { 5: 'reference: infrastructure window with 5 posts and 10 attachments', 500: 'infrastructure window with 500 posts and 1,000 attachments' };
  const firstRender = async (count) => {
    const list = posts(count, 2);
    const page = await benchPage(browser, service, 'owner', {
      '/api/infrastructure/posts': { owner_reports: list.filter((p) => p.feed_type === 'owner_report'), support_comments: list.filter((p) => p.feed_type === 'support_comment') },
    });
    await page.goto(server.url + '/infrastructure', { waitUntil: 'domcontentloaded' });
    const figure = await page.evaluate(async (count) => {
      // every post listed in the feeds (those near the view drawn with their cards, the rest stood for)
      const t1 = await window.__until(() => {
        const posts = document.querySelectorAll('.infra-post');
        const lists = [...document.querySelectorAll('.infra-feed [data-windowed-count]')];
        const listed = lists.length > 0 ? lists.reduce((n, l) => n + Number(l.dataset.windowedCount), 0) : posts.length;
        return listed === count && posts.length > 0 && document.querySelectorAll('.attachment-card').length === posts.length * 2;
      });
      // The window shows its feeds once all three of its answers are in.
      const last = Math.max(...['posts', 'status', 'creator-thanks'].map((p) => window.__answered[`/api/infrastructure/${p}`]));
      return [t1 - window.__answered['/api/infrastructure/posts'], document.querySelectorAll('.infra-post').length, t1 - last];
    }, count);
    await page.browserContext().close();
    return figure;
  };
  // The browser's first page pays for starting its renderer: a warm-up page is not counted, and
  // the two sizes take turns.
  await firstRender(5);
  const figures = { 5: [], 500: [] };
  for (const order of [[5, 500], [500, 5], [5, 500]]) for (const count of order) figures[count].push(await firstRender(count));
  for (const count of [5, 500]) {
    const times = figures[count].map(([t]) => t);
    const middle = [...times].sort((x, y) => x - y)[Math.floor(times.length / 2)];
    const fromLast = figures[count].map(([, , t]) => t);
    results.push([`${sizes[count]}: first render from the answer (median of ${times.length})`, `${ms(middle)} (${times.map(ms).join(' / ')}; ${figures[count][0][1]} posts drawn)`]);
    results.push([`  the same from the last of the window's three answers`, `${ms([...fromLast].sort((x, y) => x - y)[Math.floor(fromLast.length / 2)])} (${fromLast.map(ms).join(' / ')})`]);
  }
}

async function main() {
  const { server } = await startBenchParts(webDir, { service: false });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  // The DevTools network domain, which stand-in answers need (request interception), slows every
  // request of the page, as the interception itself does: the refresh's 51 requests measured it
  // too. The parts that talk to the double alone run in a browser without it.
  const browsers = new Map();
  const browserFor = async (standIns) => {
    if (!browsers.has(standIns)) browsers.set(standIns, await launchBenchBrowser(puppeteer, join(scratch, standIns ? 'stand-ins' : 'plain'), [], { networkEnabled: standIns }));
    return browsers.get(standIns);
  };
  const results = [];
  const only = process.argv[2] ?? '';
  let service = null;
  try {
    for (const [name, part, standIns] of [
      ['tree', monthExpansion, false],
      ['reexpand', reExpansion, false],
      ['files', fileCloud, true],
      ['users', usersTab, true],
      ['infrastructure', infrastructure, true],
    ]) {
      if (only && name !== only) continue;
      // A double of its own, as seeded: the double reads its whole chat for each tree answer, so
      // the tree part's 5,050 messages made the refresh after it measure them too (reference too).
      service = await startBenchService();
      await part(await browserFor(standIns), server, service, results);
      await service.close();
      service = null;
    }
  } finally {
    for (const browser of browsers.values()) await browser.close().catch(() => {});
    await closeBench({ server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
