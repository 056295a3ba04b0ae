// The infrastructure window and the administration panel in the real executable: both get the
// session from "main"; an attachment opens through the system's opener from a local copy; the
// attachment save and a log export go through the real save dialog, and only the chosen path
// becomes writable; the sound tab keeps local copies of the archive in the sound library folder,
// and a picture previewed in the picture tab shows on the main window's button.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { dismissStartupVideo, invoke, launch, signInThroughForm, typeInFileDialog, waitFor } from './lib.mjs';
import { chatDataSteps } from './chatData.mjs';

/** Types `file` into the real save dialog titled `title`, opened by `start` a moment later. */
const saveInDialog = (page, title, start, file) => typeInFileDialog(page, title, start, file, 'e2e-save-dialog');

export function adminTests(test) {
  test('the infrastructure window and the panel get the session from "main"; open, save and export reach the system; sounds are copied once, a picture previews on "main"', async () => {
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
      await signInThroughForm(main, 'owner', 'owner-pass');
      await dismissStartupVideo(main);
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
      // Which changes it holds depends on the load: a probe past its 1.5 s logs "offline".
      const lines = readFileSync(exported, 'utf8').split('\n').filter(Boolean);
      assert.ok(lines.length > 0);
      for (const line of lines) assert.match(line, /^\[[^\]]+\] \[(ONLINE|OFFLINE)\] Corvane server health-check: (online|offline)$/);
      await chatDataSteps({ main, settings, outDir, saveInDialog });

      // The sound tab copies every file sound of the archive into the sound library folder, once,
      // under the name the voice sounds use ("<id>-<file name>").
      const service = process.env.CORVANE_SERVICE_ORIGIN;
      const fileSounds = (await (await fetch(`${service}/api/admin/sounds`, { headers: { Authorization: `Bearer ${token}` } })).json()).filter((s) => !s.file_url.startsWith('experimental://'));
      const folder = (await invoke(settings, 'get_or_create_sound_library_dir', {})).value;
      const copies = async () => {
        await settings.goto(`${app.origin}/settings-v2/admin?tab=sounds`);
        await waitFor('the local copies', async () => (await settings.$$('.sound-row[data-local="yes"]')).length === fileSounds.length, 30000).catch(async (error) => {
          const shown = await settings
            .evaluate(() => ({ rows: [...document.querySelectorAll('.sound-row')].map((r) => `${r.dataset.local}: ${r.textContent.replace(/\s+/g, ' ').trim().slice(0, 80)}`), text: document.querySelector('.admin-panel')?.innerText.slice(0, 600) }))
            .catch((e) => String(e));
          throw new Error(`${error.message} (${fileSounds.length} file sounds); the tab showed ${JSON.stringify(shown)}`);
        });
        return fileSounds.map((s) => statSync(path.join(folder, `${s.id}-${s.file_name}`)));
      };
      const first = await copies();
      fileSounds.forEach((s, i) => assert.equal(first[i].size, s.file_size_bytes, s.file_name));
      const downloads = async () => (await (await fetch(`${service}/__dev/sounds/downloads`)).json()).filter((d) => fileSounds.some((s) => s.file_name === d.name)).length;
      const fetched = await downloads();
      const second = await copies();
      assert.deepEqual(second.map((f) => f.mtimeMs), first.map((f) => f.mtimeMs), 'the second load rewrites no copy');
      assert.equal(await downloads(), fetched, 'the second load downloads nothing');
      // Listening plays the local copy: the service is not asked for the file.
      await settings.click('.sound-row[data-sound-id="snd-long"] .sound-listen');
      await waitFor('the sound playing', async () => (await settings.$eval('.sound-row[data-sound-id="snd-long"] .sound-listen', (b) => b.textContent)) === '❚❚', 20000);
      assert.equal(await downloads(), fetched);
      await settings.click('.sound-row[data-sound-id="snd-long"] .sound-listen');

      // A picture chosen in the picture tab shows on the main window's real button at once and
      // goes with "Убрать предпросмотр"; nothing reaches the service.
      const picture = path.join(outDir, 'exit.button.png');
      writeFileSync(picture, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
      const revision = (await (await fetch(`${service}/api/ui-assets/manifest`)).json()).revision;
      await settings.goto(`${app.origin}/settings-v2/admin?tab=ui-assets`);
      await settings.waitForSelector('.ui-asset-slot[data-slot-id="header.logout"]', { timeout: 30000 });
      await settings.click('.ui-asset-slot[data-slot-id="header.logout"]');
      await (await settings.waitForSelector('.ui-asset-file')).uploadFile(picture);
      const logout = '[data-slot="header.logout"]';
      await main.waitForFunction((s) => document.querySelector(s)?.dataset.source === 'preview' && document.querySelector(s).src.startsWith('data:image/png'), { timeout: 20000 }, logout);
      await settings.click('.ui-asset-unpreview');
      await main.waitForFunction((s) => document.querySelector(s)?.dataset.source !== 'preview', { timeout: 20000 }, logout);
      assert.equal((await (await fetch(`${service}/api/ui-assets/manifest`)).json()).revision, revision);
      await invoke(main, 'plugin:window|close', { label: 'settings-v2-window' }).catch(() => {});
      await invoke(main, 'plugin:window|close', { label: 'infrastructure-window' }).catch(() => {});
    } finally {
      await app.stop();
    }
  });
}
