// Event sounds in Chromium: synthesized sounds rendered offline (times and gains), and one sound
// at a time over real media elements with the dev-service's sound files.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync, readFileSync, existsSync, mkdirSync, renameSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { openSettings } from './settings.test.mjs';

const NATIVE_DEVICES = { outputs: [{ id: 'audiooutput:default', label: 'По умолчанию - Null (по умолчанию)', kind: 'audiooutput', isDefault: true }], inputs: [] };

async function soundsPage(ctx, handlers = {}) {
  const page = await ctx.newPage({ handlers: { list_native_audio_devices: () => NATIVE_DEVICES, ...handlers } });
  await page.goto(`${ctx.baseUrl}/__test__/blank.html`);
  await page.evaluate(async () => {
    window.__s = await import('/__test__/sounds.js');
  });
  return page;
}

test('synthesized sounds: lengths and gains as rendered offline, silence at volume 0', async (ctx) => {
  const page = await soundsPage(ctx);
  const cases = await page.evaluate(async () => {
    const s = window.__s;
    const rate = 22050;
    // Renders a description scaled by f; answers the end the scheduler reports, the peak, and
    // the last instant with sound above a small floor.
    const render = async (description, f) => {
      const ctx = new OfflineAudioContext(1, rate * 2, rate);
      const end = s.scheduleSynthSound(ctx, ctx.destination, s.scaleSynthDescription(description, f));
      const data = (await ctx.startRendering()).getChannelData(0);
      let peak = 0;
      let last = 0;
      for (let i = 0; i < data.length; i++) {
        const v = Math.abs(data[i]);
        if (v > peak) peak = v;
        if (v > 0.002) last = i / rate;
      }
      return { end, peak, last };
    };
    return {
      receive: await render(s.BUILTIN_RECEIVE_SOUND, 1),
      receiveHalf: await render(s.BUILTIN_RECEIVE_SOUND, 0.5),
      receiveSilent: await render(s.BUILTIN_RECEIVE_SOUND, 0),
      send: await render(s.BUILTIN_SEND_SOUND, 1),
      simple: await render({ type: 'simple', waveType: 'sine', volume: 0.5, notes: [{ freq: 440, duration: 0.2 }, { freq: 660, duration: 0.3 }] }, 1),
      emptyNes: await render({ type: 'nes' }, 1),
      noiseDefaults: await render({ type: 'noise', duration: 0.4 }, 1),
      nesDefaultsSilent: await render({ type: 'nes', square1: { notes: [{ freq: 440, duration: 0.3 }] } }, 0),
      explosion: await render({ type: 'explosion', volume: 0.8 }, 1),
    };
  });
  const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} vs ${want}`);
  // Four notes of 0.1 + 0.1 + 0.1 + 0.2 s, then 100 ms of tail.
  near(cases.receive.end, 0.6, 1e-6, 'receive end');
  near(cases.receive.last, 0.5, 0.01, 'receive sounds until its last note ends');
  // square at 0.25 under a master of 0.5
  near(cases.receive.peak, 0.125, 0.01, 'receive peak');
  near(cases.receiveHalf.peak, 0.125 / 4, 0.005, 'channel and master both follow the factor');
  assert.equal(cases.receiveSilent.peak, 0);
  assert.equal(cases.nesDefaultsSilent.peak, 0, 'nes defaults are silent at volume 0 too');
  near(cases.send.end, 0.7, 1e-6, 'send: duration + release');
  assert.ok(cases.send.peak > 0.02 && cases.send.peak <= 0.15, `send peak ${cases.send.peak}`);
  near(cases.simple.end, 0.6, 1e-6, 'simple: notes + 100 ms');
  near(cases.simple.peak, 0.5, 0.01, 'simple peak');
  near(cases.simple.last, 0.5, 0.01, 'simple sounds until its notes end');
  near(cases.emptyNes.end, 0.1, 1e-6, 'nes without channels');
  assert.equal(cases.emptyNes.peak, 0);
  near(cases.noiseDefaults.end, 0.5, 1e-6, 'noise defaults: duration + 0.1');
  near(cases.noiseDefaults.last, 0.31, 0.05, 'noise defaults decay to the floor after 0.31 s');
  near(cases.explosion.end, 0.8, 1e-6, 'explosion default duration');
  assert.ok(cases.explosion.peak > 0.3, `explosion peak ${cases.explosion.peak}`);
  assert.deepEqual(page.problems, []);
});

test('playSynthSound on the page: completes after the sound, and an abort ends it at once', async (ctx) => {
  const page = await soundsPage(ctx);
  const got = await page.evaluate(async () => {
    const s = window.__s;
    const t0 = performance.now();
    await s.playSynthSound({ type: 'simple', waveType: 'sine', volume: 0.1, notes: [{ freq: 440, duration: 0.3 }] }, { scenario: 'message_notification' });
    const played = performance.now() - t0;
    const abort = new AbortController();
    const t1 = performance.now();
    const run = s.playSynthSound({ type: 'noise', duration: 3 }, { signal: abort.signal }).then(() => 'ended', (e) => `${e.name}: ${e.message}`);
    setTimeout(() => abort.abort(), 150);
    const outcome = await run;
    return { played, outcome, aborted: performance.now() - t1 };
  });
  assert.ok(got.played >= 380, `played ${got.played} ms`);
  assert.equal(got.outcome, 'AbortError: Playback aborted');
  assert.ok(got.aborted < 2000, `aborted after ${got.aborted} ms`);
});

test('a higher event stops the sound in the web view at once and nothing plays it natively', async (ctx) => {
  const nativeCalls = [];
  const page = await soundsPage(ctx, {
    play_native_audio_output_file: (args) => void nativeCalls.push(args),
    ensure_native_audio_output_session: () => null,
  });
  const token = await fetch(`${ctx.serviceUrl}/__dev/tokens`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'member' }),
  }).then((r) => r.json()).then((j) => j.token);
  assert.ok(token, 'member token');
  const got = await page.evaluate(async (origin, token) => {
    const s = window.__s;
    const log = [];
    const runtime = new s.SoundRuntime({
      origin: () => origin,
      token: () => token,
      userChoice: async () => null,
      readLocalFile: async () => {
        throw new Error('no library here');
      },
      syncLibrary: async () => {
        throw new Error('no library here');
      },
      playBlob: async (blob, gain, purpose, signal) => {
        const entry = { key: runtime.playing()?.eventKey, size: blob.size, start: performance.now() };
        log.push(entry);
        try {
          await s.playBlobInMediaElement(blob, gain, purpose, signal);
          entry.outcome = 'ended';
        } catch (error) {
          entry.outcome = error.name;
          throw error;
        } finally {
          entry.end = performance.now();
        }
      },
    });
    await runtime.fetchSoundRuntimeProfile(true);
    // message_send (priority 10) would play 2.5 s of tone; the wake alarm (100) takes over.
    const profile = await runtime.fetchSoundRuntimeProfile();
    const long = profile.sound_assets.find((a) => a.id === 'snd-long');
    const first = runtime.playSoundEvent({ direction: 'send', overrideSound: long });
    while (!log.length || performance.now() - log[0].start < 300) await new Promise((r) => setTimeout(r, 20));
    const dropped = runtime.playSoundEvent({ direction: 'receive' }); // priority 10: dropped
    const alarm = runtime.playSoundEvent({ direction: 'receive', systemEventType: 'wake_alarm' });
    await Promise.all([first, dropped, alarm]);
    return { log, slot: runtime.playing() };
  }, ctx.serviceUrl, token);
  assert.deepEqual(got.log.map((e) => [e.key, e.outcome]), [['message_send', 'AbortError'], ['wake_alarm', 'ended']]);
  assert.ok(got.log[0].end - got.log[0].start < 1500, `the long sound stopped after ${got.log[0].end - got.log[0].start} ms`);
  assert.ok(got.log[0].size > 100_000, 'the long sound was downloaded whole');
  assert.equal(got.slot, null);
  assert.deepEqual(nativeCalls, []);
  const downloads = await fetch(`${ctx.serviceUrl}/__dev/sounds/downloads`).then((r) => r.json());
  assert.ok(downloads.length >= 2 && downloads.every((d) => d.authorized));
});

// ---- the sounds settings page ------------------------------------------------------------------



const HEADPHONES = { id: 'audiooutput:headphones:1', label: 'Headphones', kind: 'audiooutput', isDefault: false };

/** Native commands of the sounds page answered from node, with the sound folder on a real temporary folder. */
function nativeHost({ devices, mixer, folder }) {
  const calls = [];
  const inFolder = (p) => {
    if (!String(p).startsWith(folder)) throw `forbidden path: ${p}`;
    return p;
  };
  const handlers = {
    list_native_audio_devices: () => (calls.push('list'), devices()),
    ensure_native_audio_output_session: (a) => (calls.push(['ensure', a.deviceId, a.volumePercent]), null),
    get_native_audio_session_volume: () => ({ volumePercent: mixer.volume, sessionActive: true }),
    set_native_audio_session_volume: (a) => ((mixer.volume = a.volumePercent), calls.push(['set', a.volumePercent]), { volumePercent: a.volumePercent, sessionActive: true }),
    play_native_audio_output_test_tone: (a) => (calls.push(['tone', a.deviceId, a.volumePercent]), null),
    get_or_create_sound_library_dir: () => folder,
    'plugin:path|join': ({ paths }) => join(...paths),
    'plugin:fs|exists': ({ path }) => existsSync(inFolder(path)),
    'plugin:fs|read_text_file': ({ path }) => readFileSync(inFolder(path), 'utf8'),
    'plugin:fs|write_text_file': ({ path, data }) => (writeFileSync(inFolder(path), data), null),
    'plugin:fs|rename': ({ oldPath, newPath }) => (renameSync(inFolder(oldPath), inFolder(newPath)), null),
    get_local_file_metadata: ({ path }) => {
      const st = statSync(path);
      if (!st.isFile()) throw 'not a file';
      return { file_name: basename(path), size_bytes: st.size };
    },
    read_local_file_bytes_for_transfer: ({ path, maxSizeBytes }) => {
      const st = statSync(path);
      if (st.size > maxSizeBytes) throw `Файл слишком большой: ${st.size}`;
      return [...readFileSync(path)];
    },
    save_file_bytes_to_transfer_dir: ({ dirPath, fileName, bytes }) => {
      mkdirSync(dirPath, { recursive: true });
      // as the host does: a taken name gets a number
      let target = join(dirPath, fileName);
      for (let n = 1; existsSync(target); n++) target = join(dirPath, fileName.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`));
      writeFileSync(target, Buffer.from(bytes));
      return target;
    },
  };
  return { calls, handlers };
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());

