// Smart attachments in the built page against the dev-service: a pasted picture becomes a chip,
// the send asks for the retention and uploads the bytes, and a second member downloads the file
// once (through the faked native download) and shows it inline. Hostile names stay text.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { followNewest, openChat } from './chat.test.mjs';
import { fakeTransferNative } from './transfer.test.mjs';

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

/** The native side of a receiving member: downloads go to memory under "/dl/". */
function receiverNative(ctx, calls) {
  const saved = new Map();
  return {
    ...fakeTransferNative({ calls }),
    download_file_to_transfer_dir: async ({ url, fileName, authToken }) => {
      calls.push({ cmd: 'download_file_to_transfer_dir', args: { url, fileName } });
      const res = await fetch(url, { headers: { Authorization: `Bearer ${authToken}` } });
      if (!res.ok) throw `HTTP ${res.status}`;
      const path = `/dl/${fileName}`;
      saved.set(path, Buffer.from(await res.arrayBuffer()));
      return path;
    },
    read_local_file_bytes_for_transfer: ({ path }) => {
      if (!saved.has(path)) throw 'нет файла';
      return [...saved.get(path)];
    },
  };
}

async function paste(page, name, type, bytes) {
  await page.click('.content-editor');
  await page.evaluate(
    (name, type, data) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], name, { type }));
      document.querySelector('.content-editor').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    name,
    type,
    [...bytes],
  );
}

test('smart attachments: a pasted picture is sent with its retention and shown by a second member', async (ctx) => {
  const name = `<img src=x onerror=alert(1)>-${Date.now()}.png`;
  const sender = await openChat(ctx, 'member', { handlers: fakeTransferNative() });
  const bCalls = [];
  const receiver = await openChat(ctx, 'moderator', { handlers: receiverNative(ctx, bCalls) });
  await followNewest(sender);
  await followNewest(receiver);

  // A text drag shows no overlay.
  await sender.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'просто текст');
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await sender.$eval('.smart-drop-overlay', (el) => el.classList.contains('is-active')), false);

  await paste(sender, name, 'image/png', PNG);
  await sender.waitForSelector('.smart-draft-chip.is-image img.smart-draft-preview');
  assert.equal(await sender.$eval('.smart-draft-name', (el) => el.textContent), name);
  assert.equal(await sender.$eval('.smart-attachment-notice', (el) => el.textContent), 'Добавлено вложений — на сервер: 1.');
  assert.equal(await sender.$$eval('.smart-draft-chip img', (els) => els.length), 1);

  await sender.click('.btn-send');
  await sender.waitForSelector('.retention-dialog');
  assert.equal(await sender.$eval('.retention-days', (el) => el.value), '30');
  assert.equal(await sender.$eval('.retention-slider', (el) => el.max), '31');
  assert.deepEqual(await sender.$$eval('.retention-labels span', (els) => els.map((e) => e.textContent)), ['1 день', '31 день']);
  await sender.click('.retention-confirm');
  await sender.waitForFunction(() => document.querySelectorAll('.smart-draft-chip').length === 0);

  const seen = async () => (await (await fetch(`${ctx.serviceUrl}/__dev/smart`)).json()).attachments.find((a) => a.file_name === name);
  let record;
  for (const end = Date.now() + 10_000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    record = await seen();
    if (record?.storage_state === 'ready') break;
  }
  assert.equal(record.storage_state, 'ready');
  assert.deepEqual([record.retention_days, record.is_permanent, record.size_on_disk], [30, false, PNG.length]);

  // The receiver downloads it once into the download folder and shows it inline.
  await receiver.waitForFunction((id) => document.querySelector(`.smart-message-attachment[data-attachment-id="${id}"] img`), { timeout: 15_000 }, record.id);
  assert.equal(bCalls.filter((c) => c.cmd === 'download_file_to_transfer_dir').length, 1);
  assert.equal(await receiver.$eval(`.smart-message-attachment[data-attachment-id="${record.id}"] img`, (el) => el.alt), name);
  assert.equal(await receiver.$eval(`.smart-message-attachment[data-attachment-id="${record.id}"] .smart-attachment-download`, (el) => el.textContent), 'Скачать заново');
  const receipts = (await (await fetch(`${ctx.serviceUrl}/__dev/smart`)).json()).receipts[record.id];
  assert.equal(receipts.length, 1);
  // The sender, without a local copy of a pasted picture, shows the card too; the name is text.
  await sender.waitForSelector(`.smart-message-attachment[data-attachment-id="${record.id}"]`, { timeout: 15_000 });
  assert.equal(await sender.$$eval('.message img[src="x"]', (els) => els.length), 0);
  assert.deepEqual([...sender.problems, ...receiver.problems], []);
  await Promise.all([sender.close(), receiver.close()]);
});
