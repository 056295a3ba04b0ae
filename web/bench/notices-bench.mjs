#!/usr/bin/env node
// Contacts and environment window benchmark in Chromium. 2,000 contacts: the panel's first
// render, a re-sort and a 10 s reload (a changed notice shown), each beside the contacts request
// alone. 2,000 elements: opening the environment window and expanding the folder, and one drag
// pointer move beside the same move with no drag running.
// Usage: node web/bench/notices-bench.mjs (builds web/ when needed)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const CONTACTS = 2000;
const ELEMENTS = 2000;
const FIRST_ROUNDS = 5;
const roles = ['novice', 'member', 'moderator', 'admin'];

async function signedInPage(browser, server, service, username) {
  const { token } = await post(service, '/__dev/tokens', { username });
  const page = await browser.newPage();
  // Puppeteer's network log copies every fetched body over the debugging protocol (the contacts'
  // 700 KB twice over); a member's window has none.
  await page._client().send('Network.disable');
  await page.setViewport({ width: 1400, height: 900 });
  await seedSession(page, service.url, token, username, { quiet: true });
  await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('.server-status-indicator.online', { timeout: 60_000 });
  // The chat page's start-up work runs on after it shows online: the figures wait until it is done.
  await page.evaluate(() => new Promise((resolve) => setTimeout(() => requestIdleCallback(resolve, { timeout: 5000 }), 1000)));
  return { page, token };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  const { server, service } = await startBenchParts(webDir);
  for (let i = 0; i < CONTACTS; i++) {
    service.state.addUser({ username: `contact${i}`, game_nickname: `Ник${i}`, real_name: `Имя ${i}`, role: roles[i % 4], registered_at: new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString() });
  }
  for (let i = 0; i < ELEMENTS; i++) await post(service, '/__dev/chat/element', { id: 5000 + i, room_id: 3, name: `Элемент ${i + 1}`, element_type: 'text_chat', sort_order: 10 + i });
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
  const results = [];
  try {
    // The first render is a first opening: each round is a fresh page, the request alone measured
    // in it just before the click, rounds alternating which of the two goes first.
    const firsts = [];
    const requests = [];
    let page;
    let token;
    for (let round = 0; round < FIRST_ROUNDS; round++) {
      if (page) await page.close();
      ({ page, token } = await signedInPage(browser, server, service, 'member'));
      const measureRequest = () =>
        page.evaluate(async (origin, token) => {
          const t = performance.now();
          const r = await fetch(`${origin}/api/contacts`, { headers: { Authorization: `Bearer ${token}` } });
          await r.json();
          return performance.now() - t;
        }, service.url, token);
      if (round % 2 === 0) requests.push(await measureRequest());
      firsts.push(
        await page.evaluate(async (n) => {
          const t = performance.now();
          document.querySelector('.btn-contacts').click();
          // the rows in view drawn, in a list that holds all of them
          await new Promise((resolve) => {
            const drawn = () => {
              const list = document.querySelector('.contacts-cloud-list [data-windowed-count]');
              return list ? Number(list.dataset.windowedCount) >= n && !!list.querySelector('.contact-row') : document.querySelectorAll('.contact-row').length >= n;
            };
            const check = () => (drawn() ? resolve() : requestAnimationFrame(check));
            check();
          });
          return performance.now() - t;
        }, CONTACTS + 1),
      );
      if (round % 2 === 1) requests.push(await measureRequest());
    }
    const each = (list) => `${median(list).toFixed(0)} ms (${list.map((s) => s.toFixed(0)).join(' / ')})`;
    results.push([`reference: GET /api/contacts of ${CONTACTS + 1} and its JSON, in the page (median of ${FIRST_ROUNDS} pages)`, each(requests)]);
    results.push([`contacts panel, first render of ${CONTACTS + 1} rows, from the click (request included; median of ${FIRST_ROUNDS} pages)`, each(firsts)]);
    const sorts = [];
    for (const mode of ['role', 'online', 'registered', 'role', 'online']) {
      sorts.push(
        await page.evaluate(async (mode) => {
          const select = document.querySelector('.contacts-sort-mode');
          const before = [...document.querySelectorAll('.contact-row')].slice(1, 30).map((r) => r.dataset.contactId).join();
          const t = performance.now();
          select.value = mode;
          select.dispatchEvent(new Event('change', { bubbles: true }));
          await new Promise((resolve) => {
            const check = () => ([...document.querySelectorAll('.contact-row')].slice(1, 30).map((r) => r.dataset.contactId).join() !== before ? resolve() : requestAnimationFrame(check));
            check();
          });
          return performance.now() - t;
        }, mode),
      );
    }
    results.push(['a re-sort of the panel (median of 5)', `${median(sorts).toFixed(0)} ms (${sorts.map((s) => s.toFixed(0)).join(' / ')})`]);
    // The 10 s reload: a notice changed at the service shows after the next reload's answer.
    await page.evaluate(() => {
      const original = window.fetch;
      window.__contactsAnswered = [];
      window.fetch = async (...a) => {
        const res = await original(...a);
        if (String(a[0]).endsWith('/api/contacts')) window.__contactsAnswered.push(performance.now());
        return res;
      };
    });
    const reloads = [];
    // The last order is "online": nobody is, so the first rows go by name: Имя 0, Имя 1, Имя 10.
    for (const [round, name] of ['contact0', 'contact1', 'contact10'].entries()) {
      const other = (await post(service, '/__dev/tokens', { username: name })).token;
      await fetch(`${service.url}/api/contacts/me/notice`, { method: 'PUT', headers: { Authorization: `Bearer ${other}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ notice: `заметка ${round}` }) });
      reloads.push(
        await page.evaluate(async (text) => {
          await new Promise((resolve) => {
            const check = () => ([...document.querySelectorAll('.contact-notice')].some((n) => n.textContent === text) ? resolve() : requestAnimationFrame(check));
            check();
          });
          const shown = performance.now();
          return shown - window.__contactsAnswered.at(-1);
        }, `заметка ${round}`),
      );
    }
    results.push(['a 10 s reload, from the answer until the changed notice shows (3 rounds)', `${reloads.map((s) => s.toFixed(0)).join(' / ')} ms`]);
    await page.close();

    const owner = (await signedInPage(browser, server, service, 'owner')).page;
    await owner.click('.btn-room-management');
    const open = await owner.evaluate(async () => {
      const t = performance.now();
      document.querySelector('.btn-env-settings').click();
      await new Promise((resolve) => {
        const check = () => (document.querySelector('.environment-folder') ? resolve() : requestAnimationFrame(check));
        check();
      });
      return performance.now() - t;
    });
    results.push([`opening the environment window over ${ELEMENTS} more elements`, `${open.toFixed(0)} ms`]);
    // The folder's list is made anew at each expansion: the first one, right after the window
    // opened, and then the median of five more (a single one moves by a factor of several with
    // the machine's load).
    const expand = () =>
      owner.evaluate(async (n) => {
        const header = document.querySelector('.environment-folder-header[data-environment-folder-id="3"]');
        const t = performance.now();
        header.querySelector('.environment-folder-toggle').click();
        // the rows in view drawn, in a folder list that holds all of them
        await new Promise((resolve) => {
          const drawn = () => {
            const list = header.parentElement.querySelector('.environment-elements [data-windowed-count]');
            return list ? Number(list.dataset.windowedCount) >= n && !!list.querySelector('.environment-element') : document.querySelectorAll('[data-environment-element-folder-id="3"]').length >= n;
          };
          const check = () => (drawn() ? resolve() : requestAnimationFrame(check));
          check();
        });
        return performance.now() - t;
      }, ELEMENTS);
    const collapse = () =>
      owner.evaluate(async () => {
        document.querySelector('.environment-folder-header[data-environment-folder-id="3"] .environment-folder-toggle').click();
        await new Promise((resolve) => {
          const check = () => (document.querySelector('.environment-element') ? requestAnimationFrame(check) : setTimeout(resolve, 100));
          check();
        });
      });
    const first = await expand();
    const again = [];
    for (let i = 0; i < 5; i++) {
      await collapse();
      again.push(await expand());
    }
    results.push([`expanding the folder of ${ELEMENTS} elements in it: the first time / again (median of 5)`, `${first.toFixed(0)} ms / ${median(again).toFixed(0)} ms (${again.map((s) => s.toFixed(0)).join(' / ')})`]);
    const moves = await owner.evaluate(async () => {
      // A task boundary without the clamp that nested timers get, then the style and layout of
      // what the move changed.
      const nextTask = () => new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = r;
        c.port2.postMessage(0);
      });
      const move = async (y) => {
        const t = performance.now();
        window.dispatchEvent(new MouseEvent('mousemove', { clientX: 400, clientY: y, bubbles: true }));
        await nextTask();
        document.documentElement.getBoundingClientRect();
        return performance.now() - t;
      };
      const idle = [];
      for (let i = 0; i < 20; i++) idle.push(await move(200 + i * 7));
      const handle = document.querySelector('[data-environment-element-folder-id="3"] .environment-element-drag-handle');
      handle.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true, clientX: 10, clientY: 200 }));
      const dragging = [];
      for (let i = 0; i < 20; i++) dragging.push(await move(200 + i * 7));
      const marked = !!document.querySelector('[class*="environment-element-drop-"]');
      window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      if (!marked) throw new Error('the drag drew no drop mark');
      return { idle, dragging };
    });
    results.push(['one drag pointer move over the folder of 2,000 (median of 20, with its redraw)', `${median(moves.dragging).toFixed(2)} ms`]);
    results.push(['reference: the same pointer move with no drag running', `${median(moves.idle).toFixed(2)} ms`]);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
