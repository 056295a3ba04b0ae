// The chat page with the layout seed (every message kind and state), and the readers the looks
// cases share: computed-style rows, screenshots kept under artifacts/, a page at rest.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openChat } from './chat.test.mjs';
import { startService } from '../../../tools/dev-service/server.mjs';
import { layoutSeed } from '../../../tools/dev-service/layoutSeed.mjs';

/** A case's own service with the layout seed, and its page for `username`. */
export async function openLayout(baseCtx, username, viewport = { width: 1280, height: 800 }, options = {}) {
  const service = await startService({ port: 0, seed: layoutSeed() });
  const ctx = { ...baseCtx, serviceUrl: service.url };
  const page = await openChat(ctx, username, { env: { serviceOrigin: service.url }, ...options });
  await page.setViewport(viewport);
  return { page, service, ctx };
}

export function artifact(ctx, name, png) {
  const dir = join(ctx.webDir, '..', 'artifacts');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), png);
}

/** The pointer off every control and every transition run out, so styles read as at rest. */
export async function settle(page) {
  await page.mouse.move(2, 2);
  await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition), { timeout: 10_000 });
}

/** [selector, property, expected] rows read with getComputedStyle; answers the rows that differ. */
export const styleMisses = (page, rows) =>
  page.evaluate((rows) => {
    const out = [];
    for (const [selector, prop, expected] of rows) {
      const [sel, pseudo] = selector.split('::');
      const el = document.querySelector(sel);
      const seen = el ? getComputedStyle(el, pseudo ? `::${pseudo}` : null)[prop] : 'missing';
      if (seen !== expected) out.push({ selector, prop, expected, seen });
    }
    return out;
  }, rows);

// The seed's players reach no outside host, its missing picture is missing, and a frame of an item
// that leaves the drawn part of the list is cut off.
export const expectedFailure = (problem) =>
  /^request failed: https:\/\/(www\.youtube\.com|rutube\.ru|music\.yandex\.ru|vkvideo\.ru)\//.test(problem) ||
  /^request failed: \S+\/uploads\/chat\/layout-gone\.png /.test(problem) ||
  /^request failed: \S+\/embed\/vk-post\?\S* net::ERR_ABORTED$/.test(problem);

export const RGB = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;


/**
 * How the reply bar draws the snapshot of its target's `card`: the scale the card is drawn at
 * (its drawn width over its laid-out width), and the box's height beside the height it should
 * take: the card's drawn height, at most the snapshot's limit of 220 px before scaling.
 */
export const replySnapshot = (page, card) =>
  page.$eval(
    '.reply-target-rich',
    (box, card) => {
      const c = box.querySelector(card);
      const scale = Math.round((c.getBoundingClientRect().width / c.offsetWidth) * 100) / 100;
      const top = box.getBoundingClientRect().top;
      const wants = Math.min(c.getBoundingClientRect().bottom - top, 220 * scale);
      return { scale, height: Math.round(box.getBoundingClientRect().height), wants: Math.round(wants) };
    },
    card,
  );
