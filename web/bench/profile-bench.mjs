#!/usr/bin/env node
// Profile benchmark: the own user card to the drawn passport tab and each further tab, with a
// local answer carrying 1,000 responsible rooms and 500 e-mail matches, beside the same with a
// plain profile; and the requests per minute of the card's 3000 ms online poll with one and with
// five windows open. Usage: node web/bench/profile-bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closeBench, launchBenchBrowser, runBench, seedSession, servicePost as post, startBenchParts } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const POLL_WINDOW_MS = 30_000;

async function cardTimes(browser, server, service, token, profile) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1600, height: 1000 });
  await seedSession(page, service.url, token, 'member');
  await page.setRequestInterception(true);
  const body = JSON.stringify(profile);
  page.on('request', (req) => {
    if (new URL(req.url()).pathname === '/api/users/member') void req.respond({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body });
    else void req.continue();
  });
  await page.goto(server.url + '/chat', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('.server-status-indicator.online', { timeout: 30_000 });
  const times = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const until = async (test) => {
      const end = performance.now() + 30_000;
      while (!test()) {
        const failed = document.querySelector('.passport-card .passport-error');
        if (failed) throw new Error(`the card failed: ${failed.textContent}`);
        if (performance.now() > end) throw new Error('the card did not draw within 30 s');
        await frame();
      }
    };
    const out = {};
    let seen = '';
    let t0 = performance.now();
    document.querySelector('.user-info[title="Мой профиль"]').click();
    await until(() => document.querySelector('.passport-card .passport-tab.active[data-tab="passport"]'));
    out.passport = performance.now() - t0;
    for (const tab of ['automatic', 'extra', 'links']) {
      t0 = performance.now();
      document.querySelector(`.passport-card [data-tab="${tab}"]`).click();
      await until(() => document.querySelector(`.passport-card [data-tab="${tab}"].active`));
      await frame();
      out[tab] = performance.now() - t0;
      seen += document.querySelector('.passport-card').textContent;
    }
    return { out, seen: ['Комната 1000', 'twin499'].filter((t) => seen.includes(t)) };
  });
  await context.close();
  // The big answer must have been the one drawn.
  const wanted = profile.responsible_rooms.length ? ['Комната 1000', 'twin499'] : [];
  if (times.seen.length !== wanted.length) throw new Error(`the card drew ${JSON.stringify(times.seen)} of ${JSON.stringify(wanted)}`);
  return Object.entries(times.out).map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(', ');
}

async function onlinePolls(browser, server, service, token, windows) {
  const context = await browser.createBrowserContext();
  let count = 0;
  const pages = [];
  for (let i = 0; i < windows; i++) {
    const page = await context.newPage();
    await seedSession(page, service.url, token, 'member');
    await page.setRequestInterception(true);
    page.on('request', (req) => {
      if (new URL(req.url()).pathname === '/api/users/online') count++;
      void req.continue();
    });
    // A secondary page carries the card as every window does; the settings home is light.
    await page.goto(server.url + (i === 0 ? '/chat' : '/settings-v2'), { waitUntil: 'domcontentloaded' });
    pages.push(page);
  }
  await new Promise((r) => setTimeout(r, 3000));
  count = 0;
  await new Promise((r) => setTimeout(r, POLL_WINDOW_MS));
  const perMinute = (count * 60_000) / POLL_WINDOW_MS;
  await context.close();
  return perMinute;
}

async function main() {
  const { server, service } = await startBenchParts(webDir);
  const { token } = await post(service, '/__dev/tokens', { username: 'member' });
  const plain = await (await fetch(service.url + '/api/users/member')).json();
  const big = {
    ...plain,
    responsible_rooms: Array.from({ length: 1000 }, (_, i) => ({ element_id: i + 1, room_name: `Комната ${i + 1}`, folder_name: `Папка ${i % 30}`, element_type: i % 2 ? 'voice_chat' : 'text_chat' })),
    email_duplicate_matches: Array.from({ length: 500 }, (_, i) => `twin${i}`),
  };
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const browser = await launchBenchBrowser(puppeteer, scratch);
  const results = [];
  try {
    results.push(['reference: own card, plain profile (click to drawn tab)', await cardTimes(browser, server, service, token, plain)]);
    results.push(['own card, 1,000 rooms and 500 e-mail matches (target 100 ms)', await cardTimes(browser, server, service, token, big)]);
    results.push(['reference: online polls, one window', `${await onlinePolls(browser, server, service, token, 1)} requests/min`]);
    results.push(['online polls, five windows', `${await onlinePolls(browser, server, service, token, 5)} requests/min`]);
  } finally {
    await closeBench({ browser, server, service, scratch, rm: rmSync });
  }
  return results;
}

runBench(main);
