// The infrastructure window and the administration panel in the real executable: both get the
// session from "main"; an attachment opens through the system's opener from a local copy; the
// attachment save and a log export go through the real save dialog, and only the chosen path
// becomes writable.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, invoke, launch, sleep, waitFor } from './lib.mjs';

const visible = (title) => spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean)[0] ?? null;

/** Types `file` into the real save dialog titled `title`, opened by `start` a moment later. */
async function saveInDialog(page, title, start, file) {
  // While the modal dialog is open the host answers no DevTools call: the click is queued.
  await page.evaluate(start);
  for (let attempt = 0; attempt < 3; attempt++) {
    const xid = await waitFor(`the "${title}" dialog`, () => visible(title), 20000, 200);
    await sleep(1000);
    for (const step of [['windowactivate', '--sync', xid], ['windowfocus', '--sync', xid]]) spawnSync('xdotool', step, { stdio: 'ignore' });
    await sleep(300);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '15', file]);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return']);
    try {
      await waitFor('the dialog closed', () => visible(title) === null, 5000, 200);
      return;
    } catch {
      spawnSync('import', ['-window', 'root', path.join(artifacts, `e2e-save-dialog-${attempt}.png`)]);
    }
  }
  throw new Error(`the "${title}" dialog did not take the path`);
}

export function adminTests(test) {
  test('the infrastructure window and the panel get the session from "main"; open, save and export reach the system', async () => {
    const stubs = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-admin-open-'));
    const record = path.join(stubs, 'opened.txt');
    writeFileSync(record, '');
    writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\necho "$1" >> ${record}\n`);
    chmodSync(path.join(stubs, 'xdg-open'), 0o755);
    const outDir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-admin-out-'));
    const app = await launch({ PATH: `${stubs}:${process.env.PATH}`, CORVANE_ROOT_OWNER_USERNAME: 'owner' });
    try {
      await app.attach();
      const main = await app.page('main');
      await main.waitForSelector('[data-panel="form"]', { timeout: 30000 });
      await waitFor('the service found', () => main.$eval('.status', (e) => e.dataset.state === 'ok'), 20000);
      await main.type('input[name="username"]', 'owner');
      await main.type('input[name="password"]', 'owner-pass');
      await main.click('button[type="submit"]');
      await waitFor('"/chat"', () => main.evaluate(() => location.pathname === '/chat'), 30000);
      await main.waitForSelector('[data-testid="chat-page"]', { timeout: 20000 });
      if (await main.$('.startup-overlay')) await main.click('.startup-overlay').catch(() => {});
      await waitFor('the video gone', async () => !(await main.$('.startup-overlay')), 15000);
      await main.waitForSelector('.btn-infrastructure.infrastructure-has-data', { timeout: 30000 });
      const token = await main.evaluate(() => localStorage.getItem('token'));

      await main.click('.btn-infrastructure');
      const infra = await app.page('infrastructure-window', 30000);
      await infra.waitForSelector('.attachment-card .attachment-open', { timeout: 30000 });
      assert.equal(await infra.evaluate(() => localStorage.getItem('token')), token);
      assert.equal(await infra.title(), 'Сердце Корвейна');

      // "Открыть": a local copy under infrastructure-attachments goes to the system's opener.
      await infra.$$eval('.attachment-card', (cards) => cards.find((c) => c.textContent.includes('receipt.png')).querySelector('.attachment-open').click());
      const opened = await waitFor('the opener called', () => readFileSync(record, 'utf8').split('\n').filter(Boolean)[0] ?? null, 20000);
      assert.match(opened, /\/infrastructure-attachments\/\d+_receipt\.png$/);
      assert.deepEqual([...readFileSync(opened).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

      // "Скачать": the real save dialog; the chosen file is written.
      const chosen = path.join(outDir, 'saved-receipt.png');
      await saveInDialog(infra, 'Сохранить вложение', () => void setTimeout(() => [...document.querySelectorAll('.attachment-card')].find((c) => c.textContent.includes('receipt.png')).querySelector('.attachment-save').click(), 1000), chosen);
      await waitFor('the saved file', () => existsSync(chosen) && readFileSync(chosen).length > 0, 20000);
      assert.deepEqual([...readFileSync(chosen).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      // The grant is that one path: a sibling stays out of reach.
      const sibling = path.join(outDir, 'other.txt');
      const refused = await invoke(infra, 'plugin:fs|write_text_file', { path: sibling, data: 'x' });
      assert.equal(refused.ok, false);
      assert.match(String(refused.error?.message ?? refused.error), /forbidden path/);
      assert.equal(existsSync(sibling), false);

      // The panel in the settings window: the session arrives, the export writes the chosen file.
      await main.click('button[title="Настройки"]');
      const settings = await app.page('settings-v2-window', 30000);
      await settings.evaluate(() => localStorage.removeItem('cv:local-server-status-log'));
      await settings.goto(`${app.origin}/settings-v2/admin?tab=stats`);
      await settings.waitForSelector('.admin-panel[data-access="ready"]', { timeout: 30000 });
      await settings.waitForSelector('.status-line[data-status="online"]', { timeout: 30000 });
      const exported = path.join(outDir, 'status.log');
      await saveInDialog(settings, 'Экспорт локального журнала состояния сервера', () => void setTimeout(() => document.querySelector('.export-status-log').click(), 1000), exported);
      await waitFor('the export', () => existsSync(exported) && readFileSync(exported, 'utf8').length > 0, 20000);
      assert.match(readFileSync(exported, 'utf8'), /^\[[^\]]+\] \[ONLINE\] Corvane server health-check: online$/);
      await invoke(main, 'plugin:window|close', { label: 'settings-v2-window' }).catch(() => {});
      await invoke(main, 'plugin:window|close', { label: 'infrastructure-window' }).catch(() => {});
    } finally {
      await app.stop();
    }
  });
}
