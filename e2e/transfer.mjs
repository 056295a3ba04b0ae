// File messages between two real executables over real BitTorrent sessions on loopback: A picks a
// file in the real file dialog and seeds it, B downloads it from the card (pause and resume under a
// rate limit), A restarted seeds it again and its dated transfer log holds the lines, and a clean-up
// timer set in the transfer panel that fell due while A was closed runs at its next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { followNewest } from '../web/tests/browser/chat.test.mjs';
import { artifacts, dismissStartupVideo, freePort, launch, mainWindowOf, signInThroughForm, sleep, typeInFileDialog, waitFor, x11WindowTitles } from './lib.mjs';

const P2P_ENV = { CORVANE_P2P_LOCAL_ONLY: '1', CORVANE_P2P_ROUTE_PROBE: '127.0.0.1' };

/** A home folder kept across launches, so a restarted client finds its storage and its file. */
export function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
}

export async function signIn(app, username, password) {
  await app.attach();
  const page = await app.page('main');
  await signInThroughForm(page, username, password);
  await openedChat(page);
  return page;
}

async function openedChat(page) {
  await page.waitForSelector('[data-testid="chat-page"]', { timeout: 20000 });
  await dismissStartupVideo(page);
  await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
}

/** The card of the file named `name`, read from the page. */
const cardOf = (page, name) =>
  page.evaluate((n) => {
    const el = [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === n);
    if (!el) return null;
    const text = (s) => el.querySelector(s)?.textContent ?? '';
    return { primary: text('.file-card-primary'), state: text('.file-card-state'), line: text('.file-card-transfer'), swarm: text('.file-card-swarm') };
  }, name);

const clickCard = (page, name, selector) =>
  page.evaluate(
    (n, s) => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === n)?.querySelector(s)?.click(),
    name,
    selector,
  );

/** The transfer panel's row of the file named `name`. */
const rowOf = (page, name) =>
  page.evaluate((n) => {
    const el = [...document.querySelectorAll('.transfer-window .transfer-row')].find((r) => r.querySelector('.transfer-row-name')?.textContent === n);
    return el ? { state: el.querySelector('.transfer-row-state')?.textContent ?? '', cleanup: el.querySelector('.transfer-row-cleanup')?.textContent ?? '' } : null;
  }, name);

const clickRow = (page, name, selector) =>
  page.evaluate(
    (n, s) => [...document.querySelectorAll('.transfer-window .transfer-row')].find((r) => r.querySelector('.transfer-row-name')?.textContent === n)?.querySelector(s)?.click(),
    name,
    selector,
  );

// The button's own click: its badge changes the top bar's layout while a transfer runs.
const toggleTransfers = (page) => page.evaluate(() => document.querySelector('.btn-transfer')?.click());

const taskOf = (page, name) =>
  page.evaluate((n) => JSON.parse(localStorage.getItem('p2p.transfer.tasks.v1') ?? '[]').find((t) => t.fileName === n) ?? null, name);

/** Picks `file` in the real "Выберите файлы" dialog through X11 (typed into its name field). */
const pickInDialog = (page, file) =>
  typeInFileDialog(page, 'Выберите файлы', () => void setTimeout(() => document.querySelector('.btn-attach-file')?.click(), 1000), file, 'e2e-file-dialog');

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

/** A PNG of random pixels, stored without compression (so its size is about side² × 3 bytes). */
function noisePng(side) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < side; y++) rows.push(Buffer.from([0]), randomBytes(side * 3));
  const pixels = deflateSync(Buffer.concat(rows), { level: 0 });
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

/** Drops files on a window through XDND, as a file manager does (the helper beside this file). */
function xdndDrop(dir, app, files) {
  const helper = path.join(dir, 'xdnd-drop');
  if (!existsSync(helper)) execFileSync('cc', ['-O1', '-o', helper, path.join(path.dirname(fileURLToPath(import.meta.url)), 'xdnd-drop.c'), '-lX11']);
  const xid = String(mainWindowOf(app));
  execFileSync(helper, [xid, '600', '400', ...files.map((f) => new URL(`file://${f}`).href)]);
}