test('the sounds page, native backend: device found again by label, the mixer moves the slider, the test tone goes native', async (ctx) => {
  const folder = mkdtempSync(join(tmpdir(), 'cv-sounds-page-'));
  const mixer = { volume: 70 };
  let devices = { outputs: [{ id: 'audiooutput:default', label: 'По умолчанию - Speakers (по умолчанию)', kind: 'audiooutput', isDefault: true }, HEADPHONES], inputs: [] };
  const host = nativeHost({ devices: () => devices, mixer, folder });
  try {
    const stored = JSON.stringify({ schemaVersion: 1, masterVolume: 70, profiles: [{ id: 'default', defaultOutputDeviceId: 'audiooutput:headphones:9', defaultOutputDeviceLabel: 'Headphones' }], activeProfileId: 'default' });
    const page = await openSettings(ctx, 'member', '/settings-v2/sounds', { handlers: host.handlers, extra: { 'cv:audio-core:v1': stored } });
    await page.waitForFunction(() => document.querySelector('.device-status')?.textContent.includes('Нативный аудиоконтур активен.'), { timeout: 15_000 });
    assert.equal(await page.title(), 'Corvane — Настройки звука');
    assert.equal(await text(page, '.device-status'), 'Найдено устройств: вывод — 2, ввод — 0. Нативный аудиоконтур активен.');
    assert.equal(await text(page, '.device-pane[data-kind="output"] .device-row.selected .device-label'), 'Headphones');
    const routing = await page.evaluate(() => JSON.parse(localStorage.getItem('cv:audio-core:v1')));
    assert.equal(routing.profiles[0].defaultOutputDeviceId, 'audiooutput:headphones:1');
    assert.deepEqual(await page.$$eval('.sound-subtab-link', (b) => b.map((x) => x.textContent)), ['Выбор устройств', 'Ввод голоса', 'Кастомизация звуков']);

    // The mixer changed outside: the slider follows within a poll.
    mixer.volume = 35;
    await page.waitForFunction(() => document.querySelector('.output-card .master-volume')?.value === '35', { timeout: 10_000 });
    await page.click('.output-test');
    await page.waitForFunction(() => document.querySelector('.output-test')?.textContent === 'Тест звука', { timeout: 10_000 });
    assert.ok(host.calls.some((c) => Array.isArray(c) && c[0] === 'tone' && c[1] === 'audiooutput:headphones:1' && c[2] === 35), JSON.stringify(host.calls));

    // Nothing listed at all: the native layer's own error.
    devices = { outputs: [], inputs: [] };
    await page.click('.devices-refresh');
    await page.waitForFunction(() => document.querySelector('.devices-error')?.textContent === 'Нативный слой не вернул ни одного аудиоустройства.', { timeout: 10_000 });
    assert.equal(await text(page, '.device-status'), 'Найдено устройств: вывод — 0, ввод — 0. Нативный аудиоконтур активен.');
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the sounds page, browser backend: a denied microphone reads "отклонён" with the help and the access button', async (ctx) => {
  const page = await openSettings(ctx, 'member', '/settings-v2/sounds', { handlers: { list_native_audio_devices: () => Promise.reject('no native audio') } });
  await page.evaluateOnNewDocument(() => {
    navigator.permissions.query = async () => ({ state: 'denied' });
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.permission-line')?.textContent === 'Разрешение: отклонён', { timeout: 15_000 });
  assert.equal(await text(page, '.mic-card .mic-permission-help .title'), 'Микрофон заблокирован для Corvane');
  assert.ok(await page.$('.devices-access'));
  assert.match(await text(page, '.device-status'), /Используется браузерный fallback\.$/);

  // The voice input sub-tab holds the voice input settings, whose changes are stored for every window.
  await page.click('.sound-subtab-link[data-subtab="voice-input"]');
  await page.waitForSelector('.voice-input-mode-settings .mode-row[data-mode="ptt"]', { timeout: 15_000 });
  assert.equal(await page.$$eval('.voice-input-mode-settings .mode-row', (rows) => rows.length), 3);
  await page.click('.voice-input-mode-settings .mode-row[data-mode="ptt"]');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('cv:voice-input-mode:v1') ?? '{}').mode === 'ptt', { timeout: 10_000 });
  assert.deepEqual(page.problems.filter((p) => !p.includes('Не удалось получить доступ к микрофону')), []);
  await page.close();
});

test('the sounds page, presets and the library over a real folder: a new preset becomes active, a 101 MiB file adds nothing', async (ctx) => {
  const folder = mkdtempSync(join(tmpdir(), 'cv-sounds-lib-'));
  const picks = mkdtempSync(join(tmpdir(), 'cv-sounds-pick-'));
  const small = join(picks, 'Гонг.wav');
  writeFileSync(small, readFileSync(join(ctx.webDir, 'static', 'sounds', 'birthday_fanfare.wav')));
  const huge = join(picks, 'huge.flac');
  writeFileSync(huge, '');
  truncateSync(huge, 101 * 1024 * 1024);
  let pick = [small];
  const host = nativeHost({ devices: () => ({ outputs: [], inputs: [] }), mixer: { volume: 100 }, folder });
  host.handlers['plugin:dialog|open'] = () => pick;
  host.handlers['plugin:dialog|confirm'] = () => true;
  try {
    const page = await openSettings(ctx, 'member', '/settings-v2/sounds', { handlers: host.handlers });
    await page.waitForSelector('.sound-subtab-link[data-subtab="customization"]');
    await page.click('.sound-subtab-link[data-subtab="customization"]');
    await page.waitForSelector('.event-card', { timeout: 15_000 });
    const file = join(folder, 'user_sound_customization.json');
    assert.equal(JSON.parse(readFileSync(file, 'utf8')).activePresetScope, 'server');
    assert.equal(await page.$eval('.preset-kind-pill', (e) => e.textContent), 'Системный');

    // Personal scope, then a new preset that becomes active at once.
    await page.select('.preset-select', 'local:preset-default');
    await page.click('.preset-apply');
    await page.waitForFunction(() => document.querySelector('.preset-kind-pill')?.textContent === 'Персональный', { timeout: 10_000 });
    await page.click('.create-preset');
    await page.waitForSelector('.preset-editor');
    await page.$eval('.preset-name', (e) => {
      e.value = 'Вечерний';
      e.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.click('.editor-save');
    await page.waitForFunction(() => !document.querySelector('.preset-editor'), { timeout: 10_000 });
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    const created = saved.presets.find((p) => p.name === 'Вечерний');
    assert.ok(created, 'the new preset is in the file');
    assert.equal(saved.activePresetId, created.id);
    assert.equal(saved.activePresetScope, 'local');

    // Import: one file goes in as "Гонг"; then a 101 MiB file adds nothing.
    await page.click('.import-sounds');
    await page.waitForSelector('.local-sound-library .local-sound-row', { timeout: 15_000 });
    assert.equal(await text(page, '.local-sound-name'), 'Гонг');
    const afterFirst = JSON.parse(readFileSync(file, 'utf8')).localSounds;
    assert.equal(afterFirst.length, 1);
    assert.ok(existsSync(afterFirst[0].localPath) && afterFirst[0].localPath.startsWith(folder));
    await page.click('.library-close');
    pick = [small, huge];
    await page.click('.import-sounds');
    await page.waitForFunction(() => document.querySelector('.devices-error')?.textContent === 'Не удалось импортировать локальные звуки.', { timeout: 30_000 });
    assert.equal(JSON.parse(readFileSync(file, 'utf8')).localSounds.length, 1);
    assert.equal(readdirSync(folder).filter((n) => n.endsWith('.wav')).length, 2, 'the copy made before the failure stays');
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
    rmSync(picks, { recursive: true, force: true });
  }
});

test('the sounds page: an event slider dragged through five steps keeps its card and ends saved where the pointer left it; choosing a preset writes its snapshot record', async (ctx) => {
  const folder = mkdtempSync(join(tmpdir(), 'cv-sounds-drag-'));
  const host = nativeHost({ devices: () => NATIVE_DEVICES, mixer: { volume: 100 }, folder });
  try {
    const page = await openSettings(ctx, 'member', '/settings-v2/sounds', { handlers: host.handlers });
    // Info lines kept (a release page drops them): the preset choice's snapshot records.
    await page.evaluateOnNewDocument(() => void (globalThis.__corvaneProductionConsoleMuted = true));
    const snapshots = [];
    const loads = [];
    page.on('console', (msg) => {
      const text = msg.text();
      if (!text.startsWith('[sound-preset-debug-json]')) return;
      const record = JSON.parse(text.slice(text.indexOf('{')));
      if (record.stage === 'snapshot') snapshots.push(record);
      if (record.stage === 'customization-load-finish') loads.push(record);
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.sound-subtab-link[data-subtab="customization"]');
    await page.click('.sound-subtab-link[data-subtab="customization"]');
    const slider = '.event-card[data-event-key="message_send"] .event-volume';
    await page.waitForSelector(slider, { timeout: 15_000 });
    // The record is loaded again while the cards stand (the tab opened again, or while the window's
    // start still loads it): the cards stay in the document, the slider under the pointer with them.
    const before = loads.length;
    await page.evaluate((slider) => {
      const seen = { lost: false, stop: false };
      window.__cardWatch = seen;
      const look = () => {
        if (!document.querySelector(slider)) seen.lost = true;
        if (!seen.stop) setTimeout(look, 0);
      };
      look();
    }, slider);
    await page.evaluate(() => document.querySelector('.sound-subtab-link[data-subtab="customization"]').click());
    const until = Date.now() + 15_000;
    while (loads.length === before && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    assert.ok(loads.length > before, 'the record was loaded again');
    assert.equal(await page.evaluate(() => ((window.__cardWatch.stop = true), window.__cardWatch.lost)), false, 'the cards left the document while the record loaded again');
    await page.$eval(slider, (e) => (e.__marked = true));
    const box = await (await page.$(slider)).boundingBox();
    const y = box.y + box.height / 2;
    let x = box.x + box.width - 6; // the thumb at 100
    await page.mouse.move(x, y);
    await page.mouse.down();
    const seen = [];
    for (let step = 0; step < 5; step++) {
      x -= box.width * 0.08;
      await page.mouse.move(x, y, { steps: 2 });
      // Each step's save changes the record (and its render key) before the next step.
      await new Promise((r) => setTimeout(r, 250));
      const now = await page.$eval(slider, (e) => ({ marked: e.__marked === true, value: Number(e.value), shown: e.parentElement.querySelector('.sound-value').textContent }));
      assert.ok(now.marked, `step ${step}: the card under the pointer was rebuilt`);
      assert.equal(now.shown, `${now.value}%`);
      seen.push(now.value);
    }
    await page.mouse.up();
    assert.ok(seen.every((v, i) => i === 0 || v < seen[i - 1]), `the slider followed the pointer: ${seen}`);
    const file = join(folder, 'user_sound_customization.json');
    const last = seen.at(-1);
    const deadline = Date.now() + 10_000;
    let stored = null;
    while (Date.now() < deadline) {
      stored = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).serverEventVolumes?.message_send : null;
      if (stored === last) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stored, last);

    // Choosing another preset writes one snapshot of the new combination.
    await page.select('.preset-select', 'local:preset-default');
    await page.waitForFunction(() => !document.querySelector('.preset-apply')?.disabled, { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 300));
    const pending = snapshots.filter((r) => r.selectedPresetRef === 'local:preset-default');
    assert.equal(pending.length, 1, JSON.stringify(snapshots));
    assert.match(pending[0].activePresetRef, /^server:/);
    assert.deepEqual(
      [pending[0].selectedKind, pending[0].activeKind, pending[0].hasPending, pending[0].applyButtonDisabled, pending[0].customizationSaving, pending[0].activePresetScope],
      ['local', 'server', true, false, false, 'server'],
    );
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the sounds page: leaving during its start leaves no capture and no mixer poll; one local preview at a time', async (ctx) => {
  const folder = mkdtempSync(join(tmpdir(), 'cv-sounds-leave-'));
  const host = nativeHost({ devices: () => NATIVE_DEVICES, mixer: { volume: 100 }, folder });
  let slowPrepare = false;
  let reads = 0;
  const ensure = host.handlers.ensure_native_audio_output_session;
  host.handlers.ensure_native_audio_output_session = async (a) => {
    if (slowPrepare) await new Promise((r) => setTimeout(r, 1500));
    return ensure(a);
  };
  const getVolume = host.handlers.get_native_audio_session_volume;
  host.handlers.get_native_audio_session_volume = () => (reads++, getVolume());
  try {
    const page = await openSettings(ctx, 'member', '/settings-v2/sounds', { handlers: host.handlers });
    // A microphone that always opens: a tone from the page's own audio graph, every track kept.
    await page.evaluateOnNewDocument(() => {
      window.__tracks = [];
      navigator.mediaDevices.getUserMedia = async () => {
        const ac = new AudioContext();
        const osc = ac.createOscillator();
        const dest = ac.createMediaStreamDestination();
        osc.connect(dest);
        osc.start();
        window.__tracks.push(...dest.stream.getAudioTracks());
        return dest.stream;
      };
      window.__played = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__played.push(this);
        return play.call(this);
      };
    });
    slowPrepare = true;
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.settings-nav-link[data-section="display"]', { timeout: 15_000 });
    await page.click('.settings-nav-link[data-section="display"]');
    await page.waitForFunction(() => location.pathname === '/settings-v2/display', { timeout: 10_000 });
    await new Promise((r) => setTimeout(r, 2000));
    const readsAfterLeaving = reads;
    await new Promise((r) => setTimeout(r, 2600));
    assert.equal(reads, readsAfterLeaving, 'the mixer poll stopped with the page');
    const live = await page.evaluate(() => window.__tracks.filter((t) => t.readyState !== 'ended').length);
    assert.equal(live, 0, 'no microphone capture is left open');

    // Back on the page: two presses of one sound's "▶" while its file is read leave nothing playing.
    slowPrepare = false;
    const wav = join(folder, 'gong.wav');
    writeFileSync(wav, readFileSync(join(ctx.webDir, 'static', 'sounds', 'birthday_fanfare.wav')));
    writeFileSync(join(folder, 'user_sound_customization.json'), JSON.stringify({ schemaVersion: 1, activePresetScope: 'server', localSounds: [{ id: 'l1', name: 'Гонг', fileName: 'gong.wav', localPath: wav, mimeType: 'audio/wav' }] }));
    const readBytes = host.handlers.read_local_file_bytes_for_transfer;
    host.handlers.read_local_file_bytes_for_transfer = async (a) => {
      await new Promise((r) => setTimeout(r, 600));
      return readBytes(a);
    };
    await page.goto(`${ctx.baseUrl}/settings-v2/sounds`, { waitUntil: 'load' });
    await page.waitForSelector('.sound-subtab-link[data-subtab="customization"]');
    await page.click('.sound-subtab-link[data-subtab="customization"]');
    await page.waitForSelector('.open-library:not([disabled])', { timeout: 15_000 });
    await page.click('.open-library');
    await page.waitForSelector('.local-sound-library .local-sound-row');
    const preview = '.local-sound-library .local-sound-row .local-sound-play';
    await page.click(preview);
    await page.click(preview);
    await new Promise((r) => setTimeout(r, 1500));
    const playing = await page.evaluate(() => window.__played.filter((a) => !a.paused).length);
    assert.equal(playing, 0, 'the second press stopped the preview');
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
