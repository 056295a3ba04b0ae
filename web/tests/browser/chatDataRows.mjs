// The chat-data tree draws only the rows near its scrolled box: these helpers bring a row into
// the drawn part first. Shared by the browser cases, the end-to-end case and the benchmark.

import { revealIn } from './reveal.mjs';

export const treeRow = (key) => `.chat-data-row[data-node-key="${key}"]`;

/** Scrolls the tree's box from the top until the row is drawn, then centres it. */
export async function revealRow(page, key) {
  await page.waitForSelector('.chat-data-body', { timeout: 60_000 });
  if (!(await revealIn(page, '.chat-data-body', treeRow(key)))) throw new Error(`no row ${key} in the tree`);
}

/** Opens a node by its toggle and waits until its children are in. */
export async function expandRow(page, key) {
  await revealRow(page, key);
  await page.click(`${treeRow(key)} .chat-data-toggle`);
  await page.waitForFunction(
    (k) => document.querySelector(`.chat-data-row[data-node-key="${k}"] .chat-data-toggle`)?.textContent === '▾' && !document.querySelector('.chat-data-row.loading'),
    { timeout: 60_000 },
    key,
  );
}