const digest = (buf) => createHash('sha256').update(buf).digest('hex');

/** Closes a client through its window, so the page's storage reaches the disk. */
async function closeThroughWindow(app, page) {
  await page.evaluate(() => void setTimeout(() => window.__CORVANE_INTERNALS__.invoke('plugin:window|close', { label: 'main' }), 200));
  await Promise.race([app.exited, sleep(15000)]);
  await app.stop();
}

/** Sends the file at `file` from A: picked in the real dialog, seeded once the service has its announce. */
async function sendPicked(page, file, record) {
  await pickInDialog(page, file);
  await page.waitForSelector('.file-readiness.is-ready', { timeout: 60000 }).catch(async (error) => {
    const listed = await page.evaluate(() => document.querySelector('.selected-files-panel')?.textContent ?? 'nothing listed');
    await page.screenshot({ path: path.join(artifacts, 'e2e-file-pick.png') }).catch(() => {});
    throw new Error(`${error.message}; composer: ${listed}; windows: ${x11WindowTitles().join(' | ')}`);
  });
  await page.click('.btn-send');
  await waitFor('the sender seeding', async () => {
    const f = await record();
    return f && Object.values(f.peer_states).some((s) => s.state === 'seeding') && Object.keys(f.announces).length > 0;
  }, 30000, 200);
}

