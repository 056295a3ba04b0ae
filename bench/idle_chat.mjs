// The idle state the footprint and trace benchmarks measure: a member signed in through the form,
// the start video gone, the text element "Общий чат" open, the composer unfocused or with the caret.
import { signInThroughForm, waitFor } from '../e2e/lib.mjs';

export async function openIdleChat(page, { caret = false } = {}) {
  await signInThroughForm(page, 'member', 'member-pass');
  await page.waitForSelector('[data-testid="chat-page"]', { timeout: 30000 });
  if (await page.$('.startup-overlay')) await page.click('.startup-overlay').catch(() => {});
  await waitFor('the video gone', async () => !(await page.$('.startup-overlay')), 15000);
  await page.click('.room-element[data-element-id="2"]');
  if (caret) await page.click('.content-editor');
  else await page.evaluate(() => document.activeElement?.blur());
}
