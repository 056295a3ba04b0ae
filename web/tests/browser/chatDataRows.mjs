// The chat-data tree draws only the rows near its scrolled box: these helpers bring a row into
// the drawn part first. Shared by the browser cases, the end-to-end case and the benchmark.

export const treeRow = (key) => `.chat-data-row[data-node-key="${key}"]`;

/** Scrolls the tree's box from the top until the row is drawn, then centres it. */
export async function revealRow(page, key) {
  await page.waitForSelector('.chat-data-body', { timeout: 60_000 });
  const found = await page.evaluate(async (key) => {
    const body = document.querySelector('.chat-data-body');
    const find = () => document.querySelector(`.chat-data-row[data-node-key="${key}"]`);
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (let top = 0; !find() && top <= body.scrollHeight; top += 300) {
      body.scrollTop = top;
      await frame();
      await frame();
    }
    find()?.scrollIntoView({ block: 'center' });
    await frame();
    return !!find();
  }, key);
  if (!found) throw new Error(`no row ${key} in the tree`);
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