export function transferTests(test, devService) {
  const homeA = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-sender-'));
  const homeB = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-receiver-'));
  // ASCII: xdotool types non-ASCII letters unreliably into the dialog.
  const name = `snapshot-${Date.now()}.bin`;
  const source = path.join(homeA, 'out', name);
  const timedName = `timed-${Date.now()}.bin`;
  const timedSource = path.join(homeA, 'out', timedName);
  let a = null;
  let b = null;
  let pageA = null;
  let pageB = null;
  let portA = '';
  let portB = '';
  let smartShown = null;
  const transfers = async () => (await (await fetch(`${devService.url}/__dev/transfers`)).json()).files;
  const recordOf = (fileName) => async () => (await transfers()).find((f) => f.message?.file_name === fileName);
  const fileRecord = recordOf(name);
  const smart = async () => (await (await fetch(`${devService.url}/__dev/smart`)).json());

  /** The two clients of the cases below, started by the first case that runs. */
  async function startPair() {
    if (a && b) {
      await followBoth();
      return;
    }
    try {
      // The sender's uploads are slowed so that the receiver's pause falls inside the transfer.
      // A fixed port keeps the page's origin, and with it its web storage, across a restart.
      portA = String(await freePort());
      a = await launch({ ...P2P_ENV, ...homeEnv(homeA), CORVANE_HTTP_PORT: portA, CORVANE_P2P_RATE_LIMIT: String(2 * 1024 * 1024) });
      pageA = await signIn(a, 'moderator', 'moder-pass');
      portB = String(await freePort());
      b = await launch({ ...P2P_ENV, ...homeEnv(homeB), CORVANE_HTTP_PORT: portB });
      pageB = await signIn(b, 'novice', 'novice-pass');
      await followBoth();
    } catch (error) {
      // A half-started pair is stopped, so that the next case does not start a second client on
      // the same home folder beside a first one that still holds its storage.
      await stopPair();
      throw error;
    }
  }

  /** Starts the closed sender again on its port and home; one that fails to sign in is stopped. */
  async function relaunchA() {
    a = await launch({ ...P2P_ENV, ...homeEnv(homeA), CORVANE_HTTP_PORT: portA });
    try {
      pageA = await signIn(a, 'moderator', 'moder-pass');
    } catch (error) {
      const page = await a.page('main').catch(() => null);
      const status = await page?.evaluate(() => document.querySelector('.status')?.outerHTML).catch(() => null);
      await page?.screenshot({ path: path.join(artifacts, 'e2e-restart.png') }).catch(() => {});
      const host = a.stderr().split('\n').slice(-12).join(' | ');
      await stopPair();
      throw new Error(`${error.message}; status ${status}; host: ${host}`);
    }
  }

  async function stopPair() {
    for (const app of [a, b]) if (app) await app.stop().catch(() => {});
    a = b = pageA = pageB = null;
  }

  // The list draws only what is near view, and the earlier cases leave unread messages in the start
  // element: both members look at its newest messages, where each case's new message comes.
  async function followBoth() {
    for (const page of [pageA, pageB]) await page.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
    await followNewest(pageA);
    await followNewest(pageB);
  }

  test('smart attachments: a picture and an archive dropped on the real window go to the service and peer to peer; the other client downloads the picture once and shows it', async () => {
    await startPair();
    try {
      const stamp = Date.now();
      const dir = path.join(homeA, 'drop');
      mkdirSync(dir, { recursive: true });
      const picture = path.join(dir, `photo-${stamp}.png`);
      const archive = path.join(dir, `backup-${stamp}.zip`);
      const png = noisePng(836);
      writeFileSync(picture, png);
      writeFileSync(archive, randomBytes(50 * 1024 * 1024));
      const inA = await pageA.evaluate(() => document.querySelector('.room-element.active')?.dataset.elementId);
      const inB = await pageB.evaluate(() => document.querySelector('.room-element.active')?.dataset.elementId);
      assert.equal(inA, inB, 'both members in one element');

      // The notice lives 5.2 s; every text it shows is kept (the archive's preparation takes longer).
      await pageA.evaluate(() => {
        window.__notices = [];
        new MutationObserver(() => {
          const text = document.querySelector('.smart-attachment-notice')?.textContent;
          if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      // One drop: the picture waits as a chip, the archive (above a moderator's limit) goes peer to peer.
      xdndDrop(dir, a, [picture, archive]);
      await pageA.waitForSelector('.smart-draft-chip', { timeout: 20000 }).catch(async (error) => {
        await pageA.screenshot({ path: path.join(artifacts, 'e2e-smart-drop.png') }).catch(() => {});
        const notice = await pageA.evaluate(() => document.querySelector('.smart-attachment-notice')?.textContent ?? 'no notice');
        throw new Error(`${error.message}; notice: ${notice}; host: ${a.stderr().split('\n').filter((l) => /smart|drop/i.test(l)).slice(-8).join(' | ')}`);
      });
      await pageA.waitForSelector('.file-readiness.is-ready', { timeout: 90000 });
      assert.deepEqual(await pageA.$$eval('.smart-draft-name', (els) => els.map((e) => e.textContent)), [path.basename(picture)]);
      assert.deepEqual(await pageA.$$eval('.file-attachment-name', (els) => els.map((e) => e.textContent)), [path.basename(archive)]);
      assert.deepEqual(await pageA.evaluate(() => window.__notices), ['Добавлено вложений — на сервер: 1, через P2P: 1.']);

      await pageA.click('.btn-send');
      await pageA.waitForSelector('.retention-dialog', { timeout: 15000 });
      await pageA.click('.retention-confirm');
      const record = await waitFor('the picture stored', async () => (await smart()).attachments.find((x) => x.file_name === path.basename(picture) && x.storage_state === 'ready'), 30000, 200);
      // The chip had no bytes of its own: the host uploaded the file from its path.
      assert.equal(digest(readFileSync(record.path)), digest(png));
      assert.equal(record.retention_days, 30);

      // The other client downloads it into its download folder once and shows it decoded.
      const shown = `.smart-message-attachment[data-attachment-id="${record.id}"] img`;
      await waitFor('the picture shown on B', () => pageB.$eval(shown, (img) => img.complete && img.naturalWidth === 836), 30000, 200);
      const kept = await pageB.evaluate((id) => JSON.parse(localStorage.getItem('corvane.smart_attachments.local_paths.v1') ?? '{}')[id], String(record.id));
      const folder = await pageB.evaluate(() => localStorage.getItem('p2p.transfer.download_dir.v1'));
      assert.ok(kept && folder && kept.startsWith(folder), `${kept} in ${folder}`);
      assert.equal(digest(readFileSync(kept)), digest(png));
      smartShown = { id: String(record.id), selector: shown, kept };
      // The sender shows its own picture from its path, without downloading it.
      await waitFor('the picture shown on A', () => pageA.$eval(shown, (img) => img.complete && img.naturalWidth === 836), 30000, 200);
      const after = await smart();
      assert.deepEqual(after.downloads[record.id], { novice: 1 });
      // One receipt for each installation: the sender's at its send, the receiver's after its download.
      assert.equal(new Set(after.receipts[record.id]).size, 2);
      // The archive travels as a file message.
      // The list draws only what is near view: B follows the newest messages, where the archive's card comes.
      await followNewest(pageB);
      await waitFor('the archive card on B', async () => (await cardOf(pageB, path.basename(archive))) !== null, 30000, 200);
      await pageB.screenshot({ path: path.join(artifacts, 'e2e-smart-received.png') }).catch(() => {});
    } finally {
      // A failure before the send leaves nothing in the composer for the cases after this one.
      await pageA.evaluate(() => document.querySelectorAll('.smart-draft-remove, .file-attachment-remove').forEach((b) => b.click())).catch(() => {});
    }
  });

  test('smart attachments: restarted, the other client downloads nothing and shows the picture from its copy', async () => {
    assert.ok(smartShown, 'the picture reached B');
    const before = await smart();
    await closeThroughWindow(b, pageB);
    b = await launch({ ...P2P_ENV, ...homeEnv(homeB), CORVANE_HTTP_PORT: portB });
    pageB = await signIn(b, 'novice', 'novice-pass');
    // The list draws only what is near view, and newer messages came after the picture: from the
    // newest, B looks up until the picture is drawn.
    await pageB.waitForFunction(() => !document.querySelector('.chat-messages .loading'), { timeout: 20000 });
    await followNewest(pageB);
    const pictureOnB = () =>
      pageB.evaluate((selector) => {
        const img = document.querySelector(selector);
        if (img) return img.complete && img.naturalWidth === 836;
        const list = document.querySelector('.chat-messages');
        list.scrollTop = Math.max(0, list.scrollTop - 200);
        list.dispatchEvent(new Event('scroll'));
        return false;
      }, smartShown.selector);
    await waitFor('the picture shown on B after the restart', pictureOnB, 30000, 200);
    const kept = await pageB.evaluate((id) => JSON.parse(localStorage.getItem('corvane.smart_attachments.local_paths.v1') ?? '{}')[id], smartShown.id);
    assert.equal(kept, smartShown.kept);
    // A download that would follow the picture's start-up sync has its chance.
    await sleep(2000);
    const after = await smart();
    assert.deepEqual(after.downloads[smartShown.id], { novice: 1 });
    assert.deepEqual(after.receipts[smartShown.id], before.receipts[smartShown.id]);
  });

  test('file messages: a file picked in the real dialog reaches a second client peer to peer, byte for byte, pausing and resuming', async () => {
    mkdirSync(path.dirname(source), { recursive: true });
    const bytes = randomBytes(30 * 1024 * 1024);
    writeFileSync(source, bytes);
    await startPair();

    await sendPicked(pageA, source, fileRecord);

    await waitFor('the card on the receiver', async () => (await cardOf(pageB, name))?.swarm === 'S 1 / P 1', 30000, 200);
    assert.equal((await cardOf(pageB, name)).primary, 'Скачать');
    await clickCard(pageB, name, '.file-card-primary');
    await waitFor('bytes flowing', async () => ((await taskOf(pageB, name))?.progress ?? 0) > 2, 60000, 100);
    await waitFor('the pause button', async () => (await cardOf(pageB, name))?.state === 'Пауза', 10000, 100).catch(async (error) => {
      throw new Error(`${error.message}; card ${JSON.stringify(await cardOf(pageB, name))}; task ${JSON.stringify(await taskOf(pageB, name))}`);
    });
    await clickCard(pageB, name, '.file-card-state');
    await waitFor('paused', async () => (await taskOf(pageB, name))?.state === 'paused', 10000, 100);
    await sleep(1600);
    const held = (await taskOf(pageB, name)).progress;
    await sleep(3000);
    assert.ok((await taskOf(pageB, name)).progress - held < 1, 'no bytes while paused');
    assert.ok(held < 100, 'paused before the end');
    await clickCard(pageB, name, '.file-card-state');
    await waitFor('completed', async () => (await taskOf(pageB, name))?.state === 'completed', 120000, 250);
    const task = await taskOf(pageB, name);
    assert.ok(task.localFilePath && existsSync(task.localFilePath), `downloaded to ${task.localFilePath}`);
    assert.equal(digest(readFileSync(task.localFilePath)), digest(bytes));
    await waitFor('the open button', async () => (await cardOf(pageB, name))?.primary === 'Открыть', 10000, 200);
    const record = await fileRecord();
    assert.equal(record.requests.inline_get ?? 0, 0);
    assert.equal(record.requests.relay_get ?? 0, 0);
  });

  const fault = (body) => fetch(`${devService.url}/__dev/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const nextFileMessageId = async () => Math.max(0, ...(await transfers()).map((f) => f.file_message_id)) + 1;
  /** Sends `file` from A as a message, without waiting for its seeding; answers its service record's reader. */
  async function sendNow(file) {
    await pickInDialog(pageA, file);
    await pageA.waitForSelector('.file-readiness.is-ready', { timeout: 60000 });
    await pageA.click('.btn-send');
    return recordOf(path.basename(file));
  }
  const linesOf = async (page, id) => {
    const dir = await page.evaluate(() => localStorage.getItem('p2p.transfer.download_dir.v1'));
    return readdirSync(dir)
      .filter((f) => /_corvane-transfer-\d{4}-\d{2}-\d{2}\.log$/.test(f))
      .flatMap((f) => readFileSync(path.join(dir, f), 'utf8').split('\n'))
      .filter((l) => l.includes(`[file:${id}]`));
  };

  test('file messages: a download pressed before the sender\'s announce reached the service finds the sender, and once complete it goes quiet', async () => {
    const lateName = `late-${Date.now()}.bin`;
    const lateSource = path.join(homeA, 'out', lateName);
    mkdirSync(path.dirname(lateSource), { recursive: true });
    const bytes = randomBytes(2 * 1024 * 1024);
    writeFileSync(lateSource, bytes);
    await startPair();
    const id = await nextFileMessageId();
    await fault({ method: 'POST', path: `/api/chat/file-message/${id}/p2p/announce`, delayMs: 6000 });
    try {
      const record = await sendNow(lateSource);
      await waitFor('the card on the receiver', async () => (await cardOf(pageB, lateName)) !== null, 30000, 100);
      assert.equal(Object.keys((await record()).announces).length, 0, 'pressed before the sender\'s announce arrived');
      await clickCard(pageB, lateName, '.file-card-primary');
      await waitFor('completed', async () => (await taskOf(pageB, lateName))?.state === 'completed', 60000, 250).catch(async (error) => {
        throw new Error(`${error.message}; card ${JSON.stringify(await cardOf(pageB, lateName))}; service ${JSON.stringify((await record())?.requests)}`);
      });
      const task = await taskOf(pageB, lateName);
      assert.equal(digest(readFileSync(task.localFilePath)), digest(bytes));
      assert.ok((await record()).requests.peers >= 2, 'the peers were asked for again');
      assert.equal((await record()).requests.inline_get ?? 0, 0);

      // Left alone for a minute, the finished download writes nothing and announces nothing more.
      await sleep(3000);
      const lines = (await linesOf(pageB, id)).length;
      const requests = { ...(await record()).requests };
      assert.equal(requests.announce, 2, 'one announce of each client');
      await sleep(60000);
      const after = (await record()).requests;
      assert.equal(after.announce, requests.announce);
      assert.ok((after.peer_state ?? 0) - (requests.peer_state ?? 0) <= 0, `peer-states went on: ${requests.peer_state} -> ${after.peer_state}`);
      assert.deepEqual((await linesOf(pageB, id)).slice(lines), []);
      const card = await pageB.evaluate((n) => [...document.querySelectorAll('.message-file-card')].find((c) => c.querySelector('.file-card-name')?.textContent === n)?.textContent ?? '', lateName);
      assert.doesNotMatch(card, /Bootstrap poll|P2P announce|↓/);
    } finally {
      await fault({ method: 'POST', path: `/api/chat/file-message/${id}/p2p/announce`, clear: true });
    }
  });

  test('file messages: a download removed while it runs stops counting as a peer on the sender\'s card', async () => {
    const goneName = `removed-${Date.now()}.bin`;
    const goneSource = path.join(homeA, 'out', goneName);
    mkdirSync(path.dirname(goneSource), { recursive: true });
    writeFileSync(goneSource, randomBytes(40 * 1024 * 1024));
    await startPair();
    await sendPicked(pageA, goneSource, recordOf(goneName));
    await waitFor('the card on the receiver', async () => (await cardOf(pageB, goneName))?.swarm === 'S 1 / P 1', 30000, 200);
    await clickCard(pageB, goneName, '.file-card-primary');
    await waitFor('two peers on the sender\'s card', async () => (await cardOf(pageA, goneName))?.swarm === 'S 1 / P 2', 30000, 100);
    await waitFor('bytes flowing', async () => ((await taskOf(pageB, goneName))?.progress ?? 0) > 2, 60000, 100);
    if (!(await pageB.$('.transfer-window'))) await toggleTransfers(pageB);
    await pageB.waitForSelector('.transfer-window', { timeout: 10000 });
    await pageB.evaluate(() => [...document.querySelectorAll('.transfer-tab')].find((t) => t.textContent.startsWith('Закачка'))?.click());
    await waitFor('the download row', async () => (await rowOf(pageB, goneName)) !== null, 10000, 100);
    assert.ok(((await taskOf(pageB, goneName))?.progress ?? 100) < 100, 'removed during the download');
    await clickRow(pageB, goneName, '.transfer-row-remove');
    await waitFor('the task gone', async () => (await taskOf(pageB, goneName)) === null, 10000, 100);
    await waitFor('one peer on the sender\'s card', async () => (await cardOf(pageA, goneName))?.swarm === 'S 1 / P 1', 15000, 100).catch(async (error) => {
      throw new Error(`${error.message}; service ${JSON.stringify((await recordOf(goneName)())?.peer_states)}`);
    });
    await toggleTransfers(pageB);
  });

  test('file messages: a restarted sender seeds its file again, and its dated log holds the transfer lines', async () => {
    await startPair();
    if (!(await fileRecord())) {
      // Run on its own (a rerun), the sender first shares the file the earlier case would have.
      mkdirSync(path.dirname(source), { recursive: true });
      writeFileSync(source, randomBytes(1024 * 1024));
      await sendPicked(pageA, source, fileRecord);
    }
    await closeThroughWindow(a, pageA);
    const before = await fileRecord();
    const announces = before.requests.announce ?? 0;
    // Signed in again (the home folder kept its web storage and the file), the chat's resync seeds it.
    await relaunchA();
    await waitFor('seeding again after the restart', async () => {
      const f = await fileRecord();
      const sender = Object.values(f.peer_states).find((s) => s.username === 'moderator');
      return (f.requests.announce ?? 0) > announces && sender?.state === 'seeding';
    }, 40000, 250).catch(async (error) => {
      const kept = await pageA.evaluate(() => [localStorage.getItem('p2p.transfer.tasks.v1'), localStorage.getItem('p2p.transfer.debug_logs.v1')?.slice(-1500), localStorage.getItem('user_id')]);
      throw new Error(`${error.message}; ${JSON.stringify(kept)}; service: ${JSON.stringify((await fileRecord())?.peer_states)}`);
    });
    const dir = await pageA.evaluate(() => localStorage.getItem('p2p.transfer.download_dir.v1'));
    const logs = readdirSync(dir).filter((f) => /^moderator_corvane-transfer-\d{4}-\d{2}-\d{2}\.log$/.test(f));
    assert.ok(logs.length >= 1, `a dated log in ${dir}: ${readdirSync(dir)}`);
    const text = logs.map((f) => readFileSync(path.join(dir, f), 'utf8')).join('\n');
    assert.match(text, new RegExp(`\\[file:${before.file_message_id}\\] \\[SUCCESS\\] P2P-раздача локального файла запущена`));
    assert.match(text, /\[INFO\] create_file_message подтверждён сервером/);
  });

  test('file messages: a clean-up timer that fell due while the sender was closed deletes its message and file at the next start', async () => {
    mkdirSync(path.dirname(timedSource), { recursive: true });
    writeFileSync(timedSource, randomBytes(1024 * 1024));
    await startPair();
    await sendPicked(pageA, timedSource, recordOf(timedName));
    const record = await recordOf(timedName)();
    await toggleTransfers(pageA);
    await pageA.waitForSelector('.transfer-window', { timeout: 10000 });
    await pageA.evaluate(() => [...document.querySelectorAll('.transfer-tab')].find((t) => t.textContent.startsWith('Раздача'))?.click());
    await waitFor('the seeding row', async () => (await rowOf(pageA, timedName))?.cleanup === 'Автоудаление выключено', 10000, 100);
    await clickRow(pageA, timedName, '.transfer-row-timer');
    await pageA.waitForSelector('.transfer-cleanup-modal', { timeout: 10000 });
    // Half a minute: past the closing, short of the running window's next checks.
    await pageA.$eval('#transfer-cleanup-value', (e) => { e.value = '0.5'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await pageA.select('#transfer-cleanup-unit', 'minutes');
    await pageA.click('.transfer-cleanup-file input');
    await pageA.click('.transfer-cleanup-save');
    await waitFor('the timer set', async () => (await taskOf(pageA, timedName))?.autoCleanupAt, 10000, 100);
    const due = Date.parse((await taskOf(pageA, timedName)).autoCleanupAt);
    await closeThroughWindow(a, pageA);
    assert.ok(Date.now() < due, 'closed before the timer fell due');
    assert.ok((await recordOf(timedName)())?.message, 'the message is still there while the sender is closed');
    assert.ok(existsSync(timedSource));
    await sleep(due - Date.now() + 1000);

    // A check that runs once the open room's history is there deletes the message as a member
    // would, with the service's restore time; the task leaves when that has run out.
    const settings = (body) => fetch(`${devService.url}/__dev/chat/settings`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await settings({ restore_ms: 2000 });
    try {
      await relaunchA();
      // What the page said meanwhile, for a failure: its socket and the message frames it applied.
      const said = [];
      pageA.on('console', (m) => said.push(`${new Date().toISOString().slice(11, 23)} ${m.text().slice(0, 200)}`));
      await waitFor('the message deleted', async () => (await transfers()).find((f) => f.file_message_id === record.file_message_id)?.message === null, 30000, 250).catch(async (error) => {
        const kept = await pageA.evaluate(() => localStorage.getItem('p2p.transfer.debug_logs.v1')?.slice(-1500));
        throw new Error(`${error.message}; ${kept}`);
      });
      await waitFor('the task gone from the sender', async () => (await taskOf(pageA, timedName)) === null, 10000, 200).catch(async (error) => {
        const task = await taskOf(pageA, timedName);
        const kept = await pageA.evaluate((id) => JSON.parse(localStorage.getItem('p2p.transfer.debug_logs.v1') ?? '{}')[id] ?? null, task?.fileMessageId);
        throw new Error(`${error.message}; task ${JSON.stringify(task)}; its log ${JSON.stringify(kept)}; the page said:\n${said.slice(-40).join('\n')}`);
      });
      assert.ok(!existsSync(timedSource), 'the file deleted as asked');
    } finally {
      await settings({ restore_ms: 30_000 });
    }
    // Another file's message is untouched.
    if (existsSync(source)) assert.ok((await fileRecord())?.message);
  });

  return stopPair;
}
