// The chat-data tab in the real executable, on the administration panel's launch: a message row
// opens that element in "main" scrolled to the message, and "Скачать" in the file cloud writes
// the chosen file (a cloud file, fetched with the token) through the real save dialog.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './lib.mjs';
import { expandRow, revealRow, treeRow } from '../web/tests/browser/chatDataRows.mjs';

async function seedMessages(elementId, count) {
  const res = await fetch(`${process.env.CORVANE_SERVICE_ORIGIN}/__dev/chat/seed`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ element_id: elementId, count, prefix: 'Архивное' }),
  });
  return res.json();
}

/** `settings` shows the panel of the owner; `saveInDialog` drives the real save dialog. */
export async function chatDataSteps({ main, settings, outDir, saveInDialog }) {
  // Enough messages in "Флудилка" that the target is far from what "main" has loaded.
  const { first_id } = await seedMessages(3, 300);
  const target = first_id + 4;
  await settings.goto(`${settings.url().split('/settings-v2')[0]}/settings-v2/admin?tab=chat-data`, { timeout: 90000 });
  await settings.waitForSelector(treeRow('folder:2'), { timeout: 60000 }).catch(async (error) => {
    const shown = await settings
      .evaluate(() => ({ url: location.href, access: document.querySelector('.admin-panel')?.dataset.access ?? null, tab: document.querySelector('.chat-data-section')?.innerText.slice(0, 800) ?? null }))
      .catch((e) => String(e));
    throw new Error(`${error.message}; the panel showed ${JSON.stringify(shown)}`);
  });
  await expandRow(settings, 'folder:2');
  const now = new Date();
  const year = `year:3:${now.getUTCFullYear()}`;
  const month = `month:3:${now.getUTCFullYear()}:${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
  await expandRow(settings, 'room:3');
  await expandRow(settings, year);
  await expandRow(settings, month);
  await revealRow(settings, `message:${target}`);
  await settings.click(`${treeRow(`message:${target}`)} .chat-data-label`);

  await waitFor('"Флудилка" open in "main"', () => main.evaluate(() => document.querySelector('.chat-title')?.textContent === 'Флудилка'), 30000);
  await waitFor('the message in view', () => main.evaluate((id) => {
    const el = document.querySelector(`.message[data-message-id="${id}"]`);
    const list = el?.closest('.chat-messages');
    if (!el || !list) return false;
    const r = el.getBoundingClientRect();
    const box = list.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  }, target), 30000);

  // A copy of the cloud voice message through the real save dialog.
  await settings.click('.chat-uploads-category[data-category="voice"]');
  await settings.waitForSelector('.chat-uploads-file[data-path="voice/voice-102.webm"] .chat-uploads-save', { timeout: 30000 });
  const chosen = path.join(outDir, 'voice-copy.webm');
  await saveInDialog(settings, 'Скачать voice-102.webm', () => void setTimeout(() => document.querySelector('.chat-uploads-file[data-path="voice/voice-102.webm"] .chat-uploads-save').click(), 1000), chosen);
  await waitFor('the saved copy', () => existsSync(chosen) && readFileSync(chosen).length > 0, 20000);
  assert.equal(readFileSync(chosen, 'utf8'), 'OggS voice 102 in the cloud');
}
